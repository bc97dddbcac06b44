#include "plugins/tools_kit/zip_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "base/logging.h"
#include "win/messages.h"

namespace zel::plugin::tools_kit {

namespace {

ZipOpenHook& OpenHook() {
  static ZipOpenHook hook;
  return hook;
}

std::string& TempDirOverride() {
  static std::string dir;
  return dir;
}

std::string TempDir() {
  if (!TempDirOverride().empty()) return TempDirOverride();
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : dir.string();
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  std::string current;
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) out.push_back("/");
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

bool IsDrive(const std::string& c) {
  return c.size() == 2 && c[1] == ':' && std::isalpha(static_cast<unsigned char>(c[0]));
}

bool SameComponent(const std::string& a, const std::string& b, bool first) {
  if (first && IsDrive(a) && IsDrive(b)) return std::tolower(a[0]) == std::tolower(b[0]);
  return a == b;
}

// Joins components with "/", leaving out roots, drives, "." and "..".
std::string SafeName(const std::vector<std::string>& components, size_t from) {
  std::string name;
  for (size_t i = from; i < components.size(); ++i) {
    const std::string& c = components[i];
    if (c == "/" || c == "." || c == ".." || (i == 0 && IsDrive(c))) continue;
    if (!name.empty()) name += '/';
    name += c;
  }
  return name;
}

std::string FileName(const std::string& path) {
  std::vector<std::string> c = Components(path);
  return c.empty() ? std::string() : c.back();
}

std::string ParentFolder(const std::string& path) {
  std::vector<std::string> c = Components(path);
  if (c.size() <= 1) return ".";
  std::string parent;
  for (size_t i = 0; i + 1 < c.size(); ++i) {
    if (c[i] == "/") {
      parent = "/";
      continue;
    }
    if (!parent.empty() && parent.back() != '/') parent += '/';
    parent += c[i];
  }
  return parent;
}

win::DWORD LastError() { return win::Win32FromErrno(errno); }

// Entry date: birth time where the file system keeps one, else the last
// write, in local time.
void GetFileZipTime(int fd, zip_fileinfo* info) {
  info->tmz_date = {};
  struct statx sx;
  time_t when = 0;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    when = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  } else {
    return;
  }
  struct tm local;
  if (!localtime_r(&when, &local)) return;
  info->tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info->tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info->tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info->tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info->tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info->tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

bool AddFileToZip(zipFile zip, const std::string& source, const std::string& entry, const std::string& display,
                  bool* need_copy, bool use_hook) {
  int fd = -1;
  int hooked = use_hook && OpenHook() ? OpenHook()(source) : 0;
  if (hooked) errno = hooked;
  else fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *need_copy = true;
    LOG(ERROR) << "Failed to open file :" << display << ", err:" << LastError();
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    win::DWORD code = S_ISREG(st.st_mode) ? 0 : LastError();
    LOG(ERROR) << "Failed to GetFileSizeEx :" << display << ", err:" << code
               << ", size:" << (S_ISREG(st.st_mode) ? st.st_size : 0);
    close(fd);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  zip_fileinfo info{};
  GetFileZipTime(fd, &info);
  int err = zipOpenNewFileInZip4_64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                    0x800 /* names in UTF-8 */, size >= kZip64Threshold ? 1 : 0);
  if (err != ZIP_OK) {
    LOG(ERROR) << "Failed to zipOpenNewFileInZip :" << display << ", err:" << err;
    close(fd);
    return false;
  }
  // Read by offset, not mapped: a file cut short meanwhile ends the entry
  // early instead of faulting.
  static thread_local std::vector<char> buffer(1 << 20);
  uint64_t at = 0;
  bool read_failed = false;
  while (at < size && err == ZIP_OK) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(size - at, buffer.size()));
    ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read_failed = n < 0;
      break;
    }
    err = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n));
    at += static_cast<uint64_t>(n);
  }
  zipCloseFileInZip(zip);
  close(fd);
  if (read_failed) {
    *need_copy = true;
    LOG(ERROR) << "Failed to MapViewOfFile :" << display << ", err:" << LastError();
    return false;
  }
  if (err != ZIP_OK) {
    LOG(ERROR) << "Failed to zipWriteInFileInZip :" << display << ", err:" << err;
    return false;
  }
  return true;
}

std::string RandomUuid() {
  std::random_device device;
  std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device());
  uint64_t hi = generator(), lo = generator();
  hi = (hi & ~0xF000ull) | 0x4000ull;                      // version 4
  lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);     // variant 1
  char text[37];
  snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
           static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
           static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

bool CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

bool AddFileCopyToZip(zipFile zip, const std::string& source, const std::string& entry, const std::string& display,
                      const std::string& temp_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(source, ec)) {
    LOG(ERROR) << "PathExists :" << display;
    return false;
  }
  const std::string copy = temp_dir + "/" + RandomUuid();
  if (!CopyFile(source, copy)) {
    LOG(ERROR) << "CopyFile :" << display;
    unlink(copy.c_str());
    return false;
  }
  bool ignored = false;
  bool added = AddFileToZip(zip, copy, entry, display, &ignored, false);
  unlink(copy.c_str());
  return added;
}

}  // namespace

std::string GetZipEntryName(const std::string& file, const std::string& base) {
  std::vector<std::string> f = Components(file);
  std::vector<std::string> b = Components(base);
  bool below = !b.empty() && b.size() < f.size();
  for (size_t i = 0; below && i < b.size(); ++i) below = SameComponent(b[i], f[i], i == 0);
  return SafeName(f, below ? b.size() : 0);
}

void SetZipOpenHookForTesting(ZipOpenHook hook) { OpenHook() = std::move(hook); }
void SetZipTempDirForTesting(std::string dir) { TempDirOverride() = std::move(dir); }

int WriteToZip(const PacketFilesParam& param) {
  const std::string temp_dir = TempDir();
  zipFile zip = param.dst_full_path.empty() ? nullptr : zipOpen64(param.dst_full_path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return kZipCannotCreate;
  for (const PacketFileEntry& entry : param.src_files) {
    const std::string base = ParentFolder(entry.relative_path);
    std::string prefix = SafeName(Components(entry.name), 0);
    for (const std::string& path : entry.files_path) {
      std::string name = GetZipEntryName(path, base);
      if (!prefix.empty()) name = prefix + "/" + name;
      const std::string display = FileName(path);
      bool need_copy = false;
      bool added = !name.empty() && AddFileToZip(zip, path, name, display, &need_copy, true);
      if (!added && need_copy) added = AddFileCopyToZip(zip, path, name, display, temp_dir);
      if (!added) LOG(ERROR) << "Failed to write zip:" << display << ", need copy :" << (need_copy ? 1 : 0);
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) return kZipCannotCreate;
  return kZipWritten;
}

bool PackFiles(const PacketFilesParam& param) {
  int code = WriteToZip(param);
  if (code != kZipWritten) {
    LOG(ERROR) << "WriteToZip :" << FileName(param.dst_full_path) << ", err:" << code;
    return false;
  }
  return true;
}

std::set<std::string> ListFilesInDir(const std::string& dir) {
  std::set<std::string> files;
  if (dir.empty()) return files;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, std::filesystem::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) files.insert(it->path().string());
  }
  return files;
}

bool PackLogDirs(const PacketLogDirParam& param) {
  PacketFilesParam files;
  files.dst_full_path = param.packet_full_path;
  for (const PacketFileEntry& entry : param.files_dir) {
    PacketFileEntry expanded{entry.name, entry.relative_path, {}};
    for (const std::string& dir : entry.files_path) expanded.files_path.merge(ListFilesInDir(dir));
    files.src_files.push_back(std::move(expanded));
  }
  return PackFiles(files);
}

}  // namespace zel::plugin::tools_kit
