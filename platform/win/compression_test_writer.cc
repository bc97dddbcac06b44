/*
 * Turns bytes into Xpress Huffman streams and generates repeatable sample data. The whole input
 * first becomes a list of literals and matches, which is then cut into blocks by output position.
 * For each block the code lengths are chosen, written as a 256-byte table and turned into
 * canonical codes, and the tokens pass through a BlockWriter that appends to the same output
 * vector. Matches can reach back into earlier blocks because the search ignores block limits.
 */
#include "win/compression_test_writer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <queue>
#include <random>
#include <string>

namespace win::testing {
namespace {

constexpr size_t kBlockOutput = 65536;
constexpr int kSymbols = 512;
// The table stores each length in a nibble, and 0 there means that the symbol has no code.
constexpr int kMaxCodeLength = 15;
// The largest offset with 15 low bits, which keeps match symbols at or below 256 + (15 << 4) + 15
// = 511.
constexpr size_t kMaxOffset = 65535;
// This is also the symbol of a match of length 3 at offset 1, so both uses share one frequency
// count and one code.
constexpr unsigned kEndSymbol = 256;

struct Token {
  uint32_t length = 0;  // 0: a literal
  uint32_t value = 0;   // the byte, or the match offset
};

// Greedy search: at each position the longest match among a few earlier candidates is taken if it
// has at least three bytes, otherwise one literal. Token lengths add up to the input size,
// counting a literal as one.
std::vector<Token> FindTokens(std::span<const uint8_t> data, XpressMatches matches) {
  std::vector<Token> tokens;
  if (matches == XpressMatches::kNone) {
    for (uint8_t b : data) tokens.push_back({0, b});
    return tokens;
  }
  // Hash chains over three-byte prefixes, a few candidates deep.
  constexpr int kHashBits = 15;
  constexpr int kDepth = 16;
  // head holds the newest position for each hash and prev links a position to the next older one
  // with the same hash; -1 ends a chain.
  std::vector<int64_t> head(size_t{1} << kHashBits, -1);
  std::vector<int64_t> prev(data.size(), -1);
  auto hash = [&](size_t i) {
    // Different prefixes may share a hash. That costs only time, because candidates are compared
    // byte by byte.
    uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](size_t i) {
    // The last two positions have no full three-byte prefix, so hashing them would read past the
    // end.
    if (i + 3 > data.size()) return;
    uint32_t h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  size_t i = 0;
  while (i < data.size()) {
    size_t best_len = 0;
    size_t best_off = 0;
    if (i + 3 <= data.size()) {
      int64_t cand = head[hash(i)];
      // Chains run from newest to oldest, so once a candidate is too far back, the ones behind it
      // are too.
      for (int d = 0; d < kDepth && cand >= 0 && i - cand <= kMaxOffset; ++d, cand = prev[cand]) {
        // The source may overlap the position being coded: in a run of zeros the candidate at i -
        // 1 matches up to the end of the run.
        size_t n = 0;
        while (i + n < data.size() && data[cand + n] == data[i + n]) ++n;
        // On equal lengths the nearer candidate stays, which never needs more offset bits.
        if (n > best_len) {
          best_len = n;
          best_off = i - cand;
        }
      }
    }
    if (best_len >= 3) {
      best_len = std::min<size_t>(best_len, 0xFFFFFFFFu);
      tokens.push_back({static_cast<uint32_t>(best_len), static_cast<uint32_t>(best_off)});
      // Long runs are indexed only at their end, to keep the writer quick.
      size_t index_from = best_len > 1024 ? i + best_len - 1024 : i;
      // Positions enter the chains only after they have been coded, so a lookup at i cannot find i
      // itself.
      for (size_t k = index_from; k < i + best_len; ++k) insert(k);
      i += best_len;
    } else {
      tokens.push_back({0, data[i]});
      insert(i);
      ++i;
    }
  }
  return tokens;
}

// v must not be 0, for which __builtin_clz is undefined; match offsets are at least 1.
unsigned FloorLog2(uint32_t v) { return 31 - __builtin_clz(v); }

struct MatchCode {
  unsigned symbol;
  unsigned offset_bits;
  uint32_t offset_low;
  std::vector<uint8_t> extra;  // length bytes
};

// Needs a length of at least 3 and an offset from 1 to 65535. Length 20 at offset 3 gives one
// offset bit with value 1, l = 17, symbol 256 + 16 + 15 = 287 and the extra byte 2.
MatchCode EncodeMatch(uint32_t length, uint32_t offset, XpressWriterStats* stats) {
  MatchCode m;
  m.offset_bits = FloorLog2(offset);
  m.offset_low = offset - (1u << m.offset_bits);
  uint32_t l = length - 3;
  if (l < 15) {
    m.symbol = 256 + (m.offset_bits << 4) + l;
    return m;
  }
  m.symbol = 256 + (m.offset_bits << 4) + 15;
  // The byte 255 is the mark for a longer form, so a single byte reaches only l = 269.
  if (l - 15 < 255) {
    m.extra.push_back(static_cast<uint8_t>(l - 15));
    ++stats->byte_lengths;
  } else if (l <= 0xFFFF) {
    // The wider forms store l itself, not l - 15.
    m.extra = {255, static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8)};
    ++stats->word_lengths;
  } else {
    // The zero word marks the 32-bit form. It cannot be mistaken for a 16-bit length, since those
    // start at 270 here.
    m.extra = {255, 0, 0, static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8),
               static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 24)};
    ++stats->dword_lengths;
  }
  return m;
}

// Huffman code lengths of at most 15 bits; at least two symbols get a code
// so that the code fills its space.
std::vector<uint8_t> CodeLengths(std::vector<uint64_t> freq) {
  int present = 0;
  for (uint64_t f : freq) present += f != 0;
  // A lone symbol would be the root of its own tree and get length 0, that is, no code. The lowest
  // unused symbols are added instead, so a block of only 'a' gives 'a' and symbol 0 one bit each.
  for (int s = 0; present < 2; ++s) {
    if (!freq[s]) {
      freq[s] = 1;
      ++present;
    }
  }
  std::vector<uint8_t> lengths(kSymbols);
  for (;;) {
    struct Node {
      uint64_t weight;
      int index;
      // Ties are settled by index, so equal input gives equal lengths.
      bool operator>(const Node& o) const {
        return weight != o.weight ? weight > o.weight : index > o.index;
      }
    };
    // 512 leaves need at most 511 inner nodes; leaves use their symbol as index and inner nodes
    // follow from 512.
    std::vector<int> parent(2 * kSymbols, -1);
    std::priority_queue<Node, std::vector<Node>, std::greater<>> heap;
    for (int s = 0; s < kSymbols; ++s) {
      if (freq[s]) heap.push({freq[s], s});
    }
    int next = kSymbols;
    while (heap.size() > 1) {
      Node a = heap.top();
      heap.pop();
      Node b = heap.top();
      heap.pop();
      parent[a.index] = next;
      parent[b.index] = next;
      heap.push({a.weight + b.weight, next++});
    }
    int longest = 0;
    for (int s = 0; s < kSymbols; ++s) {
      int depth = 0;
      if (freq[s]) {
        for (int p = parent[s]; p >= 0; p = parent[p]) ++depth;
      }
      lengths[s] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= kMaxCodeLength) return lengths;
    // Halving evens out the weights, which makes the tree shallower, and the low bit keeps a
    // present symbol from dropping to 0. The loop ends at the latest when all weights are 1, as
    // 512 equal leaves are only 9 deep.
    for (uint64_t& f : freq) {
      if (f) f = (f >> 1) | 1;
    }
  }
}

// The bit stream of one block: 16-bit words filled from the top bit, written
// into slots reserved in the order the decoder reads them, with the length
// bytes placed after the words it has read at that point.
class BlockWriter {
 public:
  // The decoder loads two words before its first symbol. The block's table must already be in out,
  // because the slots are taken at its current end.
  explicit BlockWriter(std::vector<uint8_t>* out) : out_(out) {
    Reserve();
    Reserve();
  }

  // Writes the low count bits of value, highest first; a count of 0 does nothing. At least 16
  // reserved bits are free before each call, so a code or offset of up to 15 bits always finds a
  // slot.
  void Bits(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      acc_ = static_cast<uint16_t>((acc_ << 1) | ((value >> i) & 1));
      if (++filled_ == 16) Flush();
    }
    // After 16 bits the two first words still suffice (32 >= 16 + 16); the 17th bit reserves a
    // third, ahead of any length bytes added later.
    consumed_ += count;
    // The decoder holds at least 16 bits after each step.
    while (16 * reserved_ < consumed_ + 16) Reserve();
  }

  void Bytes(const std::vector<uint8_t>& bytes) { out_->insert(out_->end(), bytes.begin(), bytes.end()); }

  void Finish() {
    if (filled_) {
      // Bits 01 become 0x4000 here. Slots never filled keep the zeros they were reserved with.
      acc_ = static_cast<uint16_t>(acc_ << (16 - filled_));
      Flush();
    }
  }

 private:
  void Reserve() {
    // An offset is kept, not a pointer, because growing the vector may move its storage.
    slots_.push_back(out_->size());
    out_->resize(out_->size() + 2);
    ++reserved_;
  }
  void Flush() {
    size_t at = slots_.front();
    slots_.pop_front();
    (*out_)[at] = static_cast<uint8_t>(acc_);
    (*out_)[at + 1] = static_cast<uint8_t>(acc_ >> 8);
    acc_ = 0;
    filled_ = 0;
  }

  std::vector<uint8_t>* out_;
  // Reserved words still to be filled, oldest first.
  std::deque<size_t> slots_;
  uint64_t reserved_ = 0;
  uint64_t consumed_ = 0;
  uint16_t acc_ = 0;
  unsigned filled_ = 0;
};

// Plain modulo on std::mt19937 gives the same numbers with every standard library, which the
// standard distributions do not promise. bound must not be 0.
uint32_t Next(std::mt19937& rng, uint32_t bound) { return rng() % bound; }

}  // namespace

std::vector<uint8_t> XpressHuffmanCompress(std::span<const uint8_t> data,
                                           const XpressWriterOptions& options,
                                           XpressWriterStats* stats) {
  XpressWriterStats local;
  // A caller's counters are reset, not added to. Empty data yields an empty stream, without a
  // table or an end symbol.
  if (!stats) stats = &local;
  *stats = {};
  std::vector<Token> tokens = FindTokens(data, options.matches);
  std::vector<uint8_t> out;
  size_t t = 0;
  uint64_t pos = 0;
  while (t < tokens.size()) {
    // A block holds the tokens that start before its 64 KiB are full.
    uint64_t block_start = pos;
    // Measured from where the previous block really ended, which is past its 64 KiB if its last
    // match ran over.
    uint64_t block_end = pos + kBlockOutput;
    size_t first = t;
    uint64_t p = pos;
    while (t < tokens.size() && p < block_end) {
      p += tokens[t].length ? tokens[t].length : 1;
      ++t;
    }
    bool last = t == tokens.size();

    std::vector<uint8_t> lengths;
    if (options.matches == XpressMatches::kNone) {
      // 512 codes of 9 bits fill the code space exactly, and each code equals its symbol.
      lengths.assign(kSymbols, 9);
    } else {
      std::vector<uint64_t> freq(kSymbols);
      // Matches are encoded once for counting and again for writing; the scratch counters keep the
      // first pass out of the caller's statistics.
      XpressWriterStats scratch;
      for (size_t k = first; k < t; ++k) {
        const Token& tok = tokens[k];
        ++freq[tok.length ? EncodeMatch(tok.length, tok.value, &scratch).symbol : tok.value];
      }
      if (last && options.end_symbol) ++freq[kEndSymbol];
      lengths = CodeLengths(freq);
    }
    size_t table_at = out.size();
    out.resize(out.size() + 256);
    for (int s = 0; s < kSymbols; s += 2) {
      out[table_at + s / 2] = static_cast<uint8_t>(lengths[s] | (lengths[s + 1] << 4));
    }
    // Canonical codes: by length, then by symbol.
    std::vector<uint32_t> codes(kSymbols);
    // Counts in steps of 1/32768 of the code space. With four symbols of length 2 it takes the
    // values 0, 0x2000, 0x4000 and 0x6000, which shifted down by 13 are the codes 0 to 3.
    uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      for (int s = 0; s < kSymbols; ++s) {
        if (lengths[s] != len) continue;
        codes[s] = code >> (kMaxCodeLength - len);
        code += 1u << (kMaxCodeLength - len);
      }
    }

    BlockWriter writer(&out);
    ++stats->blocks;
    for (size_t k = first; k < t; ++k) {
      const Token& tok = tokens[k];
      if (!tok.length) {
        writer.Bits(codes[tok.value], lengths[tok.value]);
        ++stats->literals;
        ++pos;
        continue;
      }
      MatchCode m = EncodeMatch(tok.length, tok.value, stats);
      // The order is fixed: the symbol's bits may reserve another word, which the decoder loads
      // before it takes the length bytes, and the offset bits come last.
      writer.Bits(codes[m.symbol], lengths[m.symbol]);
      writer.Bytes(m.extra);
      writer.Bits(m.offset_low, m.offset_bits);
      ++stats->matches;
      if (pos - tok.value < block_start) ++stats->matches_into_earlier_block;
      pos += tok.length;
      if (pos > block_end) ++stats->matches_over_block_end;
    }
    if (last && options.end_symbol) writer.Bits(codes[kEndSymbol], lengths[kEndSymbol]);
    writer.Finish();
  }
  return out;
}

// Changing the order or number of random draws changes the text for every seed, and with it the
// streams the tests rely on.
std::vector<uint8_t> SampleText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the", "process", "file", "window", "driver", "report", "crash", "memory", "of", "and",
      "a", "to", "in", "system", "volume", "update", "is", "was", "with", "Prefetch",
      "program", "service", "network", "for", "on", "at", "error", "code", "returned", "value"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    size_t words = 4 + Next(rng, 12);
    for (size_t w = 0; w < words; ++w) {
      std::string word = kWords[Next(rng, std::size(kWords))];
      if (w == 0) word[0] = static_cast<char>(std::toupper(word[0]));
      text += word;
      if (Next(rng, 9) == 0) text += std::to_string(Next(rng, 100000));
      text += w + 1 < words ? " " : ".\n";
    }
  }
  text.resize(size);
  return {text.begin(), text.end()};
}

std::vector<uint8_t> SampleBinary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    switch (Next(rng, 4)) {
      case 0:  // noise
        for (uint32_t n = 16 + Next(rng, 200); n-- > 0;) out.push_back(static_cast<uint8_t>(rng()));
        break;
      case 1: {  // a table of small little-endian integers
        uint32_t v = Next(rng, 4096);
        for (uint32_t n = 8 + Next(rng, 64); n-- > 0;) {
          // Small steps leave the upper bytes of neighbouring integers mostly equal, which gives
          // short matches.
          v += Next(rng, 64);
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
        break;
      }
      case 2: {  // code-like: a few opcode patterns with varying operands
        static const uint8_t kOps[][4] = {{0x48, 0x8B, 0x45, 0}, {0xE8, 0, 0, 0}, {0x48, 0x89, 0x5C, 0x24},
                                          {0x0F, 0x84, 0, 0}, {0xC3, 0xCC, 0xCC, 0xCC}};
        for (uint32_t n = 8 + Next(rng, 48); n-- > 0;) {
          const uint8_t* op = kOps[Next(rng, std::size(kOps))];
          out.insert(out.end(), op, op + 4);
          out.push_back(static_cast<uint8_t>(Next(rng, 32)));
        }
        break;
      }
      default:  // padding
        out.insert(out.end(), 8 + Next(rng, 120), 0);
        break;
    }
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> SampleZeroRuns(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  static const size_t kRuns[] = {5, 40, 300, 5000, 70000, 140000};
  while (out.size() < size) {
    // The filler bytes run from 1 to 255, so a zero run is not lengthened by its surroundings.
    for (uint32_t n = 1 + Next(rng, 300); n-- > 0;) out.push_back(static_cast<uint8_t>(1 + Next(rng, 255)));
    out.insert(out.end(), kRuns[Next(rng, std::size(kRuns))], 0);
  }
  out.resize(size);
  return out;
}

}  // namespace win::testing
