// The "event_reporter" plug-in: starts the analytics library once, hands it
// usage events, answers the registered device id and mirrors that id into
// the host product's data folder.
#ifndef PLUGINS_EVENT_REPORTER_EVENT_REPORTER_H_
#define PLUGINS_EVENT_REPORTER_EVENT_REPORTER_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plugins/event_reporter/tallyer_api.h"
#include "src/engine/plugin_object.h"

namespace zel::plugin::event_reporter {

// {"app_id": "<six digits>"}: the program's id with the analytics service.
inline constexpr char kReporterSettingsFile[] = "event_reporter.json";
inline constexpr char kChannel[] = "zel_curavel";
inline constexpr char kDeviceIdFile[] = "device_id.txt";

class EventReporter : public zel::PluginObject {
 public:
  struct Options {
    const TallyerApi* api = nullptr;  // null: the library
    // The host product's data folder; nullopt: asked of the registry.
    std::optional<std::filesystem::path> host_data_dir;
    // Where the settings file is; empty: the shipped config folder.
    std::filesystem::path config_dir;
  };

  EventReporter();
  explicit EventReporter(Options options);
  ~EventReporter() override;

  bool Init() override;
  void Uninit() override;

  const std::vector<std::filesystem::path>& mirror_dirs() const { return mirror_dirs_; }

  // The id written into "Curavel/device_id.txt" of each mirror folder that exists.
  static void WriteMirrorFiles(const std::vector<std::filesystem::path>& dirs, uint64_t id);

 private:
  void InitReportParam(std::string payload, zel::ActionReplyCallback reply);
  void ReportEvent(std::string payload, zel::ActionReplyCallback reply);
  void GetReporterInfo(std::string payload, zel::ActionReplyCallback reply);
  std::string ReadAppId() const;

  const TallyerApi* api_;
  std::filesystem::path config_dir_;
  std::vector<std::filesystem::path> mirror_dirs_;
  bool started_ = false;
};

// Back to a fresh process: no waiting replies, no observer, no events counted.
void ResetEventReporterStateForTesting();

}  // namespace zel::plugin::event_reporter

#endif  // PLUGINS_EVENT_REPORTER_EVENT_REPORTER_H_
