/*
 * Installs the handler that writes minidumps into the brand's dump folder, and uploads dumps to
 * the monitor service. CreateCrashHandler registers OnMinidumpWritten, which logs a new dump and
 * passes it to UploadCrashDumpFile; UploadDumpsInFolder sends the dumps already in a folder
 * through the same function. A dump is deleted here only after its upload succeeded, so a refused
 * one stays on disk for another try. The endpoint comes from the shipped settings unless an
 * override is set.
 */
#include "curavel/crash_reporting.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "base/base_paths.h"
#include "base/command_line.h"
#include "base/file_enumerator.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "curavel/app_constants.h"
#include "curavel/data_helper.h"
#include "curavel/event_reporter_wrapper.h"
#include "curavel/io_thread.h"
#include "tiny_tormel/crash_upload.h"
#include "tiny_tormel/service_settings.h"
#include "win/os_version.h"

namespace curavel {

namespace {

// Guards EndpointOverride, which may be set while another thread reads it for an upload.
std::mutex g_mutex;
std::optional<std::string>& EndpointOverride() {
  // Allocated once and never freed, so a crash during static destruction still finds it intact.
  static std::optional<std::string>* value = new std::optional<std::string>();
  return *value;
}

struct CrashIdentity {
  std::string endpoint;
  std::string process_type;
  std::optional<std::string> channel;
};

CrashIdentity Identity() {
  CrashIdentity id;
  id.endpoint = GetCrashReportEndpoint();
  id.process_type = GetExecutableName();
  // Without a command line, or without the switch, the channel stays unset. The value is the
  // switch's own, not the folder name SafeBrandName may put in its place.
  if (base::CommandLine::InitializedForCurrentProcess() &&
      base::CommandLine::ForCurrentProcess()->HasSwitch(curavel::kSwitchBrand))
    id.channel = base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII(curavel::kSwitchBrand);
  return id;
}

}  // namespace

std::string GetCrashReportEndpoint() {
  {
    // Held only while the override is copied, so the settings file below is read without the lock.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (EndpointOverride()) return *EndpointOverride();
  }
  base::FilePath exe_dir;
  if (!base::PathService::Get(base::DIR_EXE, &exe_dir)) return std::string();
  std::optional<std::string> endpoint = tormel::LoadServiceEndpoint(
      exe_dir.Append("resources").Append("tiny_tormel").Append("service.json").value());
  return endpoint.value_or(std::string());
}

void SetCrashReportEndpointForTesting(std::optional<std::string> endpoint) {
  std::lock_guard<std::mutex> lock(g_mutex);
  EndpointOverride() = std::move(endpoint);
}

uint32_t GetMinidumpTypeForVersion(uint32_t major) {
  constexpr uint32_t kBase =
      crash::kMiniDumpWithHandleData | crash::kMiniDumpScanMemory |
      crash::kMiniDumpWithUnloadedModules | crash::kMiniDumpWithIndirectlyReferencedMemory |
      crash::kMiniDumpWithProcessThreadData | crash::kMiniDumpWithFullMemoryInfo |
      crash::kMiniDumpWithThreadInfo | crash::kMiniDumpWithFullAuxiliaryState;
  // The AVX flag is added from major version 10 on: 6 gives 0x9974 and 10 gives 0x209974.
  return major >= 10 ? (kBase | crash::kMiniDumpWithAvxXStateContext) : kBase;
}

uint32_t GetMinidumpType() {
  win::OsVersionFacts facts = win::GetOsVersionFacts();
  // The first source that has an answer wins. With neither, the major version is 0, which selects
  // the base flags.
  uint32_t major = facts.rtl_version ? facts.rtl_version->major
                   : facts.nt_version_numbers ? facts.nt_version_numbers->major
                                              : 0;
  return GetMinidumpTypeForVersion(major);
}

std::unique_ptr<crash::ExceptionHandler> CreateCrashHandler() {
  base::FilePath dir;
  if (!base::PathService::Get(DIR_APP_DUMP, &dir)) return nullptr;
  // Without a folder to write into no handler is installed, and the caller gets null.
  if (!base::DirectoryExists(dir) && !base::CreateDirectory(dir)) return nullptr;
  crash::ExceptionHandler::Options options;
  options.dump_dir = dir.value();
  options.callback = OnMinidumpWritten;
  options.minidump_type = GetMinidumpType();
  return crash::ExceptionHandler::Install(options);
}

bool OnMinidumpWritten(const char* dump_dir, const char* minidump_id, void*, bool) {
  if (LOG_IS_ON(INFO)) {
    LOG(INFO) << "A crash has occurred. Path: "
              << (dump_dir ? base::FilePath(dump_dir).BaseName().value() : std::string())
              << "; Minidump ID: " << (minidump_id ? minidump_id : "");
  }
  if (dump_dir && minidump_id) {
    const base::FilePath dump = base::FilePath(dump_dir).Append(minidump_id).AddExtension(".dmp");
    // The handler thread writes with plain system calls while the threads
    // are stopped; in a desktop user's profile the dump is given to the user
    // here, with the threads running again.
    const int fd = ::open(dump.value().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      base::AdoptNewFile(fd, dump);
      ::close(fd);
    }
    UploadCrashDumpFile(dump);
  }
  // The process ends next: give the log line a moment to reach the file.
  WaitForIOThreadIdle(base::Seconds(1));
  return true;
}

bool UploadCrashDumpFile(const base::FilePath& dump_file) {
  CrashIdentity id = Identity();
  std::string device_id = std::to_string(EventReporterDeviceId());
  // The info below holds bare pointers into path, device_id and id, so these locals have to live
  // until the upload returns.
  std::string path = dump_file.value();
  tormel::TormelCrashInfo info;
  info.dump_path = path.c_str();
  info.endpoint = id.endpoint.c_str();
  info.aid = kTormelAid;
  info.device_id = device_id.c_str();
  info.app_version = curavel::kVersion;
  info.process_type = id.process_type.c_str();
  // Null means no brand switch was given; an empty string means it was given without a value.
  info.channel = id.channel ? id.channel->c_str() : nullptr;
  bool uploaded = tormel::UploadCrashDump(info);
  if (uploaded) base::DeleteFile(dump_file);
  return uploaded;
}

void UploadDumpsInFolder(const base::FilePath& dump_dir) {
  base::FileEnumerator files(dump_dir, false, base::FileEnumerator::FILES, "*.dmp");
  for (base::FilePath file = files.Next(); !file.empty(); file = files.Next()) {
    // Links are passed over, so just the folder's own files are sent.
    if (files.GetInfo().info().is_symbolic_link) continue;
    UploadCrashDumpFile(file);
  }
}

}  // namespace curavel
