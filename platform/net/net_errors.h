#ifndef NET_NET_ERRORS_H_
#define NET_NET_ERRORS_H_

#include <string>

namespace net {

// Network error numbers: 0 is success, everything else is negative.
enum Error : int {
  OK = 0,
#define NET_ERROR(name, value) ERR_##name = value,
#include "net/net_error_list.h"
#undef NET_ERROR
};

// "net::ERR_NAME_NOT_RESOLVED"; "net::<n>" for numbers not in the list.
std::string ErrorToString(int error);
// "ERR_NAME_NOT_RESOLVED", "OK" for 0.
std::string ErrorToShortString(int error);

// errno of a socket call to a network error (0 gives OK).
Error MapSystemError(int os_error);
// As MapSystemError, for the outcome of connect(): a time-out is a connect
// time-out and an unspecific failure a failed connection.
Error MapConnectError(int os_error);
// getaddrinfo's return value: "no such name" answers give
// ERR_NAME_NOT_RESOLVED, every other failure ERR_NAME_RESOLUTION_FAILED.
Error MapNameLookupError(int gai_error);

// What is known about a finished libcurl transfer.
struct CurlOutcome {
  int curl_code = 0;          // CURLcode
  int os_errno = 0;           // CURLINFO_OS_ERRNO
  long ssl_verify_result = 0; // CURLINFO_SSL_VERIFYRESULT (X509_V_*)
  long proxy_connect_code = 0;// status of the proxy's CONNECT answer, 0 if none
  int proxy_error = 0;        // CURLINFO_PROXY_ERROR (CURLproxycode)
  bool via_proxy = false;     // the transfer went through a proxy
  bool connected = false;     // a connection to the server or proxy was made
};
// The one mapping of libcurl results to network errors.
Error MapCurlOutcome(const CurlOutcome& outcome);

}  // namespace net

#endif  // NET_NET_ERRORS_H_
