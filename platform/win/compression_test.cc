/*
 * Runs the Xpress Huffman decoder on streams worked out by hand, on streams from the test writer
 * and on damaged input, and checks the status and, where it matters, the size and the bytes. Apart
 * from the argument checks, which call the API directly, decoding goes through Decompress, which
 * asks for the work-space size first and then decodes into a prefilled buffer. Table and Cat build
 * small raw streams; the larger inputs come from the seeded samples, so a failure repeats from run
 * to run.
 */
#include "win/compression.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "win/compression_test_writer.h"

namespace win {
namespace {

using Bytes = std::vector<uint8_t>;

struct Result {
  NTSTATUS status;
  ULONG final_size;
  Bytes out;
};

// The size starts at 0xFFFFFFFF and the buffer at fill, so a decoder that leaves the size unset or
// the unwritten tail unzeroed is noticed. The fill has to be non-zero for that to work.
Result Decompress(const Bytes& in, size_t out_size, uint8_t fill = 0xAA) {
  ULONG buffer_space = 0, fragment_space = 0;
  EXPECT_EQ(RtlGetCompressionWorkSpaceSize(COMPRESSION_FORMAT_XPRESS_HUFF, &buffer_space, &fragment_space),
            STATUS_SUCCESS);
  Bytes work(fragment_space);
  Result r{0, 0xFFFFFFFF, Bytes(out_size, fill)};
  r.status = RtlDecompressBufferEx(COMPRESSION_FORMAT_XPRESS_HUFF, r.out.data(), static_cast<ULONG>(out_size),
                                   in.data(), static_cast<ULONG>(in.size()), &r.final_size, work.data());
  return r;
}

// A block's table from (symbol, code length) pairs.
Bytes Table(std::map<unsigned, unsigned> lengths) {
  // Two symbols share a byte, the even one in the low nibble and the odd one in the high nibble.
  // 'a' is symbol 97, so a length of 1 puts 0x10 in byte 48; symbol 256 with length 1 puts 0x01 in
  // byte 128. Lengths must stay within 15.
  Bytes t(256);
  for (auto [sym, len] : lengths) t[sym / 2] |= static_cast<uint8_t>(sym % 2 ? len << 4 : len);
  return t;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(XpressHuffmanTest, WorkSpaceSizeAndFormats) {
  ULONG a = 0, b = 0;
  // The engine bits in the high byte must not disturb the lookup of the format in the low byte.
  EXPECT_EQ(RtlGetCompressionWorkSpaceSize(COMPRESSION_FORMAT_XPRESS_HUFF | COMPRESSION_ENGINE_MAXIMUM, &a, &b),
            STATUS_SUCCESS);
  EXPECT_GT(b, 0u);
  EXPECT_EQ(RtlGetCompressionWorkSpaceSize(COMPRESSION_FORMAT_NONE, &a, &b), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlGetCompressionWorkSpaceSize(COMPRESSION_FORMAT_LZNT1, &a, &b), STATUS_UNSUPPORTED_COMPRESSION);

  uint8_t out[4];
  uint8_t in[4] = {};
  ULONG size = 0;
  Bytes work(b);
  EXPECT_EQ(RtlDecompressBufferEx(COMPRESSION_FORMAT_DEFAULT, out, 4, in, 4, &size, work.data()),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlDecompressBufferEx(COMPRESSION_FORMAT_XPRESS, out, 4, in, 4, &size, work.data()),
            STATUS_UNSUPPORTED_COMPRESSION);
  // Four input bytes could not hold the 256-byte table either, so this also expects the missing
  // work space to be reported ahead of bad data.
  EXPECT_EQ(RtlDecompressBufferEx(COMPRESSION_FORMAT_XPRESS_HUFF, out, 4, in, 4, &size, nullptr),
            STATUS_INVALID_PARAMETER);
}

// Streams worked out by hand. Codes are canonical: shorter first, then by
// symbol; bits are read from the top of little-endian 16-bit words.
TEST(XpressHuffmanTest, WorkedStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes want;
  } cases[] = {
      // 'a' = 0, symbol 256 (length 3, offset 1) = 1; bits 01 -> word 0x4000.
      {"literal and the shortest match", Cat({Table({{'a', 1}, {256, 1}}), {0x00, 0x40, 0x00, 0x00}}),
       Text("aaaa")},
      // 'a' 00, 'b' 01, 'c' 10, symbol 287 (one offset bit, length nibble 15)
      // 11; offset bit 1 gives offset 3. Bits 0001 1011 1 -> word 0x1B80. The
      // length byte 2 follows the two words read ahead: 2 + 15 + 3 = 20.
      {"offset bits and a length byte",
       Cat({Table({{'a', 2}, {'b', 2}, {'c', 2}, {287, 2}}), {0x80, 0x1B, 0x00, 0x00, 0x02}}),
       Text("abcabcabcabcabcabcabcab")},
      // Symbol 271 (offset 1, nibble 15), then 255 and the 16-bit length 297: 300.
      {"a 16-bit length", Cat({Table({{'a', 1}, {271, 1}}), {0x00, 0x40, 0x00, 0x00, 0xFF, 0x29, 0x01}}),
       Bytes(301, 'a')},
      // A 32-bit length of 65537 (65540 bytes) runs past the block's 64 KiB; the
      // second block starts where it ended, at 65541.
      {"a match over the block end",
       Cat({Table({{'a', 1}, {271, 1}}), {0x00, 0x40, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00},
            Table({{'b', 1}, {'c', 1}}), {0x00, 0x40, 0x00, 0x00}}),
       Cat({Bytes(65541, 'a'), Text("bc")})},
      // All 512 codes 9 bits long: code = symbol. "Hi", then symbol 256 as the
      // end mark, which is never reached: 001001000 001101001 100000000 ->
      // words 0x241A 0x6000 0x0000, then two bytes nobody reads.
      {"fixed 9-bit codes and bytes left after the end",
       Cat({Bytes(256, 0x99), {0x1A, 0x24, 0x00, 0x60, 0x00, 0x00, 0xDE, 0xAD}}), Text("Hi")},
  };
  for (const Case& k : cases) {
    // The buffer is exactly as long as the expected output, so decoding stops because the output
    // is full, even where input is left over.
    Result r = Decompress(k.stream, k.want.size());
    EXPECT_EQ(r.status, STATUS_SUCCESS) << k.what;
    EXPECT_EQ(r.final_size, k.want.size()) << k.what;
    EXPECT_TRUE(r.out == k.want) << k.what;
  }
}

TEST(XpressHuffmanTest, RoundTripsOverManyBlocks) {
  struct Input {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"text", testing::SampleText(300000)},
      {"binary", testing::SampleBinary(300000)},
      {"zero runs", testing::SampleZeroRuns(600000)},
  };
  for (const Input& in : inputs) {
    for (auto mode : {testing::XpressMatches::kNone, testing::XpressMatches::kGreedy}) {
      for (bool end_symbol : {false, true}) {
        SCOPED_TRACE(std::string(in.name) + (mode == testing::XpressMatches::kNone ? " literals" : " greedy") +
                     (end_symbol ? " with end symbol" : ""));
        testing::XpressWriterStats stats;
        Bytes stream = testing::XpressHuffmanCompress(in.data, {mode, end_symbol}, &stats);
        // Several blocks are needed to show that the decoder picks up each new table at the right
        // byte. A match that runs over a block end makes that block cover more than 64 KiB, so the
        // count can be lower than the size divided by 65536.
        EXPECT_GT(stats.blocks, 3u);
        Result r = Decompress(stream, in.data.size());
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.final_size, in.data.size());
        EXPECT_TRUE(r.out == in.data);
        // The literals-only mode emits no matches, so these counters stay at zero there.
        if (mode == testing::XpressMatches::kGreedy) {
          EXPECT_GT(stats.matches_into_earlier_block, 0u);
          EXPECT_GT(stats.byte_lengths, 0u);
        }
      }
    }
  }
}

// The zero runs reach every length form and cross block ends with matches.
TEST(XpressHuffmanTest, EveryLengthFormAndMatchesOverBlockEnds) {
  // A run of 40 zeros coded as one literal and a match of 39 needs one length byte, a run of 300
  // needs the 16-bit form, and one of 70000 the 32-bit form. The counters below prove that this
  // seed and size reach them all, so they must be checked again if either changes.
  Bytes data = testing::SampleZeroRuns(1 << 20, 7);
  testing::XpressWriterStats stats;
  Bytes stream = testing::XpressHuffmanCompress(data, {}, &stats);
  EXPECT_GT(stats.byte_lengths, 0u);
  EXPECT_GT(stats.word_lengths, 0u);
  EXPECT_GT(stats.dword_lengths, 0u);
  EXPECT_GT(stats.matches_over_block_end, 0u);
  Result r = Decompress(stream, data.size());
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_TRUE(r.out == data);
}

TEST(XpressHuffmanTest, OutputEndsAtTheAnnouncedSize) {
  Bytes data = testing::SampleText(200000, 3);
  Bytes stream = testing::XpressHuffmanCompress(data);
  // The sizes cover an empty buffer, a single byte, one block's worth of output and a stop that is
  // no multiple of 64 KiB. Each is smaller than the data, so the decoder has to succeed with input
  // left over.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{100001}}) {
    Result r = Decompress(stream, size);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << size;
    EXPECT_EQ(r.final_size, size);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << size;
  }
}

TEST(XpressHuffmanTest, StreamEndingAtABlockStartLeavesZeros) {
  Bytes data = testing::SampleText(65536 + 1000, 5);
  // Exactly 65536 bytes make a single block, and without the end symbol nothing follows its data,
  // so the input runs out where a second table would start.
  Bytes first_block = testing::XpressHuffmanCompress(std::span(data).first(65536), {.end_symbol = false});
  Result r = Decompress(first_block, data.size(), 0xAA);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.final_size, 65536u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 65536, r.out.begin()));
  EXPECT_EQ(std::count(r.out.begin() + 65536, r.out.end(), 0), 1000);
}

TEST(XpressHuffmanTest, BadTablesAndDataFail) {
  // As bits this word reads 0, 1 and then zeros, so with one-bit codes the lower symbol comes
  // first and the higher one second.
  Bytes words = {0x00, 0x40, 0x00, 0x00};
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"no code at all", Cat({Bytes(256, 0), words})},
      {"a code that leaves space", Cat({Table({{'a', 1}, {256, 2}}), words})},
      {"a code that overfills", Cat({Table({{'a', 1}, {'b', 1}, {256, 1}}), words})},
      {"a match before the output", Cat({Table({{256, 1}, {257, 1}}), words})},
      {"a 16-bit length below 15",
       Cat({Table({{'a', 1}, {271, 1}}), {0x00, 0x40, 0x00, 0x00, 0xFF, 0x0E, 0x00}})},
      {"no table", {}},
      {"half a table", Bytes(100, 0x99)},
  };
  // The second table fills only 1/2 + 1/4 of the code space and the third 3/2 of it. An empty
  // stream has to fail, although input that runs out at the start of a later block succeeds.
  for (const Case& k : cases) {
    Result r = Decompress(k.stream, 64, 0xAA);
    EXPECT_EQ(r.status, STATUS_BAD_COMPRESSION_BUFFER) << k.what;
    EXPECT_EQ(r.final_size, 0u) << k.what;
    // The case with the short 16-bit length decodes an 'a' before it fails, so this also requires
    // output already written to be cleared.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 0), 64) << k.what;
  }
}

TEST(XpressHuffmanTest, TruncatedStreamsFail) {
  Bytes data = testing::SampleZeroRuns(300000, 9);
  Bytes stream = testing::XpressHuffmanCompress(data, {.end_symbol = false});
  // The whole stream must decode first, or the failures below would say nothing about the cut.
  ASSERT_EQ(Decompress(stream, data.size()).status, STATUS_SUCCESS);
  // Cut inside the first table, right after it, and inside the bits.
  for (size_t keep : {size_t{10}, size_t{256}, size_t{262}, stream.size() / 2, stream.size() * 3 / 4}) {
    // A cut that fell exactly on a block start would decode successfully, so another seed or size
    // needs a check that the two fractional positions still land inside a block.
    Bytes cut(stream.begin(), stream.begin() + keep);
    EXPECT_EQ(Decompress(cut, data.size()).status, STATUS_BAD_COMPRESSION_BUFFER) << keep;
  }
}

}  // namespace
}  // namespace win
