// The "brand_info" plug-in: the brands this machine has installed, read
// once from the brand database and the machine, and the current one.
#ifndef PLUGINS_BRAND_INFO_BRAND_INFO_H_
#define PLUGINS_BRAND_INFO_BRAND_INFO_H_

#include <filesystem>
#include <string>
#include <vector>

#include "plugins/brand_info/brand_db.h"
#include "plugins/brand_info/public/brand_records.h"
#include "src/engine/plugin_object.h"

namespace zel::plugin::brand_info {

inline constexpr char kBrandChangedEvent[] = "event.current.brandinfo.changed";

struct InstalledBrowser {
  std::string name;
  std::string path;
  std::string dump_dir;  // %variables% expanded
  std::string version;
  bool operator==(const InstalledBrowser&) const = default;
};

// The product records of every brand, in list order.
std::vector<BasicBrandInfo> LoadBrandInfos(const std::vector<BrandConfig>& brand_list);
std::vector<InstalledBrowser> FindInstalledBrowsers(const std::vector<BrowserConfig>& browser_list);
// One record per brand and browser of its list that is installed.
std::vector<BasicBrandInfo> BuildBrowserBrandInfos(const std::vector<BrandConfig>& brand_list,
                                                   const std::vector<BasicBrandInfo>& products,
                                                   const std::vector<InstalledBrowser>& installed);

class BrandInfo : public zel::PluginObject {
 public:
  // The database is read from `config_dir`; empty: the shipped config folder.
  explicit BrandInfo(std::filesystem::path config_dir = {});
  ~BrandInfo() override;

  bool Init() override;
  void Uninit() override;

  void LoadBrandDb();
  // True when the current record changed.
  bool SelectBrand(const std::string& name);

  const BasicBrandInfo& current() const { return current_; }
  const std::vector<BasicBrandInfo>& list() const { return list_; }

 private:
  void GetDbBrandInfo(std::string payload, zel::ActionReplyCallback reply);
  void GetCurrentBrandInfo(std::string payload, zel::ActionReplyCallback reply);
  void SetCurrentBrandInfo(std::string payload, zel::ActionReplyCallback reply);
  std::string ListJson() const;

  std::filesystem::path config_dir_;
  BasicBrandInfo current_;
  std::vector<BasicBrandInfo> list_;
};

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_BRAND_INFO_H_
