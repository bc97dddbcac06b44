// Questions about a module file and the own process: how an NT-style module
// path reads as a Win32 path, whether it lies under a folder, whether its file
// exists (with the 32-bit system folder as fallback), its version texts, its
// signers, whether a system catalog lists it and whether it comes from one of
// four vendors. Paths are UTF-8. A drive path's file is read through the
// machine root, a native path's under `native_root` ("/" for the program).
// Every failed query is the negative answer; nothing logs.
#ifndef PLUGINS_MODULE_BLOCK_MODULE_FILE_CHECKS_H_
#define PLUGINS_MODULE_BLOCK_MODULE_FILE_CHECKS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::plugin::module_block {

bool IsCurrentProcessElevated();

// "\??\" and "\\?\" are dropped; "\systemroot", "system32\" and "syswow64\"
// get the Windows directory; a leading "%" is expanded. Each of the last three
// comes back wholly in lower case; anything else as it is.
std::string ConvertNtPathToDosPath(std::string_view path);

// Whole components, without regard to case; a folder lies under itself. False
// for an empty directory.
bool IsPathUnderDirectory(std::string_view directory, std::string_view path);

// A native path starts with "/"; every other path is a Windows path.
bool IsNativePath(std::string_view path);
// The system's own native files: those that resolve under <native_root>/usr
// (/lib, /bin and the like link there).
bool IsUnderNativeSystemDirectory(std::string_view path, const std::filesystem::path& native_root = "/");
// The file that stands for a module path; nullopt for a Windows path without
// a drive.
std::optional<std::filesystem::path> ModuleFileLocation(std::string_view path,
                                                        const std::filesystem::path& native_root = "/");

// Whether the module's file lies in the folder (a drive or native path), by
// the folder's identity: one folder can be reached by more than one path (a
// running program's file as its process names it, a mounted machine root).
bool IsFileInFolder(std::string_view directory, std::string_view path,
                    const std::filesystem::path& native_root = "/");

// True when the path's file or folder exists; else a "c:\windows\system32"
// path (exactly so written) is tried as its "c:\windows\syswow64" twin, which
// is left in `path`.
bool FileExistsWithWow64Fallback(std::string* path, const std::filesystem::path& native_root = "/");

// Version texts and signers are win::GetFileVersionStrings and
// win::GetFileSignerNames.

// A drive path in a catalog under the machine root, a native one in the
// package database under `native_root`.
bool IsFileCatalogSigned(std::string_view path, const std::filesystem::path& native_root = "/");

// The word inside the product name, the copyright text or a signer name,
// without regard to case.
bool ContainsVendorName(std::string_view product_name, std::string_view copyright,
                        const std::vector<std::string>& signers, std::string_view vendor);

// Also true when a catalog lists the file (tried only when the word is not found).
bool IsMicrosoftModule(std::string_view path, std::string_view product_name, std::string_view copyright,
                       const std::vector<std::string>& signers, const std::filesystem::path& native_root = "/");
bool IsNvidiaModule(std::string_view product_name, std::string_view copyright, const std::vector<std::string>& signers);
bool IsIntelModule(std::string_view product_name, std::string_view copyright, const std::vector<std::string>& signers);
bool IsAmdModule(std::string_view product_name, std::string_view copyright, const std::vector<std::string>& signers);

}  // namespace zel::plugin::module_block

#endif  // PLUGINS_MODULE_BLOCK_MODULE_FILE_CHECKS_H_
