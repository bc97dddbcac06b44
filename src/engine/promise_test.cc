/*
 * Checks when steps run, what cancelling stops and when unused steps are freed. The steps push to
 * a vector that is then compared, and some tests store a continuation to call it later from
 * outside the chain. No thread is started: steps run inside the destructor, Run or the
 * continuation call.
 */
#include "src/engine/promise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel {
namespace {

TEST(PromiseTest, StartsWhenThePromiseEnds) {
  std::vector<std::string> seen;
  {
    Promise chain{CancelToken()};
    chain.Then([&](Continuation next) {
      seen.push_back("one");
      next();
    });
    chain.Then([&](Continuation) { seen.push_back("two"); });
    EXPECT_TRUE(seen.empty());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  // No steps: nothing happens.
  { Promise empty{CancelToken()}; }
}

TEST(PromiseTest, ContinuationsDriveTheChain) {
  std::vector<std::string> seen;
  Continuation held;
  Promise(CancelToken())
      .Then([&](Continuation next) { held = next; })
      .Then([&](Continuation next) {
        seen.push_back("second");
        next();  // the last continuation does nothing
      });
  EXPECT_TRUE(seen.empty());
  held();
  held();  // twice: the next step runs twice
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "second"}));
}

TEST(PromiseTest, StepThatNeverContinuesFreesTheRest) {
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> alive = witness;
  Promise(CancelToken())
      .Then([](Continuation) {})
      .Then([witness = std::move(witness)](Continuation) {});
  // The first step drops its continuation, the last owner of the second node, so the second step
  // and the witness it captured are gone once the statement ends.
  EXPECT_TRUE(alive.expired());
}

TEST(PromiseTest, CancelStopsBeforeTheNextStepOnly) {
  CancelToken token;
  std::vector<std::string> seen;
  Continuation held;
  Promise(token).Then([&](Continuation next) { held = next; }).Then([&](Continuation) { seen.push_back("old"); });
  token.CancelAndRenewFlag();
  // The first step had already run; its continuation sees the old flag set and returns.
  held();
  EXPECT_TRUE(seen.empty());
  // The token now carries a fresh flag, so a new chain runs.
  Promise(token).Then([&](Continuation) { seen.push_back("new"); });
  EXPECT_EQ(seen, (std::vector<std::string>{"new"}));
}

TEST(StepSequenceTest, RunsOnRunAndStopsOnFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::vector<int> seen;
  StepSequence sequence(flag);
  sequence.Then([&](Continuation next) {
    seen.push_back(1);
    flag->store(true);
    // The flag is read again inside next, so step 2 is not reached.
    next();
  });
  sequence.Then([&](Continuation) { seen.push_back(2); });
  EXPECT_TRUE(seen.empty());
  sequence.Run();
  EXPECT_EQ(seen, (std::vector<int>{1}));
}

}  // namespace
}  // namespace zel
