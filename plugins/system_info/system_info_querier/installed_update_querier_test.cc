/*
 * Checks the update query against a history file in JSON that names the entries and the calls that
 * should fail. A test creates the machine root, writes the file into it and then collects, in that
 * order. Covered are the early steps that end the query, entries and getters that fail alone, a
 * missing history and the result names.
 */
#include "plugins/system_info/system_info_querier/installed_update_querier.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "win/test_support.h"

namespace zel::plugin::system_info_querier {
namespace {

void WriteHistory(const win::testing::MachineRootForTest& root, const std::string& json) {
  win::testing::WriteFile(root.path() / "update_history.json", json);
}

TEST(InstalledUpdateTest, EachEarlyStepFailingAnswersFalseWithItsLine) {
  struct Case {
    const char* record;
    const char* line;
  };
  // Codes above the signed 32-bit range are logged as negative numbers: 2147746132 less 4294967296
  // is -2147221164.
  const Case cases[] = {
      {"not json", "CoCreateInstance failed: -2147467259"},
      {R"({"fail": {"CoCreateInstance": 2147746132}})", "CoCreateInstance failed: -2147221164"},
      {R"({"fail": {"CreateUpdateSearcher": -2147467259}})", "CreateUpdateSearcher failed: -2147467259"},
      {R"({"fail": {"GetTotalHistoryCount": 2147942405}})", "GetTotalHistoryCount failed: -2147024891"},
      {R"({"fail": {"QueryHistory": -2147467259}})", "QueryHistory failed: -2147467259"},
      {R"({"fail": {"get_Count": -2147467259}})", "get_Count failed: -2147467259"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    win::testing::MachineRootForTest root;
    WriteHistory(root, c.record);
    zc::testing::ScopedLogCapture logs;
    // Starts with a record so that the empty list below proves it was cleared.
    std::vector<InstalledUpdateInfo> list = {InstalledUpdateInfo{}};
    EXPECT_FALSE(CollectInstalledUpdates(&list));
    EXPECT_TRUE(list.empty());
    // A single line shows that the query stopped at the first failing step.
    ASSERT_EQ(logs.entries().size(), 1u);
    EXPECT_EQ(logs.entries()[0].severity, logging::LOGGING_ERROR);
    EXPECT_EQ(logs.entries()[0].message, c.line);
  }
}

TEST(InstalledUpdateTest, EntriesInAgentOrderBadEntriesAndGettersLeftOut) {
  win::testing::MachineRootForTest root;
  // 43572.5 is 2019-04-17 12:00:00 UTC.
  WriteHistory(root, R"({"entries": [
      {"date": 43572.5, "title": "Security update", "description": "Fixes", "service_id": "svc-1",
       "update_id": "u-1", "revision_number": 201, "result_code": 4, "hresult": 2147942402},
      {"title": "Gone", "fail": ["get_Item"]},
      {"date": 43572.5, "title": "No identity", "result_code": 2, "fail": ["get_UpdateIdentity", "get_Date"]},
      {"date": -700000, "result_code": 9, "update_id": "u-3", "revision_number": 7,
       "fail": ["get_RevisionNumber", "get_Title", "get_HResult", "get_ResultCode"], "hresult": 5}]})");
  std::vector<InstalledUpdateInfo> list;
  EXPECT_TRUE(CollectInstalledUpdates(&list));
  // Four entries are written, and the one whose get_Item fails adds no record.
  ASSERT_EQ(list.size(), 3u);

  InstalledUpdateInfo first;
  // 43572.5 days less the 25569 days from 1899-12-30 to 1970 is 18003.5 days, which is
  // 1555502400000 ms.
  first.install_time = 1555502400000;
  first.title = "Security update";
  first.description = "Fixes";
  first.service_id = "svc-1";
  first.update_id = "u-1";
  first.revision_number = 201;
  first.result = "Failed";
  first.hresult = 2147942402u;
  EXPECT_EQ(list[0], first);

  EXPECT_EQ(list[1].title, "No identity");
  // The entry has a date, but its getter fails; the result getter after it still counts.
  EXPECT_EQ(list[1].install_time, 0);
  EXPECT_EQ(list[1].result, "Succeeded");
  // Without an identity object neither the id nor the revision can be read.
  EXPECT_EQ(list[1].update_id, "");
  EXPECT_EQ(list[1].revision_number, 0);

  EXPECT_EQ(list[2].install_time, 0) << "a date before the year 100 does not convert";
  EXPECT_EQ(list[2].title, "");
  // The identity was there, so the id is kept although the revision getter fails.
  EXPECT_EQ(list[2].update_id, "u-3");
  EXPECT_EQ(list[2].revision_number, 0);
  EXPECT_EQ(list[2].result, "");
  EXPECT_EQ(list[2].hresult, 0u);
}

TEST(InstalledUpdateTest, NoHistoryIsAnEmptyList) {
  // No history file is written, which is expected to read as no entries rather than as an error.
  win::testing::MachineRootForTest root;
  std::vector<InstalledUpdateInfo> list;
  EXPECT_TRUE(CollectInstalledUpdates(&list));
  EXPECT_TRUE(list.empty());
}

TEST(InstalledUpdateTest, ResultNames) {
  const char* names[] = {"NotStarted", "InProgress", "Succeeded", "SucceededWithErrors", "Failed", "Aborted"};
  for (int32_t code = 0; code < 6; ++code) EXPECT_EQ(UpdateResultName(code), names[code]);
  EXPECT_EQ(UpdateResultName(6), "");
  EXPECT_EQ(UpdateResultName(-1), "");
}

}  // namespace
}  // namespace zel::plugin::system_info_querier
