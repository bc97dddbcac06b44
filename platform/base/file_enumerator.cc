/*
 * Walks folders breadth first, holding the entries of one folder at a time. Next hands out
 * buffered entries and, when they run out, takes the front folder of a queue and lets
 * ReadDirectory refill the buffer and queue sub-folders at the back. GetInfo reads the entry at
 * the same index.
 */
#include "base/file_enumerator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/string_util.h"
#include "base/utf_string_conversions.h"

namespace base {

namespace {

// Works in code points so that '?' takes a whole character, not one byte of it. The decoder
// advances the index.
std::u32string Decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool valid;
    char32_t c = DecodeUTF8(text, &i, &valid);
    if (c < 0x80) c = static_cast<char32_t>(ToLowerASCII(static_cast<char>(c)));
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool MatchFilePattern(std::string_view name, std::string_view pattern) {
  // "*.*" is caught here because the matcher below would demand a dot and reject "README".
  if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
  const std::u32string n = Decode(name);
  const std::u32string p = Decode(pattern);
  // Greedy match with backtracking to the last '*'.
  size_t ni = 0, pi = 0;
  size_t star = std::u32string::npos, star_ni = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++ni;
      ++pi;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_ni = ni;
    } else if (star != std::u32string::npos) {
      // Lets the last '*' take one more character and retries. For "aab" against "*ab", the first
      // 'a' matches, the second fails against 'b', and the retry from index 1 succeeds.
      pi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

FileEnumerator::FileEnumerator(const FilePath& root, bool recursive,
                               int file_type)
    : FileEnumerator(root, recursive, file_type, std::string_view()) {}

FileEnumerator::FileEnumerator(const FilePath& root, bool recursive,
                               int file_type, std::string_view pattern)
    : root_(root),
      recursive_(recursive),
      file_type_(file_type),
      pattern_(pattern) {
  pending_dirs_.push_back(root_);
}

FileEnumerator::~FileEnumerator() = default;

void FileEnumerator::ReadDirectory(const FilePath& dir) {
  entries_.clear();
  current_ = 0;
  DIR* d = opendir(dir.value().c_str());
  if (!d) {
    // Keeps the first error only. The buffer is already empty, so Next moves on to the next queued
    // folder.
    if (error_ == File::FILE_OK) error_ = File::OSErrorToFileError(errno);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());

  std::vector<FilePath> subdirs;
  for (const auto& name : names) {
    const FilePath path = dir.Append(name);
    struct stat lst;
    // The entry may have disappeared since the folder was listed.
    if (lstat(path.value().c_str(), &lst) != 0) continue;
    Entry entry;
    entry.path = path;
    entry.info.name_ = FilePath(name);
    if (!GetFileInfo(path, &entry.info.info_)) {
      // A dangling link: describe the link itself.
      entry.info.info_.size = lst.st_size;
      entry.info.info_.is_directory = false;
      entry.info.info_.is_symbolic_link = true;
    }
    entry.info.info_.is_symbolic_link = S_ISLNK(lst.st_mode);
    const bool is_dir = entry.info.info_.is_directory;
    // Tests the lstat result, not is_dir, so a link to a folder is not entered and cannot cause a
    // cycle. This comes before the filter, so unmatched folders are still visited.
    if (recursive_ && S_ISDIR(lst.st_mode)) subdirs.push_back(path);
    const bool wanted_kind = is_dir ? (file_type_ & DIRECTORIES) != 0
                                    : (file_type_ & FILES) != 0;
    if (wanted_kind && MatchFilePattern(name, pattern_))
      entries_.push_back(std::move(entry));
  }
  // Visit sub-folders in name order after everything queued before them.
  pending_dirs_.insert(pending_dirs_.end(), subdirs.begin(), subdirs.end());
}

FilePath FileEnumerator::Next() {
  // The step is delayed until this call so that GetInfo can still read the entry last returned.
  if (has_current_) ++current_;
  has_current_ = false;
  // Loops because a folder may yield no wanted entries.
  while (current_ >= entries_.size()) {
    if (pending_dirs_.empty()) return FilePath();
    // A copy, since the queue element is destroyed by the pop.
    const FilePath dir = pending_dirs_.front();
    pending_dirs_.pop_front();
    ReadDirectory(dir);
  }
  has_current_ = true;
  return entries_[current_].path;
}

FileEnumerator::FileInfo FileEnumerator::GetInfo() const {
  if (!has_current_) return FileInfo();
  return entries_[current_].info;
}

}  // namespace base
