// The pages' user data: one JSON object kept for the whole run, written to a
// file and read back from one.
#ifndef PLUGINS_TOOLS_KIT_USER_DATA_H_
#define PLUGINS_TOOLS_KIT_USER_DATA_H_

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "plugins/tools_kit/public/tools_kit_records.h"

namespace zel::plugin::tools_kit {

// Marks a file as written by this program: a format marker, not a secret.
inline constexpr char kUserDataMarker[] = "{5C0E7A31-9D42-4B8F-A6E1-3F27C9D08B54}";
static_assert(sizeof(kUserDataMarker) == 39);
inline constexpr uint64_t kUserDataReadLimit = 20971520;
// Deeper values are refused as not JSON: no page's record nests this far,
// and the writer and the pages' readers recurse.
inline constexpr int kUserDataMaxDepth = 64;

class UserData {
 public:
  // Sets "version" 1 and "authenticate" the marker.
  void Init();
  // Stores the item's JSON under its key; false when the text is not JSON.
  bool AddUserData(const UserDataItem& item);
  // Writes the compact text to "<path>.tmp" and renames it over path.
  bool Save(const std::string& path) const;
  // Whether the file was accepted, and its compact JSON (else empty).
  std::pair<bool, std::string> Read(const std::string& path) const;

  const nlohmann::json& value() const { return value_; }

 private:
  nlohmann::json value_;
};

inline std::pair<bool, std::string> ReadUserDataFile(const UserData& data, const std::string& path) {
  return data.Read(path);
}

}  // namespace zel::plugin::tools_kit

#endif  // PLUGINS_TOOLS_KIT_USER_DATA_H_
