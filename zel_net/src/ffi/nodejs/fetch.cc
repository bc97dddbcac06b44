// rawFetch: the script's request in, the response head and its body out.
#include "async/race.h"
#include "zel_net/src/fetch/service.h"
#include "zel_net/src/ffi/nodejs/natives.h"

namespace zel_net::ffi {

using zc::async::Task;

namespace {

// The script's request copied into plain C++ values, so that the task can work on it without
// touching script objects.
struct RequestParts {
  std::string url;
  std::optional<std::string> method;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Reads one property. An empty optional stands for undefined, which is also what a missing
// property reads as; null is returned as a value and left to the caller's conversion.
Result<std::optional<napi_value>> field(napi_env env, napi_value obj, const char* key) {
  napi_value v;
  napi_status s = napi_get_named_property(env, obj, key, &v);
  s = settle_lookup_status(env, s);
  if (s != napi_ok)
    return std::unexpected(CallError{s, std::string("Failed to get property `") + key + "` on RequestParts." + key, nullptr});
  if (napi_valuetype t; napi_typeof(env, v, &t) == napi_ok && t == napi_undefined) return std::optional<napi_value>();
  return std::optional<napi_value>(v);
}

// Converts the fields in a fixed order, so with several bad fields the first in that order decides
// the error. A missing `url` is the exception: it is reported last, after the types of the other
// fields have been checked.
Result<RequestParts> read_request(napi_env env, napi_value obj) {
  RequestParts p;
  auto suffix = [](const char* k) { return std::string(" on RequestParts.") + k; };
  auto url = field(env, obj, "url");
  if (!url) return std::unexpected(std::move(url.error()));
  if (*url) {
    auto s = to_string(env, **url);
    if (!s) return std::unexpected(std::move(s.error()).with_suffix(suffix("url")));
    p.url = std::move(*s);
  }
  auto method = field(env, obj, "method");
  if (!method) return std::unexpected(std::move(method.error()));
  if (*method) {
    auto s = to_string(env, **method);
    if (!s) return std::unexpected(std::move(s.error()).with_suffix(suffix("method")));
    p.method = std::move(*s);
  }
  auto headers = field(env, obj, "headers");
  if (!headers) return std::unexpected(std::move(headers.error()));
  if (*headers) {
    napi_value arr = **headers;
    bool is_arr = false;
    napi_is_array(env, arr, &is_arr);
    if (!is_arr)
      return std::unexpected(
          CallError{napi_array_expected, "`" + render_value(env, arr) + "` is not convertible to an array" + suffix("headers"), nullptr});
    uint32_t n = 0;
    napi_get_array_length(env, arr, &n);
    for (uint32_t i = 0; i < n; ++i) {
      napi_value el;
      napi_status s = napi_get_element(env, arr, i, &el);
      if (s != napi_ok) return std::unexpected(CallError{s, "Failed to get element" + suffix("headers"), nullptr});
      napi_valuetype t;
      napi_typeof(env, el, &t);
      // A hole in the array also reads as undefined and is refused here.
      if (t == napi_undefined)
        return std::unexpected(
            CallError{napi_invalid_arg, "Array contains an element of inconsistent type" + suffix("headers"), nullptr});
      bool pair = false;
      napi_is_array(env, el, &pair);
      if (!pair)
        return std::unexpected(
            CallError{napi_array_expected, "`" + render_value(env, el) + "` is not convertible to an array" + suffix("headers"), nullptr});
      // The first two elements are taken as name and value. Further ones are ignored, and a
      // missing one reads as undefined.
      napi_value a, b;
      napi_get_element(env, el, 0, &a);
      napi_get_element(env, el, 1, &b);
      auto sa = to_string(env, a);
      if (!sa) return std::unexpected(std::move(sa.error()).with_suffix(suffix("headers")));
      auto sb = to_string(env, b);
      if (!sb) return std::unexpected(std::move(sb.error()).with_suffix(suffix("headers")));
      p.headers.emplace_back(std::move(*sa), std::move(*sb));
    }
  }
  // Checked for type alone: a value that cannot be converted fails the call, and the converted
  // text is not kept.
  for (const char* k : {"mode", "credentials", "cache", "redirect", "referrer", "integrity"}) {
    auto f = field(env, obj, k);
    if (!f) return std::unexpected(std::move(f.error()));
    if (*f) {
      auto s = to_string(env, **f);
      if (!s) return std::unexpected(std::move(s.error()).with_suffix(suffix(k)));
    }
  }
  auto keepalive = field(env, obj, "keepalive");
  if (!keepalive) return std::unexpected(std::move(keepalive.error()));
  if (*keepalive) {
    auto b = to_bool(env, **keepalive);
    if (!b) return std::unexpected(std::move(b.error()).with_suffix(suffix("keepalive")));
  }
  if (!*url) return std::unexpected(CallError{napi_invalid_arg, "Missing field `url`", nullptr});
  return p;
}

// The response head as plain values, filled in by the task and turned into script objects later by
// response_value.
struct ResponseRecord {
  std::uint16_t status;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Builds the two-element result, the head object first and the body instance second. It creates
// script values, so it has to run from the settle function and not inside the task.
Result<napi_value> response_value(napi_env env, const ResponseRecord& rec, ResponseBodyNative* body) {
  napi_value obj, v;
  napi_create_object(env, &obj);
  napi_create_uint32(env, rec.status, &v);
  napi_set_named_property(env, obj, "status", v);
  // A status without a known phrase leaves `statusText` off the object altogether.
  if (const char* phrase = reason_phrase(rec.status)) {
    napi_create_string_utf8(env, phrase, NAPI_AUTO_LENGTH, &v);
    napi_set_named_property(env, obj, "statusText", v);
  }
  napi_value arr;
  napi_create_array_with_length(env, rec.headers.size(), &arr);
  for (uint32_t i = 0; i < rec.headers.size(); ++i) {
    napi_value pair, n, val;
    napi_create_array_with_length(env, 2, &pair);
    napi_create_string_utf8(env, rec.headers[i].first.data(), rec.headers[i].first.size(), &n);
    napi_create_string_utf8(env, rec.headers[i].second.data(), rec.headers[i].second.size(), &val);
    napi_set_element(env, pair, 0, n);
    napi_set_element(env, pair, 1, val);
    napi_set_element(env, arr, i, pair);
  }
  napi_set_named_property(env, obj, "headers", arr);
  // Both ends of the range count: 200 and 299 give true, 304 gives false.
  napi_get_boolean(env, rec.status >= 200 && rec.status <= 299, &v);
  napi_set_named_property(env, obj, "ok", v);
  napi_get_boolean(env, false, &v);
  napi_set_named_property(env, obj, "redirected", v);
  napi_create_string_utf8(env, "", 0, &v);
  napi_set_named_property(env, obj, "url", v);
  napi_create_string_utf8(env, "basic", NAPI_AUTO_LENGTH, &v);
  napi_set_named_property(env, obj, "type", v);
  auto inst = create_class_instance(env, ResponseBodyNative::kClassName, body);
  if (!inst) return std::unexpected(std::move(inst.error()));
  napi_value out;
  napi_create_array_with_length(env, 2, &out);
  napi_set_element(env, out, 0, obj);
  napi_set_element(env, out, 1, *inst);
  return out;
}

// Builds and checks the request, races it against the abort signal and returns the function that
// creates the script's result. The checks go body, method, URL, headers, and the first failure
// ends the task before anything is sent.
Task<Outcome> raw_fetch_task(RequestParts parts, std::shared_ptr<ReceiverSlot> body_slot,
                             std::shared_ptr<AbortNotifier> notifier) {
  FetchRequest req;
  if (body_slot) {
    // The receiver is taken before the other checks, so a request refused for a bad URL has used
    // up its body all the same.
    auto rx = body_slot->take();
    if (!rx) co_return std::unexpected(CallError::generic("Receiver is empty"));
    req.body = FetchBody::boxed(request_body_stream(std::move(*rx)));
  }
  req.method = parts.method.value_or("GET");
  if (!valid_method(req.method)) co_return std::unexpected(CallError::generic("Invalid HTTP method: " + req.method));
  auto uri = parse_uri(parts.url);
  if (!uri) co_return std::unexpected(CallError::generic("Invalid URL: " + parts.url));
  req.uri = std::move(*uri);
  for (auto& [n, v] : parts.headers) {
    if (!valid_header_name(n)) co_return std::unexpected(CallError::generic("Invalid header name: " + n));
    if (!valid_header_value(v)) co_return std::unexpected(CallError::generic("Invalid header value: " + v));
    req.headers.set(n, HeaderValue{v, false});
  }
  // An abort that came before this wait was made is not lost: with no waiter listed it left a
  // stored notification, which this wait takes at its first poll. Index 0 of the result is the
  // fetch, index 1 the abort.
  auto won = co_await zc::async::race(fetch(std::move(req)), notifier->wait());
  if (won.index() == 1) co_return std::unexpected(CallError::generic("canceled by abort_signal on fetch"));
  FetchResult r = std::move(std::get<0>(won));
  if (!r) co_return std::unexpected(CallError::generic(r.error().text()));
  ResponseRecord rec{r->status, {}};
  for (auto& [n, v] : r->headers.grouped()) rec.headers.emplace_back(n, v.value);
  // The pump gets the same notifier, so an abort after the head has arrived still cancels the
  // body. It is started before the header check below; if that check fails, the unique_ptr deletes
  // the body object on return.
  std::unique_ptr<ResponseBodyNative> body(spawn_response_body_pump(std::move(r->body), notifier));
  // A single value that is not visible text fails the whole call instead of being left out of the
  // result.
  for (auto& [n, v] : rec.headers)
    if (!is_visible_text(v))
      co_return std::unexpected(CallError::generic("Invalid header value for '" + n + "': contains non-ASCII characters"));
  // A settle function must be copyable, so the body moves from a unique_ptr into a shared_ptr
  // before it is captured.
  Settle settle = [rec = std::move(rec), body = std::shared_ptr<ResponseBodyNative>(std::move(body))](napi_env env) {
    // Ownership passes to the instance.
    auto* raw = new ResponseBodyNative();
    // Sharing the slot is enough to hand over the body, since the slot holds both the receiver and
    // the flow object. The captured object can then go away with the settle function.
    raw->slot = body->slot;
    return response_value(env, rec, raw);
  };
  co_return settle;
}

}  // namespace

// Takes the request parts, an optional body receiver and the abort signal. All script values are
// read here, before the task starts, and the task gets copies and shared handles.
napi_value js_raw_fetch(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Result<napi_value> {
    auto ci = call_info(env, info, 3);
    if (!ci) return std::unexpected(std::move(ci.error()));
    // Keeps the signal object alive while the request runs. Later error returns go through `fail`,
    // which deletes the reference; on success it is passed to run_async_call.
    auto signal_ref = make_ref(env, ci->args[2]);
    if (!signal_ref) return std::unexpected(std::move(signal_ref.error()));
    auto fail = [&](CallError e) -> Result<napi_value> {
      napi_delete_reference(env, *signal_ref);
      return std::unexpected(std::move(e));
    };
    auto parts = read_request(env, ci->args[0]);
    if (!parts) return fail(std::move(parts.error()));
    std::shared_ptr<ReceiverSlot> body_slot;
    // Null or undefined means no request body, and the slot handle stays empty.
    if (!is_nullish(env, ci->args[1])) {
      auto rcv = unwrap_as<BodyReceiverNative>(env, ci->args[1], "Failed to recover `BodyReceiver` type from napi value");
      if (!rcv) return fail(std::move(rcv.error()));
      body_slot = (*rcv)->slot;
    }
    auto sig = unwrap_as<AbortSignalNative>(env, ci->args[2], "Failed to recover `AbortSignal` type from napi value");
    if (!sig) return fail(std::move(sig.error()));
    return run_async_call(env, {*signal_ref}, raw_fetch_task(std::move(*parts), body_slot, (*sig)->notifier));
  });
}

}  // namespace zel_net::ffi
