/*
 * Answers the update agent's history calls from one snapshot, read when a session is created.
 * CreateUpdateSession has ReadRecord fill an UpdateHistoryRecord from the JSON file or from apt's
 * history, and the session, searcher, collection, entry and identity objects made from it share
 * that record through shared_ptr. Since each holds its own reference, a child object stays usable
 * after its parent is gone, and a change on disk shows only in a new session. Recorded failures
 * travel in the same record: calls on the session, searcher and get_Count look up a step, while
 * get_Item and the getters look up the entry's own list.
 */
#include "win/update_history.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/json_text.h"
#include "win/machine_root.h"
#include "win/package_records.h"
#include "win/time.h"
#include "win/utf.h"

namespace win {

struct UpdateHistoryRecord {
  struct Entry {
    // Days as an OLE date, so a fraction of .5 is noon; when unset, get_Date fails.
    std::optional<double> date;
    Bstr title;
    Bstr description;
    Bstr service_id;
    Bstr update_id;
    LONG revision_number = 0;
    int32_t result_code = 0;
    HRESULT hresult = S_OK;
    // Getter names that must answer E_FAIL for this entry; the getters of its identity are looked
    // up here too.
    std::set<std::string> fail;
  };
  // Results by step name; a step that is not listed succeeds.
  std::map<std::string, HRESULT> fail;
  std::vector<Entry> entries;
};

namespace {

// Callers stop only on a negative result, so a recorded success code lets the step go on and
// answer S_OK.
HRESULT StepResult(const UpdateHistoryRecord& record, const char* step) {
  auto it = record.fail.find(step);
  return it == record.fail.end() ? S_OK : it->second;
}

// An index past the end counts as a failure. The getters rely on this: once Fails answers false
// they index entries without a check of their own.
bool Fails(const UpdateHistoryRecord& record, size_t index, const char* getter) {
  return index >= record.entries.size() || record.entries[index].fail.count(getter) != 0;
}

// A missing member, a null and a value of another type all give a null string; "" stays an empty
// string that is not null.
Bstr StringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return Utf8ToUtf16(it->get<std::string>());
}

// An HRESULT written signed or as its 32 unsigned bits.
HRESULT HresultValue(const nlohmann::json& value) {
  // The unsigned test must come first, because is_number_integer is also true for unsigned values.
  // 2147942402 is 0x80070002 and becomes -2147024894; going through uint32_t keeps the low 32
  // bits.
  if (value.is_number_unsigned()) return static_cast<HRESULT>(static_cast<uint32_t>(value.get<uint64_t>()));
  if (value.is_number_integer()) return static_cast<HRESULT>(value.get<int64_t>());
  // A string, a fraction or a null in place of a number still counts as a failure.
  return E_FAIL;
}

// The names of an apt package list: "a:amd64 (1.0), b:amd64 (2.0, automatic)"
// gives "a, b".
std::string PackageNames(std::string_view list) {
  std::string names;
  // Commas count as separators only at depth 0, so the one in "(2.0, automatic)" does not split
  // the item.
  int depth = 0;
  std::string name;
  auto flush = [&] {
    std::string_view n = name;
    while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
    while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
    // Cuts the architecture, "a:amd64" to "a"; without a colon find gives npos and substr keeps
    // the whole name.
    n = n.substr(0, n.find(':'));
    if (!n.empty()) names.append(names.empty() ? "" : ", ").append(n);
    // n is a view into name, so name may be cleared only after n has been appended.
    name.clear();
  };
  for (char c : list) {
    if (c == '(') ++depth;
    else if (c == ')') depth = depth > 0 ? depth - 1 : 0;
    else if (depth == 0 && c == ',') flush();
    else if (depth == 0) name.push_back(c);
  }
  // The last item has no comma after it and would be lost without this call.
  flush();
  return names;
}

// Turns one apt run into an entry. The service and update ids stay null and the revision stays 0,
// as nothing here sets them.
UpdateHistoryRecord::Entry EntryOfAptRun(const AptRun& run) {
  UpdateHistoryRecord::Entry entry;
  int64_t seconds = 0;
  SYSTEMTIME st;
  double ole = 0;
  // The date goes from seconds to milliseconds, FILETIME, SYSTEMTIME and OLE date; if a checked
  // conversion fails the entry is kept without a date, and get_Date answers E_FAIL.
  if (AptDateToUnixSeconds(run.start_date, &seconds) && FileTimeToSystemTime(UnixMsToFileTime(seconds * 1000), &st) &&
      SystemTimeToVariantTime(st, &ole))
    entry.date = ole;
  std::string title = run.command_line;
  if (title.empty()) {
    std::string installed = PackageNames(run.installed), upgraded = PackageNames(run.upgraded);
    // With one list empty, plain joining gives the other alone; the ", " is needed only when both
    // have names, as "a" and "b" give "a, b".
    title = installed.empty() || upgraded.empty() ? installed + upgraded : installed + ", " + upgraded;
  }
  entry.title = Utf8ToUtf16(title);
  std::string description;
  // Adds a labelled part and skips empty ones, so an upgrade that failed reads "Upgrade: ...;
  // Error: ..." with no leading separator.
  auto add = [&](const char* label, const std::string& text) {
    if (text.empty()) return;
    description.append(description.empty() ? "" : "; ").append(label).append(text);
  };
  add("Install: ", run.installed);
  add("Upgrade: ", run.upgraded);
  add("Error: ", run.error);
  entry.description = Utf8ToUtf16(description);
  // The agent's operation results: in progress, succeeded, failed, aborted.
  if (run.in_progress) {
    // Tested before the other states, so that a run still going is not taken for an aborted one;
    // hresult stays S_OK.
    entry.result_code = 1;
  } else if (!run.error.empty()) {
    // An error outranks an end record: a run that has both is reported as failed.
    entry.result_code = 4;
    entry.hresult = E_FAIL;
  } else if (run.ended) {
    entry.result_code = 2;
  } else {
    entry.result_code = 5;
    entry.hresult = E_ABORT;
  }
  return entry;
}

// Without a history file of its own the machine answers apt's history.
HRESULT ReadAptRecord(const std::filesystem::path& root, std::shared_ptr<UpdateHistoryRecord>* record) {
  std::vector<AptRun> runs;
  // On failure no entries have been added yet, and the HRESULT goes up to CreateUpdateSession.
  if (HRESULT hr = ReadAptHistory(root, &runs); hr < 0) return hr;
  for (const AptRun& run : runs) (*record)->entries.push_back(EntryOfAptRun(run));
  return S_OK;
}

// S_OK, or the failure of the first step.
HRESULT ReadRecord(std::shared_ptr<UpdateHistoryRecord>* out) {
  // The caller's pointer and this local one share the record, so what is filled in below, or by
  // ReadAptRecord through out, reaches the caller.
  auto record = std::make_shared<UpdateHistoryRecord>();
  *out = record;
  // A history far larger than any machine keeps is no history file.
  base::JsonFileContent file =
      base::ReadJsonFile(MachineRoot() / "update_history.json", {.max_size = 16 << 20, .follow_links = true});
  const base::OutsideFileError error = file.status.error;
  // Only these two errors turn to apt's history. After other errors the code goes on to the object
  // check below, which answers E_FAIL unless a JSON object was read.
  if (error == base::OutsideFileError::kNotFound || error == base::OutsideFileError::kAccessDenied) {
    std::filesystem::path packages = PackageRecordsRoot();
    // An empty packages path means there is no apt history to read: the record stays without
    // entries and the call succeeds.
    return packages.empty() ? S_OK : ReadAptRecord(packages, out);
  }
  const nlohmann::json& json = file.value;
  if (!json.is_object()) return E_FAIL;
  // A "fail" or "entries" member of the wrong type is treated as absent and does not spoil the
  // rest of the file.
  if (auto fail = json.find("fail"); fail != json.end() && fail->is_object())
    for (const auto& [step, value] : fail->items()) record->fail[step] = HresultValue(value);
  if (auto entries = json.find("entries"); entries != json.end() && entries->is_array()) {
    // Every item takes a slot, even one that is no object, so indexes and the total count match
    // the array in the file.
    for (const nlohmann::json& item : *entries) {
      UpdateHistoryRecord::Entry entry;
      if (item.is_object()) {
        if (auto date = item.find("date"); date != item.end() && date->is_number()) entry.date = date->get<double>();
        entry.title = StringMember(item, "title");
        entry.description = StringMember(item, "description");
        entry.service_id = StringMember(item, "service_id");
        entry.update_id = StringMember(item, "update_id");
        entry.revision_number = static_cast<LONG>(base::JsonInt(item, "revision_number"));
        entry.result_code = static_cast<int32_t>(base::JsonInt(item, "result_code"));
        // Without this member the entry keeps S_OK.
        if (auto hr = item.find("hresult"); hr != item.end()) entry.hresult = HresultValue(*hr);
        if (auto fail = item.find("fail"); fail != item.end() && fail->is_array())
          for (const nlohmann::json& getter : *fail)
            if (getter.is_string()) entry.fail.insert(getter.get<std::string>());
      } else {
        entry.fail.insert("get_Item");  // not an entry the agent could hand out
      }
      record->entries.push_back(std::move(entry));
    }
  }
  return S_OK;
}

}  // namespace

// The index is the position in the whole record, not in the collection the entry came from.
IUpdateIdentity::IUpdateIdentity(std::shared_ptr<const UpdateHistoryRecord> record, size_t index)
    : record_(std::move(record)), index_(index) {}

HRESULT IUpdateIdentity::get_UpdateID(Bstr* out) const {
  if (Fails(*record_, index_, "get_UpdateID")) return E_FAIL;
  *out = record_->entries[index_].update_id;
  return S_OK;
}

HRESULT IUpdateIdentity::get_RevisionNumber(LONG* out) const {
  if (Fails(*record_, index_, "get_RevisionNumber")) return E_FAIL;
  *out = record_->entries[index_].revision_number;
  return S_OK;
}

IUpdateHistoryEntry::IUpdateHistoryEntry(std::shared_ptr<const UpdateHistoryRecord> record, size_t index)
    : record_(std::move(record)), index_(index) {}

// Unlike a missing string, which is answered as null with S_OK, a missing date is an error.
HRESULT IUpdateHistoryEntry::get_Date(double* ole_date) const {
  if (Fails(*record_, index_, "get_Date") || !record_->entries[index_].date) return E_FAIL;
  *ole_date = *record_->entries[index_].date;
  return S_OK;
}

HRESULT IUpdateHistoryEntry::get_Title(Bstr* out) const {
  if (Fails(*record_, index_, "get_Title")) return E_FAIL;
  *out = record_->entries[index_].title;
  return S_OK;
}

HRESULT IUpdateHistoryEntry::get_Description(Bstr* out) const {
  if (Fails(*record_, index_, "get_Description")) return E_FAIL;
  *out = record_->entries[index_].description;
  return S_OK;
}

HRESULT IUpdateHistoryEntry::get_ResultCode(int32_t* out) const {
  if (Fails(*record_, index_, "get_ResultCode")) return E_FAIL;
  *out = record_->entries[index_].result_code;
  return S_OK;
}

HRESULT IUpdateHistoryEntry::get_HResult(HRESULT* out) const {
  if (Fails(*record_, index_, "get_HResult")) return E_FAIL;
  *out = record_->entries[index_].hresult;
  return S_OK;
}

HRESULT IUpdateHistoryEntry::get_ServiceID(Bstr* out) const {
  if (Fails(*record_, index_, "get_ServiceID")) return E_FAIL;
  *out = record_->entries[index_].service_id;
  return S_OK;
}

// The identity gets the same record and index, so its getters check the same entry's "fail" list
// when they are called.
HRESULT IUpdateHistoryEntry::get_UpdateIdentity(std::unique_ptr<IUpdateIdentity>* out) const {
  if (Fails(*record_, index_, "get_UpdateIdentity")) return E_FAIL;
  *out = std::make_unique<IUpdateIdentity>(record_, index_);
  return S_OK;
}

// The range is taken as given; QueryHistory has already cut it to the entries that exist.
IUpdateHistoryEntryCollection::IUpdateHistoryEntryCollection(std::shared_ptr<const UpdateHistoryRecord> record,
                                                             LONG start, LONG count)
    : record_(std::move(record)), start_(start), count_(count) {}

HRESULT IUpdateHistoryEntryCollection::get_Count(LONG* out) const {
  HRESULT hr = StepResult(*record_, "get_Count");
  if (hr < 0) return hr;
  *out = count_;
  return S_OK;
}

// The index counts from the start of the collection: in one that starts at 1, index 2 is entry 3
// of the record. The range test comes first, so an outside index gives E_INVALIDARG and a negative
// one is never cast to size_t.
HRESULT IUpdateHistoryEntryCollection::get_Item(LONG index, std::unique_ptr<IUpdateHistoryEntry>* out) const {
  if (index < 0 || index >= count_) return E_INVALIDARG;
  size_t at = static_cast<size_t>(start_) + static_cast<size_t>(index);
  if (Fails(*record_, at, "get_Item")) return E_FAIL;
  *out = std::make_unique<IUpdateHistoryEntry>(record_, at);
  return S_OK;
}

IUpdateSearcher::IUpdateSearcher(std::shared_ptr<const UpdateHistoryRecord> record) : record_(std::move(record)) {}

HRESULT IUpdateSearcher::GetTotalHistoryCount(LONG* out) const {
  HRESULT hr = StepResult(*record_, "GetTotalHistoryCount");
  if (hr < 0) return hr;
  *out = static_cast<LONG>(record_->entries.size());
  return S_OK;
}

// Cuts the request to what exists. With 4 entries, start 1 and count 10 give first 1 and available
// 3; start 9 gives first 4 and available 0, an empty collection with S_OK. A recorded failure of
// the step is answered before the arguments are checked.
HRESULT IUpdateSearcher::QueryHistory(LONG start, LONG count,
                                      std::unique_ptr<IUpdateHistoryEntryCollection>* out) const {
  HRESULT hr = StepResult(*record_, "QueryHistory");
  if (hr < 0) return hr;
  if (start < 0 || count < 0) return E_INVALIDARG;
  size_t total = record_->entries.size();
  // Capping first at total keeps total - first below from wrapping around.
  size_t first = std::min(static_cast<size_t>(start), total);
  LONG available = static_cast<LONG>(std::min(static_cast<size_t>(count), total - first));
  *out = std::make_unique<IUpdateHistoryEntryCollection>(record_, static_cast<LONG>(first), available);
  return S_OK;
}

IUpdateSession::IUpdateSession(std::shared_ptr<const UpdateHistoryRecord> record) : record_(std::move(record)) {}

HRESULT IUpdateSession::CreateUpdateSearcher(std::unique_ptr<IUpdateSearcher>* out) const {
  HRESULT hr = StepResult(*record_, "CreateUpdateSearcher");
  if (hr < 0) return hr;
  *out = std::make_unique<IUpdateSearcher>(record_);
  return S_OK;
}

// Reads the history anew on each call. The "CoCreateInstance" result is kept in the history
// itself, so it can be looked up only after reading; a read failure is answered first. On failure
// *out is left as it was.
HRESULT CreateUpdateSession(std::unique_ptr<IUpdateSession>* out) {
  std::shared_ptr<UpdateHistoryRecord> record;
  if (HRESULT hr = ReadRecord(&record); hr < 0) return hr;
  HRESULT hr = StepResult(*record, "CoCreateInstance");
  if (hr < 0) return hr;
  *out = std::make_unique<IUpdateSession>(std::move(record));
  return S_OK;
}

}  // namespace win
