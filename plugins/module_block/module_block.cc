/*
 * Answers three plug-in actions. Two write the loaded rule database out as text at once; the third
 * runs a scan as a chain of steps that asks one global object for the modules of running
 * processes, another for those named in crash dumps, then classifies the union and replies. Each
 * scan keeps its findings in its own shared state, while the finished results live in the object
 * and are replaced by every scan that completes. Init has to run first, since it registers the
 * actions; Uninit and destruction stop chains through the cancel flag they took at their start.
 */
#include "plugins/module_block/module_block.h"

#include <utility>

#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/module_block/module_file_checks.h"
#include "plugins/system_info/public/records.h"
#include "plugins/tools_kit/public/tools_kit_records.h"
#include "win/authenticode.h"
#include "win/paths.h"
#include "win/pe_image.h"
#include "win/utf.h"

namespace zel::plugin::module_block {

namespace {

constexpr char kGetBlockModules[] = "action.get_block_modules";
constexpr char kGetFeatureDbModules[] = "action.get_feature_db_modules";
constexpr char kGetDbModules[] = "action.get_db_modules";

// Members of another type read as missing.
GetBlockModulesParam ReadScanRequest(const nlohmann::json& json) {
  GetBlockModulesParam param;
  ReadFields(json, &param, record_fields::kSkipping);
  return param;
}

// The last component, after "\" or "/".
std::string FileNameOf(const std::string& path) {
  // Both separators count because Windows and native paths arrive here. "/opt/kalvo/Kalvo" gives
  // "Kalvo", and a path that ends in a separator gives an empty name.
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct ModuleScanState {
  // Nothing in this program blocks a module, so nothing is ever here.
  std::set<std::string> blocked_paths;
  FoundPaths found_paths;

  // The lower-case key makes spellings of one path meet, and emplace keeps the first spelling.
  // After "/opt/Tool/libTool.so", a later "/OPT/TOOL/LIBTOOL.SO" adds nothing, so the native file
  // can still be opened by its real name.
  void Collect(const std::string& path) {
    std::string key = win::ToLowerUtf8(path);
    if (blocked_paths.contains(key)) return;
    found_paths.emplace(std::move(key), path);
  }
};

// The elements of a nested call's successful reply; a failure lists nothing.
template <typename F>
void ForEachListed(bool ok, const std::string& text, F each) {
  if (!ok) return;
  nlohmann::json list = base::ParseJsonText(text);
  // Text that does not parse ends here too, as does valid JSON of another type such as "{}". The
  // caller goes on with what it already has.
  if (!list.is_array()) {
    LOG(ERROR) << "parse exception failed";
    return;
  }
  for (const nlohmann::json& item : list) each(item);
}

void ReplyWithLog(const ActionReplyCallback& reply, const char* action, bool ok, std::string text) {
  if (reply) reply(ok, std::move(text));
  LOG(INFO) << "[" << action << "] ret:" << (ok ? 1 : 0);
}

}  // namespace

void ModuleBlockData::UpdateResults(const std::string& path, const std::set<std::string>& blocked_paths,
                                    const std::map<std::string, BlockModuleInfo>& classified) {
  exe_path = path;
  // Built apart from the old results, because the loop below still reads them for blocked paths
  // that this scan lacks.
  std::map<std::string, BlockModuleState> fresh;
  for (const auto& [key, info] : classified) fresh[key] = BlockModuleState{info, false};
  for (const std::string& blocked : blocked_paths) {
    auto it = fresh.find(blocked);
    if (it != fresh.end()) {
      it->second.blocked = true;
      continue;
    }
    // A blocked path found neither in this scan nor in the earlier results has no record to show
    // and is left out.
    auto previous = results.find(blocked);
    if (previous != results.end()) fresh[blocked] = BlockModuleState{previous->second.info, true};
  }
  results = std::move(fresh);
}

BlockModuleLists MakeBlockModuleLists(const std::map<std::string, BlockModuleState>& results) {
  BlockModuleLists lists;
  // The conditional yields a reference to one of the two maps, so the assignment inserts straight
  // into the chosen list.
  for (const auto& [path, state] : results) (state.blocked ? lists.block : lists.unblock)[path] = state.info;
  return lists;
}

ModuleBlock::ModuleBlock() : ModuleBlock(Options()) {}

ModuleBlock::ModuleBlock(Options options)
    : native_root_(std::move(options.native_root)), data_(ModuleBlockDb(std::move(options.db))) {}

// A chain that outlives the object must see the cancellation.
ModuleBlock::~ModuleBlock() { cancel_.flag()->store(true); }

bool ModuleBlock::Init() {
  cancel_.CancelAndRenewFlag();
  LOG(INFO) << "Disable DllBlock IsElevated:" << (IsCurrentProcessElevated() ? 1 : 0);
  RegisterAction(kGetBlockModules, &ModuleBlock::GetBlockModules);
  RegisterAction(kGetFeatureDbModules, &ModuleBlock::GetFeatureDbModules);
  RegisterAction(kGetDbModules, &ModuleBlock::GetDbModules);
  return true;
}

// Running chains hold the old flag and stop before their next step; a scan requested afterwards
// takes the renewed flag and runs.
void ModuleBlock::Uninit() { cancel_.CancelAndRenewFlag(); }

void ModuleBlock::GetFeatureDbModules(std::string, ActionReplyCallback reply) {
  ReplyWithLog(reply, kGetFeatureDbModules, true, WriteFeatureTable(data_.db.features()));
}

void ModuleBlock::GetDbModules(std::string, ActionReplyCallback reply) {
  ReplyWithLog(reply, kGetDbModules, true, WriteModuleDbAppList(data_.db.apps()));
}

void ModuleBlock::GetBlockModules(std::string payload, ActionReplyCallback reply) {
  nlohmann::json json = base::ParseJsonText(payload);
  // Refused before any nested call is made, and without the "ret:" log line.
  if (!json.is_object()) {
    LOG(ERROR) << "parse exception";
    if (reply) reply(false, "parse exception");
    return;
  }
  auto param = std::make_shared<GetBlockModulesParam>(ReadScanRequest(json));
  // Both nested queries go by file name, not by path; a missing exe_path makes it empty.
  const std::string exe_name = FileNameOf(param->exe_path);
  auto state = std::make_shared<ModuleScanState>();
  // The steps hold the object weakly, so a nested call that is slow to answer does not keep it
  // alive. This needs an object owned by a shared_ptr.
  std::weak_ptr<ModuleBlock> weak = weak_from_this();

  StepSequence sequence(cancel_.flag());
  sequence.Then([weak, state, exe_name](Continuation next) {
    auto self = weak.lock();
    if (!self) return;
    const std::string query = base::WriteJsonText(nlohmann::json(sysinfo::ProcModuleQuery{0, exe_name}));
    self->GetContext()->InvokeOnGlobalObject(
        "global.proc_detector", "get_proc_mods", query, [weak, state, next](bool ok, std::string text) {
          if (weak.expired()) return;
          ForEachListed(ok, text, [&](const nlohmann::json& item) {
            sysinfo::ProcModuleInfo module = sysinfo::ProcModuleInfoFromJson(item);
            if (!module.path.empty()) state->Collect(module.path);
          });
          // Called after a failed or unreadable reply as well, so the dumps are still asked.
          next();
        });
  });
  sequence.Then([weak, state, exe_name, param](Continuation next) {
    auto self = weak.lock();
    if (!self) return;
    const std::string query =
        base::WriteJsonText(nlohmann::json(tools_kit::AnalyzeDumpModulesParam{exe_name, param->exe_dmp_dir}));
    self->GetContext()->InvokeOnGlobalObject(
        "tools_kit", "action.analyze.dump.modules", query, [weak, state, next](bool ok, std::string text) {
          if (weak.expired()) return;
          ForEachListed(ok, text, [&](const nlohmann::json& item) {
            // The type test must come first, as get_ref throws on an element that is no string.
            if (item.is_string() && !item.get_ref<const std::string&>().empty()) state->Collect(item.get<std::string>());
          });
          next();
        });
  });
  sequence.Then([weak, state, param, reply](Continuation next) {
    auto self = weak.lock();
    if (!self) return;
    std::map<std::string, BlockModuleInfo> classified = self->ClassifyModules(state->found_paths, param->install_dir);
    // Stored before the reply is built, because the reply is written from the stored results.
    self->data_.UpdateResults(param->exe_path, state->blocked_paths, classified);
    ReplyWithLog(reply, kGetBlockModules, true, WriteBlockModuleLists(MakeBlockModuleLists(self->data_.GetResults())));
    next();
  });
  sequence.Run();
}

// Each "continue" before the end drops a module, except after a rule match. Results stay under the
// collected key even when the file is read from another path. Type 0 marks a rule match, type 1 a
// module named from its file.
std::map<std::string, BlockModuleInfo> ModuleBlock::ClassifyModules(const FoundPaths& found_paths,
                                                                    const std::string& install_dir) const {
  const std::string windows = win::WindowsDirectory();
  const std::string program_files = win::ProgramFilesDirectory();
  const std::string program_files_x86 = win::ProgramFilesX86Directory();
  const std::string driver_store = windows + "\\System32\\DriverStore";
  const std::string wow64_driver_store = windows + "\\SysWOW64\\DriverStore";
  std::map<std::string, BlockModuleInfo> classified;
  for (const auto& [key, collected] : found_paths) {
    BlockModuleInfo info;
    // 1. A listed file name wins over every other test.
    if (data_.db.FindAppByModuleName(FileNameOf(key), &info)) {
      info.type = 0;
      classified[key] = std::move(info);
      continue;
    }
    info.type = 1;
    // Native paths are read as collected; Windows paths are found without case.
    const bool native = IsNativePath(collected);
    const std::string path = native ? collected : ConvertNtPathToDosPath(key);
    // The product's own files are never another maker's.
    if (IsPathUnderDirectory(install_dir, path) || IsFileInFolder(install_dir, path, native_root_)) continue;
    if (IsPathUnderDirectory(driver_store, path)) continue;
    std::error_code ec;
    std::optional<std::filesystem::path> wow64 = ModuleFileLocation(wow64_driver_store, native_root_);
    // This store counts only if its folder exists; with an error_code, a failed lookup reads as
    // absent instead of throwing.
    if (wow64 && std::filesystem::exists(*wow64, ec) && IsPathUnderDirectory(wow64_driver_store, path)) continue;
    // A copy, since the fallback may point it to the SysWOW64 twin; the folder tests and the name
    // below keep using the path as asked.
    std::string file_path = path;
    if (!FileExistsWithWow64Fallback(&file_path, native_root_)) continue;
    std::optional<std::filesystem::path> file = ModuleFileLocation(file_path, native_root_);
    if (!file) continue;
    const bool system_place = (native ? IsUnderNativeSystemDirectory(path, native_root_) : IsPathUnderDirectory(windows, path)) ||
                              IsPathUnderDirectory(program_files + "\\WindowsApps", path) ||
                              IsPathUnderDirectory(program_files_x86 + "\\WindowsApps", path);
    std::string product_name, copyright;
    win::GetFileVersionStrings(*file, &product_name, &copyright);
    // Vendor tests apply in system places only: a Microsoft DLL in another program's folder is
    // still reported.
    if (system_place) {
      const std::vector<std::string> signers = win::GetFileSignerNames(*file);
      if (IsMicrosoftModule(file_path, product_name, copyright, signers, native_root_) ||
          IsNvidiaModule(product_name, copyright, signers) || IsIntelModule(product_name, copyright, signers) ||
          IsAmdModule(product_name, copyright, signers))
        continue;
    }
    // Without a product name the file name serves; it is lower-case for Windows paths, which come
    // from the key, and keeps its case for native ones.
    info.app_name = product_name.empty() ? FileNameOf(path) : product_name;
    classified[key] = std::move(info);
  }
  return classified;
}

}  // namespace zel::plugin::module_block
