/*
 * Opens registry keys and walks their sub-keys by index. A RegistryView reads its first entry on
 * construction, so callers test ended() before using the name or time, then call Next() to move
 * on. The walk ends for good on the first result that is neither a name nor a buffer that can
 * still grow.
 */
#include "plugins/system_info/common/registry_view.h"

#include <string>

#include "base/logging.h"

namespace zel::plugin::system_info {

const std::vector<RegistryPlace>& MachineThenUserPlaces() {
  static const std::vector<RegistryPlace> places = {{win::HKEY_LOCAL_MACHINE, 0},
                                                    {win::HKEY_LOCAL_MACHINE, win::KEY_WOW64_32KEY},
                                                    {win::HKEY_CURRENT_USER, 0},
                                                    {win::HKEY_CURRENT_USER, win::KEY_WOW64_32KEY}};
  return places;
}

namespace {
constexpr size_t kInitialUnits = 64;
constexpr size_t kMaxUnits = 2048;
}  // namespace

win::HKEY OpenRegistryKey(win::HKEY root, std::u16string_view sub_key, win::REGSAM access) {
  win::HKEY key = nullptr;
  win::LONG r = win::RegOpenKeyEx(root, sub_key, 0, access, &key);
  if (r != win::ERROR_SUCCESS) {
    LOG(ERROR) << "open reg key get error:" << r;
    return nullptr;
  }
  return key;
}

RegistryView::RegistryView(win::HKEY key) : key_(key), name_buffer_(kInitialUnits, 0) { Read(); }

RegistryView& RegistryView::Next() {
  if (!ended_) {
    ++index_;
    Read();
  }
  return *this;
}

void RegistryView::Read() {
  if (!key_) {
    ended_ = true;
    return;
  }
  while (true) {
    // Goes in as the buffer's capacity and comes back as the name's length without its NUL, so it
    // is set afresh on each pass.
    win::DWORD units = static_cast<win::DWORD>(name_buffer_.size());
    uint64_t time = 0;
    win::LONG r = win::RegEnumKeyEx(key_, index_, name_buffer_.data(), &units, &time);
    if (r == win::ERROR_SUCCESS) {
      name_.assign(name_buffer_.data(), units);
      last_write_time_ = time;
      return;
    }
    // Doubling from 64 reaches 2048 after five steps; a name too long even then falls through to
    // the error line and ends the walk.
    if ((r == win::ERROR_BUFFER_OVERFLOW || r == win::ERROR_MORE_DATA) &&
        name_buffer_.size() < kMaxUnits) {
      name_buffer_.resize(name_buffer_.size() * 2, 0);
      continue;
    }
    if (r != win::ERROR_NO_MORE_ITEMS) {
      LOG(ERROR) << "RegEnumKeyExW " << index_ << " get error " << r;
    }
    ended_ = true;
    return;
  }
}

}  // namespace zel::plugin::system_info
