#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_DETECT_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_DETECT_TASK_H_

#include <cstdint>

#include "base/callback.h"

namespace devtools {

// Kind codes of the probes.
enum DevNetDetectKind : int32_t {
  kDetectDnsEnvironment = 1,
  kDetectHostLookup = 2,
  kDetectConnect = 3,
  kDetectHostHttp = 4,
  kDetectClientIp = 5,
  kDetectIpInfo = 6,
  kDetectDnsEgressIp = 7,
  kDetectHardwareNetInfo = 8,
};

// Every result record begins with a code; the executor writes -7 into it
// when the probe runs past its time-out.
struct DevDetectResult {
  int32_t code = 0;
};

using DevDetectDoneCallback = base::OnceCallback<void(int32_t)>;

// A single-shot probe: given its input (each kind has its own SetParams),
// executed once, and read through GetResult afterwards. Replies reach the
// probe through weak references only, so a destroyed probe gets none.
class DevNetDetectTask {
 public:
  explicit DevNetDetectTask(int32_t kind) : kind_(kind) {}
  virtual ~DevNetDetectTask() = default;
  DevNetDetectTask(const DevNetDetectTask&) = delete;
  DevNetDetectTask& operator=(const DevNetDetectTask&) = delete;

  // Owned by the probe, valid while it lives.
  virtual DevDetectResult* GetResult() = 0;
  // Always true; `done` runs once when the probe has ended.
  virtual bool Execute(DevDetectDoneCallback done) = 0;

  int32_t kind() const { return kind_; }

 private:
  int32_t kind_;
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_DETECT_TASK_H_
