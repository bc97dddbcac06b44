/*
 * Checks both ways into a brand record: the strict text parsers, including a write and reparse,
 * and the lenient user-data reader, which must let only three fields through.
 */
#include <gtest/gtest.h>

#include "plugins/brand_info/public/brand_records.h"

namespace {

using namespace zel::plugin::brand_info;

TEST(BrandRecordsTest, ReadsValueOrDefaultAndRoundTrips) {
  auto brand = ParseBasicBrandInfo(
      R"({"name":"acme","geo_config":[{"geo":"cn","download_test":{"test_limit_bytes":5}}]})");
  ASSERT_TRUE(brand);
  EXPECT_EQ(brand->name, "acme");
  EXPECT_EQ(brand->exe_filename, "");
  ASSERT_EQ(brand->geo_config.size(), 1u);
  EXPECT_EQ(brand->geo_config[0].download_test.test_limit_bytes, 5);
  EXPECT_TRUE(brand->geo_config[0].domain_list.empty());
  nlohmann::json j = *brand;
  // All 11 fields are written though the input named two, since defaults are written too.
  EXPECT_EQ(j.size(), 11u);
  // Comparing optionals also fails if the reparse gives nullopt.
  EXPECT_EQ(ParseBasicBrandInfo(j.dump()), brand);
  EXPECT_FALSE(ParseBasicBrandInfo(R"({"name":1})"));
  // A single brand object is not accepted in place of a list.
  EXPECT_FALSE(ParseBrandList(R"({"name":"a"})"));
  EXPECT_EQ(ParseBrandList("[]")->size(), 0u);
}

TEST(BrandRecordsTest, UserDataRecordGivesOnlyNameVersionAndExecutable) {
  nlohmann::json record = {{"exe_filename", "acme.exe"}, {"display_name", "Acme"},
                           {"version", "2.0"},           {"install_dir", "/etc"},
                           {"dump_dir", "/root"},        {"feedback", "file:///bin/sh"},
                           {"absolute_path", "/bin/sh"}, {"name", "acme"}};
  BasicBrandInfo b = BrandFromUserData(record);
  EXPECT_EQ(b.exe_filename, "acme.exe");
  EXPECT_EQ(b.display_name, "Acme");
  EXPECT_EQ(b.version, "2.0");
  // The record did carry these four members, so adding one to the user-data list would fail here.
  EXPECT_EQ(b.install_dir, "");
  EXPECT_EQ(b.dump_dir, "");
  EXPECT_EQ(b.feedback, "");
  EXPECT_EQ(b.absolute_path, "");
  EXPECT_EQ(BrandFromUserData(nlohmann::json::array()), BasicBrandInfo());
  // A member of another kind is passed over and the others are still read.
  b = BrandFromUserData({{"exe_filename", 7}, {"display_name", nullptr}, {"version", "2.1"}});
  // Null counts as another kind just as the number does, so both fields keep their empty default.
  EXPECT_EQ(b.exe_filename, "");
  EXPECT_EQ(b.display_name, "");
  EXPECT_EQ(b.version, "2.1");
}

}  // namespace
