/*
 * Writes dumps of chosen running processes and reads module lists back from dump files.
 * CollectDumps makes one dump folder, tries every process in the map and reduces the outcomes to
 * one result; SetDumpParam must come first, because an empty map is refused. On the reading side
 * AnalyzeDumpModules lists the files, has ReadDumpModules read each one and joins the sets of
 * those that name the wanted program. The reader checks counts, offsets and lengths taken from a
 * file against the size of the stream or the file.
 */
#include "plugins/tools_kit/dump_collector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/file_path.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "base/time.h"
#include "win/known_folders.h"
#include "win/messages.h"
#include "win/path_resolver.h"
#include "win/os_version.h"
#include "win/utf.h"

namespace zel::plugin::tools_kit {

namespace {

const char* ResultMessage(int32_t result) {
  switch (result) {
    case kDumpCreated: return "Dump files created successfully.";
    case kDumpNoDirectory: return "Cannot build dump directory.";
    case kDumpNoFile: return "Cannot create dump file.";
    case kDumpAccessDenied:
      return "Access is denied: the process belongs to another user, or administrator rights are needed.";
    default: return "Initialized failed.";
  }
}

// A folder is passed on only with kDumpCreated; with another code the caller gets an empty one.
CollectDumpResult Result(int32_t result, std::string dir = {}) {
  return {result, ResultMessage(result), result == kDumpCreated ? std::move(dir) : std::string()};
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

void DumpCollector::SetDumpParam(const CollectDumpParam& param) { param_ = param; }

std::string GetDownloadsFolder() {
  std::filesystem::path dir = win::DownloadsDirectory();
  return dir.is_absolute() ? dir.string() : std::string();
}

std::string LocalTimeStamp() {
  base::Time::Exploded now;
  base::Time::Now().LocalExplode(&now);
  return base::FileTimeStamp(now);
}

std::string DumpCollector::BuildDumpDirectory() const {
  // Never a folder relative to the working directory.
  std::string parent = IsDirectory(param_.dump_dir) && std::filesystem::path(param_.dump_dir).is_absolute()
                           ? param_.dump_dir
                           : GetDownloadsFolder();
  if (parent.empty()) return {};
  std::string folder = (std::filesystem::path(parent) / ("Dump" + LocalTimeStamp())).string();
  base::CreateDirectory(base::FilePath(folder));
  // Only the state afterwards counts, so a folder that was already there under this name is
  // accepted too.
  return IsDirectory(folder) ? folder : std::string();
}

CollectDumpResult DumpCollector::CollectDumps() {
  if (param_.pid_map_annotation.empty()) return Result(kDumpNotInitialized);
  dump_dir_ = BuildDumpDirectory();
  if (dump_dir_.empty()) return Result(kDumpNoDirectory);
  bool written = false;
  bool denied = false;
  // One failure does not stop the others, and one written dump is enough for kDumpCreated. Access
  // denied is reported only when nothing was written: with one process gone and one refused the
  // result is kDumpAccessDenied, not kDumpNoFile.
  for (const auto& [pid, annotation] : param_.pid_map_annotation) {
    win::DWORD error = win::ERROR_SUCCESS;
    win::ProcessHandle process =
        win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, false, pid, &error);
    if (process.IsValid() && WriteProcessDump(dump_dir_, process, pid, param_.dump_type, annotation, &error)) {
      written = true;
    } else {
      denied |= error == win::ERROR_ACCESS_DENIED;
    }
  }
  if (written) return Result(kDumpCreated, dump_dir_);
  // The new folder holds nothing: it goes.
  std::error_code ec;
  // remove takes away a directory only when it is empty, and the error_code form reports a failure
  // without throwing.
  std::filesystem::remove(dump_dir_, ec);
  return Result(denied ? kDumpAccessDenied : kDumpNoFile);
}

int GetProcessBitness(const win::ProcessHandle& process) {
  bool wow64 = false;
  if (!win::IsWow64Process(process, &wow64)) return 0;
  return wow64 ? 2 : 1;
}

bool IsWindows10OrGreater() {
  win::OsVersionFacts facts = win::GetOsVersionFacts();
  std::optional<win::OsVersionNumbers> v = facts.rtl_version ? facts.rtl_version : facts.version_ex;
  return v && v->major >= 10;
}

uint32_t DumpTypeMask(DumpType type, int bitness, bool windows10) {
  // Every type but kMiniDump gets the full mask, and a bitness of 0 counts as 64-bit. Type 7 on
  // Windows 10 gives 0x61826 | 0x200000 = 0x261826.
  uint32_t mask = type == kMiniDump ? (bitness == 2 ? kMiniDumpMaskWow64 : kMiniDumpMask) : kFullDumpMask;
  return windows10 ? mask | kAvxXStateContext : mask;
}

std::string DumpFileName(const std::string& annotation, uint32_t pid) {
  if (annotation.empty()) return "dump-" + std::to_string(pid) + ".dmp";
  std::string safe;
  for (char c : annotation) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 letters stay whole; the unsigned copy is what stops
    // them from looking like values below 0x20.
    bool bad = u < 0x20 || u == 0x7f || std::string_view("/\\<>:\"|?*").find(c) != std::string_view::npos;
    safe.push_back(bad ? '_' : c);
  }
  // Separators are already gone here: ../x has become .._x and now turns into __x. Each pass
  // shortens the text by one character, so the loop ends.
  for (size_t at; (at = safe.find("..")) != std::string::npos;) safe.replace(at, 2, "_");
  return safe + "-" + std::to_string(pid) + ".dmp";
}

bool WriteProcessDump(const std::string& folder, const win::ProcessHandle& process, uint32_t pid, DumpType type,
                      const std::string& annotation, win::DWORD* error) {
  std::string path = (std::filesystem::path(folder) / DumpFileName(annotation, pid)).string();
  // O_NOFOLLOW refuses a link in the file's place, and mode 0600 gives no rights to group or
  // others, as the file will hold process memory.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = win::Win32FromErrno(errno);
    return false;
  }
  base::AdoptNewFile(fd, base::FilePath(path));
  // Only the small dump's mask depends on bitness, so a full dump skips the query.
  int bitness = type == kMiniDump ? GetProcessBitness(process) : 0;
  uint32_t mask = DumpTypeMask(type, bitness, IsWindows10OrGreater());
  bool ok = win::MiniDumpWriteDump(process, pid, fd, mask, error);
  close(fd);
  if (!ok) unlink(path.c_str());
  return ok;
}

std::vector<std::string> ListDumpFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::optional<std::filesystem::path> dir = win::ResolveWindowsPath(folder);
  if (folder.empty() || !dir) return files;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(*dir, std::filesystem::directory_options::none, ec), end;
  // An error while walking ends the loop, and the files found so far are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    // Anything but a folder is listed; the reader refuses what is not a
    // regular file, with a line.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    std::string extension = it->path().extension().string();
    if (base::EqualsCaseInsensitiveASCII(extension, ".dmp")) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

constexpr uint64_t kModuleSize = sizeof(crash::md::Module);

bool ReadAt(int fd, uint64_t at, void* out, size_t size) {
  return pread(fd, out, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

uint64_t VolumeSize(const std::string& file) {
  struct statvfs vfs {};
  if (statvfs(std::filesystem::path(file).parent_path().c_str(), &vfs) != 0) return 0;
  return static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
}

bool NameMatches(const std::string& path, const std::string& exe_name) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (win::EqualsNoCaseUtf8(name, exe_name)) return true;
  // The length test keeps a bare .exe from matching an empty name. The rule works one way only: a
  // wanted x.exe finds a module called x, but a wanted x does not find x.exe.
  return exe_name.size() > 4 && base::EqualsCaseInsensitiveASCII(exe_name.substr(exe_name.size() - 4), ".exe") &&
         win::EqualsNoCaseUtf8(name, exe_name.substr(0, exe_name.size() - 4));
}

}  // namespace

std::set<std::string> ReadDumpModules(const std::string& path, const std::string& exe_name, bool* matched) {
  *matched = false;
  std::set<std::string> modules;
  // The dump folders are the product's and the user's to write: no link,
  // a regular file no larger than its volume.
  base::OpenedOutsideFile file = base::OpenOutsideFile(
      base::FilePath(path), {.max_size = static_cast<int64_t>(std::min<uint64_t>(VolumeSize(path), INT64_MAX))});
  if (!file.ok()) {
    LOG(WARNING) << "skip dump " << std::filesystem::path(path).filename().string() << ": " << file.status.ToString();
    return modules;
  }
  const int fd = file.file.GetPlatformFile();
  std::optional<crash::md::Directory> entry = win::MiniDumpReadDumpStream(fd, crash::md::kModuleListStream);
  const uint64_t file_size = static_cast<uint64_t>(file.size);
  uint32_t count = 0;
  if (entry) {
    // Both are widened to 64 bits, so the sums below cannot wrap around.
    const uint64_t rva = entry->location.rva, size = entry->location.data_size;
    // The stream must lie inside the file and hold its count.
    if (size < 4 || size >= file_size || rva + size > file_size || !ReadAt(fd, rva, &count, 4)) count = 0;
    // Entries may all point at one name, or name one module many times:
    // each distinct name is looked up once (a lookup may walk a folder case
    // by case), and the names read together never exceed the file.
    std::set<std::string> names;
    uint64_t names_total = 0;
    for (uint64_t i = 0; i < count; ++i) {
      // An entry must lie whole inside the stream whatever count says. With 108 bytes an entry,
      // three modules fill 4 + 324 = 328 bytes, and a fourth would need 436, so the loop stops
      // after the third.
      if (4 + kModuleSize * (i + 1) > size) break;
      crash::md::Module m;
      if (!ReadAt(fd, rva + 4 + kModuleSize * i, &m, sizeof(m))) break;
      uint32_t length = 0;
      const uint64_t name_at = m.module_name_rva;
      if (name_at + 4 > file_size || !ReadAt(fd, name_at, &length, 4)) break;
      // The length is in bytes of UTF-16, hence even. A bad one ends the list, but names read
      // before it are still looked up.
      if (length == 0 || length % 2 != 0 || name_at + 4 + length > file_size) break;
      names_total += length;
      if (names_total > file_size) break;
      std::u16string name(length / 2, u'\0');
      if (!ReadAt(fd, name_at + 4, name.data(), length)) break;
      names.insert(win::Utf16ToUtf8(name));
    }
    for (const std::string& name : names) {
      // The match does not depend on the file being on this machine, while the returned set does;
      // that set holds the name as the dump spells it.
      if (NameMatches(name, exe_name)) *matched = true;
      std::error_code ec;
      std::optional<std::filesystem::path> module_file = win::ResolveWindowsPath(name);
      if (module_file && std::filesystem::exists(*module_file, ec)) modules.insert(name);
    }
  }
  return modules;
}

std::set<std::string> AnalyzeDumpModules(const AnalyzeDumpModulesParam& param) {
  std::set<std::string> result;
  for (const std::string& file : ListDumpFiles(param.exe_dmp_dir)) {
    bool matched = false;
    std::set<std::string> modules = ReadDumpModules(file, param.exe_name, &matched);
    // A dump without the program adds nothing, even when its modules exist here.
    if (matched) result.merge(modules);
  }
  return result;
}

}  // namespace zel::plugin::tools_kit
