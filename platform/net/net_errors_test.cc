#include "net/net_errors.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

namespace net {
namespace {

TEST(NetErrorsTest, NumbersAndNames) {
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, -105);
  EXPECT_EQ(ERR_CONNECTION_REFUSED, -102);
  EXPECT_EQ(ERR_CONNECTION_TIMED_OUT, -118);
  EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, -202);
  EXPECT_EQ(ErrorToString(-105), "net::ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(ErrorToShortString(0), "OK");
  EXPECT_EQ(ErrorToString(-9999), "net::-9999");
}

TEST(NetErrorsTest, SystemAndLookupErrors) {
  struct {
    int os_error;
    Error system;
    Error connect;
  } cases[] = {
      {0, OK, OK},
      {ECONNREFUSED, ERR_CONNECTION_REFUSED, ERR_CONNECTION_REFUSED},
      {ETIMEDOUT, ERR_TIMED_OUT, ERR_CONNECTION_TIMED_OUT},
      {ECONNRESET, ERR_CONNECTION_RESET, ERR_CONNECTION_RESET},
      {ENETUNREACH, ERR_ADDRESS_UNREACHABLE, ERR_ADDRESS_UNREACHABLE},
      {EACCES, ERR_ACCESS_DENIED, ERR_NETWORK_ACCESS_DENIED},
      {EILSEQ, ERR_FAILED, ERR_CONNECTION_FAILED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapSystemError(c.os_error), c.system) << c.os_error;
    EXPECT_EQ(MapConnectError(c.os_error), c.connect) << c.os_error;
  }
  EXPECT_EQ(MapNameLookupError(0), OK);
  EXPECT_EQ(MapNameLookupError(EAI_NONAME), ERR_NAME_NOT_RESOLVED);
  EXPECT_EQ(MapNameLookupError(EAI_NODATA), ERR_NAME_NOT_RESOLVED);
  EXPECT_EQ(MapNameLookupError(EAI_AGAIN), ERR_NAME_RESOLUTION_FAILED);
  EXPECT_EQ(MapNameLookupError(EAI_FAIL), ERR_NAME_RESOLUTION_FAILED);
}

TEST(NetErrorsTest, CurlOutcomes) {
  auto map = [](int code, auto&& tweak) {
    CurlOutcome o;
    o.curl_code = code;
    tweak(o);
    return MapCurlOutcome(o);
  };
  auto none = [](CurlOutcome&) {};
  EXPECT_EQ(map(CURLE_OK, none), OK);
  EXPECT_EQ(map(CURLE_COULDNT_RESOLVE_HOST, none), ERR_NAME_NOT_RESOLVED);
  EXPECT_EQ(map(CURLE_COULDNT_CONNECT, [](CurlOutcome& o) { o.os_errno = ECONNREFUSED; }),
            ERR_CONNECTION_REFUSED);
  EXPECT_EQ(map(CURLE_COULDNT_CONNECT,
                [](CurlOutcome& o) {
                  o.os_errno = ECONNREFUSED;
                  o.via_proxy = true;
                }),
            ERR_PROXY_CONNECTION_FAILED);
  EXPECT_EQ(map(CURLE_OPERATION_TIMEDOUT, none), ERR_CONNECTION_TIMED_OUT);
  EXPECT_EQ(map(CURLE_OPERATION_TIMEDOUT, [](CurlOutcome& o) { o.connected = true; }),
            ERR_TIMED_OUT);
  EXPECT_EQ(map(CURLE_PEER_FAILED_VERIFICATION,
                [](CurlOutcome& o) { o.ssl_verify_result = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY; }),
            ERR_CERT_AUTHORITY_INVALID);
  EXPECT_EQ(map(CURLE_PEER_FAILED_VERIFICATION,
                [](CurlOutcome& o) { o.ssl_verify_result = X509_V_ERR_CERT_HAS_EXPIRED; }),
            ERR_CERT_DATE_INVALID);
  EXPECT_EQ(map(CURLE_PEER_FAILED_VERIFICATION, none), ERR_CERT_COMMON_NAME_INVALID);
  EXPECT_EQ(map(CURLE_SSL_CONNECT_ERROR, none), ERR_SSL_PROTOCOL_ERROR);
  EXPECT_EQ(map(CURLE_RECV_ERROR, [](CurlOutcome& o) { o.proxy_connect_code = 407; }),
            ERR_TUNNEL_CONNECTION_FAILED);
  EXPECT_EQ(map(CURLE_RECV_ERROR, [](CurlOutcome& o) { o.os_errno = ECONNRESET; }),
            ERR_CONNECTION_RESET);
  EXPECT_EQ(map(CURLE_GOT_NOTHING, none), ERR_EMPTY_RESPONSE);
  EXPECT_EQ(map(CURLE_BAD_CONTENT_ENCODING, none), ERR_CONTENT_DECODING_FAILED);
  EXPECT_EQ(map(CURLE_PARTIAL_FILE, none), ERR_CONTENT_LENGTH_MISMATCH);
  EXPECT_EQ(map(CURLE_URL_MALFORMAT, none), ERR_INVALID_URL);
  EXPECT_EQ(map(CURLE_PROXY, [](CurlOutcome& o) { o.proxy_error = CURLPX_REPLY_CONNECTION_REFUSED; }),
            ERR_SOCKS_CONNECTION_FAILED);
  EXPECT_EQ(map(CURLE_UNRECOVERABLE_POLL, none), ERR_FAILED);
}

}  // namespace
}  // namespace net
