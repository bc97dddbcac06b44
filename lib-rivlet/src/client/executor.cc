#include "client/executor.h"

#include <memory>

#include "dynsys.h"
#include "error.h"

namespace rivlet {

namespace {
constexpr std::size_t kDefaultStack = 2 * 1024 * 1024;

// Runs one runnable on the executor thread, then destroys it. A runnable
// dropped unrun (the queue shut down) is left alone.
struct RunRunnable {
  using Output = zc::async::Unit;
  Cronet_RunnablePtr runnable;
  zc::async::Poll<zc::async::Unit> poll(zc::async::Context&) {
    no_unwind([&] {
      sys::Cronet_Runnable_Run(runnable);
      sys::Cronet_Runnable_Destroy(runnable);
    });
    return zc::async::Unit{};
  }
};

// Rivlet calls this from any of its threads; it only enqueues.
void execute(Cronet_ExecutorPtr self, Cronet_RunnablePtr runnable) {
  no_unwind([&] {
    auto* ctx = static_cast<ExecutorContext*>(sys::Cronet_Executor_GetClientContext(self));
    ctx->scheduler.spawn_detached(RunRunnable{runnable});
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
