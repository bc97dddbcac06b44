// Panics: faults that abandon the current operation (a broken promise of a
// library, a call that cannot be served). They unwind to the nearest place
// that catches them: a task (its waiter learns that it failed), a body poll,
// or an entry point; they never unwind into foreign code.
#pragma once

#include <exception>
#include <string>

namespace zc::async {

class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void panic(std::string message);

// The text a caught panic carried, if any.
bool panic_text(const std::exception_ptr& e, std::string* text);

}  // namespace zc::async
