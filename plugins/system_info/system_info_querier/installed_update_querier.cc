/*
 * Turns the Windows update agent's history into records. CollectInstalledUpdates goes from session
 * to searcher to entry collection, where a failing step ends the whole query, then lets ReadEntry
 * fill one record per entry, where a failing getter costs just the fields it feeds.
 */
#include "plugins/system_info/system_info_querier/installed_update_querier.h"

#include <memory>

#include "base/logging.h"
#include "plugins/system_info/system_info_querier/query_action.h"
#include "win/time.h"
#include "win/update_history.h"
#include "win/utf.h"

namespace zel::plugin::system_info_querier {

namespace {

void TakeString(win::HRESULT hr, const win::Bstr& text, std::string* out) {
  // Non-negative codes are successes; a success may still come without text, and then the field
  // keeps its default.
  if (hr >= 0 && text) *out = win::Utf16ToUtf8(*text);
}

InstalledUpdateInfo ReadEntry(const win::IUpdateHistoryEntry& entry) {
  InstalledUpdateInfo info;
  double date = 0;
  win::SYSTEMTIME st;
  uint64_t file_time = 0;
  // The chain stops at the first failure, so st is read only once it is filled, and a date that
  // does not convert leaves install_time alone.
  if (entry.get_Date(&date) >= 0 && win::VariantTimeToSystemTime(date, &st) &&
      win::SystemTimeToFileTime(st, &file_time))
    info.install_time = win::FileTimeToUnixMs(file_time);
  win::Bstr text;
  TakeString(entry.get_Title(&text), text, &info.title);
  // Emptied before the next getter so that one succeeding without a text cannot hand on the title.
  text.reset();
  TakeString(entry.get_Description(&text), text, &info.description);
  win::HRESULT result = 0;
  // Made unsigned so that a failure such as -2147024894 is kept as 2147942402.
  if (entry.get_HResult(&result) >= 0) info.hresult = static_cast<uint32_t>(result);
  int32_t code = 0;
  if (entry.get_ResultCode(&code) >= 0) info.result = UpdateResultName(code);
  text.reset();
  TakeString(entry.get_ServiceID(&text), text, &info.service_id);
  std::unique_ptr<win::IUpdateIdentity> identity;
  if (entry.get_UpdateIdentity(&identity) >= 0 && identity) {
    text.reset();
    TakeString(identity->get_UpdateID(&text), text, &info.update_id);
    win::LONG revision = 0;
    if (identity->get_RevisionNumber(&revision) >= 0) info.revision_number = revision;
  }
  return info;
}

}  // namespace

InstalledUpdateQuerier::~InstalledUpdateQuerier() = default;

bool InstalledUpdateQuerier::Init() {
  RegisterQueryAction<InstalledUpdateInfo>(this, &CollectInstalledUpdates);
  return true;
}

void InstalledUpdateQuerier::Uninit() {}

std::string UpdateResultName(int32_t result_code) {
  static constexpr const char* kNames[] = {"NotStarted", "InProgress", "Succeeded",
                                           "SucceededWithErrors", "Failed", "Aborted"};
  // The code is the index into the table, so this check has to come before the access; 4 gives
  // Failed, 6 and -1 give an empty string.
  if (result_code < 0 || result_code >= static_cast<int32_t>(std::size(kNames))) return {};
  return kNames[result_code];
}

bool CollectInstalledUpdates(std::vector<InstalledUpdateInfo>* list) {
  list->clear();
  // The engine thread is a single-threaded apartment already.
  auto failed = [](win::HRESULT hr, const char* text) {
    if (hr >= 0) return false;
    LOG(ERROR) << text << hr;
    return true;
  };
  std::unique_ptr<win::IUpdateSession> session;
  if (failed(win::CreateUpdateSession(&session), "CoCreateInstance failed: ")) return false;
  std::unique_ptr<win::IUpdateSearcher> searcher;
  if (failed(session->CreateUpdateSearcher(&searcher), "CreateUpdateSearcher failed: ")) return false;
  win::LONG total = 0;
  if (failed(searcher->GetTotalHistoryCount(&total), "GetTotalHistoryCount failed: ")) return false;
  std::unique_ptr<win::IUpdateHistoryEntryCollection> collection;
  if (failed(searcher->QueryHistory(0, total, &collection), "QueryHistory failed: ")) return false;
  win::LONG count = 0;
  if (failed(collection->get_Count(&count), "get_Count failed: ")) return false;
  // Bounded by the collection's own count, which need not equal the total asked for.
  for (win::LONG i = 0; i < count; ++i) {
    std::unique_ptr<win::IUpdateHistoryEntry> entry;
    if (collection->get_Item(i, &entry) < 0 || !entry) continue;
    list->push_back(ReadEntry(*entry));
  }
  return true;
}

}  // namespace zel::plugin::system_info_querier
