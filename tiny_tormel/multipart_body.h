#ifndef TINY_TORMEL_MULTIPART_BODY_H_
#define TINY_TORMEL_MULTIPART_BODY_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_util.h"

namespace tormel {

inline constexpr char kMultipartBoundary[] = "10bPoAuRnFdAaIrTy24";
inline constexpr size_t kMaxChunk = 32768;
// The largest dump sent: far above what a minidump of this program is.
inline constexpr int64_t kMaxDumpFileSize = int64_t{1} << 30;

// An open dump file (a regular file, no link, at most kMaxDumpFileSize);
// its size is the one measured at the open.
class DumpFileReader {
 public:
  // Null when the file cannot be opened.
  static std::shared_ptr<DumpFileReader> Open(const std::filesystem::path& path);
  DumpFileReader(const DumpFileReader&) = delete;
  DumpFileReader& operator=(const DumpFileReader&) = delete;

  int64_t Size() const { return size_; }
  // Up to `len` bytes; fewer only at the end of the file or on error.
  size_t Read(char* buf, size_t len);

 private:
  DumpFileReader(base::File file, int64_t size) : file_(std::move(file)), size_(size) {}
  base::File file_;
  int64_t size_;
};

// A multipart form body handed out portion by portion, the file read as it
// goes so memory use does not grow with the dump.
class MultipartBody {
 public:
  MultipartBody() = default;

  void SetFormText(std::string text);
  void SetFilePart(const std::filesystem::path& path, std::string_view content_type,
                   std::string_view field_name);
  bool Prepare();
  // The next portion in `out` and its length; 0 at the end, -1 when not
  // prepared, not ok, or the file did not deliver its recorded size.
  int64_t NextChunk(std::string& out);

 private:
  bool ok_ = true;
  bool prepared_ = false;
  std::string head_;
  std::string file_part_header_;
  std::filesystem::path file_path_;
  std::shared_ptr<DumpFileReader> file_;
  bool done_ = false;
  uint64_t position_ = 0;
};

}  // namespace tormel

#endif  // TINY_TORMEL_MULTIPART_BODY_H_
