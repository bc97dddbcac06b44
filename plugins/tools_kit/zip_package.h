// Zip packages of single files and whole folders (minizip over zlib).
// Entry names use "/" between components and never hold a root, a drive,
// "." or ".."; names are UTF-8 and flagged so. A file the first open or read
// fails on is packed from a private temporary copy.
#ifndef PLUGINS_TOOLS_KIT_ZIP_PACKAGE_H_
#define PLUGINS_TOOLS_KIT_ZIP_PACKAGE_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "plugins/tools_kit/public/tools_kit_records.h"

namespace zel::plugin::tools_kit {

inline constexpr int kZipWritten = 0;
inline constexpr int kZipCannotCreate = 8;
// From this size on an entry carries ZIP64 fields (deflate may grow a file
// a little, so the limit stays below 4 GiB).
inline constexpr uint64_t kZip64Threshold = 0xFFFF0000ull;

// 0 when the archive was written (even with files left out), 8 when it could
// not be created.
int WriteToZip(const PacketFilesParam& param);
// WriteToZip; logs "WriteToZip :<archive>, err:<code>" and answers false on 8.
bool PackFiles(const PacketFilesParam& param);
// Expands every entry's folders into their files, then PackFiles.
bool PackLogDirs(const PacketLogDirParam& param);
// All files below the folder (not the folders), as UTF-8 paths.
std::set<std::string> ListFilesInDir(const std::string& dir);
// The file's path below the folder, else the whole path; made a safe entry
// name either way.
std::string GetZipEntryName(const std::string& file, const std::string& base);

// Tests: a failing first open of a path (answers the errno to fail with, 0
// to go on), as a file another program holds would fail.
using ZipOpenHook = std::function<int(const std::string& path)>;
void SetZipOpenHookForTesting(ZipOpenHook hook);
// Tests: the folder for temporary copies (default the system's).
void SetZipTempDirForTesting(std::string dir);

}  // namespace zel::plugin::tools_kit

#endif  // PLUGINS_TOOLS_KIT_ZIP_PACKAGE_H_
