#include "testing/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

extern char** environ;

namespace zc::testing::netns {
namespace {

namespace fs = std::filesystem;

bool g_entered = false;
bool g_tried = false;
std::string g_reason;
fs::path g_dir;  // the namespace's own files

bool WriteText(const fs::path& path, const std::string& text) {
  // In place, so bind mounts of the file see the new text.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool BindFile(const fs::path& source, const char* target) {
  return mount(source.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

bool DoEnter() {
  if (g_tried) return g_entered;
  g_tried = true;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
    g_reason = errno == EINVAL ? Errno("unshare (a thread was already running)")
                               : Errno("unshare(CLONE_NEWUSER|CLONE_NEWNET|CLONE_NEWNS)");
    return false;
  }
  // Stay the same user inside, as root of the namespace.
  char map[64];
  std::snprintf(map, sizeof(map), "0 %u 1\n", uid);
  if (!WriteText("/proc/self/setgroups", "deny\n") || !WriteText("/proc/self/uid_map", map)) {
    g_reason = "writing the uid map failed";
    return false;
  }
  std::snprintf(map, sizeof(map), "0 %u 1\n", gid);
  if (!WriteText("/proc/self/gid_map", map)) {
    g_reason = "writing the gid map failed";
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    g_reason = Errno("making mounts private");
    return false;
  }
  // sysfs shows the links of the namespace that mounts it.
  if (mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    g_reason = Errno("mounting sysfs");
    return false;
  }
  char tmpl[] = "/tmp/zc_netns.XXXXXX";
  if (!mkdtemp(tmpl)) {
    g_reason = Errno("mkdtemp");
    return false;
  }
  g_dir = tmpl;
  // The directory is in the machine's /tmp; the namespace ends with the process.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  if (!WriteText(g_dir / "resolv.conf", "") ||
      !WriteText(g_dir / "hosts", "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n") ||
      !BindFile(g_dir / "resolv.conf", "/etc/resolv.conf") ||
      !BindFile(g_dir / "hosts", "/etc/hosts")) {
    g_reason = Errno("bind-mounting resolv.conf and hosts");
    return false;
  }
  g_entered = true;  // Ip below needs it
  if (!Ip({"link", "set", "lo", "up"})) {
    g_entered = false;
    g_reason = "bringing lo up failed";
    return false;
  }
  return true;
}

}  // namespace

bool Enter() { return DoEnter(); }
bool Entered() { return g_entered; }
const std::string& SkipReason() { return g_reason; }

int Run(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  char out_tmpl[] = "/tmp/zc_netns_out.XXXXXX";
  int out_fd = mkstemp(out_tmpl);
  if (out_fd < 0) return -1;
  unlink(out_tmpl);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rv = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (rv == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (output) {
    output->clear();
    lseek(out_fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(out_fd, buf, sizeof(buf))) > 0) output->append(buf, static_cast<size_t>(n));
  }
  close(out_fd);
  return status;
}

bool Ip(const std::vector<std::string>& args) {
  if (!g_entered) return false;  // never change the machine's own network
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (Run(argv, &out) == 0) return true;
  std::string line;
  for (const auto& a : argv) line += a + " ";
  ADD_FAILURE() << line << "failed: " << out;
  return false;
}

bool Nft(const std::string& script) {
  if (!g_entered) return false;
  fs::path file = g_dir / "rules.nft";
  if (!WriteText(file, script)) return false;
  std::string out;
  if (Run({"nft", "-f", file.string()}, &out) == 0) return true;
  ADD_FAILURE() << "nft -f failed: " << out << "\n" << script;
  return false;
}

bool AddVethPair(const std::string& a, const std::string& a_cidr, const std::string& b,
                 const std::string& b_cidr) {
  if (!Ip({"link", "add", a, "type", "veth", "peer", "name", b})) return false;
  for (const auto& [dev, cidr] : {std::pair{a, a_cidr}, std::pair{b, b_cidr}}) {
    if (!cidr.empty() && !Ip({"addr", "add", cidr, "dev", dev})) return false;
    if (!Ip({"link", "set", dev, "up"})) return false;
  }
  return true;
}

bool SetResolvConf(const std::string& text) {
  return g_entered && WriteText(g_dir / "resolv.conf", text);
}

bool SetHosts(const std::string& text) { return g_entered && WriteText(g_dir / "hosts", text); }

namespace {

bool WriteSysctlIn(const std::string& ns, const std::string& key, const std::string& value) {
  std::string out;
  if (RunIn(ns, {"sysctl", "-q", "-w", key + "=" + value}, &out) == 0) return true;
  ADD_FAILURE() << "sysctl " << key << " in " << ns << " failed: " << out;
  return false;
}

bool MakeRoutedPathOnce() {
  if (!g_entered) return false;
  // ip netns keeps its handles in /run/netns; a tmpfs of this mount
  // namespace keeps them off the machine's /run.
  if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    ADD_FAILURE() << Errno("mounting a private /run");
    return false;
  }
  const char* names[] = {RoutedPath::kR1Name, RoutedPath::kR2Name, RoutedPath::kTargetName};
  for (const char* name : names) {
    if (!Ip({"netns", "add", name})) return false;
    if (!Ip({"-n", name, "link", "set", "lo", "up"})) return false;
  }
  struct Link {
    const char* a_ns;  // null: this namespace
    const char* a;
    const char* a_cidr;
    const char* b_ns;
    const char* b;
    const char* b_cidr;
  };
  const Link links[] = {
      {nullptr, "zc_c0", "10.80.1.1/24", "r1", "zc_r1a", "10.80.1.2/24"},
      {"r1", "zc_r1b", "10.80.2.1/24", "r2", "zc_r2a", "10.80.2.2/24"},
      {"r2", "zc_r2b", "10.80.3.1/24", "target", "zc_t0", "10.80.3.2/24"},
  };
  for (const Link& l : links) {
    std::vector<std::string> add;
    if (l.a_ns) add = {"-n", l.a_ns};
    for (const char* arg : {"link", "add", l.a, "type", "veth", "peer", "name", l.b, "netns", l.b_ns})
      add.push_back(arg);
    if (!Ip(add)) return false;
    for (auto [ns, dev, cidr] : {std::tuple{l.a_ns, l.a, l.a_cidr}, std::tuple{l.b_ns, l.b, l.b_cidr}}) {
      std::vector<std::string> pre;
      if (ns) pre = {"-n", ns};
      auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> argv = pre;
        argv.insert(argv.end(), rest.begin(), rest.end());
        return argv;
      };
      if (!Ip(with({"addr", "add", cidr, "dev", dev})) || !Ip(with({"link", "set", dev, "up"})))
        return false;
    }
  }
  const std::vector<std::vector<std::string>> routes = {
      {"route", "add", "10.80.0.0/16", "via", "10.80.1.2"},
      {"-n", "r1", "route", "add", "10.80.3.0/24", "via", "10.80.2.2"},
      {"-n", "r1", "route", "add", "10.80.9.0/24", "via", "10.80.2.2"},
      {"-n", "r2", "route", "add", "10.80.1.0/24", "via", "10.80.2.1"},
      {"-n", "r2", "route", "add", "10.80.9.0/24", "via", "10.80.3.2"},
      {"-n", "target", "route", "add", "default", "via", "10.80.3.1"},
      {"-n", "target", "route", "add", "blackhole", "10.80.9.9"},
  };
  for (const auto& r : routes)
    if (!Ip(r)) return false;
  for (const char* name : names) {
    if (!WriteSysctlIn(name, "net.ipv4.ip_forward", "1") ||
        !WriteSysctlIn(name, "net.ipv4.icmp_ratelimit", "0"))
      return false;
  }
  return true;
}

}  // namespace

bool MakeRoutedPath() {
  static const bool made = MakeRoutedPathOnce();
  return made;
}

int RunIn(const std::string& ns, const std::vector<std::string>& argv, std::string* output) {
  if (!g_entered) return -1;
  std::vector<std::string> full = {"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  return Run(full, output);
}

bool NftIn(const std::string& ns, const std::string& script) {
  if (!g_entered) return false;
  fs::path file = g_dir / ("rules_" + ns + ".nft");
  if (!WriteText(file, script)) return false;
  std::string out;
  if (RunIn(ns, {"nft", "-f", file.string()}, &out) == 0) return true;
  ADD_FAILURE() << "nft -f in " << ns << " failed: " << out << "\n" << script;
  return false;
}

int ListenIn(const std::string& ns, const std::string& address, uint16_t port) {
  if (!g_entered) return -1;
  int result = -1;
  // setns moves only the calling thread; a thread of its own keeps ours.
  std::thread([&] {
    int ns_fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0) return;
    const bool entered = setns(ns_fd, CLONE_NEWNET) == 0;
    close(ns_fd);
    if (!entered) return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 64) != 0) {
      close(fd);
      return;
    }
    result = fd;
  }).join();
  return result;
}

Dnsmasq::~Dnsmasq() { Stop(); }

bool Dnsmasq::Start(const std::string& listen_address,
                    const std::multimap<std::string, std::string>& records,
                    const std::vector<std::string>& extra_options) {
  if (!g_entered || pid_ > 0) return false;
  std::vector<std::string> argv = {
      // --no-daemon also keeps it from changing user and groups, which the
      // namespace's one-id maps do not allow.
      "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
      "--no-poll", "--bind-interfaces", "--listen-address=" + listen_address,
      "--port=53", "--pid-file=", "--local=/#/", "--log-facility=-"};
  for (const auto& [name, address] : records) argv.push_back("--host-record=" + name + "," + address);
  argv.insert(argv.end(), extra_options.begin(), extra_options.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string log = (g_dir / "dnsmasq.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rv = posix_spawnp(&pid, "dnsmasq", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rv != 0) {
    ADD_FAILURE() << "dnsmasq did not start: " << std::strerror(rv);
    return false;
  }
  pid_ = pid;
  // Ready once its UDP socket on port 53 shows in this namespace's table.
  for (int i = 0; i < 500; ++i) {
    std::ifstream udp(listen_address.find(':') == std::string::npos ? "/proc/net/udp"
                                                                    : "/proc/net/udp6");
    std::string line;
    while (std::getline(udp, line))
      if (line.find(":0035 ") != std::string::npos) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      ADD_FAILURE() << "dnsmasq ended: " << text.str();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "dnsmasq does not listen";
  Stop();
  return false;
}

void Dnsmasq::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace zc::testing::netns
