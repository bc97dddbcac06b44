/*
 * Runs a private copy of the xperf program as a child process and reads back what it logged. The
 * constructor puts the settings file beside the copied binary, because the program looks for it in
 * its own folder; each run then appends to the log that the settings name.
 */
#include "xperf/test_support.h"

#include <sstream>

#include "base/json_text.h"
#include "win/process.h"
#include "xperf/xperf_standin.h"

namespace xperf::testing {

namespace fs = std::filesystem;

StandinForTest::StandinForTest(const nlohmann::json& extra) {
  program_ = dir_.path() / "xperf";
  fs::copy_file(XPERF_PROGRAM, program_);
  WriteSettings(extra);
}

void StandinForTest::WriteSettings(const nlohmann::json& extra) {
  nlohmann::json settings = {{"machine_root", root_.path().string()},
                             {"invocation_log", (dir_.path() / "invocations.log").string()}};
  // Applied last, so `extra` wins. Replacing invocation_log would leave Invocations reading the
  // default path.
  for (const auto& [key, value] : extra.items()) settings[key] = value;
  dir_.WriteFile(kSettingsFileName, base::WriteJsonText(settings));
}

int StandinForTest::Run(const std::vector<std::string>& args) const {
  win::LaunchOptions options;
  options.argv = {program_.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  win::Process process = win::LaunchProcess(options);
  // -1 stands for a copy that could not be launched.
  return process.IsValid() ? process.Wait() : -1;
}

std::vector<Invocation> StandinForTest::Invocations() const {
  std::vector<Invocation> out;
  std::istringstream lines(zc::testing::ReadFileToString(dir_.path() / "invocations.log"));
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json json = base::ParseJsonText(line);
    Invocation invocation;
    // The object test comes first because looking up a key in a JSON scalar or array throws.
    if (json.is_object() && json["args"].is_array())
      for (const auto& a : json["args"]) invocation.args.push_back(a.get<std::string>());
    invocation.pid = static_cast<pid_t>(base::JsonInt(json, "pid"));
    out.push_back(std::move(invocation));
  }
  return out;
}

}  // namespace xperf::testing
