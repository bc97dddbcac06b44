/*
 * Reads the brand database from JSON text into a BrandDb. Tables pair each JSON key with a struct
 * member, and record_fields::Read fills a record from its table, with the ReadFields overloads
 * covering the nested records. A value of the wrong kind makes the whole parse fail, and the
 * caller gets an empty database and an error code.
 */
#include "plugins/brand_info/brand_db.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/brand_info/brand_info_loader.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::brand_info {

using nlohmann::json;
using record_fields::Field;
using record_fields::Options;
using record_fields::Refusal;
using record_fields::WrongKind;

namespace {

const auto kBrandFields = std::make_tuple(
    Field{"name", &BrandConfig::name},
    Field{"type", &BrandConfig::type},
    Field{"args", &BrandConfig::args},
    Field{"feedback", &BrandConfig::feedback},
    Field{"browser_list", &BrandConfig::browser_list},
    Field{"geo_config", &BrandConfig::geo_config});

const auto kBrowserFields = std::make_tuple(
    Field{"name", &BrowserConfig::name},
    Field{"reg_root", &BrowserConfig::reg_root},
    Field{"reg_path", &BrowserConfig::reg_path},
    Field{"dump_dir", &BrowserConfig::dump_dir});

const auto kDbFields = std::make_tuple(
    Field{"current", &BrandDb::current},
    Field{"brand_list", &BrandDb::brand_list},
    Field{"browser_list", &BrandDb::browser_list});

// A brand's args read as its loader's record, to check them.
template <typename Args>
struct ArgsOf {
  Args args;
};

template <typename Args>
const auto kArgsOfFields = std::make_tuple(Field{"args", &ArgsOf<Args>::args});

}  // namespace

// These overloads have no direct caller here; they serve the record_fields templates, which can
// find them through the namespace of the record type. Keep them in this namespace and with this
// signature.
static bool ReadFields(const json& j, KalvoLoaderArgs* out, const Options& options) {
  return record_fields::Read(j, out, kKalvoArgsFields, options);
}

static bool ReadFields(const json& j, PemroseLoaderArgs* out, const Options& options) {
  return record_fields::Read(j, out, kPemroseArgsFields, options);
}

static bool ReadFields(const json& j, BrandConfig* out, const Options& options) {
  // The brand is read first because its type decides which args record to check against.
  if (!record_fields::Read(j, out, kBrandFields, options)) return false;
  // Other loaders take their args as they stand; these read them by key.
  if (out->type == "Kalvo" || out->type == "Base") {
    // This record is filled only for the check and then dropped; `out` keeps the args read above.
    // The whole brand is passed, since the table looks up "args" itself.
    ArgsOf<KalvoLoaderArgs> args;
    return record_fields::Read(j, &args, kArgsOfFields<KalvoLoaderArgs>, options);
  }
  if (out->type == "Pemrose") {
    ArgsOf<PemroseLoaderArgs> args;
    return record_fields::Read(j, &args, kArgsOfFields<PemroseLoaderArgs>, options);
  }
  return true;
}

static bool ReadFields(const json& j, BrowserConfig* out, const Options& options) {
  return record_fields::Read(j, out, kBrowserFields, options);
}

BrandDb ParseBrandDb(std::string_view text, const std::string& file_name, BrandDbError* error) {
  // Reset first, so a successful parse leaves kNone even in a reused variable. The pointer may be
  // null.
  if (error) *error = BrandDbError::kNone;
  json root = base::ParseJsonText(text);
  if (root.is_discarded() || !root.is_object()) {
    LOG(ERROR) << "parse json from file error";
    if (error) *error = BrandDbError::kNotJson;
    return {};
  }
  BrandDb db;
  Refusal refusal;
  if (!record_fields::Read(root, &db, kDbFields, {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal})) {
    LOG(ERROR) << "brand db " << file_name << ": " << refusal.Text();
    if (error) *error = BrandDbError::kWrongType;
    // `db` may be partly filled by now, so an empty one is returned instead.
    return {};
  }
  return db;
}

}  // namespace zel::plugin::brand_info
