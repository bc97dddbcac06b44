/*
 * Checks the curl helpers at two levels. Two tables run without any network: one builds transfer
 * outcomes by hand and compares the net error each maps to, the other sends strings through the
 * header checks. The last test makes real transfers against a local HTTP server through Perform,
 * which sets up a new handle with the safe defaults on each call. The server's request count then
 * shows which of those transfers reached it.
 */
#include "net/curl_core.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testing/http_server.h"

namespace net {
namespace {

// The same curl code stands in several rows with different facts beside it, because the code alone
// does not settle the error. CURLE_UNSUPPORTED_PROTOCOL means a bad scheme before a connection
// exists and an answer that is not HTTP once `connected` is set; CURLE_OUT_OF_MEMORY splits the
// same way into real memory shortage and oversized headers.
TEST(CurlCoreTest, MapsCurlOutcomesToNetErrors) {
  struct Case {
    const char* name;
    int curl_code;
    // Sets just the facts that differ from a default CurlOutcome, so a row shows exactly what its
    // expected error depends on.
    std::function<void(CurlOutcome&)> tweak;
    Error expected;
  };
  // For rows where the curl code with all other facts at their defaults decides the error.
  auto none = [](CurlOutcome&) {};
  // The time-out rows show how facts refine a code: CURLE_OPERATION_TIMEDOUT alone gives
  // ERR_CONNECTION_TIMED_OUT, with `via_proxy` ERR_PROXY_CONNECTION_FAILED, and with `connected`
  // ERR_TIMED_OUT. For CURLE_PEER_FAILED_VERIFICATION, a verify result of 0 or
  // X509_V_ERR_UNSPECIFIED means that the chain was good and the name was not.
  const std::vector<Case> cases = {
      {"success", CURLE_OK, none, OK},
      {"unsupported protocol", CURLE_UNSUPPORTED_PROTOCOL, none, ERR_UNKNOWN_URL_SCHEME},
      {"an answer that is not HTTP", CURLE_UNSUPPORTED_PROTOCOL, [](CurlOutcome& o) { o.connected = true; },
       ERR_INVALID_HTTP_RESPONSE},
      {"a header line past libcurl's limit", CURLE_OUT_OF_MEMORY, [](CurlOutcome& o) { o.connected = true; },
       ERR_RESPONSE_HEADERS_TOO_BIG},
      {"what the head check found", CURLE_WRITE_ERROR,
       [](CurlOutcome& o) { o.head_error = ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH; },
       ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH},
      {"name check failed after a good chain", CURLE_PEER_FAILED_VERIFICATION,
       [](CurlOutcome& o) { o.ssl_verify_result = X509_V_ERR_UNSPECIFIED; }, ERR_CERT_COMMON_NAME_INVALID},
      {"malformed URL", CURLE_URL_MALFORMAT, none, ERR_INVALID_URL},
      {"name not resolved", CURLE_COULDNT_RESOLVE_HOST, none, ERR_NAME_NOT_RESOLVED},
      {"proxy name not resolved", CURLE_COULDNT_RESOLVE_PROXY, none, ERR_PROXY_CONNECTION_FAILED},
      {"refused", CURLE_COULDNT_CONNECT, [](CurlOutcome& o) { o.os_errno = ECONNREFUSED; },
       ERR_CONNECTION_REFUSED},
      {"unreachable", CURLE_COULDNT_CONNECT, [](CurlOutcome& o) { o.os_errno = ENETUNREACH; },
       ERR_ADDRESS_UNREACHABLE},
      {"connect timed out by the system", CURLE_COULDNT_CONNECT,
       [](CurlOutcome& o) { o.os_errno = ETIMEDOUT; }, ERR_CONNECTION_TIMED_OUT},
      {"connect failed without errno", CURLE_COULDNT_CONNECT, none, ERR_CONNECTION_FAILED},
      {"refused by the proxy", CURLE_COULDNT_CONNECT,
       [](CurlOutcome& o) {
         // The same errno without the proxy flag gives ERR_CONNECTION_REFUSED two groups up, so
         // this row pins that the flag outranks the errno.
         o.os_errno = ECONNREFUSED;
         o.via_proxy = true;
       },
       ERR_PROXY_CONNECTION_FAILED},
      {"connect time-out", CURLE_OPERATION_TIMEDOUT, none, ERR_CONNECTION_TIMED_OUT},
      {"proxy connect time-out", CURLE_OPERATION_TIMEDOUT, [](CurlOutcome& o) { o.via_proxy = true; },
       ERR_PROXY_CONNECTION_FAILED},
      {"time-out after connecting", CURLE_OPERATION_TIMEDOUT, [](CurlOutcome& o) { o.connected = true; },
       ERR_TIMED_OUT},
      {"untrusted issuer", CURLE_PEER_FAILED_VERIFICATION,
       [](CurlOutcome& o) { o.ssl_verify_result = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY; },
       ERR_CERT_AUTHORITY_INVALID},
      {"self-signed", CURLE_PEER_FAILED_VERIFICATION,
       [](CurlOutcome& o) { o.ssl_verify_result = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT; },
       ERR_CERT_AUTHORITY_INVALID},
      {"expired", CURLE_PEER_FAILED_VERIFICATION,
       [](CurlOutcome& o) { o.ssl_verify_result = X509_V_ERR_CERT_HAS_EXPIRED; }, ERR_CERT_DATE_INVALID},
      {"revoked", CURLE_PEER_FAILED_VERIFICATION,
       [](CurlOutcome& o) { o.ssl_verify_result = X509_V_ERR_CERT_REVOKED; }, ERR_CERT_REVOKED},
      {"name mismatch after a good chain", CURLE_PEER_FAILED_VERIFICATION, none,
       ERR_CERT_COMMON_NAME_INVALID},
      {"other certificate fault", CURLE_PEER_FAILED_VERIFICATION,
       [](CurlOutcome& o) { o.ssl_verify_result = X509_V_ERR_INVALID_PURPOSE; }, ERR_CERT_INVALID},
      {"issuer check", CURLE_SSL_ISSUER_ERROR, none, ERR_CERT_AUTHORITY_INVALID},
      {"handshake", CURLE_SSL_CONNECT_ERROR, none, ERR_SSL_PROTOCOL_ERROR},
      {"cipher", CURLE_SSL_CIPHER, none, ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {"tunnel refused", CURLE_RECV_ERROR, [](CurlOutcome& o) { o.proxy_connect_code = 407; },
       ERR_TUNNEL_CONNECTION_FAILED},
      {"reset while receiving", CURLE_RECV_ERROR, [](CurlOutcome& o) { o.os_errno = ECONNRESET; },
       ERR_CONNECTION_RESET},
      {"closed while receiving", CURLE_RECV_ERROR, none, ERR_CONNECTION_CLOSED},
      {"reset while sending", CURLE_SEND_ERROR, [](CurlOutcome& o) { o.os_errno = EPIPE; },
       ERR_CONNECTION_RESET},
      {"empty answer", CURLE_GOT_NOTHING, none, ERR_EMPTY_RESPONSE},
      {"strange answer", CURLE_WEIRD_SERVER_REPLY, none, ERR_INVALID_RESPONSE},
      {"bad content coding", CURLE_BAD_CONTENT_ENCODING, none, ERR_CONTENT_DECODING_FAILED},
      {"short body", CURLE_PARTIAL_FILE, none, ERR_CONTENT_LENGTH_MISMATCH},
      {"HTTP/2 framing", CURLE_HTTP2_STREAM, none, ERR_HTTP2_PROTOCOL_ERROR},
      {"too many redirects", CURLE_TOO_MANY_REDIRECTS, none, ERR_TOO_MANY_REDIRECTS},
      {"out of memory", CURLE_OUT_OF_MEMORY, none, ERR_OUT_OF_MEMORY},
      {"SOCKS refused", CURLE_PROXY, [](CurlOutcome& o) { o.proxy_error = CURLPX_REPLY_CONNECTION_REFUSED; },
       ERR_SOCKS_CONNECTION_FAILED},
      {"SOCKS host unreachable", CURLE_PROXY,
       [](CurlOutcome& o) { o.proxy_error = CURLPX_REPLY_HOST_UNREACHABLE; },
       ERR_SOCKS_CONNECTION_HOST_UNREACHABLE},
      {"anything else", CURLE_UNRECOVERABLE_POLL, none, ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new outcome for each row, so that no fact set by one row leaks into the next.
    CurlOutcome o;
    o.curl_code = c.curl_code;
    c.tweak(o);
    // The mapping is repeated in the message so that a failure prints the error's name beside the
    // bare numbers.
    EXPECT_EQ(MapCurlOutcome(o), c.expected) << ErrorToString(MapCurlOutcome(o));
  }
}

// A header name and a token follow one rule, so both are held to `name_ok`. The value rule is
// looser: a blank, a colon, a tab, non-ASCII bytes and even an empty text pass as a value but not
// as a name.
TEST(CurlCoreTest, HeaderChecks) {
  struct Case {
    std::string text;
    bool name_ok;
    bool value_ok;
  };
  // The row with the NUL gives its length, 3 + 1 + 4 = 8, because a string built from the bare
  // literal would end at the NUL and leave "nul", which passes both checks.
  const std::vector<Case> cases = {
      {"X-Custom_1", true, true},
      {"!#$%&'*+-.^_`|~", true, true},
      {"", false, true},
      {"Two Words", false, true},
      {"Colon:", false, true},
      {"Caf\xc3\xa9", false, true},
      {"line\r\nInjected: 1", false, false},
      {"only\nlf", false, false},
      {std::string("nul\0byte", 8), false, false},
      {"tab\tinside", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidHeaderName(c.text), c.name_ok);
    EXPECT_EQ(IsHttpToken(c.text), c.name_ok);
    EXPECT_EQ(IsValidHeaderValue(c.text), c.value_ok);
  }
}

// Makes one transfer and returns its CURLcode, dropping the body. `follow` is a long because
// curl_easy_setopt is variadic and reads this option as a long; an int could be misread.
int Perform(const std::string& url, long follow = 0) {
  CURL* easy = curl_easy_init();
  ApplySafeCurlDefaults(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow);
  // The plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning s * n tells libcurl that all bytes were taken; a smaller count would end the
  // transfer with CURLE_WRITE_ERROR.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  int code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return code;
}

TEST(CurlCoreTest, SafeDefaultsRefuseOtherSchemesAndIgnoreTheEnvironmentProxy) {
  zc::testing::HttpServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse("/ok", zc::testing::ScriptedResponse::Ok("fine"));
  zc::testing::ScriptedResponse to_file = zc::testing::ScriptedResponse::Status(302);
  to_file.headers.emplace_back("Location", "file:///etc/hostname");
  server.SetResponse("/to-file", to_file);

  // Refused for its scheme before any connection, so the server counts nothing here.
  EXPECT_EQ(Perform("file:///etc/hostname"), CURLE_UNSUPPORTED_PROTOCOL);
  // With following on, the 302 itself arrives and is counted; the refusal comes at the step to its
  // file: location.
  EXPECT_EQ(Perform(server.Url("/to-file"), 1), CURLE_UNSUPPORTED_PROTOCOL);

  // A proxy from the environment that would refuse every connection.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  // Replaces any no_proxy of the machine, which could exempt the server's host and let the next
  // transfer succeed without the defaults having done anything.
  setenv("no_proxy", "", 1);
  EXPECT_EQ(Perform(server.Url("/ok")), CURLE_OK);
  // The environment belongs to the whole process, so both variables go before later tests run. The
  // check above is an EXPECT, so a failure there still reaches this cleanup.
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  // One request for /to-file and one for /ok.
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
}  // namespace net
