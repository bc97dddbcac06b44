/*
 * Gathers security products, driver services, the firewall's verdict for one program and the
 * machine's maker. Products come from the Security Center first, and WMI is asked only for a list
 * that stayed empty; antispyware entries are then folded into the antivirus list. A product or
 * service that cannot be read is skipped so the rest still get reported. Service enumeration
 * remembers its buffer size in an unlocked global, so a later call can start with a size that
 * worked before. The firewall verdict prefers matching rules and turns to the profile defaults
 * only when none match.
 */
#include "plugins/system_info/system_info/security_products.h"

#include <filesystem>
#include <utility>

#include "base/logging.h"
#include "base/string_util.h"
#include "plugins/system_info/common/text_file.h"
#include "win/services.h"
#include "win/utf.h"

namespace zel::plugin::system_info {

using sysinfo::SecurityProduct;
using sysinfo::ServiceStatusInfo;

namespace {

constexpr uint32_t kInitialServiceBufferSize = 32768;
// A buffer grown past this many bytes serves the current call only and is not remembered.
constexpr uint32_t kMaxKeptServiceBufferSize = 131072;
// First try for one service's configuration; a longer one is read again with the size that call
// reports.
constexpr uint32_t kServiceConfigBufferSize = 512;

// Read and written on the plug-in's thread only.
uint32_t g_service_buffer_size = kInitialServiceBufferSize;

// Holds what differs between the two WMI queries. The type is copied into each product found, and
// the remaining strings are log texts, most of them followed by a result code or a name.
struct WmiQuery {
  const char* query;
  int32_t type;
  const char* connect_error;
  const char* query_error;
  const char* enum_error;
  const char* name_log;
};

constexpr WmiQuery kAntiVirusQuery = {"SELECT * FROM AntiVirusProduct", 4, "AntiVirusProduct Connect WMI Service error",
                                      "AntiVirusProduct ExecQuery error :", "AntiVirusProduct Failed enumerator: ",
                                      "AntiVirusProduct name: "};
constexpr WmiQuery kFirewallQuery = {"SELECT * FROM FirewallProduct", 1, "FirewallProduct Connect WMI Service error",
                                     "FirewallProduct ExecQuery error:", "FirewallProduct Failed enumerator: ",
                                     "FirewallProduct name: "};

// Appends the products that one query returns. False means that the connection or the query itself
// failed; an empty result or an enumeration that breaks off still returns true, with the products
// read so far kept.
bool GetWmiProducts(const WmiQuery& q, std::vector<SecurityProduct>* list) {
  std::unique_ptr<win::WmiServices> services = ConnectSecurityCenter();
  if (!services) {
    LOG(ERROR) << q.connect_error;
    return false;
  }
  std::unique_ptr<win::WmiEnumerator> enumerator;
  // An HRESULT used as a condition is true for any non-zero code, so only S_OK passes.
  if (win::HRESULT hr = services->ExecQuery(
          "WQL", q.query, win::WBEM_FLAG_FORWARD_ONLY | win::WBEM_FLAG_RETURN_IMMEDIATELY, &enumerator)) {
    LOG(ERROR) << q.query_error << hr;
    return false;
  }
  while (true) {
    std::unique_ptr<win::WmiObject> object;
    uint32_t returned = 0;
    win::HRESULT hr = enumerator->Next(win::WBEM_INFINITE, &object, &returned);
    // Reaching the end also arrives here as a result other than S_OK, so the enumerator message is
    // logged after a complete run as well, not just after an error.
    if (hr != win::S_OK || returned == 0 || !object) {
      LOG(ERROR) << q.enum_error << hr;
      break;
    }
    nlohmann::json name;
    if (object->Get("displayName", &name) != win::S_OK || !name.is_string()) continue;
    LOG(INFO) << q.name_log << name.get<std::string>();
    // This query path reads neither a path nor a state; -1 marks the state as unknown.
    list->push_back({name.get<std::string>(), "", q.type, -1});
  }
  return true;
}

}  // namespace

void GetSecurityProducts(sysinfo::ThirdSoftwareInfo* info) {
  std::vector<SecurityProduct> antispyware;
  // The result is ignored on purpose of the checks below: they look at the lists, so a Security
  // Center that answers with no products leads to WMI just as a missing one does.
  GetWscSecurityProducts(&info->antivirus, &antispyware, &info->firewall);
  if (info->antivirus.empty()) GetWmiAntiVirusProducts(&info->antivirus);
  if (info->firewall.empty()) GetWmiFirewallProducts(&info->firewall);
  // Folding has to follow the WMI step. Done earlier, a single antispyware entry would make the
  // antivirus list non-empty and suppress the antivirus query.
  for (SecurityProduct& product : antispyware) {
    bool listed = false;
    // Names are compared exactly, case included, against entries added by this loop too. Two
    // antispyware entries named "Spyhunt" therefore leave one, the first.
    for (const SecurityProduct& entry : info->antivirus) listed = listed || entry.name == product.name;
    if (!listed) info->antivirus.push_back(std::move(product));
  }
}

// Returns false only when the library or its exports are unavailable. A pass whose list object
// cannot be made leaves its output vector untouched, while a pass that gets one replaces the
// vector's contents, even with an empty result.
bool GetWscSecurityProducts(std::vector<SecurityProduct>* antivirus, std::vector<SecurityProduct>* antispyware,
                            std::vector<SecurityProduct>* firewall) {
  std::unique_ptr<win::WscLibrary> library = win::WscLibrary::Load();
  if (!library) return false;
  if (!library->HasProductListExports()) {
    LOG(INFO) << "wscapi.dll api get error";
    return false;
  }
  struct Pass {
    int32_t provider;
    std::vector<SecurityProduct>* list;
    const char* error;
  } passes[] = {
      {win::WSC_SECURITY_PROVIDER_ANTIVIRUS, antivirus, "WSC_SECURITY_PROVIDER_ANTIVIRUS error:"},
      {win::WSC_SECURITY_PROVIDER_ANTISPYWARE, antispyware, "WSC_SECURITY_PROVIDER_ANTISPYWARE error:"},
      {win::WSC_SECURITY_PROVIDER_FIREWALL, firewall, "WSC_SECURITY_PROVIDER_FIREWALL error:"},
  };
  for (const Pass& pass : passes) {
    std::unique_ptr<win::WscProductList> list;
    // Each provider gets a list object of its own, so a failure here costs that kind of product
    // alone.
    if (win::HRESULT hr = library->CreateProductList(&list)) {
      LOG(INFO) << pass.error << hr;
      continue;
    }
    *pass.list = GetSecurityProduct(list.get(), pass.provider);
  }
  return true;
}

// Reads one provider's products. An entry needs a name and a state to be kept, whereas a missing
// remediation path merely leaves the path empty.
std::vector<SecurityProduct> GetSecurityProduct(win::WscProductList* list, int32_t provider) {
  std::vector<SecurityProduct> out;
  if (win::HRESULT hr = list->Initialize(provider)) {
    LOG(INFO) << "Initialize type:" << provider << ", error:" << hr;
    return out;
  }
  int32_t count = 0;
  win::HRESULT hr = list->get_Count(&count);
  // Zero products take the same exit as a failed call, which is why the log can show error:0
  // together with count:0.
  if (hr != win::S_OK || count == 0) {
    LOG(INFO) << "get_Count type:" << provider << ", error:" << hr << ", count:" << count;
    return out;
  }
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<win::WscProduct> item;
    if (win::HRESULT item_hr = list->get_Item(static_cast<uint32_t>(i), &item)) {
      LOG(INFO) << "get_Item type:" << provider << ", error:" << item_hr;
      continue;
    }
    std::optional<std::string> name;
    win::HRESULT name_hr = item->get_ProductName(&name);
    // S_OK without a name is rejected too, and is then logged with error:0.
    if (name_hr != win::S_OK || !name) {
      LOG(INFO) << "get_ProductName type:" << provider << ", error:" << name_hr;
      continue;
    }
    int32_t state = 0;
    if (win::HRESULT state_hr = item->get_ProductState(&state)) {
      LOG(INFO) << "get_ProductState type:" << provider << ", error:" << state_hr;
      continue;
    }
    std::optional<std::string> path;
    if (item->get_RemediationPath(&path) != win::S_OK || !path) path = std::string();
    LOG(INFO) << "GetSecurityProduct type: " << provider << ", name:" << *name << " state:" << state;
    out.push_back({*name, *path, provider, state});
  }
  return out;
}

std::unique_ptr<win::WmiServices> ConnectSecurityCenter() {
  std::unique_ptr<win::WmiServices> services;
  if (win::WmiServices::ConnectServer("ROOT/SecurityCenter2", &services) != win::S_OK) return nullptr;
  // The proxy's security settings must be in place before queries go through it, so a connection
  // without them is not handed out.
  if (services->SetProxyBlanket() != win::S_OK) return nullptr;
  return services;
}

bool GetWmiAntiVirusProducts(std::vector<SecurityProduct>* list) { return GetWmiProducts(kAntiVirusQuery, list); }
bool GetWmiFirewallProducts(std::vector<SecurityProduct>* list) { return GetWmiProducts(kFirewallQuery, list); }

uint32_t ServiceEnumBufferSize() { return g_service_buffer_size; }
// The remembered size lasts as long as the process, so tests that check it start with this call.
void ResetServiceEnumBufferSizeForTesting() { g_service_buffer_size = kInitialServiceBufferSize; }

bool GetServiceConfig(std::vector<ServiceStatusInfo>* drivers) {
  win::DWORD error = 0;
  std::unique_ptr<win::ServiceManager> manager =
      win::ServiceManager::Open(win::SC_MANAGER_CONNECT | win::SC_MANAGER_ENUMERATE_SERVICE, &error);
  if (!manager) return false;
  uint32_t size = g_service_buffer_size;
  std::vector<win::EnumServiceStatusProcess> services;
  win::DWORD needed = 0;
  win::DWORD rc = manager->EnumServicesStatus(win::SERVICE_KERNEL_DRIVER | win::SERVICE_FILE_SYSTEM_DRIVER,
                                              win::SERVICE_STATE_ALL, size, &services, &needed);
  // The reported need covers only the entries that did not fit, hence the addition. With 160-byte
  // entries, 32768 bytes hold 204 of 300; the other 96 need 15360 more, giving 48128. There is one
  // retry, and any result but success after it ends the call below.
  if (rc == win::ERROR_MORE_DATA) {
    size += needed;
    rc = manager->EnumServicesStatus(win::SERVICE_KERNEL_DRIVER | win::SERVICE_FILE_SYSTEM_DRIVER,
                                     win::SERVICE_STATE_ALL, size, &services, &needed);
  }
  if (size <= kMaxKeptServiceBufferSize) g_service_buffer_size = size;
  if (rc != win::ERROR_SUCCESS) return !drivers->empty();
  for (const win::EnumServiceStatusProcess& service : services) {
    std::unique_ptr<win::ServiceHandle> handle =
        manager->OpenService(service.service_name, win::SERVICE_QUERY_CONFIG, &error);
    if (!handle) continue;
    win::QueryServiceConfigData config;
    win::DWORD config_needed = 0;
    // The second read runs only if the first fails, using the size the first one reported. If both
    // fail, this service is skipped.
    if (handle->QueryConfig(kServiceConfigBufferSize, &config, &config_needed) != win::ERROR_SUCCESS &&
        handle->QueryConfig(config_needed, &config, &config_needed) != win::ERROR_SUCCESS)
      continue;
    if (config.binary_path_name.empty()) {
      LOG(INFO) << "GetServiceConfig error read binary path:" << service.service_name;
      continue;
    }
    // The path is stored as configured, without expanding or resolving it; the empty second field
    // is the product name.
    drivers->push_back({service.service_name, "", config.binary_path_name,
                        static_cast<int32_t>(service.current_state)});
  }
  return !drivers->empty();
}

// ORs into mask the profiles of enabled allow rules for this program, matching paths without
// regard to case. Direction is not read, so inbound and outbound rules count alike. The result
// says whether such a rule was found, which tells the caller whether to apply the defaults.
bool IsFirewallAllowingApp(win::FirewallRuleEnumerator* rules, const std::string& path, int32_t* mask) {
  bool matched = false;
  std::unique_ptr<win::FirewallRule> rule;
  while (rules->Next(&rule) == win::S_OK && rule) {
    std::string app;
    if (rule->get_ApplicationName(&app) != win::S_OK || app.empty() || !win::EqualsNoCaseUtf8(app, path)) continue;
    bool enabled = false;
    // A property that cannot be read takes the value that adds nothing: disabled here, no profiles
    // and a blocking action below.
    if (rule->get_Enabled(&enabled) != win::S_OK) enabled = false;
    int32_t profiles = 0;
    if (rule->get_Profiles(&profiles) != win::S_OK) profiles = 0;
    int32_t action = win::NET_FW_ACTION_BLOCK;
    if (rule->get_Action(&action) != win::S_OK) action = win::NET_FW_ACTION_BLOCK;
    if (enabled && action == win::NET_FW_ACTION_ALLOW) {
      *mask |= profiles;
      matched = true;
    }
  }
  return matched;
}

bool GetFirewallAppState(const std::string& path, int32_t* mask) {
  std::unique_ptr<win::FirewallPolicy> policy;
  if (win::FirewallPolicy::Create(&policy) != win::S_OK) return false;
  // Collected before the rules are read, but applied only if no rule matches.
  std::vector<std::pair<int32_t, int32_t>> defaults;  // profile bit, outbound action
  int32_t current = 0;
  if (policy->get_CurrentProfileTypes(&current) == win::S_OK) {
    for (int32_t bit : {win::NET_FW_PROFILE2_DOMAIN, win::NET_FW_PROFILE2_PRIVATE, win::NET_FW_PROFILE2_PUBLIC}) {
      if (!(current & bit)) continue;
      int32_t inbound = win::NET_FW_ACTION_BLOCK, outbound = win::NET_FW_ACTION_ALLOW;
      // Unreadable defaults are taken as inbound blocked and outbound allowed. Inbound is only
      // logged; outbound decides the verdict.
      if (policy->get_DefaultInboundAction(bit, &inbound) != win::S_OK) inbound = win::NET_FW_ACTION_BLOCK;
      if (policy->get_DefaultOutboundAction(bit, &outbound) != win::S_OK) outbound = win::NET_FW_ACTION_ALLOW;
      defaults.push_back({bit, outbound});
      LOG(INFO) << "Profile:" << bit << ",Inbound:" << inbound << ", Outbound:" << outbound;
    }
  }
  std::unique_ptr<win::FirewallRules> rules;
  std::unique_ptr<win::FirewallRuleEnumerator> enumerator;
  // mask has not been touched up to this point, which keeps the promise that a false result leaves
  // it unchanged.
  if (policy->get_Rules(&rules) != win::S_OK || rules->get__NewEnum(&enumerator) != win::S_OK) return false;
  // Example without a matching rule: all three profiles are current, Domain (1) and Public (4)
  // allow outbound and Private (2) blocks it, so mask gains 1 | 4 = 5.
  if (!IsFirewallAllowingApp(enumerator.get(), path, mask)) {
    for (const auto& [bit, outbound] : defaults) {
      if (outbound == win::NET_FW_ACTION_ALLOW) *mask |= bit;
    }
    LOG(INFO) << "Check current default:" << current << ",status:" << *mask;
  }
  return true;
}

// True when at least one of the two files was read. A field whose file is missing keeps the value
// it had before the call.
bool GetBiosManufacturer(const std::string& sys_root, sysinfo::VdiManufacturer* out) {
  const std::filesystem::path dmi = std::filesystem::path(sys_root) / "class/dmi/id";
  // The error_code overload reports a failed lookup without throwing.
  std::error_code ec;
  // Without DMI the BIOS key does not open.
  if (!std::filesystem::is_directory(dmi, ec)) return false;
  bool read = false;
  for (auto [file, field] : {std::pair{"product_name", &out->product_name}, std::pair{"sys_vendor", &out->manufacturer}}) {
    std::optional<std::string> text = sysinfo::ReadTextFile((dmi / file).string());
    if (!text) continue;
    // The files end in a newline, which must not become part of the name.
    std::string value(base::TrimString(*text, " \t\r\n"));
    *field = value;
    read = true;
  }
  return read;
}

}  // namespace zel::plugin::system_info
