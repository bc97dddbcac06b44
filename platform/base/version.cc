/*
 * Parses dotted decimal text into 32-bit numbers, compares versions and prints them. An empty
 * vector means invalid, so parsing collects into a local list and stores it after the last piece
 * passes; an early return leaves the version invalid.
 */
#include "base/version.h"

#include <algorithm>
#include <cstdint>

#include "base/string_split.h"
#include "base/string_util.h"

namespace base {

Version::Version(std::string_view version) {
  std::vector<uint32_t> parts;
  for (std::string_view piece :
       SplitStringPiece(version, ".", KEEP_WHITESPACE, SPLIT_WANT_ALL)) {
    if (piece.empty()) return;
    uint64_t value = 0;
    for (char c : piece) {
      if (!IsAsciiDigit(c)) return;
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // Checking after each digit keeps value below 2^32 before the next multiplication, so the
      // 64-bit sum cannot wrap.
      if (value > UINT32_MAX) return;
    }
    parts.push_back(static_cast<uint32_t>(value));
  }
  components_ = std::move(parts);
}

Version::Version(std::vector<uint32_t> components)
    : components_(std::move(components)) {}

int Version::CompareTo(const Version& other) const {
  if (!IsValid() || !other.IsValid()) {
    // Invalid against valid gives 0 - 1 = -1, and two invalid versions compare equal.
    return static_cast<int>(IsValid()) - static_cast<int>(other.IsValid());
  }
  const size_t n = std::max(components_.size(), other.components_.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = i < components_.size() ? components_[i] : 0;
    const uint32_t b = i < other.components_.size() ? other.components_[i] : 0;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

std::string Version::GetString() const {
  if (!IsValid()) return "invalid";
  std::string out;
  for (size_t i = 0; i < components_.size(); ++i) {
    if (i) out.push_back('.');
    out.append(std::to_string(components_[i]));
  }
  return out;
}

}  // namespace base
