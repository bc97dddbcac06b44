#include "components/vespin_devtools/devtools/handler/net_checker/dev_host_lookup_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/vespin_devtools/test/pool_environment.h"

namespace devtools {
namespace {

struct Lookup {
  std::unique_ptr<DevHostLookupTask> task = std::make_unique<DevHostLookupTask>();
  int calls = 0;
  int32_t found = -1;

  void Start(const std::string& host) {
    task->SetParams(host);
    task->Execute(base::OnceCallback<void(int32_t)>([this](int32_t n) {
      ++calls;
      found = n;
    }));
  }
};

// Address texts need no name service, so these run anywhere.
TEST(DevHostLookupTaskTest, LookupsInFlightTogetherAndChainedEachAnswerOnce) {
  vespin_test::PoolEnvironment pool;
  std::vector<std::unique_ptr<Lookup>> together;
  for (int i = 1; i <= 16; ++i) {
    together.push_back(std::make_unique<Lookup>());
    together.back()->Start("127.0.0." + std::to_string(i));
  }
  pool.RunUntil([&] {
    for (const auto& l : together)
      if (l->calls == 0) return false;
    return true;
  });
  for (size_t i = 0; i < together.size(); ++i) {
    const Lookup& l = *together[i];
    EXPECT_EQ(l.calls, 1);
    ASSERT_EQ(l.found, 1);
    EXPECT_EQ(l.task->GetResult()->net_error, 0);
    EXPECT_EQ(l.task->GetResult()->endpoints[0].ToString(),
              "127.0.0." + std::to_string(i + 1) + ":0");
  }

  // Each one started as the previous one answers, as a host check does: these
  // mostly find the worker that has just answered.
  for (const char* host : {"10.1.2.3", "::1", "10.1.2.4", "::1", "10.1.2.5"}) {
    Lookup l;
    l.Start(host);
    pool.RunUntil([&] { return l.calls > 0; });
    EXPECT_EQ(l.calls, 1) << host;
    ASSERT_EQ(l.found, 1) << host;
    EXPECT_EQ(l.task->GetResult()->endpoints[0].address().ToString(), host);
  }
  pool.env().RunUntilIdle();
}

TEST(DevHostLookupTaskTest, DestroyedProbeGetsNoAnswer) {
  vespin_test::PoolEnvironment pool;
  Lookup first;
  first.Start("127.0.0.1");
  pool.RunUntil([&] { return first.calls > 0; });
  Lookup dropped;
  dropped.Start("127.0.0.2");
  dropped.task.reset();
  Lookup after;
  after.Start("127.0.0.3");
  pool.RunUntil([&] { return after.calls > 0; });
  // The dropped probe's answer, posted back before or after this one, finds
  // nothing to call.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pool.env().RunUntilIdle();
  EXPECT_EQ(dropped.calls, 0);
  EXPECT_EQ(after.found, 1);
}

}  // namespace
}  // namespace devtools
