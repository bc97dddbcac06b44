// A copy of the xperf program in a temporary folder, with its own xperf.json
// and the machine root of the test (tests only).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"
#include "win/test_support.h"

namespace xperf::testing {

struct Invocation {
  std::vector<std::string> args;
  pid_t pid = 0;
};

class StandinForTest {
 public:
  // The settings start with the machine root and the invocation log; `extra`
  // adds or replaces members (memory_limit_kb, exit_codes, delay_ms).
  explicit StandinForTest(const nlohmann::json& extra = nlohmann::json::object());

  const std::filesystem::path& program() const { return program_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::filesystem::path& machine_root() const { return root_.path(); }
  void WriteSettings(const nlohmann::json& extra);
  // Runs the copy with the arguments; its exit status.
  int Run(const std::vector<std::string>& args) const;
  // The runs so far, oldest first.
  std::vector<Invocation> Invocations() const;

 private:
  win::testing::MachineRootForTest root_;
  zc::testing::ScopedTempDir dir_;
  std::filesystem::path program_;
};

}  // namespace xperf::testing
