/*
 * Builds one record per installed program from the registry's Uninstall keys and hands that
 * collection to the query action set up in Init. CollectInstalledSoftware walks a fixed list of
 * hive and view pairs, opens the sub-keys it enumerates and passes new names to ReadValues. A
 * reader that logs a failed read leaves its field at the default, so one bad value costs one
 * field, not the record.
 */
#include "plugins/system_info/system_info_querier/installed_software_querier.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/logging.h"
#include "plugins/system_info/common/registry_view.h"
#include "plugins/system_info/system_info_querier/query_action.h"
#include "win/messages.h"
#include "win/registry.h"
#include "win/time.h"
#include "win/utf.h"

namespace zel::plugin::system_info_querier {

namespace {

constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The access mask serves both the Uninstall key and its sub-keys, so a sub-key is opened in the
// same registry view it was listed in.
struct Source {
  win::HKEY hive;
  win::REGSAM access;
  bool for_current_user;
};

// Missing values pass silently; other failures are logged by name.
bool ReportRead(win::LONG code, std::string_view name) {
  if (code == win::ERROR_SUCCESS) return true;
  if (code != win::ERROR_FILE_NOT_FOUND) LOG(WARNING) << "read " << name << " failed, error " << code;
  return false;
}

void ReadText(const win::RegKey& key, const char* name, std::string* out) {
  // Reads into a local so that a failed read cannot leave partial text in the record.
  std::string text;
  if (ReportRead(key.ReadValue(name, &text), name)) *out = std::move(text);
}

void ReadNumber(const win::RegKey& key, const char* name, uint32_t* out) {
  uint32_t value = 0;
  if (ReportRead(key.ReadValueDWOrBinary(name, &value), name)) *out = value;
}

// Leading white space, an optional sign, then digits up to the first other
// character; saturating.
int64_t LeadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // The index moves past the sign here; a text that ends or has no digits after it still yields 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Negative values are built downwards because the lowest int64_t has no positive counterpart.
    // The limit is tested before the multiplication: with 922337203685477580 so far, a digit 7
    // still fits, while 8 returns the maximum.
    if (!negative) {
      if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::numeric_limits<int64_t>::max();
      value = value * 10 + digit;
    } else {
      if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::numeric_limits<int64_t>::min();
      value = value * 10 - digit;
    }
  }
  return value;
}

void ReadEstimatedSize(const win::RegKey& key, int64_t* out) {
  // A value longer than this buffer comes back as an error code, is logged and leaves the size
  // unchanged.
  uint8_t data[2048];
  win::DWORD type = 0;
  win::DWORD size = sizeof(data);
  win::LONG code = win::RegQueryValueEx(key.Handle(), u"EstimatedSize", &type, data, &size);
  if (code != win::ERROR_SUCCESS) {
    if (code != win::ERROR_FILE_NOT_FOUND) LOG(WARNING) << "read EstimatedSize failed, error " << code;
    return;
  }
  auto little_endian = [&](size_t bytes) {
    uint64_t value = 0;
    // Widened before the shift, as the fifth byte moves by 32 bits: 00 00 00 00 01 00 00 00 gives
    // 0x100000000.
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return value;
  };
  switch (type) {
    case win::REG_SZ:
    case win::REG_EXPAND_SZ: {
      std::u16string text = win::BytesToUtf16(data, size);
      // Cuts at the first NUL; without one, find returns npos and the whole text stays.
      text = text.substr(0, text.find(u'\0'));
      *out = LeadingDecimal(win::Utf16ToUtf8(text));
      return;
    }
    case win::REG_BINARY:
      if (size == 4 || size == 8)
        *out = static_cast<int64_t>(little_endian(size));
      else
        LOG(WARNING) << "read EstimatedSize failed, get REG_BINARY but size is " << size;
      return;
    case win::REG_DWORD:
      if (size == 4)
        *out = static_cast<int64_t>(little_endian(4));
      else
        LOG(WARNING) << "read EstimatedSize failed, get REG_DWORD but size is " << size;
      return;
    case win::REG_QWORD:
      if (size == 8)
        *out = static_cast<int64_t>(little_endian(8));
      else
        LOG(WARNING) << "read EstimatedSize failed, get REG_QWORD but size is " << size;
      return;
    default:
      LOG(WARNING) << "read EstimatedSize failed, unexcepted type " << type;
  }
}

void ReadLanguage(const win::RegKey& key, std::string* out) {
  uint32_t lcid = 0;
  win::LONG code = key.ReadValueDWOrBinary("Language", &lcid);
  if (code != win::ERROR_SUCCESS && code != win::ERROR_FILE_NOT_FOUND) {
    LOG(WARNING) << "read Language failed, error " << code;
    return;
  }
  // A missing value goes on to the name lookup with LCID 0 instead of returning, unlike other
  // errors.
  if (code == win::ERROR_FILE_NOT_FOUND) lcid = 0;
  char16_t name[85] = {};
  // The mask keeps the low 16 bits, so 0x00010804 is looked up as 0x0804, giving zh-CN. The count
  // returned includes the terminator, hence the minus 1 below.
  int written = win::LCIDToLocaleName(lcid & 0xFFFF, name, 85, 0);
  if (written > 0) *out = win::Utf16ToUtf8(std::u16string_view(name, static_cast<size_t>(written - 1)));
}

void ReadValues(const win::RegKey& key, InstalledSoftwareInfo* info) {
  ReadText(key, "Contact", &info->contact);
  ReadText(key, "DisplayIcon", &info->display_icon);
  ReadText(key, "DisplayName", &info->display_name);
  ReadText(key, "DisplayVersion", &info->display_version);
  ReadEstimatedSize(key, &info->estimated_size);
  ReadText(key, "HelpLink", &info->help_link);
  ReadText(key, "InstallDate", &info->install_date);
  ReadText(key, "InstallLocation", &info->install_location);
  ReadText(key, "InstallSource", &info->install_source);
  ReadLanguage(key, &info->language);
  ReadText(key, "ModifyPath", &info->modify_path);
  ReadNumber(key, "NoModify", &info->no_modify);
  ReadNumber(key, "NoRepair", &info->no_repair);
  ReadNumber(key, "NoRemove", &info->no_remove);
  ReadText(key, "Publisher", &info->publisher);
  ReadText(key, "QuietUninstallString", &info->quiet_uninstall_string);
  ReadNumber(key, "SystemComponent", &info->system_component);
  ReadText(key, "UninstallString", &info->uninstall_string);
  ReadText(key, "URLInfoAbout", &info->url_info_about);
  ReadText(key, "URLUpdateInfo", &info->url_update_info);
  ReadNumber(key, "WindowsInstaller", &info->windows_installer);
}

}  // namespace

InstalledSoftwareQuerier::~InstalledSoftwareQuerier() = default;

bool InstalledSoftwareQuerier::Init() {
  RegisterQueryAction<InstalledSoftwareInfo>(this, &CollectInstalledSoftware);
  return true;
}

void InstalledSoftwareQuerier::Uninit() {}

bool CollectInstalledSoftware(std::vector<InstalledSoftwareInfo>* list) {
  list->clear();
  const Source sources[] = {
      {win::HKEY_LOCAL_MACHINE, win::KEY_READ, false},
      {win::HKEY_LOCAL_MACHINE, win::KEY_READ | win::KEY_WOW64_32KEY, false},
      {win::HKEY_CURRENT_USER, win::KEY_READ, true},
      {win::HKEY_CURRENT_USER, win::KEY_READ | win::KEY_WOW64_32KEY, true},
  };
  std::unordered_set<std::string> listed;  // exact names: case matters
  for (const Source& source : sources) {
    // Declared outside the inner loop because the view and the sub-key opens both use this handle
    // until the source is done.
    system_info::ScopedRegistryKey uninstall(system_info::OpenRegistryKey(source.hive, kUninstallKey, source.access));
    for (system_info::RegistryView view(uninstall.get()); !view.ended(); view.Next()) {
      std::string name = win::Utf16ToUtf8(view.name());
      // The same key as hive + path + "\\" + name, opened from the key at hand.
      win::RegKey key;
      win::LONG code = key.Open(uninstall.get(), name, source.access);
      if (code != win::ERROR_SUCCESS) {
        LOG(ERROR) << "open reg key get error:" << code;
        continue;
      }
      // Names are noted after a successful open, so a sub-key that cannot be opened in one source
      // may still be taken from a later one.
      if (!listed.insert(name).second) continue;
      InstalledSoftwareInfo info;
      info.last_write_time = win::FileTimeToUnixMs(view.last_write_time());
      // Moved last: the open and the set of listed names have used it by now.
      info.registry_name = std::move(name);
      info.for_current_user = source.for_current_user;
      ReadValues(key, &info);
      list->push_back(std::move(info));
    }
  }
  return true;
}

}  // namespace zel::plugin::system_info_querier
