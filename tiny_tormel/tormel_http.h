#ifndef TINY_TORMEL_TORMEL_HTTP_H_
#define TINY_TORMEL_TORMEL_HTTP_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tormel {

class MultipartBody;

struct TormelHttpResponse {
  int32_t status_code = 0;  // 0 when no answer came
  std::string body;
  std::string error;  // first failing step, or empty
};

inline constexpr char kTormelUserAgent[] = "Tormel-Native-Net2022";

// Process-wide knobs of the client. The defaults are the client's fixed
// values; tests shorten time-outs and add their own CA.
struct TormelHttpOptions {
  std::chrono::milliseconds resolve_timeout{10000};
  std::chrono::milliseconds connect_timeout{60000};
  std::chrono::milliseconds body_send_timeout{60000};
  std::chrono::milliseconds multipart_send_timeout{120000};
  std::chrono::milliseconds receive_timeout{30000};
  // A PEM file of CAs trusted instead of the system's; empty: the system's.
  std::string ca_file;
};
void SetTormelHttpOptions(const TormelHttpOptions& options);
TormelHttpOptions GetTormelHttpOptions();

// Synchronous POSTs; the outcome is in `response`.
void PostBody(std::string_view url, std::string_view body, std::string_view content_type,
              uint32_t length, TormelHttpResponse& response);
void PostMultipart(std::string_view url, MultipartBody& body, TormelHttpResponse& response);

}  // namespace tormel

#endif  // TINY_TORMEL_TORMEL_HTTP_H_
