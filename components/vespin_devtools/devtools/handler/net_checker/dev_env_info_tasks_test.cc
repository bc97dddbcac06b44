/*
 * Checks the adapter filter as a plain function and the two probes against a real worker pool. The
 * fixture points the system configuration at a temporary directory, so each test decides what
 * resolv.conf and hosts contain. A test starts a probe, lets the pool environment run until the
 * callback has changed a local variable, and then reads the result from the probe.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_env_info_tasks.h"

#include <gtest/gtest.h>

#include <memory>

#include "components/vespin_devtools/test/pool_environment.h"
#include "net/dns_config.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace devtools {
namespace {

TEST(DevEnvInfoTasksTest, AdaptersWithoutAddressOrGatewayAreDropped) {
  std::vector<IpAdapterEntry> list = {
      {"192.168.1.5", "Wired", "{a}", "192.168.1.1", 6, 2},
      {"10.0.0.5", "No gateway", "{b}", "0.0.0.0", 6, 3},
      {"0.0.0.0", "No address", "{c}", "10.0.0.1", 71, 4},
      {"172.16.0.9", "Link only", "{d}", "", 71, 5},
  };
  // The second row falls out by its gateway and the third by its ip, which leaves the first and
  // the fourth in their old order.
  std::vector<AdapterEntry> entries = AdapterEntriesOf(list);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].ip, "192.168.1.5");
  EXPECT_EQ(entries[0].adapter_desc_name, "Wired");
  EXPECT_EQ(entries[0].adapter_gateway_address, "192.168.1.1");
  EXPECT_EQ(entries[0].adapter_type, 6);
  EXPECT_EQ(entries[0].adapter_name, "");
  // An empty gateway stays in the list.
  EXPECT_EQ(entries[1].ip, "172.16.0.9");
  EXPECT_EQ(entries[1].adapter_gateway_address, "");
}

class DevDnsEnvDetectTaskTest : public ::testing::Test {
 protected:
  // The override does not end with the fixture by itself, so the destructor resets it. Both bodies
  // run while etc_ exists, so the path is valid for as long as it is set.
  DevDnsEnvDetectTaskTest() { net::SetEtcDirectoryForTesting(etc_.path()); }
  ~DevDnsEnvDetectTaskTest() override { net::SetEtcDirectoryForTesting({}); }

  zc::testing::ScopedTempDir etc_;
  vespin_test::PoolEnvironment pool_;
};

TEST_F(DevDnsEnvDetectTaskTest, CollectsServersAndHostsThenAnswers) {
  struct Case {
    const char* resolv_conf;
    int32_t code;
    std::vector<std::string> servers;
  } cases[] = {
      {"nameserver 127.0.0.53\nnameserver 10.0.0.1\n", 1, {"127.0.0.53:53", "10.0.0.1:53"}},
      {"# nothing\n", 0, {}},
  };
  etc_.WriteFile("hosts", "127.0.0.1 localhost\n");
  // Two nameserver lines give code 1 and two endpoints with port 53 added, while a file with only
  // a comment gives code 0 and none. The hosts text is collected in both cases.
  for (const Case& c : cases) {
    etc_.WriteFile("resolv.conf", c.resolv_conf);
    zc::testing::ScopedLogCapture log;
    DevDnsEnvDetectTask task;
    // The probe answers 0 or 1, so -100 can only mean that it has not answered yet.
    int32_t code = -100;
    ASSERT_TRUE(task.Execute(DevDetectDoneCallback([&](int32_t rv) { code = rv; })));
    pool_.RunUntil([&] { return code != -100; });
    EXPECT_EQ(code, c.code);
    std::vector<std::string> servers;
    for (const auto& server : task.GetResult()->name_servers) servers.push_back(server.ToString());
    EXPECT_EQ(servers, c.servers);
    EXPECT_EQ(task.GetResult()->hosts, "127.0.0.1 localhost\n");
    EXPECT_TRUE(log.Contains("OnDnsConfigCallback " + std::to_string(c.servers.size())));
  }
}

TEST_F(DevDnsEnvDetectTaskTest, DestroyedTaskGetsNoAnswer) {
  etc_.WriteFile("resolv.conf", "nameserver 10.0.0.1\n");
  bool answered = false;
  auto task = std::make_unique<DevDnsEnvDetectTask>();
  task->Execute(DevDetectDoneCallback([&](int32_t) { answered = true; }));
  // Both halves have been started by now, so their replies must find an invalid weak pointer.
  task.reset();
  DevGetHardwareNetInfoTask later;
  bool done = false;
  later.Execute(DevDetectDoneCallback([&](int32_t) { done = true; }));
  pool_.RunUntil([&] { return done; });
  // Joining the workers first means that replies from the pool have been posted by the time the
  // loop is drained. Checking earlier could pass merely because a reply was still on its way.
  base::ThreadPoolInstance::Get()->Shutdown();
  base::ThreadPoolInstance::Get()->JoinForTesting();
  pool_.env().RunUntilIdle();
  EXPECT_FALSE(answered);
  EXPECT_EQ(later.GetResult()->ipconfig, "");
}

}  // namespace
}  // namespace devtools
