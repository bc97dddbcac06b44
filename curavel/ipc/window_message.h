// WM_COPYDATA between processes: the hand-off of a second start to the
// running instance, and status messages to a product's window.
#ifndef CURAVEL_IPC_WINDOW_MESSAGE_H_
#define CURAVEL_IPC_WINDOW_MESSAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/callback.h"
#include "base/command_line.h"
#include "base/file_path.h"
#include "win/window_message.h"

namespace curavel {

inline constexpr uint64_t kActivateMessageId = 0xAB;

// The hand-off payload: "ACTIVATE", NUL, directory, NUL, command line, NUL.
std::u16string BuildActivateText(std::u16string_view current_directory,
                                 std::u16string_view command_line);

// 0 delivered and answered non-zero; 1 failed or answered 0; 2 timed out
// with the window still there.
int ActivateRunningInstance(win::HWND window);

// True when the message is a valid hand-off; then both outputs are set.
bool ParseActivateMessage(const win::CopyDataMessage& message, base::CommandLine* command_line,
                          base::FilePath* current_directory);

// Sends from a pool thread; `done` gets the result code on the calling
// sequence (0, 2, 3, 4, 5 or 6).
void SendCopyDataMessage(const std::string& text, win::HWND window, uint64_t message_id,
                         base::OnceCallback<void(int)> done);
int SendCopyDataMessageOnWorker(const std::string& text, win::HWND window, uint64_t message_id);
// The send's time-out (5000 ms); 0 restores it.
void SetCopyDataMessageTimeoutForTesting(uint32_t timeout_ms);

}  // namespace curavel

#endif  // CURAVEL_IPC_WINDOW_MESSAGE_H_
