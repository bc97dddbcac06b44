/*
 * Answers firewall policy questions from two sources: a JSON file under the machine root, read
 * once by Create, and the registry, read again at each call for default actions and rules.
 * FirewallPolicy must come from Create, which fails without the file. Rules then flow from
 * get_Rules to an enumerator to single FirewallRule objects, each holding a copy of its text and
 * parsing it anew in every getter. Later registry changes therefore do not reach rules already
 * handed out.
 */
#include "win/firewall.h"

#include "base/json_text.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "win/machine_root.h"
#include "win/registry.h"
#include "win/utf.h"

namespace win {
namespace {

constexpr char kPolicyKey[] = "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

// Takes exactly one profile bit. A combined mask such as 3 (domain and private) or
// NET_FW_PROFILE2_ALL gives null, which DefaultAction turns into E_INVALIDARG.
const char* ProfileKey(int32_t profile) {
  switch (profile) {
    case NET_FW_PROFILE2_DOMAIN:
      return "DomainProfile";
    case NET_FW_PROFILE2_PRIVATE:
      return "StandardProfile";
    case NET_FW_PROFILE2_PUBLIC:
      return "PublicProfile";
  }
  return nullptr;
}

// Shared by the inbound and outbound getters, which differ only in the value name. On failure *out
// is left as it was.
HRESULT DefaultAction(int32_t profile, const char* value, int32_t* out) {
  const char* key = ProfileKey(profile);
  if (!key) return E_INVALIDARG;
  RegKey reg(HKEY_LOCAL_MACHINE, std::string(kPolicyKey) + "\\" + key, KEY_QUERY_VALUE);
  // Whatever kept the key from opening, the caller sees "file not found".
  if (!reg.Valid()) return HresultFromWin32(ERROR_FILE_NOT_FOUND);
  // The registry and the interface number the actions the opposite way round, so the value is
  // translated, not copied: a stored 0 becomes NET_FW_ACTION_ALLOW (1), and a stored 1 or other
  // nonzero value becomes NET_FW_ACTION_BLOCK (0).
  uint32_t stored = 0;
  if (LONG rc = reg.ReadValueDW(value, &stored)) return HresultFromWin32(static_cast<DWORD>(rc));
  *out = stored == 0 ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK;
  return S_OK;
}

}  // namespace

// Returns the values of the fields with this name, in text order, so a repeated field gives
// several. For "v2.30|Profile=Domain|Profile=Public|" and "Profile" that is {"Domain", "Public"};
// "v2.30" has no '=' and is passed over.
std::vector<std::string> FirewallRule::Fields(const char* name) const {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text_.size()) {
    size_t end = text_.find('|', pos);
    if (end == std::string::npos) end = text_.size();
    std::string_view field(text_.data() + pos, end - pos);
    // Only the first '=' splits, so a value such as a path may contain more of them.
    size_t eq = field.find('=');
    if (eq != std::string_view::npos && base::EqualsCaseInsensitiveASCII(field.substr(0, eq), name))
      out.emplace_back(field.substr(eq + 1));
    // After the last field this is size + 1, which ends the loop; a trailing '|' first gives one
    // empty field, which is dropped.
    pos = end + 1;
  }
  return out;
}

HRESULT FirewallRule::get_ApplicationName(std::string* out) const {
  std::vector<std::string> app = Fields("App");
  *out = app.empty() ? std::string() : app.front();
  return S_OK;
}

HRESULT FirewallRule::get_Enabled(bool* out) const {
  std::vector<std::string> active = Fields("Active");
  if (active.empty()) return E_FAIL;
  *out = base::EqualsCaseInsensitiveASCII(active.front(), "TRUE");
  return S_OK;
}

// Profile may repeat, and the names combine as bits: Domain and Public give 1 | 4 = 5. Unknown
// names add no bit, so a rule with only such names gets 0, not all profiles.
HRESULT FirewallRule::get_Profiles(int32_t* out) const {
  std::vector<std::string> profiles = Fields("Profile");
  if (profiles.empty()) {
    *out = NET_FW_PROFILE2_ALL;
    return S_OK;
  }
  int32_t mask = 0;
  for (const std::string& p : profiles) {
    if (base::EqualsCaseInsensitiveASCII(p, "Domain")) mask |= NET_FW_PROFILE2_DOMAIN;
    else if (base::EqualsCaseInsensitiveASCII(p, "Private")) mask |= NET_FW_PROFILE2_PRIVATE;
    else if (base::EqualsCaseInsensitiveASCII(p, "Public")) mask |= NET_FW_PROFILE2_PUBLIC;
  }
  *out = mask;
  return S_OK;
}

HRESULT FirewallRule::get_Action(int32_t* out) const {
  std::vector<std::string> action = Fields("Action");
  if (action.empty()) return E_FAIL;
  *out = base::EqualsCaseInsensitiveASCII(action.front(), "Allow") ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK;
  return S_OK;
}

// S_FALSE is itself a success code, so callers must compare with S_OK to stop; SUCCEEDED would
// hold after the last rule too.
HRESULT FirewallRuleEnumerator::Next(std::unique_ptr<FirewallRule>* out) {
  if (next_ >= rules_.size()) return S_FALSE;
  *out = std::make_unique<FirewallRule>(rules_[next_++]);
  return S_OK;
}

HRESULT FirewallRules::get__NewEnum(std::unique_ptr<FirewallRuleEnumerator>* out) const {
  *out = std::make_unique<FirewallRuleEnumerator>(rules_);
  return S_OK;
}

HRESULT FirewallPolicy::Create(std::unique_ptr<FirewallPolicy>* out) {
  base::OutsideFileContent content =
      base::ReadOutsideFile(MachineRoot() / "firewall.json", {.max_size = kMaxStateFileSize, .follow_links = true});
  if (!content.ok()) return REGDB_E_CLASSNOTREG;
  nlohmann::json json = base::ParseJsonText(content.data);
  if (!json.is_object()) return E_FAIL;
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<FirewallPolicy> policy(new FirewallPolicy());
  // An absent or non-integer entry is no error here; has_current_ stays false and
  // get_CurrentProfileTypes fails later.
  if (auto it = json.find("current_profiles"); it != json.end() && it->is_number_integer()) {
    policy->has_current_ = true;
    policy->current_profiles_ = static_cast<int32_t>(it->get<int64_t>());
  }
  if (auto fail = json.find("fail"); fail != json.end() && fail->is_object()) {
    // Read as 64 bits and then narrowed, so the code may be written signed or unsigned: 2147942405
    // (0x80070005) and -2147024891 give the same HRESULT.
    if (auto hr = fail->find("get_Rules"); hr != fail->end() && hr->is_number_integer())
      policy->rules_failure_ = static_cast<HRESULT>(hr->get<int64_t>());
  }
  *out = std::move(policy);
  return S_OK;
}

HRESULT FirewallPolicy::get_CurrentProfileTypes(int32_t* out) const {
  if (!has_current_) return E_FAIL;
  *out = current_profiles_;
  return S_OK;
}

HRESULT FirewallPolicy::get_DefaultInboundAction(int32_t profile, int32_t* out) const {
  return DefaultAction(profile, "DefaultInboundAction", out);
}

HRESULT FirewallPolicy::get_DefaultOutboundAction(int32_t profile, int32_t* out) const {
  return DefaultAction(profile, "DefaultOutboundAction", out);
}

HRESULT FirewallPolicy::get_Rules(std::unique_ptr<FirewallRules>* out) const {
  if (rules_failure_) return rules_failure_;
  std::vector<std::string> rules;
  for (RegistryValueIterator it(HKEY_LOCAL_MACHINE, std::string(kPolicyKey) + "\\FirewallRules"); it.Valid(); ++it) {
    if (it.Type() != REG_SZ && it.Type() != REG_EXPAND_SZ) continue;
    std::u16string text = BytesToUtf16(it.Value().data(), it.Value().size());
    // Registry strings may be stored with their terminating NUL. Left in, it would become part of
    // the last field's value and spoil comparisons such as the one with "TRUE".
    if (size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    rules.push_back(Utf16ToUtf8(text));
  }
  *out = std::make_unique<FirewallRules>(std::move(rules));
  return S_OK;
}

}  // namespace win
