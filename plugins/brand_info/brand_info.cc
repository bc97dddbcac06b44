/*
 * Builds the list of brand records from the database, the registry and the disk, and keeps the
 * selected one at the front. Init loads first: the installed browsers and the product records are
 * gathered separately, then joined into browser records, which follow the products in the list.
 * SelectBrand alone changes the current record, both at load and for the set action. The actions
 * answer with JSON text, and only the set action fires the change event.
 */
#include "plugins/brand_info/brand_info.h"

#include <map>
#include <memory>

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "plugins/brand_info/brand_info_util.h"
#include "plugins/brand_info/kalvo_brand_info_loader.h"
#include "plugins/brand_info/miravo_brand_info_loader.h"
#include "plugins/brand_info/pemrose_brand_info_loader.h"
#include "plugins/common/shipped_config.h"
#include "win/registry.h"

namespace zel::plugin::brand_info {

namespace {

// The keys are matched exactly, so "kalvo" finds no loader. "Base" shares the loader class of
// "Kalvo"; LoadBrandInfos makes the difference by setting its display name.
std::map<std::string, std::unique_ptr<BrandInfoLoader>> MakeLoaderTable() {
  std::map<std::string, std::unique_ptr<BrandInfoLoader>> table;
  table["Base"] = std::make_unique<KalvoBrandInfoLoader>();
  table["Kalvo"] = std::make_unique<KalvoBrandInfoLoader>();
  table["Miravo"] = std::make_unique<MiravoBrandInfoLoader>();
  table["Pemrose"] = std::make_unique<PemroseBrandInfoLoader>();
  return table;
}

// The last component of a Windows or native path, and what comes before it.
void SplitLastComponent(const std::string& path, std::string* dir, std::string* name) {
  // "C:\Lumen\lumen.exe" is cut at index 8 into "C:\Lumen" and "lumen.exe". A cut at 0, as in
  // "/x", keeps the "/" as the folder instead of leaving it empty.
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    *dir = ".";
    *name = path;
    return;
  }
  *name = path.substr(cut + 1);
  *dir = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

}  // namespace

std::vector<BasicBrandInfo> LoadBrandInfos(const std::vector<BrandConfig>& brand_list) {
  auto loaders = MakeLoaderTable();
  std::vector<BasicBrandInfo> result;
  for (const BrandConfig& brand : brand_list) {
    auto it = loaders.find(brand.type);
    if (it == loaders.end()) {
      LOG(ERROR) << "unsupported brand type. brand name: " << brand.name << " brand type: " << brand.type;
      // A brand without a loader or without an installation is skipped, and the brands after it
      // still load.
      continue;
    }
    std::vector<BasicBrandInfo> records = it->second->Load(brand.args);
    if (records.empty()) {
      LOG(WARNING) << "load brand info get empty list. brand name: " << brand.name
                   << " brand type: " << brand.type;
      continue;
    }
    for (BasicBrandInfo& record : records) {
      // The loader leaves these three fields to the caller. Every installation of a brand gets the
      // same name, so names in the list are not unique.
      record.name = brand.name;
      record.geo_config = brand.geo_config;
      record.feedback = brand.feedback;
      if (brand.name == "Base") record.display_name = "Base";
      result.push_back(std::move(record));
    }
  }
  return result;
}

std::vector<InstalledBrowser> FindInstalledBrowsers(const std::vector<BrowserConfig>& browser_list) {
  std::vector<InstalledBrowser> found;
  for (const BrowserConfig& browser : browser_list) {
    // One registry path can give several locations, which is why the same program may turn up more
    // than once below.
    for (const RegistryLocation& location : ExpandRegistryRoots({win::HKEY_LOCAL_MACHINE}, browser.reg_path)) {
      win::RegKey key;
      win::LONG ret = key.Open(location.root, location.path, win::KEY_QUERY_VALUE | location.view);
      if (ret != win::ERROR_SUCCESS) {
        LOG(INFO) << "open reg:" << browser.reg_path << ", key:" << RegistryRootName(location.root)
                  << ", access_mask:" << location.view << ", ret:" << ret;
        continue;
      }
      std::string path;
      // The empty name reads the key's default value, which holds the path of the browser's
      // executable.
      if (key.ReadValue("", &path) != win::ERROR_SUCCESS) {
        LOG(ERROR) << "read value:" << browser.reg_path;
        continue;
      }
      bool seen = false;
      // The comparison runs over all browsers found so far, not just this entry's, and ignores
      // case. The first one found keeps its name.
      for (const InstalledBrowser& earlier : found)
        seen = seen || base::EqualsCaseInsensitiveASCII(earlier.path, path);
      if (seen) continue;
      std::error_code ec;
      if (path.empty() || !std::filesystem::exists(ResolvePath(path), ec)) {
        LOG(ERROR) << "path not exists:" << browser.reg_path;
        continue;
      }
      InstalledBrowser entry{browser.name, path, ExpandEnvPath(browser.dump_dir), ""};
      // A browser whose version can't be read is still listed; only the error is logged.
      if (!GetExeProductVersion(path, &entry.version))
        LOG(ERROR) << "browser GetExeProductVersion Error:" << browser.name;
      found.push_back(std::move(entry));
    }
  }
  return found;
}

std::vector<BasicBrandInfo> BuildBrowserBrandInfos(const std::vector<BrandConfig>& brand_list,
                                                   const std::vector<BasicBrandInfo>& products,
                                                   const std::vector<InstalledBrowser>& installed) {
  std::vector<BasicBrandInfo> result;
  for (const BrandConfig& brand : brand_list) {
    for (const std::string& browser_name : brand.browser_list) {
      const InstalledBrowser* browser = nullptr;
      for (const InstalledBrowser& candidate : installed) {
        // The first installed entry of that name wins, so a brand gets at most one record per name
        // in its browser list.
        if (candidate.name == browser_name) {
          browser = &candidate;
          break;
        }
      }
      if (!browser) continue;
      // The brand's own name is the fallback when it has no product record. Otherwise the first
      // product's display name goes into the label, as in "Kalvo Desk[Lumen]".
      std::string display = brand.name;
      for (const BasicBrandInfo& product : products) {
        if (product.name == brand.name) {
          display = product.display_name;
          break;
        }
      }
      const std::string label = MakeBrowserBrandName(display, browser_name);
      BasicBrandInfo record;
      SplitLastComponent(browser->path, &record.install_dir, &record.exe_filename);
      record.display_name = label;
      record.version = browser->version;
      record.dump_dir = browser->dump_dir;
      record.absolute_path = browser->path;
      // The label serves as the name too, so SelectBrand finds a browser record by "Kalvo
      // Desk[Lumen]", not by the brand's name.
      record.name = label;
      record.feedback = brand.feedback;
      record.geo_config = brand.geo_config;
      result.push_back(std::move(record));
    }
  }
  return result;
}

BrandInfo::BrandInfo(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}
BrandInfo::~BrandInfo() = default;

bool BrandInfo::Init() {
  // Loading before the actions are registered means the first request already sees the finished
  // list.
  LoadBrandDb();
  RegisterAction("action.get.db.brandinfo", &BrandInfo::GetDbBrandInfo);
  RegisterAction("action.get.current.brandinfo", &BrandInfo::GetCurrentBrandInfo);
  RegisterAction("action.set.current.brandinfo", &BrandInfo::SetCurrentBrandInfo);
  return true;
}

void BrandInfo::Uninit() {}

void BrandInfo::LoadBrandDb() {
  const std::filesystem::path dir = ShippedConfigDir(config_dir_);
  const std::filesystem::path file = dir / kBrandDbFile;
  LOG(INFO) << "load json from " << file.filename().string();
  std::string text;
  // A failed read returns here and leaves the list and the current record as they were. Unparsable
  // text goes on with an empty database and so empties the list.
  if (!ReadWholeFile(file.string(), &text, {.max_size = kBrandDbMaxSize, .follow_links = true})) return;
  BrandDb db = ParseBrandDb(text, file.filename().string());
  std::vector<InstalledBrowser> browsers = FindInstalledBrowsers(db.browser_list);
  std::vector<BasicBrandInfo> products = LoadBrandInfos(db.brand_list);
  std::vector<BasicBrandInfo> browser_records = BuildBrowserBrandInfos(db.brand_list, products, browsers);
  // The products may be moved away only now, because building the browser records reads their
  // display names.
  list_ = std::move(products);
  for (BasicBrandInfo& record : browser_records) list_.push_back(std::move(record));
  SelectBrand(db.current);
}

bool BrandInfo::SelectBrand(const std::string& name) {
  // This test comes before the one for an empty list, so an empty name with nothing selected
  // returns quietly and selects nothing.
  if (name == current_.name) return false;
  if (list_.empty()) {
    LOG(ERROR) << "info_list is empty";
    return false;
  }
  for (size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].name != name) continue;
    // The record is copied out before the erase, which would otherwise destroy the only copy. The
    // others keep their order: [Other, K1, K2] with K1 chosen becomes [K1, Other, K2].
    current_ = list_[i];
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
    list_.insert(list_.begin(), current_);
    return true;
  }
  LOG(ERROR) << "can not find select name. select first.";
  // An unknown name selects the first record and counts as a change, even if that record was
  // already the current one.
  current_ = list_.front();
  return true;
}

std::string BrandInfo::ListJson() const { return base::WriteJsonText(nlohmann::json(list_)); }

void BrandInfo::GetDbBrandInfo(std::string, zel::ActionReplyCallback reply) { reply(true, ListJson()); }

void BrandInfo::GetCurrentBrandInfo(std::string, zel::ActionReplyCallback reply) {
  reply(true, base::WriteJsonText(nlohmann::json(current_)));
}

void BrandInfo::SetCurrentBrandInfo(std::string payload, zel::ActionReplyCallback reply) {
  const bool changed = SelectBrand(payload);
  // The event goes out before the reply, with the new record as payload. Without a context the
  // selection still changes and the reply still comes.
  if (changed && GetContext()) GetContext()->FireEvent(kBrandChangedEvent, base::WriteJsonText(nlohmann::json(current_)));
  reply(changed, ListJson());
}

}  // namespace zel::plugin::brand_info
