/*
 * Asks the registration service for ids and stores them in the common header. Start puts an
 * attempt on a worker; it posts a snapshot of the header, decodes the reply and writes the ids
 * back. Whatever goes wrong comes back as a text, and the next attempt is then set on a timer, so
 * the cycle ends only with a usable device id or with the runtime.
 */
#include "tallykit/register/register.h"

#include "base/json_text.h"
#include "tallykit/context.h"
#include "tallykit/util/text.h"

namespace tallyer {

std::optional<DeviceIdInfo> DecodeDeviceIdInfo(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  DeviceIdInfo info;
  // Absent and null members pass and keep the default 0, so a missing device id is caught later by
  // TryOnce, not here.
  auto num = [&](const char* k, uint64_t* out) {
    auto it = reply.find(k);
    if (it == reply.end() || it->is_null()) return true;
    auto v = JsonU64(*it);
    if (!v) return false;
    *out = *v;
    return true;
  };
  auto text = [&](const char* k, std::optional<std::string>* out) {
    auto it = reply.find(k);
    if (it == reply.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    // With a null out the member is only checked for its type and its value is dropped.
    if (out) *out = it->get<std::string>();
    return true;
  };
  auto it = reply.find("new_user");
  bool new_user_ok = it == reply.end() || it->is_null() || it->is_boolean();
  if (!num("device_id", &info.device_id) || !num("install_id", &info.install_id) ||
      !text("device_id_str", &info.device_id_str) || !text("install_id_str", &info.install_id_str) ||
      !text("trove_egdi", nullptr) || !text("device_token", nullptr) || !new_user_ok) {
    return std::nullopt;
  }
  return info;
}

void Registrar::Start(std::function<void(uint64_t)> on_registered) {
  // Stored before the task is spawned, because the attempt reads it on a worker thread.
  on_registered_ = std::move(on_registered);
  if (Runtime* rt = ctx_.runtime()) rt->Spawn([this] { Attempt(); });
}

void Registrar::Attempt() {
  if (auto failure = TryOnce()) {
    std::string dropped = "get device info failed: " + *failure;
    (void)dropped;
    ScheduleRetry();
  }
}

void Registrar::ScheduleRetry() {
  // The first failure waits 100 ms, the tenth 540000 ms and raises the count to 10. From then on
  // the count stays at 10 and the pause at the maximum.
  uint64_t n = retry_count_.load();
  int64_t pause = kMaxRetryDelayMs;
  if (n < kRetryDelaysMs.size()) {
    pause = kRetryDelaysMs[n];
    retry_count_.store(n + 1);
  }
  // A timer rather than a sleeping worker: the runtime has only two.
  if (Runtime* rt = ctx_.runtime()) rt->PostDelayed(pause, [this] { Attempt(); });
}

std::optional<std::string> Registrar::TryOnce() {
  CommonHeader& header = ctx_.header();
  Json body = {{"header", header.Snapshot()}, {"magic_tag", kMagicTag}};
  QueryMap query = header.Query();
  std::string base = ctx_.transport().register_url();
  if (base.empty()) return "register host is empty";
  auto reply = ctx_.transport().SendRequest(BuildUrl(base, kRegisterPath, query), body);
  if (!reply) return reply.error().Display();
  auto info = DecodeDeviceIdInfo(base::ParseJsonText(*reply));
  if (!info) return std::string("cannot decode device info");
  if (info->device_id == 0) return "get invalid device info: " + *reply;
  // Gets the numeric id, before the string form is looked at and before the header changes.
  if (on_registered_) on_registered_(info->device_id);
  uint64_t did = info->device_id;
  if (info->device_id_str && !info->device_id_str->empty() && *info->device_id_str != std::to_string(did)) {
    // The string form wins when it parses: 7 with "123" gives 123, while 7 with "12x" stays 7.
    if (auto v = ParseU64(*info->device_id_str)) did = *v;
  }
  uint64_t iid = info->install_id;
  if (info->install_id_str && !info->install_id_str->empty() &&
      *info->install_id_str != std::to_string(iid)) {
    if (auto v = ParseU64(*info->install_id_str)) iid = *v;
  }
  // The install id goes first, so that whoever sees the new device id also finds the matching
  // install id. A zero removes the value left from before.
  if (iid != 0) header.Set("install_id", Json(iid)); else header.Remove("install_id");
  if (did != 0) header.Set("device_id", Json(did)); else header.Remove("device_id");
  return std::nullopt;
}

}  // namespace tallyer
