/*
 * Moves received bytes through a bounded queue of fixed-size blocks and turns proxy text and
 * network failures into the values clients see. A writer takes a span, fills it and commits it; a
 * reader does the same from the front, and drained blocks go to a spare list for the next write.
 * The queue takes no lock of its own, so callers serialise the begin and commit calls, while the
 * bytes inside an open span can be copied outside that lock. Failures pass from a curl outcome to
 * a net error and then to a Cronet code.
 */
#include <algorithm>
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
  // Streaming stores need a 16-byte aligned target, so head bytes are copied plainly first. With
  // dst one past a boundary, head is 15: 78 bytes take this path, while 80 split into 15, one
  // 64-byte round and a tail of 1.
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

// block_size must not be zero. A capacity below one block still gives one block, and a remainder
// is dropped: blocks of 4 with capacity 11 give two.
ByteQueue::ByteQueue(size_t block_size, size_t capacity)
    : block_(block_size), max_blocks_(std::max<size_t>(1, capacity / block_size)) {}

// Room left in the back block plus the blocks not yet in use. With two blocks of 4 and 6 bytes
// written, that is 2 + 0.
size_t ByteQueue::space() const {
  size_t in_back = blocks_.empty() ? 0 : block_ - write_off_;
  return in_back + (max_blocks_ - blocks_.size()) * block_;
}

// The block's contents are uninitialised or left from earlier use; write_off_ marks how much of it
// counts.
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

// An empty span means the queue is full. writing_ stays set until CommitWrite, which keeps
// CommitRead from moving the offsets under the open span.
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

// Covers the front block alone, so data that crosses a block boundary takes several begin and
// commit rounds.
ByteQueue::ReadSpan ByteQueue::BeginRead() const {
  if (size_ == 0) return {};
  size_t avail = blocks_.size() == 1 ? write_off_ - read_off_ : block_ - read_off_;
  return {blocks_.front().get() + read_off_, std::min(avail, size_)};
}

// n must not exceed the span from BeginRead; nothing here checks it.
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

// Later entries overwrite earlier ones, and a bare entry sets both schemes: "h:8080;http=direct"
// leaves http empty and https at h:8080. Unknown schemes are ignored.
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

Cronet_Error_ERROR_CODE CronetErrorCode(int net_error) {
  switch (net_error) {
    case net::ERR_NAME_NOT_RESOLVED:
      return Cronet_Error_ERROR_CODE_ERROR_HOSTNAME_NOT_RESOLVED;
    case net::ERR_INTERNET_DISCONNECTED:
      return Cronet_Error_ERROR_CODE_ERROR_INTERNET_DISCONNECTED;
    case net::ERR_NETWORK_CHANGED:
      return Cronet_Error_ERROR_CODE_ERROR_NETWORK_CHANGED;
    case net::ERR_TIMED_OUT:
      return Cronet_Error_ERROR_CODE_ERROR_TIMED_OUT;
    case net::ERR_CONNECTION_CLOSED:
      return Cronet_Error_ERROR_CODE_ERROR_CONNECTION_CLOSED;
    case net::ERR_CONNECTION_TIMED_OUT:
      return Cronet_Error_ERROR_CODE_ERROR_CONNECTION_TIMED_OUT;
    case net::ERR_CONNECTION_REFUSED:
      return Cronet_Error_ERROR_CODE_ERROR_CONNECTION_REFUSED;
    case net::ERR_CONNECTION_RESET:
      return Cronet_Error_ERROR_CODE_ERROR_CONNECTION_RESET;
    case net::ERR_ADDRESS_UNREACHABLE:
      return Cronet_Error_ERROR_CODE_ERROR_ADDRESS_UNREACHABLE;
    default:
      return Cronet_Error_ERROR_CODE_ERROR_OTHER;
  }
}

// Keeps the original net error beside the Cronet code, so errors that share ERROR_OTHER can still
// be told apart.
ErrorRecord NetErrorRecord(int net_error) {
  return ErrorRecord{CronetErrorCode(net_error), net_error, net::ErrorToString(net_error)};
}

ErrorRecord MapTransferFailure(const net::CurlOutcome& outcome) {
  return NetErrorRecord(net::MapCurlOutcome(outcome));
}

}  // namespace rivlet
