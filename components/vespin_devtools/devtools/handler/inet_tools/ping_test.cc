// Classification of captured packets, on byte fixtures.
#include "components/vespin_devtools/devtools/handler/inet_tools/ping.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace devtools {
namespace {

using Bytes = std::vector<uint8_t>;

// The result is already in network order, so it goes into packet fields and into `PingPacket`
// without a swap.
uint32_t A(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// Copies the four bytes as they lie in memory, so the value must be in network order beforehand,
// and `b` must already hold `at + 4` bytes because nothing here grows it.
void Put32(Bytes& b, size_t at, uint32_t network_order) { std::memcpy(&b[at], &network_order, 4); }
void Put16(Bytes& b, size_t at, uint16_t network_order) { std::memcpy(&b[at], &network_order, 2); }

// An IPv4 header of `option_words` extra 32-bit words, then `payload`.
Bytes Ip(const char* source, const char* destination, uint8_t ttl, uint8_t protocol,
         const Bytes& payload, int option_words = 0) {
  // The first header byte holds version 4 and the header length in 32-bit words: two option words
  // give 28 bytes and 0x47, none gives 20 bytes and 0x45. Total length and checksum stay zero; the
  // packet's extent comes from the vector size.
  const size_t ihl = 20 + 4 * static_cast<size_t>(option_words);
  Bytes b(ihl, 0);
  b[0] = static_cast<uint8_t>(0x40 | (ihl / 4));
  b[8] = ttl;
  b[9] = protocol;
  Put32(b, 12, A(source));
  Put32(b, 16, A(destination));
  for (size_t i = 20; i < ihl; ++i) b[i] = 1;  // NOP options
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Tcp(uint16_t source_port, uint16_t destination_port, uint32_t seq, uint32_t ack,
          uint8_t flags) {
  Bytes t(20, 0);
  Put16(t, 0, htons(source_port));
  Put16(t, 2, htons(destination_port));
  Put32(t, 4, htonl(seq));
  Put32(t, 8, htonl(ack));
  // The upper four bits are the TCP header length in 32-bit words: 5 words, the 20 bytes built
  // here, so no TCP options follow.
  t[12] = 0x50;
  t[13] = flags;
  return t;
}

Bytes IcmpError(uint8_t type, const Bytes& quoted) {
  Bytes i(8, 0);
  i[0] = type;
  i.insert(i.end(), quoted.begin(), quoted.end());
  return i;
}

constexpr const char* kLocal = "10.80.1.1";
constexpr const char* kRemote = "10.80.3.2";
constexpr const char* kRouter = "10.80.2.2";
constexpr uint16_t kLocalPort = 40001;
constexpr uint16_t kRemotePort = 443;
constexpr uint8_t kSyn = 0x02, kAck = 0x10, kRst = 0x04;

// The fields mirror what OwnSyn writes, including the default TTL of 3, so the two match unless a
// test changes one side. `captured` starts false.
PingPacket Identity(int32_t ttl = 3) {
  PingPacket p;
  p.ttl = ttl;
  p.local_address = A(kLocal);
  p.local_port = htons(kLocalPort);
  p.remote_address = A(kRemote);
  p.remote_port = htons(kRemotePort);
  return p;
}

Bytes OwnSyn(uint32_t seq = 1000, uint8_t ttl = 3) {
  return Ip(kLocal, kRemote, ttl, IPPROTO_TCP, Tcp(kLocalPort, kRemotePort, seq, 0, kSyn));
}

// Source and destination are swapped against OwnSyn, as the remote host would send it. The TTL of
// 61 is what the tests expect back in `response.ttl`.
Bytes Answer(uint32_t ack, uint8_t flags, int option_words = 0) {
  return Ip(kRemote, kLocal, 61, IPPROTO_TCP, Tcp(kRemotePort, kLocalPort, 5, ack, flags),
            option_words);
}

// What a router quotes: our SYN as it arrived (TTL 1), of which only the
// first 8 transport bytes are needed.
Bytes RouterError(uint8_t type, uint8_t quoted_ttl = 1, int quoted_option_words = 0,
                  size_t quoted_transport = 8) {
  Bytes quoted = Ip(kLocal, kRemote, quoted_ttl, IPPROTO_TCP,
                    Tcp(kLocalPort, kRemotePort, 1000, 0, kSyn), quoted_option_words);
  // Cuts the 20-byte TCP header down to `quoted_transport` bytes and leaves the quoted IP header
  // whole: 40 - 20 + 8 = 28 bytes, or 44 - 20 + 8 = 32 with one option word. A value of 2 keeps
  // the source port alone.
  quoted.resize(quoted.size() - 20 + quoted_transport);
  return Ip(kRouter, kLocal, 63, IPPROTO_ICMP, IcmpError(type, quoted));
}

// One packet and one response pass through all three calls, since the capture in the first decides
// what the later two accept.
TEST(ClassifyPacket, OwnSynIsCapturedThenAnswersMustAckIt) {
  PingPacket packet = Identity();
  PingResponse response;
  Bytes syn = OwnSyn(1000);
  EXPECT_EQ(ClassifyPacket(&packet, syn.data(), syn.size(), &response), kResponseNone);
  EXPECT_TRUE(packet.captured);
  EXPECT_EQ(packet.sequence, 1000u);
  EXPECT_TRUE(response.ip.empty());

  // A SYN takes up one sequence number, so with a captured sequence of 1000 the answer has to
  // acknowledge 1001. The rejected packet must also leave `ip` empty.
  Bytes wrong = Answer(1000, kSyn | kAck);  // not seq + 1
  EXPECT_EQ(ClassifyPacket(&packet, wrong.data(), wrong.size(), &response), kResponseNone);
  EXPECT_TRUE(response.ip.empty());

  Bytes right = Answer(1001, kSyn | kAck);
  EXPECT_EQ(ClassifyPacket(&packet, right.data(), right.size(), &response), kResponseSynAck);
  EXPECT_EQ(response.ip, kRemote);
  EXPECT_EQ(response.ttl, 61);
}

TEST(ClassifyPacket, Table) {
  const Bytes syn_ack = Answer(7, kSyn | kAck);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t length;  // bytes read; SIZE_MAX for all of them
    int32_t type;
    const char* ip;  // expected response ip afterwards
    int32_t ttl = 0;
  };
  // The short reads are chosen by size. A SYN+ACK is 40 bytes, so reading 30 stops halfway through
  // its TCP header. A router error is 20 + 8 + 28 = 56 bytes, so reading 40 leaves 12 bytes of the
  // quoted IP header. A first byte of 0x4f claims a 60-byte header in a 40-byte packet, and 0x65
  // claims version 6.
  const Case kCases[] = {
      // Without the own SYN seen, any SYN+ACK of the pair is taken.
      {"syn+ack, SYN unseen", syn_ack, SIZE_MAX, kResponseSynAck, kRemote, 61},
      {"rst", Answer(1, kRst | kAck), SIZE_MAX, kResponseRst, kRemote, 61},
      {"lone ack sets ip and ttl", Answer(1, kAck), SIZE_MAX, kResponseNone, kRemote, 61},
      {"answer with IP options", Answer(7, kSyn | kAck, 2), SIZE_MAX, kResponseSynAck, kRemote,
       61},
      {"other port", Ip(kRemote, kLocal, 61, IPPROTO_TCP, Tcp(80, kLocalPort, 1, 1, kSyn | kAck)),
       SIZE_MAX, kResponseNone, ""},
      {"other host", Ip(kRouter, kLocal, 61, IPPROTO_TCP, Tcp(kRemotePort, kLocalPort, 1, 1, 0x12)),
       SIZE_MAX, kResponseNone, ""},
      {"time exceeded", RouterError(11), SIZE_MAX, kResponseTtlExceeded, kRouter, 63},
      {"unreachable", RouterError(3), SIZE_MAX, kResponseUnreachable, kRouter, 63},
      {"source quench", RouterError(4), SIZE_MAX, kResponseSourceQuench, kRouter, 63},
      {"redirect", RouterError(5), SIZE_MAX, kResponseRedirect, kRouter, 63},
      {"echo reply is no error", RouterError(0), SIZE_MAX, kResponseNone, ""},
      {"quoted TTL not 1", RouterError(11, 2), SIZE_MAX, kResponseNone, ""},
      {"quoted header with options", RouterError(11, 1, 1), SIZE_MAX, kResponseTtlExceeded,
       kRouter, 63},
      {"quote without ports", RouterError(11, 1, 0, 2), SIZE_MAX, kResponseNone, ""},
      {"short read of a syn+ack", syn_ack, 30, kResponseNone, ""},
      {"stale buffer, nothing read", syn_ack, 0, kResponseNone, ""},
      {"short read of an error", RouterError(11), 40, kResponseNone, ""},
      {"not IPv4", [] { Bytes b = Answer(7, 0x12); b[0] = 0x65; return b; }(), SIZE_MAX,
       kResponseNone, ""},
      {"header length beyond the read", [] { Bytes b = Answer(7, 0x12); b[0] = 0x4f; return b; }(),
       40, kResponseNone, ""},
  };
  for (const Case& c : kCases) {
    // A fresh identity per case keeps `captured` false, so acknowledgement numbers such as 7 are
    // not held against a known sequence.
    PingPacket packet = Identity();
    PingResponse response;
    const size_t length = c.length == SIZE_MAX ? c.bytes.size() : c.length;
    EXPECT_EQ(ClassifyPacket(&packet, c.bytes.data(), length, &response), c.type) << c.name;
    EXPECT_EQ(response.ip, c.ip) << c.name;
    if (*c.ip) {
      EXPECT_EQ(response.ttl, c.ttl) << c.name;
    }
  }
}

// Each case comes close to OwnSyn but breaks one condition: TTL 4 instead of 3, an ACK flag beside
// the SYN, source port 1, or 10 of the 20 TCP bytes.
TEST(ClassifyPacket, OnlyTheSynOfThisProbeIsCaptured) {
  const struct {
    const char* name;
    Bytes bytes;
  } kCases[] = {
      {"other TTL", OwnSyn(1000, 4)},
      {"a SYN+ACK", Ip(kLocal, kRemote, 3, IPPROTO_TCP, Tcp(kLocalPort, kRemotePort, 1, 1, 0x12))},
      {"other source port", Ip(kLocal, kRemote, 3, IPPROTO_TCP, Tcp(1, kRemotePort, 1, 0, kSyn))},
      {"cut short", [] { Bytes b = OwnSyn(); b.resize(30); return b; }()},
  };
  for (const auto& c : kCases) {
    PingPacket packet = Identity();
    PingResponse response;
    ClassifyPacket(&packet, c.bytes.data(), c.bytes.size(), &response);
    EXPECT_FALSE(packet.captured) << c.name;
  }
}

}  // namespace
}  // namespace devtools
