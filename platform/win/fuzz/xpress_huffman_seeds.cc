// Writes the seed corpus of xpress_huffman_fuzz into the folder given:
// streams from the test writer, each behind its 3-byte output size.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "win/compression_test_writer.h"

namespace {

// The size goes in front, low byte first, as the fuzz target reads it: 150000 is 0x0249F0 and is
// written F0 49 02. Three bytes hold sizes up to 16777215.
void Write(const std::filesystem::path& dir, const std::string& name, size_t out_size,
           const std::vector<uint8_t>& stream) {
  std::ofstream out(dir / name, std::ios::binary);
  const char size[3] = {static_cast<char>(out_size), static_cast<char>(out_size >> 8),
                        static_cast<char>(out_size >> 16)};
  out.write(size, 3);
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  using win::testing::XpressMatches;
  // An Xpress Huffman block covers 65536 bytes of output, so 70000 bytes need a second block and
  // 150000 a third, while the 3000-byte samples fit in one.
  struct Sample {
    const char* name;
    std::vector<uint8_t> data;
  } samples[] = {
      {"text", win::testing::SampleText(3000)},
      {"binary", win::testing::SampleBinary(3000)},
      {"zero_runs", win::testing::SampleZeroRuns(150000)},
      {"two_blocks", win::testing::SampleText(70000, 2)},
  };
  for (const Sample& s : samples) {
    // The size passed is that of the plain data, not of the stream, because the target allocates
    // its output buffer from it. Each sample is written twice, with matches and as literals only,
    // to reach both kinds of symbol.
    Write(dir, std::string(s.name) + "_greedy", s.data.size(), win::testing::XpressHuffmanCompress(s.data));
    Write(dir, std::string(s.name) + "_literals", s.data.size(),
          win::testing::XpressHuffmanCompress(s.data, {XpressMatches::kNone, false}));
  }
  return 0;
}
