// The net-detect probes against the bare system calls or program doing the
// same work, in one run, inside a network namespace of the bench's own (its
// loopback only: ports 80 and 443 are free there, and nothing can leave it).
//   build/default/bin/vespin_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/thread.h"
#include "base/thread_pool.h"
#include "base/waitable_event.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_connect_detect_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_http_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_host_lookup_task.h"
#include "components/vespin_devtools/devtools/handler/utils/net_io_thread.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_manager.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "components/vespin_devtools/test/sdk_test_support.h"
#include "net/ip_address.h"
#include "net/trust_store.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace {

using vespin_test::CaTrust;

namespace netns = zc::testing::netns;
using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

constexpr int kConnectAddresses = 64;  // 127.0.0.1 .. 127.0.0.64
constexpr uint16_t kConnectPorts[] = {80, 443};
constexpr int kLookups = 1000;
constexpr char kHttpsHost[] = "svc.vespin.test";
constexpr char kHttpsAddress[] = "127.0.1.1";

uint32_t ConnectAddress(int i) { return 0x7f000000u | static_cast<uint32_t>(i + 1); }

// Listeners on ports 80 and 443 of every connect address; one thread accepts
// and closes, so the backlogs never fill over the iterations.
class ConnectListeners {
 public:
  bool Start() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || stop_ < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = stop_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &ev);
    for (int i = 0; i < kConnectAddresses; ++i) {
      for (uint16_t port : kConnectPorts) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(ConnectAddress(i));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            listen(fd, 1024) != 0) {
          std::perror("listen");
          return false;
        }
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        fds_.push_back(fd);
      }
    }
    thread_ = std::thread([this] { Drain(); });
    return true;
  }
  ~ConnectListeners() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!write(stop_, &one, sizeof(one));
      thread_.join();
    }
    for (int fd : fds_) close(fd);
    if (epoll_ >= 0) close(epoll_);
    if (stop_ >= 0) close(stop_);
  }

 private:
  void Drain() {
    epoll_event events[64];
    for (;;) {
      int n = epoll_wait(epoll_, events, 64, -1);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == stop_) return;
        for (int c; (c = accept4(events[i].data.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(c);
      }
    }
  }

  int epoll_ = -1;
  int stop_ = -1;
  std::vector<int> fds_;
  std::thread thread_;
};

// Everything the probes need, made once: the pool and the library set up as
// a host would (the host's pool, the library initialised), a thread with a
// task runner where the probes run, the listeners and the TLS server.
struct Env {
  std::unique_ptr<ConnectListeners> listeners;
  std::unique_ptr<zc::testing::TestCa> ca;
  std::unique_ptr<HttpServer> https;
  std::unique_ptr<base::Thread> probe_thread;
  bool ok = false;
};

Env& GetEnv() {
  static Env* env = [] {
    auto* e = new Env();
    if (!netns::SetHosts(std::string("127.0.0.1\tlocalhost\n::1\tlocalhost\n") + kHttpsAddress +
                         "\t" + kHttpsHost + "\n"))
      return e;
    auto pool = std::make_unique<base::ThreadPoolInstance>(vespin_interface::VespinManager::kPoolName);
    base::ThreadPoolInstance::InitParams params(vespin_interface::VespinManager::PoolWorkerCount());
    pool->Start(params);
    base::ThreadPoolInstance::Set(std::move(pool));
    std::string config = R"({"info_key":"bench-key"})";
    VespinBuffer buffer{config.data(), static_cast<int32_t>(config.size()), 0};
    if (InitializeVespinSDK(&buffer) != 0) return e;

    e->listeners = std::make_unique<ConnectListeners>();
    if (!e->listeners->Start()) return e;

    zc::testing::TestCa::Options ca_options;
    ca_options.leaf_names = {kHttpsHost};
    e->ca = zc::testing::TestCa::Create(ca_options);
    if (!e->ca) return e;
    net::SetTrustStoreSource(std::make_shared<CaTrust>(e->ca->ca_cert_pem()));
    HttpServer::Options options;
    options.address = kHttpsAddress;
    options.port = 443;
    options.tls = e->ca.get();
    e->https = std::make_unique<HttpServer>(options);
    if (!e->https->Start()) return e;
    e->https->SetResponse("/", ScriptedResponse::Ok("hello"));

    e->probe_thread = std::make_unique<base::Thread>("bench probes");
    if (!e->probe_thread->Start()) return e;
    e->ok = true;
    return e;
  }();
  return *env;
}

bool EnvOk(benchmark::State& state) {
  if (GetEnv().ok) return true;
  state.SkipWithError("set-up failed");
  return false;
}

// ---- 1. Connect test of 64 addresses, ports 80 and 443 each.

void BM_Probe_Connect64(benchmark::State& state) {
  if (!EnvOk(state)) return;
  std::vector<net::IPEndPoint> addresses;
  for (int i = 0; i < kConnectAddresses; ++i)
    addresses.emplace_back(net::IPAddress(127, 0, 0, static_cast<uint8_t>(i + 1)), 0);
  scoped_refptr<base::SingleThreadTaskRunner> net_runner = devtools::GetNetIoTaskRunner();
  int failed = 0;
  for (auto _ : state) {
    base::WaitableEvent done;
    // As the net-detect task runs it: made on the net thread, gone from
    // there once it has answered.
    net_runner->PostTask(FROM_HERE, base::OnceClosure([&] {
      auto* probe = new devtools::DevConnectDetectTask();
      probe->SetParams(addresses);
      probe->Execute(base::OnceCallback<void(int32_t)>([probe, &done, &failed](int32_t) {
        for (const devtools::ConnectDetectEntry& entry : probe->GetResult()->entries)
          if (entry.code != 0) ++failed;
        base::SequencedTaskRunner::GetCurrentDefault()->DeleteSoon(
            FROM_HERE, std::unique_ptr<devtools::DevConnectDetectTask>(probe));
        done.Signal();
      }));
    }));
    done.Wait();
  }
  if (failed) state.SkipWithError("a connect failed");
  state.SetItemsProcessed(state.iterations() * kConnectAddresses * 2);
}
BENCHMARK(BM_Probe_Connect64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// Every socket connecting at once, then poll until each has an outcome.
// With `client_options`, each socket first gets the options the probe's
// sockets get (no delay, keep-alive 45 s), to tell their share of the gap.
void BareConnect64(benchmark::State& state, bool client_options) {
  if (!EnvOk(state)) return;
  int failed = 0;
  std::vector<pollfd> fds;
  for (auto _ : state) {
    fds.clear();
    for (int i = 0; i < kConnectAddresses; ++i) {
      for (uint16_t port : kConnectPorts) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (client_options) {
          const int on = 1, seconds = 45;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
          setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
          setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds));
          setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds));
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(ConnectAddress(i));
        int rv = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        if (rv != 0 && errno != EINPROGRESS) ++failed;
        fds.push_back({fd, static_cast<short>(rv == 0 ? 0 : POLLOUT), 0});
      }
    }
    for (size_t pending = fds.size(); pending > 0;) {
      pending = 0;
      for (pollfd& p : fds) pending += p.events != 0;
      if (pending == 0) break;
      if (poll(fds.data(), fds.size(), 1500) <= 0) {
        failed += static_cast<int>(pending);
        break;
      }
      for (pollfd& p : fds) {
        if (p.events == 0 || p.revents == 0) continue;
        int error = 0;
        socklen_t len = sizeof(error);
        getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) ++failed;
        p.events = 0;
      }
    }
    for (const pollfd& p : fds) close(p.fd);
  }
  if (failed) state.SkipWithError("a connect failed");
  state.SetItemsProcessed(state.iterations() * kConnectAddresses * 2);
}
void BM_Bare_Connect64(benchmark::State& state) { BareConnect64(state, false); }
BENCHMARK(BM_Bare_Connect64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);
void BM_Bare_Connect64ClientOptions(benchmark::State& state) { BareConnect64(state, true); }
BENCHMARK(BM_Bare_Connect64ClientOptions)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// ---- 2. 1000 lookups of "localhost", one after another.

// Each lookup starts when the previous one has answered, on the probes'
// thread, as the net-detect task starts its own.
class LookupChain {
 public:
  void Run() {
    left_ = kLookups;
    failed_ = 0;
    GetEnv().probe_thread->task_runner()->PostTask(
        FROM_HERE, base::OnceClosure([this] { Next(); }));
    done_.Wait();
  }
  int failed() const { return failed_; }

 private:
  void Next() {
    probe_ = std::make_unique<devtools::DevHostLookupTask>();
    probe_->SetParams("localhost");
    probe_->Execute(base::OnceCallback<void(int32_t)>([this](int32_t found) {
      if (found == 0) ++failed_;
      // The answering probe is still on the stack: replace or drop it later.
      base::SequencedTaskRunner::GetCurrentDefault()->PostTask(
          FROM_HERE, base::OnceClosure([this] {
            if (--left_ > 0) return Next();
            probe_.reset();
            done_.Signal();
          }));
    }));
  }

  std::unique_ptr<devtools::DevHostLookupTask> probe_;
  int left_ = 0;
  int failed_ = 0;
  base::WaitableEvent done_{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

void BM_Probe_Lookup1000(benchmark::State& state) {
  if (!EnvOk(state)) return;
  LookupChain chain;
  int failed = 0;
  for (auto _ : state) {
    chain.Run();
    failed += chain.failed();
  }
  if (failed) state.SkipWithError("a lookup failed");
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Probe_Lookup1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_Bare_Lookup1000(benchmark::State& state) {
  if (!EnvOk(state)) return;
  int failed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* list = nullptr;
      if (getaddrinfo("localhost", nullptr, &hints, &list) != 0 || !list) ++failed;
      if (list) freeaddrinfo(list);
    }
  }
  if (failed) state.SkipWithError("a lookup failed");
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Bare_Lookup1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The work the probe must do at the least: each lookup on another thread,
// which may block, and its answer handed back to the thread that asked (a
// plain worker thread and a condition variable, no task runners).
void BM_Bare_Lookup1000Handoff(benchmark::State& state) {
  if (!EnvOk(state)) return;
  std::mutex mu;
  std::condition_variable cv;
  int asked = 0, answered = 0, failed = 0;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock lock(mu);
    for (int seen = 0;;) {
      cv.wait(lock, [&] { return stop || asked != seen; });
      if (stop) return;
      seen = asked;
      lock.unlock();
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* list = nullptr;
      bool ok = getaddrinfo("localhost", nullptr, &hints, &list) == 0 && list;
      if (list) freeaddrinfo(list);
      lock.lock();
      if (!ok) ++failed;
      answered = seen;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      std::unique_lock lock(mu);
      const int want = ++asked;
      cv.notify_all();
      cv.wait(lock, [&] { return answered == want; });
    }
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  worker.join();
  if (failed) state.SkipWithError("a lookup failed");
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Bare_Lookup1000Handoff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// ---- 3. The HTTPS check: one full connection (TLS included) per iteration.

void BM_Probe_Https(benchmark::State& state) {
  if (!EnvOk(state)) return;
  scoped_refptr<base::SingleThreadTaskRunner> runner = GetEnv().probe_thread->task_runner();
  int failed = 0;
  std::string remote_ip;
  for (auto _ : state) {
    base::WaitableEvent done;
    runner->PostTask(FROM_HERE, base::OnceClosure([&] {
      auto* probe = new devtools::DevDoHostHttpTask(kHttpsHost);
      probe->Execute(base::OnceCallback<void(int32_t)>([probe, &done, &failed, &remote_ip](int32_t) {
        const devtools::HostHttpResult& r = *probe->GetResult();
        if (r.net_error != 0 || r.status_code != 200) ++failed;
        remote_ip = r.remote_ip;
        base::SequencedTaskRunner::GetCurrentDefault()->DeleteSoon(
            FROM_HERE, std::unique_ptr<devtools::DevDoHostHttpTask>(probe));
        done.Signal();
      }));
    }));
    done.Wait();
  }
  if (failed || remote_ip != kHttpsAddress) state.SkipWithError("an HTTPS check failed");
}
BENCHMARK(BM_Probe_Https)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// One curl process per iteration, trusting the roots in `ca`.
void CurlHttps(benchmark::State& state, const std::string& ca) {
  const std::string url = std::string("https://") + kHttpsHost + "/";
  int failed = 0;
  for (auto _ : state) {
    if (zc::testing::RunCommand({"curl", "-sf", "-o", "/dev/null", "--noproxy", "*", "--cacert", ca, url}).status != 0)
      ++failed;
  }
  if (failed) state.SkipWithError("curl failed");
}

void BM_Curl_Https(benchmark::State& state) {
  if (!EnvOk(state)) return;
  CurlHttps(state, GetEnv().ca->ca_cert_path().string());
}
BENCHMARK(BM_Curl_Https)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// curl trusting what the probe trusts: the system's roots and the test CA,
// so it also builds a store of every root per connection.
void BM_Curl_HttpsSystemRoots(benchmark::State& state) {
  if (!EnvOk(state)) return;
  std::ifstream system_roots("/etc/ssl/certs/ca-certificates.crt");
  if (!system_roots) {
    state.SkipWithError("no system roots");
    return;
  }
  std::stringstream roots;
  roots << system_roots.rdbuf() << GetEnv().ca->ca_cert_pem();
  zc::testing::ScopedTempDir dir;
  CurlHttps(state, dir.WriteFile("roots.pem", roots.str()).string());
}
BENCHMARK(BM_Curl_HttpsSystemRoots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the kernel refuses a new user namespace to a
  // threaded process.
  if (!netns::Enter()) {
    std::fprintf(stderr, "needs a network namespace of its own: %s\n",
                 netns::SkipReason().c_str());
    return 1;
  }
  // The library's default log level (errors only), so no per-probe log
  // lines are written.
  logging::SetMinLogLevel(logging::LOGGING_ERROR);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReleaseVespinSDK();
  return 0;
}
