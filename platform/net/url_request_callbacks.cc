// libcurl's data callbacks: response heads (with authentication challenges
// and the proxy's CONNECT answer), the body and the upload.
#include "net/url_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/utf_string_conversions.h"
#include "net/url_request_context_core.h"
#include "net/url_request_internal.h"

namespace net {

using internal::FindHeader;
using internal::TrimSpace;

namespace {

// An HTTP version outside these four, including the 0 libcurl gives when it can't tell, becomes an
// empty string.
const char* ProtocolName(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "http/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "http/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "h2";
    case CURL_HTTP_VERSION_3:
      return "h3";
    default:
      return "";
  }
}

// 304 is left out because it points to no new address. The caller also requires a Location header,
// so a 300 without one is delivered as an ordinary response.
bool IsRedirectStatus(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// Lives on the stack of HandleChallenge, so the delegate may use the handle only during
// OnAuthRequired. The set flag tells an answer with empty credentials from no answer.
class SimpleAuthHandle : public AuthHandle {
 public:
  void SetAuth(const std::u16string& user, const std::u16string& password) override {
    set = true;
    this->user = base::UTF16ToUTF8(user);
    this->password = base::UTF16ToUTF8(password);
  }
  bool set = false;
  std::string user;
  std::string password;
};

}  // namespace

// libcurl calls this with one header line at a time. Returning anything but the full size makes it
// abort the transfer, which is how unwanted heads are cut short; the blank line that ends a head
// leads to OnHeadComplete.
size_t URLRequest::HeaderCallback(char* data, size_t size, size_t n, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  const size_t total = size * n;
  self->hop_header_bytes_ += static_cast<int64_t>(total);
  self->NoteActivity();
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (self->head_check_.OnHeaderLine(line) != OK) return 0;
  // One transfer can bring several heads: interim answers, the proxy's answer to CONNECT, then the
  // real one. Each status line starts afresh, so block_headers_ describes just the latest head.
  if (line.starts_with("HTTP/")) {
    self->block_first_line_ = std::string(line);
    self->block_headers_.clear();
    return total;
  }
  if (!line.empty()) {
    if (line.front() == ' ' || line.front() == '\t') {
      // Folded continuation of the previous value.
      if (!self->block_headers_.empty()) {
        self->block_headers_.back().second += " ";
        self->block_headers_.back().second += TrimSpace(line);
      }
      return total;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return total;
    self->block_headers_.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                                      std::string(TrimSpace(line.substr(colon + 1))));
    return total;
  }
  return self->OnHeadComplete() ? total : 0;
}

// Returns true once credentials are stored and the hop should be repeated with them. Each side is
// asked once: a first 401 may be answered, but a second returns false and reaches the caller as a
// normal response.
bool URLRequest::HandleChallenge(bool is_proxy) {
  bool& tried = is_proxy ? proxy_auth_tried_ : server_auth_tried_;
  // Credentials that were sent and refused are forgotten.
  if (is_proxy && has_proxy_auth_) core_->proxy_auth_cache.erase(proxy_origin_);
  // This test comes after the erase above, so a second refusal still removes the cache entry that
  // the first answer stored.
  if (tried) return false;
  tried = true;
  const std::string* header =
      FindHeader(block_headers_, is_proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
  AuthChallengeInfo info;
  info.is_proxy = is_proxy;
  info.challenger = is_proxy ? proxy_origin_
                             : url_.scheme() + "://" + url_.host() + ":" +
                                   std::to_string(url_.EffectiveIntPort());
  info.path = is_proxy ? "" : url_.PathForRequest();
  if (header) {
    info.challenge = *header;
    std::string_view h = *header;
    size_t space = h.find(' ');
    // For a challenge that is just a scheme name, space is npos and substr takes the whole value.
    std::string scheme(h.substr(0, space));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    info.scheme = scheme;
    size_t realm = h.find("realm=\"");
    if (realm != std::string_view::npos) {
      // 7 is the length of realm=" with its quote. In Basic realm="site" the match is at 6 and the
      // closing quote at 17, so 17 - 6 - 7 = 4 characters are taken. Without a closing quote the
      // rest of the header is taken.
      size_t end = h.find('"', realm + 7);
      info.realm = std::string(h.substr(realm + 7, end - realm - 7));
    }
  }
  SimpleAuthHandle handle;
  delegate_->OnAuthRequired(info, &handle);
  if (!handle.set) return false;
  // An unlisted scheme, or a missing challenge header, leaves the choice of method to libcurl.
  long mask = info.scheme == "basic"    ? CURLAUTH_BASIC
              : info.scheme == "digest" ? CURLAUTH_DIGEST
                                        : CURLAUTH_ANY;
  if (is_proxy) {
    has_proxy_auth_ = true;
    proxy_user_ = std::move(handle.user);
    proxy_password_ = std::move(handle.password);
    proxy_auth_mask_ = mask;
    // Proxy credentials go into the Core, which outlives this request; server credentials stay in
    // the request.
    core_->proxy_auth_cache[proxy_origin_] = {proxy_user_, proxy_password_, mask};
  } else {
    has_server_auth_ = true;
    server_user_ = std::move(handle.user);
    server_password_ = std::move(handle.password);
    server_auth_mask_ = mask;
  }
  return true;
}

// Sorts a finished head into interim, CONNECT answer, challenge, redirect or final response. False
// aborts the transfer through HeaderCallback; the flag set just before records that the stop was
// intended.
bool URLRequest::OnHeadComplete() {
  int status = 0;
  std::string status_text;
  {
    std::string_view first = block_first_line_;
    size_t sp = first.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = first.substr(sp + 1);
      // For "HTTP/1.1 404 Not Found", rest is "404 Not Found": the code is its first three
      // characters and the text starts at offset 4. HTTP/2 sends no reason text, so status_text
      // stays empty.
      status = std::atoi(std::string(rest.substr(0, 3)).c_str());
      if (rest.size() > 4) status_text = std::string(TrimSpace(rest.substr(4)));
    }
  }
  if (status < 200) return true;  // interim answer
  if (tunnel_expected_ && !tunnel_up_) {
    long new_connections = 0;
    curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &new_connections);
    // A reused connection is a tunnel already: this head is the server's.
    if (new_connections == 0) tunnel_up_ = true;
  }
  if (tunnel_expected_ && !tunnel_up_) {
    // The proxy's answer to CONNECT.
    connect_code_ = status;
    if (status >= 200 && status < 300) {
      tunnel_up_ = true;
      // The bytes counted so far belong to the proxy's CONNECT answer; from here the count covers
      // the server's head.
      hop_header_bytes_ = 0;
      return true;
    }
    if (status == 407 && HandleChallenge(true)) {
      retry_with_auth_ = true;
      return false;
    }
    return true;  // libcurl fails the transfer
  }
  // Without a tunnel, the proxy's 407 arrives as the answer to the request itself.
  if (status == 407 && proxy_is_http_ && HandleChallenge(true)) {
    retry_with_auth_ = true;
    return false;
  }
  if (status == 401 && HandleChallenge(false)) {
    retry_with_auth_ = true;
    return false;
  }
  head_.url = url_;
  head_.http_status_code = status;
  head_.http_status_text = status_text;
  head_.headers = block_headers_;
  long version = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
  head_.negotiated_protocol = ProtocolName(version);
  head_.proxy_server = proxy_text_;
  NotePrimaryAddress();
  CaptureTlsInfo();
  // From here on WriteCallback keeps body bytes; before this it discards them.
  head_ready_ = true;
  if (IsRedirectStatus(status) && FindHeader(block_headers_, "Location")) {
    // Stop here: the redirect's body is never needed.
    head_is_redirect_ = true;
    return false;
  }
  // libcurl is still on the stack, so the delegate is told later from the dispatch task.
  ScheduleDispatch();
  return true;
}

size_t URLRequest::WriteCallback(char* data, size_t size, size_t n, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  const size_t total = size * n;
  self->NoteActivity();
  // Bodies of heads that are not delivered are swallowed: reporting them as consumed keeps the
  // transfer going.
  if (!self->head_ready_ || self->head_is_redirect_ || self->retry_with_auth_) return total;
  // The chunk that would cross the limit is dropped whole. With a limit of 1000 and 900 received,
  // a chunk of 200 ends the transfer, while one of 100 still fits.
  if (self->max_body_size_ > 0 &&
      self->hop_body_bytes_ + static_cast<int64_t>(total) > self->max_body_size_) {
    self->forced_error_ = ERR_FILE_TOO_BIG;
    return 0;
  }
  size_t buffered = self->Buffered();
  // Tested before the chunk is added, so the held bytes can pass the mark by up to one chunk.
  if (buffered >= self->HighWater()) {
    // The reader is behind: hold the transfer until reads have drained it.
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Counted only after the pause check, because libcurl delivers a paused chunk again and it would
  // otherwise count twice.
  self->hop_body_bytes_ += static_cast<int64_t>(total);
  if (self->sink_) {
    self->sink_->append(data, total);
    if (self->read_pending_) self->ScheduleDispatch();
    return total;
  }
  size_t taken = 0;
  // Direct copying needs an empty buffer, or new bytes would overtake older ones. With a read of
  // 1000 and a chunk of 1500, 1000 go to the reader and 500 to pending_.
  if (self->read_pending_ && buffered == 0 && self->direct_bytes_ == 0) {
    // Straight into the reader's buffer; reported from the dispatch task.
    taken = std::min(total, static_cast<size_t>(self->read_size_));
    std::memcpy(self->read_buffer_, data, taken);
    self->direct_bytes_ = taken;
  }
  if (taken < total) self->pending_.append(data + taken, total - taken);
  if (self->read_pending_) self->ScheduleDispatch();
  return total;
}

size_t URLRequest::ReadCallback(char* data, size_t size, size_t n, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  size_t left = self->upload_.size() - std::min(self->upload_offset_, self->upload_.size());
  size_t count = std::min(left, size * n);
  if (count > 0) self->NoteActivity();
  std::memcpy(data, self->upload_.data() + self->upload_offset_, count);
  self->upload_offset_ += count;
  // Marks when the last byte was handed to libcurl, not when it left the machine. Returning 0 on a
  // later call signals the end of the body.
  if (self->upload_offset_ >= self->upload_.size() && self->send_end_.is_null())
    self->send_end_ = base::TimeTicks::Now();
  return count;
}

// libcurl calls this to rewind the body when it has to send it again. An offset equal to the size
// is valid and means nothing is left.
int URLRequest::SeekCallback(void* userp, long long offset, int origin) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > self->upload_.size())
    return CURL_SEEKFUNC_FAIL;
  self->upload_offset_ = static_cast<size_t>(offset);
  // Cleared so that the repeated upload records its own end time.
  self->send_end_ = base::TimeTicks();
  return CURL_SEEKFUNC_OK;
}

}  // namespace net
