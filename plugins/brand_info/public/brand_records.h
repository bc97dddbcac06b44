// One brand's facts and its network test configuration per region, as the
// brand-info plug-in answers them, and their JSON form.
#ifndef PLUGINS_BRAND_INFO_PUBLIC_BRAND_RECORDS_H_
#define PLUGINS_BRAND_INFO_PUBLIC_BRAND_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"

namespace zel::plugin::brand_info {

struct DownloadTestConfig {
  std::string download_test_url;
  int32_t test_limit_bytes = 0;
  int32_t test_timeout = 0;
  bool operator==(const DownloadTestConfig&) const = default;
};

struct GeoConfig {
  std::string geo;
  std::vector<std::string> domain_list;
  std::vector<std::string> domain_white_list;
  DownloadTestConfig download_test;
  bool operator==(const GeoConfig&) const = default;
};

struct BasicBrandInfo {
  std::string exe_filename;
  std::string install_dir;
  std::string display_name;
  std::string data_dir;
  std::string version;
  std::string dump_dir;
  std::string log_dir;
  std::string absolute_path;
  std::string name;
  std::string feedback;
  std::vector<GeoConfig> geo_config;
  bool operator==(const BasicBrandInfo&) const = default;
};

void to_json(nlohmann::json& j, const DownloadTestConfig& v);
void to_json(nlohmann::json& j, const GeoConfig& v);
void to_json(nlohmann::json& j, const BasicBrandInfo& v);
// Read as `options` say (record_options.h): kFail for the replies, kRefuse
// for the brand database, which is refused whole at the first member of the
// wrong kind.
bool ReadFields(const nlohmann::json& j, DownloadTestConfig* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, GeoConfig* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, BasicBrandInfo* out, const record_fields::Options& options);

std::optional<BasicBrandInfo> ParseBasicBrandInfo(std::string_view text);
std::optional<std::vector<BasicBrandInfo>> ParseBrandList(std::string_view text);

// The brand record of a user-data file, which comes from outside: only the
// fields the program itself writes there are taken, never paths or the
// feedback target.
BasicBrandInfo BrandFromUserData(const nlohmann::json& record);

// How long the current brand's program has been running.
struct TargetProcessInfo {
  uint64_t running_time_ms = 0;
};

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_PUBLIC_BRAND_RECORDS_H_
