// A walk over the sub-keys of an open registry key, giving each sub-key's
// name and last-write time in enumeration order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/registry.h"

namespace zel::plugin::system_info {

// Opens root\sub_key with the access mask (which may carry a view flag);
// null, with an error line, when that fails.
win::HKEY OpenRegistryKey(win::HKEY root, std::u16string_view sub_key, win::REGSAM access);

// One hive in one view.
struct RegistryPlace {
  win::HKEY root;
  win::REGSAM view;
};
// The local machine in the default and the 32-bit view, then the current
// user in both: the order in which per-program settings are looked up.
const std::vector<RegistryPlace>& MachineThenUserPlaces();

// Closes a held key when it goes out of scope.
class ScopedRegistryKey {
 public:
  explicit ScopedRegistryKey(win::HKEY key = nullptr) : key_(key) {}
  ScopedRegistryKey(const ScopedRegistryKey&) = delete;
  ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;
  ~ScopedRegistryKey() {
    if (key_) win::RegCloseKey(key_);
  }
  win::HKEY get() const { return key_; }

 private:
  win::HKEY key_;
};

// Does not own the key. A null key gives a walk that is over at once.
class RegistryView {
 public:
  explicit RegistryView(win::HKEY key);

  RegistryView& Next();
  bool ended() const { return ended_; }
  const std::u16string& name() const { return name_; }
  uint64_t last_write_time() const { return last_write_time_; }

 private:
  void Read();

  win::HKEY key_;
  uint32_t index_ = 0;
  bool ended_ = false;
  std::u16string name_;
  uint64_t last_write_time_ = 0;
  std::vector<char16_t> name_buffer_;
};

}  // namespace zel::plugin::system_info
