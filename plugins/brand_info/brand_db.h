// The brand database "brand_db.json": the brands the tool can serve, the
// browsers that may host them, and the brand to select at start.
#ifndef PLUGINS_BRAND_INFO_BRAND_DB_H_
#define PLUGINS_BRAND_INFO_BRAND_DB_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/brand_info/public/brand_records.h"

namespace zel::plugin::brand_info {

inline constexpr char kBrandDbFile[] = "brand_db.json";

struct BrandConfig {
  std::string name;
  std::string type;  // the loader: "Kalvo", "Base", "Miravo" or "Pemrose"
  nlohmann::json args;  // handed to the loader as it stands
  std::string feedback;
  std::vector<std::string> browser_list;
  std::vector<GeoConfig> geo_config;
};

struct BrowserConfig {
  std::string name;
  std::vector<std::string> reg_root;  // kept; the search always uses the local machine
  std::string reg_path;
  std::string dump_dir;
};

struct BrandDb {
  std::string current;
  std::vector<BrandConfig> brand_list;
  std::vector<BrowserConfig> browser_list;
};

enum class BrandDbError { kNone, kNotJson, kWrongType };

// The database from its text. Text that is not a JSON object gives kNotJson;
// a member of a wrong type refuses the whole file (kWrongType) with one ERROR
// line naming `file_name`, the member's path and the type expected. Either
// way the database is empty.
BrandDb ParseBrandDb(std::string_view text, const std::string& file_name, BrandDbError* error = nullptr);

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_BRAND_DB_H_
