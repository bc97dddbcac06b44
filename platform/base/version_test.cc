/*
 * Checks version parsing, printing and ordering through tables, then loads a shared library, calls
 * a function from it and checks the failure answers. The library test expects Linux file names and
 * a libm.so.6 that the loader can find.
 */
#include "base/version.h"

#include <gtest/gtest.h>

#include "base/native_library.h"

namespace base {
namespace {

TEST(VersionTest, ParsesDottedNumbers) {
  struct Case {
    const char* text;
    bool valid;
    // Expected GetString() text, which differs from the input where leading zeros are dropped:
    // "01.002" prints as "1.2".
    const char* normal;
  };
  const Case cases[] = {
      {"1.10.0.12", true, "1.10.0.12"},
      {"7", true, "7"},
      {"4294967295.0", true, "4294967295.0"},
      {"01.002", true, "1.2"},
      {"", false, "invalid"},
      {"1..2", false, "invalid"},
      {"1.2.", false, "invalid"},
      {".1", false, "invalid"},
      {"1.-2", false, "invalid"},
      {"+1", false, "invalid"},
      {" 1.2", false, "invalid"},
      {"1.2a", false, "invalid"},
      {"4294967296", false, "invalid"},
  };
  for (const auto& c : cases) {
    Version v(c.text);
    EXPECT_EQ(v.IsValid(), c.valid) << c.text;
    EXPECT_EQ(v.GetString(), c.normal) << c.text;
  }
}

TEST(VersionTest, ComparesByComponents) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Components compare as numbers, so "2" sorts before "10", although as plain text it would come
  // after.
  const Case cases[] = {
      {"1.10.0.12", "1.9.9.99", 1},
      {"1.2", "1.2.0.0", 0},
      {"1.2", "1.2.0.1", -1},
      {"10.0.19041", "10.0.22000", -1},
      {"2", "10", -1},
      {"invalid", "0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Version(c.a).CompareTo(Version(c.b)), c.expected)
        << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, which catches a comparison that pads just one side
    // with zeros.
    EXPECT_EQ(Version(c.b).CompareTo(Version(c.a)), -c.expected);
  }
  EXPECT_TRUE(Version("1.2") == Version("1.2.0"));
  EXPECT_TRUE(Version("1.2") < Version("1.10"));
  EXPECT_EQ(Version(std::vector<uint32_t>{3, 1}).GetString(), "3.1");
}

TEST(NativeLibraryTest, LoadsAndReportsErrors) {
  NativeLibraryLoadError error;
  NativeLibrary lib = LoadNativeLibrary(FilePath("libm.so.6"), &error);
  // Stops here on failure, since the lookups below need a loaded library.
  ASSERT_NE(lib, nullptr) << error.ToString();
  using Cos = double (*)(double);
  auto cos_fn =
      reinterpret_cast<Cos>(GetFunctionPointerFromNativeLibrary(lib, "cos"));
  ASSERT_NE(cos_fn, nullptr);
  EXPECT_EQ(cos_fn(0.0), 1.0);
  EXPECT_EQ(GetFunctionPointerFromNativeLibrary(lib, "no_such_symbol"),
            nullptr);
  UnloadNativeLibrary(lib);
  EXPECT_EQ(cos_fn(0.0), 1.0);  // still mapped

  EXPECT_EQ(LoadNativeLibrary(FilePath("/nonexistent/libx.so"), &error),
            nullptr);
  EXPECT_NE(error.message.find("/nonexistent/libx.so"), std::string::npos)
      << error.message;
  // In glibc a null handle given to dlsym means the global search scope, where cos might well be
  // found; the expected answer here is null.
  EXPECT_EQ(GetFunctionPointerFromNativeLibrary(nullptr, "cos"), nullptr);
  EXPECT_EQ(GetNativeLibraryName("tallykit"), "libtallykit.so");
  EXPECT_EQ(GetLoadableModuleName("brand_info"), "brand_info.so");
}

}  // namespace
}  // namespace base
