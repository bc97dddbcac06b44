/*
 * Holds the process-wide values that tasks read: the access key, log location, launch time, timing
 * defaults, an environment flag and a list of pushed configuration objects. Each getter copies its
 * value out under the lock, so a caller keeps a stable copy while another thread writes or resets.
 * Two getter calls in a row are separate locks and may straddle a reset.
 */
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"

#include <atomic>

#include "base/no_destructor.h"

namespace vespin_interface {

namespace {
// Kept outside VespinSettings, so Reset does not touch it; teardown clears it with ClearOsprelEnv.
std::atomic<bool> g_osprel_env{false};
}  // namespace

VespinSettings& VespinSettings::Get() {
  static base::NoDestructor<VespinSettings> settings;
  return *settings;
}

std::string VespinSettings::access_key() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return access_key_;
}
void VespinSettings::set_access_key(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  access_key_ = key;
}
std::string VespinSettings::log_dir() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_dir_;
}
void VespinSettings::set_log_dir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_dir_ = dir;
}
std::string VespinSettings::launch_time() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return launch_time_;
}
void VespinSettings::set_launch_time(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  launch_time_ = text;
}
VespinTimingDefaults VespinSettings::timing_defaults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timing_;
}
void VespinSettings::set_timing_defaults_for_testing(const VespinTimingDefaults& timing) {
  std::lock_guard<std::mutex> lock(mutex_);
  timing_ = timing;
}
int32_t VespinSettings::time_scale_percent_for_testing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return time_scale_percent_;
}
// At 100 percent the value is unchanged; at 5 percent 10000 ms becomes 500. The product is formed
// in 64 bits because 30,000,000 ms times 100 would already overflow 32. The division drops
// fractions, so a small value can reach 0.
int32_t ScaledStepTimeoutMs(int32_t ms) {
  return static_cast<int32_t>(static_cast<int64_t>(ms) *
                              VespinSettings::Get().time_scale_percent_for_testing() / 100);
}

void VespinSettings::set_time_scale_percent_for_testing(int32_t percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  time_scale_percent_ = percent;
}
// Everything goes back to its initial state under one lock, including the test time scale, so a
// test that shortened the time-outs must set them again after a release.
void VespinSettings::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  access_key_.clear();
  log_dir_.clear();
  launch_time_.clear();
  timing_ = VespinTimingDefaults();
  time_scale_percent_ = 100;
}

void SetOsprelEnv() { g_osprel_env.store(true); }
bool IsOsprelEnv() { return g_osprel_env.load(); }
void ClearOsprelEnv() { g_osprel_env.store(false); }

VespinConfigList& VespinConfigList::Get() {
  static base::NoDestructor<VespinConfigList> list;
  return *list;
}

void VespinConfigList::Append(nlohmann::json object) {
  std::lock_guard<std::mutex> lock(mutex_);
  list_.push_back(std::move(object));
}

void VespinConfigList::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  list_.clear();
}

// Only the first object is looked at; later ones do not fill its gaps. With {"a":{"b":5}} the pair
// a, b gives 5, while 5.5, "5" or true in its place gives 0. A stored 0 cannot be told from a
// missing key.
int32_t VespinConfigList::GetInt(const std::string& section, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (list_.empty() || !list_.front().is_object()) return 0;
  auto s = list_.front().find(section);
  if (s == list_.front().end() || !s->is_object()) return 0;
  auto v = s->find(key);
  if (v == s->end() || !v->is_number_integer()) return 0;
  return static_cast<int32_t>(v->get<int64_t>());
}

}  // namespace vespin_interface
