// A loader finds the installations of one brand type and fills every field
// of their records but name, feedback and geo_config.
#ifndef PLUGINS_BRAND_INFO_BRAND_INFO_LOADER_H_
#define PLUGINS_BRAND_INFO_BRAND_INFO_LOADER_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/brand_info/public/brand_records.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::brand_info {

// The args of the loaders that read them by key: "Kalvo" and "Base" take
// KalvoLoaderArgs, "Pemrose" PemroseLoaderArgs. The brand database refuses
// a file whose args for these loaders have a member of the wrong kind.
struct KalvoLoaderArgs {
  std::string reg_path;
  std::string exe_file_name_default;
  std::string exe_dir_ini;
  std::string dump_dir;
  std::string log_dir;
};

inline constexpr auto kKalvoArgsFields = std::make_tuple(
    record_fields::Field{"reg_path", &KalvoLoaderArgs::reg_path},
    record_fields::Field{"exe_file_name_default",
                                                       &KalvoLoaderArgs::exe_file_name_default},
    record_fields::Field{"exe_dir_ini", &KalvoLoaderArgs::exe_dir_ini},
    record_fields::Field{"dump_dir", &KalvoLoaderArgs::dump_dir},
    record_fields::Field{"log_dir", &KalvoLoaderArgs::log_dir});

struct PemroseLoaderArgs {
  std::string name;  // the variant to find: "Pemrose CN" or "Pemrose"
};

inline constexpr auto kPemroseArgsFields =
    std::make_tuple(record_fields::Field{"name", &PemroseLoaderArgs::name});

class BrandInfoLoader {
 public:
  virtual ~BrandInfoLoader() = default;
  virtual std::vector<BasicBrandInfo> Load(const nlohmann::json& args) = 0;
};

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_BRAND_INFO_LOADER_H_
