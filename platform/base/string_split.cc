/*
 * Cuts text into pieces on behalf of thin public overloads that only choose character type, result
 * type and delimiter search. SplitT holds the one splitting loop; SplitByChars and SplitBySubstr
 * pass it a finder and the delimiter's length, and it appends the pieces to their vector. The
 * key/value parser builds on the view-returning split and copies into strings at the end. Results
 * of type string_view point into the input, so the caller must keep that text alive and unchanged.
 */
#include "base/string_split.h"

#include "base/string_util.h"

namespace base {

namespace {

// Moves two indexes inward and takes one substr. An all-blank piece ends with b == e and gives an
// empty view.
template <typename V>
V TrimPiece(V piece) {
  size_t b = 0, e = piece.size();
  auto ws = [](auto c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
  };
  while (b < e && ws(piece[b])) ++b;
  while (e > b && ws(piece[e - 1])) --e;
  return piece.substr(b, e - b);
}

// `find` returns the first delimiter position at or after its second argument, or npos.
// `delim_size` must be at least 1, otherwise a match at `start` would repeat forever.
template <typename V, typename Out, typename Finder>
void SplitT(V input, size_t delim_size, Finder find, WhitespaceHandling ws,
            SplitResult rt, std::vector<Out>* out) {
  // Without this return, the loop would emit one empty piece for empty input under SPLIT_WANT_ALL.
  if (input.empty()) return;
  size_t start = 0;
  while (true) {
    // After a trailing delimiter `start` equals input.size(); the search then gives npos and a
    // last empty piece follows. So "," yields two empty pieces.
    const size_t pos = find(input, start);
    const size_t end = pos == V::npos ? input.size() : pos;
    V piece = input.substr(start, end - start);
    if (ws == TRIM_WHITESPACE) piece = TrimPiece(piece);
    // Runs after trimming, so a blank piece counts as empty. The text is copied here when Out is a
    // string type.
    if (rt == SPLIT_WANT_ALL || !piece.empty()) out->emplace_back(piece);
    if (pos == V::npos) break;
    start = pos + delim_size;
  }
}

template <typename V, typename Out>
std::vector<Out> SplitByChars(V input, V separators, WhitespaceHandling ws,
                              SplitResult rt) {
  std::vector<Out> out;
  // One matched character is one delimiter, so adjacent separators enclose an empty piece.
  SplitT(input, 1,
         [separators](V in, size_t from) {
           return in.find_first_of(separators, from);
         },
         ws, rt, &out);
  return out;
}

template <typename Out>
std::vector<Out> SplitBySubstr(std::string_view input,
                               std::string_view delimiter,
                               WhitespaceHandling ws, SplitResult rt) {
  std::vector<Out> out;
  // An empty delimiter never reaches SplitT, where it would not advance; the whole input becomes
  // the single piece, under the same trim and non-empty rules.
  if (delimiter.empty()) {
    if (!input.empty()) {
      std::string_view piece =
          ws == TRIM_WHITESPACE ? TrimPiece(input) : input;
      if (rt == SPLIT_WANT_ALL || !piece.empty()) out.emplace_back(piece);
    }
    return out;
  }
  SplitT(input, delimiter.size(),
         [delimiter](std::string_view in, size_t from) {
           return in.find(delimiter, from);
         },
         ws, rt, &out);
  return out;
}

}  // namespace

std::vector<std::string> SplitString(std::string_view input,
                                     std::string_view separators,
                                     WhitespaceHandling whitespace,
                                     SplitResult result_type) {
  return SplitByChars<std::string_view, std::string>(input, separators,
                                                     whitespace, result_type);
}

std::vector<std::string_view> SplitStringPiece(std::string_view input,
                                               std::string_view separators,
                                               WhitespaceHandling whitespace,
                                               SplitResult result_type) {
  return SplitByChars<std::string_view, std::string_view>(
      input, separators, whitespace, result_type);
}

std::vector<std::u16string> SplitString(std::u16string_view input,
                                        std::u16string_view separators,
                                        WhitespaceHandling whitespace,
                                        SplitResult result_type) {
  return SplitByChars<std::u16string_view, std::u16string>(
      input, separators, whitespace, result_type);
}

std::vector<std::string> SplitStringUsingSubstr(std::string_view input,
                                                std::string_view delimiter,
                                                WhitespaceHandling whitespace,
                                                SplitResult result_type) {
  return SplitBySubstr<std::string>(input, delimiter, whitespace, result_type);
}

std::vector<std::string_view> SplitStringPieceUsingSubstr(
    std::string_view input, std::string_view delimiter,
    WhitespaceHandling whitespace, SplitResult result_type) {
  return SplitBySubstr<std::string_view>(input, delimiter, whitespace,
                                         result_type);
}

bool SplitStringIntoKeyValuePairs(std::string_view input,
                                  char key_value_delimiter,
                                  char key_value_pair_delimiter,
                                  StringPairs* key_value_pairs) {
  key_value_pairs->clear();
  bool ok = true;
  // The one-character view refers to the parameter, which outlives the call; the items themselves
  // point into `input`.
  for (std::string_view item :
       SplitStringPiece(input, std::string_view(&key_value_pair_delimiter, 1),
                        TRIM_WHITESPACE, SPLIT_WANT_NONEMPTY)) {
    const size_t eq = item.find(key_value_delimiter);
    // Items arrive trimmed, so an empty key can only show up as a delimiter at index 0. Parsing
    // continues after a bad item.
    if (eq == std::string_view::npos || eq == 0) ok = false;
    // With eq == npos this takes the whole item as the key.
    std::string_view key = item.substr(0, eq);
    // The npos test matters: npos + 1 wraps to 0, and substr would return the whole item as the
    // value.
    std::string_view value = eq == std::string_view::npos
                                 ? std::string_view()
                                 : item.substr(eq + 1);
    // Trims again for blanks around the delimiter: "k = v" splits into "k " and " v", stored as
    // "k" and "v".
    key_value_pairs->emplace_back(std::string(TrimPiece(key)),
                                  std::string(TrimPiece(value)));
  }
  return ok;
}

}  // namespace base
