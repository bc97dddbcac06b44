#ifndef TINY_TORMEL_TORMEL_SETTINGS_H_
#define TINY_TORMEL_TORMEL_SETTINGS_H_

#include <cstdint>
#include <string>

namespace tormel {

// Handed over by the application. Texts are borrowed for the call only; a
// null text means the field is not given.
struct TormelSettings {
  const char* endpoint = nullptr;
  int32_t aid = 0;
  const char* device_id = nullptr;
  const char* app_version = nullptr;
  const char* app_minor_version = nullptr;
  const char* process_type = nullptr;
  const char* channel = nullptr;
  const char* build_id = nullptr;
  const char* session_id = nullptr;
};

// Copies the record into the process-wide store, one field at a time.
void SetTormelSettings(const TormelSettings& settings);

// Copies of the stored fields; empty when never given.
std::string GetTormelEndpoint();
std::string GetTormelAid();  // decimal text, empty for 0
std::string GetTormelDeviceId();
std::string GetTormelChannel();
std::string GetTormelAppVersion();
std::string GetTormelAppMinorVersion();
std::string GetTormelBuildId();
std::string GetTormelSessionId();
std::string GetTormelProcessType();

}  // namespace tormel

#endif  // TINY_TORMEL_TORMEL_SETTINGS_H_
