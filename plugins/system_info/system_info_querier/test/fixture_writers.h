// Writers of the real file formats the queriers read, shared by the tests and
// the fuzz seeds.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_FIXTURE_WRITERS_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_FIXTURE_WRITERS_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zel::plugin::system_info_querier::testing {

// A report file: FF FE, then the text as UTF-16LE.
std::string WerReportBytes(std::u16string_view text);
std::string WerReportBytes(std::string_view utf8_text);

// Writes bytes to a file, parents made.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// Seeds of one fuzz target: name -> bytes.
struct Seed {
  std::string name;
  std::string bytes;
};
std::vector<Seed> WerReportSeeds();

}  // namespace zel::plugin::system_info_querier::testing

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_FIXTURE_WRITERS_H_
