/*
 * Keeps a local copy of the brand list, the current brand and its region in step with the
 * "brand_info" plug-in object. Once that object arrives, the wrapper subscribes to its change
 * event, then asks for the list and then for the current brand. If the command line names a listed
 * brand that is not the current one, the wrapper asks for a switch and takes the new brand from
 * the event, not from the reply. Callbacks handed to the object hold weak pointers, and observers
 * are called from a copy of their map.
 */
#include "curavel/brand_info_wrapper.h"

#include "base/command_line.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "curavel/app_constants.h"

namespace curavel {

namespace {

// Empty while the process command line is not initialized, which callers treat like a switch that
// was not given.
std::string Switch(const char* name) {
  if (!base::CommandLine::InitializedForCurrentProcess()) return std::string();
  return base::CommandLine::ForCurrentProcess()->GetSwitchValueNative(name);
}

bool HasSwitch(const char* name) {
  return base::CommandLine::InitializedForCurrentProcess() &&
         base::CommandLine::ForCurrentProcess()->HasSwitch(name);
}

}  // namespace

BrandInfoWrapper* BrandInfoWrapper::GetInstance() {
  static BrandInfoWrapper instance;
  return &instance;
}

BrandInfoWrapper::BrandInfoWrapper()
    : GlobalObjectClient("brand_info"),
      weak_factory_(std::make_unique<base::WeakPtrFactory<BrandInfoWrapper>>(this)) {}
BrandInfoWrapper::~BrandInfoWrapper() = default;

void BrandInfoWrapper::ResetForTesting() {
  SetEngine(nullptr);
  CancelRequests();
  // Replacing the factory invalidates the weak pointers in callbacks handed out earlier, so a late
  // reply or event cannot refill the cleared state.
  weak_factory_ = std::make_unique<base::WeakPtrFactory<BrandInfoWrapper>>(this);
  brand_info_.reset();
  current_brand_ = {};
  current_geo_.clear();
  brand_list_.clear();
  target_process_ = {};
  current_brand_observers_.clear();
  brand_list_observers_.clear();
  target_process_observers_.clear();
}

void BrandInfoWrapper::BrandInfoInit(zel::Engine* engine) {
  SetEngine(engine);
  RequestObject([this](std::shared_ptr<zel::Object> object) { PluginBrandInfoInitDone(std::move(object)); });
}

// Brand, list, region and observers stay, so the getters go on answering with the last known
// values; only requests to the plug-in stop.
void BrandInfoWrapper::Uninit() {
  SetEngine(nullptr);
  brand_info_.reset();
}

void BrandInfoWrapper::PluginBrandInfoInitDone(std::shared_ptr<zel::Object> object) {
  brand_info_ = object;
  base::WeakPtr<BrandInfoWrapper> weak = weak_factory_->GetWeakPtr();
  uint64_t id = 0;
  // Subscribed before the queries below, so a change that happens while they are under way is not
  // missed.
  object->RegisterEventCallback("event.current.brandinfo.changed",
                                [weak](std::string payload) {
                                  if (BrandInfoWrapper* self = weak.get())
                                    self->ApplyCurrentBrand(true, payload);
                                },
                                &id);
  // Asked for ahead of the current brand, because OnCurrentBrandReply looks the requested name up
  // in brand_list_. Against an empty list each name would count as unlisted.
  object->Invoke("action.get.db.brandinfo", "", [weak](bool ok, std::string result) {
    BrandInfoWrapper* self = weak.get();
    if (self && ok) self->OnBrandList(result);
  });
  object->Invoke("action.get.current.brandinfo", "", [weak](bool ok, std::string result) {
    BrandInfoWrapper* self = weak.get();
    if (self && ok) self->OnCurrentBrandReply(result);
  });
}

// Takes the reply to the list query as well as the one to a switch. Text that cannot be parsed
// empties the list, and the observers are told of that too.
void BrandInfoWrapper::OnBrandList(const std::string& text) {
  auto list = zel::plugin::brand_info::ParseBrandList(text);
  if (!list) {
    LOG(ERROR) << "brand list failed";
    brand_list_.clear();
  } else {
    brand_list_ = std::move(*list);
  }
  // The copy lets a callback add or remove observers. Such a change counts from the next
  // notification on; an owner removed during this pass may still be called.
  auto observers = brand_list_observers_;
  for (auto& [owner, callback] : observers)
    if (callback) callback(brand_list_);
}

// Decides between the plug-in's brand and the one in the switch. With acme and zeta listed, zeta
// requested and acme reported, no observer hears of acme: a switch is requested and the event
// brings zeta. With an unlisted name, acme is applied.
void BrandInfoWrapper::OnCurrentBrandReply(const std::string& text) {
  const std::string requested = Switch(curavel::kSwitchBrand);
  bool listed = false;
  for (const BasicBrandInfo& brand : brand_list_) listed = listed || brand.name == requested;
  if (requested.empty() || !listed) {
    ApplyCurrentBrand(true, text);
    return;
  }
  auto parsed = zel::plugin::brand_info::ParseBasicBrandInfo(text);
  if (!parsed) {
    LOG(ERROR) << "brand failed";
    current_brand_ = {};
  } else if (parsed->name == requested) {
    ApplyCurrentBrand(true, text);
    return;
  }
  SetCurrentBrandInfo(requested);
}

void BrandInfoWrapper::ApplyCurrentBrand(bool ok, const std::string& text) {
  if (ok) {
    auto parsed = zel::plugin::brand_info::ParseBasicBrandInfo(text);
    if (!parsed) {
      LOG(ERROR) << "brand failed";
      current_brand_ = {};
    } else {
      current_brand_ = std::move(*parsed);
      // Tests for presence, not for a value, so a switch given with an empty value still replaces
      // the name.
      if (HasSwitch(curavel::kSwitchDisplayName))
        current_brand_.display_name = Switch(curavel::kSwitchDisplayName);
    }
  }
  auto observers = current_brand_observers_;
  for (auto& [owner, callback] : observers)
    if (callback) callback(current_brand_, false);
  UpdateCurrentGeo();
}

// Keeps the region if the current brand lists it, in any letter case, and else takes the first one
// listed. For cn and us, "mars" becomes "cn", while "US" is kept as it is spelled.
void BrandInfoWrapper::UpdateCurrentGeo() {
  const auto& configs = current_brand_.geo_config;
  if (configs.empty()) {
    current_geo_.clear();
    return;
  }
  if (current_brand_.name == Switch(curavel::kSwitchBrand)) current_geo_ = Switch(curavel::kSwitchGeo);
  for (const GeoConfig& config : configs)
    if (base::EqualsCaseInsensitiveASCII(config.geo, current_geo_)) return;
  current_geo_ = configs.front().geo;
}

// SetCurrentGeo stores its argument unchecked, so a region that matches nothing has to be handled
// here: the first entry stands in, or a default one if the brand has none.
BrandInfoWrapper::GeoConfig BrandInfoWrapper::GetCurrentGeoConfig() const {
  const auto& configs = current_brand_.geo_config;
  for (const GeoConfig& config : configs)
    if (base::EqualsCaseInsensitiveASCII(config.geo, current_geo_)) return config;
  if (!configs.empty()) return configs.front();
  return GeoConfig();
}

void BrandInfoWrapper::SetCurrentBrandInfo(const std::string& name) {
  if (!brand_info_) return;
  base::WeakPtr<BrandInfoWrapper> weak = weak_factory_->GetWeakPtr();
  // The reply only refreshes the list; the new current brand arrives through the change event. A
  // refused request changes nothing here.
  brand_info_->Invoke("action.set.current.brandinfo", name, [weak](bool ok, std::string result) {
    BrandInfoWrapper* self = weak.get();
    if (self && ok) self->OnBrandList(result);
  });
}

// Hands the given brand to the observers without storing it, so GetCurrentBrandInfo() keeps its
// value.
void BrandInfoWrapper::NotifyCurrentBrand(const BasicBrandInfo& brand, bool restored) {
  auto observers = current_brand_observers_;
  for (auto& [owner, callback] : observers)
    if (callback) callback(brand, restored);
}

void BrandInfoWrapper::SetTargetProcessInfo(uint64_t running_time_ms) {
  target_process_.running_time_ms = running_time_ms;
  auto observers = target_process_observers_;
  for (auto& [owner, callback] : observers)
    if (callback) callback(target_process_);
}

// The owner is only a key and is never dereferenced. A second callback for the same owner replaces
// the first.
void BrandInfoWrapper::AddCurrentBrandObserver(const void* owner, CurrentBrandCallback callback) {
  current_brand_observers_[owner] = std::move(callback);
}
void BrandInfoWrapper::AddBrandListObserver(const void* owner, BrandListCallback callback) {
  brand_list_observers_[owner] = std::move(callback);
}
void BrandInfoWrapper::AddTargetProcessObserver(const void* owner, TargetProcessCallback callback) {
  target_process_observers_[owner] = std::move(callback);
}
// An unknown owner is ignored. Owners have to remove themselves before anything their callback
// uses goes away, since nothing here follows their lifetime.
void BrandInfoWrapper::RemoveCurrentBrandObserver(const void* owner) {
  current_brand_observers_.erase(owner);
}
void BrandInfoWrapper::RemoveBrandListObserver(const void* owner) {
  brand_list_observers_.erase(owner);
}
void BrandInfoWrapper::RemoveTargetProcessObserver(const void* owner) {
  target_process_observers_.erase(owner);
}

}  // namespace curavel
