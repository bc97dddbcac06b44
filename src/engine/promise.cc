/*
 * Links steps into a chain in which each step starts the next by calling its continuation.
 * StepChain does the work for both Promise, whose destructor starts it, and StepSequence, which
 * waits for Run. The shared flag is read before each step, so setting it stops the steps that have
 * not begun.
 */
#include "src/engine/promise.h"

#include <utility>

namespace zel {

void CancelToken::CancelAndRenewFlag() {
  // The old flag must be set before it is replaced, or chains holding it would run on.
  flag_->exchange(true);
  flag_ = std::make_shared<std::atomic<bool>>(false);
}

namespace internal {

StepChain::StepChain(std::shared_ptr<std::atomic<bool>> flag)
    : flag_(std::move(flag)), head_(std::make_shared<Node>()), tail_(head_) {}

void StepChain::Append(Step step) {
  auto next = std::make_shared<Node>();
  auto flag = flag_;
  // The tail's function owns the step and the node after it; the
  // continuation handed to the step owns that node too.
  tail_->run = [flag, step = std::move(step), next]() {
    if (flag->load()) return;
    step([flag, next]() {
      // The node after the last step has an empty run, so the last continuation does nothing.
      if (!next->run || flag->load()) return;
      next->run();
    });
  };
  tail_ = std::move(next);
}

void StepChain::Start() {
  // Moving head_ out makes a second Start do nothing. With tail_ dropped too, only running steps
  // and kept continuations hold the nodes, so an abandoned chain frees itself.
  std::shared_ptr<Node> head = std::move(head_);
  tail_.reset();
  if (!head || flag_->load() || !head->run) return;
  head->run();
}

}  // namespace internal

Promise::Promise(CancelToken token) : token_(std::move(token)), chain_(token_.flag()) {}

Promise::~Promise() { chain_.Start(); }

Promise&& Promise::Then(Step step) && {
  chain_.Append(std::move(step));
  return std::move(*this);
}

Promise& Promise::Then(Step step) & {
  chain_.Append(std::move(step));
  return *this;
}

StepSequence::StepSequence(std::shared_ptr<std::atomic<bool>> cancel_flag) : chain_(std::move(cancel_flag)) {}

StepSequence& StepSequence::Then(Step step) {
  chain_.Append(std::move(step));
  return *this;
}

void StepSequence::Run() { chain_.Start(); }

}  // namespace zel
