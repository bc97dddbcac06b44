/*
 * Reads the end of a file into memory and extracts a tag value from it by working backwards from
 * the last four bytes. ReadFileTail picks the platform's ReadTail, and its buffer is then handed
 * to ParsePETag, which does no file access of its own. Failures are reported as lines on standard
 * output, flushed at once, besides the return value.
 */
#include "pe_tag.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pegwell {
namespace {

void Print(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void PrintWithPath(const char* format, const std::string& path) {
  std::printf(format, path.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

#ifdef _WIN32

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call measures and the second converts. With an explicit input length no terminator
  // is counted, and the wstring supplies its own.
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

int ReadTail(const std::string& path, std::vector<uint8_t>& tail) {
  std::wstring wide = Widen(path);
  // Others may keep reading and writing the file while we look at its end.
  FILE* file = _wfsopen(wide.c_str(), L"rb", _SH_DENYNO);
  if (file == nullptr) {
    PrintWithPath("fail to open file: %s", path);
    return -1;
  }
  struct _stati64 info;
  if (_fstati64(_fileno(file), &info) != 0 || (info.st_mode & S_IFMT) != S_IFREG) {
    std::fclose(file);
    PrintWithPath("fail to open file: %s", path);
    return -1;
  }
  if (_fseeki64(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    PrintWithPath("fail to get file size: %s", path);
    return -1;
  }
  int64_t size = _ftelli64(file);
  if (size < 0) {
    std::fclose(file);
    PrintWithPath("fail to get file size: %s", path);
    return -1;
  }
  std::size_t n = size < static_cast<int64_t>(kMaxTailBytes) ? static_cast<std::size_t>(size) : kMaxTailBytes;
  tail.assign(n, 0);
  // Seeking back from the end by n lands on the start of the tail; a 100-byte file gives n = 100
  // and so offset 0.
  if (_fseeki64(file, -static_cast<int64_t>(n), SEEK_END) != 0) {
    std::fclose(file);
    PrintWithPath("fail to read file: %s", path);
    return -1;
  }
  // A short read leaves the rest of the buffer zero.
  if (n > 0) std::fread(tail.data(), 1, n, file);
  std::fclose(file);
  return 0;
}

#else

int ReadTail(const std::string& path, std::vector<uint8_t>& tail) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    PrintWithPath("fail to open file: %s", path);
    return -1;
  }
  struct stat info;
  // The check is made on the open descriptor, so it describes the very file that is read.
  // Directories open fine for reading and are refused here too.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    PrintWithPath("fail to open file: %s", path);
    return -1;
  }
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    ::close(fd);
    PrintWithPath("fail to get file size: %s", path);
    return -1;
  }
  uint64_t size = static_cast<uint64_t>(end);
  std::size_t n = size < kMaxTailBytes ? static_cast<std::size_t>(size) : kMaxTailBytes;
  tail.assign(n, 0);
  // For a file of kMaxTailBytes + 10 bytes this is 10, so the first ten bytes are skipped.
  off_t offset = end - static_cast<off_t>(n);
  std::size_t done = 0;
  // pread may return fewer bytes than asked for, so the loop continues from what has arrived; an
  // interrupted call is simply repeated.
  while (done < n) {
    ssize_t got = ::pread(fd, tail.data() + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the file shrank: the rest stays zero
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return 0;
}

#endif

}  // namespace

int ReadFileTail(const std::string& path, std::vector<uint8_t>& tail) {
  return ReadTail(path, tail);
}

std::optional<std::string> ParsePETag(const uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 4) return std::nullopt;
  const uint8_t* length_field = data + size - 4;
  // The bytes are assembled by hand, so neither host byte order nor the alignment of the buffer
  // matters. The casts come before the shifts to keep the top byte out of a signed int.
  uint32_t block_length = static_cast<uint32_t>(length_field[0]) | static_cast<uint32_t>(length_field[1]) << 8 |
                          static_cast<uint32_t>(length_field[2]) << 16 |
                          static_cast<uint32_t>(length_field[3]) << 24;
  if (block_length == 0) {
    Print("tag length is zero");
    return std::nullopt;
  }
  std::printf("pe tag whole length is %" PRIu32 "\n", block_length);
  std::fflush(stdout);
  // This must precede the subtraction below, which would wrap around in unsigned arithmetic. The
  // message computes the offset in signed 64 bits: size 21 and length 24 print -3.
  if (block_length > size) {
    int64_t offset = static_cast<int64_t>(size) - static_cast<int64_t>(block_length);
    std::printf("offset is out of range. offset=%" PRId64 ", typesize=%d, bufsize=%zu\n", offset, 1, size);
    Print("fail to get tag from pe format");
    return std::nullopt;
  }
  std::size_t start = size - block_length;
  std::size_t available = size - start;
  // A block shorter than the prefix is refused first, which keeps memcmp inside the buffer.
  if (available < kTagPrefix.size() ||
      std::memcmp(data + start, kTagPrefix.data(), kTagPrefix.size()) != 0) {
    Print("tag prefix mismatch");
    return std::nullopt;
  }
  const uint8_t* value = data + start + kTagPrefix.size();
  // The limit runs to the end of the data, length field included. A value without a terminator
  // therefore continues into the length bytes until one of them is zero.
  std::size_t limit = size - (start + kTagPrefix.size());
  const void* zero = std::memchr(value, 0, limit);
  std::size_t value_length = zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - value) : limit;
  return std::string(reinterpret_cast<const char*>(value), value_length);
}

}  // namespace pegwell
