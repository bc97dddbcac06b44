/*
 * Fetches a JSON table of feature texts from a plug-in object and joins the texts of requested
 * keys in the application's current language. Init asks for the object, its arrival triggers the
 * action call, and a successful reply is parsed into table_, which lookups read. Until that reply
 * arrives, lookups work on whatever table_ held before. Uninit drops the engine and the object but
 * keeps the texts.
 */
#include "curavel/feature_language.h"

#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "base/string_util.h"
#include "curavel/application_instance.h"
#include "base/json_text.h"

namespace curavel {

namespace {

std::string StringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<FeatureLanguage> FeatureLanguage::GetInstance() {
  static std::shared_ptr<FeatureLanguage> instance = std::make_shared<FeatureLanguage>();
  return instance;
}

FeatureLanguage::FeatureLanguage()
    : GlobalObjectClient("module_block"),
      weak_factory_(std::make_unique<base::WeakPtrFactory<FeatureLanguage>>(this)) {}
FeatureLanguage::~FeatureLanguage() = default;

void FeatureLanguage::ResetForTesting() {
  SetEngine(nullptr);
  // Two kinds of answer can be pending: CancelRequests drops the object request, and replacing
  // weak_factory_ drops the action reply.
  CancelRequests();
  weak_factory_ = std::make_unique<base::WeakPtrFactory<FeatureLanguage>>(this);
  module_block_.reset();
  table_.clear();
}

void FeatureLanguage::Init(zel::Engine* engine) {
  SetEngine(engine);
  // The bare `this` relies on RequestObject, which checks its own weak pointer before running the
  // callback.
  RequestObject([this](std::shared_ptr<zel::Object> object) { PluginDllBlockInitDone(std::move(object)); });
}

void FeatureLanguage::Uninit() {
  SetEngine(nullptr);
  module_block_.reset();
}

void FeatureLanguage::PluginDllBlockInitDone(std::shared_ptr<zel::Object> object) {
  module_block_ = std::move(object);
  if (!module_block_) return;
  base::WeakPtr<FeatureLanguage> weak = weak_factory_->GetWeakPtr();
  module_block_->Invoke("action.get_feature_db_modules", "", [weak](bool ok, std::string text) {
    FeatureLanguage* self = weak.get();
    if (self && ok) self->OnFeatureTable(text);
  });
}

void FeatureLanguage::OnFeatureTable(const std::string& text) {
  nlohmann::json parsed = base::ParseJsonText(text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    table_.clear();
    LOG(ERROR) << "feature db json error failed";
    return;
  }
  // Filled apart from table_, so {"a":{},"b":1} leaves no half-read result: "b" clears the old
  // table and the local map is discarded.
  std::map<std::string, FeatureText> table;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const nlohmann::json& value = it.value();
    if (!value.is_object()) {
      // Not the plug-in's own form: nothing of it is trusted.
      table_.clear();
      LOG(ERROR) << "feature db json error failed";
      return;
    }
    FeatureText entry;
    entry.default_text = StringMember(value, "default");
    auto i18n = value.find("i18n");
    if (i18n != value.end() && i18n->is_object()) {
      entry.zh_cn = StringMember(*i18n, "zh-CN");
      entry.en_us = StringMember(*i18n, "en-US");
      entry.ja_jp = StringMember(*i18n, "ja-JP");
    }
    table.emplace(it.key(), std::move(entry));
  }
  table_ = std::move(table);
}

std::string FeatureLanguage::GetFeatureNames(const std::set<std::string>& keys) const {
  std::string result;
  for (const std::string& key : keys) {
    auto it = table_.find(key);
    if (it == table_.end()) continue;
    std::string language = ApplicationInstance::GetInstance()->GetLanguage();
    const FeatureText& text = it->second;
    // Codes here use an underscore, the JSON tags a hyphen. A known language with an empty text
    // adds nothing; the default serves other codes, so fr_FR gives "A" for {"default":"A"}.
    if (base::EqualsCaseInsensitiveASCII(language, "zh_CN")) result += text.zh_cn;
    else if (base::EqualsCaseInsensitiveASCII(language, "en_US")) result += text.en_us;
    else if (base::EqualsCaseInsensitiveASCII(language, "ja_JP")) result += text.ja_jp;
    else result += text.default_text;
  }
  return result;
}

}  // namespace curavel
