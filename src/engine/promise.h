// Chains of asynchronous steps that share a cancel flag.
#ifndef SRC_ENGINE_PROMISE_H_
#define SRC_ENGINE_PROMISE_H_

#include <atomic>
#include <functional>
#include <memory>

namespace zel {

class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  explicit CancelToken(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}

  bool IsCancelled() const { return flag_->load(); }
  // Stops every chain built from a copy made before now; later copies get a
  // fresh flag.
  void CancelAndRenewFlag();
  const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

using Continuation = std::function<void()>;
using Step = std::function<void(Continuation next)>;

namespace internal {

// Owns the steps of a chain: each node owns its step and the node after it.
class StepChain {
 public:
  explicit StepChain(std::shared_ptr<std::atomic<bool>> flag);
  void Append(Step step);
  // Runs the first step, if any, unless the flag is set.
  void Start();

 private:
  struct Node {
    std::function<void()> run;
  };

  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<Node> head_;
  std::shared_ptr<Node> tail_;
};

}  // namespace internal

// Built in one statement; the first step runs when the promise ends.
class Promise {
 public:
  explicit Promise(CancelToken token);
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  ~Promise();

  Promise&& Then(Step step) &&;
  Promise& Then(Step step) &;

 private:
  CancelToken token_;
  internal::StepChain chain_;
};

// The same chain, started explicitly with Run().
class StepSequence {
 public:
  explicit StepSequence(std::shared_ptr<std::atomic<bool>> cancel_flag);
  StepSequence& Then(Step step);
  void Run();

 private:
  internal::StepChain chain_;
};

}  // namespace zel

#endif  // SRC_ENGINE_PROMISE_H_
