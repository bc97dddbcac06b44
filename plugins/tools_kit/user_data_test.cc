#include "plugins/tools_kit/user_data.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::tools_kit {
namespace {

std::string Marked(const std::string& version) {
  return std::string(R"({"authenticate":")") + kUserDataMarker + R"(","version":)" + version + "}";
}

TEST(UserDataTest, WhichFilesAreAccepted) {
  zc::testing::ScopedTempDir dir;
  std::string wrong_marker = kUserDataMarker;
  wrong_marker[5] = wrong_marker[5] == 'A' ? 'B' : 'A';
  struct Case {
    std::string text;
    bool accepted;
    const char* line;  // logged at ERROR, or null
  };
  const Case cases[] = {
      {Marked("1"), true, nullptr},
      {Marked("2"), true, nullptr},
      {Marked("0"), false, nullptr},
      {Marked("\"1\""), false, nullptr},
      {std::string(R"({"authenticate":")") + kUserDataMarker + "\"}", false, nullptr},
      {std::string(R"({"authenticate":")") + wrong_marker + R"(","version":1})", false, nullptr},
      {"[1,2]", false, "parse json from file error"},
      {"{", false, "parse json from file error"},
  };
  UserData data;
  data.Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zc::testing::ScopedLogCapture logs;
    auto [accepted, text] = data.Read(dir.WriteFile("f.json", c.text).string());
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(text, c.accepted ? c.text : "");
    EXPECT_EQ(logs.messages().size(), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_TRUE(logs.Contains(c.line));
    }
  }
  zc::testing::ScopedLogCapture logs;
  EXPECT_FALSE(data.Read((dir.path() / "missing.json").string()).first);
  EXPECT_TRUE(logs.Contains("File read error. path:missing.json"));
}

TEST(UserDataTest, SizeLimitOfAFile) {
  zc::testing::ScopedTempDir dir;
  UserData data;
  data.Init();
  std::string text = Marked("1");
  std::string padded = text.substr(0, text.size() - 1) + std::string(kUserDataReadLimit - text.size(), ' ') + "}";
  ASSERT_EQ(padded.size(), 20971520u);
  auto [accepted, read] = data.Read(dir.WriteFile("limit.json", padded).string());
  EXPECT_TRUE(accepted);
  EXPECT_EQ(read, text);
  zc::testing::ScopedLogCapture logs;
  EXPECT_FALSE(data.Read(dir.WriteFile("over.json", padded + " ").string()).first);
  EXPECT_TRUE(logs.Contains("File read error. path:over.json"));
}

TEST(UserDataTest, ItemsReplaceAndSavedFilesReadBack) {
  zc::testing::ScopedTempDir dir;
  UserData data;
  data.Init();
  EXPECT_TRUE(data.AddUserData({"k", "1"}));
  EXPECT_TRUE(data.AddUserData({"k", R"({"x":true})"}));
  const std::string path = (dir.path() / "u.json").string();
  ASSERT_TRUE(data.Save(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto [accepted, text] = data.Read(path);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(text, zc::testing::ReadFileToString(path));
  EXPECT_EQ(text, std::string(R"({"authenticate":")") + kUserDataMarker + R"(","k":{"x":true},"version":1})");
  // Another marker makes the next file unreadable.
  EXPECT_TRUE(data.AddUserData({"authenticate", "\"other\""}));
  ASSERT_TRUE(data.Save(path));
  EXPECT_FALSE(data.Read(path).first);
  zc::testing::ScopedLogCapture logs;
  EXPECT_FALSE(data.Save((dir.path() / "no" / "u.json").string()));
  EXPECT_TRUE(logs.Contains("File open error. path:u.json"));
}

}  // namespace
}  // namespace zel::plugin::tools_kit
