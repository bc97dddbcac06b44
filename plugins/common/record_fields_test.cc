#include "plugins/common/record_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace record_fields {
namespace {

struct Sample {
  int32_t count = -1;
  std::string name = "unset";
  bool on = false;  // "inner" in JSON
  bool operator==(const Sample&) const = default;
};

const auto kFields = std::make_tuple(Field<Sample, int32_t>{"count", &Sample::count},
                                     Field<Sample, std::string>{"name", &Sample::name},
                                     Field<Sample, bool>{"on", &Sample::on, "inner"});

TEST(RecordFieldsTest, OneListWritesAndReadsBack) {
  nlohmann::json j;
  Write(j, Sample{7, "x", true}, kFields);
  EXPECT_EQ(j.dump(), R"({"count":7,"inner":{"on":true},"name":"x"})");
  Sample read;
  ASSERT_TRUE(Read<Strict>(j, &read, kFields));
  EXPECT_EQ(read, (Sample{7, "x", true}));
}

TEST(RecordFieldsTest, ThePolicyDecidesAboutMembersOfTheWrongKind) {
  struct Case {
    const char* text;
    bool strict_ok;
    Sample lenient;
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
    Sample strict;
    EXPECT_EQ(Read<Strict>(j, &strict, kFields), c.strict_ok);
    Sample lenient;
    EXPECT_TRUE(Read<Lenient>(j, &lenient, kFields));
    EXPECT_EQ(lenient, c.lenient);
  }
}

struct Listed {
  std::vector<int32_t> numbers = {9};
  bool operator==(const Listed&) const = default;
};

TEST(RecordFieldsTest, LenientItemsSkipsItemsOfTheWrongKindWhereLenientDropsTheList) {
  const auto fields = std::make_tuple(Field<Listed, std::vector<int32_t>>{"numbers", &Listed::numbers});
  struct Case {
    const char* text;
    std::vector<int32_t> lenient;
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
    Listed lenient;
    EXPECT_TRUE(Read<Lenient>(j, &lenient, fields));
    EXPECT_EQ(lenient.numbers, c.lenient);
    Listed items;
    EXPECT_TRUE(Read<LenientItems>(j, &items, fields));
    EXPECT_EQ(items.numbers, c.items);
  }
}

struct Coded {
  uint32_t status = 7;
  uint32_t count = 7;
  std::array<std::string, 3> slots = {"a", "b", "c"};
  std::vector<std::pair<std::string, int32_t>> pairs;
  bool operator==(const Coded&) const = default;
};

const auto kCodedFields =
    std::make_tuple(Code{"status", &Coded::status}, Field{"count", &Coded::count}, Field{"slots", &Coded::slots},
                    Field{"pairs", &Coded::pairs});

TEST(RecordFieldsTest, CodesTakeNoBooleanAndRowsKeepTheirGoodSlots) {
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
    EXPECT_TRUE(Read<LenientItems>(nlohmann::json::parse(c.text), &items, kCodedFields));
    EXPECT_EQ(items, c.items);
  }
}

TEST(RecordFieldsTest, ReadFreshReplacesTheRecordOnlyWhenThePolicyTakesIt) {
  Sample record{5, "kept", true};
  EXPECT_FALSE(ReadFresh<Strict>(nlohmann::json::parse(R"({"count":"3"})"), &record, kFields));
  EXPECT_EQ(record, (Sample{5, "kept", true}));
  EXPECT_TRUE(ReadFresh<Strict>(nlohmann::json::parse(R"({"count":3})"), &record, kFields));
  EXPECT_EQ(record, (Sample{3, "unset", false}));
  EXPECT_TRUE(ReadFresh<Lenient>(nlohmann::json::parse(R"({"count":"3"})"), &record, kFields));
  EXPECT_EQ(record, Sample{});
}

TEST(RecordFieldsTest, ItemsOfKeepsTheElementsOfTheirKind) {
  EXPECT_EQ(ItemsOf<int32_t>(nlohmann::json::parse(R"([1,"x",2.5,null,true])")), (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(ItemsOf<uint64_t>(nlohmann::json::parse(R"([true,-3])")), (std::vector<uint64_t>{0}));
  EXPECT_TRUE(ItemsOf<std::string>(nlohmann::json::parse(R"({"a":"b"})")).empty());
}

}  // namespace
}  // namespace record_fields
