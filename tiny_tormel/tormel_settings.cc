/*
 * Keeps one process-wide copy of the application's settings as text. SetTormelSettings writes the
 * fields through Put, and the getters read them through Get, with the same reader-writer lock
 * around each single access. Nothing needs to be set up first, because the store is created on
 * first use and a getter called early returns empty text.
 */
#include "tiny_tormel/tormel_settings.h"

#include <mutex>
#include <shared_mutex>

namespace tormel {
namespace {

struct Store {
  std::shared_mutex lock;
  std::string endpoint, aid, device_id, channel, app_version, app_minor_version, build_id,
      session_id, process_type;
};

Store& TheStore() {
  // The object is never deleted, so no destructor can run at exit under a thread that still reads.
  static Store* store = new Store();  // lives until process exit
  return *store;
}

// A null value overwrites the field with empty text, so a second call clears what it leaves out.
void Put(std::string Store::*field, const char* value) {
  Store& s = TheStore();
  std::unique_lock<std::shared_mutex> hold(s.lock);
  s.*field = value ? value : "";
}

std::string Get(std::string Store::*field) {
  Store& s = TheStore();
  std::shared_lock<std::shared_mutex> hold(s.lock);
  // The copy is made before the lock is released, so callers never hold a reference into the
  // store.
  return s.*field;
}

}  // namespace

void SetTormelSettings(const TormelSettings& settings) {
  // Each field in its own section: a reader may see a mix of old and new.
  Put(&Store::endpoint, settings.endpoint);
  // 776330 becomes "776330" and -5 becomes "-5", while 0 means not given.
  std::string aid = settings.aid == 0 ? std::string() : std::to_string(settings.aid);
  Put(&Store::aid, aid.c_str());
  Put(&Store::device_id, settings.device_id);
  Put(&Store::channel, settings.channel);
  Put(&Store::app_version, settings.app_version);
  Put(&Store::app_minor_version, settings.app_minor_version);
  Put(&Store::build_id, settings.build_id);
  Put(&Store::session_id, settings.session_id);
  Put(&Store::process_type, settings.process_type);
}

std::string GetTormelEndpoint() { return Get(&Store::endpoint); }
std::string GetTormelAid() { return Get(&Store::aid); }
std::string GetTormelDeviceId() { return Get(&Store::device_id); }
std::string GetTormelChannel() { return Get(&Store::channel); }
std::string GetTormelAppVersion() { return Get(&Store::app_version); }
std::string GetTormelAppMinorVersion() { return Get(&Store::app_minor_version); }
std::string GetTormelBuildId() { return Get(&Store::build_id); }
std::string GetTormelSessionId() { return Get(&Store::session_id); }
std::string GetTormelProcessType() { return Get(&Store::process_type); }

}  // namespace tormel
