// ICMPv6 echo against this test's own network namespace.
#include "win/icmp6.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/netns.h"

namespace win {
namespace {

// The text must be a valid IPv6 literal, as the result of inet_pton is not looked at; port and
// scope stay 0.
sockaddr_in6 Addr6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

// Runs its tests once for each socket kind. Three destinations behave differently: ::1 answers,
// fd00::3 stays silent and fd00::4 rejects.
class Icmp6Test : public ::testing::TestWithParam<IcmpSocketKind> {
 protected:
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    // Despite its ipv4 path, this setting also governs ICMPv6 datagram sockets; "0 0" admits group
    // 0.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 0";
    // "replace" also succeeds when an earlier test has already added the address.
    zc::testing::netns::Ip({"-6", "addr", "replace", "fd00::3/128", "dev", "lo", "nodad"});
    zc::testing::netns::Ip({"-6", "addr", "replace", "fd00::4/128", "dev", "lo", "nodad"});
    // The leading flush keeps rules from piling up from test to test.
    ASSERT_TRUE(zc::testing::netns::Nft(
        "flush ruleset\n"
        "table inet t {\n"
        " chain in { type filter hook input priority 0;\n"
        "  ip6 daddr fd00::3 icmpv6 type echo-request drop\n"
        "  ip6 daddr fd00::4 icmpv6 type echo-request reject with icmpv6 type admin-prohibited\n"
        " }\n"
        "}\n"));
  }
  void TearDown() override { zc::testing::netns::Nft("flush ruleset\n"); }
};

TEST_P(Icmp6Test, LoopbackAnswersEachRequest) {
  auto file = Icmp6File::Create(GetParam());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind(), GetParam());
  for (int i = 0; i < 3; ++i) {
    Icmp6EchoReply reply;
    // The 9 bytes are "PingData" with its terminating NUL.
    ASSERT_EQ(file->SendEcho2(Addr6("::1"), "PingData", 9, &reply, 1000), 1u);
    EXPECT_EQ(reply.status, IP_SUCCESS);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&reply.address));
  }
}

TEST_P(Icmp6Test, SilenceIsATimeOutAndARejectionAReply) {
  auto file = Icmp6File::Create(GetParam());
  ASSERT_TRUE(file);
  Icmp6EchoReply reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file->SendEcho2(Addr6("fd00::3"), "x", 1, &reply, 300), 0u);
  EXPECT_EQ(GetLastError(), IP_REQ_TIMED_OUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // A rejection counts as one reply with the reason in its status, while silence gives 0 replies
  // and an error code.
  ASSERT_EQ(file->SendEcho2(Addr6("fd00::4"), "x", 1, &reply, 1000), 1u);
  EXPECT_EQ(reply.status, IP_DEST_HOST_UNREACHABLE);
  // The same file must still match a new request to its own answer after a timeout and a
  // rejection.
  ASSERT_EQ(file->SendEcho2(Addr6("::1"), "x", 1, &reply, 1000), 1u);
  EXPECT_EQ(reply.status, IP_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Icmp6Test, ::testing::Values(IcmpSocketKind::kDatagram, IcmpSocketKind::kRaw),
                         [](const auto& info) { return info.param == IcmpSocketKind::kRaw ? "Raw" : "Datagram"; });

// Uses a child because giving up the namespace and the capabilities would otherwise affect the
// tests that follow. The child reports by exit status: 100 or 101 for failed preparation, 1 for an
// unexpected handle, 2 for the wrong error.
TEST(Icmp6CreateTest, WithoutPrivilegeThereIsNoHandle) {
  ZC_REQUIRE_NETNS();
  // A fresh namespace (no ping group) and no capabilities: a normal user.
  pid_t pid = fork();
  if (pid == 0) {
    // Must come before the capabilities are dropped, since making a network namespace needs
    // CAP_SYS_ADMIN.
    if (unshare(CLONE_NEWNET) != 0) _exit(100);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits the 64-bit capability sets over two structs, so both must be zero to drop
    // everything.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capset, &header, data) != 0) _exit(101);
    // Cleared so that the code read below cannot be left over from an earlier call.
    SetLastError(0);
    if (Icmp6File::Create()) _exit(1);
    _exit(GetLastError() == WSAEACCES ? 0 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Icmp6StatusTest, ErrorsMapToIpHelperStatuses) {
  EXPECT_EQ(Icmp6StatusOfError(1, 0), IP_DEST_NET_UNREACHABLE);
  EXPECT_EQ(Icmp6StatusOfError(1, 3), IP_DEST_HOST_UNREACHABLE);
  EXPECT_EQ(Icmp6StatusOfError(1, 4), IP_DEST_PORT_UNREACHABLE);
  EXPECT_EQ(Icmp6StatusOfError(2, 0), IP_PACKET_TOO_BIG);
  EXPECT_EQ(Icmp6StatusOfError(3, 0), IP_TTL_EXPIRED_TRANSIT);
  EXPECT_EQ(Icmp6StatusOfError(3, 1), IP_TTL_EXPIRED_REASSEM);
  EXPECT_EQ(Icmp6StatusOfError(4, 0), IP_PARAM_PROBLEM);
  EXPECT_EQ(Icmp6StatusOfError(135, 0), 0u);  // neighbour solicitation
}

}  // namespace
}  // namespace win
