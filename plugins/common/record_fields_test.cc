/*
 * Each test feeds JSON text to the readers of record_fields and compares the record that comes
 * out, so the tables of cases fix what a member of the wrong kind does under each options value. A
 * tuple of fields pairs JSON keys with member pointers; Read fills a record in place, ReadFresh
 * replaces it, ReadValue takes a lone value and Take sets one field found through a KeyIndex.
 * Records that nest in others declare a ReadFields overload beside them, which hands the caller's
 * options down. The member defaults of the sample records matter, since they show whether a field
 * was kept, reset or read.
 */
#include "plugins/common/record_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace record_fields {
namespace {


// The defaults of count and name differ from their types' empty values, so a field that was left
// alone can be told from one set to 0 or "".
struct Sample {
  int32_t count = -1;
  std::string name = "unset";
  bool on = false;  // "inner" in JSON
  bool operator==(const Sample&) const = default;
};

// The third argument of a Field is the key of the object that holds the member, so `on` is written
// and read as {"inner":{"on":true}} while the other two sit at the top level.
const auto kFields = std::make_tuple(Field{"count", &Sample::count},
                                     Field{"name", &Sample::name},
                                     Field{"on", &Sample::on, "inner"});

TEST(RecordFieldsTest, OneListWritesAndReadsBack) {
  nlohmann::json j;
  Write(j, Sample{7, "x", true}, kFields);
  // nlohmann::json keeps object keys sorted, so the dump has "inner" before "name" although the
  // tuple lists name first.
  EXPECT_EQ(j.dump(), R"({"count":7,"inner":{"on":true},"name":"x"})");
  Sample read;
  ASSERT_TRUE(Read(j, &read, kFields, kFailing));
  EXPECT_EQ(read, (Sample{7, "x", true}));
}

TEST(RecordFieldsTest, FailOrSkipAMemberOfTheWrongKind) {
  // Each text is read in two modes: `read_when_failing` is the result with kFailing, `skipped` the
  // record left by kSkipping. For {"count":"3","name":"n"} the first read fails, while the second
  // keeps count at -1 and still takes the name. A root that is no object, [1], fails the first and
  // leaves plain defaults in the second.
  struct Case {
    const char* text;
    bool read_when_failing;
    Sample skipped;
  } cases[] = {
      {R"({})", true, {}},
      {R"({"count":3})", true, {3, "unset", false}},
      {R"({"count":"3","name":"n"})", false, {-1, "n", false}},
      {R"({"name":null,"inner":{"on":true}})", false, {-1, "unset", true}},
      {R"({"inner":[true],"count":2})", false, {2, "unset", false}},
      {R"([1])", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const nlohmann::json j = nlohmann::json::parse(c.text);
    // Only the result of the failing read is compared; the test pins nothing about the fields such
    // a read leaves behind.
    Sample failing;
    EXPECT_EQ(Read(j, &failing, kFields, kFailing), c.read_when_failing);
    Sample skipped;
    EXPECT_TRUE(Read(j, &skipped, kFields, kSkipping));
    EXPECT_EQ(skipped, c.skipped);
  }
}

// The default {9} separates a list that was passed over, still {9}, from one that was read and
// lost its items, which is empty.
struct Listed {
  std::vector<int32_t> numbers = {9};
  bool operator==(const Listed&) const = default;
};

TEST(RecordFieldsTest, SkippingItemsKeepsTheGoodItemsWhereSkipDropsTheList) {
  const auto fields = std::make_tuple(Field{"numbers", &Listed::numbers});
  // With [1,"x",null,3] kSkipping passes over the whole list and {9} stays, while kSkippingItems
  // gives {1, 3}. With ["x"] the latter gives an empty list, not the default. Skipping items
  // concerns elements alone: an object in place of the array leaves {9} in both modes.
  struct Case {
    const char* text;
    std::vector<int32_t> skipped;
    std::vector<int32_t> items;
  } cases[] = {
      {R"({"numbers":[1,2]})", {1, 2}, {1, 2}},
      {R"({"numbers":[1,"x",null,3]})", {9}, {1, 3}},
      {R"({"numbers":["x"]})", {9}, {}},
      {R"({"numbers":{"a":1}})", {9}, {9}},
      {R"({})", {9}, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const nlohmann::json j = nlohmann::json::parse(c.text);
    Listed skipped;
    EXPECT_TRUE(Read(j, &skipped, fields, kSkipping));
    EXPECT_EQ(skipped.numbers, c.skipped);
    Listed items;
    EXPECT_TRUE(Read(j, &items, fields, kSkippingItems));
    EXPECT_EQ(items.numbers, c.items);
  }
}

// Starting at 7 makes the outcomes distinct: 7 is a kept field, 1 a boolean taken as a number and
// 0 a clamped negative.
struct Coded {
  uint32_t status = 7;
  uint32_t count = 7;
  std::array<std::string, 3> slots = {"a", "b", "c"};
  std::vector<std::pair<std::string, int32_t>> pairs;
  bool operator==(const Coded&) const = default;
};

// status and count have the same type and differ only in Code against Field, so the member true
// leaves status at 7 but sets count to 1.
const auto kCodedFields =
    std::make_tuple(Code{"status", &Coded::status}, Field{"count", &Coded::count}, Field{"slots", &Coded::slots},
                    Field{"pairs", &Coded::pairs});

TEST(RecordFieldsTest, CodesTakeNoBooleanAndRowsKeepTheirGoodSlots) {
  // A fixed row is matched by position: ["x",1,"z","w"] sets slots 0 and 2, keeps "b" where the 1
  // stands and ignores the fourth item; a shorter row leaves the remaining slots alone. A pair
  // needs exactly two values of the right kinds, so ["k"] and [1,"k"] are dropped and their
  // neighbours stay.
  struct Case {
    const char* text;
    Coded items;
  } cases[] = {
      {R"({"status":true,"count":true})", {7, 1, {"a", "b", "c"}, {}}},
      {R"({"status":2.5,"count":-1})", {2, 0, {"a", "b", "c"}, {}}},
      {R"({"slots":["x",1,"z","w"]})", {7, 7, {"x", "b", "z"}, {}}},
      {R"({"slots":["x"],"pairs":[["k",1],["k"],[1,"k"],["j",2]]})", {7, 7, {"x", "b", "c"}, {{"k", 1}, {"j", 2}}}},
      {R"({"slots":"x","pairs":{}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Coded items;
    EXPECT_TRUE(Read(nlohmann::json::parse(c.text), &items, kCodedFields, kSkippingItems));
    EXPECT_EQ(items, c.items);
  }
}

TEST(RecordFieldsTest, ReadFreshReplacesTheRecordOnlyWhenTheReadDoesNotFail) {
  Sample record{5, "kept", true};
  // A failed read must leave the caller's record whole, with none of its fields changed.
  EXPECT_FALSE(ReadFresh(nlohmann::json::parse(R"({"count":"3"})"), &record, kFields, kFailing));
  EXPECT_EQ(record, (Sample{5, "kept", true}));
  // The name becomes "unset", not "kept": a member missing from the JSON takes the default of a
  // new record, where a plain Read would leave the old value.
  EXPECT_TRUE(ReadFresh(nlohmann::json::parse(R"({"count":3})"), &record, kFields, kFailing));
  EXPECT_EQ(record, (Sample{3, "unset", false}));
  // Skipping the bad count still counts as a successful read, so the old record is replaced, here
  // by nothing but defaults.
  EXPECT_TRUE(ReadFresh(nlohmann::json::parse(R"({"count":"3"})"), &record, kFields, kSkipping));
  EXPECT_EQ(record, Sample{});
}

TEST(RecordFieldsTest, ALoneListSkippingItemsKeepsTheElementsOfTheirKind) {
  std::vector<int32_t> numbers;
  // For a 32-bit element 2.5 is cut to 2 and true becomes 1, so only "x" and null are dropped.
  EXPECT_TRUE(ReadValue(nlohmann::json::parse(R"([1,"x",2.5,null,true])"), &numbers, kSkippingItems));
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 1}));
  std::vector<uint64_t> wide;
  // A 64-bit element takes no boolean, so true is dropped; -3 is a number and stays, clamped to 0.
  EXPECT_TRUE(ReadValue(nlohmann::json::parse(R"([true,-3])"), &wide, kSkippingItems));
  EXPECT_EQ(wide, (std::vector<uint64_t>{0}));
  std::vector<std::string> strings{"kept"};
  // Skipping items does not cover a value that is no list at all: the call returns false and the
  // vector keeps its contents.
  EXPECT_FALSE(ReadValue(nlohmann::json::parse(R"({"a":"b"})"), &strings, kSkippingItems));
  EXPECT_EQ(strings, (std::vector<std::string>{"kept"}));
}

struct Leaf {
  int32_t n = 0;
  std::string label;  // "label" in "text"
  bool operator==(const Leaf&) const = default;
};

// `extra` is raw JSON and takes a value of any kind, such as [null], so it has no wrong kind to
// refuse.
struct Tree {
  std::string name;
  std::vector<Leaf> leaves;
  std::map<std::string, Leaf> by_key;
  nlohmann::json extra;
  bool operator==(const Tree&) const = default;
};

const auto kLeafFields = std::make_tuple(Field{"n", &Leaf::n},
                                         Field{"label", &Leaf::label, "text"});
// The order of this tuple decides which member a refusal names. For {"name":1,"leaves":3} that is
// "name", although the parsed object holds its keys sorted, with "leaves" first.
const auto kTreeFields = std::make_tuple(Field{"name", &Tree::name},
                                         Field{"leaves", &Tree::leaves},
                                         Field{"by_key", &Tree::by_key},
                                         Field{"extra", &Tree::extra});

// nlohmann::json finds this by ADL when it converts a Leaf, also one inside a vector or a map, as
// in the members of Tree.
void to_json(nlohmann::json& j, const Leaf& v) { Write(j, v, kLeafFields); }

// The options must be passed on as they came: they carry the mode and the Refusal pointer, without
// which a refusal inside a Leaf could not be named by its full path.
bool ReadFields(const nlohmann::json& j, Leaf* out, const Options& options) {
  return Read(j, out, kLeafFields, options);
}

TEST(RecordFieldsTest, RefusalNamesTheFirstMemberOfTheWrongKindWithItsPath) {
  // In {"leaves":[{}, {"n":1.5}]} item 0 is fine, since missing members are no error; item 1 has a
  // fraction where kRefuse wants an integer, so the path is "leaves[1].n". Map entries add their
  // key instead of an index, as in "by_key.a.n", and the enclosing object of a nested field is
  // part of the path, as in "leaves[0].text.label".
  struct Case {
    const char* text;
    const char* path;  // empty: read
    const char* expected;
  } cases[] = {
      {R"({"name":"t","leaves":[{"n":1,"text":{"label":"a"}}],"by_key":{"k":{}},"extra":[null]})", "", ""},
      {R"({"name":null})", "name", "string"},
      {R"({"leaves":{}})", "leaves", "array of objects"},
      {R"({"leaves":[{}, 3]})", "leaves[1]", "object"},
      {R"({"leaves":[{}, {"n":1.5}]})", "leaves[1].n", "integer"},
      {R"({"leaves":[{"text":[]}]})", "leaves[0].text", "object"},
      {R"({"leaves":[{"text":{"label":7}}]})", "leaves[0].text.label", "string"},
      {R"({"by_key":{"a":{},"b":"x"}})", "by_key.b", "object"},
      {R"({"by_key":{"a":{"n":"1"}}})", "by_key.a.n", "integer"},
      {R"({"name":1,"leaves":3})", "name", "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tree tree;
    // A new Refusal for each case keeps the path of one refused text out of the next check.
    Refusal refusal;
    const bool read = Read(nlohmann::json::parse(c.text), &tree, kTreeFields, {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal});
    // `*c.path` is the first character, so this expects success exactly when the path is the empty
    // string.
    EXPECT_EQ(read, !*c.path);
    EXPECT_EQ(refusal.path, c.path);
    EXPECT_EQ(refusal.expected, c.expected);
  }
  Tree tree;
  Refusal refusal;
  ASSERT_TRUE(Read(nlohmann::json::parse(cases[0].text), &tree, kTreeFields, {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal}));
  EXPECT_EQ(tree, (Tree{"t", {{1, "a"}}, {{"k", {}}}, nlohmann::json::parse("[null]")}));
  Tree again;
  // The Refusal can be used again because the read before it succeeded, which leaves the path
  // empty, as the first case checks. Writing the tree and reading it back must give an equal tree.
  EXPECT_TRUE(Read(Written(tree, kTreeFields), &again, kTreeFields, {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal}));
  EXPECT_EQ(again, tree);
}

TEST(RecordFieldsTest, RefusalNamesTheKindOfAList) {
  std::vector<std::vector<std::string>> nested;
  std::vector<int32_t> numbers;
  Refusal refusal;
  const Options refuse{.wrong_kind = WrongKind::kRefuse, .refusal = &refusal};
  // A lone list has no member name, so the path starts with the index: item 1 is a string where an
  // array of strings belongs.
  EXPECT_FALSE(ReadValue(nlohmann::json::parse(R"([["a"],"b"])"), &nested, refuse));
  EXPECT_EQ(refusal.Text(), "[1] is not of type array of strings");
  // The path and kind of the earlier refusal are cleared before the same object, to which `refuse`
  // still points, is used again.
  refusal = {};
  struct Lists {
    std::vector<std::vector<std::string>> lists;
  } holder;
  EXPECT_FALSE(Read(nlohmann::json::parse(R"({"lists":{"a":1}})"), &holder,
                    std::make_tuple(Field{"lists", &Lists::lists}), refuse));
  // Only one level of nesting is spelled out: a list of lists of strings is called "array of
  // arrays".
  EXPECT_EQ(refusal.Text(), "lists is not of type array of arrays");
  refusal = {};
  EXPECT_FALSE(ReadValue(nlohmann::json::parse(R"(true)"), &numbers, refuse));
  EXPECT_EQ(refusal.expected, "array of integers");
}

struct Part {
  uint32_t id = 0;
  std::string label;
  bool operator==(const Part&) const = default;
};

// The default -1 of `state` is not the 0 of its type, so the cases show that a refused code goes
// back to the record's own default.
struct Whole {
  int32_t state = -1;  // a code
  float ratio = 0;
  std::vector<Part> parts;
  Part main;
  bool operator==(const Whole&) const = default;
};

const auto kPartFields =
    std::make_tuple(Field{"id", &Part::id}, Field{"label", &Part::label});
const auto kWholeFields =
    std::make_tuple(Code{"state", &Whole::state}, Field{"ratio", &Whole::ratio},
                    Field{"parts", &Whole::parts}, Field{"main", &Whole::main});

bool ReadFields(const nlohmann::json& j, Part* out, const Options& options) {
  return Read(j, out, kPartFields, options);
}

TEST(RecordFieldsTest, DefaultTakesNoBooleanForANumberAndReadsEveryItem) {
  // In the third case {"label":5} is an object and therefore an item of the right kind with one
  // bad member; it is 7 and null that make kSkipping drop the list. In the fourth, 4294967297 is
  // one more than 2^32 and would wrap to 1, but clamping gives 4294967295.
  struct Case {
    const char* text;
    Whole kind_or_default;
    Whole skipped;
  } cases[] = {
      {R"({"state":2,"ratio":0.5,"parts":[{"id":1,"label":"a"}],"main":{"id":2}})",
       {2, 0.5f, {{1, "a"}}, {2, ""}},
       {2, 0.5f, {{1, "a"}}, {2, ""}}},
      // A boolean: the code keeps its default under both, a float takes it
      // only with kSkipping.
      {R"({"state":true,"ratio":true,"main":{"id":true}})", {-1, 0, {}, {}}, {-1, 1, {}, {1, ""}}},
      // An item of another kind is a default item, where kSkipping drops the list.
      {R"({"parts":[{"id":3},7,null,{"label":5}],"main":[]})", {-1, 0, {{3, ""}, {}, {}, {}}, {}}, {}},
      // Out of range: clamped; a fraction is cut; a negative id is 0.
      {R"({"state":1e20,"parts":[{"id":4294967297},{"id":-5},{"id":2.9}]})",
       {2147483647, 0, {{4294967295u, ""}, {0, ""}, {2, ""}}, {}},
       {2147483647, 0, {{4294967295u, ""}, {0, ""}, {2, ""}}, {}}},
      {R"([{"state":1}])", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const nlohmann::json j = nlohmann::json::parse(c.text);
    Whole kind_or_default;
    ReadFresh(j, &kind_or_default, kWholeFields, kDefaulting);
    EXPECT_EQ(kind_or_default, c.kind_or_default);
    Whole skipped;
    ReadFresh(j, &skipped, kWholeFields, kSkipping);
    EXPECT_EQ(skipped, c.skipped);
  }
}

TEST(RecordFieldsTest, DefaultKeepsItForANegativeUnsignedAndSkippingItemsSkipsOthers) {
  // With a default of 10 a negative number that resets the field can be told from one clamped to
  // 0, which a default of 0 would hide.
  struct Limits {
    uint32_t limit = 10;
    std::vector<Part> parts;
  };
  const auto fields = std::make_tuple(Field{"limit", &Limits::limit}, Field{"parts", &Limits::parts});
  const nlohmann::json j = nlohmann::json::parse(R"({"limit":-1,"parts":[{"id":1},"x",{"id":2}]})");
  Limits every;
  ReadFresh(j, &every, fields, kDefaulting);
  EXPECT_EQ(every.limit, 10u);
  EXPECT_EQ(every.parts, (std::vector<Part>{{1, ""}, {}, {2, ""}}));
  Limits items;
  // The "x" that became a default item above is left out here, so two parts remain instead of
  // three.
  ReadFresh(j, &items, fields, kDefaultingItems);
  EXPECT_EQ(items.parts, (std::vector<Part>{{1, ""}, {2, ""}}));
  // Cutting the fraction of -0.5 would give 0, but the sign counts first: the value is negative
  // and the field takes its default.
  ReadFresh(nlohmann::json::parse(R"({"limit":-0.5})"), &every, fields, kDefaulting);
  EXPECT_EQ(every.limit, 10u);
}

TEST(RecordFieldsTest, TakeSetsTheFieldOfTheKeyAsTheDocumentReaderReadsIt) {
  // Find gives the position of a key in the tuple, or the number of fields, here 2, for a key that
  // is not the record's own.
  const KeyIndex keys(kPartFields);
  const KeyIndex whole_keys(std::make_tuple(Field{"id", &Part::id}, Field{"label", &Part::label, "inner"}));
  EXPECT_EQ(keys.Find("label"), 1u);
  EXPECT_EQ(keys.Find("other"), 2u);
  EXPECT_EQ(whole_keys.Find("label"), 2u) << "a nested field is not the record's own";
  Part part{9, "x"};
  Take(kPartFields, keys.Find("label"), std::string_view("y"), &part, kDefaulting);
  EXPECT_EQ(part, (Part{9, "y"}));
  // The text "7" is not parsed as a number. Unlike Read with a skipping mode, Take does not keep
  // the old value either: id goes from 9 to 0.
  Take(kPartFields, keys.Find("id"), std::string_view("7"), &part, kDefaulting);
  EXPECT_EQ(part, (Part{0, "y"}));
  Take(kPartFields, keys.Find("id"), nlohmann::json(7), &part, kDefaulting);
  Take(kPartFields, keys.Find("label"), nlohmann::json(true), &part, kDefaulting);
  EXPECT_EQ(part, (Part{7, ""}));
  // The index one past the last field is accepted and changes nothing, so the result of Find can
  // be passed on without a check.
  Take(kPartFields, keys.Find("other"), nlohmann::json(1), &part, kDefaulting);
  EXPECT_EQ(part, (Part{7, ""}));
}


struct Inner {
  int32_t n = 5;
  bool operator==(const Inner&) const = default;
};

struct Outer {
  Inner inner;
  std::vector<Inner> list;
  uint8_t low = 0;
  int32_t code = 0;
  bool operator==(const Outer&) const = default;
};

// n defaults to 5, so a default Inner differs both from {"n":1} and from a boolean read as 1.
const auto kInnerFields = std::make_tuple(Field{"n", &Inner::n});
const auto kOuterFields = std::make_tuple(Field{"inner", &Outer::inner}, Field{"list", &Outer::list},
                                          LowByte{"low", &Outer::low}, Code{"code", &Outer::code});

bool ReadFields(const nlohmann::json& j, Inner* out, const Options& options) {
  return Read(j, out, kInnerFields, options);
}

TEST(RecordFieldsTest, TheOptionsDecideAndNestedRecordsReadByTheSameOptions) {
  const nlohmann::json j = nlohmann::json::parse(R"({"inner":{"n":true},"list":[{"n":1},2,{"n":"x"}],"low":300})");
  // Both levels follow the same options: {"n":true} gives 1 when skipping and 5 when defaulting.
  // In the list the 2 is no record, so it drops the list, is skipped, or becomes {5}; {"n":"x"} is
  // a record and stays as {5} wherever the list survives. 300 is 256 + 44, hence low is 44
  // throughout.
  struct Case {
    Options options;
    bool read;
    Outer outer;
  } cases[] = {
      {{.wrong_kind = WrongKind::kSkip}, true, {{1}, {}, 44, 0}},
      {{.wrong_kind = WrongKind::kSkip, .skip_items = true}, true, {{1}, {{1}, {5}}, 44, 0}},
      {{.wrong_kind = WrongKind::kDefault}, true, {{5}, {{1}, {5}, {5}}, 44, 0}},
      {{.wrong_kind = WrongKind::kDefault, .skip_items = true}, true, {{5}, {{1}, {5}}, 44, 0}},
  };
  for (const Case& c : cases) {
    // Doubling the mode leaves room for the flag, so each case gets a trace number of its own,
    // from 2 to 5.
    SCOPED_TRACE(static_cast<int>(c.options.wrong_kind) * 2 + c.options.skip_items);
    Outer outer;
    EXPECT_EQ(ReadFresh(j, &outer, kOuterFields, c.options), c.read);
    EXPECT_EQ(outer, c.outer);
  }
  Inner inner;
  // A boolean is no number for kFail, so {"n":true} fails. `j` is const, so `j["inner"]` needs the
  // key to be present.
  EXPECT_FALSE(ReadFresh(j["inner"], &inner, kInnerFields, {.wrong_kind = WrongKind::kFail}));
  Refusal refusal;
  Outer outer;
  EXPECT_FALSE(Read(nlohmann::json::parse(R"({"list":[{"n":1},{"n":1.5}]})"), &outer, kOuterFields,
                    {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal}));
  EXPECT_EQ(refusal.Text(), "list[1].n is not of type integer");
  std::vector<Inner> failing;
  EXPECT_TRUE(ReadValue(nlohmann::json::parse(R"([{"n":2}])"), &failing, kFailing));
  EXPECT_EQ(failing, (std::vector<Inner>{{2}}));
  EXPECT_FALSE(ReadValue(nlohmann::json::parse(R"([{"n":"2"}])"), &failing, kFailing));
}

struct Mixed {
  uint8_t low = 1;
  int32_t code = -1;
  std::set<std::string> names = {"n"};
  bool operator==(const Mixed&) const = default;
};

const auto kMixedFields =
    std::make_tuple(LowByte{"low", &Mixed::low}, Code{"code", &Mixed::code}, Field{"names", &Mixed::names});

TEST(RecordFieldsTest, EveryModeReadsLowBytesCodesAndSetsByItsRule) {
  // The last case shows where modes part on range: 4294967296 is 2^32, which kFailing and kRefuse
  // narrow to 0, while the lenient modes clamp it to 2147483647. A low byte keeps its bits
  // instead, so -1 reads 255. In the first case the fraction 2.5 is cut to 2 except under kRefuse,
  // which turns it down.
  struct Case {
    const char* text;
    std::optional<Mixed> failing;  // none: the read fails
    Mixed skipped;                 // with and without skip_items: a set is taken whole
    Mixed defaulted;
    const char* refused;  // the refused member's path; empty: read as `failing`
  } cases[] = {
      {R"({"low":300,"code":2.5,"names":["b","a"]})", Mixed{44, 2, {"a", "b"}}, {44, 2, {"a", "b"}},
       {44, 2, {"a", "b"}}, "code"},
      {R"({"names":["a",1]})", std::nullopt, {}, {}, "names[1]"},
      {R"({"code":true,"names":"a"})", std::nullopt, {}, {}, "code"},
      {R"({"low":-1,"code":4294967296})", Mixed{255, 0, {"n"}}, {255, 2147483647, {"n"}},
       {255, 2147483647, {"n"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const nlohmann::json j = nlohmann::json::parse(c.text);
    Mixed failing;
    EXPECT_EQ(Read(j, &failing, kMixedFields, kFailing), c.failing.has_value());
    if (c.failing) {
      EXPECT_EQ(failing, *c.failing);
    }
    for (const Options& options : {kSkipping, kSkippingItems}) {
      Mixed skipped;
      EXPECT_TRUE(Read(j, &skipped, kMixedFields, options));
      EXPECT_EQ(skipped, c.skipped);
    }
    for (const Options& options : {kDefaulting, kDefaultingItems}) {
      Mixed defaulted;
      EXPECT_TRUE(Read(j, &defaulted, kMixedFields, options));
      EXPECT_EQ(defaulted, c.defaulted);
    }
    Mixed refused;
    Refusal refusal;
    EXPECT_EQ(Read(j, &refused, kMixedFields, {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal}), !*c.refused);
    EXPECT_EQ(refusal.path, c.refused);
    // The dereference relies on the table: a case with an empty `refused` must also give a
    // `failing` record.
    if (!*c.refused) {
      EXPECT_EQ(refused, *c.failing);
    }
  }
}

TEST(RecordFieldsTest, TakeReadsOneValueAsTheDocumentReaderWithTheOptions) {
  const KeyIndex keys(kOuterFields);
  const Options skip{.wrong_kind = WrongKind::kSkip};
  Outer outer{{7}, {{1}}, 3, 4};
  Take(kOuterFields, keys.Find("low"), nlohmann::json(300), &outer, skip);
  // Even with kSkip the code goes from 4 to 0, because Take replaces the field rather than keeping
  // it when the value does not fit.
  Take(kOuterFields, keys.Find("code"), nlohmann::json(true), &outer, skip);
  EXPECT_EQ(outer, (Outer{{7}, {{1}}, 44, 0}));
  // An empty object yields a new Inner with n at 5; the earlier 7 does not survive.
  Take(kOuterFields, keys.Find("inner"), nlohmann::json::object(), &outer, skip);
  Take(kOuterFields, keys.Find("list"), std::string_view("x"), &outer, skip);
  Take(kOuterFields, keys.Find("code"), nlohmann::json(2.5), &outer, skip);
  EXPECT_EQ(outer, (Outer{{5}, {}, 44, 2}));
  Take(kOuterFields, keys.Find("low"), nlohmann::json(301), &outer, {.wrong_kind = WrongKind::kDefault});
  EXPECT_EQ(outer.low, 45);
  // A low byte takes no boolean, so the field is reset to 0 instead of becoming 1.
  Take(kOuterFields, keys.Find("low"), nlohmann::json(true), &outer, {.wrong_kind = WrongKind::kDefault});
  EXPECT_EQ(outer.low, 0);
}

}  // namespace
}  // namespace record_fields
