#ifndef ZC_TESTING_NETNS_H_
#define ZC_TESTING_NETNS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zc::testing::netns {

// Puts the process into a user, network and mount namespace of its own:
// lo up, mounts private, a fresh sysfs on /sys (so it shows this
// namespace's links), and /etc/resolv.conf and /etc/hosts bind-mounted from
// files of the namespace's own. Must run before any thread starts (the
// kernel refuses a new user namespace to a threaded process); the main of
// netns_gtest_main.cc calls it first. Idempotent; false, with a reason, when
// the kernel refuses.
bool Enter();
bool Entered();
// Why Enter failed (empty when it did not).
const std::string& SkipReason();

// Runs a program (argument vector, PATH searched), standard output and error
// into `output`; the exit status, -1 when it could not start.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);
// `ip` with these arguments; false (and the output in the test log) when it
// fails.
bool Ip(const std::vector<std::string>& args);
// Loads an nft script (nft -f).
bool Nft(const std::string& script);

// A veth pair, both ends up, each with its address ("10.1.0.1/24"; empty
// for none). Both ends stay in this namespace.
bool AddVethPair(const std::string& a, const std::string& a_cidr, const std::string& b,
                 const std::string& b_cidr);

// Replace the contents of the namespace's /etc/resolv.conf and /etc/hosts.
bool SetResolvConf(const std::string& text);
bool SetHosts(const std::string& text);

// A routed path of named namespaces (`ip netns`, kept under a private
// /run): this namespace, the client (its resolv.conf and hosts above), –
// r1 – r2 – target over veth pairs. Routers forward and answer
// without ICMP rate limits. kSilent is routed to the target, which drops it
// (a blackhole route): hops past r2 stay silent.
struct RoutedPath {
  static constexpr const char* kClient = "10.80.1.1";
  static constexpr const char* kR1 = "10.80.1.2";
  static constexpr const char* kR2 = "10.80.2.2";
  static constexpr const char* kTarget = "10.80.3.2";
  static constexpr const char* kSilent = "10.80.9.9";
  // Namespace names.
  static constexpr const char* kR1Name = "r1";
  static constexpr const char* kR2Name = "r2";
  static constexpr const char* kTargetName = "target";
};
// Builds the path once per process; false (with a test failure) when it
// cannot.
bool MakeRoutedPath();
// A program inside a named namespace (ip netns exec); its exit status.
int RunIn(const std::string& ns, const std::vector<std::string>& argv, std::string* output = nullptr);
// Loads an nft script inside a named namespace.
bool NftIn(const std::string& ns, const std::string& script);
// A listening TCP socket on address:port inside a named namespace (the
// kernel answers SYNs); -1 when it cannot be made. The caller closes it.
int ListenIn(const std::string& ns, const std::string& address, uint16_t port);

// A dnsmasq on one address of this namespace answering only for its records
// (name -> IPv4 or IPv6 text); every other name is NXDOMAIN, unless
// `extra_options` (further dnsmasq options such as "--address=/d.test/ip" for
// a wildcard domain or "--server=/d.test/127.0.0.9#5353" for an upstream of
// the test's own) say otherwise.
class Dnsmasq {
 public:
  Dnsmasq() = default;
  ~Dnsmasq();
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;
  // Starts it and waits until it listens on UDP port 53.
  bool Start(const std::string& listen_address,
             const std::multimap<std::string, std::string>& records,
             const std::vector<std::string>& extra_options = {});
  void Stop();

 private:
  int pid_ = -1;
  std::string log_;
};

}  // namespace zc::testing::netns

// Skips the test when the namespace could not be entered.
#define ZC_REQUIRE_NETNS()                                                        \
  do {                                                                            \
    if (!::zc::testing::netns::Entered())                                         \
      GTEST_SKIP() << "needs its own network namespace: "                         \
                   << ::zc::testing::netns::SkipReason();                         \
  } while (0)

#endif  // ZC_TESTING_NETNS_H_
