// HTTP heads as the client sees them, and the Rivlet request parameters
// built from a request head.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib-rivlet/src/body/mod.h"
#include "rivlet/rivlet.h"

namespace rivlet {

enum class HttpVersion { kHttp09, kHttp10, kHttp11, kHttp2, kHttp3 };

// Header names as given; a name may repeat, values keep their order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestHead {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
};

struct ResponseExtensions {
  // Rivlet's status when it lies outside 100-999 (the head then says 200).
  std::optional<std::uint16_t> raw_status_code;
  // A negotiated protocol other than the known names.
  std::optional<std::string> negotiated_protocol;
  // Pairs that were not valid as headers, in Rivlet's order.
  std::optional<HeaderList> rejected_headers;
};

struct ResponseHead {
  std::uint16_t status = 200;
  HttpVersion version = HttpVersion::kHttp11;
  HeaderList headers;  // names in lower case
  ResponseExtensions extensions;
  // The first value of `name` (lower case), if any.
  const std::string* header(std::string_view name) const;
};

struct Response {
  ResponseHead head;
  RivletBody body;
};

// Owned Rivlet proxy credentials.
class AuthCredentials {
 public:
  AuthCredentials();
  AuthCredentials(AuthCredentials&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  AuthCredentials& operator=(AuthCredentials&&) = delete;
  ~AuthCredentials();
  Cronet_AuthCredentialsPtr get() const { return h_; }
  Cronet_AuthCredentialsPtr release() { return std::exchange(h_, nullptr); }

 private:
  Cronet_AuthCredentialsPtr h_;
};

// Owned Rivlet request parameters.
class UrlRequestParams {
 public:
  static UrlRequestParams from_request(const RequestHead& head);
  UrlRequestParams();
  UrlRequestParams(UrlRequestParams&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UrlRequestParams& operator=(UrlRequestParams&&) = delete;
  ~UrlRequestParams();
  Cronet_UrlRequestParamsPtr get() const { return h_; }

  // Sets the credentials on the parameters and destroys their handle.
  void set_auth_credentials(AuthCredentials credentials);

 private:
  Cronet_UrlRequestParamsPtr h_;
};

// Warnings of the client; by default to standard error.
void set_warning_sink(std::function<void(std::string_view)> sink);
void log_warning(std::string_view text);

// Builds the head from Rivlet's response information (borrowed).
ResponseHead build_response_head(Cronet_UrlResponseInfoPtr info);

// "content-length" as a known body length, if it is a valid one.
std::optional<std::uint64_t> parse_content_length(const ResponseHead& head);

}  // namespace rivlet
