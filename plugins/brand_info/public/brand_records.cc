/*
 * Turns brand records into JSON and back, with the same field lists driving the writer and the
 * reader, so a key added to a list is both written and read. A brand holds a list of geo entries,
 * each with one download test, and the shared templates reach these inner records through the
 * to_json and ReadFields overloads defined here. Replies given as text are read strictly, while
 * user data goes through a shorter list and a lenient read.
 */
#include "plugins/brand_info/public/brand_records.h"

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::brand_info {

using nlohmann::json;
using record_fields::Field;
using record_fields::kFailing;
using record_fields::Options;
using record_fields::Read;

namespace {

const auto kDownloadTestFields = std::make_tuple(
    Field{"download_test_url", &DownloadTestConfig::download_test_url},
    Field{"test_limit_bytes", &DownloadTestConfig::test_limit_bytes},
    Field{"test_timeout", &DownloadTestConfig::test_timeout});

const auto kGeoFields = std::make_tuple(
    Field{"geo", &GeoConfig::geo},
    Field{"domain_list", &GeoConfig::domain_list},
    Field{"domain_white_list", &GeoConfig::domain_white_list},
    Field{"download_test", &GeoConfig::download_test});

// Write puts out all 11 keys even when a member is empty; on reading, a missing key leaves its
// member as it was.
const auto kBasicFields = std::make_tuple(
    Field{"exe_filename", &BasicBrandInfo::exe_filename},
    Field{"install_dir", &BasicBrandInfo::install_dir},
    Field{"display_name", &BasicBrandInfo::display_name},
    Field{"data_dir", &BasicBrandInfo::data_dir},
    Field{"version", &BasicBrandInfo::version},
    Field{"dump_dir", &BasicBrandInfo::dump_dir},
    Field{"log_dir", &BasicBrandInfo::log_dir},
    Field{"absolute_path", &BasicBrandInfo::absolute_path},
    Field{"name", &BasicBrandInfo::name},
    Field{"feedback", &BasicBrandInfo::feedback},
    Field{"geo_config", &BasicBrandInfo::geo_config});

// What the user data keeps of a brand.
const auto kUserDataFields = std::make_tuple(Field{"exe_filename", &BasicBrandInfo::exe_filename},
                                             Field{"display_name", &BasicBrandInfo::display_name},
                                             Field{"version", &BasicBrandInfo::version});

}  // namespace

void to_json(json& j, const DownloadTestConfig& v) { record_fields::Write(j, v, kDownloadTestFields); }
void to_json(json& j, const GeoConfig& v) { record_fields::Write(j, v, kGeoFields); }
void to_json(json& j, const BasicBrandInfo& v) { record_fields::Write(j, v, kBasicFields); }

// The reader templates find these overloads by argument-dependent lookup, so they must stay in the
// namespace of their records.
bool ReadFields(const json& j, DownloadTestConfig* o, const Options& options) {
  return Read(j, o, kDownloadTestFields, options);
}
bool ReadFields(const json& j, GeoConfig* o, const Options& options) { return Read(j, o, kGeoFields, options); }
bool ReadFields(const json& j, BasicBrandInfo* o, const Options& options) { return Read(j, o, kBasicFields, options); }

std::optional<BasicBrandInfo> ParseBasicBrandInfo(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  BasicBrandInfo info;
  // A failed read may leave info partly filled, so it is dropped whole.
  if (parsed.is_discarded() || !ReadFields(parsed, &info, kFailing)) return std::nullopt;
  return info;
}

std::optional<std::vector<BasicBrandInfo>> ParseBrandList(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  std::vector<BasicBrandInfo> list;
  // One item of the wrong kind loses the whole list, whereas [] gives an empty list, not nullopt.
  if (parsed.is_discarded() || !record_fields::ReadValue(parsed, &list, kFailing)) return std::nullopt;
  return list;
}

BasicBrandInfo BrandFromUserData(const json& record) {
  BasicBrandInfo info;
  // The result can be ignored: this mode never fails, and a record that is no object leaves the
  // defaults.
  Read(record, &info, kUserDataFields, record_fields::kSkipping);
  return info;
}

}  // namespace zel::plugin::brand_info
