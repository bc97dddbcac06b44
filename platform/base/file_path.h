// An immutable path value over native (POSIX, UTF-8) paths, with the
// component rules callers rely on: no doubled separators when joining,
// trailing separators ignored, parent tests by whole components.
#ifndef BASE_FILE_PATH_H_
#define BASE_FILE_PATH_H_

#include <compare>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class FilePath {
 public:
  using StringType = std::string;
  using CharType = char;

  static constexpr CharType kSeparator = '/';
  static constexpr CharType kExtensionSeparator = '.';
  static constexpr const CharType* kCurrentDirectory = ".";
  static constexpr const CharType* kParentDirectory = "..";

  FilePath() = default;
  explicit FilePath(std::string_view path) : path_(path) {}

  static bool IsSeparator(CharType c) { return c == kSeparator; }

  const StringType& value() const { return path_; }
  bool empty() const { return path_.empty(); }
  void clear() { path_.clear(); }

  // The folder holding this path: "a/b" -> "a", "a" -> ".", "/a" -> "/".
  FilePath DirName() const;
  // The last component: "/a/b/" -> "b", "/" -> "/".
  FilePath BaseName() const;

  // The last extension of the base name including its dot ("x.tar.gz" ->
  // ".gz"); empty for none and for "." and "..".
  StringType FinalExtension() const;
  // Same as FinalExtension; kept for callers that say "extension".
  StringType Extension() const { return FinalExtension(); }
  FilePath RemoveFinalExtension() const;
  FilePath RemoveExtension() const { return RemoveFinalExtension(); }
  // Adds `extension` (with or without its leading dot).
  FilePath AddExtension(std::string_view extension) const;
  FilePath ReplaceExtension(std::string_view extension) const;
  // Extension comparison without regard to ASCII case.
  bool MatchesExtension(std::string_view extension) const;

  // Joins one or more components. An empty component leaves the path
  // unchanged; separators are not doubled at the joint.
  FilePath Append(std::string_view component) const;
  FilePath Append(const FilePath& component) const;
  FilePath AppendASCII(std::string_view component) const {
    return Append(component);
  }

  // True when this path is a proper ancestor of `child`, compared by whole
  // components ("/a/b" is parent of "/a/b/c" but not of "/a/bc").
  bool IsParent(const FilePath& child) const;
  // When this is a parent of `child`, appends the part of `child` below
  // this path to `*path` and answers true.
  bool AppendRelativePath(const FilePath& child, FilePath* path) const;

  bool IsAbsolute() const { return !path_.empty() && path_[0] == kSeparator; }
  bool EndsWithSeparator() const;
  FilePath AsEndingWithSeparator() const;
  FilePath StripTrailingSeparators() const;
  // True when any component is "..".
  bool ReferencesParent() const;

  // "/a/b" -> {"/", "a", "b"}; empty components are dropped.
  std::vector<StringType> GetComponents() const;

  std::string AsUTF8Unsafe() const { return path_; }
  std::u16string AsUTF16Unsafe() const;
  static FilePath FromUTF8Unsafe(std::string_view utf8) {
    return FilePath(utf8);
  }
  static FilePath FromUTF16Unsafe(std::u16string_view utf16);
  // The path if it is all ASCII, else empty.
  std::string MaybeAsASCII() const;

  friend bool operator==(const FilePath& a, const FilePath& b) {
    return a.path_ == b.path_;
  }
  friend std::strong_ordering operator<=>(const FilePath& a,
                                          const FilePath& b) {
    return a.path_ <=> b.path_;
  }

 private:
  StringType path_;
};

std::ostream& operator<<(std::ostream& out, const FilePath& path);

}  // namespace base

#endif  // BASE_FILE_PATH_H_
