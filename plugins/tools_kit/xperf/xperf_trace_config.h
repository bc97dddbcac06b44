// The settings of one trace start. A plain record without dependencies, so
// the plug-in's JSON records can hold it without linking the recorder.
#pragma once

#include <cstdint>
#include <string>

namespace zel::plugin::tools_kit {

struct XperfTraceConfig {
  std::string kernel_flag;    // kernel flags, e.g. "PROC_THREAD+LOADER"
  std::string stackwalk;      // stack-walk events, e.g. "ProcessCreate"
  std::string user_provider;  // user providers, e.g. "Provider-A:0x1:5"
  std::string trace_dir;      // folder of kernel.etl and user.etl
  int32_t min_buffers = 0;
  int32_t max_buffers = 0;
  int32_t buffer_size = 0;

  bool operator==(const XperfTraceConfig&) const = default;
};

}  // namespace zel::plugin::tools_kit
