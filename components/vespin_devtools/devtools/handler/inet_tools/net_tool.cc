/*
 * Runs ping and traceroute probe loops on worker-pool threads. DoTask picks a pinger for the
 * protocol, makes a fresh ProbeLoopState, initialises the pinger and posts the subclass's static
 * loop, which shares that state and reports through its delegate. The engine steers a running loop
 * by setting interrupt or abandoned under the state's lock and waking it; the loop reads the flags
 * through ShouldStop before a probe and once more at its end. An interrupted loop still sends a
 * final report, an abandoned one ends silently.
 */
#include "components/vespin_devtools/devtools/handler/inet_tools/net_tool.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <utility>

#include "base/logging.h"
#include "base/thread_pool.h"

namespace devtools {

PingerFactory DefaultPingerFactory() {
  return [](int32_t protocol) -> std::unique_ptr<Ping> {
    if (protocol == kNetToolIcmp) return std::make_unique<IcmpPing>();
    if (protocol == kNetToolTcp) return std::make_unique<TcpPing>();
    return nullptr;
  };
}

void GetLocalAddress(sockaddr_in* local, const sockaddr_in& remote) {
  *local = sockaddr_in{};
  local->sin_family = AF_INET;
  // Connecting a datagram socket sends no packet: the system just picks the route, source address
  // and ephemeral port, which getsockname then reads back. If the socket can't be made, *local
  // keeps address and port 0.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0)
    LOG(ERROR) << "Failed connect err";
  socklen_t size = sizeof(*local);
  if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(local), &size) != 0) {
    win::SetLastErrorFromErrno();
    LOG(INFO) << "getsockname failed. err_code: " << win::WSAGetLastError();
  }
  LOG(INFO) << "GetLocalAddress local: " << DottedAddress(local->sin_addr.s_addr);
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

bool ProbeLoopState::ShouldStop(bool* interrupted) {
  std::lock_guard<std::mutex> guard(lock);
  *interrupted = false;
  // Abandoned is tested first, so a run that was both cancelled and dropped ends without a report.
  // It stays set for good, while interrupt is cleared once taken.
  if (abandoned) return true;
  if (!interrupt) return false;
  interrupt = false;
  *interrupted = true;
  return true;
}

void ProbeLoopState::PauseAfter(std::chrono::steady_clock::time_point probe_start,
                                int32_t interval_ms) {
  // Counted from the probe's start: a probe that waited out its time-out
  // (runtime 0) is followed at once by the next.
  const auto until = probe_start + std::chrono::milliseconds(interval_ms);
  std::unique_lock<std::mutex> guard(lock);
  // The predicate is tested before the first wait, so a Cancel that came during the probe is not
  // lost. The flags are only read here; ShouldStop takes them on the next turn. With an interval
  // of 1000 ms and a probe of 300 ms the wait is about 700 ms.
  wake.wait_until(guard, until, [this] { return interrupt || abandoned; });
}

BaseTool::BaseTool(std::shared_ptr<NetToolDelegate> delegate,
                   const vespin_interface::VespinTimingDefaults& timing, PingerFactory factory)
    : delegate_(std::move(delegate)),
      timing_(timing),
      factory_(factory ? std::move(factory) : DefaultPingerFactory()) {}

BaseTool::~BaseTool() {
  // The loop is told to stop but not waited for: a probe in progress finishes on the pool thread,
  // with the state kept alive by the loop's own reference.
  if (!state_) return;
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->abandoned = true;
  state_->wake.notify_all();
}

int32_t BaseTool::DoTask(const NetToolHost& host) {
  // Both refusals come before the earlier run is abandoned, so a bad protocol leaves that run
  // going.
  if (host.protocol != kNetToolIcmp && host.protocol != kNetToolTcp) {
    LOG(ERROR) << "error type to do traceroute";
    return 1;
  }
  std::shared_ptr<Ping> pinger = factory_(host.protocol);
  if (!pinger) {
    LOG(ERROR) << "error type to do traceroute";
    return 1;
  }
  if (state_) {
    // The earlier run's loop stops; the new one gets a state of its own.
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->abandoned = true;
    state_->wake.notify_all();
  }
  state_ = std::make_shared<ProbeLoopState>();
  state_->pinger = pinger;
  state_->delegate = delegate_;
  state_->protocol = host.protocol;
  state_->timing = timing_;
  // Init runs on the caller's thread before anything is posted, so a failure comes back as the
  // return code and not as a report.
  if (!pinger->Init()) {
    LOG(ERROR) << InitFailureText();
    if (host.protocol == kNetToolIcmp && pinger->error_code() == static_cast<int32_t>(win::WSAEACCES))
      return kNetToolIcmpNeedsAdministrator;
    return 3;
  }
  // The lambda holds the state by shared_ptr, the host by value and the loop as a plain function
  // pointer, so it needs nothing of the engine once queued.
  base::ThreadPool::PostTask(base::Location("DoTask"), base::TaskTraits(base::MayBlock()),
                             base::OnceClosure([loop = loop(), state = state_, host] {
                               loop(state, host);
                             }));
  return 0;
}

void BaseTool::Cancel() {
  if (!state_) return;
  // A probe under way is not cut short; the wake-up only ends a pause.
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->interrupt = true;
  state_->wake.notify_all();
}

namespace {

sockaddr_in Destination(const NetToolHost& host) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  // The port is turned to network order here, while host.ip is already in it.
  destination.sin_port = htons(static_cast<uint16_t>(host.port));
  destination.sin_addr.s_addr = host.ip;
  return destination;
}

struct PingStatistics {
  uint32_t ip = 0;
  int32_t sum = 0;
  int32_t min = INT_MAX;
  int32_t max = 0;
  int32_t sent = 0;
  int32_t answered = 0;
};

// Lost probes count in send_packet but not in the average: 4 sent, with 3 answered in 10, 20 and
// 33, give avg_rtt 63 / 3 = 21.0. Testing answered avoids a division by zero and keeps the INT_MAX
// start value of min out of the summary.
nlohmann::json PingSummary(const PingStatistics& stats) {
  return {{"send_packet", stats.sent},
          {"recv_packet", stats.answered},
          {"min_rtt", stats.answered ? stats.min : 0},
          {"max_rtt", stats.max},
          {"avg_rtt", stats.answered ? static_cast<double>(stats.sum) / stats.answered : 0.0}};
}

}  // namespace

void PingTool::DoPingInternal(std::shared_ptr<ProbeLoopState> state, NetToolHost host) {
  const sockaddr_in destination = Destination(host);
  sockaddr_in local{};
  uint16_t base_port = 0;
  if (state->protocol == kNetToolTcp) {
    GetLocalAddress(&local, destination);
    base_port = ntohs(local.sin_port);
  }
  PingStatistics stats;
  stats.ip = host.ip;
  int32_t reported = 0;
  for (int32_t i = 0; i < host.nums; ++i) {
    bool interrupted = false;
    if (state->ShouldStop(&interrupted)) {
      if (interrupted) {
        // The summary so far, so the run ends.
        nlohmann::json summary = PingSummary(stats);
        summary["finished_reason"] = "interrupt";
        state->delegate->OnTaskFinish(std::move(summary));
      }
      return;
    }
    // TCP probes count their source port up from base_port: 50000, 50001, 50002. For ICMP local
    // stays all zero.
    if (state->protocol == kNetToolTcp)
      local.sin_port = htons(static_cast<uint16_t>(base_port + i));
    const auto probe_start = std::chrono::steady_clock::now();
    PingResponse response =
        state->pinger->DoPing(destination, local, host.ttl, state->timing.ping_timeout_ms);
    ++stats.sent;
    LOG(INFO) << "resp PingResponse code: " << response.code << " type: " << response.type
              << " ip: " << response.ip << " runtime: " << response.runtime
              << " ttl: " << response.ttl;
    bool success = false;
    std::string message;
    switch (response.type) {
      case kResponseNone:
        message = "packet was not captured";
        break;
      case kResponseEchoReply:
        success = response.code == 0;
        break;
      case kResponseTtlExceeded:
        message = "TTL exceeded";
        break;
      case kResponseUnreachable:
        message = "No route";
        break;
      case kResponseSourceQuench:
      case kResponseRedirect:
        message = "Redirected";
        break;
      // For TCP a reset counts as much as a SYN-ACK: a closed port still shows that the host
      // answers.
      case kResponseSynAck:
      case kResponseRst:
      case kResponseReached:
        success = true;
        break;
      default:
        LOG(ERROR) << "invalid ResponsePacketType";
        break;
    }
    if (success) {
      stats.sum += response.runtime;
      if (response.runtime > stats.max) stats.max = response.runtime;
      if (response.runtime < stats.min) stats.min = response.runtime;
      ++stats.answered;
    }
    // With no address in the response, the report names the target instead.
    if (response.ip.empty()) response.ip = DottedAddress(host.ip);
    nlohmann::json report = {{"is_success", success},
                             {"ip", response.ip},
                             {"rtt", response.runtime},
                             {"ttl", response.ttl},
                             {"key", ++reported}};
    if (!success) report["errmsg"] = message;
    if (state->pinger->error_code() != 0) {
      report["error_code"] = state->pinger->error_code();
      report["failed_reason"] = state->pinger->error_message();
    }
    state->delegate->OnTaskRunning(std::move(report));
    // There is no pause after the last probe, so the summary follows it at once.
    if (i + 1 < host.nums) state->PauseAfter(probe_start, state->timing.ping_interval_ms);
  }
  // This last look at the flags matters for abandoned only: a cancel that comes after the final
  // probe has nothing left to stop, so the summary goes out without a finished_reason.
  bool interrupted = false;
  if (state->ShouldStop(&interrupted) && !interrupted) return;
  state->delegate->OnTaskFinish(PingSummary(stats));
}

bool IsTracerouteFinished(int32_t protocol, int32_t type) {
  switch (type) {
    case kResponseNone:
    case kResponseTtlExceeded:
    case kResponseUnreachable:
    case kResponseSourceQuench:
    case kResponseRedirect:
      return false;
    // A TCP probe does not ask for an echo reply, so one ends the trace for ICMP only.
    case kResponseEchoReply:
      return protocol == kNetToolIcmp;
    case kResponseSynAck:
    case kResponseRst:
    case kResponseReached:
      return true;
    default:
      LOG(ERROR) << "invalid ResponsePacketType";
      return false;
  }
}

void Traceroute::DoTracerouteInternal(std::shared_ptr<ProbeLoopState> state, NetToolHost host) {
  LOG(INFO) << "DoTracerouteInternal ip: " << DottedAddress(host.ip);
  const sockaddr_in destination = Destination(host);
  sockaddr_in local{};
  uint16_t base_port = 0;
  if (state->protocol == kNetToolTcp) {
    GetLocalAddress(&local, destination);
    base_port = ntohs(local.sin_port);
  }
  const int32_t probes = state->timing.traceroute_probes_per_hop;
  bool finished = false;
  for (int32_t hop = 1; hop <= host.maxttl && !finished; ++hop) {
    nlohmann::json entry = {{"ttl", hop}, {"route", nlohmann::json::array()}};
    for (int32_t probe = 0; probe < probes; ++probe) {
      bool interrupted = false;
      if (state->ShouldStop(&interrupted)) {
        if (interrupted) state->delegate->OnTaskFinish({{"finished_reason", "interrupt"}});
        return;
      }
      // With 3 probes per hop, hop 1 uses base_port + 3 to + 5 and hop 2 uses + 6 to + 8, so
      // neighbouring hops don't share a source port.
      if (state->protocol == kNetToolTcp)
        local.sin_port = htons(static_cast<uint16_t>(base_port + probes * hop + probe));
      const auto probe_start = std::chrono::steady_clock::now();
      // The hop number is the TTL, so the packet expires at that many routers along the way, and
      // the router's TTL-exceeded answer gives its address.
      PingResponse response = state->pinger->DoPing(destination, local, hop,
                                                    state->timing.traceroute_probe_timeout_ms);
      LOG(INFO) << "resp PingResponse code: " << response.code << " type: " << response.type
                << " ip: " << response.ip << " runtime: " << response.runtime;
      finished = IsTracerouteFinished(state->protocol, response.type);
      // A probe without an address becomes an entry with rtt "*" and no ip field. An answered one
      // carries rtt as text, unlike the number in a ping report.
      if (!response.ip.empty())
        entry["route"].push_back({{"ip", response.ip}, {"rtt", std::to_string(response.runtime)}});
      else
        entry["route"].push_back({{"rtt", "*"}});
      // A hop is reported once, when its last probe is in. A cancel in the middle of a hop
      // therefore drops the answers collected for it.
      if (probe + 1 == probes) state->delegate->OnTaskRunning(entry);
      const bool last = probe + 1 == probes && (finished || hop == host.maxttl);
      if (!last) state->PauseAfter(probe_start, state->timing.traceroute_interval_ms);
    }
  }
  bool interrupted = false;
  if (state->ShouldStop(&interrupted) && !interrupted) return;
  state->delegate->OnTaskFinish({{"finished_reason", "normal"}});
}

}  // namespace devtools
