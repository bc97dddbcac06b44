#include "lib-rivlet/src/client/executor.h"

#include <memory>
#include <utility>

#include "lib-rivlet/rivlet-sys/src/dynsys.h"
#include "lib-rivlet/src/error.h"

namespace rivlet {

namespace {
constexpr std::size_t kDefaultStack = 2 * 1024 * 1024;

// Runs queued runnables on the executor thread, each followed by its
// destruction. Runnables that arrive while it runs are taken in the same
// poll only while no other task waits; otherwise the drain yields and goes
// behind them, so runnables keep their place among the other tasks. Ends
// when the queue is empty; runnables left when the runtime shuts down are
// dropped unrun.
struct DrainRunnables {
  using Output = zc::async::Unit;
  static constexpr int kBatch = 64;
  std::shared_ptr<RunnableQueue> queue;
  zc::async::Handle scheduler;
  zc::async::Poll<zc::async::Unit> poll(zc::async::Context& cx) {
    std::size_t n;
    {
      std::lock_guard l(queue->mu);
      n = queue->items.size();
    }
    for (int done = 0; done < kBatch; ++done) {
      Cronet_RunnablePtr r;
      {
        std::lock_guard l(queue->mu);
        if (queue->items.empty()) {
          queue->draining = false;
          return zc::async::Unit{};
        }
        if (n == 0 && scheduler.has_queued_work()) break;
        r = queue->items.front();
        queue->items.pop_front();
      }
      if (n > 0) --n;
      no_unwind([&] {
        sys::Cronet_Runnable_Run(r);
        sys::Cronet_Runnable_Destroy(r);
      });
    }
    cx.waker.wake();
    return std::nullopt;
  }
};

// Rivlet calls this from any of its threads; it only enqueues.
void execute(Cronet_ExecutorPtr self, Cronet_RunnablePtr runnable) {
  no_unwind([&] {
    auto* ctx = static_cast<ExecutorContext*>(sys::Cronet_Executor_GetClientContext(self));
    bool start;
    {
      std::lock_guard l(ctx->runnables->mu);
      ctx->runnables->items.push_back(runnable);
      start = !std::exchange(ctx->runnables->draining, true);
    }
    if (start) ctx->scheduler.spawn_detached(DrainRunnables{ctx->runnables, ctx->scheduler});
  });
}
}  // namespace

std::expected<RivletExecutor, std::error_code> RivletExecutor::create(ThreadBuilder builder) {
  auto runtime = std::make_shared<zc::async::SingleThreadRuntime>();
  zc::async::Handle scheduler = runtime->handle();
  auto [tx, rx] = zc::async::oneshot<zc::async::Unit>();
  auto rx_holder = std::make_shared<zc::async::OneshotReceiver<zc::async::Unit>>(std::move(rx));
  zc::async::ThreadOptions options{builder.name.value_or(""), builder.stack_size.value_or(kDefaultStack)};
  auto started = zc::async::start_thread(
      options,
      [runtime, rx_holder]() mutable {
        // Runs tasks until the shutdown sender is released (or sends).
        (void)runtime->block_on(std::move(*rx_holder));
        rx_holder.reset();
        runtime.reset();
      },
      /*detached=*/true);
  if (!started) return std::unexpected(started.error());
  Cronet_ExecutorPtr handle = sys::Cronet_Executor_CreateWith(&execute);
  auto* ctx = new ExecutorContext{std::move(scheduler), std::move(tx)};
  sys::Cronet_Executor_SetClientContext(handle, ctx);
  return RivletExecutor(handle);
}

ExecutorContext& RivletExecutor::context_of(Cronet_ExecutorPtr executor) {
  return *static_cast<ExecutorContext*>(sys::Cronet_Executor_GetClientContext(executor));
}

void RivletExecutor::release(Cronet_ExecutorPtr executor) {
  auto* ctx = static_cast<ExecutorContext*>(sys::Cronet_Executor_GetClientContext(executor));
  sys::Cronet_Executor_Destroy(executor);
  delete ctx;
}

}  // namespace rivlet
