#ifndef BASE_BIND_POST_TASK_H_
#define BASE_BIND_POST_TASK_H_

#include <tuple>
#include <utility>

#include "base/callback.h"
#include "base/location.h"
#include "base/task_runner.h"

namespace base {

// A callback that, wherever it is run, posts the given callback with the
// arguments to runner. If the post is refused the callback is dropped.
template <typename... Args>
OnceCallback<void(Args...)> BindPostTask(scoped_refptr<TaskRunner> runner,
                                         OnceCallback<void(Args...)> callback,
                                         const Location& from_here = Location("BindPostTask")) {
  return OnceCallback<void(Args...)>(
      [runner = std::move(runner), callback = std::move(callback),
       from_here](Args... args) mutable {
        runner->PostTask(
            from_here,
            OnceClosure([callback = std::move(callback),
                         bound = std::make_tuple(std::decay_t<Args>(
                             std::forward<Args>(args))...)]() mutable {
              std::apply(
                  [&](auto&... a) { std::move(callback).Run(std::move(a)...); },
                  bound);
            }));
      });
}

// The same, to the calling thread's current default runner.
template <typename... Args>
OnceCallback<void(Args...)> BindPostTaskToCurrentDefault(
    OnceCallback<void(Args...)> callback, const Location& from_here = Location("BindPostTask")) {
  return BindPostTask<Args...>(SequencedTaskRunner::GetCurrentDefault(),
                               std::move(callback), from_here);
}

}  // namespace base

#endif  // BASE_BIND_POST_TASK_H_
