// Until the xperf driver joins the build: every trace action fails as a
// missing program does.
#include "plugins/tools_kit/trace_recorder.h"

namespace zel::plugin::tools_kit {

namespace {

class MissingRecorder : public TraceRecorder {
 public:
  uint32_t StartXperf(const XperfTraceConfig&, std::string* args) override {
    args->clear();
    return 2;
  }
  uint32_t CancelXperf(std::string_view) override { return 0; }
  uint32_t SaveXperf(std::string_view, std::string_view) override { return 2; }
};

}  // namespace

std::unique_ptr<TraceRecorder> MakeXperfRecorder() { return std::make_unique<MissingRecorder>(); }

}  // namespace zel::plugin::tools_kit
