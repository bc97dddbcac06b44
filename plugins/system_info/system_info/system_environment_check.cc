/*
 * Looks in the registry for settings that change how a given program runs. The path is split into
 * folder and file name; the file name selects an Image File Execution Options key, and both parts
 * are matched against the compatibility layer entries. The first check stops at the first registry
 * place that holds something, while the second merges user and machine entries from two views
 * before cleaning and filtering them. Findings from both are appended to one list, and the code
 * only reads the registry.
 */
#include "plugins/system_info/system_info/system_environment_check.h"

#include <cstdio>
#include <set>

#include "base/logging.h"
#include "base/string_util.h"
#include "plugins/system_info/common/registry_view.h"
#include "win/paths.h"
#include "win/utf.h"

namespace zel::plugin::system_info {

using sysinfo::SysEnvConfig;

namespace {

// The trailing backslash is needed, as the file name is appended directly.
constexpr char kIfeoPrefix[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
constexpr char kLayersKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// Tokens left out of a layer string when they stand alone: "~ WIN7RTM" is reported as "WIN7RTM".
const std::set<std::string>& IgnoredLayerTokens() {
  static const std::set<std::string> tokens = {"~", "$"};
  return tokens;
}

// Splits at the last separator of either kind and drops it. A bare file name gives an empty
// directory.
void SplitPath(const std::string& path, std::string* directory, std::string* file_name) {
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    directory->clear();
    *file_name = path;
    return;
  }
  *directory = path.substr(0, slash);
  *file_name = path.substr(slash + 1);
}

}  // namespace

// The outputs are written only for values that could be read, and the result is judged from the
// outputs. Callers must therefore clear both first, or a leftover would count as found.
bool ReadIfeoValues(win::HKEY root, const std::string& key_path, win::REGSAM access, std::string* debugger,
                    uint32_t* global_flags) {
  win::RegKey key(root, key_path, access);
  if (!key.Valid()) return false;
  std::string text;
  if (key.ReadValue("Debugger", &text) == win::ERROR_SUCCESS) *debugger = text;
  uint32_t flags = 0;
  if (key.ReadValueDW("GlobalFlag", &flags) == win::ERROR_SUCCESS) *global_flags = flags;
  return !debugger->empty() || *global_flags != 0;
}

std::vector<SysEnvConfig> CheckIfeo(const std::string& file_name) {
  std::vector<SysEnvConfig> out;
  const std::string key_path = kIfeoPrefix + file_name;
  std::string debugger;
  uint32_t flags = 0;
  bool found = false;
  // The first place with a debugger or a non-zero flag wins, and values from different places are
  // never combined.
  for (const RegistryPlace& place : MachineThenUserPlaces()) {
    debugger.clear();
    flags = 0;
    if (ReadIfeoValues(place.root, key_path, win::KEY_QUERY_VALUE | place.view, &debugger, &flags)) {
      found = true;
      break;
    }
  }
  if (!found) return out;
  if (!debugger.empty()) out.push_back({kSysEnvDebugger, debugger, ""});
  // This bit is logged but not reported. If it was the only one set, no global flag finding
  // follows.
  if (flags & kSilentProcessExitFlag) {
    LOG(INFO) << "IFEO Config has silent process exit";
    flags &= ~kSilentProcessExitFlag;
  }
  if (flags) {
    // "0x", at most eight hex digits and the terminator need 11 characters.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", flags);
    out.push_back({kSysEnvGlobalFlag, text, ""});
  }
  return out;
}

// Each value's name is a program path and its data the layers. Names are lower-cased so that the
// same path from different places meets under one key.
CompatLayerMap CollectCompatLayers(win::HKEY root, win::REGSAM view) {
  CompatLayerMap layers;
  for (win::RegistryValueIterator it(root, kLayersKey, view); it.Valid(); ++it) {
    if (it.Type() != win::REG_SZ && it.Type() != win::REG_EXPAND_SZ) continue;
    std::u16string data = win::BytesToUtf16(it.Value().data(), it.Value().size());
    // Registry strings may carry their terminator in the data, so the text is cut at the first
    // NUL.
    if (size_t nul = data.find(u'\0'); nul != std::u16string::npos) data.resize(nul);
    if (it.Name().empty() || data.empty()) continue;
    layers.emplace(base::ToLowerASCII(it.Name()), win::Utf16ToUtf8(data));
  }
  return layers;
}

// Joins the strings of a path present in both maps with a space; repeated layers remain until the
// cleaning step.
void MergeCompatLayers(CompatLayerMap* target, const CompatLayerMap& source) {
  for (const auto& [path, value] : source) {
    auto [it, inserted] = target->emplace(path, value);
    if (!inserted) it->second += " " + value;
  }
}

void CleanCompatLayerFlags(CompatLayerMap* layers) {
  for (auto& [path, value] : *layers) {
    std::string rebuilt;
    size_t pos = 0;
    // Using <= handles the last token, after which pos is size() + 1 and the loop ends. An empty
    // value yields one empty token, which is skipped.
    while (pos <= value.size()) {
      size_t end = value.find(' ', pos);
      if (end == std::string::npos) end = value.size();
      std::string token(base::TrimString(std::string_view(value).substr(pos, end - pos), " \t\r\n"));
      pos = end + 1;
      if (token.empty() || IgnoredLayerTokens().count(token) || rebuilt.find(token) != std::string::npos) continue;
      if (!rebuilt.empty()) rebuilt += ' ';
      rebuilt += token;
    }
    value = std::move(rebuilt);
  }
}

// Works in both directions: either folder may contain the other. "C:\Kalvo" and "C:\Kalvo\bin"
// share the whole shorter path and match; "C:\Other" and "C:\Kalvo\bin" share only the drive and
// do not.
bool IsSameOrAncestorDir(const std::string& a, const std::string& b) {
  if (a.size() == b.size()) return win::EqualsNoCaseUtf8(a, b);
  const std::string prefix = win::PathCommonPrefix(a, b);
  if (prefix.empty()) return false;
  return win::EqualsNoCaseUtf8(prefix, a.size() < b.size() ? a : b);
}

std::vector<SysEnvConfig> CheckCompatLayers(const std::string& directory, const std::string& file_name) {
  CompatLayerMap merged;
  MergeCompatLayers(&merged, CollectCompatLayers(win::HKEY_CURRENT_USER, 0));
  MergeCompatLayers(&merged, CollectCompatLayers(win::HKEY_CURRENT_USER, win::KEY_WOW64_32KEY));
  MergeCompatLayers(&merged, CollectCompatLayers(win::HKEY_LOCAL_MACHINE, 0));
  MergeCompatLayers(&merged, CollectCompatLayers(win::HKEY_LOCAL_MACHINE, win::KEY_WOW64_32KEY));
  // Cleaning waits until all four sources are merged, so that a layer set in several of them is
  // listed once, at its first position.
  CleanCompatLayerFlags(&merged);
  std::vector<SysEnvConfig> out;
  for (const auto& [path, value] : merged) {
    // An entry that held nothing but ignored tokens is empty by now.
    if (value.empty()) continue;
    std::string entry_dir, entry_file;
    SplitPath(path, &entry_dir, &entry_file);
    if (!win::EqualsNoCaseUtf8(entry_file, file_name) || !IsSameOrAncestorDir(entry_dir, directory)) continue;
    out.push_back({kSysEnvCompatLayers, value, path});
  }
  return out;
}

// The IFEO findings come first. The result reflects the whole list, so entries the caller already
// had in it also make it true.
bool CheckSystemEnvironment(const std::string& path, std::vector<SysEnvConfig>* out) {
  std::string directory, file_name;
  SplitPath(path, &directory, &file_name);
  for (SysEnvConfig& finding : CheckIfeo(file_name)) out->push_back(std::move(finding));
  for (SysEnvConfig& finding : CheckCompatLayers(directory, file_name)) out->push_back(std::move(finding));
  return !out->empty();
}

}  // namespace zel::plugin::system_info
