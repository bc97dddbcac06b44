/*
 * Carries out one xperf command line per process. Main loads the settings beside the program, logs
 * the run, waits, and lets a queued exit code end the run before the arguments are parsed.
 * Otherwise the arguments become a Command, which runs against the machine root that Main has put
 * in force just before. Sessions outlive the process, so a start and its stop are separate runs
 * that share only the session registry and the trace file.
 */
#include "xperf/xperf_standin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "base/file_util.h"
#include "base/json_text.h"
#include "win/machine_root.h"
#include "win/messages.h"
#include "win/trace_sessions.h"

namespace xperf {

namespace fs = std::filesystem;
using win::DWORD;

namespace {

std::optional<int32_t> NonNegative(const std::string& text) {
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12x" stops before the end, an empty text and 2147483648 give
  // an error code, and "-1" parses but fails the sign test.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// One session's options from args[i] up to "-start" or the end.
std::optional<SessionRequest> ParseSession(const std::vector<std::string>& args, size_t& i,
                                           bool kernel) {
  SessionRequest session;
  std::set<std::string> seen;
  // Options come in pairs, and only the option positions are compared with "-start". The caller's
  // `i` is left on that word or at args.size(), which is how ParseCommand knows where the session
  // ended.
  for (; i < args.size() && args[i] != "-start"; i += 2) {
    const std::string& option = args[i];
    if (i + 1 >= args.size() || !seen.insert(option).second) return std::nullopt;
    const std::string& value = args[i + 1];
    if (value.empty()) return std::nullopt;
    if (option == "-on") {
      session.on = value;
    } else if (option == "-stackwalk" && kernel) {
      session.stackwalk = value;
    } else if (option == "-f") {
      session.file = value;
    } else if (option == "-minbuffers" || option == "-maxbuffers" || option == "-buffersize") {
      auto n = NonNegative(value);
      if (!n) return std::nullopt;
      (option == "-minbuffers"   ? session.min_buffers
       : option == "-maxbuffers" ? session.max_buffers
                                 : session.buffer_size) = *n;
    } else {
      return std::nullopt;
    }
  }
  // Unknown and repeated options were refused above, so the count alone proves that none is
  // missing: -on, -f and the three buffer numbers make 5, and the kernel's -stackwalk makes 6.
  size_t wanted = kernel ? 6 : 5;
  if (seen.size() != wanted) return std::nullopt;
  return session;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// kNew empties a file that exists. kAppend fails when the file is gone, so a stop does not bring
// back a deleted trace.
enum class Write { kNew, kAppend, kAppendOrNew };

bool WriteLine(const fs::path& path, const std::string& line, Write mode) {
  // The folder may be a user's that an elevated run writes in: no link there
  // is followed, and a new file is the user's (base::AdoptNewFile).
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (mode == Write::kNew ? O_CREAT | O_TRUNC : O_APPEND) |
              (mode == Write::kAppendOrNew ? O_CREAT : 0);
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  if (flags & O_CREAT) {
    std::error_code ec;
    base::AdoptNewFile(fd, base::FilePath(fs::absolute(path, ec).string()));
  }
  std::string text = line + "\n";
  // The line and its newline go out in one call. With O_APPEND the kernel moves to the end as part
  // of that write, so runs that log at the same time do not overwrite each other. A short write
  // counts as a failure.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Reads errno, so it has to be called before anything else that could change it.
DWORD LastError() { return win::Win32FromErrno(errno); }

DWORD Start(const Command& command, const Settings& settings) {
  // All sessions are checked before any is started, so a user session over the limit does not
  // leave the kernel session running. The limit holds for each session, not for their sum. The
  // product is taken in 64 bits because two int32_t values can overflow: 65 buffers of 1024 KiB
  // make 66560 and fail a limit of 65536, while 64 buffers reach it exactly and pass.
  for (const SessionRequest& s : command.sessions) {
    if (static_cast<uint64_t>(s.max_buffers) * static_cast<uint64_t>(s.buffer_size) >
        settings.memory_limit_kb)
      return win::ERROR_NOT_ENOUGH_MEMORY;
  }
  // Sessions started before a failing one keep running, as the real tool's do.
  for (const SessionRequest& s : command.sessions) {
    std::error_code ec;
    // The registry needs an absolute path, because the stop is another process and may run in a
    // different working directory.
    fs::path file = fs::absolute(s.file, ec);
    nlohmann::json record = {{"event", "start"},         {"session", s.name},
                             {"on", s.on},               {"stackwalk", s.stackwalk},
                             {"min_buffers", s.min_buffers}, {"max_buffers", s.max_buffers},
                             {"buffer_size", s.buffer_size}, {"time", NowMs()}};
    // Registering comes before the file is opened: a name that is already running ends the run
    // here, before kNew could empty the trace of the running session.
    DWORD r = win::StartTraceSession({s.name, file.string(), base::WriteJsonText(record), 0});
    if (r != win::ERROR_SUCCESS) return r;
    if (!WriteLine(file, base::WriteJsonText(record), Write::kNew)) {
      // The error is taken before the registration is undone, since StopTraceSession may change
      // errno.
      r = LastError();
      win::StopTraceSession(s.name);
      return r;
    }
  }
  return win::ERROR_SUCCESS;
}

DWORD Stop(const Command& command) {
  win::TraceSession stopped;
  DWORD r = win::StopTraceSession(command.stop_name, &stopped);
  if (r != win::ERROR_SUCCESS) return r;
  // The session has already left the registry here, so the stop reports success whether or not the
  // closing record can be written.
  if (!stopped.log_file.empty()) {
    nlohmann::json record = {{"event", "stop"}, {"session", stopped.name}, {"time", NowMs()}};
    WriteLine(stopped.log_file, base::WriteJsonText(record), Write::kAppend);
  }
  return win::ERROR_SUCCESS;
}

DWORD Merge(const Command& command) {
  nlohmann::json parts = nlohmann::json::array();
  // Every input is held in memory before the output is opened. A missing input therefore leaves no
  // output behind, and an output that names one of the inputs is emptied only after its text was
  // read.
  for (const std::string& input : command.inputs) {
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) return win::ERROR_FILE_NOT_FOUND;
    std::ifstream in(input, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return win::ERROR_ACCESS_DENIED;
    parts.push_back({{"file", input}, {"records", text.str()}});
  }
  nlohmann::json container = {{"format", "xperf merged trace"}, {"inputs", parts}};
  if (!WriteLine(command.output, base::WriteJsonText(container), Write::kNew))
    return LastError();
  return win::ERROR_SUCCESS;
}

}  // namespace

std::optional<Command> ParseCommand(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  Command command;
  if (args[0] == "-stop") {
    if (args.size() > 2) return std::nullopt;
    command.kind = Command::Kind::kStop;
    command.stop_name = args.size() == 2 ? args[1] : kKernelSessionName;
    if (command.stop_name.empty()) return std::nullopt;
    return command;
  }
  if (args[0] == "-merge") {
    // The last argument is the output and at least one input must precede it: "-merge /a /b /out"
    // gives the inputs /a and /b.
    if (args.size() < 3) return std::nullopt;
    command.kind = Command::Kind::kMerge;
    command.inputs.assign(args.begin() + 1, args.end() - 1);
    command.output = args.back();
    return command;
  }
  if (args[0] != "-on") return std::nullopt;
  command.kind = Command::Kind::kStart;
  size_t i = 0;
  auto kernel = ParseSession(args, i, /*kernel=*/true);
  // `i` is on "-start" or at the end. The size test refuses both a line without a user session and
  // a "-start" with no name after it.
  if (!kernel || i + 1 >= args.size()) return std::nullopt;
  kernel->name = kKernelSessionName;
  std::string user_name = args[i + 1];
  i += 2;
  auto user = ParseSession(args, i, /*kernel=*/false);
  // A second "-start" ends ParseSession early, so `i` falls short of args.size() and a third
  // session is refused.
  if (!user || i != args.size() || user_name.empty() || user_name.starts_with('-'))
    return std::nullopt;
  user->name = user_name;
  command.sessions = {*kernel, *user};
  return command;
}

Settings LoadSettings(const fs::path& folder) {
  Settings settings;
  settings.machine_root = win::DefaultMachineRoot();
  std::ifstream in(folder / kSettingsFileName);
  if (!in) return settings;
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json json = base::ParseJsonText(text.str());
  if (!json.is_object()) {
    std::cerr << "xperf: " << kSettingsFileName << " is not a JSON object; defaults used\n";
    return settings;
  }
  if (std::string root = base::JsonString(json, "machine_root"); !root.empty())
    settings.machine_root = root;
  settings.memory_limit_kb = base::JsonUint(json, "memory_limit_kb", settings.memory_limit_kb);
  settings.invocation_log = base::JsonString(json, "invocation_log");
  if (auto it = json.find("exit_codes"); it != json.end() && it->is_array()) {
    // Entries that are not unsigned numbers are skipped: [1,"x",2] gives 1 and 2.
    for (const auto& code : *it)
      if (code.is_number_unsigned()) settings.exit_codes.push_back(code.get<uint32_t>());
  }
  settings.delay_ms = static_cast<uint32_t>(base::JsonUint(json, "delay_ms"));
  return settings;
}

std::optional<uint32_t> TakeQueuedExitCode(const fs::path& folder) {
  fs::path path = folder / kSettingsFileName;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<uint32_t> taken;
  // The file is read again under the lock, because another run may have taken a code since
  // LoadSettings. The lock makes reading and rewriting one step among runs, and closing the
  // descriptor releases it.
  if (flock(fd, LOCK_EX) == 0) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    nlohmann::json json = base::ParseJsonText(text);
    if (json.is_object() && json.contains("exit_codes") && json["exit_codes"].is_array() &&
        !json["exit_codes"].empty() && json["exit_codes"][0].is_number_unsigned()) {
      taken = json["exit_codes"][0].get<uint32_t>();
      json["exit_codes"].erase(0);
      std::string out = base::WriteJsonText(json);
      // The shorter text would leave the old tail behind without the truncation, and the reads
      // have moved the file position, hence the explicit offset 0. If the rewrite fails, the code
      // counts as not taken and the run does its real work.
      if (ftruncate(fd, 0) != 0 || pwrite(fd, out.data(), out.size(), 0) < 0) taken.reset();
    }
  }
  close(fd);
  return taken;
}

DWORD RunCommand(const Command& command, const Settings& settings) {
  switch (command.kind) {
    case Command::Kind::kStart: return Start(command, settings);
    case Command::Kind::kStop: return Stop(command);
    case Command::Kind::kMerge: return Merge(command);
  }
  return win::ERROR_INVALID_PARAMETER;
}

DWORD Main(const std::vector<std::string>& args, const fs::path& program_dir) {
  Settings settings = LoadSettings(program_dir);
  if (!settings.invocation_log.empty()) {
    nlohmann::json line = {{"args", args}, {"pid", getpid()}};
    // Logged before the delay, the queue and the parsing, so runs that are answered from the queue
    // or refused appear too.
    WriteLine(settings.invocation_log, base::WriteJsonText(line), Write::kAppendOrNew);
  }
  if (settings.delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.delay_ms));
  // The loaded list only tells whether looking is worthwhile; the code itself comes from the file,
  // and an empty answer falls through to the real work.
  if (!settings.exit_codes.empty()) {
    if (auto code = TakeQueuedExitCode(program_dir)) return *code;
  }
  std::optional<Command> command = ParseCommand(args);
  if (!command) {
    std::cerr << "xperf: unknown command line\n";
    return win::ERROR_INVALID_PARAMETER;
  }
  win::UseProgramRoots(settings.machine_root);
  DWORD r = RunCommand(*command, settings);
  // Stopping a session that does not run is how callers make sure none
  // does: the code tells them, there is nothing to say.
  const bool nothing_to_stop = command->kind == Command::Kind::kStop && r == win::ERROR_WMI_INSTANCE_NOT_FOUND;
  if (r != win::ERROR_SUCCESS && !nothing_to_stop) std::cerr << "xperf: error " << r << "\n";
  return r;
}

}  // namespace xperf
