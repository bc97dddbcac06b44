// The real program on a private Xvfb server, started by a product (a peer
// program playing the product's window) with a brand of the shipped database
// and a diagnosis on start, in a network namespace with only loopback up: the
// product hears the start and the finish, the package it is told of holds
// the report and the log, and sending the result from the page closes the
// window.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "curavel/app/program_under_xvfb.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace curavel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zc::testing::Click;
using zc::testing::SaveWindowPng;
using zc::testing::WindowPixel;

constexpr const char* kBrand = "Kalvo";
constexpr const char* kDisplayName = "Kalvo Road";
// "--msg-id=1234" is read as hex.
constexpr int kRequestId = 0x1234;

// Where the header row of the page puts things: the title icon's tint, and
// the send button, whose right end stands 12 left of the 120-wide analyse
// button at the row's end (its left end moves with the brand's name).
constexpr int kHeaderY = 112;
constexpr int kTitleIconX = 262;
constexpr uint32_t kRunningTint = 0xE7EFFD;
constexpr int kSendButtonX = 940;


// The product's window, its output in a file of the run's root so that one
// left behind holds no pipe of the test; ended with this object.
class ProductPeer {
 public:
  ProductPeer(ProgramUnderXvfb& run, const fs::path& runtime_dir) : output_(run.root() / "peer.txt") {
    pid_ = run.Spawn({PEER_PROGRAM, runtime_dir.string(), "ZelProductRoadWindow", "1"}, "peer.txt");
  }
  ~ProductPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProductPeer(const ProductPeer&) = delete;
  ProductPeer& operator=(const ProductPeer&) = delete;

  // The window handle in hex, once the peer is ready.
  std::string WaitReady(std::chrono::seconds wait) {
    std::string handle;
    WaitFor(wait, [&](const std::vector<std::string>& lines) {
      for (const std::string& line : lines) {
        if (line.starts_with("ready ")) handle = line.substr(6);
      }
      return !handle.empty();
    });
    return handle;
  }
  // The first message whose JSON `matches`, or null.
  json WaitMessage(std::chrono::seconds wait, const std::function<bool(const json&)>& matches) {
    json found;
    WaitFor(wait, [&](const std::vector<std::string>& lines) {
      for (const json& m : Messages(lines)) {
        if (matches(m)) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<json> Messages() { return Messages(Lines()); }
  std::string Output() const { return zc::testing::ReadFileToString(output_); }

 private:
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Output());
    // Only whole lines: the peer may be writing the last one.
    for (std::string line; std::getline(in, line);) {
      if (!in.eof()) lines.push_back(line);
    }
    return lines;
  }
  static std::vector<json> Messages(const std::vector<std::string>& lines) {
    std::vector<json> messages;
    for (const std::string& line : lines) {
      size_t text = line.find(" text=");
      if (!line.starts_with("message ") || text == std::string::npos) continue;
      messages.push_back(base::ParseJsonText(std::string_view(line).substr(text + 6)));
    }
    return messages;
  }
  void WaitFor(std::chrono::seconds wait, const std::function<bool(const std::vector<std::string>&)>& done) {
    zc::testing::WaitFor([&] { return done(Lines()); }, wait, std::chrono::milliseconds(100));
  }

  fs::path output_;
  pid_t pid_ = -1;
};

// Polls until the pixel is none of `not_these`.
bool WaitForPixelNot(ProgramUnderXvfb& run, int x, int y, std::vector<uint32_t> not_these) {
  return zc::testing::WaitFor(
      [&] {
        uint32_t pixel = WindowPixel(run.display(), run.window(), x, y);
        return std::find(not_these.begin(), not_these.end(), pixel) == not_these.end();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100));
}

// Output and exit status of a program run without a shell.
std::pair<int, std::string> RunTool(const std::vector<std::string>& argv) {
  std::string output;
  int code = zc::testing::netns::Run(argv, &output);
  return {code, output};
}

std::vector<fs::path> FindFiles(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename() == name) found.push_back(entry.path());
  }
  return found;
}

TEST(DiagnosisRoadTest, DiagnoseOnStartPackAndSendFromThePage) {
  ZC_REQUIRE_NETNS();
  ProgramUnderXvfb run("diagroad");
  if (!run.skip_reason().empty()) GTEST_SKIP() << run.skip_reason();
  // Window sockets in a folder of the run: the peer and the program meet
  // there, and no other run of the brand is seen.
  fs::path runtime = run.root() / "run";
  fs::create_directories(runtime / "zel_curavel");
  ::chmod(runtime.c_str(), 0700);
  ::chmod((runtime / "zel_curavel").c_str(), 0700);
  run.AddEnvironment("XDG_RUNTIME_DIR=" + runtime.string());
  run.SetBrand(kBrand);
  // The product as its installer leaves it, in the user's registry file.
  fs::path install = run.root() / "product";
  fs::create_directories(install / "1.0.0");
  std::ofstream(install / "current.ini") << "1.0.0\r\n";
  std::ofstream(install / "1.0.0" / "Kalvo.exe") << "MZ";
  fs::path user_root = run.root() / "data" / "zel_curavel" / "machine";
  fs::create_directories(user_root);
  ::chmod(user_root.c_str(), 0700);
  std::ofstream(user_root / "registry.reg")
      << "[HKCU\\SOFTWARE\\Kalvo]\n"
      << "\"InstallDir\"=sz:\"" << install.string() << "\"\n"
      << "\"LocaleName\"=sz:\"" << kDisplayName << "\"\n"
      << "\"Version\"=sz:\"1.0.0\"\n"
      << "\"DataDir\"=sz:\"" << (run.root() / "product_data").string() << "\"\n";

  ProductPeer peer(run, runtime / "zel_curavel");
  std::string handle = peer.WaitReady(std::chrono::seconds(60));
  ASSERT_FALSE(handle.empty()) << peer.Output();
  ASSERT_TRUE(run.Start({"--msg-handle=0x" + handle, "--msg-id=1234", "--diagnose-on-start"}));
  ASSERT_TRUE(run.WaitForWindow()) << run.Diagnostics();

  auto state_is = [](const char* state) {
    return [state](const json& m) { return m.is_object() && m.value("state", "") == state; };
  };
  json start = peer.WaitMessage(std::chrono::seconds(120), state_is("start"));
  ASSERT_FALSE(start.is_null()) << peer.Output() << run.Diagnostics();
  EXPECT_EQ(start["content"], json({{"scene", "auto_pack_result"}}));
  EXPECT_EQ(start["request_id"], kRequestId);
  EXPECT_EQ(start["sender"]["pid"], run.pid());
  // Every part has to finish for this, the network one without a way out.
  json finish = peer.WaitMessage(std::chrono::seconds(300), state_is("finish"));
  ASSERT_FALSE(finish.is_null()) << peer.Output() << run.Diagnostics();
  EXPECT_EQ(finish["request_id"], kRequestId);
  EXPECT_EQ(finish["content"]["source"], "auto_diagnose");
  std::vector<json> messages = peer.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0]["state"], "start") << peer.Output();
  EXPECT_EQ(messages[1]["state"], "finish") << peer.Output();

  // The package it names lies in the brand's data folder.
  std::string package_name = finish["content"].value("result_file_name", "");
  EXPECT_TRUE(package_name.starts_with(std::string(kBrand) + "_curavel_data_")) << package_name;
  std::vector<fs::path> packages = FindFiles(run.root() / "data", package_name);
  ASSERT_EQ(packages.size(), 1u) << package_name;
  fs::path package = packages[0];
  auto [list_code, listing] = RunTool({"unzip", "-Z1", package.string()});
  ASSERT_EQ(list_code, 0) << listing;
  std::vector<std::string> entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(line);
  }
  std::string report_entry, log_entry;
  for (const std::string& entry : entries) {
    EXPECT_EQ(entry.find('/'), std::string::npos) << "not at the root: " << entry;
    if (entry.starts_with("Zel_Curavel_Diagnosis_") && entry.ends_with(".json")) report_entry = entry;
    if (entry.ends_with(".log")) log_entry = entry;
  }
  ASSERT_EQ(entries.size(), 2u) << listing;
  ASSERT_FALSE(report_entry.empty()) << listing;
  ASSERT_FALSE(log_entry.empty()) << listing;

  auto [log_code, log] = RunTool({"unzip", "-p", package.string(), log_entry});
  EXPECT_EQ(log_code, 0);
  EXPECT_NE(log.find("====== begin"), std::string::npos) << log;
  auto [report_code, report_text] = RunTool({"unzip", "-p", package.string(), report_entry});
  ASSERT_EQ(report_code, 0) << report_text;
  json report = base::ParseJsonText(report_text);
  ASSERT_TRUE(report.is_object()) << report_text;
  const json& diagnosis = report["diagnosis"];
  ASSERT_TRUE(diagnosis.is_object()) << report_text;
  // The counters depend on the machine (a loaded one warns of its CPU);
  // their sum does not.
  const json& warnings = diagnosis["warnings"];
  int sum = 0;
  for (const char* counter : {"third_module", "secure_software", "firewall", "vdi", "network", "hardware"}) {
    ASSERT_TRUE(warnings[counter].is_number_integer()) << counter << ": " << warnings;
    sum += warnings[counter].get<int>();
  }
  EXPECT_EQ(warnings["total_warnings"], sum) << warnings;
  // Each part left its findings: the brand's program, the thresholds, the
  // sampled usage and the network state seen from the namespace.
  EXPECT_EQ(diagnosis["sys_env"]["app_name"], "Kalvo.exe") << diagnosis["sys_env"];
  EXPECT_EQ(diagnosis["secure_software"]["current_app"]["name"], "Kalvo.exe") << diagnosis["secure_software"];
  EXPECT_GT(diagnosis["system_usage"]["threshold"].value("cpu_usage_percent", 0.0), 1.0);
  EXPECT_GT(diagnosis["system_usage"]["usage_avg"]["memory"].value("physical_memory_total_bytes", 0ull), 0u);
  EXPECT_FALSE(diagnosis["vdi"]["manufacturer"].empty());
  const json& net = diagnosis["net"];
  EXPECT_EQ(net["hardware_status"]["connect_state"]["ipv4_available"], false) << net;
  EXPECT_EQ(net["hardware_status"]["connect_state"]["ipv6_available"], false) << net;
  EXPECT_EQ(net["detect_url"], json::array()) << net;
  EXPECT_EQ(warnings["network"], 0);

  // The page shows the finished look (the title icon leaves the idle and
  // running tint) before its picture is kept.
  EXPECT_TRUE(WaitForPixelNot(run, kTitleIconX, kHeaderY, {kRunningTint, 0}));
  fs::create_directories(ZC_ARTEFACTS);
  EXPECT_TRUE(SaveWindowPng(run.display(), run.window(), ZC_ARTEFACTS "/diagnosis_road_xvfb.png"));

  // Sending from the page: the product answers 1, the window closes.
  Click(run.display(), run.window(), kSendButtonX, kHeaderY);
  json sent = peer.WaitMessage(std::chrono::seconds(120), [](const json& m) {
    return m.is_object() && m["content"].is_object() && m["content"].value("source", "") == "click_send";
  });
  ASSERT_FALSE(sent.is_null()) << peer.Output() << run.Diagnostics();
  EXPECT_EQ(sent["state"], "finish");
  EXPECT_EQ(sent["request_id"], kRequestId);
  EXPECT_TRUE(sent["content"].value("result_file_name", "").starts_with(std::string(kBrand) + "_curavel_data_"))
      << sent;
  EXPECT_EQ(run.WaitForExit(120), 0) << run.Diagnostics();
  EXPECT_NE(run.Logs().find("OnBtnSendResult"), std::string::npos);
}

}  // namespace
}  // namespace curavel::testing
