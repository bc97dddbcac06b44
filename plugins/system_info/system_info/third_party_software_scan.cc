/*
 * Decides whether the software described by a rule is present, and whether two product records
 * mean the same software. EvaluateSoftwareRule gathers evidence from uninstall keys, service keys,
 * the given drivers and the given processes. The four scans each find a candidate file, check that
 * it exists and let VerifySoftwareFile judge its signer or product name. Registry and driver paths
 * first pass through NormalizeImagePath, and file access goes through LocalFilePath, which maps
 * Windows paths to host files.
 */
#include "plugins/system_info/system_info/third_party_software_scan.h"

#include <algorithm>

#include "base/logging.h"
#include "base/string_util.h"
#include "plugins/system_info/common/registry_view.h"
#include "win/authenticode.h"
#include "win/environment.h"
#include "win/path_resolver.h"
#include "win/paths.h"
#include "win/pe_image.h"
#include "win/registry.h"
#include "win/utf.h"

namespace zel::plugin::system_info {

using sysinfo::SecurityProduct;
using sysinfo::ServiceStatusInfo;

namespace {

constexpr char kUninstallPrefix[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kServicesPrefix[] = "System\\CurrentControlSet\\Services\\";
// Order matters: .exe is tried first, so a text holding both suffixes is cut at the .exe.
constexpr const char* kImageSuffixes[] = {".exe", ".sys"};

std::string FileNamePart(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Without a separator the result is empty; otherwise the separator itself is left out.
std::string DirectoryPart(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Falls back to the first candidate when all are empty, so the list needs at least one entry. The
// result refers to the caller's string and lives no longer than that.
const std::string& FirstNonEmpty(std::initializer_list<const std::string*> candidates) {
  for (const std::string* c : candidates) {
    if (!c->empty()) return *c;
  }
  return **candidates.begin();
}

}  // namespace

std::filesystem::path LocalFilePath(const std::string& path) {
  // Paths that do not resolve as Windows paths are used unchanged, which lets host paths from the
  // process list work too.
  if (std::optional<std::filesystem::path> mapped = win::ResolveWindowsPath(path)) return *mapped;
  return path;
}

bool LocalFileExists(const std::string& path) {
  if (path.empty()) return false;
  // The error code overload turns an unreadable path into false instead of an exception.
  // Directories do not count as existing files.
  std::error_code ec;
  return std::filesystem::is_regular_file(LocalFilePath(path), ec);
}

std::vector<std::string> GetFileSignerNames(const std::string& file) {
  return win::GetFileSignerNames(LocalFilePath(file));
}

std::string GetFileProductName(const std::string& file) { return win::GetFileProductName(LocalFilePath(file)); }

std::string NormalizeImagePath(std::string_view text) {
  const std::string lower = base::ToLowerASCII(text);
  std::string path;
  for (const char* suffix : kImageSuffixes) {
    size_t at = lower.find(suffix);
    if (at == std::string::npos) continue;
    // Both suffixes are four characters long, which is what the 4 stands for.
    std::string cut = lower.substr(0, at + 4);
    size_t start = cut.find_first_not_of(" \"");
    cut = start == std::string::npos ? std::string() : cut.substr(start);
    if (!cut.empty()) {
      path = std::move(cut);
      break;
    }
  }
  if (path.empty()) path = lower;

  const std::string windows = win::WindowsDirectory();
  if (path.starts_with("\\??\\")) {
    path.erase(0, 4);
  } else if (path.starts_with("\\systemroot")) {
    // Drops the 11 characters of \systemroot and keeps the separator after it, so
    // \systemroot\system32\x.sys continues the Windows folder's path correctly.
    path = windows + path.substr(11);
  } else if (path.starts_with("system32\\") || path.starts_with("syswow64\\")) {
    path = windows + "\\" + path;
  } else if (path.starts_with("%")) {
    std::u16string wide = win::Utf8ToUtf16(path);
    char16_t buffer[260];
    uint32_t size = win::ExpandEnvironmentStrings(wide, buffer, 260);
    // The size includes the terminating null, hence size - 1 characters are taken. With 0
    // (failure) or 260 and more the path stays unexpanded.
    if (size >= 1 && size <= 259) path = win::Utf16ToUtf8(std::u16string_view(buffer, size - 1));
  }
  return path;
}

// Either a matching signer or a matching product name is enough. Names must match exactly,
// including case, and kAnyMatch in a list accepts any file. With both lists empty the answer is
// false. The product name is handed back even when the check fails.
bool VerifySoftwareFile(const std::string& file, const std::vector<std::string>& signers,
                        const std::vector<std::string>& products, std::string* product_name) {
  bool signer_ok = false;
  // An empty signer list skips reading the signature altogether, which the driver check relies on.
  if (!signers.empty()) {
    signer_ok = Contains(signers, kAnyMatch);
    if (!signer_ok) {
      for (const std::string& name : GetFileSignerNames(file)) {
        if (Contains(signers, name)) {
          signer_ok = true;
          break;
        }
      }
    }
  }
  bool product_ok = Contains(products, kAnyMatch);
  *product_name = GetFileProductName(file);
  // A file without a product name can pass here through kAnyMatch alone.
  if (!product_ok && !product_name->empty()) product_ok = Contains(products, *product_name);
  return signer_ok || product_ok;
}

bool ScanRegFormUninstall(const std::vector<std::string>& keys, const SoftwareRule& rule, std::string* path,
                          std::string* display_name) {
  for (const std::string& key : keys) {
    std::string uninstall, name;
    for (const RegistryPlace& place : MachineThenUserPlaces()) {
      // Cleared for each place, so the display name cannot come from a different key than the
      // uninstall command.
      uninstall.clear();
      name.clear();
      win::RegKey reg(place.root, kUninstallPrefix + key, win::KEY_QUERY_VALUE | place.view);
      if (!reg.Valid()) continue;
      reg.ReadValue("UninstallString", &uninstall);
      reg.ReadValue("DisplayName", &name);
      // The first place with a command wins, with machine places tried before the user's.
      if (!uninstall.empty()) break;
    }
    if (uninstall.empty()) continue;
    std::string file = NormalizeImagePath(uninstall);
    if (!LocalFileExists(file)) continue;
    *path = file;
    *display_name = name;
    std::string product;
    // The first key whose file exists settles the result; later keys are not tried if it fails
    // verification. The outputs are already filled by then, so callers must use them just on true.
    return VerifySoftwareFile(file, rule.signature, rule.product_name, &product);
  }
  return false;
}

bool ScanRegFormServices(const std::vector<std::string>& keys, const SoftwareRule& rule, std::string* path,
                         std::string* display_name) {
  for (const std::string& key : keys) {
    win::RegKey reg(win::HKEY_LOCAL_MACHINE, kServicesPrefix + key, win::KEY_QUERY_VALUE);
    if (!reg.Valid()) continue;
    std::string image, name;
    // Stays 0 when the value is absent, which matches neither type group below and skips the key.
    uint32_t type = 0;
    reg.ReadValue("ImagePath", &image);
    reg.ReadValue("DisplayName", &name);
    reg.ReadValueDW("Type", &type);
    if (image.empty()) continue;
    std::string file = NormalizeImagePath(image);
    if (!LocalFileExists(file)) continue;
    std::string product;
    bool verified = false;
    // These bits are the kernel driver, file system driver and recognizer types; 0x10 and 0x20
    // below are services with their own or a shared process. Testing bits lets combined values
    // such as 0x110 count as a service.
    if (type & (0x1 | 0x2 | 0x8)) {
      // Drivers are recognised by their product name only.
      verified = VerifySoftwareFile(file, {}, rule.product_name, &product);
    } else if (type & (0x10 | 0x20)) {
      verified = VerifySoftwareFile(file, rule.signature, rule.product_name, &product);
    } else {
      continue;
    }
    *path = file;
    *display_name = name;
    // As with uninstall keys, the first usable entry decides, verified or not.
    return verified;
  }
  return false;
}

bool ScanThirdPartySoftwareItemFromRunSys(const std::vector<ServiceStatusInfo>& drivers, const SoftwareRule& rule,
                                          std::string* path, std::string* product_name, bool* running) {
  for (const ServiceStatusInfo& driver : drivers) {
    const std::string file_name = FileNamePart(driver.full_path);
    for (const std::string& name : rule.sys_name) {
      if (!base::EqualsCaseInsensitiveASCII(file_name, name)) continue;
      std::string file = NormalizeImagePath(driver.full_path);
      // Leaves the name loop and goes on with the next driver, whereas a file that exists but
      // fails verification ends the whole scan. The running flag is set before that check and
      // counts just when the result is true.
      if (!LocalFileExists(file)) break;
      *running = driver.state == 4;
      std::string product;
      if (!VerifySoftwareFile(file, rule.signature, rule.product_name, &product)) return false;
      *path = file;
      *product_name = product;
      return true;
    }
  }
  return false;
}

bool ScanThirdPartySoftwareItemFromRunExe(const ProcPathSet& procs, const SoftwareRule& rule, std::string* path,
                                          std::string* product_name) {
  for (const sysinfo::ProcPathInfo& proc : procs) {
    // Entries whose file is gone are passed over before names are compared, so a stale one does
    // not hide a later process with the same file name.
    if (!LocalFileExists(proc.path)) continue;
    const std::string file_name = FileNamePart(proc.path);
    for (const std::string& name : rule.file_name) {
      if (!base::EqualsCaseInsensitiveASCII(file_name, name)) continue;
      std::string product;
      if (!VerifySoftwareFile(proc.path, rule.signature, rule.product_name, &product)) return false;
      *path = proc.path;
      *product_name = product;
      return true;
    }
  }
  return false;
}

// Tries the match rules in order and stops at the first that yields evidence; detection is written
// just in that case. The driver and process scans do not depend on the match rule, but they run
// inside this loop, so a rule without match_rules is not detected.
bool EvaluateSoftwareRule(const std::vector<ServiceStatusInfo>& drivers, const ProcPathSet& procs,
                          const SoftwareRule& rule, SoftwareDetection* detection) {
  for (const MatchRule& match : rule.match_rules) {
    std::string display_name, process_path, driver_path, service_path, uninstall_path;
    uint32_t flags = 0;
    if (match.value & 1) {
      std::string path, name;
      if (ScanRegFormUninstall(match.key, rule, &path, &name)) {
        flags |= kFound;
        uninstall_path = path;
        if (!name.empty()) display_name = name;
        LOG(INFO) << "ScanRegFormUninstall:" << name;
      }
    }
    if (match.value & 2) {
      std::string path, name;
      if (ScanRegFormServices(match.key, rule, &path, &name)) {
        flags |= kFound;
        service_path = path;
        // A service's display name is logged and not kept; the reported name comes from an
        // uninstall key or the rule.
        LOG(INFO) << "ScanRegFormServices:" << name;
      }
    }
    {
      std::string path, product;
      bool running = false;
      if (ScanThirdPartySoftwareItemFromRunSys(drivers, rule, &path, &product, &running)) {
        flags |= kFound;
        if (running) flags |= kFoundRunning;
        driver_path = path;
        LOG(INFO) << "ScanThirdPartySoftwareItemFromRunSys:" << product;
      }
    }
    {
      std::string path, product;
      if (ScanThirdPartySoftwareItemFromRunExe(procs, rule, &path, &product)) {
        // A listed process is running by definition, while a driver adds kFoundRunning just in
        // state 4. Registry finds alone leave the software marked as not running.
        flags |= kFound | kFoundRunning;
        process_path = path;
        LOG(INFO) << "ScanThirdPartySoftwareItemFromRunExe:" << product;
      }
    }
    if (flags) {
      detection->name = FirstNonEmpty({&display_name, &rule.app_name});
      // Prefers the path that says most about the live program. When Kalvo is found by process,
      // driver and uninstall key, the process path is reported and not the uninstaller's.
      detection->path = FirstNonEmpty({&process_path, &driver_path, &service_path, &uninstall_path});
      detection->flags = flags;
      return true;
    }
  }
  return false;
}

// Tests run from cheap to costly: same folder, one folder inside the other, same product name in
// the files, then one name inside the other. The path tests need both paths, so a record without
// one is compared by name alone.
bool IsSameSoftware(const SecurityProduct& a, const SecurityProduct& b) {
  if (!a.path.empty() && !b.path.empty()) {
    const std::string dir_a = DirectoryPart(a.path), dir_b = DirectoryPart(b.path);
    if (win::EqualsNoCaseUtf8(dir_a, dir_b)) {
      LOG(INFO) << "same by path:" << a.name << ", " << b.name;
      return true;
    }
    const std::string norm_a = win::NormalizeWindowsPath(dir_a), norm_b = win::NormalizeWindowsPath(dir_b);
    const std::string prefix = win::PathCommonPrefix(norm_a, norm_b);
    const std::string& shorter = norm_a.size() <= norm_b.size() ? norm_a : norm_b;
    // True when the common prefix is the shorter folder itself. C:\Kalvo and C:\Kalvo\bin match,
    // whereas C:\Apps\A and C:\Apps\B share just C:\Apps and do not.
    if (!prefix.empty() && win::EqualsNoCaseUtf8(win::NormalizeWindowsPath(prefix), shorter)) {
      LOG(INFO) << "same by parent:" << a.name << ", " << b.name;
      return true;
    }
    const std::string product_a = GetFileProductName(a.path);
    // Two files without a product name must not count as equal, hence the check for empty.
    if (!product_a.empty() && product_a == GetFileProductName(b.path)) {
      LOG(INFO) << "same by product name:" << a.name << ", " << b.name;
      return true;
    }
  }
  // A nameless product would be "contained" in every name.
  if (!a.name.empty() && !b.name.empty()) {
    const std::string& shorter = a.name.size() <= b.name.size() ? a.name : b.name;
    const std::string& longer = a.name.size() <= b.name.size() ? b.name : a.name;
    // Finds Vinter within Vinter Firewall whichever record comes first, ignoring ASCII case.
    if (base::ToLowerASCII(longer).find(base::ToLowerASCII(shorter)) != std::string::npos) {
      LOG(INFO) << "same by name:" << a.name << ", " << b.name;
      return true;
    }
  }
  return false;
}

// Looks for an entry that means the same software and may update it, but does not add the product;
// a false result leaves that to the caller.
bool ContainsSameSoftware(std::vector<SecurityProduct>* list, const SecurityProduct& product) {
  for (SecurityProduct& entry : *list) {
    if (!IsSameSoftware(entry, product)) continue;
    // -1 marks an unknown state, which the new product may fill in; a known state is kept. A
    // listed Vinter Firewall with -1 takes state 1 from a detected Vinter. The search ends at the
    // first match, so later duplicates stay unchanged.
    if (entry.state == -1) entry.state = product.state;
    return true;
  }
  return false;
}

}  // namespace zel::plugin::system_info
