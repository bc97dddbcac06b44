/*
 * Gives each test of the kit a headless start and a clean end. KitTest starts the global manager
 * on the fixture resources, and afterwards destroys the windows before shutting the manager down.
 * FixtureWindow counts its life-cycle calls and can refuse to close, while Tracker controls write
 * their names to a log shared by the whole process, which SetUp empties.
 */
#ifndef UI_TEST_SUPPORT_H_
#define UI_TEST_SUPPORT_H_

// Shared set-up of the kit's tests: headless start against the fixture
// resources, and a fixture window built from "fixture/main.xml".

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ui/builder.h"
#include "ui/controls.h"
#include "ui/test_driver.h"
#include "ui/image.h"
#include "ui/window.h"

namespace ui::testing_support {

inline std::string TestData() {
  // The fallback is a relative path, so without the variable the tests must run from the directory
  // that holds "platform".
  const char* dir = std::getenv("ZC_UI_TESTDATA");
  return dir ? dir : "platform/ui/testdata";
}

inline std::string Resources() { return TestData() + "/resources"; }

inline std::string Artefacts() {
  const char* dir = std::getenv("ZC_UI_ARTEFACTS");
  return dir ? dir : ".";
}

// The kit's tests read image files themselves; the program's loader (with
// its cache) lives above the kit.
inline std::shared_ptr<Image> DecodeImageFile(const std::string& path) {
  // A file that cannot be opened reads as no bytes and reaches DecodeImage with size 0. A failed
  // decode comes back as null.
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = DecodeImage(data.data(), data.size());
  return image ? std::make_shared<Image>(std::move(*image)) : nullptr;
}

inline void InstallDecodingImageLoader() { GlobalManager::SetImageLoader(&DecodeImageFile); }

// Records the order in which Init runs.
inline std::vector<std::string>& InitLog() {
  static std::vector<std::string> log;
  return log;
}

class Tracker : public Box {
 public:
  std::string GetType() const override { return "Tracker"; }
  void Init() override {
    // The count shows whether one control was initialised twice; the log shows the order among
    // several.
    ++init_count;
    InitLog().push_back(GetName());
  }
  int init_count = 0;
};

class FixtureWindow : public WindowImplBase {
 public:
  // The flag is borrowed and must outlive the window. The window deletes itself, so this is how a
  // test can learn of it without touching a dead object.
  explicit FixtureWindow(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~FixtureWindow() override {
    if (destroyed_) *destroyed_ = true;
  }
  std::string GetWindowClassName() const override { return "ZcFixtureWindow"; }
  std::string GetSkinFolder() override { return "fixture"; }
  std::string GetSkinFile() override { return "main.xml"; }
  void InitWindow() override {
    ++init_window_calls;
    // InitWindow runs after the content is built, so the lookup records whether controls can be
    // found by then.
    title_found_in_init = FindControl("title") != nullptr;
  }
  int64_t OnClose(uint32_t msg, uint64_t w, int64_t l, bool& handled) override {
    ++close_requests;
    if (refuse_close) {
      // Marking the message handled keeps SendWindowMessage from its default close. TearDown can
      // still destroy the window, since kWmDestroy is not refused here.
      handled = true;
      return 0;
    }
    return WindowImplBase::OnClose(msg, w, l, handled);
  }
  int64_t OnDestroy(uint32_t msg, uint64_t w, int64_t l, bool& handled) override {
    ++destroy_calls;
    return WindowImplBase::OnDestroy(msg, w, l, handled);
  }
  int64_t OnDropFilesMessage(const DropFiles* drop) override {
    // The list is copied because the DropFiles object lives only for the duration of the call.
    if (drop) dropped = drop->files;
    return 0;
  }
  Control* CreateControl(const std::string& cls) override {
    if (cls == "Tracker") return new Tracker();
    return nullptr;
  }

  int init_window_calls = 0;
  bool title_found_in_init = false;
  int close_requests = 0;
  int destroy_calls = 0;
  bool refuse_close = false;
  std::vector<std::string> dropped;

 private:
  bool* destroyed_;
};

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupOptions options;
    options.resources_path = Resources();
    options.headless = true;
    options.language_dir = "lang/en_US";
    GlobalManager::Startup(options);
    InstallDecodingImageLoader();
    InitLog().clear();
  }
  void TearDown() override {
    // Posted closes and deletions must run while the windows and the manager still exist.
    GlobalManager::RunPendingTasks();
    for (Window* window : GlobalManager::GetWindows()) window->DestroyWindow();
    GlobalManager::Shutdown();
    GlobalManager::SetImageLoader(nullptr);
  }

  // A created fixture window; the kit deletes it when it is destroyed.
  FixtureWindow* MakeWindow(bool* destroyed = nullptr) {
    auto* window = new FixtureWindow(destroyed);
    // EXPECT is used because gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(window->Create(nullptr, "fixture"));
    window->ShowWindow();
    return window;
  }
};

}  // namespace ui::testing_support

#endif  // UI_TEST_SUPPORT_H_
