#include "plugins/common/record_fields.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace record_fields
