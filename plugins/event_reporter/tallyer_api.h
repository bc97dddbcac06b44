// The ten exports of the analytics library as a table, so that tests can
// script the library; the default table calls libtallykit.so.
#ifndef PLUGINS_EVENT_REPORTER_TALLYER_API_H_
#define PLUGINS_EVENT_REPORTER_TALLYER_API_H_

#include <cstdint>

#include "tallykit/tallyer.h"

namespace zel::plugin::event_reporter {

struct TallyerApi {
  void (*init)(const char* aid, const char* channel);
  void (*set_db_dir)(const char* dir);
  void (*launch)();
  void (*terminate)();
  void (*set_http_client)(TallyerHttpPost cb);
  void (*on_event)(const char* name, const char* params_json);
  void (*add_custom_header)(const char* key, const char* value);
  uint64_t (*get_device_id)();
  void (*flush)();
  void (*register_did_observer)(TallyerDidObserver cb);
};

const TallyerApi& LibraryTallyerApi();

}  // namespace zel::plugin::event_reporter

#endif  // PLUGINS_EVENT_REPORTER_TALLYER_API_H_
