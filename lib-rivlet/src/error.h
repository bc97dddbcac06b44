// The client's one error type, the object made from a caught panic, and the
// fatal report of callbacks that must not unwind into Rivlet.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

namespace rivlet {

// An error object of any type: a text, a debug description, an optional
// source.
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual std::string text() const = 0;
  virtual std::string debug() const = 0;
  virtual const ErrorObject* source() const { return nullptr; }
};

// A panic's payload as an error object.
class CaughtPanic final : public ErrorObject {
 public:
  static CaughtPanic from(const std::exception_ptr& e);
  explicit CaughtPanic(std::optional<std::string> text) : text_(std::move(text)) {}
  std::string text() const override { return text_ ? *text_ : "panic happened"; }
  std::string debug() const override;

 private:
  std::optional<std::string> text_;
};

// A one-shot channel that closed without its value.
class ChannelClosedError final : public ErrorObject {
 public:
  std::string text() const override { return "channel closed"; }
  std::string debug() const override { return "RecvError(())"; }
};

class SystemError final : public ErrorObject {
 public:
  explicit SystemError(std::error_code code) : code_(code) {}
  std::string text() const override;
  std::string debug() const override;

 private:
  std::error_code code_;
};

class RivletError {
 public:
  enum class Kind { kCode, kFailed, kMsg, kAny };
  struct FailedRecord {
    std::uint32_t code = 0;
    std::int32_t internal_code = 0;
    std::optional<std::string> msg;
  };

  static RivletError Code(std::int32_t result) { return RivletError(result); }
  static RivletError Failed(FailedRecord r) { return RivletError(std::move(r)); }
  static RivletError Msg(std::string bytes) { return RivletError(MsgText{std::move(bytes)}); }
  static RivletError Any(std::unique_ptr<ErrorObject> object) {
    return RivletError(std::shared_ptr<const ErrorObject>(std::move(object)));
  }

  RivletError(RivletError&&) noexcept = default;
  RivletError& operator=(RivletError&&) noexcept = default;

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  std::int32_t result_code() const { return std::get<0>(v_); }
  const FailedRecord& failed() const { return std::get<1>(v_); }
  const std::string& msg_bytes() const { return std::get<2>(v_).bytes; }
  const ErrorObject& any() const { return *std::get<3>(v_); }

  // Display form.
  std::string to_string() const;
  // Names the kind and its fields.
  std::string debug() const;
  const ErrorObject* source() const;

 private:
  struct MsgText {
    std::string bytes;
  };
  using Held = std::variant<std::int32_t, FailedRecord, MsgText, std::shared_ptr<const ErrorObject>>;
  // Only the held kinds: an unconstrained template makes clang's check of
  // std::expected<T, RivletError> conversions recurse.
  template <class T>
    requires std::is_constructible_v<Held, T> && (!std::is_same_v<std::remove_cvref_t<T>, RivletError>)
  explicit RivletError(T v) : v_(std::move(v)) {}
  // Single owner: the held object is never shared between two errors.
  Held v_;
  RivletError(const RivletError&) = default;
  friend RivletError copy_failed(const RivletError&);
};

// An explicit copy of a `Failed` error, for the second receiver.
RivletError copy_failed(const RivletError& e);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Writes "<message> at <file>:<line> - <detail>" to standard error and ends
// the process at once with code 7.
[[noreturn]] void abort_with_report(std::string_view message, const char* file, int line,
                                    std::string_view detail);

namespace internal {
[[noreturn]] void unwrap_failed();
}

// The value, or the fatal report "Panic abort" / "unwrap failed".
template <class T>
T unwrap_or_abort(std::optional<T> v) {
  if (!v) internal::unwrap_failed();
  return std::move(*v);
}

// Entry check of a Rivlet callback.
#define RIVLET_CHECK_OR_ABORT(cond, text) \
  do {                                    \
    if (!(cond)) ::rivlet::abort_with_report("Assert failed: " text, __FILE__, __LINE__, ""); \
  } while (0)

// Runs the body of a function that Rivlet called; nothing may unwind into
// Rivlet, so a panic ends the process.
template <class F>
void no_unwind(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    abort_with_report("panic in a function that cannot unwind: " + CaughtPanic::from(std::current_exception()).text(),
                      __FILE__, __LINE__, "");
  }
}

}  // namespace rivlet
