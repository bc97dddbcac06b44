#include "win/compression.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace win {
namespace {

// The stream is a run of blocks. Each block opens with 256 bytes holding 512
// four-bit code lengths (symbol 2i in the low half of byte i), then a bit
// stream of 16-bit little-endian words read from the most significant bit,
// with the extra bytes of long match lengths taken from the byte position
// after the words read so far. A block covers 65536 bytes of output counted
// from where it starts; a match that runs past that point moves the next
// block's start to the match's end. Matches may reach back into earlier
// blocks: the window is the whole output.
constexpr size_t kTableBytes = 256;
constexpr size_t kBlockOutput = 65536;
constexpr int kMaxCodeLength = 15;
constexpr int kSymbols = 512;

// Codes up to kRootBits long are found in one look-up; longer ones through a
// second table of the remaining 15 - kRootBits bits.
constexpr int kRootBits = 11;
constexpr int kSubBits = kMaxCodeLength - kRootBits;

// Entry: symbol in bits 0-8, code length in bits 9-12. Length 0 marks a root
// entry pointing at sub-table number (bits 0-8).
struct DecodeTables {
  uint16_t root[1 << kRootBits];
  uint16_t sub[kSymbols / 2][1 << kSubBits];
};
constexpr size_t kWorkSpaceAlign = 64;
constexpr ULONG kWorkSpaceSize = sizeof(DecodeTables) + kWorkSpaceAlign;

// Canonical code: shorter codes first, equal lengths by symbol value. The
// lengths must fill the 15-bit code space exactly.
bool BuildTables(const uint8_t* packed, DecodeTables* t) {
  uint8_t lengths[kSymbols];
  unsigned count[kMaxCodeLength + 1] = {};
  uint32_t space = 0;
  for (int i = 0; i < kSymbols / 2; ++i) {
    lengths[2 * i] = packed[i] & 0x0F;
    lengths[2 * i + 1] = packed[i] >> 4;
  }
  for (int s = 0; s < kSymbols; ++s) {
    if (lengths[s] == 0) continue;
    ++count[lengths[s]];
    space += 1u << (kMaxCodeLength - lengths[s]);
  }
  if (space != 1u << kMaxCodeLength) return false;

  uint16_t sorted[kSymbols];
  unsigned next[kMaxCodeLength + 1];
  unsigned used = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    next[len] = used;
    used += count[len];
  }
  for (int s = 0; s < kSymbols; ++s) {
    if (lengths[s]) sorted[next[lengths[s]]++] = static_cast<uint16_t>(s);
  }

  uint32_t code = 0;  // start of the symbol's range in the 15-bit code space
  unsigned subs = 0;
  for (unsigned k = 0; k < used; ++k) {
    unsigned sym = sorted[k];
    unsigned len = lengths[sym];
    uint32_t span = 1u << (kMaxCodeLength - len);
    uint16_t entry = static_cast<uint16_t>(sym | (len << 9));
    if (len <= kRootBits) {
      std::fill_n(&t->root[code >> kSubBits], span >> kSubBits, entry);
    } else {
      // Codes sharing a root prefix are contiguous; the first starts it.
      if ((code & ((1u << kSubBits) - 1)) == 0) t->root[code >> kSubBits] = static_cast<uint16_t>(subs++);
      std::fill_n(&t->sub[subs - 1][code & ((1u << kSubBits) - 1)], span, entry);
    }
    code += span;
  }
  return true;
}

inline uint32_t Load16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline uint32_t Load32(const uint8_t* p) { return Load16(p) | (Load16(p + 2) << 16); }

// Copies a match of n bytes from offset back; the regions may overlap.
inline void CopyMatch(uint8_t* dst, size_t offset, size_t n, size_t room) {
  const uint8_t* src = dst - offset;
  if (offset >= 8 && room >= n + 8) {
    // Eight bytes at a time, writing at most seven past the match.
    uint8_t* end = dst + n;
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (offset >= n) {
    std::memcpy(dst, src, n);
  } else if (offset == 1) {
    std::memset(dst, *src, n);
  } else {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

struct Reader {
  const uint8_t* in;
  size_t in_size;
  size_t ip;
  uint32_t bits;
  int extra;              // bits in `bits` beyond the 16 always kept
  unsigned virtual_bits;  // zero bits read past the end of the input
};

// Takes `count` bits off the top and refills to at least 16. Unchecked, the
// caller has made sure that two more bytes are there.
template <bool kChecked>
inline __attribute__((always_inline)) bool Consume(Reader& r, unsigned count) {
  r.bits <<= count;
  r.extra -= static_cast<int>(count);
  if (r.extra < 0) {
    uint32_t w = 0;
    if (!kChecked || r.ip + 2 <= r.in_size) {
      w = Load16(r.in + r.ip);
    } else {
      r.virtual_bits += 16;
    }
    r.ip += 2;
    r.bits |= w << -r.extra;
    r.extra += 16;
  }
  // Consuming any of the zeros read past the end means the stream was cut.
  return !kChecked || r.virtual_bits <= static_cast<unsigned>(16 + r.extra);
}

// One symbol: a literal or a match. False for data that does not decode.
template <bool kChecked>
inline __attribute__((always_inline)) bool Step(Reader& r, const DecodeTables* t, uint8_t* out,
                                                size_t out_size, size_t& op) {
  unsigned entry = t->root[r.bits >> (32 - kRootBits)];
  if ((entry >> 9) == 0) entry = t->sub[entry][(r.bits >> (32 - kMaxCodeLength)) & ((1u << kSubBits) - 1)];
  if (!Consume<kChecked>(r, entry >> 9)) return false;
  unsigned sym = entry & 0x1FF;
  if (sym < 256) {
    out[op++] = static_cast<uint8_t>(sym);
    return true;
  }
  sym -= 256;
  size_t length = sym & 0x0F;
  unsigned offset_bits = sym >> 4;
  if (length == 15) {
    // Extra length bytes sit after the words read so far.
    if (r.ip + 1 > r.in_size) return false;
    length = r.in[r.ip++];
    if (length == 255) {
      if (r.ip + 2 > r.in_size) return false;
      length = Load16(r.in + r.ip);
      r.ip += 2;
      if (length == 0) {
        if (r.ip + 4 > r.in_size) return false;
        length = Load32(r.in + r.ip);
        r.ip += 4;
      }
      if (length < 15) return false;
      length -= 15;
    }
    length += 15;
  }
  length += 3;

  size_t offset = size_t{1} << offset_bits;
  if (offset_bits) {
    offset += r.bits >> (32 - offset_bits);
    if (!Consume<true>(r, offset_bits)) return false;
  }
  if (offset > op) return false;

  // The output's end ends the match too; a block's end does not.
  size_t room = out_size - op;
  size_t n = std::min(length, room);
  CopyMatch(out + op, offset, n, room);
  op += n;
  return true;
}

NTSTATUS Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                size_t* written, DecodeTables* t) {
  Reader r{in, in_size, 0, 0, 0, 0};
  size_t op = 0;
  while (op < out_size) {
    // The stream may stop where a block would start.
    if (op > 0 && r.ip >= in_size) break;
    if (r.ip >= in_size || in_size - r.ip < kTableBytes) return STATUS_BAD_COMPRESSION_BUFFER;
    if (!BuildTables(in + r.ip, t)) return STATUS_BAD_COMPRESSION_BUFFER;
    r.ip += kTableBytes;
    // Two words ahead to start with.
    r.virtual_bits = 0;
    r.bits = 0;
    for (int i = 0; i < 2; ++i) {
      uint32_t w = 0;
      if (r.ip + 2 <= in_size) {
        w = Load16(in + r.ip);
      } else {
        r.virtual_bits += 16;
      }
      r.ip += 2;
      r.bits = (r.bits << 16) | w;
    }
    r.extra = 16;

    const size_t block_end = std::min(op + kBlockOutput, out_size);
    // Far from the input's end a step cannot run out of input: it reads at
    // most two words and seven length bytes.
    const size_t fast_end = in_size > 16 ? in_size - 16 : 0;
    while (op < block_end && r.ip < fast_end) {
      if (!Step<false>(r, t, out, out_size, op)) return STATUS_BAD_COMPRESSION_BUFFER;
    }
    while (op < block_end) {
      if (!Step<true>(r, t, out, out_size, op)) return STATUS_BAD_COMPRESSION_BUFFER;
    }
  }
  *written = op;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlGetCompressionWorkSpaceSize(USHORT format_and_engine,
                                        ULONG* compress_buffer_work_space_size,
                                        ULONG* compress_fragment_work_space_size) {
  USHORT format = format_and_engine & 0x00FF;
  if (format == COMPRESSION_FORMAT_NONE || format == COMPRESSION_FORMAT_DEFAULT) {
    return STATUS_INVALID_PARAMETER;
  }
  if (format != COMPRESSION_FORMAT_XPRESS_HUFF) return STATUS_UNSUPPORTED_COMPRESSION;
  if (!compress_buffer_work_space_size || !compress_fragment_work_space_size) {
    return STATUS_INVALID_PARAMETER;
  }
  *compress_buffer_work_space_size = kWorkSpaceSize;
  *compress_fragment_work_space_size = kWorkSpaceSize;
  return STATUS_SUCCESS;
}

NTSTATUS RtlDecompressBufferEx(USHORT format, uint8_t* uncompressed_buffer,
                               ULONG uncompressed_buffer_size,
                               const uint8_t* compressed_buffer,
                               ULONG compressed_buffer_size,
                               ULONG* final_uncompressed_size, void* work_space) {
  if (format == COMPRESSION_FORMAT_NONE || format == COMPRESSION_FORMAT_DEFAULT) {
    return STATUS_INVALID_PARAMETER;
  }
  if (format != COMPRESSION_FORMAT_XPRESS_HUFF) return STATUS_UNSUPPORTED_COMPRESSION;
  if (!final_uncompressed_size || !work_space ||
      (!uncompressed_buffer && uncompressed_buffer_size) ||
      (!compressed_buffer && compressed_buffer_size)) {
    return STATUS_INVALID_PARAMETER;
  }
  void* aligned = work_space;
  size_t space = kWorkSpaceSize;
  std::align(kWorkSpaceAlign, sizeof(DecodeTables), aligned, space);
  auto* tables = static_cast<DecodeTables*>(aligned);

  size_t written = 0;
  NTSTATUS status = Decode(compressed_buffer, compressed_buffer_size, uncompressed_buffer,
                           uncompressed_buffer_size, &written, tables);
  if (status != STATUS_SUCCESS) written = 0;
  // What was not decoded reads as zero, never as what the buffer held before.
  if (written < uncompressed_buffer_size) {
    std::memset(uncompressed_buffer + written, 0, uncompressed_buffer_size - written);
  }
  *final_uncompressed_size = static_cast<ULONG>(written);
  return status;
}

}  // namespace win
