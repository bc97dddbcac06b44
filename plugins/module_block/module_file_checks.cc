/*
 * Answers questions about a module from its path, version texts and signer names, and rewrites
 * NT-style paths as drive paths. IsNativePath splits the paths in two: a leading slash means a
 * file below native_root, anything else goes through the win path resolver. ModuleFileLocation
 * makes that split for the existence and folder checks, while the catalog check makes its own
 * because the two kinds ask different databases. The vendor checks share ContainsVendorName, and
 * only the Microsoft one goes on to the catalog.
 */
#include "plugins/module_block/module_file_checks.h"

#include <sys/stat.h>

#include "win/catalog.h"
#include "win/environment.h"
#include "win/path_resolver.h"
#include "win/paths.h"
#include "win/pe_image.h"
#include "win/process.h"
#include "win/utf.h"

namespace zel::plugin::module_block {

namespace {

// The fixed buffers of the system calls these stand for.
constexpr size_t kMaxPath = 260;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Both sides are folded to upper case in UTF-16, so "NVIDIA" matches the word "Nvidia". An empty
// text holds no word, not even an empty one.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (text.empty()) return false;
  return win::FoldUpper(win::Utf8ToUtf16(text)).find(win::FoldUpper(win::Utf8ToUtf16(word))) != std::u16string::npos;
}

}  // namespace

bool IsCurrentProcessElevated() { return win::IsProcessElevated(); }

std::string ConvertNtPathToDosPath(std::string_view path) {
  std::string copy(path);
  if (StartsWith(path, "\\\\?\\") || StartsWith(path, "\\??\\")) return copy.substr(4);
  const std::string windows = win::WindowsDirectory();
  if (StartsWith(path, "\\systemroot")) {
    // With the Windows directory unknown, or 260 bytes or longer, the path goes back as it came,
    // in its own case.
    if (windows.empty() || windows.size() >= kMaxPath) return copy;
    // The 11 characters of "\systemroot" go and the backslash after them stays:
    // "\systemroot\System32\x.sys" becomes "c:\windows" + "\System32\x.sys" before lowering. The
    // branch below has to add its own separator.
    return win::ToLowerUtf8(windows + copy.substr(11));
  }
  if (StartsWith(path, "system32\\") || StartsWith(path, "syswow64\\")) {
    if (windows.empty() || windows.size() >= kMaxPath) return copy;
    return win::ToLowerUtf8(windows + "\\" + copy);
  }
  if (StartsWith(path, "%")) {
    std::u16string wide = win::Utf8ToUtf16(copy);
    char16_t buffer[kMaxPath] = {};
    uint32_t needed = win::ExpandEnvironmentStrings(wide, buffer, kMaxPath);
    // The count includes the NUL: between 1 and 259 characters fit.
    if (needed < 2 || needed > kMaxPath) return copy;
    return win::ToLowerUtf8(win::Utf16ToUtf8(std::u16string_view(buffer, needed - 1)));
  }
  return copy;
}

bool IsPathUnderDirectory(std::string_view directory, std::string_view path) {
  if (directory.empty()) return false;
  // The directory holds the path exactly when their common prefix is the directory itself.
  // "C:\Windows" and "c:\windowsapps\x.dll" share only the drive, so the comparison below fails.
  const std::string common = win::PathCommonPrefix(directory, path);
  if (common.empty() || common.size() >= kMaxPath) return false;
  return win::EqualsNoCaseUtf8(win::NormalizeWindowsPath(directory), win::NormalizeWindowsPath(common));
}

bool IsNativePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool IsUnderNativeSystemDirectory(std::string_view path, const std::filesystem::path& native_root) {
  if (!IsNativePath(path)) return false;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(native_root, ec);
  if (ec) return false;
  // relative_path() drops the leading slash; with it, the absolute path would replace base in the
  // join. Resolving links turns /lib/x.so into /usr/lib/x.so where /lib links to usr/lib.
  const std::filesystem::path file =
      std::filesystem::weakly_canonical(base / std::filesystem::path(path).relative_path(), ec);
  if (ec) return false;
  const std::filesystem::path rel = file.lexically_relative(base);
  return !rel.empty() && *rel.begin() == "usr";
}

std::optional<std::filesystem::path> ModuleFileLocation(std::string_view path,
                                                        const std::filesystem::path& native_root) {
  if (IsNativePath(path)) return native_root / std::filesystem::path(path).relative_path();
  return win::ResolveWindowsPath(path);
}

bool IsFileInFolder(std::string_view directory, std::string_view path, const std::filesystem::path& native_root) {
  if (directory.empty()) return false;
  std::optional<std::filesystem::path> folder = ModuleFileLocation(directory, native_root);
  std::optional<std::filesystem::path> file = ModuleFileLocation(path, native_root);
  struct stat want {};
  if (!folder || !file || ::stat(folder->c_str(), &want) != 0) return false;
  // Climbs from the file's parent to the root and compares device and inode at each level, so the
  // spelling of either path does not matter. A level that cannot be read is passed over, and the
  // file itself need not exist.
  for (std::filesystem::path at = file->parent_path(); !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) return true;
    // The root is its own parent, so without this stop the loop would not end.
    if (at == at.root_path()) break;
  }
  return false;
}

bool FileExistsWithWow64Fallback(std::string* path, const std::filesystem::path& native_root) {
  auto exists = [&](std::string_view p) {
    std::optional<std::filesystem::path> file = ModuleFileLocation(p, native_root);
    std::error_code ec;
    return file && std::filesystem::exists(*file, ec);
  };
  if (exists(*path)) return true;
  constexpr std::string_view kSystem32 = "c:\\windows\\system32";
  if (!StartsWith(*path, kSystem32)) return false;
  // The text after the 19-character prefix is carried over. The twin replaces the caller's path
  // before it is looked up, so a false answer can come with a changed path.
  std::string twin = "c:\\windows\\syswow64" + path->substr(kSystem32.size());
  *path = twin;
  return exists(twin);
}

bool IsFileCatalogSigned(std::string_view path, const std::filesystem::path& native_root) {
  if (IsNativePath(path)) return win::IsFileInPackageDatabase(std::string(path), native_root);
  std::optional<std::filesystem::path> file = win::ResolveWindowsPath(path);
  return file && win::IsFileInSystemCatalog(*file);
}

bool ContainsVendorName(std::string_view product_name, std::string_view copyright,
                        const std::vector<std::string>& signers, std::string_view vendor) {
  if (ContainsNoCase(product_name, vendor) || ContainsNoCase(copyright, vendor)) return true;
  for (const std::string& signer : signers)
    if (ContainsNoCase(signer, vendor)) return true;
  return false;
}

bool IsMicrosoftModule(std::string_view path, std::string_view product_name, std::string_view copyright,
                       const std::vector<std::string>& signers, const std::filesystem::path& native_root) {
  return ContainsVendorName(product_name, copyright, signers, "Microsoft") || IsFileCatalogSigned(path, native_root);
}

bool IsNvidiaModule(std::string_view product_name, std::string_view copyright, const std::vector<std::string>& signers) {
  return ContainsVendorName(product_name, copyright, signers, "Nvidia");
}

bool IsIntelModule(std::string_view product_name, std::string_view copyright, const std::vector<std::string>& signers) {
  return ContainsVendorName(product_name, copyright, signers, "Intel");
}

bool IsAmdModule(std::string_view product_name, std::string_view copyright, const std::vector<std::string>& signers) {
  // The whole name is searched for; a text with only "AMD" does not match.
  return ContainsVendorName(product_name, copyright, signers, "Advanced Micro Devices");
}

}  // namespace zel::plugin::module_block
