/*
 * Runs the DNS configuration service against a resolv.conf in a temporary directory, with a real
 * thread pool. The fixture installs the pool and redirects the etc directory, both of them
 * process-wide, and puts them back afterwards. Answers are posted to the test's own thread, so
 * each test has to run that thread's tasks to see one.
 */
#include "net/dns_config_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "base/thread_pool.h"
#include "net/dns_config.h"
#include "testing/task_environment.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace net {
namespace {

class DnsConfigServiceTest : public ::testing::Test {
 protected:
  DnsConfigServiceTest() {
    base::ThreadPoolInstance::CreateAndStartWithDefaultParams("DnsConfigServiceTest");
    SetEtcDirectoryForTesting(dir_.path());
  }
  // This body runs before the members are destroyed, so the etc path stops pointing at `dir_`
  // before that directory goes away.
  ~DnsConfigServiceTest() override {
    SetEtcDirectoryForTesting({});
    base::ThreadPoolInstance::Set(nullptr);
  }
  // Runs the thread's tasks until `done`; the answer comes from a pool worker.
  void RunUntil(const bool& done) {
    EXPECT_TRUE(zc::testing::WaitFor(
        [&] {
          // Merely sleeping would never end the wait, since the reply that sets `done` runs here.
          // `done` is a reference, so the change is seen on the next round.
          env_.RunUntilIdle();
          return done;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(1)));
  }

  zc::testing::ScopedTempDir dir_;
  base::test::TaskEnvironment env_{base::test::TaskEnvironment::TimeSource::SYSTEM_TIME};
};

TEST_F(DnsConfigServiceTest, AnswersTheNameServersWithPort53) {
  std::ofstream(dir_.path() / "resolv.conf")
      << "nameserver 127.0.0.53\nnameserver fd00::35\nsearch lab.example\n";
  SystemDnsConfigService service;
  bool done = false;
  std::vector<std::string> texts;
  ASSERT_TRUE(service.ReadConfigOnce(base::OnceCallback<void(std::vector<IPEndPoint>)>(
      [&](std::vector<IPEndPoint> servers) {
        for (const IPEndPoint& server : servers) texts.push_back(server.ToString());
        done = true;
      })));
  RunUntil(done);
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.53:53", "[fd00::35]:53"}));
}

// Proving that something does not happen needs a point by which it would have happened; the second
// service and the pool's shutdown provide it.
TEST_F(DnsConfigServiceTest, DestroyedServiceDropsTheAnswer) {
  std::ofstream(dir_.path() / "resolv.conf") << "nameserver 127.0.0.1\n";
  auto service = std::make_unique<SystemDnsConfigService>();
  bool answered = false;
  service->ReadConfigOnce(base::OnceCallback<void(std::vector<IPEndPoint>)>(
      [&](std::vector<IPEndPoint>) { answered = true; }));
  service.reset();
  // A second service's answer marks the point where the first one's is due.
  SystemDnsConfigService second;
  bool done = false;
  second.ReadConfigOnce(
      base::OnceCallback<void(std::vector<IPEndPoint>)>([&](std::vector<IPEndPoint>) { done = true; }));
  RunUntil(done);
  // The second answer may overtake the first read on another worker. Joining the pool ends both
  // reads, and the last run of tasks then delivers any reply still queued before the check.
  base::ThreadPoolInstance::Get()->Shutdown();
  base::ThreadPoolInstance::Get()->JoinForTesting();
  env_.RunUntilIdle();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace net
