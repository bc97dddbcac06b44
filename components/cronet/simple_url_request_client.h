#ifndef COMPONENTS_CRONET_SIMPLE_URL_REQUEST_CLIENT_H_
#define COMPONENTS_CRONET_SIMPLE_URL_REQUEST_CLIENT_H_

#include <cstdint>
#include <string>

#include "components/cronet/simple_url_request_params.h"
#include "net/x509_certificate.h"

namespace zel {

// Everything the layer learnt about one request, handed over at its end.
struct SimpleUrlRequestResult {
  int32_t error_code = 0;  // network error (negative), 0 when none
  int32_t quic_error = 0;
  int32_t status_code = 0;  // of the last response head received
  int32_t redirect_count = 0;
  int32_t request_id = 0;
  int64_t received_bytes = 0;
  std::string redirect_url;
  std::string body;
  std::string error_text;
  std::string redirect_protocol;
  HeaderPairs headers;  // of every response head, in arrival order
  std::string last_chunk;
  std::string remote_ip;
  int32_t remote_port = 0;
  int64_t total_ms = 0;
  int64_t dns_ms = 0;
  int64_t send_ms = 0;
  int64_t push_ms = 0;
  int64_t connect_ms = 0;  // TLS included
  int64_t tls_ms = 0;
  bool socket_reused = false;
  int64_t sent_bytes = 0;
  int64_t metrics_received_bytes = 0;
  int64_t proxy_ms = 0;
  net::SSLInfo ssl_info;
};

// Receiver of one request's callbacks, all on the thread
// "simple_url_request_manager" and never at the same time. The layer holds
// it weakly only.
class SimpleUrlRequestClient {
 public:
  virtual ~SimpleUrlRequestClient() = default;
  // Once per final response head; `info` is the negotiated protocol ("h2",
  // "http/1.1"), for a throttled request followed by "#" and the remote IP.
  virtual void OnResponse(int32_t status_code, const HeaderPairs& headers,
                          const std::string& info) = 0;
  // Per body chunk; the bytes are valid during the call only.
  virtual void OnReadData(const char* data, uint32_t length, int64_t received_bytes) = 0;
  // Exactly once; the record is valid during the call only.
  virtual void OnCompleted(const SimpleUrlRequestResult* result) = 0;
};

}  // namespace zel

#endif  // COMPONENTS_CRONET_SIMPLE_URL_REQUEST_CLIENT_H_
