/*
 * Builds the command lines for xperf, runs them as child processes and turns each outcome into one
 * code. StartXperf, CancelXperf and SaveXperf all go through RunXperf, and the first two share
 * CancelXperf as their way to stop sessions with SaveXperf. The trace files have fixed names
 * inside the trace folder, so a start and the later cancel or save must be given the same folder.
 * The path override is shared by the whole process and guarded by a mutex; an Xperf object copies
 * its path when it is built.
 */
#include "plugins/tools_kit/xperf/xperf.h"

#include <mutex>
#include <system_error>

#include "base/command_line.h"
#include "base/logging.h"
#include "win/command_line.h"
#include "win/error_codes.h"
#include "win/known_folders.h"
#include "win/messages.h"
#include "win/process.h"

namespace zel::plugin::tools_kit {

namespace fs = std::filesystem;

namespace {

// Guards g_path_override, which may be read and set on different threads.
std::mutex g_path_mutex;
std::optional<std::string> g_path_override;

// Low 16 bits, as the retry rules read a code.
uint32_t Low16(uint32_t code) { return code & 0xFFFF; }

// A file that is not there is no error for fs::remove, so only a real failure is logged, with the
// file name but not its folder.
void DeleteTraceFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) LOG(ERROR) << " delete temp trace file failed:" << fs::path(path).filename().string();
}

}  // namespace

std::string GetXperfPath() {
  {
    std::lock_guard lock(g_path_mutex);
    // The text is copied while the lock is held; a reference could be changed by a later
    // SetXperfPathForTesting.
    if (g_path_override) return *g_path_override;
  }
  fs::path dir = win::ProgramDirectory();
  if (dir.empty()) return {};
  return (dir / kXperfProgramName).string();
}

// Affects objects built afterwards; an existing Xperf keeps the path it was given.
void SetXperfPathForTesting(std::optional<std::string> path) {
  std::lock_guard lock(g_path_mutex);
  g_path_override = std::move(path);
}

std::string GetKernelTracePath(std::string_view trace_dir) {
  return (fs::path(trace_dir) / "kernel.etl").string();
}

std::string GetUserTracePath(std::string_view trace_dir) {
  return (fs::path(trace_dir) / "user.etl").string();
}

// The empty name turns into "-stop " and, once split, into a lone "-stop", which ends the kernel
// session.
std::vector<std::string> GetXperfSessionNames() { return {kUserSessionName, ""}; }

// The buffer numbers come from the parameters, not from config, so that StartXperf can pass
// reduced ones with the same config. Both sessions get the same three numbers, and they are not
// checked here.
std::string BuildXperfStartArgs(const XperfTraceConfig& config, std::string_view kernel_file,
                                std::string_view user_file, int32_t min_buffers,
                                int32_t max_buffers, int32_t buffer_size, std::string* args) {
  auto n = [](int32_t v) { return std::to_string(v); };
  auto buffers = [&] {
    return " -minbuffers " + n(min_buffers) + " -maxbuffers " + n(max_buffers) +
           " -buffersize " + n(buffer_size);
  };
  std::string line = "-on " + config.kernel_flag + buffers() + " -stackwalk " + config.stackwalk +
                     " -f " + base::QuoteAlwaysForCommandLineToArgv(kernel_file) + " -start " + kUserSessionName + " -on " +
                     config.user_provider + buffers() + " -f " + base::QuoteAlwaysForCommandLineToArgv(user_file);
  if (args) *args = line;
  return line;
}

bool IsXperfFlagText(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text) {
    // Where char is signed, the bytes of a letter such as é are negative and would count as
    // control characters; as unsigned values they are above 0x7F and pass.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '"') return false;
  }
  return true;
}

Xperf::Xperf() : Xperf(GetXperfPath(), win::IsProcessElevated()) {}

Xperf::Xperf(std::string xperf_path, bool elevated)
    : xperf_path_(std::move(xperf_path)), elevated_(elevated) {}

Xperf::~Xperf() = default;

uint32_t Xperf::StartXperf(const XperfTraceConfig& config, std::string* args) {
  std::string ignored;
  std::string& line = args ? *args : ignored;
  // Cleared before the checks, so a refused start does not leave the caller an older command line.
  line.clear();
  if (!elevated_) return win::ERROR_ACCESS_DENIED;
  // Each text must stay one argument of the command line.
  if (!IsXperfFlagText(config.kernel_flag) || !IsXperfFlagText(config.stackwalk) ||
      !IsXperfFlagText(config.user_provider)) {
    LOG(ERROR) << "StartXperf refused flags text";
    return static_cast<uint32_t>(win::E_INVALIDARG);
  }
  std::string kernel_file = GetKernelTracePath(config.trace_dir);
  std::string user_file = GetUserTracePath(config.trace_dir);
  BuildXperfStartArgs(config, kernel_file, user_file, config.min_buffers, config.max_buffers,
                      config.buffer_size, &line);
  uint32_t r = RunXperf(line);
  if (r != 0) {
    // Runs after any failed start, not just for 183. Its result is not used, so r still holds the
    // code of the start when the next line looks at it.
    CancelXperf(config.trace_dir);
    // Only the low half is compared, so 183 is recognised both as a plain code and inside
    // 0x800700B7, whose low 16 bits are 0xB7, or 183.
    if (Low16(r) == win::ERROR_ALREADY_EXISTS) r = RunXperf(line);
  }
  // Each try shifts the configured numbers, not those of the try before: 64 buffers become 32,
  // then 16. Any other code, success included, ends the loop and is returned.
  for (int i = 1; i <= 2 && Low16(r) == win::ERROR_NOT_ENOUGH_MEMORY; ++i) {
    LOG(INFO) << "StartXperf half_mem_usage:" << i;
    BuildXperfStartArgs(config, kernel_file, user_file, config.min_buffers >> i,
                        config.max_buffers >> i, config.buffer_size >> i, &line);
    r = RunXperf(line);
  }
  LOG(INFO) << "StartXperf ret:" << r;
  return r;
}

uint32_t Xperf::RunXperf(std::string_view args) {
  // The quotes keep a program path with blanks as one argument when the line is split.
  std::string command_line = "\"" + xperf_path_ + "\" ";
  command_line += args;
  win::LaunchOptions options;
  options.argv = win::SplitCommandLine(command_line);
  win::DWORD error = win::ERROR_SUCCESS;
  win::Process process = win::LaunchProcess(options, &error);
  // A start that failed without giving a code must not come out as 0, which callers take for
  // success.
  if (!process.IsValid()) return error != win::ERROR_SUCCESS ? error : win::ERROR_FILE_NOT_FOUND;
  std::optional<int> code = process.WaitFor(static_cast<int>(wait_limit_.count()));
  if (!code) {
    LOG(INFO) << "RunXperf TimeOut(ms):" << wait_limit_.count();
    process.Terminate();
    // Terminate alone would leave the ended child unreaped; Wait collects it.
    process.Wait();
    return win::ERROR_TIMEOUT;
  }
  return static_cast<uint32_t>(*code);
}

uint32_t Xperf::CancelXperf(std::string_view trace_dir) {
  for (const std::string& name : GetXperfSessionNames()) {
    std::string args = "-stop " + name;
    uint32_t r = RunXperf(args);
    // The codes are logged but do not stop the loop, since a session that is not running also
    // answers with an error and the other one must still be stopped.
    LOG(INFO) << "CancelXperf:[" << args << "] ret: " << r;
  }
  std::error_code ec;
  if (!trace_dir.empty() && fs::exists(fs::path(trace_dir), ec)) {
    DeleteTraceFile(GetKernelTracePath(trace_dir));
    DeleteTraceFile(GetUserTracePath(trace_dir));
  }
  return 0;
}

uint32_t Xperf::SaveXperf(std::string_view etl_path, std::string_view trace_dir) {
  // The sessions must end before their files are merged. The empty folder matters: with trace_dir
  // here, CancelXperf would delete the very files the merge needs.
  CancelXperf({});
  // An old file of that name must not pass for the merge's.
  std::error_code ec;
  fs::remove(fs::path(etl_path), ec);
  if (ec) {
    LOG(ERROR) << "SaveXperf cannot replace " << fs::path(etl_path).filename().string();
    return win::Win32FromErrno(ec.value());
  }
  std::string kernel_file = GetKernelTracePath(trace_dir);
  std::string user_file = GetUserTracePath(trace_dir);
  std::string inputs;
  if (fs::exists(kernel_file, ec)) inputs += base::QuoteAlwaysForCommandLineToArgv(kernel_file);
  // Either file may be missing. With the user file alone the text starts with a blank, which the
  // splitting drops.
  if (fs::exists(user_file, ec)) inputs += " " + base::QuoteAlwaysForCommandLineToArgv(user_file);
  if (inputs.empty()) return win::ERROR_FILE_NOT_FOUND;
  uint32_t r = RunXperf("-merge " + inputs + " " + base::QuoteAlwaysForCommandLineToArgv(etl_path));
  LOG(INFO) << "SaveXperf RunXperf ret:" << r;
  if (r != 0) return r;
  // An exit code of 0 is not enough; without the merged file the inputs are the sole copy of the
  // trace and must stay.
  if (!fs::exists(fs::path(etl_path), ec)) return win::ERROR_FILE_NOT_FOUND;
  DeleteTraceFile(kernel_file);
  DeleteTraceFile(user_file);
  return 0;
}

}  // namespace zel::plugin::tools_kit
