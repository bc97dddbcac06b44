/*
 * Stores event channels as JSON lines and answers a small part of the Windows event query
 * interface over them. EvtQuery parses the query into a filter, reads the whole channel and keeps
 * the matching entries in an EventResultSet; EvtNext then hands them out in batches, and
 * EvtRenderValue picks single values from an entry. Entries appended after a query was opened do
 * not show up in its results. Entries hold UTF-8, while queries and rendered strings are UTF-16.
 */
#include "win/event_log.h"

#include <charconv>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

#include "base/json_text.h"
#include "base/logging.h"
#include "base/outside_file.h"
#include "win/machine_root.h"
#include "win/messages.h"
#include "win/utf.h"

namespace win {

class EventResultSet {
 public:
  explicit EventResultSet(std::vector<EventLogEntry> entries) : entries_(std::move(entries)) {}
  std::vector<EventLogEntry> entries_;
  // Index of the next entry to hand out. Copies of an EVT_HANDLE share the set and so this
  // position.
  size_t next_ = 0;
};

namespace {

// A channel is read whole for every query; past this it is not a log this
// layer wrote for the diagnosis.
constexpr int64_t kMaxChannelFileSize = 64 << 20;

// Succeeds only when the whole text is a number that fits T: 65536 fails for uint16_t instead of
// wrapping to 0.
template <typename T>
bool ParseNumber(const std::string& text, T* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<EventLogEntry> EntryFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  EventLogEntry entry;
  entry.record_id = base::JsonUint(json, "record_id");
  entry.provider = base::JsonString(json, "provider");
  entry.event_id = static_cast<uint16_t>(base::JsonUint(json, "event_id"));
  entry.time_created = base::JsonUint(json, "time_created");
  auto data = json.find("data");
  // Values that are not strings are left out, and an entry without a data object is still
  // accepted.
  if (data != json.end() && data->is_object())
    for (const auto& [name, value] : data->items())
      if (value.is_string()) entry.data[name] = value.get<std::string>();
  return entry;
}

std::vector<EventLogEntry> ReadChannel(std::string_view channel) {
  std::vector<EventLogEntry> entries;
  std::istringstream in(
      base::ReadOutsideFile(EventLogFilePath(channel), {.max_size = kMaxChannelFileSize, .follow_links = true}).data);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in the warning is the line's place in the file.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::optional<EventLogEntry> entry = EntryFromJson(base::ParseJsonText(line));
    if (!entry) {
      LOG(WARNING) << "event log " << channel << ": line " << number << " is not an entry";
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

bool Matches(const EventQueryFilter& filter, const EventLogEntry& entry) {
  if (!EqualsNoCaseUtf8(entry.provider, filter.provider)) return false;
  // An empty list means the query had no event-id term, and then any id passes.
  if (!filter.event_ids.empty()) {
    bool any = false;
    for (uint16_t id : filter.event_ids) any = any || id == entry.event_id;
    if (!any) return false;
  }
  // Strictly above: with a bound of 7, record 7 is skipped and 8 is kept, so a caller can pass the
  // last id it has seen.
  return !filter.record_id_above || entry.record_id > *filter.record_id_above;
}

}  // namespace

std::filesystem::path EventLogFilePath(std::string_view channel) {
  return MachineRoot() / "eventlog" / (std::string(channel) + ".jsonl");
}

DWORD AppendEventLogEntry(std::string_view channel, const EventLogEntry& entry) {
  std::filesystem::path path = EventLogFilePath(channel);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Win32FromErrno(ec.value());
  nlohmann::json data = nlohmann::json::object();
  for (const auto& [name, value] : entry.data) data[name] = value;
  nlohmann::json json = {{"record_id", entry.record_id},
                         {"provider", entry.provider},
                         {"event_id", entry.event_id},
                         {"time_created", entry.time_created},
                         {"data", data}};
  std::ofstream out(path, std::ios::app);
  out << base::WriteJsonText(json) << '\n';
  out.flush();
  // The flush comes first because a buffered write may fail only when it reaches the file; a
  // failed open also ends up here.
  return out ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

std::optional<EventQueryFilter> ParseEventQuery(std::string_view channel, std::u16string_view query) {
  static const std::regex kList(
      R"(^\s*<QueryList>\s*<Query\s+Id\s*=\s*'[^']*'\s+Path\s*=\s*'([^']*)'\s*>\s*)"
      R"(<Select\s+Path\s*=\s*'([^']*)'\s*>([\s\S]*)</Select>\s*</Query>\s*</QueryList>\s*$)");
  // Captures the provider, the whole event-id list and the record bound. The last two are optional
  // groups, and the pattern is anchored at both ends, so other terms or another order do not
  // match.
  static const std::regex kXPath(
      R"(^\s*\*\s*\[\s*System\s*\[\s*Provider\s*\[\s*@Name\s*=\s*'([^']*)'\s*\])"
      R"((?:\s*and\s*\(\s*(EventID\s*=\s*\d+(?:\s+or\s+EventID\s*=\s*\d+)*)\s*\))?)"
      R"((?:\s*and\s*\(\s*EventRecordID\s*>\s*(\d+)\s*\))?\s*\]\s*\]\s*$)");
  static const std::regex kNumber(R"(\d+)");

  std::string text = Utf16ToUtf8(query);
  std::string xpath = text;
  std::smatch list;
  if (std::regex_match(text, list, kList)) {
    // Both paths have to name the channel being queried, compared without regard to case.
    if (!EqualsNoCaseUtf8(list[1].str(), channel) || !EqualsNoCaseUtf8(list[2].str(), channel))
      return std::nullopt;
    xpath = list[3].str();
  }
  std::smatch m;
  if (!std::regex_match(xpath, m, kXPath)) return std::nullopt;
  EventQueryFilter filter;
  filter.channel = std::string(channel);
  filter.provider = m[1].str();
  std::string ids = m[2].str();
  // EventID=1000 or EventID=1001 gives 1000 and 1001. Without the term, ids is empty, the loop
  // does not run and the filter takes all ids. An id past 65535 makes the whole query invalid.
  for (auto it = std::sregex_iterator(ids.begin(), ids.end(), kNumber); it != std::sregex_iterator(); ++it) {
    uint16_t id = 0;
    if (!ParseNumber(it->str(), &id)) return std::nullopt;
    filter.event_ids.push_back(id);
  }
  // Testing matched tells an absent term from a bound of 0.
  if (m[3].matched) {
    uint64_t bound = 0;
    if (!ParseNumber(m[3].str(), &bound)) return std::nullopt;
    filter.record_id_above = bound;
  }
  return filter;
}

EVT_HANDLE EvtQuery(std::string_view channel, std::u16string_view query, DWORD flags, DWORD* error) {
  DWORD ignored = 0;
  if (!error) error = &ignored;
  if (!(flags & EvtQueryChannelPath) || channel.empty()) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::optional<EventQueryFilter> filter = ParseEventQuery(channel, query);
  if (!filter) {
    *error = ERROR_EVT_INVALID_QUERY;
    return nullptr;
  }
  std::vector<EventLogEntry> selected;
  for (EventLogEntry& entry : ReadChannel(channel))
    if (Matches(*filter, entry)) selected.push_back(std::move(entry));
  *error = ERROR_SUCCESS;
  return std::make_shared<EventResultSet>(std::move(selected));
}

bool EvtNext(const EVT_HANDLE& results, DWORD count, std::vector<EventLogEntry>* events, DWORD, DWORD* error) {
  DWORD ignored = 0;
  if (!error) error = &ignored;
  events->clear();
  if (!results || count == 0) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // With five entries and a count of 2, calls give 2, 2 and 1 entries; the fourth gives none and
  // ERROR_NO_MORE_ITEMS.
  while (events->size() < count && results->next_ < results->entries_.size())
    events->push_back(results->entries_[results->next_++]);
  *error = events->empty() ? ERROR_NO_MORE_ITEMS : ERROR_SUCCESS;
  return !events->empty();
}

EvtVariant EvtRenderValue(const EventLogEntry& entry, std::string_view path) {
  // The name may stand in double or single quotes, captured by separate groups, of which one takes
  // part in a match.
  static const std::regex kData(R"re(^Event/EventData/Data\[@Name=(?:"([^"]*)"|'([^']*)')\]$)re");
  EvtVariant value;
  if (path == "Event/System/EventID") {
    value.type = EvtVariantType::UInt16;
    value.number = entry.event_id;
  } else if (path == "Event/System/EventRecordID") {
    value.type = EvtVariantType::UInt64;
    value.number = entry.record_id;
  } else if (path == "Event/System/TimeCreated/@SystemTime") {
    value.type = EvtVariantType::FileTime;
    value.number = entry.time_created;
  } else if (path == "Event/System/Provider/@Name") {
    value.type = EvtVariantType::String;
    value.text = Utf8ToUtf16(entry.provider);
  } else {
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_match(path.begin(), path.end(), m, kData)) {
      std::string name = m[1].matched ? m[1].str() : m[2].str();
      auto it = entry.data.find(name);
      // An unknown name leaves the value Null, whereas a field with empty text gives an empty
      // String.
      if (it != entry.data.end()) {
        value.type = EvtVariantType::String;
        value.text = Utf8ToUtf16(it->second);
      }
    }
  }
  return value;
}

}  // namespace win
