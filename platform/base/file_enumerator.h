// Walks the entries of a folder, optionally below it, filtered by kind and
// by a name pattern. Patterns follow the Windows rules: '*' matches any run
// of characters, '?' exactly one, letters match without regard to ASCII
// case ("*.dmp" matches "c.DMP"), and "*.*" matches every name.
#ifndef BASE_FILE_ENUMERATOR_H_
#define BASE_FILE_ENUMERATOR_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_path.h"
#include "base/file_util.h"

namespace base {

// True when `name` (one path component, UTF-8) matches `pattern`. An empty
// pattern matches everything.
bool MatchFilePattern(std::string_view name, std::string_view pattern);

class FileEnumerator {
 public:
  enum FileType {
    FILES = 1 << 0,
    DIRECTORIES = 1 << 1,
  };

  class FileInfo {
   public:
    FileInfo() = default;
    // The entry's name (its last component).
    FilePath GetName() const { return name_; }
    int64_t GetSize() const { return info_.size; }
    FileTime GetLastModifiedTime() const { return info_.last_modified; }
    bool IsDirectory() const { return info_.is_directory; }
    const File::Info& info() const { return info_; }

   private:
    friend class FileEnumerator;
    FilePath name_;
    File::Info info_;
  };

  // `file_type` is a mask of FileType. With `recursive` every folder below
  // `root` is visited (symbolic links to folders are listed but not
  // entered), whether or not its name matches `pattern`. Entries of one
  // folder come in byte order of their names, a folder's entries before
  // those of its sub-folders.
  FileEnumerator(const FilePath& root, bool recursive, int file_type);
  FileEnumerator(const FilePath& root, bool recursive, int file_type,
                 std::string_view pattern);
  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;
  ~FileEnumerator();

  // The next full path, or an empty path when done.
  FilePath Next();
  // Information on the entry Next last returned, from the walk itself.
  FileInfo GetInfo() const;
  // The first error met while reading folders (FILE_OK when none). A folder
  // that cannot be read ends its part of the walk.
  File::Error GetError() const { return error_; }

 private:
  struct Entry {
    FilePath path;
    FileInfo info;
  };

  void ReadDirectory(const FilePath& dir);

  const FilePath root_;
  const bool recursive_;
  const int file_type_;
  const std::string pattern_;
  std::deque<FilePath> pending_dirs_;
  std::vector<Entry> entries_;
  size_t current_ = 0;
  bool has_current_ = false;
  File::Error error_ = File::FILE_OK;
};

}  // namespace base

#endif  // BASE_FILE_ENUMERATOR_H_
