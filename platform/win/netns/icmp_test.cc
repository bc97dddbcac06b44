// ICMP echo against this test's own network namespace: loopback answers,
// nftables for silence and rejections.
#include "win/icmp.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/netns.h"

namespace win {
namespace {

uint32_t Addr(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

std::string Dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN];
  in_addr a{address};
  return inet_ntop(AF_INET, &a, text, sizeof(text));
}

// The flush forces the buffered text out to the kernel, so a refused range shows in the return
// value instead of passing unnoticed.
bool SetPingGroupRange(const char* range) {
  std::ofstream out("/proc/sys/net/ipv4/ping_group_range");
  out << range;
  return static_cast<bool>(out.flush());
}

class IcmpTest : public ::testing::TestWithParam<IcmpSocketKind> {
 protected:
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    ASSERT_TRUE(SetPingGroupRange("0 0"));
    ASSERT_TRUE(zc::testing::netns::Nft(
        "flush ruleset\n"
        "table inet t {\n"
        " chain in { type filter hook input priority 0;\n"
        "  ip daddr 127.0.0.3 icmp type echo-request drop\n"
        "  ip daddr 127.0.0.4 icmp type echo-request reject with icmp type host-unreachable\n"
        "  ip daddr 127.0.0.5 icmp type echo-request reject with icmp type net-unreachable\n"
        "  ip daddr 127.0.0.6 icmp type echo-request reject with icmp type admin-prohibited\n"
        " }\n"
        "}\n"));
  }
  void TearDown() override { zc::testing::netns::Nft("flush ruleset\n"); }
};

TEST_P(IcmpTest, EchoReplyCarriesAddressTtlAndData) {
  auto file = IcmpFile::Create(GetParam());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind(), GetParam());
  const char data[] = "data buffer";
  for (int i = 0; i < 3; ++i) {  // each request its own sequence
    IcmpEchoReply reply;
    // sizeof counts the terminating NUL, so 12 bytes are sent and the same 12 must come back. The
    // 64 in the options is the TTL checked below.
    ASSERT_EQ(file->SendEcho(Addr("127.0.0.1"), data, sizeof(data), {64, 0, 0}, &reply, 1000), 1u);
    EXPECT_EQ(reply.status, IP_SUCCESS);
    EXPECT_EQ(Dotted(reply.address), "127.0.0.1");
    EXPECT_EQ(reply.ttl, 64);  // loopback: our own TTL comes back
    EXPECT_LT(reply.round_trip_time, 1000u);
    EXPECT_EQ(std::string(reply.data.begin(), reply.data.end()), std::string(data, sizeof(data)));
  }
}

TEST_P(IcmpTest, SilenceIsATimeOut) {
  auto file = IcmpFile::Create(GetParam());
  ASSERT_TRUE(file);
  IcmpEchoReply reply;
  // Cleared so that the timeout code must come from this call.
  SetLastError(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file->SendEcho(Addr("127.0.0.3"), "x", 1, {}, &reply, 300), 0u);
  EXPECT_EQ(GetLastError(), IP_REQ_TIMED_OUT);
  // Guards against a call that gives up early and still reports a timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // A late answer to an old request is not taken for the next one.
  EXPECT_EQ(file->SendEcho(Addr("127.0.0.1"), "x", 1, {}, &reply, 1000), 1u);
  EXPECT_EQ(reply.status, IP_SUCCESS);
}

TEST_P(IcmpTest, RejectionsKeepIpHelperStatuses) {
  auto file = IcmpFile::Create(GetParam());
  ASSERT_TRUE(file);
  // An administrative prohibition has no status of its own here: it is expected as host
  // unreachable, the same as code 13 in the table of IcmpStatus below.
  const struct {
    const char* destination;
    DWORD status;
  } kCases[] = {
      {"127.0.0.4", IP_DEST_HOST_UNREACHABLE},
      {"127.0.0.5", IP_DEST_NET_UNREACHABLE},
      {"127.0.0.6", IP_DEST_HOST_UNREACHABLE},
  };
  for (const auto& c : kCases) {
    IcmpEchoReply reply;
    // One reply is counted even though the echo was refused; the reason is in the reply's status.
    ASSERT_EQ(file->SendEcho(Addr(c.destination), "x", 1, {}, &reply, 1000), 1u) << c.destination;
    EXPECT_EQ(reply.status, c.status) << c.destination;
    // The address has to be filled in, but it is not required to equal the destination.
    EXPECT_NE(reply.address, 0u) << c.destination;
    EXPECT_GT(reply.ttl, 0) << c.destination;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IcmpTest,
                         ::testing::Values(IcmpSocketKind::kDatagram, IcmpSocketKind::kRaw),
                         [](const auto& info) {
                           // The returned text becomes the suffix of the test name, so a failure
                           // shows which socket kind it concerns.
                           return info.param == IcmpSocketKind::kRaw ? "Raw" : "Datagram";
                         });

// Runs `body` in a child in a fresh network namespace (whose
// ping_group_range is the kernel's default "1 0": no group may), with or
// without capabilities; the child's exit status.
template <typename Body>
int InFreshNamespaceChild(bool keep_capabilities, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    // Comes before the capabilities are dropped, because making a network namespace needs
    // CAP_SYS_ADMIN.
    if (unshare(CLONE_NEWNET) != 0) _exit(100);
    if (!keep_capabilities) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      // Capability version 3 spreads its 64 bits over two structs; zeroing both clears the
      // effective, permitted and inheritable sets.
      __user_cap_data_struct data[2]{};
      if (syscall(SYS_capset, &header, data) != 0) _exit(101);
    }
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which no exit status can equal, so it never passes for
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Covers three kinds of user: raw sockets allowed, nothing allowed, and datagram sockets allowed.
// The bodies return 0 for the expected outcome and different numbers for the ways to miss it.
TEST(IcmpCreate, PicksWhatTheUserMayOpen) {
  ZC_REQUIRE_NETNS();
  // Not in the ping group, CAP_NET_RAW: raw.
  EXPECT_EQ(InFreshNamespaceChild(true, [] {
              // Asking for the datagram kind by name must fail first; this shows that the raw
              // socket below was chosen because the other kind was refused.
              if (IcmpFile::Create(IcmpSocketKind::kDatagram)) return 1;
              auto f = IcmpFile::Create();
              return f && f->kind() == IcmpSocketKind::kRaw ? 0 : 2;
            }),
            0);
  // Neither: no handle, access denied.
  EXPECT_EQ(InFreshNamespaceChild(false, [] {
              SetLastError(0);
              if (IcmpFile::Create()) return 1;
              return GetLastError() == WSAEACCES ? 0 : 2;
            }),
            0);
  // In the ping group without CAP_NET_RAW: datagram.
  ASSERT_TRUE(SetPingGroupRange("0 0"));
  // This child stays in the current namespace, as the group range belongs to a namespace and a
  // fresh one would be back at "1 0". Dropping capabilities leaves its group unchanged, so it
  // still falls in "0 0".
  pid_t pid = fork();
  if (pid == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capset, &header, data) != 0) _exit(101);
    auto f = IcmpFile::Create();
    _exit(f && f->kind() == IcmpSocketKind::kDatagram ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Types that are no error, such as redirect (5) and echo reply (0), must give 0. The codes matter
// within type 3: code 4 means the packet was too big, while codes 1 and 13 share one status.
TEST(IcmpStatus, ErrorsMapToIpHelperNumbers) {
  const struct {
    uint8_t type, code;
    DWORD status;
  } kCases[] = {
      {3, 0, IP_DEST_NET_UNREACHABLE},  {3, 1, IP_DEST_HOST_UNREACHABLE},
      {3, 2, IP_DEST_PROT_UNREACHABLE}, {3, 3, IP_DEST_PORT_UNREACHABLE},
      {3, 4, IP_PACKET_TOO_BIG},        {3, 13, IP_DEST_HOST_UNREACHABLE},
      {11, 0, IP_TTL_EXPIRED_TRANSIT},  {11, 1, IP_TTL_EXPIRED_REASSEM},
      {4, 0, IP_SOURCE_QUENCH},         {12, 0, IP_PARAM_PROBLEM},
      {5, 1, 0},                        {0, 0, 0},
  };
  // The casts to int make a failure print numbers; a uint8_t would be printed as a character.
  for (const auto& c : kCases)
    EXPECT_EQ(IcmpStatusOfError(c.type, c.code), c.status) << int(c.type) << "/" << int(c.code);
}

TEST(WinsockErrors, FromErrno) {
  // EACCES and EPERM fall together into one Winsock code, and 0, which is no error, still gives a
  // failure code instead of success.
  EXPECT_EQ(WinsockErrorFromErrno(EACCES), WSAEACCES);
  EXPECT_EQ(WinsockErrorFromErrno(EPERM), WSAEACCES);
  EXPECT_EQ(WinsockErrorFromErrno(ECONNREFUSED), WSAECONNREFUSED);
  EXPECT_EQ(WinsockErrorFromErrno(EHOSTUNREACH), WSAEHOSTUNREACH);
  EXPECT_EQ(WinsockErrorFromErrno(0), WSASYSCALLFAILURE);
}

}  // namespace
}  // namespace win
