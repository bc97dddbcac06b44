/*
 * Answers Security Center and WMI style calls from a JSON state file. WscLibrary::Load and
 * WmiServices::ConnectServer each read the file and keep their section; the objects made from them
 * carry copies of sub-records, so later edits to the file show up only after a new Load or
 * ConnectServer. One path runs Load, CreateProductList, Initialize, then get_Count and get_Item;
 * the other runs ConnectServer, ExecQuery, Next, then Get. Records may list failures by step name,
 * which the matching calls return in place of a result.
 */
#include "win/security_center.h"

#include "base/json_text.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "win/machine_root.h"

namespace win {
namespace {

nlohmann::json ReadState() {
  base::OutsideFileContent content = base::ReadOutsideFile(MachineRoot() / "security_center.json",
                                                           {.max_size = kMaxStateFileSize, .follow_links = true});
  nlohmann::json json = base::ParseJsonText(content.data);
  // Content that is not a JSON object becomes an empty one, so callers see their section as absent
  // and need no separate error path.
  return json.is_object() ? json : nlohmann::json::object();
}

// The failure a record lists for a step, or S_OK.
HRESULT Failure(const nlohmann::json& record, const char* step) {
  if (!record.is_object()) return S_OK;
  auto fail = record.find("fail");
  if (fail == record.end() || !fail->is_object()) return S_OK;
  auto hr = fail->find(step);
  if (hr == fail->end() || !hr->is_number_integer()) return S_OK;
  // Reading through int64_t lets the state file give a code in unsigned form: 2147942405 narrows
  // to the bits of 0x80070005, a failing HRESULT.
  return static_cast<HRESULT>(hr->get<int64_t>());
}

std::optional<std::string> Text(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

HRESULT WscProduct::get_ProductName(std::optional<std::string>* out) const {
  // The test is for nonzero, not for failure, so a listed success code such as 1 also ends the
  // call early and leaves the output untouched. The other getters follow the same pattern.
  if (HRESULT hr = Failure(record_, "get_ProductName")) return hr;
  *out = Text(record_, "name");
  return S_OK;
}

HRESULT WscProduct::get_ProductState(int32_t* out) const {
  if (HRESULT hr = Failure(record_, "get_ProductState")) return hr;
  // A missing or non-integer state is reported as 0 with S_OK, not as an error.
  auto it = record_.find("state");
  *out = it != record_.end() && it->is_number_integer() ? static_cast<int32_t>(it->get<int64_t>()) : 0;
  return S_OK;
}

HRESULT WscProduct::get_RemediationPath(std::optional<std::string>* out) const {
  if (HRESULT hr = Failure(record_, "get_RemediationPath")) return hr;
  *out = Text(record_, "path");
  return S_OK;
}

// Takes exactly one provider, not a mask: 4 looks up the key "4", while 12 (4 and 8 together)
// gives E_INVALIDARG. A provider with no record still succeeds and then counts 0 products.
HRESULT WscProductList::Initialize(int32_t provider) {
  if (provider != WSC_SECURITY_PROVIDER_FIREWALL && provider != WSC_SECURITY_PROVIDER_ANTIVIRUS &&
      provider != WSC_SECURITY_PROVIDER_ANTISPYWARE)
    return E_INVALIDARG;
  nlohmann::json list = nlohmann::json::object();
  if (providers_.is_object()) {
    auto it = providers_.find(std::to_string(provider));
    if (it != providers_.end() && it->is_object()) list = *it;
  }
  if (HRESULT hr = Failure(list, "Initialize")) return hr;
  // Stored only after the failure check, so a failed call keeps the earlier list, or the initial
  // null.
  list_ = std::move(list);
  return S_OK;
}

HRESULT WscProductList::get_Count(int32_t* out) const {
  // list_ is a null JSON value until Initialize succeeds, so this check enforces the call order.
  if (!list_.is_object()) return E_UNEXPECTED;
  if (HRESULT hr = Failure(list_, "get_Count")) return hr;
  auto products = list_.find("products");
  *out = products != list_.end() && products->is_array() ? static_cast<int32_t>(products->size()) : 0;
  return S_OK;
}

HRESULT WscProductList::get_Item(uint32_t index, std::unique_ptr<WscProduct>* out) const {
  if (!list_.is_object()) return E_UNEXPECTED;
  auto products = list_.find("products");
  if (products == list_.end() || !products->is_array() || index >= products->size()) return E_INVALIDARG;
  const nlohmann::json& record = (*products)[index];
  if (HRESULT hr = Failure(record, "get_Item")) return hr;
  *out = std::make_unique<WscProduct>(record.is_object() ? record : nlohmann::json::object());
  return S_OK;
}

std::unique_ptr<WscLibrary> WscLibrary::Load() {
  nlohmann::json state = ReadState();
  auto wsc = state.find("wsc");
  if (wsc == state.end() || !wsc->is_object()) return nullptr;
  return std::unique_ptr<WscLibrary>(new WscLibrary(*wsc));
}

bool WscLibrary::HasProductListExports() const {
  auto it = wsc_.find("exports");
  // Only an explicit false turns the exports off; an absent or non-boolean value counts as true.
  return it == wsc_.end() || !it->is_boolean() || it->get<bool>();
}

HRESULT WscLibrary::CreateProductList(std::unique_ptr<WscProductList>* out) {
  // The counter moves on even when the call fails, so [2147942405, 0] makes the first call fail
  // and the second succeed. Calls past the end of the array succeed.
  const size_t k = created_++;
  auto results = wsc_.find("create_results");
  if (results != wsc_.end() && results->is_array() && k < results->size() && (*results)[k].is_number_integer()) {
    if (HRESULT hr = static_cast<HRESULT>((*results)[k].get<int64_t>())) return hr;
  }
  auto providers = wsc_.find("providers");
  *out = std::make_unique<WscProductList>(providers != wsc_.end() ? *providers : nlohmann::json::object());
  return S_OK;
}

HRESULT WmiObject::Get(std::string_view name, nlohmann::json* out) const {
  // JSON key lookup is case-sensitive, so the keys are scanned to match property names in any
  // case.
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    if (base::EqualsCaseInsensitiveASCII(it.key(), name)) {
      *out = it.value();
      return S_OK;
    }
  }
  return WBEM_E_NOT_FOUND;
}

HRESULT WmiEnumerator::Next(int32_t, std::unique_ptr<WmiObject>* out, uint32_t* returned) {
  *returned = 0;
  out->reset();
  // next_ stays put at the end, so further calls repeat the same end code. Objects that are not an
  // array end the enumeration at once.
  if (!objects_.is_array() || next_ >= objects_.size()) return end_;
  const nlohmann::json& object = objects_[next_++];
  *out = std::make_unique<WmiObject>(object.is_object() ? object : nlohmann::json::object());
  *returned = 1;
  return S_OK;
}

HRESULT WmiServices::ConnectServer(std::string_view name_space, std::unique_ptr<WmiServices>* out) {
  nlohmann::json state = ReadState();
  auto wmi = state.find("wmi");
  if (wmi == state.end() || !wmi->is_object()) return WBEM_E_FAILED;
  if (HRESULT hr = Failure(*wmi, "ConnectServer")) return hr;
  // The namespace is checked after the listed connection failure, so that failure wins over a
  // wrong name. Both slash styles are accepted.
  if (!base::EqualsCaseInsensitiveASCII(name_space, "ROOT/SecurityCenter2") &&
      !base::EqualsCaseInsensitiveASCII(name_space, "ROOT\\SecurityCenter2"))
    return WBEM_E_INVALID_NAMESPACE;
  *out = std::unique_ptr<WmiServices>(new WmiServices(*wmi));
  return S_OK;
}

HRESULT WmiServices::SetProxyBlanket() { return Failure(wmi_, "CoSetProxyBlanket"); }

HRESULT WmiServices::ExecQuery(std::string_view language, std::string_view query, int32_t,
                               std::unique_ptr<WmiEnumerator>* out) const {
  constexpr std::string_view kSelect = "SELECT * FROM ";
  if (!base::EqualsCaseInsensitiveASCII(language, "WQL") || query.size() <= kSelect.size() ||
      !base::EqualsCaseInsensitiveASCII(query.substr(0, kSelect.size()), kSelect))
    return WBEM_E_INVALID_QUERY;
  // Everything after the 14-character prefix is the class name, so "SELECT * FROM
  // AntiVirusProduct" looks up AntiVirusProduct. A WHERE clause would become part of the name and
  // match nothing; an unmatched class gives S_OK and an empty enumerator.
  std::string class_name(query.substr(kSelect.size()));
  nlohmann::json record = nlohmann::json::object();
  for (auto it = wmi_.begin(); it != wmi_.end(); ++it) {
    if (base::EqualsCaseInsensitiveASCII(it.key(), class_name) && it->is_object()) record = it.value();
  }
  if (HRESULT hr = Failure(record, "ExecQuery")) return hr;
  // Not returned here but handed to the enumerator, which reports it once the objects have run
  // out.
  HRESULT end = Failure(record, "Next");
  auto objects = record.find("objects");
  *out = std::make_unique<WmiEnumerator>(objects != record.end() ? *objects : nlohmann::json::array(),
                                         end ? end : WBEM_S_FALSE);
  return S_OK;
}

}  // namespace win
