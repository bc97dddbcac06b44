/*
 * Writes small files into a temporary folder and checks status, ok() and value together for good
 * JSON, other text, a file over its cap and a missing one.
 */
#include "base/json_file.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace base {
namespace {

TEST(JsonFileTest, GivesTheValueOrSaysWhyThereIsNone) {
  zc::testing::ScopedTempDir dir;
  dir.WriteFile("ok.json", R"({"a":[1]})");
  // This one reads well, so its status stays kNone while the value is discarded.
  dir.WriteFile("text.json", "{not json");
  // Valid JSON of 18 bytes, so under a cap of 8 the size is the sole reason for failure.
  dir.WriteFile("big.json", R"({"a":"0123456789"})");
  struct Row {
    const char* name;
    int64_t cap;
    OutsideFileError error;
    const char* value;  // dumped; null: discarded
  } rows[] = {
      {"ok.json", 64, OutsideFileError::kNone, R"({"a":[1]})"},
      {"text.json", 64, OutsideFileError::kNone, nullptr},
      {"big.json", 8, OutsideFileError::kTooLarge, nullptr},
      {"none.json", 64, OutsideFileError::kNotFound, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JsonFileContent content = ReadJsonFile(dir.path() / row.name, {.max_size = row.cap});
    EXPECT_EQ(content.status.error, row.error);
    EXPECT_EQ(content.ok(), row.value != nullptr);
    EXPECT_EQ(content.value.is_discarded(), row.value == nullptr);
    if (row.value) {
      EXPECT_EQ(content.value.dump(), row.value);
    }
  }
}

}  // namespace
}  // namespace base
