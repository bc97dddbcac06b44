// Temporary machine roots for the tests.
#pragma once

#include <filesystem>
#include <string_view>

#include "testing/temp_dir.h"
#include "win/machine_root.h"

namespace win::testing {

// One fixture root, seeded with registry fixture text, standing for both the
// machine and the user root while it lives.
class MachineRootForTest {
 public:
  explicit MachineRootForTest(std::string_view registry = {}) {
    if (!registry.empty()) dir_.WriteFile("registry.reg", registry);
    SetMachineRoot(dir_.path());
  }
  ~MachineRootForTest() { UseProgramRoots(); }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path WriteFile(const std::filesystem::path& relative,
                                  std::string_view text) const {
    return dir_.WriteFile(relative, text);
  }

 private:
  zc::testing::ScopedTempDir dir_;
};

}  // namespace win::testing
