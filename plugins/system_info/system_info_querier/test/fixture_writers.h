// Writers of the real file formats the queriers read, shared by the tests and
// the fuzz seeds.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_FIXTURE_WRITERS_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_FIXTURE_WRITERS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::plugin::system_info_querier::testing {

// A report file: FF FE, then the text as UTF-16LE.
std::string WerReportBytes(std::u16string_view text);
std::string WerReportBytes(std::string_view utf8_text);

// A 64-bit kernel dump with a triage block. The saved stack follows the
// triage block, then the driver entries, their names, the data-block table
// and the blocks' bytes.
struct DumpDriver {
  std::u16string name;  // written with its count and one NUL
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t timestamp = 0;  // FILETIME
  int32_t count_override = -1;  // a name count other than the name's length
};
struct DumpBlock {
  uint64_t address = 0;
  std::string bytes;
};
struct KernelDumpLayout {
  std::string signature = "PAGEDU64";
  uint32_t major_version = 15;
  uint32_t minor_version = 19041;
  uint32_t processors = 8;
  uint32_t bug_check = 0xD1;
  uint64_t parameters[4] = {0x1234, 2, 0, 0xfffff80312345678};
  uint64_t system_time = 132000000000000000;  // 2019-04-17
  uint64_t up_time = 36000000000;             // one hour
  uint64_t stack_pointer = 0;
  uint64_t instruction_pointer = 0;
  uint64_t stack_top = 0;
  std::vector<uint64_t> stack;
  std::vector<DumpDriver> drivers;
  std::vector<DumpBlock> blocks;
  // Raw overrides of triage fields (offset from the file start, 32-bit value).
  std::vector<std::pair<uint32_t, uint32_t>> patches;
};
std::string KernelDumpBytes(const KernelDumpLayout& layout);

// Writes bytes to a file, parents made.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// Seeds of one fuzz target: name -> bytes.
struct Seed {
  std::string name;
  std::string bytes;
};
std::vector<Seed> WerReportSeeds();
std::vector<Seed> KernelDumpSeeds();

}  // namespace zel::plugin::system_info_querier::testing

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_FIXTURE_WRITERS_H_
