/*
 * Sends blocking HTTP(S) POSTs through libcurl and reports status, answer body and error text in a
 * TormelHttpResponse. Both entry points put a Call on the stack, let OpenPostRequest configure its
 * handle, add their own headers and body source, run curl_easy_perform and pass the result to
 * Finish. The callbacks run inside curl_easy_perform and share state only through that Call.
 * OnProgress enforces the resolve, connect, send and receive limits and notes which step ran out,
 * which FailedStep later turns into the error wording. The process-wide options sit behind a mutex
 * and are copied out for use.
 */
#include "tiny_tormel/tormel_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/curl_core.h"
#include "tiny_tormel/multipart_body.h"
#include "tiny_tormel/os_version.h"
#include "win/proxy_settings.h"

namespace tormel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPrepareError[] = "Failed to prepare win http request.";

// Allocated once and not deleted, so the mutex and the options it guards stay usable while static
// objects are being destroyed at exit.
std::mutex& OptionsLock() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
TormelHttpOptions& Options() {
  static TormelHttpOptions* options = new TormelHttpOptions();
  return *options;
}

// Every request passes through here, so the first one initialises libcurl and concurrent first
// calls wait until that is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// kSend covers everything before request bytes go out (resolving, connecting, TLS), kWrite the
// body upload, and kReceive the wait for the answer. The step picks the error text in Finish.
enum class Step { kNone, kSend, kWrite, kReceive };

// The returned views point into `text`, so the string behind it must outlive them. Runs of
// separators yield no empty entries: "a;; b" gives "a" and "b".
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one past the last character, so the end of the text closes the final entry
    // just as a separator would.
    if (i == text.size() || text[i] == ';' || text[i] == ' ' || text[i] == '\t' || text[i] == ',') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Case-insensitive match with '*' for any run of characters.
bool GlobMatch(std::string_view pattern, std::string_view text) {
  // `star` is the position of the latest '*' and `mark` the text position from which matching
  // resumes behind it. Only the latest star is needed for backtracking, so there is no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && same(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' swallows one more character and matching restarts behind it.
      // With "*.lan" against "a.b.lan", the '.' after "a" matches first, 'l' then fails on 'b',
      // and the star grows until it covers "a.b".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The proxy of the machine's WinHTTP record for a URL ("" goes direct):
// "host:port" for every scheme or "scheme=host:port" entries, and the
// bypass list ("<local>" for names without a dot, '*' patterns).
std::string MachineProxyFor(std::string_view scheme, std::string_view host) {
  win::WinHttpProxyInfo info;
  if (!win::WinHttpGetDefaultProxyConfiguration(&info) ||
      info.access_type != win::WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    return "";
  // The bypass list is checked before any proxy entry, so a bypassed host goes direct even if the
  // proxy list names its scheme.
  for (std::string_view entry : SplitList(info.proxy_bypass)) {
    if (entry == "<local>" ? host.find('.') == std::string_view::npos : GlobMatch(entry, host))
      return "";
  }
  std::string any;
  // A scheme entry wins wherever it stands, while the first plain entry is kept only as the
  // fallback. "p:1;http=q:2" gives "q:2" for http and "p:1" for https.
  for (std::string_view entry : SplitList(info.proxy)) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (any.empty()) any = std::string(entry);
    } else if (entry.substr(0, eq) == scheme) {
      return std::string(entry.substr(eq + 1));
    }
  }
  return any;
}

// Per-call state seen by the libcurl callbacks.
struct Call {
  // Owned by the Call, as is `headers`; the destructor releases both on every return path,
  // including failed preparation.
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string* answer = nullptr;
  std::chrono::milliseconds send_timeout{0};
  std::chrono::milliseconds receive_timeout{0};
  std::chrono::milliseconds resolve_timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  Clock::time_point started;
  std::string proxy;
  // Body progress: either a known total or a multipart body.
  std::optional<curl_off_t> known_total;
  // Borrowed from the caller of PostMultipart; stays null for PostBody, which does not install
  // OnRead.
  MultipartBody* multipart = nullptr;
  bool body_done = false;
  bool body_error = false;
  std::string portion;  // what libcurl has not taken of the current portion
  size_t portion_pos = 0;
  // Stall watch.
  Clock::time_point last_up;
  Clock::time_point last_down;
  // Starting at -1 makes the first reported count, even 0, register as a change and so start the
  // stall clock.
  curl_off_t seen_up = -1;
  curl_off_t seen_down = -1;
  bool receiving = false;
  Step timed_out = Step::kNone;

  ~Call() {
    // libcurl uses the header list without copying it, so it is kept until the transfer is over
    // and freed only here.
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

// Appends straight into the caller's response body, so a transfer that breaks off midway can leave
// a partial answer there. Returning any count other than the one received would make libcurl fail
// the transfer.
size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* call = static_cast<Call*>(user);
  call->answer->append(data, size * n);
  call->last_down = Clock::now();
  return size * n;
}

// Header lines count as signs of life, so an answer whose headers arrive slowly keeps pushing the
// receive limit out before any body byte comes.
size_t OnHeader(char*, size_t size, size_t n, void* user) {
  static_cast<Call*>(user)->last_down = Clock::now();
  return size * n;
}

// libcurl frames every piece the read callback returns as one chunk, so a
// portion that fits goes out whole; one larger than the buffer is split.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* call = static_cast<Call*>(user);
  size_t room = size * n;
  // A new portion is fetched only once the previous one is used up. If libcurl offers 60 bytes of
  // room for a 100-byte portion, this call hands out 60 and the next one 40.
  if (call->portion_pos >= call->portion.size()) {
    if (call->body_done) return 0;
    int64_t got = call->multipart->NextChunk(call->portion);
    call->portion_pos = 0;
    // Aborting leaves the chunked body without its terminating chunk, so the server cannot take
    // the part sent so far for a whole upload.
    if (got < 0) {
      call->body_error = true;
      return CURL_READFUNC_ABORT;
    }
    // Returning 0 tells libcurl that the body is complete. `body_done` also tells OnProgress and
    // FailedStep that the upload is finished, and keeps NextChunk from being called past the end.
    if (got == 0) {
      call->body_done = true;
      return 0;
    }
  }
  size_t take = std::min(room, call->portion.size() - call->portion_pos);
  std::copy_n(call->portion.data() + call->portion_pos, take, buf);
  call->portion_pos += take;
  return take;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; `timed_out` is set first so
// that the step is known afterwards. libcurl also calls this while nothing moves, which is what
// lets a silent peer be noticed.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* call = static_cast<Call*>(user);
  Clock::time_point now = Clock::now();
  // Stays 0 until the connection is ready to carry the request, so a TLS handshake counts against
  // the connect limit.
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(call->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0) {
    // Resolving, then connecting: each bounded by its own limit.
    curl_off_t resolved = 0;
    curl_easy_getinfo(call->curl, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
    if (resolved == 0) {
      if (now - call->started > call->resolve_timeout) {
        call->timed_out = Step::kSend;
        return 1;
      }
    } else if (now - (call->started + std::chrono::microseconds(resolved)) > call->connect_timeout) {
      // The connect limit runs from the end of the lookup. With a lookup of 2 s and a limit of 60
      // s, the abort comes once more than 62 s have passed since `started`.
      call->timed_out = Step::kSend;
      return 1;
    }
    // Keeps both stall clocks fresh while connecting, so connection time is not charged to the
    // send or receive limit.
    call->last_up = call->last_down = now;
    return 0;
  }
  if (ulnow != call->seen_up) {
    call->seen_up = ulnow;
    call->last_up = now;
  }
  if (dlnow != call->seen_down) {
    call->seen_down = dlnow;
    call->last_down = now;
  }
  // A multipart body has no length known in advance; it counts as sent when the source has
  // reported its end and libcurl has taken the last portion.
  bool sent_all = call->known_total ? ulnow >= *call->known_total
                                    : call->body_done && call->portion_pos >= call->portion.size();
  if (sent_all && !call->receiving) {
    // The receive clock starts when the body is out. Without the reset, a long upload during which
    // the server stays silent would already have used up the receive limit.
    call->receiving = true;
    call->last_down = now;
  }
  // Measures time since the last movement, not the whole upload, so a slow body that keeps moving
  // is not cut off.
  if (!call->receiving && now - call->last_up > call->send_timeout) {
    call->timed_out = Step::kWrite;
    return 1;
  }
  if (call->receiving && now - call->last_down > call->receive_timeout) {
    call->timed_out = Step::kReceive;
    return 1;
  }
  return 0;
}

// Opens the request: URL checked and split, fragment dropped, time-outs,
// proxy and TLS set. False leaves the call unusable.
bool OpenPostRequest(std::string_view url, std::chrono::milliseconds send_timeout, Call& call) {
  GlobalInit();
  // Works on a copy, so a change of the options during the transfer does not reach this request.
  TormelHttpOptions options = GetTormelHttpOptions();
  call.send_timeout = send_timeout;
  call.receive_timeout = options.receive_timeout;
  call.resolve_timeout = options.resolve_timeout;
  call.connect_timeout = options.connect_timeout;
  call.curl = curl_easy_init();
  if (!call.curl) return false;
  // No CR, LF or NUL, as in a header value.
  if (!net::IsValidHeaderValue(url)) return false;

  CURLU* u = curl_url();
  if (!u) return false;
  std::string text(url);
  // With no flags set, libcurl refuses a URL that lacks a scheme instead of guessing one.
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  if (ok) ok = std::string_view(scheme) == "http" || std::string_view(scheme) == "https";
  char* host = nullptr;
  if (ok && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) call.proxy = MachineProxyFor(scheme, host);
  // Either pointer may still be null when an earlier step failed; curl_free accepts that.
  curl_free(host);
  curl_free(scheme);
  // The part from "#" on is not sent.
  if (ok) ok = curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK;
  char* full = nullptr;
  if (ok) ok = curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK;
  // Copied because `full` belongs to libcurl and is freed on the next line.
  if (ok) call.url = full;
  curl_free(full);
  curl_url_cleanup(u);
  if (!ok) return false;

  CURL* c = call.curl;
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  // http(s) only, certificates checked; the proxy is the machine's WinHTTP
  // record, never one from the environment.
  net::ApplySafeCurlDefaults(c);
  if (!call.proxy.empty()) net::SetCurlProxy(c, call.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // Keeps libcurl from using signals for its time-outs, which are unsuitable in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kTormelUserAgent);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // Each of name resolution and connecting has its own limit, watched in
  // the progress callback; libcurl's bound covers both together.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((options.resolve_timeout + options.connect_timeout).count()));
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  if (!IsAtLeastWindows81()) {
    // Older systems: allow the older protocol versions explicitly (the TLS
    // library has no SSL 3.0).
    curl_easy_setopt(c, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_0) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
  // The callbacks receive the address of `call`, so the Call must stay where it is until
  // curl_easy_perform returns.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &call);
  // libcurl leaves the progress callback uncalled unless this is cleared, and all four time limits
  // of this client depend on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
  return true;
}

// Which step a failed transfer stopped in.
Step FailedStep(Call& call) {
  // A limit that ran out is the most exact verdict, so it goes before the transfer counters.
  if (call.timed_out != Step::kNone) return call.timed_out;
  long request_size = 0;
  curl_easy_getinfo(call.curl, CURLINFO_REQUEST_SIZE, &request_size);
  // No request bytes were issued, so resolving, connecting or the TLS handshake failed.
  if (request_size <= 0) return Step::kSend;
  if (call.body_error) return Step::kWrite;
  curl_off_t up = 0;
  curl_easy_getinfo(call.curl, CURLINFO_SIZE_UPLOAD_T, &up);
  bool sent_all = call.known_total ? up >= *call.known_total : call.body_done;
  return sent_all ? Step::kReceive : Step::kWrite;
}

// Prefers the system's error number and falls back to libcurl's code: a refused connection on
// Linux gives 111, an expired connect limit 28.
std::string ErrorNumber(Call& call, CURLcode code) {
  long os_errno = 0;
  curl_easy_getinfo(call.curl, CURLINFO_OS_ERRNO, &os_errno);
  return std::to_string(os_errno != 0 ? os_errno : static_cast<long>(code));
}

// Keeps an error that is already there, so a response reused over several calls still tells of the
// first failure.
void SetError(TormelHttpResponse& response, std::string text) {
  if (response.error.empty()) response.error = std::move(text);
}

void Finish(Call& call, CURLcode code, bool multipart, TormelHttpResponse& response) {
  // Any complete answer is a success here, a 500 included; the caller judges the status, and
  // `error` stays as it was.
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(call.curl, CURLINFO_RESPONSE_CODE, &status);
    response.status_code = static_cast<int32_t>(status);
    return;
  }
  response.status_code = 0;
  // A limit of ours that ended the connect reads as libcurl's own time-out.
  if (call.timed_out == Step::kSend && code == CURLE_ABORTED_BY_CALLBACK) code = CURLE_OPERATION_TIMEDOUT;
  // Must follow the rewrite of `code` above, or an expired connect limit would show the abort code
  // instead of the time-out code.
  std::string number = ErrorNumber(call, code);
  const std::string running = multipart ? ". Is_running: true" : "";
  switch (FailedStep(call)) {
    case Step::kSend:
    case Step::kNone:
      SetError(response, "Failed to Send Request. Last Error Code:" + number + running);
      break;
    case Step::kWrite:
      // Multipart uploads report a broken body with the send wording plus the running suffix; only
      // PostBody has a separate write message.
      SetError(response, multipart ? "Failed to Send Request. Last Error Code:" + number + running
                                   : "Failed to write data. Last Error Code:" + number);
      break;
    case Step::kReceive:
      SetError(response, "Failed to receive response. Last Error Code:" + number + running);
      break;
  }
}

}  // namespace

// Applies to requests opened afterwards; one already under way keeps the values it copied.
void SetTormelHttpOptions(const TormelHttpOptions& options) {
  std::lock_guard<std::mutex> hold(OptionsLock());
  Options() = options;
}

TormelHttpOptions GetTormelHttpOptions() {
  std::lock_guard<std::mutex> hold(OptionsLock());
  return Options();
}

void PostBody(std::string_view url, std::string_view body, std::string_view content_type,
              uint32_t length, TormelHttpResponse& response) {
  Call call;
  response.body.clear();
  call.answer = &response.body;
  if (!OpenPostRequest(url, GetTormelHttpOptions().body_send_timeout, call) ||
      !net::IsValidHeaderValue(content_type)) {
    response.status_code = 0;
    SetError(response, kPrepareError);
    return;
  }
  // Never more than the body holds.
  size_t n = std::min<size_t>(length, body.size());
  // The clamped length, not the caller's, decides when the body counts as sent; otherwise a too
  // large `length` would leave the request stuck in the write step.
  call.known_total = static_cast<curl_off_t>(n);
  // The body is sent as given, so no content coding is announced for it.
  call.headers = curl_slist_append(call.headers, ("Content-Type: " + std::string(content_type)).c_str());
  // The trailing space belongs to the header as sent, and the test compares the raw bytes.
  // PostMultipart sends the value without it.
  call.headers = curl_slist_append(call.headers, "Accept-Encoding: deflate ");
  // A name with nothing after the colon removes the header libcurl would add itself. Dropping
  // Expect also avoids waiting for a "100 Continue" before a larger body.
  call.headers = curl_slist_append(call.headers, "Accept:");
  call.headers = curl_slist_append(call.headers, "Expect:");
  curl_easy_setopt(call.curl, CURLOPT_HTTPHEADER, call.headers);
  curl_easy_setopt(call.curl, CURLOPT_POSTFIELDS, body.data());
  // The body is a view without a guaranteed terminating NUL, so its size must be given explicitly.
  // libcurl does not copy the bytes either; they must stay valid until the transfer ends.
  curl_easy_setopt(call.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(n));
  // Set directly before the transfer because OnProgress measures the resolve limit from it; left
  // at its default, that limit would look long expired.
  call.started = Clock::now();
  Finish(call, curl_easy_perform(call.curl), false, response);
}

void PostMultipart(std::string_view url, MultipartBody& body, TormelHttpResponse& response) {
  Call call;
  response.body.clear();
  call.answer = &response.body;
  if (!OpenPostRequest(url, GetTormelHttpOptions().multipart_send_timeout, call)) {
    response.status_code = 0;
    SetError(response, kPrepareError);
    return;
  }
  // The body is read on from wherever it stands and is not rewound here, so portions the caller
  // has already taken are not sent.
  call.multipart = &body;
  call.headers = curl_slist_append(
      call.headers,
      (std::string("Content-Type: multipart/form-data; boundary=") + kMultipartBoundary).c_str());
  call.headers = curl_slist_append(call.headers, "Accept-Encoding: deflate");
  // The total size is not known up front, so libcurl frames each piece from OnRead as a chunk
  // instead of sending a Content-Length.
  call.headers = curl_slist_append(call.headers, "Transfer-Encoding: chunked");
  call.headers = curl_slist_append(call.headers, "Accept:");
  call.headers = curl_slist_append(call.headers, "Expect:");
  curl_easy_setopt(call.curl, CURLOPT_HTTPHEADER, call.headers);
  curl_easy_setopt(call.curl, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(call.curl, CURLOPT_READDATA, &call);
  // Room for a whole portion plus its framing in one buffer.
  curl_easy_setopt(call.curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(2 * kMaxChunk));
  call.started = Clock::now();
  Finish(call, curl_easy_perform(call.curl), true, response);
}

}  // namespace tormel
