// The registry, kept in fixture files (format in README.md): HKEY_CURRENT_USER
// in <user root>/registry.reg, the other hives in <machine root>/registry.reg. The functions follow the Win32
// calls the system makes: names are found without regard to case and keep
// their case, sub-keys enumerate sorted without regard to case, values in the
// order they were made, and every key has a last-write FILETIME.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/error_codes.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = uint32_t;

HKEY PredefinedKey(uint32_t value);
inline HKEY const HKEY_CLASSES_ROOT = PredefinedKey(0x80000000u);
inline HKEY const HKEY_CURRENT_USER = PredefinedKey(0x80000001u);
inline HKEY const HKEY_LOCAL_MACHINE = PredefinedKey(0x80000002u);
inline HKEY const HKEY_USERS = PredefinedKey(0x80000003u);

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_DELETE = 0x00010000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Opening or creating a key with write access (KEY_SET_VALUE,
// KEY_CREATE_SUB_KEY, DELETE) under HKEY_LOCAL_MACHINE or HKEY_USERS needs an
// elevated process (win/process.h); otherwise ERROR_ACCESS_DENIED.

// ERROR_FILE_NOT_FOUND when a component is missing, ERROR_INVALID_HANDLE for a
// handle that is not open, ERROR_KEY_DELETED for a key deleted meanwhile.
LONG RegOpenKeyEx(HKEY key, std::u16string_view sub_key, DWORD options, REGSAM sam,
                  HKEY* result);
// Creates the missing components; created (may be null) tells whether the last
// one was made.
LONG RegCreateKeyEx(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result,
                    bool* created);
LONG RegCloseKey(HKEY key);

// data null: *size receives the size. *size smaller than the data:
// ERROR_MORE_DATA with *size set to the size. type and size may be null.
LONG RegQueryValueEx(HKEY key, std::u16string_view value_name, DWORD* type, uint8_t* data,
                     DWORD* size);
LONG RegSetValueEx(HKEY key, std::u16string_view value_name, DWORD type, const uint8_t* data,
                   DWORD size);
LONG RegDeleteValue(HKEY key, std::u16string_view value_name);
// Deletes a key without sub-keys (ERROR_ACCESS_DENIED otherwise), as seen in
// the given view (KEY_WOW64_32KEY or 0).
LONG RegDeleteKeyEx(HKEY key, std::u16string_view sub_key, REGSAM view);
// Deletes a key with everything below it.
LONG RegDeleteTree(HKEY key, std::u16string_view sub_key);

// *name_units: in, the buffer size in UTF-16 units; out, the name length
// without the NUL. A buffer that cannot hold the name and its NUL gives
// ERROR_MORE_DATA; an index past the end ERROR_NO_MORE_ITEMS. last_write may
// be null.
LONG RegEnumKeyEx(HKEY key, DWORD index, char16_t* name, DWORD* name_units,
                  uint64_t* last_write);
// As RegEnumKeyEx for the value names; data as RegQueryValueEx.
LONG RegEnumValue(HKEY key, DWORD index, char16_t* name, DWORD* name_units, DWORD* type,
                  uint8_t* data, DWORD* size);
// Counts and longest lengths (units without NUL, bytes); any may be null.
LONG RegQueryInfoKey(HKEY key, DWORD* sub_keys, DWORD* max_sub_key_len, DWORD* values,
                     DWORD* max_value_name_len, DWORD* max_value_len, uint64_t* last_write);

// The file of the machine root (every hive but HKEY_CURRENT_USER) and the one
// of the user root (HKEY_CURRENT_USER); the same file under a fixture root.
std::filesystem::path RegistryFilePath();
std::filesystem::path UserRegistryFilePath();
// Parses fixture text into the registry of the current root, replacing or
// adding what it names; also writes the file. Keys open at that moment count
// as deleted. False with a line number on a syntax error (nothing is changed
// then).
bool LoadRegistryText(std::string_view text, std::string* error);
// The whole registry in fixture form.
std::string SaveRegistryText();

// Chromium-style holder over the calls above, with UTF-8 names.
class RegKey {
 public:
  RegKey() = default;
  RegKey(HKEY root, std::string_view sub_key, REGSAM access);
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  ~RegKey();

  LONG Open(HKEY root, std::string_view sub_key, REGSAM access);
  LONG Create(HKEY root, std::string_view sub_key, REGSAM access);
  void Close();
  bool Valid() const { return key_ != nullptr; }
  HKEY Handle() const { return key_; }
  HKEY Take();

  bool HasValue(std::string_view name) const;
  // Text: REG_SZ up to its first NUL; REG_EXPAND_SZ expanded with the Windows
  // environment, at most 1024 units (else ERROR_MORE_DATA); the data is read
  // into a buffer of 2048 bytes; other types give ERROR_CANTREAD.
  LONG ReadValue(std::string_view name, std::string* out) const;
  // REG_DWORD of exactly 4 bytes; otherwise ERROR_CANTREAD
  // (ERROR_MORE_DATA when the data is longer).
  LONG ReadValueDW(std::string_view name, uint32_t* out) const;
  // The same, and a REG_BINARY of exactly 4 bytes read as its number, for
  // the records that some installers write that way.
  LONG ReadValueDWOrBinary(std::string_view name, uint32_t* out) const;
  // REG_QWORD or REG_BINARY of exactly 8 bytes.
  LONG ReadInt64(std::string_view name, int64_t* out) const;
  // REG_MULTI_SZ as its list of texts.
  LONG ReadValues(std::string_view name, std::vector<std::string>* out) const;
  LONG ReadRaw(std::string_view name, DWORD* type, std::vector<uint8_t>* out) const;

  LONG WriteValue(std::string_view name, std::string_view text, DWORD type = REG_SZ);
  LONG WriteValue(std::string_view name, uint32_t value);
  LONG WriteValueQword(std::string_view name, uint64_t value);
  LONG WriteRaw(std::string_view name, DWORD type, const std::vector<uint8_t>& data);
  LONG DeleteValue(std::string_view name);
  LONG DeleteKey(std::string_view sub_key);  // with everything below it

 private:
  HKEY key_ = nullptr;
};

// What the iterators read at each index: a sub-key's name, or a value's
// name, type and data. Read answers false for an entry gone meanwhile.
struct RegistrySubKeyEntry {
  static bool Count(HKEY key, DWORD* count);
  bool Read(HKEY key, DWORD index);
  std::string name;
};
struct RegistryValueEntry {
  static bool Count(HKEY key, DWORD* count);
  bool Read(HKEY key, DWORD index);
  std::string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

// The sub-keys or values of a key, visited from the last index down to the
// first, as the kit's iterators do; names in UTF-8.
template <typename Entry>
class RegistryIterator {
 public:
  RegistryIterator(HKEY root, std::string_view path, REGSAM view = 0);
  bool Valid() const { return index_ >= 0; }
  void operator++();
  DWORD Count() const { return count_; }
  const Entry& entry() const { return entry_; }
  const std::string& Name() const { return entry_.name; }

 private:
  void Read();
  RegKey key_;
  DWORD count_ = 0;
  int64_t index_ = -1;
  Entry entry_;
};

class RegistryKeyIterator : public RegistryIterator<RegistrySubKeyEntry> {
 public:
  using RegistryIterator::RegistryIterator;
  DWORD SubkeyCount() const { return Count(); }
};

class RegistryValueIterator : public RegistryIterator<RegistryValueEntry> {
 public:
  using RegistryIterator::RegistryIterator;
  DWORD ValueCount() const { return Count(); }
  DWORD Type() const { return entry().type; }
  const std::vector<uint8_t>& Value() const { return entry().data; }
};

extern template class RegistryIterator<RegistrySubKeyEntry>;
extern template class RegistryIterator<RegistryValueEntry>;

}  // namespace win
