// What every libcurl transfer of the program shares: the safe defaults it
// starts from, the header checks and the one mapping of curl results to net
// errors. Used by platform/net, librivlet and Tormel; it depends on libcurl
// and OpenSSL only, so the hidden-visibility librivlet.so can link it.
#ifndef NET_CURL_CORE_H_
#define NET_CURL_CORE_H_

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "net/net_errors.h"

namespace net {

// http and https only, for requests and redirects; certificates and names
// checked for servers and HTTPS proxies; no proxy and an empty no-proxy
// list, so no environment variable decides where the transfer goes.
void ApplySafeCurlDefaults(CURL* easy);
// The proxy of the transfer ("" goes direct), with the no-proxy list set
// again, so that nothing from the environment applies.
void SetCurlProxy(CURL* easy, const char* proxy);

// An HTTP token (methods and header names): one or more tchar.
bool IsHttpToken(std::string_view text);
bool IsValidHeaderName(std::string_view name);
// No CR, LF or NUL.
bool IsValidHeaderValue(std::string_view value);

// What is known about a finished libcurl transfer.
struct CurlOutcome {
  int curl_code = 0;          // CURLcode
  int os_errno = 0;           // CURLINFO_OS_ERRNO
  long ssl_verify_result = 0; // CURLINFO_SSL_VERIFYRESULT (X509_V_*)
  long proxy_connect_code = 0;// status of the proxy's CONNECT answer, 0 if none
  int proxy_error = 0;        // CURLINFO_PROXY_ERROR (CURLproxycode)
  bool via_proxy = false;     // the transfer went through a proxy
  bool connected = false;     // a connection to the server or proxy was made
  int head_error = 0;         // what ResponseHeadCheck found, if it stopped the transfer
};
// Checks each response head as libcurl's header callback hands over its
// lines, for what libcurl itself lets through: a head larger than a browser
// takes, and Content-Length headers that disagree (a smuggling vector).
// A caller ends the transfer when a line gives an error (the callback
// returns 0) and puts the error into the outcome's `head_error`.
class ResponseHeadCheck {
 public:
  static constexpr size_t kMaxHeadBytes = 256 * 1024;

  Error OnHeaderLine(std::string_view line);
  Error error() const { return error_; }

 private:
  size_t head_bytes_ = 0;
  bool has_length_ = false;
  std::string length_;
  Error error_ = OK;
};

// Reads the outcome of a finished transfer from its handle; `via_proxy` is
// the caller's to set.
CurlOutcome ReadCurlOutcome(CURL* easy, int curl_code);
// The one mapping of libcurl results to network errors.
Error MapCurlOutcome(const CurlOutcome& outcome);

}  // namespace net

#endif  // NET_CURL_CORE_H_
