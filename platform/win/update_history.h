// The update agent's history, behind calls shaped like the agent's COM
// interfaces: a session makes a searcher, the searcher counts and queries the
// history, the collection hands out entries, and every call answers an
// HRESULT. The history is kept in <machine root>/update_history.json:
//
//   {"fail": {"<step>": hresult, ...},
//    "entries": [{"date": <OLE date>, "title": "...", "description": "...",
//                 "service_id": "...", "update_id": "...", "revision_number": n,
//                 "result_code": n, "hresult": n, "fail": ["<getter>", ...]}, ...]}
//
// Steps: "CoCreateInstance", "CreateUpdateSearcher", "GetTotalHistoryCount",
// "QueryHistory", "get_Count"; a listed step answers its HRESULT. Getters of
// an entry ("get_Item" for the entry itself, "get_Date", "get_Title",
// "get_Description", "get_ResultCode", "get_HResult", "get_ServiceID",
// "get_UpdateIdentity", "get_UpdateID", "get_RevisionNumber") listed in its
// "fail" answer E_FAIL; a string member that is absent or null is a null
// string. No file is an empty history; a file that does not parse makes
// CoCreateInstance fail with E_FAIL.
//
// Without that file, in the program's layout, the history is apt's
// (package_records.h), newest run first: one entry per run that installed or
// upgraded packages, titled by its command line (else the package names),
// dated at its start, described by its package lists; InProgress (1) while
// apt is still running it, Succeeded (2) when it has an end record, Failed
// (4, E_FAIL) with an error record, else Aborted (5, E_ABORT). A damaged log
// is passed over; when no log can be read or parsed, CoCreateInstance fails
// with the first log's HRESULT.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "win/error_codes.h"

namespace win {

struct UpdateHistoryRecord;

// std::nullopt stands for a null BSTR.
using Bstr = std::optional<std::u16string>;

class IUpdateIdentity {
 public:
  IUpdateIdentity(std::shared_ptr<const UpdateHistoryRecord> record, size_t index);
  HRESULT get_UpdateID(Bstr* out) const;
  HRESULT get_RevisionNumber(LONG* out) const;

 private:
  std::shared_ptr<const UpdateHistoryRecord> record_;
  size_t index_;
};

class IUpdateHistoryEntry {
 public:
  IUpdateHistoryEntry(std::shared_ptr<const UpdateHistoryRecord> record, size_t index);
  HRESULT get_Date(double* ole_date) const;
  HRESULT get_Title(Bstr* out) const;
  HRESULT get_Description(Bstr* out) const;
  HRESULT get_ResultCode(int32_t* out) const;  // the agent's operation result code
  HRESULT get_HResult(HRESULT* out) const;
  HRESULT get_ServiceID(Bstr* out) const;
  HRESULT get_UpdateIdentity(std::unique_ptr<IUpdateIdentity>* out) const;

 private:
  std::shared_ptr<const UpdateHistoryRecord> record_;
  size_t index_;
};

class IUpdateHistoryEntryCollection {
 public:
  IUpdateHistoryEntryCollection(std::shared_ptr<const UpdateHistoryRecord> record, LONG start, LONG count);
  HRESULT get_Count(LONG* out) const;
  // E_INVALIDARG outside 0 .. count - 1.
  HRESULT get_Item(LONG index, std::unique_ptr<IUpdateHistoryEntry>* out) const;

 private:
  std::shared_ptr<const UpdateHistoryRecord> record_;
  LONG start_;
  LONG count_;
};

class IUpdateSearcher {
 public:
  explicit IUpdateSearcher(std::shared_ptr<const UpdateHistoryRecord> record);
  HRESULT GetTotalHistoryCount(LONG* out) const;
  // Entries start .. start + count - 1 that exist; E_INVALIDARG for a
  // negative start or count.
  HRESULT QueryHistory(LONG start, LONG count, std::unique_ptr<IUpdateHistoryEntryCollection>* out) const;

 private:
  std::shared_ptr<const UpdateHistoryRecord> record_;
};

class IUpdateSession {
 public:
  explicit IUpdateSession(std::shared_ptr<const UpdateHistoryRecord> record);
  HRESULT CreateUpdateSearcher(std::unique_ptr<IUpdateSearcher>* out) const;

 private:
  std::shared_ptr<const UpdateHistoryRecord> record_;
};

// CoCreateInstance(CLSID_UpdateSession, ..., IID_IUpdateSession): reads the
// history file of the current machine root.
HRESULT CreateUpdateSession(std::unique_ptr<IUpdateSession>* out);

}  // namespace win
