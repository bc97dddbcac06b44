/*
 * Turns the two maps of a store, and the single values inside its entries, into bytes and back.
 * Encoding appends to a string through PutU64 and PutBytes; decoding walks the input with a
 * Reader, which checks each length before it moves on. A decoder returns a value only if the input
 * was used up exactly.
 */
#include "tallykit/db/codec.h"

namespace tallyer {
namespace {

// Shifting makes the layout independent of the host's byte order: 258 becomes 02 01 and six zero
// bytes.
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutBytes(std::string& out, std::string_view b) {
  PutU64(out, b.size());
  out.append(b);
}

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool U64(uint64_t* v) {
    if (b_.size() - pos_ < 8) return false;
    uint64_t r = 0;
    // The step through unsigned char stops a byte such as 0xFF from being sign-extended over the
    // higher bits where char is signed.
    for (int i = 0; i < 8; ++i) r |= static_cast<uint64_t>(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
    pos_ += 8;
    *v = r;
    return true;
  }
  bool Bytes(std::string* out) {
    uint64_t n;
    // Compares with what is left instead of adding n to pos_, since a huge n would wrap the sum
    // around and pass.
    if (!U64(&n) || n > b_.size() - pos_) return false;
    out->assign(b_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  size_t left() const { return b_.size() - pos_; }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

}  // namespace

std::string EncodeStore(const EntryMap& entries, const ListMap& lists) {
  std::string out;
  PutU64(out, entries.size());
  for (const auto& [k, v] : entries) {
    PutBytes(out, k);
    PutBytes(out, v);
  }
  PutU64(out, lists.size());
  for (const auto& [k, items] : lists) {
    PutBytes(out, k);
    PutU64(out, items.size());
    for (const auto& item : items) PutBytes(out, item);
  }
  return out;
}

std::optional<StoreImage> DecodeStore(std::string_view bytes) {
  Reader r(bytes);
  StoreImage img;
  uint64_t count;
  // Every entry needs at least 16 bytes, so a count beyond that is a lie.
  if (!r.U64(&count) || count > r.left() / 16) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    std::string k, v;
    if (!r.Bytes(&k) || !r.Bytes(&v)) return std::nullopt;
    // A key that occurs twice in the input keeps its last value.
    img.entries[std::move(k)] = std::move(v);
  }
  if (!r.U64(&count) || count > r.left() / 16) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    std::string k;
    uint64_t n;
    // Each item needs at least its 8-byte length, so with 24 bytes left n can be at most 3.
    if (!r.Bytes(&k) || !r.U64(&n) || n > r.left() / 8) return std::nullopt;
    std::vector<std::string> items;
    for (uint64_t j = 0; j < n; ++j) {
      std::string item;
      if (!r.Bytes(&item)) return std::nullopt;
      items.push_back(std::move(item));
    }
    img.lists[std::move(k)] = std::move(items);
  }
  if (r.left() != 0) return std::nullopt;
  return img;
}

std::string EncodeText(std::string_view text) {
  std::string out;
  PutBytes(out, text);
  return out;
}

std::string EncodeU64(uint64_t v) {
  std::string out;
  PutU64(out, v);
  return out;
}

std::string EncodeU8(uint8_t v) { return std::string(1, static_cast<char>(v)); }

std::optional<std::string> DecodeText(std::string_view bytes) {
  Reader r(bytes);
  std::string s;
  if (!r.Bytes(&s) || r.left() != 0) return std::nullopt;
  return s;
}

std::optional<uint64_t> DecodeU64(std::string_view bytes) {
  if (bytes.size() != 8) return std::nullopt;
  Reader r(bytes);
  uint64_t v;
  // Cannot fail, as the size was checked above.
  r.U64(&v);
  return v;
}

std::optional<uint8_t> DecodeU8(std::string_view bytes) {
  if (bytes.size() != 1) return std::nullopt;
  return static_cast<uint8_t>(bytes[0]);
}

}  // namespace tallyer
