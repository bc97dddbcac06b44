#ifndef TINY_TORMEL_CRASH_UPLOAD_H_
#define TINY_TORMEL_CRASH_UPLOAD_H_

#include <cstdint>
#include <string>

namespace tormel {

// Handed over for one upload. Texts are borrowed for the call; a null text
// is not given and goes out as an empty value.
struct TormelCrashInfo {
  const char* dump_path = nullptr;
  const char* endpoint = nullptr;
  int32_t aid = 0;
  const char* device_id = nullptr;
  const char* user_id = nullptr;
  const char* app_version = nullptr;
  const char* app_minor_version = nullptr;
  const char* process_type = nullptr;
  const char* channel = nullptr;
  const char* scene = nullptr;
  const char* build_id = nullptr;
  const char* session_id = nullptr;
  const char* context = nullptr;
  const char* metrics = nullptr;
};

inline constexpr char kCrashUploadPath[] = "/monitor_pc/collect/file/pc_crash";

// The eighteen form fields, each opened by the boundary.
std::string BuildCrashFormFields(const TormelCrashInfo& info);

// Uploads the dump once; true only when the service answered 204. The dump
// file is left where it is.
bool UploadCrashDump(const TormelCrashInfo& info);

}  // namespace tormel

#endif  // TINY_TORMEL_CRASH_UPLOAD_H_
