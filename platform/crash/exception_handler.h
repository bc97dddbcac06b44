// In-process crash capture. Fatal signals are caught on an alternate stack;
// the crashing thread hands its context to a handler thread started at
// install time, which writes a minidump into the dump folder and then runs
// the minidump callback. The crashing thread waits for both, then the signal
// takes its default course and the process ends.
#ifndef CRASH_EXCEPTION_HANDLER_H_
#define CRASH_EXCEPTION_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

namespace crash {

// Runs on the handler thread after the dump was written (or failed to be).
// dump_dir and minidump_id name the file <dump_dir>/<minidump_id>.dmp.
// Returning true marks the crash as handled.
using MinidumpCallback = bool (*)(const char* dump_dir, const char* minidump_id, void* context,
                                  bool succeeded);

// Minidump type flags (MINIDUMP_TYPE), written into the header's Flags.
inline constexpr uint32_t kMiniDumpWithHandleData = 0x00000004;
inline constexpr uint32_t kMiniDumpScanMemory = 0x00000010;
inline constexpr uint32_t kMiniDumpWithUnloadedModules = 0x00000020;
inline constexpr uint32_t kMiniDumpWithIndirectlyReferencedMemory = 0x00000040;
inline constexpr uint32_t kMiniDumpWithProcessThreadData = 0x00000100;
inline constexpr uint32_t kMiniDumpWithFullMemoryInfo = 0x00000800;
inline constexpr uint32_t kMiniDumpWithThreadInfo = 0x00001000;
inline constexpr uint32_t kMiniDumpWithFullAuxiliaryState = 0x00008000;
inline constexpr uint32_t kMiniDumpWithAvxXStateContext = 0x00200000;

class ExceptionHandler {
 public:
  struct Options {
    std::string dump_dir;
    MinidumpCallback callback = nullptr;
    void* context = nullptr;
    uint32_t minidump_type = 0;
  };

  // Installs the signal handlers and starts the handler thread. Only one
  // handler is installed at a time: installing another replaces the first.
  static std::unique_ptr<ExceptionHandler> Install(const Options& options);

  // Restores the earlier signal actions and ends the handler thread.
  ~ExceptionHandler();
  ExceptionHandler(const ExceptionHandler&) = delete;
  ExceptionHandler& operator=(const ExceptionHandler&) = delete;

  const std::string& dump_dir() const;

  struct State;

 private:
  explicit ExceptionHandler(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Gives the calling thread an alternate signal stack (once per thread), so a
// stack overflow still reaches the handler. Thread starters call it first.
void PrepareCurrentThread();

// Whether the calling thread has an alternate signal stack.
bool CurrentThreadHasAltStack();

}  // namespace crash

#endif  // CRASH_EXCEPTION_HANDLER_H_
