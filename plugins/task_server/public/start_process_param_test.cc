/*
 * Fixes the exact JSON of a start request and how the reader treats partial and malformed input.
 */
#include "plugins/task_server/public/start_process_param.h"

#include <gtest/gtest.h>

namespace zel::plugin::task_proxy {
namespace {

TEST(StartProcessParamTest, WritesCompactSortedAndReadsBack) {
  // The two flags differ so that swapped keys would show, and the inner quotes of args have to
  // survive JSON escaping.
  StartProcessParam param{true, false, "/select, \"a b\"", "open", "explorer.exe", "/w"};
  std::string json = StartProcessParamToJson(param);
  EXPECT_EQ(json,
            "{\"args\":\"/select, \\\"a b\\\"\",\"file_path\":\"explorer.exe\",\"is_shell\":true,"
            "\"is_show\":false,\"operation\":\"open\",\"work_path\":\"/w\"}");
  StartProcessParam read;
  ASSERT_TRUE(ParseStartProcessParam(json, &read));
  EXPECT_EQ(read, param);
}

TEST(StartProcessParamTest, MissingKeysKeepDefaultsOtherShapesAreRefused) {
  // Every member starts away from its default, so a value left over from before the call would be
  // seen.
  StartProcessParam read{true, true, "x", "x", "x", "x"};
  ASSERT_TRUE(ParseStartProcessParam("{\"file_path\":\"/bin/true\",\"extra\":1}", &read));
  EXPECT_EQ(read, (StartProcessParam{false, false, "", "", "/bin/true", ""}));
  for (const char* text : {"", "nope", "[]", "\"s\"", "{\"is_shell\":1}", "{\"args\":[\"a\"]}",
                           "{\"file_path\":null}"}) {
    // The old contents must outlive a refused text, even one that is valid JSON with a wrong type.
    StartProcessParam untouched{true, true, "a", "o", "f", "w"};
    EXPECT_FALSE(ParseStartProcessParam(text, &untouched)) << text;
    EXPECT_EQ(untouched, (StartProcessParam{true, true, "a", "o", "f", "w"})) << text;
  }
}

}  // namespace
}  // namespace zel::plugin::task_proxy
