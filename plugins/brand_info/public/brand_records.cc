#include "plugins/brand_info/public/brand_records.h"

#include "base/json_text.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::brand_info {

using nlohmann::json;
using record_reader::Member;

void to_json(json& j, const DownloadTestConfig& v) {
  j = json{{"download_test_url", v.download_test_url}, {"test_limit_bytes", v.test_limit_bytes},
           {"test_timeout", v.test_timeout}};
}
void to_json(json& j, const GeoConfig& v) {
  j = json{{"geo", v.geo}, {"domain_list", v.domain_list},
           {"domain_white_list", v.domain_white_list}, {"download_test", v.download_test}};
}
void to_json(json& j, const BasicBrandInfo& v) {
  j = json{{"exe_filename", v.exe_filename}, {"install_dir", v.install_dir},
           {"display_name", v.display_name}, {"data_dir", v.data_dir}, {"version", v.version},
           {"dump_dir", v.dump_dir}, {"log_dir", v.log_dir}, {"absolute_path", v.absolute_path},
           {"name", v.name}, {"feedback", v.feedback}, {"geo_config", v.geo_config}};
}

bool ReadRecord(const json& j, DownloadTestConfig* o) {
  if (!j.is_object()) return false;
  DownloadTestConfig v;
  bool ok = Member(j, "download_test_url", &v.download_test_url) &&
            Member(j, "test_limit_bytes", &v.test_limit_bytes) &&
            Member(j, "test_timeout", &v.test_timeout);
  if (ok) *o = std::move(v);
  return ok;
}
bool ReadRecord(const json& j, GeoConfig* o) {
  if (!j.is_object()) return false;
  GeoConfig v;
  bool ok = Member(j, "geo", &v.geo) && Member(j, "domain_list", &v.domain_list) &&
            Member(j, "domain_white_list", &v.domain_white_list) &&
            Member(j, "download_test", &v.download_test);
  if (ok) *o = std::move(v);
  return ok;
}
bool ReadRecord(const json& j, BasicBrandInfo* o) {
  if (!j.is_object()) return false;
  BasicBrandInfo v;
  bool ok = Member(j, "exe_filename", &v.exe_filename) && Member(j, "install_dir", &v.install_dir) &&
            Member(j, "display_name", &v.display_name) && Member(j, "data_dir", &v.data_dir) &&
            Member(j, "version", &v.version) && Member(j, "dump_dir", &v.dump_dir) &&
            Member(j, "log_dir", &v.log_dir) && Member(j, "absolute_path", &v.absolute_path) &&
            Member(j, "name", &v.name) && Member(j, "feedback", &v.feedback) &&
            Member(j, "geo_config", &v.geo_config);
  if (ok) *o = std::move(v);
  return ok;
}

std::optional<BasicBrandInfo> ParseBasicBrandInfo(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  BasicBrandInfo info;
  if (parsed.is_discarded() || !ReadRecord(parsed, &info)) return std::nullopt;
  return info;
}

std::optional<std::vector<BasicBrandInfo>> ParseBrandList(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  std::vector<BasicBrandInfo> list;
  if (parsed.is_discarded() || !record_reader::Convert(parsed, &list)) return std::nullopt;
  return list;
}

BasicBrandInfo BrandFromUserData(const json& record) {
  BasicBrandInfo info;
  if (!record.is_object()) return info;
  std::string value;
  if (Member(record, "exe_filename", &value)) info.exe_filename = value;
  value.clear();
  if (Member(record, "display_name", &value)) info.display_name = value;
  value.clear();
  if (Member(record, "version", &value)) info.version = value;
  return info;
}

}  // namespace zel::plugin::brand_info
