#ifndef BASE_CALL_ONCE_H_
#define BASE_CALL_ONCE_H_

#include <mutex>
#include <utility>

namespace base {

// One-time initialisation: the first caller runs fn, concurrent callers wait
// for it, later callers return at once.
class OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

  template <typename Fn>
  void Run(Fn&& fn) {
    std::call_once(flag_, std::forward<Fn>(fn));
  }

 private:
  std::once_flag flag_;
};

}  // namespace base

#endif  // BASE_CALL_ONCE_H_
