// Display names of feature keys in the UI language, from the module-block
// plug-in's feature table.
#ifndef CURAVEL_FEATURE_LANGUAGE_H_
#define CURAVEL_FEATURE_LANGUAGE_H_

#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/weak_ptr.h"
#include "curavel/global_object_client.h"
#include "src/engine/engine.h"

namespace curavel {

struct FeatureText {
  std::string default_text;
  std::string zh_cn;
  std::string en_us;
  std::string ja_jp;
};

class FeatureLanguage : public GlobalObjectClient {
 public:
  static std::shared_ptr<FeatureLanguage> GetInstance();

  // Asks `engine` for "module_block"; null leaves the table empty.
  void Init(zel::Engine* engine);
  void Uninit();
  std::string GetFeatureNames(const std::set<std::string>& keys) const;

  const std::map<std::string, FeatureText>& table() const { return table_; }
  void ResetForTesting();

  FeatureLanguage();
  ~FeatureLanguage();

 private:
  void PluginDllBlockInitDone(std::shared_ptr<zel::Object> object);
  void OnFeatureTable(const std::string& text);

  std::unique_ptr<base::WeakPtrFactory<FeatureLanguage>> weak_factory_;
  std::shared_ptr<zel::Object> module_block_;
  std::map<std::string, FeatureText> table_;
};

}  // namespace curavel

#endif  // CURAVEL_FEATURE_LANGUAGE_H_
