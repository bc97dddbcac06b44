// Splitting text into pieces.
#ifndef BASE_STRING_SPLIT_H_
#define BASE_STRING_SPLIT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

enum WhitespaceHandling { KEEP_WHITESPACE, TRIM_WHITESPACE };
enum SplitResult { SPLIT_WANT_ALL, SPLIT_WANT_NONEMPTY };

// Splits at any of the characters of `separators`. With TRIM_WHITESPACE each
// piece loses its leading and trailing ASCII white space before the
// non-empty test. An empty input gives no pieces.
std::vector<std::string> SplitString(std::string_view input,
                                     std::string_view separators,
                                     WhitespaceHandling whitespace,
                                     SplitResult result_type);
std::vector<std::string_view> SplitStringPiece(std::string_view input,
                                               std::string_view separators,
                                               WhitespaceHandling whitespace,
                                               SplitResult result_type);
std::vector<std::u16string> SplitString(std::u16string_view input,
                                        std::u16string_view separators,
                                        WhitespaceHandling whitespace,
                                        SplitResult result_type);

// Splits at each occurrence of the whole `delimiter` (non-empty).
std::vector<std::string> SplitStringUsingSubstr(std::string_view input,
                                                std::string_view delimiter,
                                                WhitespaceHandling whitespace,
                                                SplitResult result_type);
std::vector<std::string_view> SplitStringPieceUsingSubstr(
    std::string_view input, std::string_view delimiter,
    WhitespaceHandling whitespace, SplitResult result_type);

// "k1=v1,k2=v2": pairs split at the first `key_value_delimiter` of each
// item. False when an item lacks the delimiter or has an empty key (such
// items are still added, with what could be read).
using StringPairs = std::vector<std::pair<std::string, std::string>>;
bool SplitStringIntoKeyValuePairs(std::string_view input,
                                  char key_value_delimiter,
                                  char key_value_pair_delimiter,
                                  StringPairs* key_value_pairs);

}  // namespace base

#endif  // BASE_STRING_SPLIT_H_
