/*
 * Sets up libcurl handles, checks HTTP header text and turns the result of a transfer into one
 * Error. A handle first gets its protocol, certificate and proxy settings; while an answer
 * arrives, ResponseHeadCheck takes its header lines one at a time and remembers the first error.
 * Afterwards ReadCurlOutcome copies the handle's details into a CurlOutcome, and MapCurlOutcome
 * decides from that copy alone. The fields head_error and via_proxy are not read from the handle,
 * so they have to be set separately before mapping.
 */
#include "net/curl_core.h"

#include <openssl/x509_vfy.h>

#include <cstring>

namespace net {

// Also sets the proxy, so a caller with a proxy of its own must call SetCurlProxy after this, not
// before.
void ApplySafeCurlDefaults(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets have their own protocol list; the one above covers only the first URL.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl require that the certificate names the host; VERIFYPEER covers only
  // the chain.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  SetCurlProxy(easy, "");
}

// Sets both options explicitly, because libcurl consults environment variables such as http_proxy
// and no_proxy for those left unset.
void SetCurlProxy(CURL* easy, const char* proxy) {
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
}

namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case to lower ('A' 0x41 becomes 'a' 0x61). Bytes from 0x80 up
  // keep their high bit and so never land in the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminating NUL, so without the test for zero a NUL byte would count as
  // a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

bool IsHttpToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

bool IsValidHeaderName(std::string_view name) { return IsHttpToken(name); }

bool IsValidHeaderValue(std::string_view value) {
  // CR or LF would end the header line early, and NUL would cut a C string. The explicit length 3
  // is needed because the view would otherwise stop before the NUL. An empty value passes.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

namespace {

// Line ends are trimmed only at the back, where a raw header line carries them. The result points
// into the caller's text.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool IsContentLengthLine(std::string_view line) {
  constexpr std::string_view kName = "content-length";
  // The size test makes the read at index 14 valid and also guarantees that the caller can skip
  // name and colon.
  if (line.size() <= kName.size() || line[kName.size()] != ':') return false;
  for (size_t i = 0; i < kName.size(); ++i)
    if ((line[i] | 0x20) != kName[i]) return false;
  return true;
}

// Digits only: whether the number is at most INT64_MAX.
bool FitsInt64(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  constexpr std::string_view kMax = "9223372036854775807";
  // With leading zeros gone, a shorter number is smaller, and numbers of equal length compare as
  // text just as they do by value: 9223372036854775808 has the same 19 digits in length but sorts
  // after kMax.
  return digits.size() < kMax.size() || (digits.size() == kMax.size() && digits <= kMax);
}

}  // namespace

Error ResponseHeadCheck::OnHeaderLine(std::string_view line) {
  // The first error sticks: later lines get the same answer, even when they start a new head.
  if (error_ != OK) return error_;
  if (line.starts_with("HTTP/")) {
    // A new head (an interim answer, a redirect hop, the proxy's CONNECT
    // answer): its own count and lengths.
    head_bytes_ = 0;
    has_length_ = false;
    length_.clear();
  }
  // Counted after the reset, so the status line is part of its own head's total. A head of exactly
  // kMaxHeadBytes still passes.
  head_bytes_ += line.size();
  if (head_bytes_ > kMaxHeadBytes) return error_ = ERR_RESPONSE_HEADERS_TOO_BIG;
  if (!IsContentLengthLine(line)) return OK;
  // "Content-Length: 5, 5" repeats one value; any other difference, within
  // one line or across lines, is refused.
  std::string_view values = line.substr(sizeof("content-length"));
  // For "Content-Length: 5, 5" the rest is " 5, 5": the first round stores "5", the second finds
  // "5" again and the loop ends. The comparison is by text, so "5" and "05" conflict, as does the
  // empty value after the comma in "5,".
  while (true) {
    size_t comma = values.find(',');
    std::string_view value = TrimBlanks(values.substr(0, comma));
    // libcurl gives up on a length it cannot hold and reads to the end of
    // the connection instead, so any body would pass as complete.
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos &&
        !FitsInt64(value))
      return error_ = ERR_CONTENT_LENGTH_MISMATCH;
    if (!has_length_) {
      // A flag of its own, since an empty value is stored too and must still conflict with a later
      // "5".
      has_length_ = true;
      // Copied, because it is compared with later lines, after this view may have ended.
      length_ = std::string(value);
    } else if (value != length_) {
      return error_ = ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH;
    }
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
  return OK;
}

// The variables start at zero and have the exact types curl_easy_getinfo writes through, so a
// query that fails leaves zero, which the mapping reads as "nothing known".
CurlOutcome ReadCurlOutcome(CURL* easy, int curl_code) {
  CurlOutcome o;
  o.curl_code = curl_code;
  long os_errno = 0, verify = 0, proxy_code = 0, connect_code = 0;
  curl_off_t connect_us = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxy_code);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_us);
  o.os_errno = static_cast<int>(os_errno);
  o.ssl_verify_result = verify;
  o.proxy_error = static_cast<int>(proxy_code);
  o.proxy_connect_code = connect_code;
  // The connect time stays zero until a connection is made. MapCurlOutcome uses this to tell
  // failures before connecting from later ones.
  o.connected = connect_us > 0;
  return o;
}

namespace {

// Called only after libcurl reported a failed verification, so even X509_V_OK must map to an error
// and never to OK.
Error MapCertVerifyResult(long result) {
  switch (result) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      // libcurl checks the name itself once the chain verified in the
      // handshake; a failed name check leaves the result at its unset
      // value (X509_V_ERR_UNSPECIFIED).
      return ERR_CERT_COMMON_NAME_INVALID;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return ERR_CERT_DATE_INVALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return ERR_CERT_AUTHORITY_INVALID;
    case X509_V_ERR_CERT_REVOKED:
      return ERR_CERT_REVOKED;
    default:
      return ERR_CERT_INVALID;
  }
}

// Separates targets the proxy could not reach from failures of the SOCKS exchange itself. Codes
// not listed, CURLPX_OK among them, get the general proxy error.
Error MapProxyError(int proxy_error) {
  switch (proxy_error) {
    case CURLPX_RESOLVE_HOST:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
      return ERR_SOCKS_CONNECTION_HOST_UNREACHABLE;
    case CURLPX_BAD_ADDRESS_TYPE:
    case CURLPX_BAD_VERSION:
    case CURLPX_CLOSED:
    case CURLPX_GSSAPI:
    case CURLPX_GSSAPI_PERMSG:
    case CURLPX_GSSAPI_PROTECTION:
    case CURLPX_IDENTD:
    case CURLPX_IDENTD_DIFFER:
    case CURLPX_LONG_HOSTNAME:
    case CURLPX_LONG_PASSWD:
    case CURLPX_LONG_USER:
    case CURLPX_NO_AUTH:
    case CURLPX_RECV_ADDRESS:
    case CURLPX_RECV_AUTH:
    case CURLPX_RECV_CONNECT:
    case CURLPX_RECV_REQACK:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_TTL_EXPIRED:
    case CURLPX_REPLY_UNASSIGNED:
    case CURLPX_REQUEST_FAILED:
    case CURLPX_SEND_AUTH:
    case CURLPX_SEND_CONNECT:
    case CURLPX_SEND_REQUEST:
    case CURLPX_UNKNOWN_FAIL:
    case CURLPX_UNKNOWN_MODE:
    case CURLPX_USER_REJECTED:
      return ERR_SOCKS_CONNECTION_FAILED;
    default:
      return ERR_PROXY_CONNECTION_FAILED;
  }
}

Error MapStreamError(int os_errno, Error fallback) {
  if (os_errno == 0) return fallback;
  Error e = MapSystemError(os_errno);
  // ERR_FAILED says less than the caller's fallback, so the fallback replaces it.
  return e == ERR_FAILED ? fallback : e;
}

}  // namespace

Error MapCurlOutcome(const CurlOutcome& o) {
  // The head error is more exact than the curl code: a transfer stopped by a callback would
  // otherwise map to ERR_ABORTED below.
  if (o.head_error != 0 && o.curl_code != CURLE_OK) return static_cast<Error>(o.head_error);
  switch (static_cast<CURLcode>(o.curl_code)) {
    case CURLE_OK:
      return OK;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // After a connection this is an answer that is not HTTP (a bad
      // status line); before it, a scheme libcurl may not speak.
      return o.connected ? ERR_INVALID_HTTP_RESPONSE : ERR_UNKNOWN_URL_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERR_PROXY_CONNECTION_FAILED;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      // Through a proxy, the connection that failed is the one to the proxy, so the errno is not
      // blamed on the target host.
      if (o.via_proxy) return ERR_PROXY_CONNECTION_FAILED;
      return o.os_errno ? MapConnectError(o.os_errno) : ERR_CONNECTION_FAILED;
    case CURLE_OPERATION_TIMEDOUT:
      // A timeout before any connection counts as a connect failure, of the proxy if there is one;
      // after it, the transfer itself was too slow.
      if (!o.connected)
        return o.via_proxy ? ERR_PROXY_CONNECTION_FAILED : ERR_CONNECTION_TIMED_OUT;
      return ERR_TIMED_OUT;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERR_INVALID_RESPONSE;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return ERR_HTTP2_PROTOCOL_ERROR;
    case CURLE_PARTIAL_FILE:
      return ERR_CONTENT_LENGTH_MISMATCH;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      return ERR_ABORTED;
    case CURLE_OUT_OF_MEMORY:
      // libcurl refuses a header line past its own limit this way.
      return o.connected ? ERR_RESPONSE_HEADERS_TOO_BIG : ERR_OUT_OF_MEMORY;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return ERR_SSL_PROTOCOL_ERROR;
    case CURLE_SSL_CIPHER:
      return ERR_SSL_VERSION_OR_CIPHER_MISMATCH;
    case CURLE_SSL_CERTPROBLEM:
      return ERR_BAD_SSL_CLIENT_AUTH_CERT;
    case CURLE_SSL_CLIENTCERT:
      return ERR_SSL_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_PEER_FAILED_VERIFICATION:
      // This one curl code covers expired, untrusted, revoked and misnamed certificates; the
      // verify result tells them apart.
      return MapCertVerifyResult(o.ssl_verify_result);
    case CURLE_SSL_ISSUER_ERROR:
      return ERR_CERT_AUTHORITY_INVALID;
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ERR_CERT_REVOKED;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERR_TOO_MANY_REDIRECTS;
    case CURLE_GOT_NOTHING:
      return ERR_EMPTY_RESPONSE;
    case CURLE_BAD_CONTENT_ENCODING:
      return ERR_CONTENT_DECODING_FAILED;
    case CURLE_FILESIZE_EXCEEDED:
      return ERR_FILE_TOO_BIG;
    case CURLE_REMOTE_ACCESS_DENIED:
      return ERR_ACCESS_DENIED;
    case CURLE_INTERFACE_FAILED:
      return MapStreamError(o.os_errno, ERR_ADDRESS_INVALID);
    case CURLE_SEND_ERROR:
      return MapStreamError(o.os_errno, ERR_CONNECTION_RESET);
    case CURLE_RECV_ERROR:
      // Zero means no CONNECT answer arrived. An answer such as 407 means the proxy refused the
      // tunnel, which explains the failure better than the errno; with 200 the tunnel stood, so
      // the errno decides.
      if (o.proxy_connect_code != 0 &&
          (o.proxy_connect_code < 200 || o.proxy_connect_code > 299))
        return ERR_TUNNEL_CONNECTION_FAILED;
      return MapStreamError(o.os_errno, ERR_CONNECTION_CLOSED);
    case CURLE_PROXY:
      return MapProxyError(o.proxy_error);
    default:
      return ERR_FAILED;
  }
}

}  // namespace net
