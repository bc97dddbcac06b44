/*
 * Translates between the client's HTTP heads and the library's parameter and response objects. On
 * the way out, a request head becomes owned parameters, with unusable header pairs dropped and a
 * warning logged. On the way in, status, protocol and headers are copied into a response head, and
 * whatever does not fit its fields is kept in the extensions instead of failing the response.
 * Warnings go through one process-wide sink guarded by a mutex.
 */
#include "lib-rivlet/src/http/request.h"

#include <cstdio>
#include <mutex>

#include "lib-rivlet/rivlet-sys/src/dynsys.h"

namespace rivlet {

namespace {
// Built at first use, so a warning logged during static initialization already finds its mutex.
std::mutex& sink_mu() {
  static std::mutex m;
  return m;
}
// Touch this only while holding sink_mu().
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case, 'A' (0x41) to 'a' (0x61), so one range
  // covers both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
  }
  return false;
}

// Rejects control characters other than tab, and DEL. An empty value passes.
bool valid_value(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80)) return false;
  return true;
}

constexpr const char* kStandardMethods[] = {"OPTIONS", "GET",   "POST",    "PUT",  "DELETE",
                                            "HEAD",    "TRACE", "CONNECT", "PATCH"};
}  // namespace

void set_warning_sink(std::function<void(std::string_view)> s) {
  std::lock_guard l(sink_mu());
  sink() = std::move(s);
}

// The sink runs with the mutex held, so calls to it never overlap, and it must not call
// log_warning or set_warning_sink itself.
void log_warning(std::string_view text) {
  std::lock_guard l(sink_mu());
  if (sink()) {
    sink()(text);
    return;
  }
  // The precision is needed because a string_view does not have to end in a NUL.
  std::fprintf(stderr, "WARN lib-rivlet: %.*s\n", static_cast<int>(text.size()), text.data());
}

// The comparison is exact, so the name must be in lower case. The pointer leads into `headers` and
// is valid only until that list changes.
const std::string* ResponseHead::header(std::string_view name) const {
  for (auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

AuthCredentials::AuthCredentials() : h_(sys::Cronet_AuthCredentials_Create()) {}
// A moved-from or released object holds null and has nothing to destroy.
AuthCredentials::~AuthCredentials() {
  if (h_) sys::Cronet_AuthCredentials_Destroy(h_);
}

UrlRequestParams::UrlRequestParams() : h_(sys::Cronet_UrlRequestParams_Create()) {}
UrlRequestParams::~UrlRequestParams() {
  if (h_) sys::Cronet_UrlRequestParams_Destroy(h_);
}

void UrlRequestParams::set_auth_credentials(AuthCredentials credentials) {
  // `credentials` is destroyed when this returns, also if the call unwinds.
  sys::Cronet_UrlRequestParams_auth_credentials_set(h_, credentials.get());
}

UrlRequestParams UrlRequestParams::from_request(const RequestHead& head) {
  UrlRequestParams p;
  std::string method = head.method;
  for (const char* m : kStandardMethods)
    if (head.method == m) method = m;
  sys::Cronet_UrlRequestParams_http_method_set(p.get(), method.c_str());
  if (!head.headers.empty()) {
    // One header object serves all pairs in turn; the local guard destroys it on every way out,
    // also when an allocation throws.
    Cronet_HttpHeaderPtr header = sys::Cronet_HttpHeader_Create();
    struct Destroy {
      Cronet_HttpHeaderPtr h;
      ~Destroy() { sys::Cronet_HttpHeader_Destroy(h); }
    } destroy{header};
    std::string buf;
    buf.reserve(16);
    // Values of one name follow its first one.
    std::vector<bool> done(head.headers.size());
    // Pairs named a, b, a are added as a, a, b. Names are compared with their case, so "X-A" and
    // "x-a" form separate groups.
    for (std::size_t i = 0; i < head.headers.size(); ++i) {
      if (done[i]) continue;
      for (std::size_t j = i; j < head.headers.size(); ++j) {
        if (done[j] || !(j == i || head.headers[j].first == head.headers[i].first)) continue;
        done[j] = true;
        const auto& [name, value] = head.headers[j];
        if (name.empty()) {
          log_warning("header key is empty");
          continue;
        }
        if (value.empty()) {
          log_warning("header value is empty for " + name);
          continue;
        }
        buf.assign(name).push_back('\0');
        sys::Cronet_HttpHeader_name_set(header, buf.c_str());
        buf.assign(value).push_back('\0');
        sys::Cronet_HttpHeader_value_set(header, buf.c_str());
        sys::Cronet_UrlRequestParams_request_headers_add(p.get(), header);
      }
    }
  }
  return p;
}

// All strings are copied, so the head may outlive `info`.
ResponseHead build_response_head(Cronet_UrlResponseInfoPtr info) {
  ResponseHead head;
  // A status of 0, for example, leaves head.status at its default of 200 and is stored in
  // raw_status_code.
  auto raw = static_cast<std::uint16_t>(sys::Cronet_UrlResponseInfo_http_status_code_get(info));
  if (raw >= 100 && raw <= 999)
    head.status = raw;
  else
    head.extensions.raw_status_code = raw;

  const char* proto = sys::Cronet_UrlResponseInfo_negotiated_protocol_get(info);
  // A null protocol counts as an empty one, which is taken as HTTP/1.1. An unknown name keeps that
  // default version too, with its text in the extensions.
  std::string_view p = proto ? proto : "";
  if (p == "http/0.9")
    head.version = HttpVersion::kHttp09;
  else if (p == "http/1.0")
    head.version = HttpVersion::kHttp10;
  else if (p == "http/1.1" || p.empty())
    head.version = HttpVersion::kHttp11;
  else if (p == "h2")
    head.version = HttpVersion::kHttp2;
  else if (p == "h3")
    head.version = HttpVersion::kHttp3;
  else
    head.extensions.negotiated_protocol = std::string(p);

  HeaderList rejected;
  std::uint32_t n = sys::Cronet_UrlResponseInfo_all_headers_list_size(info);
  for (std::uint32_t i = 0; i < n; ++i) {
    Cronet_HttpHeaderPtr h = sys::Cronet_UrlResponseInfo_all_headers_list_at(info, i);
    if (!h) continue;
    const char* name_c = sys::Cronet_HttpHeader_name_get(h);
    const char* value_c = sys::Cronet_HttpHeader_value_get(h);
    std::string name = name_c ? name_c : "";
    std::string value = value_c ? value_c : "";
    bool ok = !name.empty();
    for (unsigned char c : name) ok = ok && is_token_char(c);
    if (ok && valid_value(value)) {
      // Lowering comes after the checks, so rejected names keep their original case, while
      // header() can rely on lower case.
      for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      head.headers.emplace_back(std::move(name), std::move(value));
    } else {
      rejected.emplace_back(std::move(name), std::move(value));
    }
  }
  if (!rejected.empty()) head.extensions.rejected_headers = std::move(rejected);
  return head;
}

// Only the first value counts, and nothing is trimmed: "12" and "+12" give 12, while "", "+" and "
// 12" give nothing.
std::optional<std::uint64_t> parse_content_length(const ResponseHead& head) {
  const std::string* v = head.header("content-length");
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (!(c == '\t' || (c >= 0x21 && c <= 0x7E) || c == ' ')) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161, a digit 5 still fits
    // and gives UINT64_MAX, but for a 6 the limit drops to 1844674407370955160 and the value is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace rivlet
