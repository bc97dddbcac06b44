// System catalogs: files the system vouches for by their hash. Drive files are
// listed in <machine root>/catroot/*.cat, one hex SHA-256 of the file's bytes
// per line. Native files are those of Debian's package database, whose
// var/lib/dpkg/info/*.md5sums list "<md5>  <path without the leading />".
#pragma once

#include <filesystem>
#include <string>

namespace win {

inline constexpr char kCatalogFolder[] = "catroot";

// Hex digest of a file's bytes (lower case); empty when it cannot be read.
std::string FileSha256Hex(const std::filesystem::path& file);
std::string FileMd5Hex(const std::filesystem::path& file);

// True when a catalog under the machine root lists the SHA-256 of `file`
// (a native path, already mapped from its drive form).
bool IsFileInSystemCatalog(const std::filesystem::path& file);

// True when a package of the database under `root` lists `native_path` with
// the MD5 of its bytes. The path is read under `root` and resolved through its
// links first; as /lib, /bin and the like link into /usr, a /usr path is also
// found under the name the package installed it by.
bool IsFileInPackageDatabase(const std::string& native_path, const std::filesystem::path& root = "/");

}  // namespace win
