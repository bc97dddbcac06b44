// Zip packages of single files and whole folders (minizip over zlib).
// Entry names use "/" between components and never hold a root, a drive,
// "." or ".."; names are UTF-8 (invalid bytes replaced) and flagged so. Paths
// may be Windows paths: they become files through win::ResolveWindowsPath.
// Sources are the files others write (the product's and the program's logs
// and dumps), so a folder's walk takes regular files only, never follows a
// link, opens every folder and file relative to its parent folder's
// descriptor (no folder on the way can be swapped for a link later) and
// leaves out files beyond the per-file cap. A file is compressed
// into a staging file before its entry is opened: a file that fails to read
// is absent from the archive, never half in it. The archive is written under
// a temporary name beside the destination and renamed over it when complete.
#ifndef PLUGINS_TOOLS_KIT_ZIP_PACKAGE_H_
#define PLUGINS_TOOLS_KIT_ZIP_PACKAGE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugins/tools_kit/public/tools_kit_records.h"

namespace zel::plugin::tools_kit {

inline constexpr int kZipWritten = 0;
inline constexpr int kZipCannotCreate = 8;
// From this size on an entry carries ZIP64 fields (deflate may grow a file
// a little, so the limit stays below 4 GiB).
inline constexpr uint64_t kZip64Threshold = 0xFFFF0000ull;
inline constexpr int64_t kDefaultPackFileSizeCap = int64_t{512} << 20;

// The largest file a pack takes (a setting; default 512 MiB). Larger files
// are left out with a log line and named in `left_out`.
void SetPackFileSizeCap(int64_t bytes);
int64_t PackFileSizeCap();

// 0 when the archive was written (even with files left out), 8 when it could
// not be created or writing it failed (then no archive is left behind).
// `left_out` (when given) receives the files and folders asked for that are
// not in the archive and why; empty files are no loss and are not named.
int WriteToZip(const PacketFilesParam& param, std::vector<PacketLeftOut>* left_out = nullptr);
// WriteToZip; logs "WriteToZip :<archive>, err:<code>" and answers false on 8.
bool PackFiles(const PacketFilesParam& param, std::vector<PacketLeftOut>* left_out = nullptr);
// Expands every entry's folders into their files, then packs them.
bool PackLogDirs(const PacketLogDirParam& param, std::vector<PacketLeftOut>* left_out = nullptr);
// The regular files below the folder, named in the folder's own form ("C:\a"
// gives "C:\a\b.log"); links, folder links and special files are left out.
std::set<std::string> ListFilesInDir(const std::string& dir);
// The file's path below the folder, else the whole path; made a safe entry
// name either way.
std::string GetZipEntryName(const std::string& file, const std::string& base);

// Tests: a failing first open of a path (answers the errno to fail with, 0
// to go on), as a file another program holds would fail.
using ZipOpenHook = std::function<int(const std::string& path)>;
void SetZipOpenHookForTesting(ZipOpenHook hook);
// Tests: a failing read of a source (path and offset; answers the errno to
// fail with, 0 to go on), as a failing disk would fail.
using ZipReadHook = std::function<int(const std::string& path, uint64_t offset)>;
void SetZipReadHookForTesting(ZipReadHook hook);
// Tests: the archive's writes fail with ENOSPC past this many bytes.
void SetZipArchiveWriteLimitForTesting(std::optional<uint64_t> bytes);
// Tests: the folder for temporary copies (default the system's).
void SetZipTempDirForTesting(std::string dir);

}  // namespace zel::plugin::tools_kit

#endif  // PLUGINS_TOOLS_KIT_ZIP_PACKAGE_H_
