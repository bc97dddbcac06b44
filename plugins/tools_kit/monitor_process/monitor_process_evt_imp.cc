/*
 * Finds the event log's exit records for one stopped program. QueryProcessExitEvents asks for
 * entries above a record mark and reads them in batches; ReadExitEvent turns each into an exit
 * record or refuses it, and MatchExitEvents then keeps those with the program's name and a close
 * enough time. The mark belongs to the caller and carries over between calls. Accepted entries of
 * other programs raise it too, so a later query does not return them.
 */
#include "plugins/tools_kit/monitor_process/monitor_process_evt_imp.h"

#include <cstdio>
#include <string>

#include "base/logging.h"
#include "plugins/tools_kit/monitor_process/exit_info_util.h"
#include "win/time.h"
#include "win/utf.h"

namespace zel::plugin::monitor_process {

namespace {

constexpr char kQueryFormat[] =
    "\n<QueryList>\n  <Query Id='0' Path='Application'>\n    <Select Path='Application'>\n"
    "      *[System[Provider[@Name='Microsoft-Windows-ProcessExitMonitor'] and \n"
    "       (EventID=3000 or EventID=3001) and \n       (EventRecordID > %llu)]]\n"
    "    </Select>\n  </Query>\n</QueryList>\n";
// The format with a 20-digit record id stays well below this size. If the format grows past it,
// snprintf cuts the XML short and the query is no longer well formed.
constexpr size_t kQueryUnits = 512;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
// Used twice: as the age at which an entry is refused, and as the longest time an entry may lie
// before the stop.
constexpr int64_t kWindowSeconds = 10;

std::u16string Text(const win::EventLogEntry& entry, const char* name) {
  std::optional<win::EvtVariant> v =
      RenderEventValue(entry, std::string("Event/EventData/Data[@Name=\"") + name + "\"]", win::EvtVariantType::String);
  // A missing value becomes an empty text, which the number readers turn into 0 and the name
  // fields keep empty.
  return v ? v->text : std::u16string();
}

}  // namespace

std::optional<win::EvtVariant> RenderEventValue(const win::EventLogEntry& entry, std::string_view path,
                                                win::EvtVariantType expected) {
  win::EvtVariant value = win::EvtRenderValue(entry, path);
  // The type is checked before the value is used, so callers may read number or text without
  // looking at the type again.
  if (value.type != expected) return std::nullopt;
  switch (expected) {
    case win::EvtVariantType::UInt16:
    case win::EvtVariantType::UInt64:
    case win::EvtVariantType::FileTime:
      return value;
    case win::EvtVariantType::String:
      if (value.text.empty()) return std::nullopt;
      return value;
    default:
      return std::nullopt;
  }
}

std::optional<ProcessExitInfo> ReadExitEvent(const win::EventLogEntry& entry, uint64_t* record_id) {
  std::optional<win::EvtVariant> id = RenderEventValue(entry, "Event/System/EventID", win::EvtVariantType::UInt16);
  std::optional<win::EvtVariant> record =
      RenderEventValue(entry, "Event/System/EventRecordID", win::EvtVariantType::UInt64);
  std::optional<win::EvtVariant> written =
      RenderEventValue(entry, "Event/System/TimeCreated/@SystemTime", win::EvtVariantType::FileTime);
  *record_id = record ? record->number : 0;
  if (written) {
    // The subtraction is signed, so an entry stamped later than the clock gets a negative or zero
    // age and stays. Whole seconds are compared: 9.9 s counts as 9 and is kept, 10.0 s is refused.
    // An entry without a time skips this test.
    int64_t age = (static_cast<int64_t>(win::GetSystemTimeAsFileTime()) - static_cast<int64_t>(written->number)) /
                  static_cast<int64_t>(kFileTimeUnitsPerSecond);
    if (age >= kWindowSeconds) return std::nullopt;
  }
  // An entry without a readable id gets 0 and is refused below.
  uint32_t event_id = id ? static_cast<uint32_t>(id->number) : 0;
  ProcessExitInfo info;
  ExitTimes times;
  // The two events number their parameters differently: 3000 has image, exit code and creation
  // time, while 3001 puts the terminating image second and so moves the code and time one place
  // on.
  if (event_id == 3000) {
    info.exit_type = 1;
    info.process_name = win::Utf16ToUtf8(Text(entry, "param1"));
    info.exit_code = LeadingDecimal(Text(entry, "param2"));
    times = ExitTimesFromText(Text(entry, "param3"));
    info.exit_process_id = LeadingDecimal(Text(entry, "ExitingProcessId"));
  } else if (event_id == 3001) {
    info.exit_type = 2;
    info.process_name = win::Utf16ToUtf8(Text(entry, "param1"));
    info.terminate_process_name = win::Utf16ToUtf8(Text(entry, "param2"));
    info.exit_code = LeadingDecimal(Text(entry, "param3"));
    times = ExitTimesFromText(Text(entry, "param4"));
    info.exit_process_id = LeadingDecimal(Text(entry, "ExitingProcessId"));
    info.terminate_process_id = LeadingDecimal(Text(entry, "InitiatingProcessId"));
  } else {
    return std::nullopt;
  }
  info.exit_time_s = times.exit_time_s;
  info.running_time_ms = times.running_time_ms;
  return info;
}

std::vector<ProcessExitInfo> MatchExitEvents(const std::vector<ProcessExitInfo>& list, const ProcessExitInfo& stop) {
  std::vector<ProcessExitInfo> kept;
  std::u16string stop_name = win::Utf8ToUtf16(stop.process_name);
  // Walking backwards puts the newest entry first when the log was read oldest first.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // The unsigned difference is read as signed: an entry 100 s after the stop gives -100 and
    // passes, one 11 s before gives 11 and fails. Just entries before the stop are limited.
    int64_t apart = static_cast<int64_t>(stop.exit_time_s - it->exit_time_s);
    // Names are compared without their directories, since the log may hold a device path where the
    // stop has another form.
    if (apart <= kWindowSeconds && SameFileName(win::Utf8ToUtf16(it->process_name), stop_name)) kept.push_back(*it);
  }
  return kept;
}

std::vector<ProcessExitInfo> QueryProcessExitEvents(uint64_t& last_record_id, const ProcessExitInfo& stop) {
  char buffer[kQueryUnits] = {};
  std::snprintf(buffer, sizeof(buffer), kQueryFormat, static_cast<unsigned long long>(last_record_id));
  win::DWORD error = 0;
  win::EVT_HANDLE query = win::EvtQuery("Application", win::Utf8ToUtf16(buffer), win::EvtQueryChannelPath, &error);
  if (!query) {
    // A failed query leaves the mark alone and looks like an empty log to the caller, which then
    // reports the stop by itself.
    LOG(INFO) << "QueryProcessExitEvents error :" << error;
    return {};
  }
  std::vector<ProcessExitInfo> list;
  uint64_t highest = 0;
  std::vector<win::EventLogEntry> batch;
  while (win::EvtNext(query, 10, &batch, 5000, &error)) {
    for (const win::EventLogEntry& entry : batch) {
      uint64_t record_id = 0;
      std::optional<ProcessExitInfo> info = ReadExitEvent(entry, &record_id);
      // A refused entry does not raise the mark by itself, so it can be read again by the next
      // query.
      if (!info) continue;
      if (record_id > highest) highest = record_id;
      list.push_back(std::move(*info));
    }
  }
  // With nothing accepted highest is still 0; the comparison keeps the mark from falling back and
  // old entries from being reported again.
  if (highest > last_record_id) last_record_id = highest;
  return MatchExitEvents(list, stop);
}

}  // namespace zel::plugin::monitor_process
