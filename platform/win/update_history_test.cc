/*
 * Tests the update history by writing update_history.json under a test machine root and walking
 * the chain from session to searcher, collection, entry and identity. Each link must succeed
 * before the next can be called, so those steps use ASSERT and the answers under test mostly use
 * EXPECT. The cases cover a missing file, an unusable one, recorded step results and recorded
 * getter failures.
 */
#include "win/update_history.h"

#include <gtest/gtest.h>

#include "win/test_support.h"

namespace win {
namespace {

TEST(UpdateHistoryTest, NoFileIsAnEmptyHistory) {
  testing::MachineRootForTest root;
  std::unique_ptr<IUpdateSession> session;
  ASSERT_EQ(CreateUpdateSession(&session), S_OK);
  std::unique_ptr<IUpdateSearcher> searcher;
  ASSERT_EQ(session->CreateUpdateSearcher(&searcher), S_OK);
  // Starts at -1 so that a 0 can only come from the call.
  LONG total = -1;
  ASSERT_EQ(searcher->GetTotalHistoryCount(&total), S_OK);
  EXPECT_EQ(total, 0);
}

TEST(UpdateHistoryTest, AFileThatDoesNotParseFailsTheFirstStep) {
  // The first text is broken JSON; the other two parse, but their top level is not an object.
  for (const char* text : {"{", "[]", "\"x\""}) {
    testing::MachineRootForTest root;
    root.WriteFile("update_history.json", text);
    std::unique_ptr<IUpdateSession> session;
    EXPECT_EQ(CreateUpdateSession(&session), E_FAIL) << text;
    EXPECT_EQ(session, nullptr);
  }
  // A history file that is there but cannot be read is no empty history.
  testing::MachineRootForTest root;
  // A folder with the file's name exists but cannot be read as a file.
  std::filesystem::create_directory(root.path() / "update_history.json");
  std::unique_ptr<IUpdateSession> session;
  EXPECT_EQ(CreateUpdateSession(&session), E_FAIL);
}

TEST(UpdateHistoryTest, StepsAnswerTheirRecordedResults) {
  testing::MachineRootForTest root;
  // One code is written as unsigned bits, the other signed; both forms are allowed. The failure of
  // get_Count does not show here, since QueryHistory fails first and gives no collection.
  root.WriteFile("update_history.json",
                     R"({"fail": {"QueryHistory": 2147942402, "get_Count": -2147467259},
                         "entries": [{}, {}]})");
  std::unique_ptr<IUpdateSession> session;
  ASSERT_EQ(CreateUpdateSession(&session), S_OK);
  std::unique_ptr<IUpdateSearcher> searcher;
  ASSERT_EQ(session->CreateUpdateSearcher(&searcher), S_OK);
  LONG total = 0;
  EXPECT_EQ(searcher->GetTotalHistoryCount(&total), S_OK);
  // Empty objects still count as entries.
  EXPECT_EQ(total, 2);
  std::unique_ptr<IUpdateHistoryEntryCollection> collection;
  EXPECT_EQ(searcher->QueryHistory(0, total, &collection), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(collection, nullptr);
}

TEST(UpdateHistoryTest, EntriesAndTheirGetters) {
  testing::MachineRootForTest root;
  root.WriteFile("update_history.json", R"({"entries": [
      {"date": 43572.5, "title": "Update A", "description": null, "service_id": "svc",
       "update_id": "u-1", "revision_number": 201, "result_code": 4, "hresult": 2147942402},
      {"title": "Broken", "fail": ["get_Item"]},
      {"title": "No identity", "fail": ["get_UpdateIdentity", "get_HResult"]},
      7]})");
  std::unique_ptr<IUpdateSession> session;
  ASSERT_EQ(CreateUpdateSession(&session), S_OK);
  std::unique_ptr<IUpdateSearcher> searcher;
  ASSERT_EQ(session->CreateUpdateSearcher(&searcher), S_OK);
  std::unique_ptr<IUpdateHistoryEntryCollection> collection;
  // Asks for more than there is: from index 1 only three of the four entries remain.
  ASSERT_EQ(searcher->QueryHistory(1, 10, &collection), S_OK);
  LONG count = 0;
  ASSERT_EQ(collection->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3) << "from index 1 to the end";

  ASSERT_EQ(searcher->QueryHistory(0, 4, &collection), S_OK);
  std::unique_ptr<IUpdateHistoryEntry> entry;
  ASSERT_EQ(collection->get_Item(0, &entry), S_OK);
  double date = 0;
  EXPECT_EQ(entry->get_Date(&date), S_OK);
  EXPECT_EQ(date, 43572.5);
  Bstr text;
  EXPECT_EQ(entry->get_Title(&text), S_OK);
  EXPECT_EQ(text, u"Update A");
  // text still holds the title, so the null below shows that the getter wrote to it.
  EXPECT_EQ(entry->get_Description(&text), S_OK);
  EXPECT_EQ(text, std::nullopt);
  HRESULT hr = 0;
  EXPECT_EQ(entry->get_HResult(&hr), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070002u);
  std::unique_ptr<IUpdateIdentity> identity;
  ASSERT_EQ(entry->get_UpdateIdentity(&identity), S_OK);
  LONG revision = 0;
  EXPECT_EQ(identity->get_RevisionNumber(&revision), S_OK);
  EXPECT_EQ(revision, 201);

  // A failed get_Item leaves entry as it was; the next line replaces it with the third entry.
  EXPECT_EQ(collection->get_Item(1, &entry), E_FAIL);
  ASSERT_EQ(collection->get_Item(2, &entry), S_OK);
  EXPECT_EQ(entry->get_Date(&date), E_FAIL) << "no date recorded";
  EXPECT_EQ(entry->get_UpdateIdentity(&identity), E_FAIL);
  EXPECT_EQ(entry->get_HResult(&hr), E_FAIL);
  EXPECT_EQ(collection->get_Item(3, &entry), E_FAIL) << "not an object";
  // Index 3 exists but fails as an entry, whereas 4 lies outside the collection, hence the
  // different code.
  EXPECT_EQ(collection->get_Item(4, &entry), E_INVALIDARG);
  EXPECT_EQ(collection->get_Item(-1, &entry), E_INVALIDARG);
}

}  // namespace
}  // namespace win
