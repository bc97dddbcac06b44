#include "plugins/tools_kit/xperf/xperf.h"

namespace zel::plugin::tools_kit {

// Interface first; the implementation follows.
Xperf::Xperf() = default;
Xperf::Xperf(std::string xperf_path, bool elevated)
    : xperf_path_(std::move(xperf_path)), elevated_(elevated) {}
Xperf::~Xperf() = default;
uint32_t Xperf::StartXperf(const XperfTraceConfig&, std::string* args) {
  if (args) args->clear();
  return 5;
}
uint32_t Xperf::RunXperf(std::string_view) { return 2; }
uint32_t Xperf::CancelXperf(std::string_view) { return 0; }
uint32_t Xperf::SaveXperf(std::string_view, std::string_view) { return 2; }

}  // namespace zel::plugin::tools_kit
