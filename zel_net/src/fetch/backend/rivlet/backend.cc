// The innermost service: one request as one Rivlet URL request.
#include "zel_net/src/fetch/backend/rivlet/backend.h"

#include "async/oneshot.h"
#include "async/race.h"
#include "lib-rivlet/src/client/mod.h"
#include "lib-rivlet/rivlet-sys/src/dynsys.h"
#include "zel_net/src/fetch/layers.h"
#include "zel_net/src/fetch/trace_events.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net {

using zc::async::Task;
using zc::async::Unit;

namespace {

// Wraps a FetchError so that it can travel inside a RivletError with both of its texts intact.
class FetchErrorObject final : public rivlet::ErrorObject {
 public:
  explicit FetchErrorObject(FetchError e) : e_(std::move(e)) {}
  std::string text() const override { return e_.text(); }
  std::string debug() const override { return e_.debug(); }

 private:
  FetchError e_;
};

// Feeds the body to Rivlet frame by frame until the body ends, Rivlet stops taking data or a read
// fails. The parameters are taken by value because the task runs on after the code that spawned it
// has moved on.
Task<> pump_loop(FetchBody body, rivlet::RivletBodySender tx) {
  for (;;) {
    auto frame = co_await body.next();
    if (!frame) co_return;
    if (*frame) {
      auto back = co_await tx.send_data(std::move(**frame));
      if (back) co_return;  // Rivlet dropped the upload
      continue;
    }
    // A failed read is passed on as an error, so that a broken upload is not mistaken for a
    // finished one. It is logged first, because the send moves it away.
    FetchError err = std::move(frame->error());
    events::warn("zel_net::fetch::backend::rivlet", "rivlet sender pull failed", {{"err", err.debug()}});
    co_await tx.send_error(rivlet::RivletError::Any(std::make_unique<FetchErrorObject>(std::move(err))));
    co_return;
  }
}

// Whichever finishes first ends the task. The stop side finishes when rivlet_backend drops its
// sender, which frees a pump still waiting for body data.
Task<> upload_pump(FetchBody body, rivlet::RivletBodySender tx, zc::async::OneshotReceiver<Unit> stop) {
  co_await zc::async::race(std::move(stop), pump_loop(std::move(body), std::move(tx)));
}

Task<> request_log_task(std::shared_ptr<RequestLogHook> hook, rivlet::CompletionReceiver rx) {
  auto record = co_await std::move(rx);
  // The record can be absent, in which case the hook is not called.
  if (record) (*hook)(*record);
}

HttpVersion version_of(rivlet::HttpVersion v) {
  switch (v) {
    case rivlet::HttpVersion::kHttp09: return HttpVersion::kHttp09;
    case rivlet::HttpVersion::kHttp10: return HttpVersion::kHttp10;
    case rivlet::HttpVersion::kHttp11: return HttpVersion::kHttp11;
    case rivlet::HttpVersion::kHttp2: return HttpVersion::kHttp2;
    case rivlet::HttpVersion::kHttp3: return HttpVersion::kHttp3;
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new version is not mapped.
  return HttpVersion::kHttp11;
}

}  // namespace

// Turns the request into Rivlet parameters, starts the upload and log tasks where needed, awaits
// the response head and hands the body on unread. Failures come back as a FetchError in the
// result. The headers must be final before the parameters are built from them.
FetchFuture rivlet_backend(FetchRequest req) {
  const InitSettings* s = init_settings();
  if (!s) co_return std::unexpected(FetchError::Message("config not ready"));
  std::string url = req.uri.text();
  req.headers.set("x-rivlet-bypass-cookie", HeaderValue{"0", false});
  // Only the exact value "1" switches this on. The header itself stays in the request, and the
  // flag is used again once the response is there.
  bool bypass_decompression = false;
  if (auto* v = req.headers.first("x-rivlet-bypass-decompression"))
    bypass_decompression = v->value == "1";
  auto hint = req.body.size_hint();
  // The length headers must agree with how the body is sent: a known size drops transfer-encoding,
  // an unknown one drops content-length. Read here because the body may be moved into the pump
  // later.
  auto exact = hint.exact();
  if (exact)
    req.headers.remove("transfer-encoding");
  else
    req.headers.remove("content-length");

  rivlet::RequestHead head;
  head.method = req.method;
  head.url = url;
  for (auto& [n, v] : req.headers.entries()) head.headers.emplace_back(n, v.value);
  auto params = rivlet::UrlRequestParams::from_request(head);
  // A timeout that is not given leaves the parameters as from_request made them.
  if (auto* t = req.extensions.get<RequestTimeouts>()) {
    if (t->connect) rivlet::sys::Cronet_UrlRequestParams_connect_timeout_set(params.get(), *t->connect);
    if (t->read) rivlet::sys::Cronet_UrlRequestParams_read_timeout_set(params.get(), *t->read);
    if (t->write) rivlet::sys::Cronet_UrlRequestParams_write_timeout_set(params.get(), *t->write);
    if (t->request) rivlet::sys::Cronet_UrlRequestParams_request_timeout_set(params.get(), *t->request);
  }
  std::int64_t flags = s->proxy.kind == ProxySetting::Kind::kNone ? RIVLET_LOAD_BYPASS_PROXY : 0;
  if (s->proxy.kind == ProxySetting::Kind::kFixed && !s->proxy.scheme.username.empty()) {
    const auto& sc = s->proxy.scheme;
    // The setters take C strings, which end at the first NUL, so a name like "a\0b" would arrive
    // as "a". Such credentials are left out as a whole.
    if (!nul_error(sc.username) && !nul_error(sc.password)) {
      rivlet::AuthCredentials creds;
      rivlet::sys::Cronet_AuthCredentials_username_set(creds.get(), sc.username.c_str());
      rivlet::sys::Cronet_AuthCredentials_password_set(creds.get(), sc.password.c_str());
      params.set_auth_credentials(std::move(creds));
    }
  }
  rivlet::sys::Cronet_UrlRequestParams_load_flags_set(params.get(), flags);

  auto [stop_tx, stop_rx] = zc::async::oneshot<Unit>();
  // Held in an optional so that it can be dropped before the function ends.
  std::optional<zc::async::OneshotSender<Unit>> stop = std::move(stop_tx);
  std::optional<rivlet::RivletBody> upload;
  // A body that is already one chunk in memory goes over whole and needs no pump. Anything else is
  // streamed through a channel.
  if (auto* c = req.body.full_chunk()) {
    upload = rivlet::RivletBody::full(*c);
  } else {
    auto [tx, body] = rivlet::RivletBody::channel(exact);
    upload = std::move(body);
    (void)s->spawn.spawn(upload_pump(std::move(req.body), std::move(tx), std::move(stop_rx)));
  }
  std::optional<rivlet::CompletionSender> completion;
  // The record is awaited in a task of its own, so the response is not held up by logging.
  if (s->request_log) {
    auto [ctx, rx] = rivlet::request_completion();
    completion = std::move(ctx);
    (void)s->spawn.spawn(request_log_task(s->request_log, std::move(rx)));
  }
  auto fut = rivlet::RivletClient::global().new_request(url.c_str(), std::move(params), false, std::move(*upload),
                                                       std::move(completion));
  auto r = co_await std::move(fut);
  // Dropped before the result is checked, so that a failed request ends the pump too.
  stop.reset();  // the upload pump ends with the call
  if (!r) co_return std::unexpected(FetchError::Rivlet(std::move(r.error())));
  FetchResponse resp;
  resp.status = r->head.status;
  resp.version = version_of(r->head.version);
  // Appended rather than set, so repeated headers such as set-cookie all survive.
  for (auto& [n, v] : r->head.headers) resp.headers.append(n, HeaderValue{v, false});
  // Unless decompression was bypassed, the body counts as already decoded. The header is then
  // changed to "identity", or a layer above might decode it a second time. Other values, such as
  // "gzip, br", stay as they are.
  if (!bypass_decompression) {
    if (auto* ce = resp.headers.first("content-encoding")) {
      if (ce->value == "gzip" || ce->value == "deflate" || ce->value == "br") {
        // Only the first value changes.
        for (auto& e : const_cast<std::vector<HeaderMap::Entry>&>(resp.headers.entries()))
          if (e.first == "content-encoding") {
            e.second.value = "identity";
            break;
          }
      }
    }
  }
  resp.body = FetchBody::from_rivlet(std::move(r->body));
  co_return resp;
}

}  // namespace zel_net
