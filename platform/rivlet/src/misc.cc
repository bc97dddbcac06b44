#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rivlet {

void CopyPastCache(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__x86_64__)
  // The reader is another thread: streaming stores skip fetching lines that
  // it read last, which is what a plain copy spends its time on here.
  size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
  if (n < head + 64) {
    std::memcpy(dst, src, n);
    return;
  }
  std::memcpy(dst, src, head);
  dst += head;
  src += head;
  n -= head;
  size_t body = n & ~size_t{63};
  for (size_t i = 0; i < body; i += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  std::memcpy(dst + body, src + body, n - body);
  _mm_sfence();  // ordered before the commit that hands the bytes over
#else
  std::memcpy(dst, src, n);
#endif
}

ByteQueue::ByteQueue(size_t block_size, size_t capacity)
    : block_(block_size), max_blocks_(std::max<size_t>(1, capacity / block_size)) {}

size_t ByteQueue::space() const {
  size_t in_back = blocks_.empty() ? 0 : block_ - write_off_;
  return in_back + (max_blocks_ - blocks_.size()) * block_;
}

uint8_t* ByteQueue::NewBlock() {
  std::unique_ptr<uint8_t[]> b;
  if (!spare_.empty()) {
    b = std::move(spare_.back());
    spare_.pop_back();
  } else {
    b.reset(new uint8_t[block_]);
  }
  blocks_.push_back(std::move(b));
  write_off_ = 0;
  return blocks_.back().get();
}

void ByteQueue::Recycle(std::unique_ptr<uint8_t[]> block) {
  spare_.push_back(std::move(block));
}

ByteQueue::WriteSpan ByteQueue::BeginWrite() {
  if (blocks_.empty() || write_off_ == block_) {
    if (blocks_.size() >= max_blocks_) return {};
    NewBlock();
  }
  writing_ = true;
  return {blocks_.back().get() + write_off_, block_ - write_off_};
}

void ByteQueue::CommitWrite(size_t n) {
  writing_ = false;
  write_off_ += n;
  size_ += n;
}

ByteQueue::ReadSpan ByteQueue::BeginRead() const {
  if (size_ == 0) return {};
  size_t avail = blocks_.size() == 1 ? write_off_ - read_off_ : block_ - read_off_;
  return {blocks_.front().get() + read_off_, std::min(avail, size_)};
}

void ByteQueue::CommitRead(size_t n) {
  read_off_ += n;
  size_ -= n;
  while (blocks_.size() > 1 && read_off_ == block_) {
    Recycle(std::move(blocks_.front()));
    blocks_.pop_front();
    read_off_ = 0;
  }
  if (size_ == 0 && !writing_ && !blocks_.empty()) {
    // Empty: the next bytes go to the start of the same block.
    read_off_ = write_off_ = 0;
  }
}

void ByteQueue::Write(const uint8_t* p, size_t n) {
  while (n > 0) {
    WriteSpan s = BeginWrite();
    if (s.n == 0) return;  // the caller checked space()
    size_t k = std::min(n, s.n);
    std::memcpy(s.p, p, k);
    CommitWrite(k);
    p += k;
    n -= k;
  }
}

size_t ByteQueue::Read(uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ReadSpan s = BeginRead();
    if (s.n == 0) break;
    size_t k = std::min(n - done, s.n);
    std::memcpy(p + done, s.p, k);
    CommitRead(k);
    done += k;
  }
  return done;
}

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string ProxyTarget(std::string v) {
  v = Trim(v);
  if (v == "direct://" || v == "direct") return {};
  return v;
}

}  // namespace

ProxyRule ParseProxyRule(const std::string& text) {
  ProxyRule rule;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string entry = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      rule.http = rule.https = ProxyTarget(entry);
      continue;
    }
    std::string scheme = Trim(entry.substr(0, eq));
    std::string target = ProxyTarget(entry.substr(eq + 1));
    if (scheme == "http") rule.http = target;
    else if (scheme == "https") rule.https = target;
  }
  return rule;
}

ErrorRecord MapTransferFailure(const TransferFailure& f) {
  auto rec = [](Cronet_Error_ERROR_CODE code, int32_t internal, const char* name) {
    return ErrorRecord{code, internal, std::string("net::") + name};
  };
  const long e = f.os_errno;
  switch (f.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return rec(Cronet_Error_ERROR_CODE_ERROR_HOSTNAME_NOT_RESOLVED, -105, "ERR_NAME_NOT_RESOLVED");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -130, "ERR_PROXY_CONNECTION_FAILED");
    case CURLE_COULDNT_CONNECT:
      if (f.through_proxy)
        return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -130, "ERR_PROXY_CONNECTION_FAILED");
      if (e == ECONNREFUSED)
        return rec(Cronet_Error_ERROR_CODE_ERROR_CONNECTION_REFUSED, -102, "ERR_CONNECTION_REFUSED");
      if (e == ENETUNREACH || e == EHOSTUNREACH)
        return rec(Cronet_Error_ERROR_CODE_ERROR_ADDRESS_UNREACHABLE, -109, "ERR_ADDRESS_UNREACHABLE");
      if (e == ETIMEDOUT)
        return rec(Cronet_Error_ERROR_CODE_ERROR_CONNECTION_TIMED_OUT, -118, "ERR_CONNECTION_TIMED_OUT");
      if (e == ECONNRESET)
        return rec(Cronet_Error_ERROR_CODE_ERROR_CONNECTION_RESET, -101, "ERR_CONNECTION_RESET");
      if (e == ENETDOWN)
        return rec(Cronet_Error_ERROR_CODE_ERROR_INTERNET_DISCONNECTED, -106, "ERR_INTERNET_DISCONNECTED");
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -104, "ERR_CONNECTION_FAILED");
    case CURLE_OPERATION_TIMEDOUT:
      if (f.connect_timeout || !f.connected)
        return rec(Cronet_Error_ERROR_CODE_ERROR_CONNECTION_TIMED_OUT, -118, "ERR_CONNECTION_TIMED_OUT");
      return rec(Cronet_Error_ERROR_CODE_ERROR_TIMED_OUT, -7, "ERR_TIMED_OUT");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
#if LIBCURL_VERSION_NUM >= 0x074900
    case CURLE_PROXY:
#endif
      if (f.through_proxy && f.curl_message.find("CONNECT") != std::string::npos)
        return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -111, "ERR_TUNNEL_CONNECTION_FAILED");
      if (e == ECONNRESET || e == EPIPE)
        return rec(Cronet_Error_ERROR_CODE_ERROR_CONNECTION_RESET, -101, "ERR_CONNECTION_RESET");
      if (f.result == CURLE_SEND_ERROR || f.result == CURLE_RECV_ERROR)
        return rec(Cronet_Error_ERROR_CODE_ERROR_CONNECTION_CLOSED, -100, "ERR_CONNECTION_CLOSED");
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -130, "ERR_PROXY_CONNECTION_FAILED");
    case CURLE_GOT_NOTHING:
      if (e == ECONNRESET)
        return rec(Cronet_Error_ERROR_CODE_ERROR_CONNECTION_RESET, -101, "ERR_CONNECTION_RESET");
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -324, "ERR_EMPTY_RESPONSE");
    case CURLE_PARTIAL_FILE:
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -354, "ERR_CONTENT_LENGTH_MISMATCH");
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -337, "ERR_HTTP2_PROTOCOL_ERROR");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -320, "ERR_INVALID_RESPONSE");
    case CURLE_BAD_CONTENT_ENCODING:
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -330, "ERR_CONTENT_DECODING_FAILED");
    case CURLE_PEER_FAILED_VERIFICATION:
      if (f.curl_message.find("subject name") != std::string::npos ||
          f.curl_message.find("does not match") != std::string::npos)
        return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -200, "ERR_CERT_COMMON_NAME_INVALID");
      if (f.curl_message.find("expired") != std::string::npos)
        return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -201, "ERR_CERT_DATE_INVALID");
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -202, "ERR_CERT_AUTHORITY_INVALID");
    case CURLE_SSL_CONNECT_ERROR:
      if (e == ECONNRESET || e == EPIPE)
        return rec(Cronet_Error_ERROR_CODE_ERROR_CONNECTION_RESET, -101, "ERR_CONNECTION_RESET");
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -107, "ERR_SSL_PROTOCOL_ERROR");
    default:
      return rec(Cronet_Error_ERROR_CODE_ERROR_OTHER, -2, "ERR_FAILED");
  }
}

}  // namespace rivlet
