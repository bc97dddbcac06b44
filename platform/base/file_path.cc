/*
 * Splits, joins and compares paths purely as text, without asking the file system. DirName,
 * BaseName and the extension methods rest on StrippedLength, so trailing separators do not count,
 * and extensions are looked up in the base name alone. IsParent, AppendRelativePath and
 * ReferencesParent work on the pieces from GetComponents instead. No path method here changes its
 * own object: results are new values, apart from the one AppendRelativePath writes through its
 * pointer.
 */
#include "base/file_path.h"

#include "base/string_util.h"
#include "base/utf_string_conversions.h"

namespace base {

namespace {

// Length of `path` without trailing separators, keeping a lone root.
size_t StrippedLength(const std::string& path) {
  // The bound n > 1 leaves one character of "//" (2 becomes 1), and an empty path stays at 0
  // without reading path[n - 1].
  size_t n = path.size();
  while (n > 1 && FilePath::IsSeparator(path[n - 1])) --n;
  return n;
}

}  // namespace

FilePath FilePath::DirName() const {
  const size_t n = StrippedLength(path_);
  const std::string_view stripped(path_.data(), n);
  const size_t last = stripped.find_last_of(kSeparator);
  if (last == std::string_view::npos) return FilePath(kCurrentDirectory);
  // The only separator left is the leading one, so the parent is the root: "/a" gives "/".
  if (last == 0) return FilePath(std::string_view(path_.data(), 1));
  // The cut is at the last separator of a run: "a//b" has last = 2, giving "a/", which the final
  // strip turns into "a".
  std::string dir(stripped.substr(0, last));
  return FilePath(dir).StripTrailingSeparators();
}

FilePath FilePath::BaseName() const {
  const size_t n = StrippedLength(path_);
  const std::string_view stripped(path_.data(), n);
  // A lone root must be caught here; the split below would give an empty name for it.
  if (n == 1 && IsSeparator(stripped[0])) return FilePath(stripped);
  const size_t last = stripped.find_last_of(kSeparator);
  if (last == std::string_view::npos) return FilePath(stripped);
  return FilePath(stripped.substr(last + 1));
}

FilePath::StringType FilePath::FinalExtension() const {
  const StringType base = BaseName().value();
  // Without this test the dots of "." and ".." would be taken for extensions.
  if (base == kCurrentDirectory || base == kParentDirectory) return {};
  const size_t dot = base.rfind(kExtensionSeparator);
  if (dot == StringType::npos) return {};
  return base.substr(dot);
}

FilePath FilePath::RemoveFinalExtension() const {
  const StringType ext = FinalExtension();
  if (ext.empty()) return *this;
  // FinalExtension ignored trailing separators, so the cut must be measured from the stripped
  // length too: "a.txt/" has n = 5, less 4 for ".txt", leaving "a".
  const size_t n = StrippedLength(path_);
  return FilePath(std::string_view(path_.data(), n - ext.size()));
}

FilePath FilePath::AddExtension(std::string_view extension) const {
  if (extension.empty() || extension == ".") return *this;
  const StringType base = BaseName().value();
  // These names cannot carry an extension; an empty path is the answer that tells the caller so.
  if (base.empty() || base == kCurrentDirectory || base == kParentDirectory)
    return FilePath();
  StringType out = StripTrailingSeparators().value();
  // A dot is added only if neither side brings one: "x" and "x." with "etl" both give "x.etl".
  if (extension[0] != kExtensionSeparator &&
      (out.empty() || out.back() != kExtensionSeparator))
    out.push_back(kExtensionSeparator);
  out.append(extension);
  return FilePath(out);
}

FilePath FilePath::ReplaceExtension(std::string_view extension) const {
  const FilePath stripped = RemoveFinalExtension();
  // An empty extension or a bare dot means removal only.
  if (extension.empty() || extension == ".") return stripped;
  return stripped.AddExtension(extension);
}

bool FilePath::MatchesExtension(std::string_view extension) const {
  // The dot belongs to the comparison: ".dmp" can match, "dmp" cannot, and "" matches a path
  // without an extension.
  return EqualsCaseInsensitiveASCII(FinalExtension(), extension);
}

FilePath FilePath::Append(std::string_view component) const {
  size_t skip = 0;
  while (skip < component.size() && IsSeparator(component[skip])) ++skip;
  if (skip == component.size()) {
    // Empty (or separators only): nothing to add.
    return *this;
  }
  // Leading separators go, so an absolute component is joined below this path rather than
  // replacing it.
  component.remove_prefix(skip);
  if (path_.empty() || path_ == kCurrentDirectory) return FilePath(component);
  StringType out = path_;
  if (!IsSeparator(out.back())) out.push_back(kSeparator);
  out.append(component);
  return FilePath(out);
}

FilePath FilePath::Append(const FilePath& component) const {
  return Append(std::string_view(component.value()));
}

bool FilePath::IsParent(const FilePath& child) const {
  const auto parent = GetComponents();
  const auto kid = child.GetComponents();
  // An empty path is nobody's parent, and equal lengths rule out the path itself. The comparison
  // is textual: ".." is a component like others.
  if (parent.empty() || parent.size() >= kid.size()) return false;
  for (size_t i = 0; i < parent.size(); ++i) {
    if (parent[i] != kid[i]) return false;
  }
  return true;
}

bool FilePath::AppendRelativePath(const FilePath& child,
                                  FilePath* path) const {
  if (!IsParent(child)) return false;
  const auto parent = GetComponents();
  const auto kid = child.GetComponents();
  // Built in a copy, so `*path` changes only once the whole result is ready. IsParent has ensured
  // that at least one component is left to add.
  FilePath out = *path;
  for (size_t i = parent.size(); i < kid.size(); ++i) out = out.Append(kid[i]);
  *path = out;
  return true;
}

bool FilePath::EndsWithSeparator() const {
  return !path_.empty() && IsSeparator(path_.back());
}

FilePath FilePath::AsEndingWithSeparator() const {
  if (path_.empty() || EndsWithSeparator()) return *this;
  return FilePath(path_ + kSeparator);
}

FilePath FilePath::StripTrailingSeparators() const {
  return FilePath(std::string_view(path_.data(), StrippedLength(path_)));
}

bool FilePath::ReferencesParent() const {
  for (const auto& c : GetComponents()) {
    if (c == kParentDirectory) return true;
  }
  return false;
}

std::vector<FilePath::StringType> FilePath::GetComponents() const {
  std::vector<StringType> out;
  size_t i = 0;
  if (IsAbsolute()) {
    // The root is a component of its own, which keeps "/a" from comparing equal to "a" in
    // IsParent.
    out.emplace_back(1, kSeparator);
    while (i < path_.size() && IsSeparator(path_[i])) ++i;
  }
  while (i < path_.size()) {
    size_t j = i;
    while (j < path_.size() && !IsSeparator(path_[j])) ++j;
    if (j > i) out.emplace_back(path_.substr(i, j - i));
    while (j < path_.size() && IsSeparator(path_[j])) ++j;
    i = j;
  }
  return out;
}

std::u16string FilePath::AsUTF16Unsafe() const { return UTF8ToUTF16(path_); }

FilePath FilePath::FromUTF16Unsafe(std::u16string_view utf16) {
  return FilePath(UTF16ToUTF8(utf16));
}

std::string FilePath::MaybeAsASCII() const {
  // An empty result can mean either an empty path or one with non-ASCII bytes.
  return IsStringASCII(path_) ? path_ : std::string();
}

std::ostream& operator<<(std::ostream& out, const FilePath& path) {
  return out << path.value();
}

}  // namespace base
