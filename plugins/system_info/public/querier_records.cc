/*
 * Converts crash, kernel dump, installed software and update records to JSON and back. Each record
 * type has one table that pairs a JSON key with a member, and its writers and readers all use that
 * table, so the two directions cannot drift apart. The conversions themselves are thin: to_json
 * and ToJson write, ReadFields reads with the caller's options, and the FromJson functions read
 * with kSkippingItems. The list readers at the end share one template that applies the same
 * lenient options to whole arrays.
 */
#include "plugins/system_info/public/querier_records.h"

#include "plugins/common/record_fields.h"

namespace zel::plugin::system_info_querier {

using nlohmann::json;
using record_fields::Code;
using record_fields::Field;
using record_fields::kSkippingItems;

namespace {

// Lists (and the entries' pairs) keep their good items: these records come
// back from saved user data.
const auto kCrashFields = std::make_tuple(
    Field{"file_name", &RecentlyCrashInfo::file_name}, Field{"file_path", &RecentlyCrashInfo::file_path},
    Field{"process_name", &RecentlyCrashInfo::process_name}, Field{"process_path", &RecentlyCrashInfo::process_path},
    Field{"event_name", &RecentlyCrashInfo::event_name}, Field{"event_time", &RecentlyCrashInfo::event_time},
    Field{"kv", &RecentlyCrashInfo::kv});

// The strings are the keys of saved data, so they are a format and not just labels: after a
// renaming here, records saved under the old key no longer match. The C++ member can be renamed
// freely as long as its key stays.
const auto kStackItemFields = std::make_tuple(
    Field{"rsp", &KernelDumpStackItem::rsp}, Field{"stack_data_item", &KernelDumpStackItem::stack_data_item},
    Field{"mod_offset", &KernelDumpStackItem::mod_offset}, Field{"symbol_name", &KernelDumpStackItem::symbol_name});

// The size and the two addresses are stored as separate members. Nothing here derives one from the
// others or checks that they agree, so whoever fills the record has to keep them consistent.
const auto kModuleFields = std::make_tuple(
    Field{"path", &KernelDumpModuleInfo::path}, Field{"size", &KernelDumpModuleInfo::size},
    Field{"start_address", &KernelDumpModuleInfo::start_address},
    Field{"end_address", &KernelDumpModuleInfo::end_address}, Field{"timestamp", &KernelDumpModuleInfo::timestamp});

// A tuple is used because its entries differ in type: bug_check_code is a Code among Fields, and
// each entry is bound to the type of its member. A member added to KernelDumpInfo is neither
// written nor read until it gets an entry here, and the compiler does not point out that it is
// missing.
const auto kDumpFields = std::make_tuple(
    Field{"dump_file_name", &KernelDumpInfo::dump_file_name}, Field{"dump_file_path", &KernelDumpInfo::dump_file_path},
    Field{"dump_file_size", &KernelDumpInfo::dump_file_size},
    Field{"dump_file_modify_time", &KernelDumpInfo::dump_file_modify_time},
    Field{"crash_time", &KernelDumpInfo::crash_time}, Field{"system_up_time", &KernelDumpInfo::system_up_time},
    Field{"bug_check_string", &KernelDumpInfo::bug_check_string},
    Code{"bug_check_code", &KernelDumpInfo::bug_check_code}, Field{"parameter", &KernelDumpInfo::parameter},
    Field{"file_description", &KernelDumpInfo::file_description}, Field{"product_name", &KernelDumpInfo::product_name},
    Field{"company", &KernelDumpInfo::company}, Field{"file_version", &KernelDumpInfo::file_version},
    Field{"processor", &KernelDumpInfo::processor}, Field{"processors_count", &KernelDumpInfo::processors_count},
    Field{"crash_stack", &KernelDumpInfo::crash_stack}, Field{"stack_info", &KernelDumpInfo::stack_info},
    Field{"computer_name", &KernelDumpInfo::computer_name}, Field{"major_version", &KernelDumpInfo::major_version},
    Field{"minor_version", &KernelDumpInfo::minor_version}, Field{"mod_info", &KernelDumpInfo::mod_info});

// A machine lists a thousand packages and more: the writer sets the members
// one by one into the object, which is twice as quick as a brace list.
const auto kSoftwareFields = std::make_tuple(
    Field{"last_write_time", &InstalledSoftwareInfo::last_write_time},
    Field{"registry_name", &InstalledSoftwareInfo::registry_name},
    Field{"for_current_user", &InstalledSoftwareInfo::for_current_user},
    Field{"contact", &InstalledSoftwareInfo::contact}, Field{"comments", &InstalledSoftwareInfo::comments},
    Field{"display_icon", &InstalledSoftwareInfo::display_icon},
    Field{"display_name", &InstalledSoftwareInfo::display_name},
    Field{"display_version", &InstalledSoftwareInfo::display_version},
    Field{"estimated_size", &InstalledSoftwareInfo::estimated_size},
    Field{"help_link", &InstalledSoftwareInfo::help_link}, Field{"install_date", &InstalledSoftwareInfo::install_date},
    Field{"install_location", &InstalledSoftwareInfo::install_location},
    Field{"install_source", &InstalledSoftwareInfo::install_source},
    Field{"language", &InstalledSoftwareInfo::language}, Field{"modify_path", &InstalledSoftwareInfo::modify_path},
    Field{"no_modify", &InstalledSoftwareInfo::no_modify}, Field{"no_repair", &InstalledSoftwareInfo::no_repair},
    Field{"no_remove", &InstalledSoftwareInfo::no_remove}, Field{"publisher", &InstalledSoftwareInfo::publisher},
    Field{"quiet_uninstall_string", &InstalledSoftwareInfo::quiet_uninstall_string},
    Field{"system_component", &InstalledSoftwareInfo::system_component},
    Field{"uninstall_string", &InstalledSoftwareInfo::uninstall_string},
    Field{"url_info_about", &InstalledSoftwareInfo::url_info_about},
    Field{"url_update_info", &InstalledSoftwareInfo::url_update_info},
    Field{"windows_installer", &InstalledSoftwareInfo::windows_installer});

// The order of the entries does not show in the JSON text, since nlohmann::json keeps the members
// of an object sorted by key: description comes out before install_time. New entries can therefore
// stand wherever they read best.
const auto kUpdateFields = std::make_tuple(
    Field{"install_time", &InstalledUpdateInfo::install_time}, Field{"title", &InstalledUpdateInfo::title},
    Field{"description", &InstalledUpdateInfo::description}, Field{"service_id", &InstalledUpdateInfo::service_id},
    Field{"update_id", &InstalledUpdateInfo::update_id},
    Field{"revision_number", &InstalledUpdateInfo::revision_number}, Field{"result", &InstalledUpdateInfo::result},
    Code{"hresult", &InstalledUpdateInfo::hresult});

}  // namespace

// These are the hooks of nlohmann::json, which finds them by argument-dependent lookup when a
// record, or a vector of records, is turned into json. For that they need this exact name and
// signature and must stay in the namespace of the record types.
void to_json(json& j, const RecentlyCrashInfo& v) { record_fields::Write(j, v, kCrashFields); }
void to_json(json& j, const KernelDumpStackItem& v) { record_fields::Write(j, v, kStackItemFields); }
void to_json(json& j, const KernelDumpModuleInfo& v) { record_fields::Write(j, v, kModuleFields); }
void to_json(json& j, const KernelDumpInfo& v) { record_fields::Write(j, v, kDumpFields); }
void to_json(json& j, const InstalledSoftwareInfo& v) { record_fields::Write(j, v, kSoftwareFields); }
void to_json(json& j, const InstalledUpdateInfo& v) { record_fields::Write(j, v, kUpdateFields); }

// The same tables as above, with the object returned instead of filled in through a reference. A
// change to a table thus reaches both ways of writing, but a new record type needs an overload in
// each group.
json ToJson(const RecentlyCrashInfo& v) { return record_fields::Written(v, kCrashFields); }
json ToJson(const KernelDumpStackItem& v) { return record_fields::Written(v, kStackItemFields); }
json ToJson(const KernelDumpModuleInfo& v) { return record_fields::Written(v, kModuleFields); }
json ToJson(const KernelDumpInfo& v) { return record_fields::Written(v, kDumpFields); }
json ToJson(const InstalledSoftwareInfo& v) { return record_fields::Written(v, kSoftwareFields); }
json ToJson(const InstalledUpdateInfo& v) { return record_fields::Written(v, kUpdateFields); }

// The overload is chosen by the type of `out`, which lets generic code read any of these records
// by one name. The caller decides through `options` how bad input is treated, and the bool of Read
// is passed on unchanged.
bool ReadFields(const json& j, RecentlyCrashInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kCrashFields, options);
}
bool ReadFields(const json& j, KernelDumpStackItem* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kStackItemFields, options);
}
bool ReadFields(const json& j, KernelDumpModuleInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kModuleFields, options);
}
bool ReadFields(const json& j, KernelDumpInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kDumpFields, options);
}
bool ReadFields(const json& j, InstalledSoftwareInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kSoftwareFields, options);
}
bool ReadFields(const json& j, InstalledUpdateInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kUpdateFields, options);
}

// From here on the leniency is fixed: kSkippingItems drops the bad items of a list inside the
// record and keeps the good ones, as saved data calls for. Only the record comes back, so a caller
// that needs to know how the reading went has to use ReadFields.
RecentlyCrashInfo RecentlyCrashInfoFromJson(const json& j) {
  return record_fields::FromJson<RecentlyCrashInfo>(j, kSkippingItems);
}
KernelDumpStackItem KernelDumpStackItemFromJson(const json& j) {
  return record_fields::FromJson<KernelDumpStackItem>(j, kSkippingItems);
}
KernelDumpModuleInfo KernelDumpModuleInfoFromJson(const json& j) {
  return record_fields::FromJson<KernelDumpModuleInfo>(j, kSkippingItems);
}
KernelDumpInfo KernelDumpInfoFromJson(const json& j) {
  return record_fields::FromJson<KernelDumpInfo>(j, kSkippingItems);
}
InstalledSoftwareInfo InstalledSoftwareInfoFromJson(const json& j) {
  return record_fields::FromJson<InstalledSoftwareInfo>(j, kSkippingItems);
}
InstalledUpdateInfo InstalledUpdateInfoFromJson(const json& j) {
  return record_fields::FromJson<InstalledUpdateInfo>(j, kSkippingItems);
}

namespace {

// A list keeps its items of their kind; anything but an array is none.
template <typename R>
std::vector<R> ListOf(const json& j) {
  // Starts empty, so input that is not an array leaves it so.
  std::vector<R> list;
  // No result is looked at here: what could be read is the answer. Of an array with a record, the
  // number 5 and another record, the two records remain, in their order.
  record_fields::ReadValue(j, &list, kSkippingItems);
  return list;
}

}  // namespace

// Because bad items are left out, a list can be shorter than its array, and a position in it need
// not match the position in the JSON. An empty list may equally mean an empty array, unusable
// items or no array at all.
std::vector<RecentlyCrashInfo> RecentlyCrashListFromJson(const json& j) { return ListOf<RecentlyCrashInfo>(j); }
std::vector<KernelDumpInfo> KernelDumpListFromJson(const json& j) { return ListOf<KernelDumpInfo>(j); }
std::vector<InstalledSoftwareInfo> InstalledSoftwareListFromJson(const json& j) {
  return ListOf<InstalledSoftwareInfo>(j);
}
std::vector<InstalledUpdateInfo> InstalledUpdateListFromJson(const json& j) { return ListOf<InstalledUpdateInfo>(j); }

}  // namespace zel::plugin::system_info_querier
