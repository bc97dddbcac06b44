// Windows Firewall's policy behind calls shaped like its policy interface.
// The policy is the registry's FirewallPolicy key
// (HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy):
// DomainProfile (1), StandardProfile (2) and PublicProfile (4) with
// DefaultInboundAction / DefaultOutboundAction as the store keeps them
// (0 allow, 1 block), answered in the interface's codes (0 block, 1 allow); a
// missing value fails. Rules are the values of FirewallRules in the store's
// form "v2.30|Action=Allow|Active=TRUE|App=C:\x.exe|Profile=Domain|...|"
// (no Profile: all profiles; no Action or Active: that read fails).
// The current profiles are network state, <machine root>/firewall.json
// {"current_profiles": n, "fail": {"get_Rules": hr}}; without that file the
// policy object cannot be created.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win/error_codes.h"

namespace win {

inline constexpr int32_t NET_FW_PROFILE2_DOMAIN = 1;
inline constexpr int32_t NET_FW_PROFILE2_PRIVATE = 2;
inline constexpr int32_t NET_FW_PROFILE2_PUBLIC = 4;
inline constexpr int32_t NET_FW_PROFILE2_ALL = 0x7FFFFFFF;
inline constexpr int32_t NET_FW_ACTION_BLOCK = 0;
inline constexpr int32_t NET_FW_ACTION_ALLOW = 1;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

class FirewallRule {
 public:
  explicit FirewallRule(std::string text) : text_(std::move(text)) {}
  // No App field: S_OK with an empty name.
  HRESULT get_ApplicationName(std::string* out) const;
  HRESULT get_Enabled(bool* out) const;
  HRESULT get_Profiles(int32_t* out) const;
  HRESULT get_Action(int32_t* out) const;

 private:
  std::vector<std::string> Fields(const char* name) const;
  std::string text_;
};

class FirewallRuleEnumerator {
 public:
  explicit FirewallRuleEnumerator(std::vector<std::string> rules) : rules_(std::move(rules)) {}
  // S_OK with one rule, S_FALSE after the last.
  HRESULT Next(std::unique_ptr<FirewallRule>* out);

 private:
  std::vector<std::string> rules_;
  size_t next_ = 0;
};

class FirewallRules {
 public:
  explicit FirewallRules(std::vector<std::string> rules) : rules_(std::move(rules)) {}
  HRESULT get__NewEnum(std::unique_ptr<FirewallRuleEnumerator>* out) const;

 private:
  std::vector<std::string> rules_;
};

class FirewallPolicy {
 public:
  static HRESULT Create(std::unique_ptr<FirewallPolicy>* out);
  HRESULT get_CurrentProfileTypes(int32_t* out) const;
  HRESULT get_DefaultInboundAction(int32_t profile, int32_t* out) const;
  HRESULT get_DefaultOutboundAction(int32_t profile, int32_t* out) const;
  HRESULT get_Rules(std::unique_ptr<FirewallRules>* out) const;

 private:
  FirewallPolicy() = default;
  bool has_current_ = false;
  int32_t current_profiles_ = 0;
  HRESULT rules_failure_ = S_OK;
};

}  // namespace win
