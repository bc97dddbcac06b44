/*
 * Lets callers drive xperf through the TraceRecorder interface: MakeXperfRecorder hands out a
 * recorder that owns one Xperf object and passes start, cancel and save on to it, so one
 * recorder's calls reach the same object.
 */
#include "plugins/tools_kit/trace_recorder.h"

#include "plugins/tools_kit/xperf/xperf.h"

namespace zel::plugin::tools_kit {

namespace {

class XperfRecorder : public TraceRecorder {
 public:
  uint32_t StartXperf(const XperfTraceConfig& config, std::string* args) override {
    return xperf_.StartXperf(config, args);
  }
  uint32_t CancelXperf(std::string_view trace_dir) override { return xperf_.CancelXperf(trace_dir); }
  uint32_t SaveXperf(std::string_view etl_path, std::string_view trace_dir) override {
    return xperf_.SaveXperf(etl_path, trace_dir);
  }

 private:
  Xperf xperf_;
};

}  // namespace

std::unique_ptr<TraceRecorder> MakeXperfRecorder() { return std::make_unique<XperfRecorder>(); }

}  // namespace zel::plugin::tools_kit
