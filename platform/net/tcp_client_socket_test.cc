/*
 * Runs the TCP client socket against real loopback sockets. Listener gives a port that accepts or
 * refuses, and FullListener one whose queue has no room, which forces the path where Connect
 * returns ERR_IO_PENDING and the loop delivers the result. ConnectAndWait hides which of the two
 * paths a connect took.
 */
#include "net/tcp_client_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "net/net_errors.h"

namespace net {
namespace {

// A listening socket on 127.0.0.1; closed when the object goes.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(bool listen_now = true) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads it back, so tests do not
    // collide on a fixed port.
    bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof(in));
    socklen_t len = sizeof(in);
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    port = ntohs(in.sin_port);
    if (listen_now) listen(fd, 8);
  }
  ~Listener() { close(fd); }
  IPEndPoint endpoint() const { return IPEndPoint(IPAddress(127, 0, 0, 1), port); }
};

// Connects and runs the loop until the result is known.
int ConnectAndWait(asio::io_context& io, TCPClientSocket& socket, const IPEndPoint& ep) {
  std::optional<int> result;
  int rv = socket.Connect(ep, [&](int r) { result = r; });
  if (rv != ERR_IO_PENDING) return rv;
  // A loop that ran out of work stays stopped until restart, and run_one would return 0 at once.
  io.restart();
  while (!result && io.run_one() > 0) {
  }
  // A loop that runs dry without a result gives ERR_UNEXPECTED.
  return result.value_or(ERR_UNEXPECTED);
}

TEST(TCPClientSocketTest, ConnectOutcomes) {
  asio::io_context io;
  Listener open_port;
  // A bound socket that never listens: its port refuses.
  Listener closed_port(false);
  const struct {
    IPEndPoint endpoint;
    int expected;
  } cases[] = {
      {open_port.endpoint(), OK},
      {closed_port.endpoint(), ERR_CONNECTION_REFUSED},
      {IPEndPoint(), ERR_ADDRESS_INVALID},
  };
  for (const auto& c : cases) {
    TCPClientSocket socket(io);
    EXPECT_EQ(ConnectAndWait(io, socket, c.endpoint), c.expected) << c.endpoint.ToString();
    EXPECT_EQ(socket.IsConnected(), c.expected == OK);
  }
}

TEST(TCPClientSocketTest, OpenRefusesUnspecifiedAndMismatchedFamilies) {
  asio::io_context io;
  TCPClientSocket socket(io);
  EXPECT_EQ(socket.Open(ADDRESS_FAMILY_UNSPECIFIED), ERR_ADDRESS_INVALID);
  ASSERT_EQ(socket.Open(ADDRESS_FAMILY_IPV6), OK);
  // The families differ, so Connect fails before it touches the network and the null callback is
  // not needed.
  EXPECT_EQ(socket.Connect(Listener().endpoint(), nullptr), ERR_ADDRESS_INVALID);
}

TEST(TCPClientSocketTest, DefaultClientOptions) {
  asio::io_context io;
  TCPClientSocket socket(io);
  EXPECT_EQ(socket.SetDefaultOptionsForClient(), ERR_SOCKET_NOT_CONNECTED);
  ASSERT_EQ(socket.Open(ADDRESS_FAMILY_IPV4), OK);
  ASSERT_EQ(socket.SetDefaultOptionsForClient(), OK);
  Listener listener;
  ASSERT_EQ(ConnectAndWait(io, socket, listener.endpoint()), OK);
  auto local = socket.GetLocalAddress();
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->address().IsLoopback());
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connect to it stays pending (its SYN is sent again after about a second).
struct FullListener {
  Listener listener{false};
  int filler = -1;
  FullListener() {
    // With a backlog of 0 Linux still queues one finished connection, which the filler takes
    // without any accept.
    listen(listener.fd, 0);
    filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(listener.port);
    connect(filler, reinterpret_cast<sockaddr*>(&in), sizeof(in));
  }
  // The listener member closes its own descriptor.
  ~FullListener() { close(filler); }
  // Makes room in the queue.
  void AcceptOne() { close(accept(listener.fd, nullptr, nullptr)); }
};

TEST(TCPClientSocketTest, CloseAbandonsAPendingConnect) {
  asio::io_context io;
  FullListener full;
  bool called = false;
  {
    TCPClientSocket socket(io);
    int rv = socket.Connect(full.listener.endpoint(), [&](int) { called = true; });
    ASSERT_EQ(rv, ERR_IO_PENDING);
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
  }
  // The socket is already destroyed here. run() executes the aborted wait's handler, which must
  // see the dropped token and leave, and then returns as no work is left.
  io.run();
  EXPECT_FALSE(called);
}

// A connect that could not finish at once reports through the loop.
TEST(TCPClientSocketTest, PendingConnectReportsThroughTheLoop) {
  asio::io_context io;
  FullListener full;
  TCPClientSocket socket(io);
  // Opened by hand so that the options are set before the handshake; Connect then uses this
  // descriptor rather than opening one.
  ASSERT_EQ(socket.Open(ADDRESS_FAMILY_IPV4), OK);
  ASSERT_EQ(socket.SetDefaultOptionsForClient(), OK);
  std::optional<int> result;
  ASSERT_EQ(socket.Connect(full.listener.endpoint(), [&](int r) { result = r; }), ERR_IO_PENDING);
  EXPECT_TRUE(socket.IsOpen());
  EXPECT_FALSE(socket.IsConnected());
  // The next resent SYN now finds room, so the wait below may take about a second.
  full.AcceptOne();
  while (!result && io.run_one() > 0) {
  }
  EXPECT_EQ(result, OK);
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_TRUE(socket.GetLocalAddress());
}

}  // namespace
}  // namespace net
