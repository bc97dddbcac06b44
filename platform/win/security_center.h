// Security Center's product lists and WMI's Security Center namespace, behind
// calls shaped like their interfaces; every call answers an HRESULT. The
// state is kept in <machine root>/security_center.json:
//
//   {"wsc": {"exports": true,
//            "create_results": [hresult, ...],
//            "providers": {"4": {"fail": {"Initialize": hr, "get_Count": hr},
//                                "products": [{"name": "...", "state": n, "path": "...",
//                                              "fail": {"get_Item": hr, "get_ProductName": hr,
//                                                       "get_ProductState": hr,
//                                                       "get_RemediationPath": hr}}]},
//                          "8": {...}, "1": {...}}},
//    "wmi": {"fail": {"ConnectServer": hr, "CoSetProxyBlanket": hr},
//            "AntiVirusProduct": {"fail": {"ExecQuery": hr, "Next": hr}, "objects": [{"displayName": "..."}]},
//            "FirewallProduct": {...}}}
//
// No "wsc": the library cannot be loaded; "exports": false: it lacks the
// product-list exports. The k-th product list made answers the k-th entry of
// "create_results" (none: S_OK). No "wmi": the connection fails. A product
// without "name" or "path" has none. The WMI enumerator ends with
// WBEM_S_FALSE, or with the class's "Next" failure after its objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "win/error_codes.h"

namespace win {

inline constexpr int32_t WSC_SECURITY_PROVIDER_FIREWALL = 1;
inline constexpr int32_t WSC_SECURITY_PROVIDER_ANTIVIRUS = 4;
inline constexpr int32_t WSC_SECURITY_PROVIDER_ANTISPYWARE = 8;
inline constexpr HRESULT WBEM_S_FALSE = 1;
inline constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
inline constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
inline constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017u);
inline constexpr int32_t WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr int32_t WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr int32_t WBEM_INFINITE = -1;

class WscProduct {
 public:
  explicit WscProduct(nlohmann::json record) : record_(std::move(record)) {}
  // A missing name or path answers S_OK with nullopt (a null string).
  HRESULT get_ProductName(std::optional<std::string>* out) const;
  HRESULT get_ProductState(int32_t* out) const;
  HRESULT get_RemediationPath(std::optional<std::string>* out) const;

 private:
  nlohmann::json record_;
};

class WscProductList {
 public:
  explicit WscProductList(nlohmann::json providers) : providers_(std::move(providers)) {}
  HRESULT Initialize(int32_t provider);
  HRESULT get_Count(int32_t* out) const;
  HRESULT get_Item(uint32_t index, std::unique_ptr<WscProduct>* out) const;

 private:
  nlohmann::json providers_;
  nlohmann::json list_;
};

// "wscapi.dll" and its CLSID_WSCProductList / IID_IWSCProductList exports.
class WscLibrary {
 public:
  // Null when the library cannot be loaded.
  static std::unique_ptr<WscLibrary> Load();
  bool HasProductListExports() const;
  HRESULT CreateProductList(std::unique_ptr<WscProductList>* out);

 private:
  explicit WscLibrary(nlohmann::json wsc) : wsc_(std::move(wsc)) {}
  nlohmann::json wsc_;
  size_t created_ = 0;
};

// One WMI object; Get answers the property as JSON (null when absent).
class WmiObject {
 public:
  explicit WmiObject(nlohmann::json object) : object_(std::move(object)) {}
  HRESULT Get(std::string_view name, nlohmann::json* out) const;

 private:
  nlohmann::json object_;
};

class WmiEnumerator {
 public:
  WmiEnumerator(nlohmann::json objects, HRESULT end) : objects_(std::move(objects)), end_(end) {}
  // S_OK with one object; at the end WBEM_S_FALSE (or the failure) and none.
  HRESULT Next(int32_t timeout, std::unique_ptr<WmiObject>* out, uint32_t* returned);

 private:
  nlohmann::json objects_;
  HRESULT end_;
  size_t next_ = 0;
};

class WmiServices {
 public:
  // IWbemLocator::ConnectServer with no user, password, locale, authority or context.
  static HRESULT ConnectServer(std::string_view name_space, std::unique_ptr<WmiServices>* out);
  HRESULT SetProxyBlanket();
  HRESULT ExecQuery(std::string_view language, std::string_view query, int32_t flags,
                    std::unique_ptr<WmiEnumerator>* out) const;

 private:
  explicit WmiServices(nlohmann::json wmi) : wmi_(std::move(wmi)) {}
  nlohmann::json wmi_;
};

}  // namespace win
