#include "net/net_errors.h"

#include <gtest/gtest.h>
#include <netdb.h>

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

}  // namespace
}  // namespace net
