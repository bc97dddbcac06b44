/*
 * Tests the event log calls from query text to rendered values. The first test checks which XPath
 * subset ParseEventQuery turns into a filter and which text it refuses. The second appends entries
 * to a log file, then reads them back through EvtQuery and repeated EvtNext calls, whose position
 * is carried by the query handle. The last renders single values out of an entry in memory,
 * without a log.
 */
#include "win/event_log.h"

#include <gtest/gtest.h>

#include "win/test_support.h"
#include "win/utf.h"

namespace win {
namespace {

// A structured query with line breaks inside the expression, so the parser has to cope with
// whitespace as well as the XML wrapper. The record bound is exclusive: 7 is out, 8 is in.
constexpr char16_t kExitQuery[] =
    u"\n<QueryList>\n  <Query Id='0' Path='Application'>\n    <Select Path='Application'>\n"
    u"      *[System[Provider[@Name='Microsoft-Windows-ProcessExitMonitor'] and \n"
    u"       (EventID=3000 or EventID=3001) and \n       (EventRecordID > 7)]]\n"
    u"    </Select>\n  </Query>\n</QueryList>\n";

EventLogEntry Entry(uint64_t record_id, const char* provider, uint16_t event_id) {
  EventLogEntry e;
  e.record_id = record_id;
  e.provider = provider;
  e.event_id = event_id;
  // The record id is folded into the time, so entries differ in time too and a rendered time can
  // be told from the id: record 42 gives 133000000000000042.
  e.time_created = 133000000000000000 + record_id;
  e.data = {{"param1", "C:\\a.exe"}};
  return e;
}

TEST(EventLogTest, ParsesTheQuerySubset) {
  std::optional<EventQueryFilter> f = ParseEventQuery("Application", kExitQuery);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->provider, "Microsoft-Windows-ProcessExitMonitor");
  EXPECT_EQ(f->event_ids, (std::vector<uint16_t>{3000, 3001}));
  EXPECT_EQ(f->record_id_above, 7u);

  // A bare expression without the XML wrapper is accepted too. Conditions left out stay unset, as
  // an empty id list and no record bound, rather than turning into values that match nothing.
  f = ParseEventQuery("Application", u"*[System[Provider[@Name='P']]]");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->event_ids.empty());
  EXPECT_FALSE(f->record_id_above);

  // Each query breaks one rule: no provider, an unsupported condition, "or" between provider and
  // id, an id above 65535, a record id beyond 64 bits, or a path that differs from the channel
  // passed in.
  const char16_t* refused[] = {
      u"",
      u"*",
      u"*[System[Level=2]]",
      u"*[System[Provider[@Name='P'] or (EventID=1)]]",
      u"*[System[Provider[@Name='P'] and (EventID=70000)]]",
      u"*[System[Provider[@Name='P'] and (EventRecordID > 99999999999999999999)]]",
      u"<QueryList><Query Id='0' Path='System'><Select Path='System'>*[System[Provider[@Name='P']]]"
      u"</Select></Query></QueryList>",
  };
  for (const char16_t* q : refused) EXPECT_FALSE(ParseEventQuery("Application", q)) << Utf16ToUtf8(q);
}

TEST(EventLogTest, QuerySelectsInLogOrderAndPagesThrough) {
  testing::MachineRootForTest root;
  DWORD error = 1;
  // No file: an empty log.
  EVT_HANDLE none = EvtQuery("Application", kExitQuery, EvtQueryChannelPath, &error);
  // A log that does not exist yet still yields a handle; the end shows only at the first EvtNext,
  // as ERROR_NO_MORE_ITEMS.
  ASSERT_TRUE(none);
  std::vector<EventLogEntry> got;
  EXPECT_FALSE(EvtNext(none, 10, &got, 5000, &error));
  EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);

  // Against the query, 5 fails the record bound, 9 the provider and 10 the event id. That leaves
  // 8, 11 and 12; 8 also shows that provider names compare without regard to case.
  std::vector<EventLogEntry> log = {Entry(5, "Microsoft-Windows-ProcessExitMonitor", 3000),
                                    Entry(8, "microsoft-windows-processexitmonitor", 3001),
                                    Entry(9, "Other", 3000),
                                    Entry(10, "Microsoft-Windows-ProcessExitMonitor", 1),
                                    Entry(11, "Microsoft-Windows-ProcessExitMonitor", 3000),
                                    Entry(12, "Microsoft-Windows-ProcessExitMonitor", 3000)};
  for (const EventLogEntry& e : log) ASSERT_EQ(AppendEventLogEntry("Application", e), ERROR_SUCCESS);
  {
    // One line that is no JSON and one that is JSON but no object: the reader must pass over both
    // without failing the query.
    std::string text = "not json\n[1]\n";
    std::FILE* f = std::fopen(EventLogFilePath("Application").c_str(), "a");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  EVT_HANDLE results = EvtQuery("Application", kExitQuery, EvtQueryChannelPath, &error);
  ASSERT_TRUE(results);
  // Three matches in pages of two: the first call gives 8 and 11, the second succeeds with 12
  // alone, and only the third reports the end.
  ASSERT_TRUE(EvtNext(results, 2, &got, 5000, &error));
  EXPECT_EQ(got, (std::vector<EventLogEntry>{log[1], log[4]}));
  ASSERT_TRUE(EvtNext(results, 2, &got, 5000, &error));
  EXPECT_EQ(got, (std::vector<EventLogEntry>{log[5]}));
  EXPECT_FALSE(EvtNext(results, 2, &got, 5000, &error));

  EXPECT_EQ(EvtQuery("Application", u"SELECT *", EvtQueryChannelPath, &error), nullptr);
  EXPECT_EQ(error, ERROR_EVT_INVALID_QUERY);
}

TEST(EventLogTest, RendersValuesByPath) {
  EventLogEntry e = Entry(42, "P", 3001);
  e.data["ExitingProcessId"] = "77";
  struct Case {
    const char* path;
    EvtVariant expected;
  };
  // Numbers and times come back in the integer member, text in the string member. A data name the
  // entry lacks and a system path that is not supported both give a default variant.
  const Case cases[] = {
      {"Event/System/EventID", {EvtVariantType::UInt16, 3001, u""}},
      {"Event/System/EventRecordID", {EvtVariantType::UInt64, 42, u""}},
      {"Event/System/TimeCreated/@SystemTime", {EvtVariantType::FileTime, 133000000000000042, u""}},
      {"Event/EventData/Data[@Name=\"ExitingProcessId\"]", {EvtVariantType::String, 0, u"77"}},
      {"Event/EventData/Data[@Name='param1']", {EvtVariantType::String, 0, u"C:\\a.exe"}},
      {"Event/EventData/Data[@Name=\"param4\"]", {}},
      {"Event/System/Level", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(EvtRenderValue(e, c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace win
