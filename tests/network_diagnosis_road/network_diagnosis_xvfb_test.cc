// The real program under Xvfb, in a network namespace of its own where only
// loopback is up: the network tab pings 127.0.0.1 through the real
// detector, and the five probe rows and the summary appear. The PNG is kept
// for a look.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "curavel/app/program_under_xvfb.h"
#include "testing/wait.h"

namespace curavel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zc::testing::Click;
using zc::testing::PressKey;
using zc::testing::SaveWindowPng;
using zc::testing::WindowPixel;

constexpr int kNetworkTab = 2;
// Where the layout puts the ping panel's parts in the window.
constexpr int kSubTabY = 88;
constexpr int kPingSubTabX = 470;
constexpr int kInputRowY = 178;
constexpr int kTargetEditX = 480;
constexpr int kDetectX = 1056;
// Once the summary shows: its line, then the header row and one row of 32
// per probe, whose number is at the row's start.
constexpr int kSummaryY = 222;
constexpr int kFirstRowY = 298;
constexpr int kRowHeight = 32;
constexpr int kRowTextLeft = 240;
constexpr int kRowTextRight = 320;
// A stretch of the summary line where the header row has no text.
constexpr int kSummaryTextLeft = 400;
constexpr int kSummaryTextRight = 640;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Some dark text pixel in the strip around y.
bool TextAt(ProgramUnderXvfb& run, int left, int right, int y) {
  for (int dy = -3; dy <= 3; ++dy) {
    for (int x = left; x < right; ++x) {
      uint32_t rgb = WindowPixel(run.display(), run.window(), x, y + dy);
      if (((rgb >> 16) & 0xFF) < 0x80 && ((rgb >> 8) & 0xFF) < 0x80 && (rgb & 0xFF) < 0x80) return true;
    }
  }
  return false;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The probe records the panel logged as they arrived.
std::vector<json> LoggedProbes(const std::string& logs) {
  constexpr std::string_view kMark = "OnEvent value: ";
  std::vector<json> probes;
  std::istringstream lines(logs);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(kMark);
    if (at == std::string::npos) continue;
    json record = base::ParseJsonText(line.substr(at + kMark.size()));
    if (record.is_object() && record.contains("data")) probes.push_back(record);
  }
  return probes;
}

// Latin-1 keysyms are their characters.
void Type(ProgramUnderXvfb& run, const std::string& text) {
  for (char c : text) {
    PressKey(run.display(), run.window(), static_cast<unsigned char>(c));
    Sleep(30);
  }
}

TEST(NetworkDiagnosisUnderXvfbTest, PingsLoopbackInItsOwnNetwork) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the program runs in a network namespace of its own and pings with raw sockets";
  }
  ProgramUnderXvfb run("netpage");
  if (!run.skip_reason().empty()) GTEST_SKIP() << run.skip_reason();
  pid_t pid = run.SpawnInOwnNetwork({ZEL_CURAVEL, "--brand=" + run.brand()});
  ASSERT_GT(pid, 0) << run.Diagnostics();
  run.Adopt(pid);
  // Its own network, where loopback is the only link.
  EXPECT_NE(fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/net"), fs::read_symlink("/proc/self/ns/net"));
  std::string links = ReadText("/proc/" + std::to_string(pid) + "/net/dev");
  EXPECT_NE(links.find(" lo:"), std::string::npos) << links;
  EXPECT_EQ(std::count(links.begin(), links.end(), ':'), 1) << links;
  ASSERT_TRUE(run.WaitForWindow()) << run.Diagnostics();
  ASSERT_TRUE(run.OpenTab(kNetworkTab)) << run.Diagnostics();

  Click(run.display(), run.window(), kPingSubTabX, kSubTabY);
  ASSERT_TRUE(run.WaitForPixel(kPingSubTabX, kSubTabY - 14, kSelectedRow)) << run.Diagnostics();
  Click(run.display(), run.window(), kTargetEditX, kInputRowY);
  Sleep(200);
  Type(run, "127.0.0.1");
  Sleep(200);
  Click(run.display(), run.window(), kDetectX, kInputRowY);

  // Probes come about a second apart; the machine may be busy.
  std::vector<json> probes;
  zc::testing::WaitFor([&] { return (probes = LoggedProbes(run.Logs())).size() >= 5; }, std::chrono::seconds(90),
                       std::chrono::milliseconds(250));
  EXPECT_EQ(probes.size(), 5u) << run.Diagnostics();
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(probes[i].dump());
    EXPECT_EQ(probes[i]["data"]["ip"], "127.0.0.1");
    EXPECT_EQ(probes[i]["data"]["is_success"], true);
    EXPECT_EQ(probes[i]["data"]["key"], static_cast<int>(i) + 1);
  }

  // The summary comes with the final reply after the last probe and pushes
  // the rows down: the fifth row is at its place only below it.
  int fifth = kFirstRowY + 4 * kRowHeight;
  bool shown = zc::testing::WaitFor([&] { return TextAt(run, kRowTextLeft, kRowTextRight, fifth); },
                                    std::chrono::seconds(30), std::chrono::milliseconds(250));
  EXPECT_TRUE(shown) << run.Diagnostics();
  EXPECT_TRUE(TextAt(run, kSummaryTextLeft, kSummaryTextRight, kSummaryY)) << "the summary line";
  for (int row = 0; row < 4; ++row) {
    EXPECT_TRUE(TextAt(run, kRowTextLeft, kRowTextRight, kFirstRowY + row * kRowHeight)) << "row " << row + 1;
  }
  EXPECT_FALSE(TextAt(run, kRowTextLeft, kRowTextRight, kFirstRowY + 5 * kRowHeight)) << "a sixth row";
  fs::create_directories(ZC_ARTEFACTS);
  EXPECT_TRUE(SaveWindowPng(run.display(), run.window(), ZC_ARTEFACTS "/network_diagnosis_xvfb.png"));
  EXPECT_EQ(run.Close(), 0) << run.Diagnostics();
}

}  // namespace
}  // namespace curavel::testing
