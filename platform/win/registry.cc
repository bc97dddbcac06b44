// The Reg* calls over the store, the RegKey holder and the iterators.
#include "win/registry.h"

#include <algorithm>
#include <cstring>

#include "base/string_util.h"
#include "win/environment.h"
#include "win/process.h"
#include "win/registry_store.h"
#include "win/time.h"
#include "win/utf.h"

namespace win {

using namespace registry_internal;

// Maps Win32-style registry calls onto an in-memory tree of keys that the store loads from and
// saves to files. Each call that touches the tree locks the shared state, turns its handle into a
// node through Resolve and checks access rights before it reads or changes anything. Opens,
// creates and deletes rebuild the full path with Components and walk it from the hive root, while
// value calls work on the handle's own node. Changes end in SaveLocked, which writes the files of
// the changed hives. RegKey owns one handle and adds UTF-8 names and typed reads, and the
// iterators walk a key through RegKey from the last index down.
HKEY PredefinedKey(uint32_t value) {
  return reinterpret_cast<HKEY>(static_cast<uintptr_t>(value));
}

namespace {

// The rights that count as writing for the elevation and read-only checks. KEY_READ (0x20019)
// shares no bit with this mask, so plain reads pass, while KEY_ALL_ACCESS does and is refused
// wherever writing is, even if the caller means just to read.
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                KEY_DELETE | 0x00040000 /*WRITE_DAC*/ |
                                0x00080000 /*WRITE_OWNER*/;

// Gives the hive index for a predefined key, or -1 for any other handle: 0x80000002 gives 2. The
// index is used directly on State::hives.
int PredefinedHive(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v >= 0x80000000u && v < 0x80000000u + kHiveCount) return static_cast<int>(v - 0x80000000u);
  return -1;
}

// Resolves a handle; fills node, hive, access.
LONG Resolve(State& s, HKEY key, OpenKey* out, bool* is_root) {
  // Predefined keys are not in the handle table. They get full access here, so callers that write
  // through a root must test elevation themselves; is_root tells them when.
  int hive = PredefinedHive(key);
  if (hive >= 0) {
    // The files are checked for outside changes just on this branch. A call through an opened
    // handle works on the tree as it is in memory.
    EnsureLoaded(s);
    *out = {s.hives[hive], hive, KEY_ALL_ACCESS};
    if (is_root) *is_root = true;
    return ERROR_SUCCESS;
  }
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(key));
  if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
  // The handle's shared pointer keeps a deleted node alive, so the flag can still be read and the
  // caller gets ERROR_KEY_DELETED instead of a missing handle.
  if (it->second.node->deleted) return ERROR_KEY_DELETED;
  *out = it->second;
  if (is_root) *is_root = false;
  return ERROR_SUCCESS;
}

// True when the request contains a write right on one of the two machine-wide hives and the
// process is not elevated. Read requests pass for every hive.
bool NeedsElevation(int hive, REGSAM sam) {
  return (hive == kHklm || hive == kHku) && (sam & kWriteAccess) && !IsProcessElevated();
}

// The components to walk from the hive root, with the 32-bit view applied.
std::vector<std::u16string> Components(const OpenKey& parent, std::u16string_view sub_key,
                                       REGSAM sam) {
  // The path starts at the hive root, not at the parent key, because the 32-bit view changes the
  // second component. With KEY_WOW64_32KEY, SOFTWARE\Foo becomes SOFTWARE\WOW6432Node\Foo, even
  // when the parent handle is already at SOFTWARE\Foo.
  std::vector<std::u16string> parts = NodePath(parent.node.get());
  for (auto p : SplitPath(sub_key)) parts.emplace_back(p);
  // A path that already names WOW6432Node is left alone, so a handle opened in the 32-bit view can
  // be used with the flag again without adding the component twice.
  if (parent.hive == kHklm && (sam & KEY_WOW64_32KEY) && !parts.empty() &&
      base::EqualsCaseInsensitiveASCII(parts[0], u"SOFTWARE") &&
      !(parts.size() >= 2 && base::EqualsCaseInsensitiveASCII(parts[1], u"WOW6432Node"))) {
    parts.insert(parts.begin() + 1, u"WOW6432Node");
  }
  return parts;
}

// The number moves on by 4 for each handle and a closed one is not given out again, so a stale
// handle is reported as invalid instead of reaching some other key. The caller must hold the
// mutex.
HKEY NewHandle(State& s, OpenKey key) {
  uintptr_t h = s.next_handle;
  s.next_handle += 4;
  s.handles[h] = std::move(key);
  return reinterpret_cast<HKEY>(h);
}

std::vector<uint8_t> TextBytes(std::u16string_view text) { return Utf16ToBytes(text, true); }

// A value name in UTF-16 without a heap copy for the short ASCII names the
// readers use.
class ValueName {
 public:
  // ASCII names of up to 64 characters are widened one by one into units_. Longer names and those
  // with a byte of 0x80 or above need real UTF-8 conversion and go to long_.
  explicit ValueName(std::string_view name) {
    bool ascii = name.size() <= sizeof(units_) / sizeof(units_[0]);
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
      long_ = Utf8ToUtf16(name);
      view_ = long_;
      return;
    }
    for (size_t i = 0; i < name.size(); ++i) units_[i] = static_cast<char16_t>(name[i]);
    view_ = std::u16string_view(units_, name.size());
  }
  // The view points into this object, so it must not outlive it. The readers build a temporary
  // inside the call expression, which lives until that call returns. Copying the object would
  // leave the copy's view on the first one's buffer.
  std::u16string_view view() const { return view_; }

 private:
  char16_t units_[64];
  std::u16string long_;
  std::u16string_view view_;
};

}  // namespace

// Relies on the order StoreFiles keeps: machine file first, user file last. With a single shared
// file, front and back are the same entry.
std::filesystem::path RegistryFilePath() { return StoreFiles().front().path; }
std::filesystem::path UserRegistryFilePath() { return StoreFiles().back().path; }

// Opens an existing key and records the requested rights in the new handle; the parent handle's
// rights are not consulted. The options argument is ignored. An empty sub_key gives a second
// handle to the parent key itself, and *result is null on every failure past the first check.
LONG RegOpenKeyEx(HKEY key, std::u16string_view sub_key, DWORD, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey parent;
  if (LONG r = Resolve(s, key, &parent, nullptr)) return r;
  std::vector<std::u16string> parts = Components(parent, sub_key, sam);
  // The refresh has to come before the walk, since it can add the uninstall path and its package
  // keys to the tree.
  if (IsAtOrAbovePackageView(parent.hive, parts)) RefreshPackageView(s);
  std::shared_ptr<Node> node = s.hives[parent.hive];
  for (const auto& part : parts) {
    node = FindChild(*node, part);
    if (!node) return ERROR_FILE_NOT_FOUND;
  }
  // Access is tested after the walk, so a missing key gives ERROR_FILE_NOT_FOUND even to a caller
  // who could not have opened it for writing.
  if (NeedsElevation(parent.hive, sam)) return ERROR_ACCESS_DENIED;
  // Package keys in the view are read-only for elevated processes too.
  if (node->read_only && (sam & kWriteAccess)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(s, {node, parent.hive, sam});
  return ERROR_SUCCESS;
}

// Walks as far as the path exists, then adds the rest. The rights to create are tested before the
// first node is added, so a refusal leaves the tree unchanged.
LONG RegCreateKeyEx(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result,
                    bool* created) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (created) *created = false;
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey parent;
  bool is_root = false;
  if (LONG r = Resolve(s, key, &parent, &is_root)) return r;
  auto parts = Components(parent, sub_key, sam);
  std::shared_ptr<Node> node = s.hives[parent.hive];
  size_t i = 0;
  // Stops with node at the deepest existing key and i at the first missing part. For A\B\C where
  // just A exists, node is A and i is 1; i equal to parts.size() means the key was there already.
  for (; i < parts.size(); ++i) {
    auto child = FindChild(*node, parts[i]);
    if (!child) break;
    node = child;
  }
  if (i < parts.size()) {
    // A root handle carries full access anyway. For others the right must have been asked for when
    // the handle was opened.
    if (!is_root && !(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (node->read_only) return ERROR_ACCESS_DENIED;
    if (NeedsElevation(parent.hive, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    uint64_t now = GetSystemTimeAsFileTime();
    for (; i < parts.size(); ++i) {
      // A key's write time also moves when it gains a sub-key, so the parent is stamped before
      // each addition. All new keys in one call share the same time.
      node->last_write = now;
      node = AddChild(*node, parts[i], now);
    }
    if (created) *created = true;
    SaveLocked(s, HiveBit(parent.hive));
  }
  // The elevation test can fail here just for a key that already existed: creating one has passed
  // it above for the same hive.
  if (NeedsElevation(parent.hive, sam)) return ERROR_ACCESS_DENIED;
  if (node->read_only && (sam & kWriteAccess)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(s, {node, parent.hive, sam});
  return ERROR_SUCCESS;
}

// Predefined keys need no closing and report success. Closing an opened handle twice gives
// ERROR_INVALID_HANDLE the second time. The node is not looked at, so a handle to a deleted key
// can still be closed.
LONG RegCloseKey(HKEY key) {
  if (PredefinedHive(key) >= 0) return ERROR_SUCCESS;
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace {

// Shared by the query and enumeration calls. The type is filled in even when the buffer is too
// small. For 6 bytes of data and a buffer of 4, *size becomes 6, nothing is copied and
// ERROR_MORE_DATA is returned.
LONG CopyData(const Value& v, DWORD* type, uint8_t* data, DWORD* size) {
  if (type) *type = v.type;
  DWORD needed = static_cast<DWORD>(v.data.size());
  if (data) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    std::copy(v.data.begin(), v.data.end(), data);
  }
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

// With type, data and size all null this is a plain test of existence, which is how HasValue uses
// it.
LONG RegQueryValueEx(HKEY key, std::u16string_view value_name, DWORD* type, uint8_t* data,
                     DWORD* size) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Value* v = FindValue(*k.node, value_name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, type, data, size);
}

LONG RegSetValueEx(HKEY key, std::u16string_view value_name, DWORD type, const uint8_t* data,
                   DWORD size) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  bool is_root = false;
  if (LONG r = Resolve(s, key, &k, &is_root)) return r;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // An opened handle with KEY_SET_VALUE passed the elevation test when it was opened. A predefined
  // key skipped that step, so it is tested here.
  if (is_root && NeedsElevation(k.hive, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Null data is accepted with size 0 and stores an empty value.
  if (size && !data) return ERROR_INVALID_PARAMETER;
  SetValue(*k.node, value_name, type, std::vector<uint8_t>(data, data + size));
  k.node->last_write = GetSystemTimeAsFileTime();
  // Every change is written at once, and the whole file of that hive is rewritten, so many small
  // writes cost a full save each.
  SaveLocked(s, HiveBit(k.hive));
  return ERROR_SUCCESS;
}

LONG RegDeleteValue(HKEY key, std::u16string_view value_name) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  bool is_root = false;
  if (LONG r = Resolve(s, key, &k, &is_root)) return r;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (is_root && NeedsElevation(k.hive, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  auto& vals = k.node->values;
  auto it = std::find_if(vals.begin(), vals.end(),
                         [&](const Value& v) { return EqualsNoCase(v.name, value_name); });
  if (it == vals.end()) return ERROR_FILE_NOT_FOUND;
  // Later values move down one index. Code that deletes while enumerating upward would skip
  // entries, which is why going from the last index down works.
  vals.erase(it);
  k.node->last_write = GetSystemTimeAsFileTime();
  SaveLocked(s, HiveBit(k.hive));
  return ERROR_SUCCESS;
}

namespace {

// Does the work for both delete calls. With tree false the key must have no sub-keys, own or from
// the view. An empty sub_key on an opened handle removes that key itself, because the path then
// ends at the handle's node.
LONG DeleteKey(HKEY key, std::u16string_view sub_key, REGSAM view, bool tree) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  auto parts = Components(k, sub_key, view);
  if (parts.empty()) return ERROR_ACCESS_DENIED;  // a hive cannot go
  std::shared_ptr<Node> node = s.hives[k.hive];
  for (const auto& part : parts) {
    node = FindChild(*node, part);
    if (!node) return ERROR_FILE_NOT_FOUND;
  }
  if (!tree && !(node->children.empty() && node->view_children.empty())) return ERROR_ACCESS_DENIED;
  // Refuses a package key and also any key with package keys somewhere below it. It also ensures
  // that the node is in its parent's children list, which the erase below depends on.
  if (HoldsViewKeys(*node)) return ERROR_ACCESS_DENIED;
  if (NeedsElevation(k.hive, KEY_DELETE)) return ERROR_ACCESS_DENIED;
  // Parts is not empty, so the node lies below a hive root and has a parent.
  Node* parent = node->parent;
  auto& siblings = parent->children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  // The local shared pointer keeps the node alive after the erase. Marking the whole branch makes
  // open handles to it answer ERROR_KEY_DELETED.
  MarkDeleted(*node);
  parent->last_write = GetSystemTimeAsFileTime();
  SaveLocked(s, HiveBit(k.hive));
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegDeleteKeyEx(HKEY key, std::u16string_view sub_key, REGSAM view) {
  return DeleteKey(key, sub_key, view, false);
}

// Passes no view flag, so the path is taken literally and a 32-bit branch must be named through
// WOW6432Node or reached by a handle inside it.
LONG RegDeleteTree(HKEY key, std::u16string_view sub_key) {
  return DeleteKey(key, sub_key, 0, true);
}

namespace {

// The buffer needs room for the NUL, but the length given back leaves it out: "Run" needs 4 units
// and returns 3. When it is too small *units is left as it was, so the caller has to choose a
// larger size itself.
LONG CopyName(const std::u16string& name, char16_t* out, DWORD* units) {
  if (!out || !units) return ERROR_INVALID_PARAMETER;
  if (*units < name.size() + 1) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *units = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegEnumKeyEx(HKEY key, DWORD index, char16_t* name, DWORD* name_units,
                  uint64_t* last_write) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  if (!(k.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  const auto& own = k.node->children;
  const auto& view = k.node->view_children;
  // Both lists share one index range, own keys first. With 3 own keys and 2 view keys, index 3 is
  // the first view key and index 5 ends the enumeration.
  if (index >= own.size() + view.size()) return ERROR_NO_MORE_ITEMS;
  const Node& child = index < own.size() ? *own[index] : *view[index - own.size()];
  if (LONG r = CopyName(child.name, name, name_units)) return r;
  if (last_write) *last_write = child.last_write;
  return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, char16_t* name, DWORD* name_units, DWORD* type,
                  uint8_t* data, DWORD* size) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (index >= k.node->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k.node->values[index];
  // The name is copied before the data. If the data buffer is then too small, *name_units already
  // holds the name's length and must be set again before a retry.
  if (LONG r = CopyName(v.name, name, name_units)) return r;
  return CopyData(v, type, data, size);
}

// Gathers counts and maxima over both child lists, matching the index range of RegEnumKeyEx. Name
// lengths leave out the NUL, so a buffer needs one unit more.
LONG RegQueryInfoKey(HKEY key, DWORD* sub_keys, DWORD* max_sub_key_len, DWORD* values,
                     DWORD* max_value_name_len, DWORD* max_value_len, uint64_t* last_write) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const Node& n = *k.node;
  DWORD msk = 0, mvn = 0, mvl = 0;
  for (const auto& c : n.children) msk = std::max<DWORD>(msk, static_cast<DWORD>(c->name.size()));
  for (const auto& c : n.view_children) msk = std::max<DWORD>(msk, static_cast<DWORD>(c->name.size()));
  for (const auto& v : n.values) {
    mvn = std::max<DWORD>(mvn, static_cast<DWORD>(v.name.size()));
    mvl = std::max<DWORD>(mvl, static_cast<DWORD>(v.data.size()));
  }
  if (sub_keys) *sub_keys = static_cast<DWORD>(n.children.size() + n.view_children.size());
  if (max_sub_key_len) *max_sub_key_len = msk;
  if (values) *values = static_cast<DWORD>(n.values.size());
  if (max_value_name_len) *max_value_name_len = mvn;
  if (max_value_len) *max_value_len = mvl;
  if (last_write) *last_write = n.last_write;
  return ERROR_SUCCESS;
}

bool LoadRegistryText(std::string_view text, std::string* error) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  EnsureLoaded(s);
  // Parse into a copy first so that a bad line changes nothing.
  Hives copy = NewHives();
  {
    // Hives holds shared pointers, so assigning it would share the nodes with the live tree. Going
    // through text builds a separate one.
    std::string current = TextOf(s.hives);
    ParseText(current, copy, nullptr);
  }
  if (!ParseText(text, copy, error)) return false;
  // Comparing each hive's text finds what to save. This happens before AttachPackageView, so path
  // keys added for the view do not count as changes.
  HiveMask changed = 0;
  for (int h = 0; h < kHiveCount; ++h)
    if (TextOf(copy, HiveBit(h)) != TextOf(s.hives, HiveBit(h))) changed |= HiveBit(h);
  for (auto& [h, k] : s.handles) MarkDeleted(*k.node);
  // Old handles pointed into the tree being replaced. With the table empty, later calls on them,
  // closing included, give ERROR_INVALID_HANDLE.
  s.handles.clear();
  s.hives = copy;
  AttachPackageView(s);
  // Only the files whose hives changed are written: a normal user cannot
  // write the machine's.
  SaveLocked(s, changed);
  return true;
}

// Loads first, so the text includes changes made to the files by others.
std::string SaveRegistryText() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  EnsureLoaded(s);
  return TextOf(s.hives);
}

// ---- RegKey ----

RegKey::RegKey(HKEY root, std::string_view sub_key, REGSAM access) { Open(root, sub_key, access); }

RegKey::RegKey(RegKey&& other) noexcept : key_(other.Take()) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  // Without this test, moving a holder onto itself would close its own handle.
  if (this != &other) {
    Close();
    key_ = other.Take();
  }
  return *this;
}

RegKey::~RegKey() { Close(); }

// The old handle is closed first, so root must not be this holder's own Handle(). After a failed
// open the holder is empty and Valid() is false; the constructor drops the error code and leaves
// just that sign.
LONG RegKey::Open(HKEY root, std::string_view sub_key, REGSAM access) {
  Close();
  return RegOpenKeyEx(root, Utf8ToUtf16(sub_key), 0, access, &key_);
}

LONG RegKey::Create(HKEY root, std::string_view sub_key, REGSAM access) {
  Close();
  return RegCreateKeyEx(root, Utf8ToUtf16(sub_key), access, &key_, nullptr);
}

void RegKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

// Hands ownership to the caller, who must close the handle with RegCloseKey.
HKEY RegKey::Take() {
  HKEY k = key_;
  key_ = nullptr;
  return k;
}

bool RegKey::HasValue(std::string_view name) const {
  return RegQueryValueEx(key_, ValueName(name).view(), nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// On any error *out keeps its old content. Data above 2048 bytes returns ERROR_MORE_DATA from the
// query, before the type is looked at.
LONG RegKey::ReadValue(std::string_view name, std::string* out) const {
  uint8_t buf[2048];
  DWORD size = sizeof(buf);
  DWORD type = REG_NONE;
  LONG r = RegQueryValueEx(key_, ValueName(name).view(), &type, buf, &size);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_CANTREAD;
  char16_t units[sizeof(buf) / 2];
  // An odd last byte is dropped: 7 bytes give 6 copied and 3 units.
  std::memcpy(units, buf, size / 2 * 2);
  std::u16string_view text(units, size / 2);
  if (size_t nul = text.find(char16_t{0}); nul != std::u16string_view::npos) text = text.substr(0, nul);
  if (type == REG_EXPAND_SZ) {
    char16_t expanded[1024];
    DWORD needed = ExpandEnvironmentStrings(text, expanded, 1024);
    if (needed > 1024) return ERROR_MORE_DATA;
    *out = Utf16ToUtf8(std::u16string_view(expanded, needed - 1));
    return ERROR_SUCCESS;
  }
  *out = Utf16ToUtf8(text);
  return ERROR_SUCCESS;
}

namespace {

LONG ReadFourBytes(HKEY key, std::string_view name, bool binary_too, uint32_t* out) {
  uint8_t buf[4];
  DWORD size = sizeof(buf);
  DWORD type = REG_NONE;
  LONG r = RegQueryValueEx(key, ValueName(name).view(), &type, buf, &size);
  if (r != ERROR_SUCCESS) return r;
  // Too long a value has already failed with ERROR_MORE_DATA, whatever its type, so the size test
  // here catches shorter ones.
  if ((type != REG_DWORD && !(binary_too && type == REG_BINARY)) || size != 4) return ERROR_CANTREAD;
  std::memcpy(out, buf, 4);
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegKey::ReadValueDW(std::string_view name, uint32_t* out) const {
  return ReadFourBytes(key_, name, false, out);
}

LONG RegKey::ReadValueDWOrBinary(std::string_view name, uint32_t* out) const {
  return ReadFourBytes(key_, name, true, out);
}

LONG RegKey::ReadInt64(std::string_view name, int64_t* out) const {
  uint8_t buf[8];
  DWORD size = sizeof(buf);
  DWORD type = REG_NONE;
  LONG r = RegQueryValueEx(key_, ValueName(name).view(), &type, buf, &size);
  if (r != ERROR_SUCCESS) return r;
  if ((type != REG_QWORD && type != REG_BINARY) || size != 8) return ERROR_CANTREAD;
  std::memcpy(out, buf, 8);
  return ERROR_SUCCESS;
}

// Asks for the size, then for the data. The lock is released between the two calls, so the value
// may change: a shorter one is trimmed by the last resize, a longer one gives ERROR_MORE_DATA.
LONG RegKey::ReadRaw(std::string_view name, DWORD* type, std::vector<uint8_t>* out) const {
  std::u16string n = Utf8ToUtf16(name);
  DWORD size = 0;
  LONG r = RegQueryValueEx(key_, n, type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  out->resize(size);
  r = RegQueryValueEx(key_, n, type, out->data(), &size);
  if (r == ERROR_SUCCESS) out->resize(size);
  return r;
}

LONG RegKey::ReadValues(std::string_view name, std::vector<std::string>* out) const {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  LONG r = ReadRaw(name, &type, &data);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_MULTI_SZ) return ERROR_CANTREAD;
  out->clear();
  std::u16string all = BytesToUtf16(data.data(), data.size());
  size_t i = 0;
  // For the units a, NUL, b, c, NUL, NUL the items are "a" (0 to 1) and "bc" (2 to 4), and the
  // empty item at 5 ends the list. Data without a final NUL still yields its last item.
  while (i < all.size()) {
    size_t j = all.find(char16_t{0}, i);
    if (j == std::u16string::npos) j = all.size();
    if (j == i) break;  // the list ends at an empty item
    out->push_back(Utf16ToUtf8(std::u16string_view(all).substr(i, j - i)));
    i = j + 1;
  }
  return ERROR_SUCCESS;
}

// The type is stored as given and the text is not expanded here; REG_EXPAND_SZ is expanded on each
// ReadValue.
LONG RegKey::WriteValue(std::string_view name, std::string_view text, DWORD type) {
  auto bytes = TextBytes(Utf8ToUtf16(text));
  return RegSetValueEx(key_, Utf8ToUtf16(name), type, bytes.data(),
                       static_cast<DWORD>(bytes.size()));
}

LONG RegKey::WriteValue(std::string_view name, uint32_t value) {
  auto bytes = Le(value, 4);
  return RegSetValueEx(key_, Utf8ToUtf16(name), REG_DWORD, bytes.data(), 4);
}

LONG RegKey::WriteValueQword(std::string_view name, uint64_t value) {
  auto bytes = Le(value, 8);
  return RegSetValueEx(key_, Utf8ToUtf16(name), REG_QWORD, bytes.data(), 8);
}

// Stores the bytes as they are, so for text types the caller supplies UTF-16 data and any NUL.
LONG RegKey::WriteRaw(std::string_view name, DWORD type, const std::vector<uint8_t>& data) {
  return RegSetValueEx(key_, Utf8ToUtf16(name), type, data.data(),
                       static_cast<DWORD>(data.size()));
}

LONG RegKey::DeleteValue(std::string_view name) {
  return RegDeleteValue(key_, Utf8ToUtf16(name));
}

// An empty sub_key deletes the key this holder has open. Its handle then gives ERROR_KEY_DELETED
// but can still be closed.
LONG RegKey::DeleteKey(std::string_view sub_key) {
  return RegDeleteTree(key_, Utf8ToUtf16(sub_key));
}
// ---- iterators ----

bool RegistrySubKeyEntry::Count(HKEY key, DWORD* count) {
  return RegQueryInfoKey(key, count, nullptr, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

bool RegistrySubKeyEntry::Read(HKEY key, DWORD index) {
  std::vector<char16_t> buf(256);
  while (true) {
    // The size is set again on each turn because it is both input and output. The buffer doubles
    // from 256 units until the name and its NUL fit.
    DWORD units = static_cast<DWORD>(buf.size());
    LONG r = RegEnumKeyEx(key, index, buf.data(), &units, nullptr);
    if (r == ERROR_SUCCESS) {
      name = Utf16ToUtf8(std::u16string_view(buf.data(), units));
      return true;
    }
    if (r != ERROR_MORE_DATA) return false;
    buf.resize(buf.size() * 2);
  }
}

bool RegistryValueEntry::Count(HKEY key, DWORD* count) {
  return RegQueryInfoKey(key, nullptr, nullptr, count, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

bool RegistryValueEntry::Read(HKEY key, DWORD index) {
  DWORD name_len = 0, data_len = 0;
  // The maxima cover all values of the key, so one pair of buffers fits whichever index is read.
  // If this call fails the lengths stay 0.
  RegQueryInfoKey(key, nullptr, nullptr, nullptr, &name_len, &data_len, nullptr);
  std::vector<char16_t> buf(name_len + 1);
  data.assign(data_len, 0);
  DWORD units = static_cast<DWORD>(buf.size());
  DWORD size = data_len;
  if (RegEnumValue(key, index, buf.data(), &units, &type, data.data(), &size) != ERROR_SUCCESS)
    return false;
  name = Utf16ToUtf8(std::u16string_view(buf.data(), units));
  // Cuts the buffer from the key's longest data to this value's own: with a maximum of 100 bytes,
  // a REG_DWORD ends up with 4.
  data.resize(size);
  return true;
}

template <typename Entry>
RegistryIterator<Entry>::RegistryIterator(HKEY root, std::string_view path, REGSAM view)
    : key_(root, path, KEY_READ | view) {
  if (key_.Valid() && Entry::Count(key_.Handle(), &count_)) {
    // The signed 64-bit index lets a count of 0 give -1, which means finished. Going downward lets
    // the caller delete the current entry without moving those still to be visited.
    index_ = static_cast<int64_t>(count_) - 1;
    Read();
  }
}

template <typename Entry>
void RegistryIterator<Entry>::operator++() {
  --index_;
  Read();
}

template <typename Entry>
void RegistryIterator<Entry>::Read() {
  // An entry gone meanwhile is passed over for the next one down.
  while (index_ >= 0 && !entry_.Read(key_.Handle(), static_cast<DWORD>(index_))) --index_;
}

// The template bodies exist just in this file and the header declares these two as extern, so a
// new Entry type needs its own line here.
template class RegistryIterator<RegistrySubKeyEntry>;
template class RegistryIterator<RegistryValueEntry>;

}  // namespace win
