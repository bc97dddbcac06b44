// Runs the host program against libtallykit.so several times over one
// store directory, as the main program runs across restarts.
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tallykit/testsupport/fake_service.h"
#include "tallykit/testsupport/harness.h"
#include "testing/run_command.h"

namespace {

using nlohmann::json;
using tallyer_test::ReadStoreFile;
using tallyer_test::TempDir;

// Both constants are matched against the path recorded for each request in the host's report.
constexpr const char* kLog = "/service/2/tallyer/";
constexpr const char* kRegister = "/service/2/device_register/";

// Reads up to eight bytes as a little-endian number: byte i lands at bit 8 * i, so the bytes 59 1B
// followed by zeros give 0x1B59 = 7001. Missing bytes count as zero, and an empty string gives 0.
uint64_t U64At(const std::string& bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < bytes.size(); ++i) v |= uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return v;
}

// One temporary directory serves all runs of a test, so what one host process leaves in the stores
// is what the next one starts from.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dir_ / "libtallykit.so";
    std::filesystem::copy_file(TALLYKIT_LIBRARY, lib_);
    std::ofstream(dir_ / "tallykit_settings.json")
        << tallyer_test::MakeTestKeys().SettingsJson("https://reg.test", "https://log.test", "https://rtlog.test");
    // Neither level of this path is created here; the library makes the folders when the host sets
    // its store directory.
    db_ = dir_ / "data/tallyer";
  }

  // Runs one host process to its end and returns its report. The counter gives each run its own
  // report name, report_0.json first, so a host that dies early cannot pass off an older report as
  // its own.
  json Run(const std::string& mode, int events, long expect) {
    std::string report = dir_ / ("report_" + std::to_string(runs_++) + ".json");
    auto run = zc::testing::RunCommand(
        {TALLYKIT_E2E_HOST, lib_, db_, report, mode, std::to_string(events), std::to_string(expect)});
    EXPECT_EQ(run.status, 0) << "host run " << mode << " failed: " << run.err;
    std::ifstream in(report);
    // Parsing without exceptions turns a missing or malformed report into a value that is not an
    // object, which fails the check below; the caller then gets an empty object.
    json j = json::parse(in, nullptr, false);
    EXPECT_TRUE(j.is_object()) << mode;
    return j.is_object() ? j : json::object();
  }

  // Keeps the order of the report, which the checks on the first element rely on.
  static std::vector<json> Requests(const json& report, const std::string& path) {
    std::vector<json> out;
    for (auto& r : report.value("requests", json::array())) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }

  // Reads the file the ended host left on disk. An unreadable store fails the test and yields an
  // empty map, so later lookups find empty strings.
  std::map<std::string, std::string> Store(const char* name) {
    auto m = ReadStoreFile(db_ + "/" + name);
    EXPECT_TRUE(m) << name;
    return m.value_or(std::map<std::string, std::string>{});
  }

  TempDir dir_;
  std::string lib_, db_;
  int runs_ = 0;
};

TEST_F(EndToEnd, RegistrationPacksLevelsAndRestarts) {
  // 1: registration; uploads refused, so 2500 events wait on disk.
  json a = Run("reject", 2500, 0);
  EXPECT_EQ(a["did"], 7001);
  // The host registers its observer only while the id is still 0, so a fresh store must lead to
  // exactly one call.
  EXPECT_EQ(a["observed"], json::array({7001}));
  auto reg = Requests(a, kRegister);
  ASSERT_FALSE(reg.empty());
  const json& r0 = reg[0];
  EXPECT_TRUE(r0["query_ok"].get<bool>());
  EXPECT_EQ(r0["query"]["aid"], "123456");
  EXPECT_EQ(r0["query"]["channel"], "zel_curavel");
  EXPECT_EQ(r0["query"]["device_platform"], "PC");
  EXPECT_EQ(r0["headers"]["Content-Type"], "application/octet-stream;qv-data=a");
  EXPECT_TRUE(r0["gzip"].get<bool>());
  const json& hdr = r0["body"]["header"];
  EXPECT_EQ(r0["body"]["magic_tag"], "kq_tallyer");
  EXPECT_EQ(hdr["custom"], json({{"app_channel", "zel_curavel"}, {"app_version", "1.2.3"}}));
  EXPECT_EQ(hdr["os"], "Windows");
  EXPECT_EQ(hdr["platform"], "windows");
  EXPECT_EQ(hdr["sdk_lib"], "Windows");
  EXPECT_TRUE(hdr.contains("os_version")) << "device properties arrive before registration";
  EXPECT_TRUE(hdr.contains("mem_total"));
  std::string cdid = hdr["cdid"];
  EXPECT_FALSE(Requests(a, "/service/2/log_settings/config").empty());

  auto cache = Store("tallyer.cache2");
  // Numbers are stored as eight raw bytes, while texts such as cdid carry an eight-byte length in
  // front, hence the substr(8) below.
  EXPECT_EQ(cache["device_id"].size(), 8u);
  EXPECT_EQ(U64At(cache["device_id"]), 7001u);
  EXPECT_EQ(U64At(cache["install_id"]), 9001u);
  EXPECT_EQ(cache["cdid"].substr(8), cdid);
  auto stored = Store("tallyer.db2");
  // The host waited for at least 2500 records; equality also rules out extra ones.
  ASSERT_EQ(stored.size(), 2500u);
  std::set<int> seen;
  for (auto& [k, v] : stored) {
    // A text of 100 bytes is stored as 108, with 100 in the first eight.
    ASSERT_EQ(U64At(v), v.size() - 8) << "values are length-prefixed texts";
    json rec = json::parse(v.substr(8), nullptr, false);
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec["event"], "usage_event");
    seen.insert(rec["params"]["i"].get<int>());
  }
  // 2500 records with 2500 different values of i mean that none was lost and none written twice.
  EXPECT_EQ(seen.size(), 2500u);
  bool launch = false;
  for (auto& [k, v] : Store("session.db2")) launch |= k.starts_with("L@");
  EXPECT_TRUE(launch);

  // 2: after a restart the stored records go out, 1000 at a time.
  json b = Run("accept", 0, 2500);
  EXPECT_EQ(b["did"], 7001);
  EXPECT_EQ(b["observed"], json::array()) << "the id was known from the cache store at once";
  auto reg_b = Requests(b, kRegister);
  ASSERT_FALSE(reg_b.empty()) << "registration is asked again in every process";
  EXPECT_EQ(reg_b[0]["body"]["header"]["cdid"], cdid);
  EXPECT_EQ(reg_b[0]["query"]["device_id"], "7001");
  std::vector<size_t> sizes;
  for (auto& r : Requests(b, kLog)) {
    if (r["body"].contains("event_v3")) sizes.push_back(r["body"]["event_v3"].size());
  }
  // Must stop the test when it fails, because the next line forms begin() + 3. Only the first
  // three packs are compared: 1000 + 1000 + 500 = 2500.
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + 3), (std::vector<size_t>{1000, 1000, 500}));
  auto first_pack = Requests(b, kLog)[0]["body"];
  EXPECT_EQ(first_pack["event_v3"][0]["params"]["note"], "a&b=c");
  EXPECT_TRUE(first_pack.contains("launch")) << "the first process's session records ride along";
  EXPECT_TRUE(Store("tallyer.db2").empty());

  // 3-5: three processes whose first pack is answered 503 raise the level.
  for (int level = 1; level <= 3; ++level) {
    // Each pass adds one event and starts from the level the previous process left in the cache
    // store, so the level climbs 1, 2, 3 across processes.
    json c = Run("503", 1, level);
    auto logs = Requests(c, kLog);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0]["status"], 503);
    EXPECT_EQ(static_cast<int>(Store("tallyer.cache2")["freq_level"][0]), level);
  }
  // The store was empty after the second run, so these are the single events of the three refused
  // processes.
  EXPECT_EQ(Store("tallyer.db2").size(), 3u) << "refused events stay stored";

  // 6: level 3 still lets the first pack of a process through.
  json f = Run("accept", 0, 3);
  // Summed over the packs, since the total matters here and not how the events were divided.
  size_t delivered = 0;
  for (auto& r : Requests(f, kLog)) {
    if (r["status"] == 200 && r["body"].contains("event_v3")) delivered += r["body"]["event_v3"].size();
  }
  EXPECT_EQ(delivered, 3u);
  EXPECT_EQ(static_cast<int>(Store("tallyer.cache2")["freq_level"][0]), 3) << "one success is not five";
}

TEST(Library, ExportsExactlyTheTenFunctions) {
  auto nm = zc::testing::RunCommand({"nm", "-D", "--defined-only", TALLYKIT_LIBRARY});
  if (nm.status != 0) GTEST_SKIP() << "nm is not available";
  std::set<std::string> names;
  std::istringstream in(nm.out);
  for (std::string line; std::getline(in, line);) {
    auto sp = line.rfind(' ');
    // On a 64-bit target nm prints sixteen hex digits, a space, the type letter, a space and the
    // name, which puts the letter at index 17. Shorter lines get an empty type and are passed
    // over.
    std::string type = line.size() > 17 ? line.substr(17, 1) : "";
    // Weak and unique symbols count too, so an inline function or template instance that becomes
    // visible changes the set and fails the comparison.
    if (type == "T" || type == "W" || type == "D" || type == "B" || type == "V" || type == "R" || type == "u") {
      names.insert(line.substr(sp + 1));
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"Tallyer_addCustomHeader", "Tallyer_flush", "Tallyer_getDeviceId",
                                          "Tallyer_init", "Tallyer_launch", "Tallyer_onEvent",
                                          "Tallyer_registerDidObserver", "Tallyer_setDbDir",
                                          "Tallyer_setHttpClient", "Tallyer_terminate"}));
}

}  // namespace
