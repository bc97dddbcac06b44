/*
 * Sends one HTTPS request to a host and turns its outcome into the record that observers get and
 * into JSON. Execute stores the done callback and starts the request with a RequestCallback as
 * client; on completion that client builds a HostHttpResult and posts it to the starting sequence,
 * where OnRequestCompleted stores it and runs the callback. The callback is moved out when it
 * runs, so it fires at most once per Execute. Execute needs a current default task runner.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_http_task.h"

#include "base/bind_post_task.h"
#include "base/logging.h"
#include "components/cronet/simple_url_request_manager.h"
#include "net/net_errors.h"

namespace devtools {

// Two headers a=1 and b=2 give "a : 1, b : 2."; no headers give an empty text without the full
// stop.
std::string HeadersText(const zel::HeaderPairs& headers) {
  std::string text;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) text += ", ";
    text += headers[i].first + " : " + headers[i].second;
  }
  if (!headers.empty()) text += ".";
  return text;
}

HttpDetectRecord HttpDetectRecordOf(const HostHttpResult& r, const std::string& host) {
  HttpDetectRecord record;
  record.request_url = !r.redirect_url.empty() ? r.redirect_url : host;
  record.request_ip = r.remote_ip;
  record.domain = host;
  // A non-zero code wins over the request's own error: code -7 with net_error 0 is reported as -7.
  record.net_error = r.code != 0 ? r.code : r.net_error;
  record.response_code = r.status_code;
  record.protocol = r.protocol;
  record.header = r.headers_text;
  record.cert_issuer = r.cert_issuer;
  record.cert_subject = r.cert_subject;
  record.cert_valid_from = r.cert_valid_from;
  record.cert_valid_to = r.cert_valid_to;
  record.request_time = r.total_ms;
  record.dns_time = r.dns_ms;
  record.ssl_time = r.tls_ms;
  record.connect_time = r.connect_ms;
  record.proxy_time = r.proxy_ms;
  record.sent_bytes = r.sent_bytes;
  record.received_bytes = r.received_bytes;
  return record;
}

nlohmann::json HttpDetectRecordJson(const HttpDetectRecord& r) {
  // An unset time, as when no certificate was seen, becomes "0" instead of a converted date.
  auto ms_text = [](base::Time t) {
    return t.is_null() ? std::string("0") : std::to_string(t.InMillisecondsSinceUnixEpoch());
  };
  // Only neterror and responsecode are numbers; times and byte counts are strings, so 40 ms
  // becomes "40". The key spellings are part of the output, uneven ones included.
  return {
      {"requestip", r.request_ip},
      {"requesturl", r.request_url},
      {"domain", r.domain},
      {"protocol", r.protocol},
      {"header", r.header},
      {"cert", "issuer: " + r.cert_issuer + ", subject " + r.cert_subject},
      {"cert_issuer", r.cert_issuer},
      {"cert_subject", r.cert_subject},
      {"certvalidstart", ms_text(r.cert_valid_from)},
      {"certvalidEnd", ms_text(r.cert_valid_to)},
      {"neterror", r.net_error},
      {"responsecode", r.response_code},
      {"ssltime", std::to_string(r.ssl_time)},
      {"dnstime", std::to_string(r.dns_time)},
      {"proxytime", std::to_string(r.proxy_time)},
      {"requestime", std::to_string(r.request_time)},
      {"connecttime", std::to_string(r.connect_time)},
      {"sendbytes", std::to_string(r.sent_bytes)},
      {"recvbytes", std::to_string(r.received_bytes)},
  };
}

HostHttpResult HostHttpResultFromRequest(const zel::SimpleUrlRequestResult& result,
                                         const std::string& response_info) {
  HostHttpResult r;
  r.net_error = result.error_code;
  r.status_code = result.status_code;
  r.redirect_count = result.redirect_count;
  r.received_bytes_count = result.received_bytes;
  r.redirect_url = result.redirect_url;
  r.body = result.body;
  r.error_text = result.error_text;
  // The response's info text is used only when the result names no redirect protocol.
  r.protocol = !result.redirect_protocol.empty() ? result.redirect_protocol : response_info;
  r.remote_ip = result.remote_ip;
  r.headers_text = HeadersText(result.headers);
  r.remote_port = result.remote_port;
  r.total_ms = result.total_ms;
  r.dns_ms = result.dns_ms;
  r.tls_ms = result.tls_ms;
  // Takes the TLS part out of the connect time, so the two don't overlap: 30 ms with 20 ms of TLS
  // leaves 10.
  r.connect_ms = result.connect_ms - result.tls_ms;
  r.proxy_ms = result.proxy_ms;
  r.sent_bytes = result.sent_bytes;
  // This metrics count is the one the record reports; received_bytes_count above is a separate
  // figure.
  r.received_bytes = result.metrics_received_bytes;
  if (result.ssl_info.cert) {
    r.cert_issuer = result.ssl_info.cert->issuer().GetDisplayName();
    r.cert_subject = result.ssl_info.cert->subject().GetDisplayName();
    r.cert_valid_from = result.ssl_info.cert->valid_start();
    r.cert_valid_to = result.ssl_info.cert->valid_expiry();
  }
  return r;
}

RequestCallback::RequestCallback(Reply reply) : reply_(std::move(reply)) { CHECK(reply_); }

// Kept until OnCompleted, which needs it as the fallback protocol text.
void RequestCallback::OnResponse(int32_t, const zel::HeaderPairs&, const std::string& info) {
  info_ = info;
}

void RequestCallback::OnReadData(const char*, uint32_t, int64_t) {}

void RequestCallback::OnCompleted(const zel::SimpleUrlRequestResult* result) {
  // Running the reply empties it, so a repeated completion is ignored.
  if (!reply_) return;
  std::move(reply_).Run(HostHttpResultFromRequest(*result, info_));
}

DevDoHostHttpTask::DevDoHostHttpTask(std::string host)
    : DevNetDetectTask(kDetectHostHttp), host_(std::move(host)) {}

DevDoHostHttpTask::~DevDoHostHttpTask() {
  // An id of 0 means that no request was started. A reply already posted is dropped through the
  // weak pointer.
  if (request_id_ != 0) zel::DestroySimpleUrlRequest(request_id_);
}

bool DevDoHostHttpTask::Execute(DevDetectDoneCallback done) {
  // Must be stored before the start: if starting fails, the callback runs before Execute returns,
  // and Execute still returns true.
  done_ = std::move(done);
  PrepareAndStart();
  return true;
}

void DevDoHostHttpTask::PrepareAndStart() {
  zel::SimpleUrlRequestParams params;
  params.url = net::GURL("https://" + host_);
  // The completion may come on another thread, while the weak pointer may only be checked on the
  // sequence it belongs to, so the reply is posted back there.
  auto reply = base::BindPostTask(
      base::SequencedTaskRunner::GetCurrentDefault(),
      base::OnceCallback<void(HostHttpResult)>(
          base::BindOnce(&DevDoHostHttpTask::OnRequestCompleted, weak_factory_.GetWeakPtr())),
      base::Location("PrepareAndStart"));
  client_ = std::make_shared<RequestCallback>(std::move(reply));
  // A redirect is therefore not followed, and the status reported is the first answer's.
  params.allow_redirect = false;
  params.dedicated_context = true;
  params.use_shared_proxy = true;
  params.client = client_;
  request_id_ = zel::StartSimpleUrlRequest(params);
  if (request_id_ == 0) {
    // The layer started nothing, so no completion will come: end now.
    LOG(ERROR) << "request not started for host " << host_;
    // Stored as well as passed on, so a record built from the result shows the failure too.
    result_.net_error = net::ERR_FAILED;
    if (done_) std::move(done_).Run(net::ERR_FAILED);
  }
}

void DevDoHostHttpTask::OnRequestCompleted(HostHttpResult result) {
  // The new result replaces the whole struct, so a code set earlier is carried over; otherwise
  // HttpDetectRecordOf would lose it.
  int32_t code = result_.code;
  result_ = std::move(result);
  result_.code = code;
  if (done_) std::move(done_).Run(result_.net_error);
}

}  // namespace devtools
