#include "tiny_tormel/multipart_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace tormel {
namespace {

// The file name inside the quoted filename parameter: a quote, backslash,
// CR or LF would end the parameter or the header line, so they go
// percent-encoded, as browsers send form file names.
std::string QuotedFileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\\': out += "%5C"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<DumpFileReader> DumpFileReader::Open(const std::filesystem::path& path) {
  // Only a regular file: a folder opens but cannot be read, a FIFO would
  // block. Non-blocking for the open only, then checked on the descriptor.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<DumpFileReader>(new DumpFileReader(f));
}

DumpFileReader::~DumpFileReader() { std::fclose(file_); }

int64_t DumpFileReader::Size() {
  if (size_ != -2) return size_;
  size_ = -1;
  if (std::fseek(file_, 0, SEEK_END) != 0) return size_;
  long end = std::ftell(file_);
  if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return size_;
  size_ = end;
  return size_;
}

size_t DumpFileReader::Read(char* buf, size_t len) { return std::fread(buf, 1, len, file_); }

void MultipartBody::SetFormText(std::string text) {
  if (prepared_) return;
  head_ = std::move(text);
}

void MultipartBody::SetFilePart(const std::filesystem::path& path, std::string_view content_type,
                                std::string_view field_name) {
  if (path.empty() || prepared_) return;
  file_path_ = path;
  file_part_header_ = "Content-Disposition: form-data; name=\"" + std::string(field_name) +
                      "\"; filename=\"" + QuotedFileName(path.filename().string()) + "\"\r\nContent-Type: " +
                      std::string(content_type) + "\r\n\r\n";
}

bool MultipartBody::Prepare() {
  prepared_ = true;
  if (!file_path_.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(file_path_, ec)) {
      ok_ = false;
      return ok_;
    }
    file_ = DumpFileReader::Open(file_path_);
    if (!file_) {
      ok_ = false;
      return ok_;
    }
    head_ += std::string("--") + kMultipartBoundary + "\r\n" + file_part_header_;
  } else {
    head_ += std::string("--") + kMultipartBoundary + "--";
  }
  return ok_;
}

int64_t MultipartBody::NextChunk(std::string& out) {
  out.clear();
  if (!prepared_ || !ok_) return -1;
  if (done_) return 0;
  if (position_ < head_.size()) {
    out = head_.substr(position_, kMaxChunk);
  } else if (file_) {
    int64_t size = file_->Size();
    if (size < 0) {
      ok_ = false;
      return -1;
    }
    uint64_t end = head_.size() + static_cast<uint64_t>(size);
    if (position_ < end) {
      // Never more than the size recorded: the framing around the file
      // relies on it.
      size_t want = static_cast<size_t>(std::min<uint64_t>(kMaxChunk, end - position_));
      out.resize(want);
      size_t got = file_->Read(out.data(), want);
      if (got != want) {
        // The file shrank or failed: a shortened dump must not pass as sent.
        out.clear();
        ok_ = false;
        return -1;
      }
    } else {
      out = std::string("\r\n--") + kMultipartBoundary + "--";
      done_ = true;
    }
  } else {
    done_ = true;
  }
  position_ += out.size();
  return static_cast<int64_t>(out.size());
}

}  // namespace tormel
