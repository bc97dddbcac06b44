#ifndef BASE_REF_COUNTED_H_
#define BASE_REF_COUNTED_H_

#include <memory>
#include <utility>

// Shared ownership of task runners and other objects handed between threads.
// Reference counting is std::shared_ptr's.
template <typename T>
using scoped_refptr = std::shared_ptr<T>;

namespace base {

template <typename T, typename... Args>
scoped_refptr<T> MakeRefCounted(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

}  // namespace base

#endif  // BASE_REF_COUNTED_H_
