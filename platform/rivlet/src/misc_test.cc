// Pure helpers: failure mapping, proxy rules, the receive queue, redaction.
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "internal.h"

namespace rivlet {
namespace {

// Expected codes are written as plain numbers, so a changed constant on either side of the mapping
// shows up as a failure here.
TEST(MapTransferFailureTest, CurlResultsAndSocketErrorsGiveTheErrorCodes) {
  struct Case {
    const char* name;
    net::CurlOutcome in;
    int code;
    int internal;
  };
  // The defaults describe a direct attempt that failed before connecting, with no system error;
  // each case overrides what it needs.
  auto f = [](CURLcode r, int e = 0, bool connected = false, bool proxy = false) {
    net::CurlOutcome o;
    o.curl_code = r;
    o.os_errno = e;
    o.connected = connected;
    o.via_proxy = proxy;
    return o;
  };
  // Certificate checks run after the socket connects, hence connected is true.
  auto verify = [](long result) {
    net::CurlOutcome o;
    o.curl_code = CURLE_PEER_FAILED_VERIFICATION;
    o.ssl_verify_result = result;
    o.connected = true;
    return o;
  };
  // One curl code can lead to several errors. A time-out gives -118 before connecting and -7 after
  // it, and ECONNREFUSED gives -102 directly but -130 through a proxy. A failed verification whose
  // result is X509_V_OK means the chain was fine and the host name was not.
  const std::vector<Case> cases = {
      {"name not resolved", f(CURLE_COULDNT_RESOLVE_HOST), 1, -105},
      {"refused", f(CURLE_COULDNT_CONNECT, ECONNREFUSED), 7, -102},
      {"network unreachable", f(CURLE_COULDNT_CONNECT, ENETUNREACH), 9, -109},
      {"host unreachable", f(CURLE_COULDNT_CONNECT, EHOSTUNREACH), 9, -109},
      {"connect timed out by the system", f(CURLE_COULDNT_CONNECT, ETIMEDOUT), 6, -118},
      {"connect time-out", f(CURLE_OPERATION_TIMEDOUT), 6, -118},
      {"time-out after connecting", f(CURLE_OPERATION_TIMEDOUT, 0, true), 4, -7},
      {"reset while receiving", f(CURLE_RECV_ERROR, ECONNRESET, true), 8, -101},
      {"reset while sending", f(CURLE_SEND_ERROR, EPIPE, true), 8, -101},
      {"closed while receiving", f(CURLE_RECV_ERROR, 0, true), 5, -100},
      {"network down", f(CURLE_COULDNT_CONNECT, ENETDOWN), 2, -106},
      {"refused by the proxy", f(CURLE_COULDNT_CONNECT, ECONNREFUSED, false, true), 11, -130},
      {"empty answer", f(CURLE_GOT_NOTHING, 0, true), 11, -324},
      {"short body", f(CURLE_PARTIAL_FILE, 0, true), 11, -354},
      {"unsupported protocol", f(CURLE_UNSUPPORTED_PROTOCOL), 11, -302},
      {"untrusted certificate", verify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), 11, -202},
      {"expired certificate", verify(X509_V_ERR_CERT_HAS_EXPIRED), 11, -201},
      {"name not in the certificate", verify(X509_V_OK), 11, -200},
      {"anything else", f(CURLE_SEND_FAIL_REWIND), 11, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorRecord r = MapTransferFailure(c.in);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.internal_code, c.internal);
    EXPECT_EQ(r.message, net::ErrorToString(c.internal));
  }
}

// The last three cases have no Cronet code of their own and must fall to ERROR_OTHER.
TEST(CronetErrorCodeTest, NamedCodesForTheirErrorsOtherForTheRest) {
  const std::vector<std::pair<int, Cronet_Error_ERROR_CODE>> cases = {
      {net::ERR_NAME_NOT_RESOLVED, Cronet_Error_ERROR_CODE_ERROR_HOSTNAME_NOT_RESOLVED},
      {net::ERR_INTERNET_DISCONNECTED, Cronet_Error_ERROR_CODE_ERROR_INTERNET_DISCONNECTED},
      {net::ERR_NETWORK_CHANGED, Cronet_Error_ERROR_CODE_ERROR_NETWORK_CHANGED},
      {net::ERR_TIMED_OUT, Cronet_Error_ERROR_CODE_ERROR_TIMED_OUT},
      {net::ERR_CONNECTION_CLOSED, Cronet_Error_ERROR_CODE_ERROR_CONNECTION_CLOSED},
      {net::ERR_CONNECTION_TIMED_OUT, Cronet_Error_ERROR_CODE_ERROR_CONNECTION_TIMED_OUT},
      {net::ERR_CONNECTION_REFUSED, Cronet_Error_ERROR_CODE_ERROR_CONNECTION_REFUSED},
      {net::ERR_CONNECTION_RESET, Cronet_Error_ERROR_CODE_ERROR_CONNECTION_RESET},
      {net::ERR_ADDRESS_UNREACHABLE, Cronet_Error_ERROR_CODE_ERROR_ADDRESS_UNREACHABLE},
      {net::ERR_NAME_RESOLUTION_FAILED, Cronet_Error_ERROR_CODE_ERROR_OTHER},
      {net::ERR_CERT_AUTHORITY_INVALID, Cronet_Error_ERROR_CODE_ERROR_OTHER},
      {net::ERR_FAILED, Cronet_Error_ERROR_CODE_ERROR_OTHER},
  };
  for (const auto& [net_error, code] : cases) {
    SCOPED_TRACE(net::ErrorToString(net_error));
    EXPECT_EQ(CronetErrorCode(net_error), code);
    // The net error has to survive even where the Cronet code is the general one.
    EXPECT_EQ(NetErrorRecord(net_error).internal_code, net_error);
  }
}

TEST(ParseProxyRuleTest, SchemesAndForms) {
  struct Case {
    std::string text;
    std::string http;
    std::string https;
  };
  const std::vector<Case> cases = {
      {"http=h:1;https=h:2", "h:1", "h:2"},
      {" https = s:443 ; http = p:80 ", "p:80", "s:443"},
      {"h:8080", "h:8080", "h:8080"},
      {"http=h:1", "h:1", ""},
      {"", "", ""},
      {"http=direct://;https=h:2", "", "h:2"},
      {"ftp=f:21;;", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProxyRule r = ParseProxyRule(c.text);
    EXPECT_EQ(r.http, c.http);
    EXPECT_EQ(r.https, c.https);
  }
}

TEST(CopyPastCacheTest, CopiesEveryByteAtAnyAlignment) {
  std::vector<uint8_t> src(20000);
  // 7 is odd, so the pattern repeats after 256 bytes and no sooner; a copy shifted by less than
  // that cannot match by accident.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t off : {0, 1, 8, 15, 16, 17, 63}) {
    // The lengths sit around the switch to streaming. At offset 1 from an aligned buffer the head
    // is 15, so 64 stays a plain copy and 79 is the first length to stream; 16384 + 7 adds a tail.
    for (size_t n : {0, 1, 15, 64, 79, 80, 81, 200, 16384, 16384 + 7}) {
      // The 0xEE bytes around the target reveal a write before its start or past its end.
      std::vector<uint8_t> dst(n + off + 16, 0xEE);
      // The source starts at an odd offset, so its loads are tested unaligned too.
      CopyPastCache(dst.data() + off, src.data() + 5, n);
      EXPECT_TRUE(std::equal(src.begin() + 5, src.begin() + 5 + n, dst.begin() + off)) << off << " " << n;
      EXPECT_EQ(dst[off + n], 0xEE) << off << " " << n;
      if (off > 0) {
        EXPECT_EQ(dst[off - 1], 0xEE) << off << " " << n;
      }
    }
  }
}

TEST(ByteQueueTest, KeepsOrderAcrossBlocksWithinItsBound) {
  ByteQueue q(4, 8);  // two blocks of four bytes
  uint8_t out[8];
  EXPECT_EQ(q.space(), 8u);
  // "abcd" fills the first block and "ef" starts the second, leaving 2 bytes of room.
  q.Write(reinterpret_cast<const uint8_t*>("abcdef"), 6);
  EXPECT_EQ(q.space(), 2u);
  EXPECT_EQ(q.Read(out, 5), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "abcde");
  // The first block is free again; the second still holds "f".
  EXPECT_EQ(q.space(), 6u);
  // "gh" completes the second block and "ijkl" goes into the recycled first one, so the order must
  // hold across reuse.
  q.Write(reinterpret_cast<const uint8_t*>("ghijkl"), 6);
  EXPECT_EQ(q.space(), 0u);
  // Asking for more than is queued returns what there is: "f" plus the six new bytes.
  EXPECT_EQ(q.Read(out, 8), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "fghijkl");
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.space(), 8u);
}

// Interleaves an open read and an open write in one block, the way a reader and a writer on two
// threads would.
TEST(ByteQueueTest, SpansLeaveTheOtherSidesBytesAlone) {
  ByteQueue q(4, 8);
  q.Write(reinterpret_cast<const uint8_t*>("abc"), 3);
  ByteQueue::ReadSpan r = q.BeginRead();
  ASSERT_EQ(r.n, 3u);
  // A write span opened while the read span is out lies behind the bytes.
  ByteQueue::WriteSpan w = q.BeginWrite();
  // Three of the block's four bytes are taken, so the span offers the last one instead of opening
  // a new block.
  ASSERT_EQ(w.n, 1u);
  EXPECT_EQ(w.p, r.p + 3);
  w.p[0] = 'd';
  // Reading everything while the write is out does not move its place.
  q.CommitRead(3);
  // CommitRead has just emptied the queue. Had it reset the offsets to 0, this commit would have
  // exposed the old 'a' instead of 'd', which was written at index 3.
  q.CommitWrite(1);
  uint8_t out[4];
  EXPECT_EQ(q.Read(out, 4), 1u);
  EXPECT_EQ(out[0], 'd');
}

// The password goes while the user name stays, and an @ after the first path slash is no
// credential. Header names match in any case, and other headers pass through unchanged.
TEST(RedactTest, CredentialsNeverSurvive) {
  EXPECT_EQ(RedactUrl("http://u:pw@h:1/p?q"), "http://u:[redacted]@h:1/p?q");
  EXPECT_EQ(RedactUrl("http://u@h/p"), "http://u@h/p");
  EXPECT_EQ(RedactUrl("http://h/p@q:r"), "http://h/p@q:r");
  EXPECT_EQ(RedactHeaderValue("Authorization", "Basic x"), "[redacted]");
  EXPECT_EQ(RedactHeaderValue("proxy-authorization", "x"), "[redacted]");
  EXPECT_EQ(RedactHeaderValue("COOKIE", "a=b"), "[redacted]");
  EXPECT_EQ(RedactHeaderValue("Accept", "*/*"), "*/*");
}

}  // namespace
}  // namespace rivlet
