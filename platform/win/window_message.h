// Window messages between processes: FindWindow by class name, the window's
// process id, IsWindow and SendMessageTimeout of WM_COPYDATA. Each window
// handle is a 64-bit number with its own Unix socket in the runtime directory
// (windows/<handle>.sock), served on its owner's loop; classes/<class> names
// the handle of a class. A receiver takes messages only from its own uid,
// refuses payloads over 1 MiB before reading them, drops a connection whose
// frame is not complete within 5 s and waits a little after a failed accept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>

#include "win/error_codes.h"

namespace win {

using HWND = uint64_t;  // 0 is the null handle

inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t SMTO_NORMAL = 0x0000;
inline constexpr uint32_t SMTO_BLOCK = 0x0001;
inline constexpr uint32_t SMTO_ABORTIFHUNG = 0x0002;
inline constexpr uint32_t kCopyDataTimeoutMs = 5000;
inline constexpr size_t kMaxCopyDataBytes = 1u << 20;

struct COPYDATASTRUCT {
  uint64_t dwData = 0;
  uint32_t cbData = 0;
  const void* lpData = nullptr;
};

struct CopyDataMessage {
  uint64_t wparam = 0;
  uint64_t data = 0;           // dwData
  std::vector<uint8_t> bytes;  // the payload as sent (UTF-16 text keeps its bytes)
  pid_t sender_pid = 0;
};

struct MessageWindowLimits {
  std::chrono::milliseconds frame_deadline{5000};  // connect to whole frame
  std::chrono::milliseconds accept_backoff{100};   // after a failed accept
};
// For windows created afterwards.
void SetMessageWindowLimitsForTesting(const MessageWindowLimits& limits);

// Runs on the owner's loop; the answer is the message's result.
using CopyDataHandler = std::function<intptr_t(const CopyDataMessage&)>;

class MessageWindow {
 public:
  // Creates a window of the class, served on loop. nullptr (and *error) when
  // the runtime directory or the socket cannot be made. A later window of the
  // same class takes over the class name.
  static std::unique_ptr<MessageWindow> Create(asio::io_context& loop, std::string class_name,
                                               CopyDataHandler handler, DWORD* error = nullptr);
  // DestroyWindow. Call it on the loop's thread, or while the loop is not running.
  ~MessageWindow();
  HWND handle() const;
  // Payload bytes held for frames still arriving, connections being served,
  // accepts that failed so far.
  size_t BufferedBytesForTesting() const;
  size_t OpenConnectionsForTesting() const;
  size_t FailedAcceptsForTesting() const;

  struct Impl;

 private:
  explicit MessageWindow(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// FindWindowExW(no parent, no child after, class, no title): 0 when there is
// none; a stale entry counts as none.
HWND FindWindow(std::string_view class_name);
bool IsWindow(HWND window);
// The owning process id into *pid (0 when there is no window); answers a
// non-zero thread id, or 0 with the last error ERROR_INVALID_WINDOW_HANDLE.
DWORD GetWindowThreadProcessId(HWND window, DWORD* pid);

// AllowSetForegroundWindow: there are no foreground rules to lift here.
inline bool AllowSetForegroundWindow(DWORD) { return true; }

// SendMessageTimeoutW for WM_COPYDATA. Non-zero on success with *result the
// receiver's answer; 0 on failure with the last error ERROR_TIMEOUT (no answer
// in time), ERROR_INVALID_WINDOW_HANDLE (no such window) or
// ERROR_ACCESS_DENIED (the receiver refused the message).
intptr_t SendMessageTimeout(HWND window, uint32_t message, uint64_t wparam,
                            const COPYDATASTRUCT* data, uint32_t flags, uint32_t timeout_ms,
                            intptr_t* result);

// The result codes of a WM_COPYDATA send: 0 answered non-zero, 2 time-out,
// 3 null handle (nothing sent), 4 window gone, 5 window still there but the
// send failed, 6 answered 0.
enum CopyDataResult : int {
  kCopyDataSent = 0,
  kCopyDataTimeout = 2,
  kCopyDataNullWindow = 3,
  kCopyDataWindowDestroyed = 4,
  kCopyDataWindowHung = 5,
  kCopyDataAnsweredZero = 6,
};

// Sends text (UTF-16, followed by one NUL, counted in cbData) with dwData id,
// SMTO_ABORTIFHUNG and the time-out, and classifies the outcome.
int SendCopyData(HWND window, uint64_t id, std::u16string_view text,
                 uint32_t timeout_ms = kCopyDataTimeoutMs, intptr_t* answer = nullptr);

}  // namespace win
