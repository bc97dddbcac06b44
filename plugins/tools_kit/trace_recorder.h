// What the tools kit asks of the trace recorder: the seam between its trace
// actions and the xperf driver, so tests can stand in for the program.
#ifndef PLUGINS_TOOLS_KIT_TRACE_RECORDER_H_
#define PLUGINS_TOOLS_KIT_TRACE_RECORDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/tools_kit/xperf/xperf_trace_config.h"

namespace zel::plugin::tools_kit {

class TraceRecorder {
 public:
  virtual ~TraceRecorder() = default;
  virtual uint32_t StartXperf(const XperfTraceConfig& config, std::string* args) = 0;
  virtual uint32_t CancelXperf(std::string_view trace_dir) = 0;
  virtual uint32_t SaveXperf(std::string_view etl_path, std::string_view trace_dir) = 0;
};

// The recorder over the xperf program beside this one; its path and the
// process's elevation are fixed now.
std::unique_ptr<TraceRecorder> MakeXperfRecorder();

}  // namespace zel::plugin::tools_kit

#endif  // PLUGINS_TOOLS_KIT_TRACE_RECORDER_H_
