// The UI thread's view of the brand-info plug-in: the brand list, the
// current brand and region, and their observers.
#ifndef CURAVEL_BRAND_INFO_WRAPPER_H_
#define CURAVEL_BRAND_INFO_WRAPPER_H_

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/weak_ptr.h"
#include "curavel/global_object_client.h"
#include "plugins/brand_info/public/brand_records.h"
#include "src/engine/engine.h"

namespace curavel {

// Caches what the plug-in reports, so that the getters answer at once from members while replies
// and events update them. Data arrives some time after BrandInfoInit, and until then the getters
// return empty values; observers added before that call also hear the first report. Each of the
// three kinds of observer has a map keyed by owner, with one callback per owner.
class BrandInfoWrapper : public GlobalObjectClient {
 public:
  using BasicBrandInfo = zel::plugin::brand_info::BasicBrandInfo;
  using GeoConfig = zel::plugin::brand_info::GeoConfig;
  using CurrentBrandCallback = std::function<void(const BasicBrandInfo& brand, bool restored)>;
  using BrandListCallback = std::function<void(const std::vector<BasicBrandInfo>& list)>;
  using TargetProcessInfo = zel::plugin::brand_info::TargetProcessInfo;
  using TargetProcessCallback = std::function<void(const TargetProcessInfo& info)>;

  static BrandInfoWrapper* GetInstance();

  // Asks `engine` for "brand_info"; null leaves the wrapper empty.
  void BrandInfoInit(zel::Engine* engine);
  void Uninit();
  void SetCurrentBrandInfo(const std::string& name);
  // Refers to the live member, which the next brand change overwrites; callers that need the old
  // value must copy it.
  const BasicBrandInfo& GetCurrentBrandInfo() const { return current_brand_; }
  const std::vector<BasicBrandInfo>& GetBrandList() const { return brand_list_; }
  void NotifyCurrentBrand(const BasicBrandInfo& brand, bool restored);

  // Neither checks the region against the current brand nor notifies anyone. The next time a brand
  // is applied, the value may be replaced.
  void SetCurrentGeo(const std::string& geo) { current_geo_ = geo; }
  std::string GetCurrentGeo() const { return current_geo_; }
  GeoConfig GetCurrentGeoConfig() const;

  void SetTargetProcessInfo(uint64_t running_time_ms);
  const TargetProcessInfo& GetTargetProcessInfo() const { return target_process_; }

  void AddCurrentBrandObserver(const void* owner, CurrentBrandCallback callback);
  void AddBrandListObserver(const void* owner, BrandListCallback callback);
  void AddTargetProcessObserver(const void* owner, TargetProcessCallback callback);
  void RemoveCurrentBrandObserver(const void* owner);
  void RemoveBrandListObserver(const void* owner);
  void RemoveTargetProcessObserver(const void* owner);

  void ResetForTesting();

 private:
  BrandInfoWrapper();
  ~BrandInfoWrapper();

  void PluginBrandInfoInitDone(std::shared_ptr<zel::Object> object);
  void OnBrandList(const std::string& text);
  void OnCurrentBrandReply(const std::string& text);
  void ApplyCurrentBrand(bool ok, const std::string& text);
  void UpdateCurrentGeo();

  // Held by pointer so that ResetForTesting can swap it and cut off callbacks that are still
  // pending.
  std::unique_ptr<base::WeakPtrFactory<BrandInfoWrapper>> weak_factory_;
  // Null until the plug-in's object has arrived and again after Uninit; SetCurrentBrandInfo does
  // nothing in that state.
  std::shared_ptr<zel::Object> brand_info_;
  BasicBrandInfo current_brand_;
  // Keeps the spelling it was given, so it can be "US" where the configuration says "us";
  // comparisons must ignore case.
  std::string current_geo_;
  std::vector<BasicBrandInfo> brand_list_;
  TargetProcessInfo target_process_;
  std::unordered_map<const void*, CurrentBrandCallback> current_brand_observers_;
  std::unordered_map<const void*, BrandListCallback> brand_list_observers_;
  std::unordered_map<const void*, TargetProcessCallback> target_process_observers_;
};

}  // namespace curavel

#endif  // CURAVEL_BRAND_INFO_WRAPPER_H_
