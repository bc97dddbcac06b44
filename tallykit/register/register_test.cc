/*
 * Runs registration against the harness's service and fake clock. Replies are queued before Start,
 * because the attempt runs on a worker and may post at once. Tests then wait for a visible effect,
 * such as the device id or a pending timer, before they check anything else. The fake clock lets
 * the long pauses pass without real waiting.
 */
#include "tallykit/register/register.h"

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "tallykit/context.h"
#include "tallykit/testsupport/harness.h"

namespace tallyer {
namespace {

using zc::testing::WaitFor;
using tallyer_test::Harness;
using tallyer_test::Reply;

constexpr const char* kRegister = "/service/2/device_register/";

class RegisterTest : public ::testing::Test {
 protected:
  RegisterTest() {
    EXPECT_TRUE(h_.ctx().stores().Open());
    EXPECT_TRUE(h_.ctx().EnsureWorkerRuntime());
  }
  void Start() {
    // The callback runs on a worker thread. Reading the vector after the device id has appeared
    // works because the registrar calls back before it stores the id.
    h_.ctx().registrar().Start([this](uint64_t id) { callback_ids_.push_back(id); });
  }
  size_t Attempts() { return h_.service().Requests(kRegister).size(); }
  Harness h_;
  std::vector<uint64_t> callback_ids_;
};

TEST_F(RegisterTest, StoresTheIdsAndCallsBack) {
  h_.service().QueueRegisterReply({200, R"({"device_id":7,"install_id":9,"new_user":true})"});
  h_.ctx().header().Set("custom", Json({{"app_version", "1"}}));
  Start();
  ASSERT_TRUE(WaitFor([&] { return h_.ctx().GetDeviceId() == 7; }));
  EXPECT_EQ(h_.ctx().header().Number("install_id"), 9u);
  // The ids are expected in the cache store as well as in the header.
  EXPECT_EQ(h_.ctx().stores().cache()->GetNumber("device_id"), 7u);
  EXPECT_EQ(callback_ids_, std::vector<uint64_t>{7});
  auto req = h_.service().Requests(kRegister).at(0);
  EXPECT_EQ(req.body["magic_tag"], "kq_tallyer");
  EXPECT_EQ(req.body["header"]["custom"]["app_version"], "1");
  EXPECT_TRUE(req.gzip);
}

// Covers how the numeric and string forms of an id combine: a string that parses replaces the
// number, one that does not is ignored, and an install id of 0 or null counts as none.
TEST_F(RegisterTest, ReplyVariants) {
  struct Case {
    const char* reply;
    uint64_t did;
    std::optional<uint64_t> iid;
  } cases[] = {
      {R"({"device_id":7,"device_id_str":"7","install_id":9})", 7, 9},
      {R"({"device_id":7,"device_id_str":"123","install_id":9,"install_id_str":"44"})", 123, 44},
      {R"({"device_id":7,"device_id_str":"12x","install_id":9})", 7, 9},
      {R"({"device_id":7,"install_id":0})", 7, std::nullopt},
      {R"({"device_id":7,"install_id":null,"trove_egdi":"t"})", 7, std::nullopt},
  };
  for (auto& c : cases) {
    // A new harness for each case, so that no id or timer carries over from the case before.
    Harness h;
    ASSERT_TRUE(h.ctx().stores().Open());
    ASSERT_TRUE(h.ctx().EnsureWorkerRuntime());
    // An older install id is planted so that the last two cases prove its removal, not just its
    // absence.
    h.ctx().header().Set("install_id", Json(5u));
    h.service().QueueRegisterReply({200, c.reply});
    h.ctx().registrar().Start([](uint64_t) {});
    ASSERT_TRUE(WaitFor([&] { return h.ctx().GetDeviceId() == c.did; })) << c.reply;
    EXPECT_EQ(h.ctx().header().Number("install_id"), c.iid) << c.reply;
    EXPECT_EQ(h.ctx().stores().cache()->GetNumber("install_id"), c.iid) << c.reply;
  }
}

TEST(DecodeDeviceIdInfo, RejectsMembersOfTheWrongType) {
  // An empty object decodes, with ids of 0; refusing a zero device id is left to the attempt.
  EXPECT_TRUE(DecodeDeviceIdInfo(base::ParseJsonText(R"({})")));
  EXPECT_FALSE(DecodeDeviceIdInfo(base::ParseJsonText(R"({"device_id":"7"})")));
  EXPECT_FALSE(DecodeDeviceIdInfo(base::ParseJsonText(R"({"device_id":-7})")));
  EXPECT_FALSE(DecodeDeviceIdInfo(base::ParseJsonText(R"({"device_id":7,"new_user":1})")));
  EXPECT_FALSE(DecodeDeviceIdInfo(base::ParseJsonText(R"({"device_id":7,"device_id_str":7})")));
  EXPECT_FALSE(DecodeDeviceIdInfo(base::ParseJsonText(R"([7])")));
}

// Twelve failures use up the ten pauses of the table and two more at the maximum, then the
// thirteenth attempt succeeds. The pauses add up to 2695100 ms, about 45 minutes of fake time. The
// 404 reply is not refused for its status; it fails because of the x after the object.
TEST_F(RegisterTest, RetriesWithGrowingPausesOnTimers) {
  // Every kind of failure leads to the next attempt.
  const Reply failures[] = {
      {503, "busy"},           {200, R"({"device_id":0})"}, {200, R"({"install_id":3})"},
      {200, "not json"},       {200, R"({"device_id":"7"})"}, {404, R"({"device_id":7}x)"},
      {200, ""},               {500, ""},                   {503, ""},
      {503, ""},               {503, ""},                   {503, ""},
  };
  for (auto& r : failures) h_.service().QueueRegisterReply(r);
  h_.service().QueueRegisterReply({200, R"({"device_id":11})"});
  int64_t t = h_.clock().NowMs();
  Start();
  std::vector<int64_t> pauses(kRetryDelaysMs.begin(), kRetryDelaysMs.end());
  pauses.push_back(540000);
  pauses.push_back(540000);
  for (size_t i = 0; i < pauses.size(); ++i) {
    // Waits for the timer as well as the request, since the pause is set only after the reply was
    // handled. Moving the clock between the two would shift the deadline.
    ASSERT_TRUE(WaitFor([&] { return Attempts() == i + 1 && h_.ctx().runtime()->TimerDeadlines().size() == 1; }))
        << "attempt " << i;
    EXPECT_EQ(h_.service().Requests(kRegister).back().time_ms, t);
    EXPECT_EQ(h_.ctx().runtime()->TimerDeadlines()[0], t + pauses[i]) << "pause after failure " << i;
    EXPECT_TRUE(callback_ids_.empty());
    h_.clock().Advance(pauses[i] - 1);
    // The limit is in real milliseconds. Once the runtime is idle, an attempt already queued would
    // have shown up in the count.
    ASSERT_TRUE(h_.ctx().runtime()->WaitIdle(5000));
    EXPECT_EQ(Attempts(), i + 1) << "not before the pause is over";
    h_.clock().Advance(1);
    t += pauses[i];
  }
  ASSERT_TRUE(WaitFor([&] { return h_.ctx().GetDeviceId() == 11; }));
  EXPECT_EQ(Attempts(), pauses.size() + 1);
  EXPECT_EQ(callback_ids_, std::vector<uint64_t>{11});
  // Twelve failures, but the count stops at the size of the table.
  EXPECT_EQ(h_.ctx().registrar().retry_count(), 10u);
  EXPECT_TRUE(h_.ctx().runtime()->TimerDeadlines().empty());
}

TEST(Register, NoHostIsRetriedToo) {
  Harness h({.register_host = false});
  ASSERT_TRUE(h.ctx().stores().Open());
  ASSERT_TRUE(h.ctx().EnsureWorkerRuntime());
  h.ctx().registrar().Start([](uint64_t) {});
  ASSERT_TRUE(WaitFor([&] { return h.ctx().runtime()->TimerDeadlines().size() == 1; }));
  // The attempt gives up before posting, yet its timer is set like after any other failure.
  EXPECT_TRUE(h.service().Requests().empty());
}

}  // namespace
}  // namespace tallyer
