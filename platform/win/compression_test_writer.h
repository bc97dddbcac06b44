// A small Xpress Huffman (LZ77 + Huffman) writer for tests, fuzz seeds and
// the benchmark: it lays streams out the way the decoder reads them, block
// by block, so round trips check the decoder bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace win::testing {

enum class XpressMatches {
  kNone,    // literals only, every code 9 bits long
  kGreedy,  // longest match at each position, Huffman codes per block
};

struct XpressWriterOptions {
  XpressMatches matches = XpressMatches::kGreedy;
  // Ends the stream with the end symbol (256), as the system's writer does;
  // the decoder stops at the output size before reading it.
  bool end_symbol = true;
};

struct XpressWriterStats {
  size_t blocks = 0;
  size_t literals = 0;
  size_t matches = 0;
  size_t matches_over_block_end = 0;   // a match that runs past its block's 64 KiB
  size_t matches_into_earlier_block = 0;  // a match whose source lies in an earlier block
  size_t byte_lengths = 0;   // lengths 18..272: one extra byte
  size_t word_lengths = 0;   // 273..65538: 255 and a 16-bit length
  size_t dword_lengths = 0;  // from 65539: 255, 0 and a 32-bit length
};

std::vector<uint8_t> XpressHuffmanCompress(std::span<const uint8_t> data,
                                           const XpressWriterOptions& options = {},
                                           XpressWriterStats* stats = nullptr);
inline std::vector<uint8_t> XpressHuffmanCompress(std::string_view text,
                                                  const XpressWriterOptions& options = {},
                                                  XpressWriterStats* stats = nullptr) {
  return XpressHuffmanCompress(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options, stats);
}

// Sample inputs shared by the tests and the benchmark: text, a binary with
// tables and code-like bytes, and runs of zeros, each of about `size` bytes
// and the same for the same seed.
std::vector<uint8_t> SampleText(size_t size, uint32_t seed = 1);
std::vector<uint8_t> SampleBinary(size_t size, uint32_t seed = 1);
std::vector<uint8_t> SampleZeroRuns(size_t size, uint32_t seed = 1);

}  // namespace win::testing
