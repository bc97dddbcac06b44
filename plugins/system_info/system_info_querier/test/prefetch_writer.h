// Prefetch files in the real format, for the tests and the fuzz seeds.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_PREFETCH_WRITER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_PREFETCH_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/system_info/system_info_querier/test/fixture_writers.h"

namespace zel::plugin::system_info_querier::testing {

struct PrefetchVolume {
  std::string device_path;  // "\DEVICE\HARDDISKVOLUME3"
  uint32_t serial = 0;
  std::vector<std::string> directories;
};

struct PrefetchFile {
  uint32_t version = 30;
  std::string executable;  // header name; only its first 30 characters are kept
  std::vector<std::string> files;
  std::vector<PrefetchVolume> volumes;
  uint32_t run_count = 0;
  std::vector<uint64_t> run_times;  // FILETIMEs of the first slots; the version's slot count at most
};

// The uncompressed "SCCA" data: header, file information, file-name strings,
// then the volumes block (entries, device paths, directory strings).
std::string PrefetchBytes(const PrefetchFile& file);

// Offsets of the writer's layout, for tests that spoil a field.
inline constexpr size_t kPrefetchInfoAt = 84;
size_t PrefetchFileNamesAt(uint32_t version);

// The "MAM\x04" container: declared size (the data's own by default), then
// the data compressed as Xpress Huffman.
std::string CompressedPrefetchBytes(std::string_view data, std::optional<uint32_t> declared_size = std::nullopt);

// A small program's prefetch file on volume "\DEVICE\HARDDISKVOLUME3" with serial 0x1A2B3C4D.
PrefetchFile SamplePrefetchFile(uint32_t version = 30);

std::vector<Seed> PrefetchSeeds();

}  // namespace zel::plugin::system_info_querier::testing

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_TEST_PREFETCH_WRITER_H_
