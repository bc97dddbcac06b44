/*
 * Passes text between processes with WM_COPYDATA. One pair of functions builds and sends an
 * activation request to a running instance, and ParseActivateMessage takes such a request apart on
 * the receiving side. The other route sends arbitrary text from a thread-pool worker and reports
 * the outcome as a code. Both send routes block until the window answers or the call gives up, and
 * both treat a zero answer as a refusal.
 */
#include "curavel/ipc/window_message.h"

#include <atomic>
#include <limits>

#include "base/file_util.h"
#include "base/logging.h"
#include "base/thread_pool.h"
#include "base/utf_string_conversions.h"
#include "win/error_codes.h"

namespace curavel {

namespace {
constexpr char16_t kActivate[] = u"ACTIVATE";
// Must equal the number of characters in kActivate, because the parser compares it with the
// position of the first NUL.
constexpr size_t kActivateLength = 8;
// Twenty bytes are ten UTF-16 units, which just fits the word and two NULs with an empty directory
// and command.
constexpr uint32_t kMinActivateBytes = 20;
}  // namespace

// The NULs are appended one by one because they act as separators inside the string. Directory
// "/d" and command "x" give 8+1+2+1+1+1 = 14 units.
std::u16string BuildActivateText(std::u16string_view current_directory,
                                 std::u16string_view command_line) {
  std::u16string text(kActivate);
  text.push_back(u'\0');
  text.append(current_directory);
  text.push_back(u'\0');
  text.append(command_line);
  text.push_back(u'\0');
  return text;
}

// Returns 0 when the window gave a nonzero answer, 2 when the send timed out but the window still
// exists, and 1 for every other failure.
int ActivateRunningInstance(win::HWND window) {
  win::DWORD pid = 0;
  if (win::GetWindowThreadProcessId(window, &pid) == 0 || pid == 0) return 1;
  base::FilePath cwd;
  if (!base::GetCurrentDirectory(&cwd)) return 1;
  std::string command_line = base::CommandLine::InitializedForCurrentProcess()
                                 ? base::CommandLine(*base::CommandLine::ForCurrentProcess())
                                       .GetCommandLineString()
                                 : std::string();
  std::u16string text =
      BuildActivateText(base::UTF8ToUTF16(cwd.value()), base::UTF8ToUTF16(command_line));
  // Granted before the send, since the receiver may try to come to the foreground while it handles
  // the message.
  win::AllowSetForegroundWindow(pid);
  win::COPYDATASTRUCT cds;
  cds.dwData = kActivateMessageId;
  // Counts the terminator of c_str() too, so a text of 14 units is sent as 30 bytes. The text has
  // to stay alive until the blocking send returns.
  cds.cbData = static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t));
  cds.lpData = text.c_str();
  intptr_t answer = 0;
  if (win::SendMessageTimeout(window, win::WM_COPYDATA, 0, &cds, win::SMTO_ABORTIFHUNG,
                              win::kCopyDataTimeoutMs, &answer) != 0)
    return answer != 0 ? 0 : 1;
  // The error is read before IsWindow, which could overwrite it.
  if (win::GetLastError() == win::ERROR_TIMEOUT && win::IsWindow(window)) return 2;
  return 1;
}

// The outputs are written only once the whole message has been accepted; on false they keep their
// old values.
bool ParseActivateMessage(const win::CopyDataMessage& message, base::CommandLine* command_line,
                          base::FilePath* current_directory) {
  const size_t cb = message.bytes.size();
  if (cb < kMinActivateBytes || cb % 2 != 0) {
    LOG(WARNING) << "Invalid WM_COPYDATA, length = " << cb;
    return false;
  }
  if (message.data != kActivateMessageId) {
    LOG(WARNING) << "Invalid WM_COPYDATA, cds->dwData = " << message.data;
    return false;
  }
  std::u16string payload(cb / 2, u'\0');
  // Joins each pair low byte first, so 0x41 0x00 becomes 'A', with no demand on the buffer's
  // alignment.
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char16_t>(message.bytes[2 * i] | (message.bytes[2 * i + 1] << 8));
  const size_t length = payload.size();
  size_t first = payload.find(u'\0');
  if (first == std::u16string::npos || first == 0) {
    LOG(WARNING) << "Invalid WM_COPYDATA, length = " << length << ", first null = "
                 << (first == std::u16string::npos ? std::numeric_limits<size_t>::max() : first);
    return false;
  }
  // Another leading word is rejected without a log line, unlike the malformed cases.
  if (first != kActivateLength || payload.compare(0, first, kActivate) != 0) return false;
  VLOG(1) << "Handling ACTIVATE request from another process";
  size_t second = first + 1 < length ? payload.find(u'\0', first + 1) : std::u16string::npos;
  if (second == std::u16string::npos || first + 1 == length || second == length) {
    LOG(WARNING) << "Invalid format for start command, we need a string in 4 parts separated by "
                    "NULLs";
    return false;
  }
  // For "/d" and "x" the NULs stand at 8, 11 and 13: the directory is two units from 9, the
  // command one unit from 12. The extra terminator at 14 is ignored.
  std::u16string directory = payload.substr(first + 1, second - first - 1);
  size_t third = payload.find(u'\0', second + 1);
  if (third == std::u16string::npos) {
    LOG(WARNING) << "Invalid format for start command, we need a string in 4 parts separated by "
                    "NULLs";
    // A missing last NUL is tolerated after the warning, and the command runs to the end of the
    // payload.
    third = length;
  }
  std::u16string command = payload.substr(second + 1, third - second - 1);
  *current_directory = base::FilePath(base::UTF16ToUTF8(directory));
  *command_line = base::CommandLine::FromString(std::u16string_view(command));
  return true;
}

namespace {
// Atomic because a test may set it while a worker reads it. ActivateRunningInstance uses the
// constant directly and is not affected.
std::atomic<uint32_t> g_copy_data_timeout_ms{win::kCopyDataTimeoutMs};
}  // namespace

void SetCopyDataMessageTimeoutForTesting(uint32_t timeout_ms) {
  // Zero restores the default.
  g_copy_data_timeout_ms = timeout_ms != 0 ? timeout_ms : win::kCopyDataTimeoutMs;
}

// Blocks for up to the timeout, so SendCopyDataMessage runs it on the pool.
int SendCopyDataMessageOnWorker(const std::string& text, win::HWND window, uint64_t message_id) {
  if (window == 0) {
    LOG(ERROR) << "[IPC] msg_hwnd is null";
    return win::kCopyDataNullWindow;
  }
  std::u16string wide = base::UTF8ToUTF16(text);
  win::COPYDATASTRUCT cds;
  cds.dwData = message_id;
  cds.cbData = static_cast<uint32_t>((wide.size() + 1) * sizeof(char16_t));
  cds.lpData = wide.c_str();
  intptr_t answer = 0;
  // A nonzero return means the window handled the message; whether it accepted it is told by
  // `answer`.
  if (win::SendMessageTimeout(window, win::WM_COPYDATA, 0, &cds, win::SMTO_ABORTIFHUNG,
                              g_copy_data_timeout_ms.load(), &answer) != 0) {
    if (answer != 0) {
      LOG(INFO) << "[IPC] send message success, result: " << answer;
      return win::kCopyDataSent;
    }
    LOG(ERROR) << "[IPC] send message failed, business error";
    return win::kCopyDataAnsweredZero;
  }
  // Tested before the IsWindow call, which could replace the thread's last error.
  if (win::GetLastError() == win::ERROR_TIMEOUT) {
    LOG(ERROR) << "[IPC] send message failed, timeout";
    return win::kCopyDataTimeout;
  }
  // The send failed without a timeout although the window exists, which is reported as a hung
  // window; SMTO_ABORTIFHUNG makes the call give up early on one.
  if (win::IsWindow(window)) {
    LOG(ERROR) << "[IPC] send message failed, remote window hunging";
    return win::kCopyDataWindowHung;
  }
  LOG(ERROR) << "[IPC] send message failed, msg_hwnd has been destroyed";
  return win::kCopyDataWindowDestroyed;
}

// The lambda copies the text, so the caller's string may go away at once. `done` receives the
// result code back on the calling sequence.
void SendCopyDataMessage(const std::string& text, win::HWND window, uint64_t message_id,
                         base::OnceCallback<void(int)> done) {
  base::ThreadPool::PostTaskAndReplyWithResult(
      FROM_HERE, base::TaskTraits(base::MayBlock()),
      base::OnceCallback<int()>(
          [text, window, message_id] { return SendCopyDataMessageOnWorker(text, window, message_id); }),
      std::move(done));
}

}  // namespace curavel
