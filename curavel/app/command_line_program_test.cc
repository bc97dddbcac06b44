// The real program answers --help and --version on its standard output and
// exits 0 before its single-instance check: a held instance mutex of the
// brand does not stop it, while a plain start of that brand exits 1.
#include <gtest/gtest.h>

#include <string>

#include "base/process.h"
#include "win/named_mutex.h"

namespace {

TEST(ZelCuravelCommandLineTest, HelpAndVersionPrintAndExitBeforeTheInstanceCheck) {
  const std::string brand = "usage_test_brand";
  win::DWORD error = 0;
  win::NamedMutex held = win::CreateNamedMutex(
      "Local\\ZelCuravelSingleton_" + brand + "_{D273A73D-6A7E-441C-8618-DA2478B75218}", &error);
  ASSERT_TRUE(held.IsValid());
  ASSERT_EQ(error, 0u);

  struct Case {
    const char* switch_name;
    const char* starts_with;
  } cases[] = {{"--help", "Usage: zel_curavel"}, {"--version", "zel_curavel 1."}};
  for (const Case& c : cases) {
    std::string output;
    int code = -1;
    ASSERT_TRUE(base::GetAppOutputWithExitCode({ZEL_CURAVEL, "--brand=" + brand, c.switch_name}, &output, &code));
    EXPECT_EQ(code, 0) << c.switch_name;
    EXPECT_EQ(output.rfind(c.starts_with, 0), 0u) << output;
  }
  std::string output;
  int code = -1;
  ASSERT_TRUE(base::GetAppOutputWithExitCode({ZEL_CURAVEL, "--brand=" + brand}, &output, &code));
  EXPECT_EQ(code, 1) << "the held mutex stops a plain start";
  EXPECT_EQ(output, "");
}

}  // namespace
