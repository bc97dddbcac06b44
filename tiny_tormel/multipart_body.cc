#include "tiny_tormel/multipart_body.h"

#include <algorithm>

#include "base/logging.h"
#include "base/outside_file.h"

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
  base::OpenedOutsideFile opened = base::OpenOutsideFile(path, {.max_size = kMaxDumpFileSize});
  if (!opened.ok()) {
    LOG(WARNING) << "crash dump " << path.filename().string() << " not sent: " << opened.status.ToString();
    return nullptr;
  }
  return std::shared_ptr<DumpFileReader>(new DumpFileReader(std::move(opened.file), opened.size));
}

size_t DumpFileReader::Read(char* buf, size_t len) {
  const int n = file_.ReadAtCurrentPos(buf, static_cast<int>(std::min<size_t>(len, kMaxChunk)));
  return n < 0 ? 0 : static_cast<size_t>(n);
}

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
