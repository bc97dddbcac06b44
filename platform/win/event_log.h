// The Windows event log: one channel per file, <machine root>/eventlog/
// <channel>.jsonl, one entry per line:
//   {"record_id": N, "provider": "...", "event_id": N,
//    "time_created": FILETIME, "data": {"name": "text", ...}}
// No file is an empty log. The query language is the small XPath subset the
// system's queries use (below); any other query text is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/error_codes.h"

namespace win {

inline constexpr DWORD ERROR_EVT_INVALID_QUERY = 15001;
inline constexpr DWORD ERROR_EVT_CHANNEL_NOT_FOUND = 15007;

struct EventLogEntry {
  uint64_t record_id = 0;
  std::string provider;
  uint16_t event_id = 0;
  uint64_t time_created = 0;  // FILETIME
  std::map<std::string, std::string> data;

  bool operator==(const EventLogEntry&) const = default;
};

std::filesystem::path EventLogFilePath(std::string_view channel);
// Appends one entry to the channel's file (folders made as needed).
DWORD AppendEventLogEntry(std::string_view channel, const EventLogEntry& entry);

// What a query selects: one provider, any of the event ids (none: all) and
// record ids above a bound.
struct EventQueryFilter {
  std::string channel;
  std::string provider;
  std::vector<uint16_t> event_ids;
  std::optional<uint64_t> record_id_above;
};

// Reads the query forms
//   <QueryList><Query Id='0' Path='C'><Select Path='C'>XPATH</Select></Query></QueryList>
// and a bare XPATH, where XPATH is
//   *[System[Provider[@Name='P'] and (EventID=A or EventID=B ...) and (EventRecordID > N)]]
// with the event-id and record-id terms optional, in that order. nullopt for
// any other text.
std::optional<EventQueryFilter> ParseEventQuery(std::string_view channel, std::u16string_view query);

inline constexpr DWORD EvtQueryChannelPath = 0x1;

class EventResultSet;
using EVT_HANDLE = std::shared_ptr<EventResultSet>;

// EvtQuery over the local log: null with *error set (ERROR_EVT_INVALID_QUERY
// for a query outside the subset). The entries are taken when the query
// opens, oldest first.
EVT_HANDLE EvtQuery(std::string_view channel, std::u16string_view query, DWORD flags, DWORD* error);
// Up to `count` entries; false with *error ERROR_NO_MORE_ITEMS at the end.
// The time-out is kept for the caller's sake: the entries are already read.
bool EvtNext(const EVT_HANDLE& results, DWORD count, std::vector<EventLogEntry>* events, DWORD timeout_ms,
             DWORD* error);

enum class EvtVariantType : uint32_t {
  Null = 0,
  String = 1,
  UInt16 = 6,
  UInt64 = 10,
  FileTime = 17,
};

struct EvtVariant {
  EvtVariantType type = EvtVariantType::Null;
  uint64_t number = 0;  // UInt16, UInt64, FileTime
  std::u16string text;  // String

  bool operator==(const EvtVariant&) const = default;
};

// One value of an entry, by its value path: "Event/System/EventID",
// "Event/System/EventRecordID", "Event/System/TimeCreated/@SystemTime",
// "Event/System/Provider/@Name" and "Event/EventData/Data[@Name=\"x\"]". A
// path that names nothing renders as Null, as the system does.
EvtVariant EvtRenderValue(const EventLogEntry& entry, std::string_view path);

}  // namespace win
