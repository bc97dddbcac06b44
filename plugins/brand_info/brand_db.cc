#include "plugins/brand_info/brand_db.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/system_info/common/rule_reader.h"

namespace zel::plugin::brand_info {

namespace {

using nlohmann::json;
using system_info::RuleReader;

// Loaders that read their args by key need an object.
bool LoaderReadsArgs(const std::string& type) { return type == "Kalvo" || type == "Base" || type == "Pemrose"; }

void ReadGeo(RuleReader& reader, const json& item, const std::string& path, GeoConfig* geo) {
  reader.String(item, "geo", path, &geo->geo);
  reader.Strings(item, "domain_list", path, &geo->domain_list);
  reader.Strings(item, "domain_white_list", path, &geo->domain_white_list);
  reader.Object(item, "download_test", path, [&](const json& test, const std::string& test_path) {
    reader.String(test, "download_test_url", test_path, &geo->download_test.download_test_url);
    reader.Integer(test, "test_limit_bytes", test_path, &geo->download_test.test_limit_bytes);
    reader.Integer(test, "test_timeout", test_path, &geo->download_test.test_timeout);
  });
}

}  // namespace

BrandDb ParseBrandDb(std::string_view text, const std::string& file_name, BrandDbError* error) {
  if (error) *error = BrandDbError::kNone;
  json root = base::ParseJsonText(text);
  if (root.is_discarded() || !root.is_object()) {
    LOG(ERROR) << "parse json from file error";
    if (error) *error = BrandDbError::kNotJson;
    return {};
  }
  BrandDb db;
  RuleReader reader;
  reader.String(root, "current", "", &db.current);
  reader.Objects(root, "brand_list", "", [&](const json& item, const std::string& path) {
    BrandConfig brand;
    reader.String(item, "name", path, &brand.name);
    reader.String(item, "type", path, &brand.type);
    reader.String(item, "feedback", path, &brand.feedback);
    reader.Strings(item, "browser_list", path, &brand.browser_list);
    reader.Objects(item, "geo_config", path, [&](const json& geo_item, const std::string& geo_path) {
      GeoConfig geo;
      ReadGeo(reader, geo_item, geo_path, &geo);
      brand.geo_config.push_back(std::move(geo));
    });
    if (auto args = item.find("args"); args != item.end()) brand.args = *args;
    // The loaders that read their args by key need an object of strings; a
    // wrong one refuses the file here.
    std::string ignored;
    if (LoaderReadsArgs(brand.type)) {
      reader.Object(item, "args", path, [&](const json& args, const std::string& args_path) {
        if (brand.type == "Pemrose") {
          reader.String(args, "name", args_path, &ignored);
          return;
        }
        for (const char* key : {"reg_path", "exe_file_name_default", "exe_dir_ini", "dump_dir", "log_dir"})
          reader.String(args, key, args_path, &ignored);
      });
    }
    db.brand_list.push_back(std::move(brand));
  });
  reader.Objects(root, "browser_list", "", [&](const json& item, const std::string& path) {
    BrowserConfig browser;
    reader.String(item, "name", path, &browser.name);
    reader.Strings(item, "reg_root", path, &browser.reg_root);
    reader.String(item, "reg_path", path, &browser.reg_path);
    reader.String(item, "dump_dir", path, &browser.dump_dir);
    db.browser_list.push_back(std::move(browser));
  });
  if (!reader.ok()) {
    LOG(ERROR) << "brand db " << file_name << ": " << reader.error_path() << " is not of type "
               << reader.expected();
    if (error) *error = BrandDbError::kWrongType;
    return {};
  }
  return db;
}

}  // namespace zel::plugin::brand_info
