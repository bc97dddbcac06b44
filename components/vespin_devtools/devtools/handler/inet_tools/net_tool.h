#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_NET_TOOL_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_NET_TOOL_H_

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "components/vespin_devtools/devtools/handler/inet_tools/ping.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"

namespace devtools {

enum NetToolProtocol : int32_t { kNetToolIcmp = 0, kNetToolTcp = 1 };

// DoTask's answer when the machine lets only administrators send ICMP: no
// raw socket for this process, and the ping group range leaves its groups out.
inline constexpr int32_t kNetToolIcmpNeedsAdministrator = 13;

struct NetToolHost {
  std::string host;  // as the caller gave it
  uint32_t ip = 0;   // network order
  int32_t port = 0;
  int32_t protocol = kNetToolIcmp;
  int32_t ttl = 0;
  int32_t nums = 0;
  int32_t maxttl = 0;
};

// Receives the reports of an engine, on the engine's worker-pool thread.
class NetToolDelegate {
 public:
  virtual ~NetToolDelegate() = default;
  virtual void OnTaskRunning(nlohmann::json report) = 0;
  virtual void OnTaskFinish(nlohmann::json summary) = 0;
};

// Makes the pinger of a protocol (0 ICMP, 1 TCP); null for any other.
using PingerFactory = std::function<std::unique_ptr<Ping>(int32_t protocol)>;
PingerFactory DefaultPingerFactory();

// The local address and ephemeral port the system would use towards `remote`.
void GetLocalAddress(sockaddr_in* local, const sockaddr_in& remote);

// What one probe loop shares with its engine: the loop owns it with the
// engine, so destroying or restarting the engine mid-loop is safe.
struct ProbeLoopState {
  std::shared_ptr<Ping> pinger;
  std::shared_ptr<NetToolDelegate> delegate;
  int32_t protocol = kNetToolIcmp;
  vespin_interface::VespinTimingDefaults timing;
  std::mutex lock;
  std::condition_variable wake;
  bool interrupt = false;
  bool abandoned = false;  // the engine is gone: stop without reports

  // Takes the flags before a probe: true when the loop must stop;
  // `interrupted` tells a cancel from an abandoned run.
  bool ShouldStop(bool* interrupted);
  // The pause between probes, until `interval_ms` after the probe's start;
  // ends early on a cancel.
  void PauseAfter(std::chrono::steady_clock::time_point probe_start, int32_t interval_ms);
};

class BaseTool {
 public:
  // `delegate` is shared with the running loop; `timing` and `factory`
  // default to the library's values.
  BaseTool(std::shared_ptr<NetToolDelegate> delegate,
           const vespin_interface::VespinTimingDefaults& timing, PingerFactory factory);
  virtual ~BaseTool();
  BaseTool(const BaseTool&) = delete;
  BaseTool& operator=(const BaseTool&) = delete;

  // 0 the loop was posted; 1 protocol neither ICMP nor TCP; 3 the pinger's
  // Init failed. Nothing is reported unless 0.
  int32_t DoTask(const NetToolHost& host);
  // The loop stops before its next probe and reports "interrupt".
  void Cancel();

 protected:
  // The loop runs on a pool thread and touches only its state, never the engine.
  using LoopFunction = void (*)(std::shared_ptr<ProbeLoopState> state, NetToolHost host);
  virtual const char* InitFailureText() const = 0;
  virtual LoopFunction loop() const = 0;

 private:
  std::shared_ptr<NetToolDelegate> delegate_;
  vespin_interface::VespinTimingDefaults timing_;
  PingerFactory factory_;
  std::shared_ptr<ProbeLoopState> state_;
};

class PingTool : public BaseTool {
 public:
  using BaseTool::BaseTool;

 protected:
  const char* InitFailureText() const override { return "create socket failed"; }
  LoopFunction loop() const override { return &DoPingInternal; }

 private:
  static void DoPingInternal(std::shared_ptr<ProbeLoopState> state, NetToolHost host);
};

class Traceroute : public BaseTool {
 public:
  using BaseTool::BaseTool;

 protected:
  const char* InitFailureText() const override { return "Create Socket failed"; }
  LoopFunction loop() const override { return &DoTracerouteInternal; }

 private:
  static void DoTracerouteInternal(std::shared_ptr<ProbeLoopState> state, NetToolHost host);
};

// Whether a hop's answer of this type ends a traceroute.
bool IsTracerouteFinished(int32_t protocol, int32_t type);

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_NET_TOOL_H_
