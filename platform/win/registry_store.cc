// The registry store: the key tree of all hives and the files that keep it,
// HKEY_CURRENT_USER in the user root and the rest in the machine root.
#include "win/registry_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/file_path.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "base/outside_file.h"
#include "base/time.h"
#include "win/machine_root.h"
#include "win/package_records.h"
#include "win/time.h"
#include "win/utf.h"

namespace win::registry_internal {

namespace fs = std::filesystem;

// Keeps the key tree of all hives in one process-wide state and mirrors it to one or two files.
// EnsureLoaded compares file stamps and reloads what changed outside, and SaveLocked writes back
// the files whose hives changed. Installed packages are laid over the uninstall key as read-only
// view_children, kept apart from a key's own children and attached again whenever the machine tree
// or the package list is replaced. The functions taking a State do no locking themselves, so the
// caller must hold its mutex.
Hives NewHives() {
  Hives h;
  for (auto& n : h) n = std::make_shared<Node>();
  return h;
}

// The state is allocated once and not freed, so it stays usable while other static objects are
// being destroyed at exit.
State& S() {
  static State* state = new State;
  return *state;
}

// ---- the tree ----

std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == std::u16string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

namespace {
// Where a child of that name is or would go.
auto ChildPosition(const Node& n, std::u16string_view name) {
  // A binary search, so children must stay sorted by CompareNoCase. Every insertion has to use
  // this position.
  return std::lower_bound(n.children.begin(), n.children.end(), name,
                          [](const std::shared_ptr<Node>& c, std::u16string_view v) {
                            return CompareNoCase(c->name, v) < 0;
                          });
}
}  // namespace

// Looks among the key's own children first, then in the package view, so an own key wins over a
// package key of the same name. Null when neither has it.
std::shared_ptr<Node> FindChild(const Node& n, std::u16string_view name) {
  auto it = ChildPosition(n, name);
  if (it != n.children.end() && CompareNoCase((*it)->name, name) == 0) return *it;
  if (n.view_children.empty()) return nullptr;
  auto v = std::lower_bound(n.view_children.begin(), n.view_children.end(), name,
                            [](const std::shared_ptr<Node>& c, std::u16string_view w) {
                              return CompareNoCase(c->name, w) < 0;
                            });
  if (v != n.view_children.end() && CompareNoCase((*v)->name, name) == 0) return *v;
  return nullptr;
}

// True for a read-only key, one with a view attached, or one with either below it. DeleteKey uses
// it to keep such branches whole.
bool HoldsViewKeys(const Node& n) {
  if (n.read_only || !n.view_children.empty()) return true;
  for (const auto& c : n.children)
    if (HoldsViewKeys(*c)) return true;
  return false;
}

// Does not look for an existing child, so the caller must have made sure with FindChild that the
// name is free. The child holds a plain pointer to n, not a share in it.
std::shared_ptr<Node> AddChild(Node& n, std::u16string_view name, uint64_t now) {
  auto child = std::make_shared<Node>();
  child->name = std::u16string(name);
  child->parent = &n;
  child->last_write = now;
  n.children.insert(ChildPosition(n, name), child);
  return child;
}

// The pointer goes into the values vector and is good until a value is added or removed.
Value* FindValue(Node& n, std::u16string_view name) {
  for (Value& v : n.values)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

void SetValue(Node& n, std::u16string_view name, DWORD type, std::vector<uint8_t> data) {
  // Replacing a value keeps its place in the order and the case of its first name.
  if (Value* v = FindValue(n, name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  n.values.push_back({std::u16string(name), type, std::move(data)});
}

void MarkDeleted(Node& n) {
  n.deleted = true;
  for (auto& c : n.children) MarkDeleted(*c);
}

// Collects names upward and turns them round. The hive root has no parent and adds no name, so its
// path is empty.
std::vector<std::u16string> NodePath(const Node* n) {
  std::vector<std::u16string> parts;
  for (; n && n->parent; n = n->parent) parts.push_back(n->name);
  std::reverse(parts.begin(), parts.end());
  return parts;
}

// ---- files ----

namespace {

constexpr char kFileName[] = "registry.reg";

// A file that cannot be examined counts as not existing, for whatever reason stat failed.
FileStamp StampOf(const fs::path& file) {
  FileStamp stamp;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    stamp.exists = true;
    stamp.mtime = st.st_mtim;
    stamp.size = st.st_size;
  }
  return stamp;
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
  if (a.exists != b.exists) return false;
  // Two missing files are the same. Otherwise size and modification time down to the nanosecond
  // must match.
  return !a.exists || (a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
                       a.mtime.tv_nsec == b.mtime.tv_nsec);
}

// A hive file this layer writes stays far below this; one beyond it is left
// alone with its hives empty.
constexpr int64_t kMaxRegistryFileSize = 256 << 20;

// Replaces the file's hives with what it holds.
void LoadFile(State& s, size_t index, const StoreFile& file) {
  // Just the hives this file holds are replaced. They are emptied first, so a missing or
  // unreadable file leaves them empty instead of out of date.
  for (int h = 0; h < kHiveCount; ++h)
    if (file.hives & HiveBit(h)) s.hives[h] = std::make_shared<Node>();
  base::OutsideFileContent content =
      base::ReadOutsideFile(file.path, {.max_size = kMaxRegistryFileSize, .follow_links = true});
  if (content.ok()) {
    std::string error;
    // Parsing goes into separate hives so that an error halfway leaves no partial content in the
    // live ones.
    Hives parsed = NewHives();
    if (ParseText(content.data, parsed, &error)) {
      for (int h = 0; h < kHiveCount; ++h)
        if (file.hives & HiveBit(h)) s.hives[h] = parsed[h];
    } else {
      // Keep the file for a person to mend; its hives start empty.
      std::error_code ec;
      fs::path aside = file.path;
      aside += ".unreadable";
      // Moving the file out of the way keeps the next save from overwriting it.
      fs::rename(file.path, aside, ec);
      LOG(WARNING) << "registry file " << file.path.string() << " set aside: " << error;
    }
  }
  // Taken after a possible rename, so a file set aside is recorded as missing and does not cause
  // another load on the next call.
  s.stamps[index] = StampOf(file.path);
}

void WriteFile(State& s, size_t index, const StoreFile& file) {
  std::error_code ec;
  if (file.in_user_root) {
    EnsureUserRoot();
  } else {
    fs::create_directories(file.path.parent_path(), ec);
  }
  // Writes all hives of this file, not just the changed one. On failure the old stamp stays and
  // the change lives on in memory.
  if (!base::WriteFileAtomically(base::FilePath(file.path.string()), TextOf(s.hives, file.hives), 0666)) {
    LOG(WARNING) << "registry file " << file.path.string() << " not written";
    return;
  }
  // Records our own write. Otherwise EnsureLoaded would take it for an outside change and replace
  // the tree beneath open handles.
  s.stamps[index] = StampOf(file.path);
}

}  // namespace

std::vector<StoreFile> StoreFiles() {
  fs::path machine = MachineRoot() / kFileName;
  fs::path user = UserRoot() / kFileName;
  // One file holds every hive when both roots are the same. Otherwise the machine file comes
  // first, an order that the stamps and the path functions in registry.cc share.
  if (machine == user) return {{machine, kAllHives, false}};
  return {{machine, kAllHives & ~HiveBit(kHkcu), false}, {user, HiveBit(kHkcu), true}};
}

namespace {

constexpr const char16_t* kUninstallPath[] = {u"SOFTWARE", u"Microsoft", u"Windows", u"CurrentVersion",
                                               u"Uninstall"};

std::vector<uint8_t> TextValue(std::string_view text) { return Utf16ToBytes(Utf8ToUtf16(text), true); }

// YYYYMMDD of the machine's local date, as the installers write it.
std::string LocalDate(int64_t seconds) { return base::FormatLocalTime(seconds, "%Y%m%d"); }

std::vector<std::shared_ptr<Node>> PackageKeys(const fs::path& root) {
  std::vector<std::shared_ptr<Node>> keys;
  for (const InstalledPackage& p : ReadInstalledPackages(root)) {
    auto key = std::make_shared<Node>();
    key->name = Utf8ToUtf16(p.key_name);
    key->read_only = true;
    // list_time is in seconds and the conversion wants milliseconds. Without a known time, neither
    // the write time nor InstallDate is set.
    if (p.list_time > 0) key->last_write = UnixMsToFileTime(p.list_time * 1000);
    key->values.push_back({u"DisplayName", REG_SZ, TextValue(p.name)});
    key->values.push_back({u"DisplayVersion", REG_SZ, TextValue(p.version)});
    key->values.push_back({u"Publisher", REG_SZ, TextValue(p.maintainer)});
    if (p.list_time > 0) key->values.push_back({u"InstallDate", REG_SZ, TextValue(LocalDate(p.list_time))});
    // The size is in KB and must fit 4 bytes, so 5,000,000,000 is stored as 0xFFFFFFFF instead of
    // wrapping round.
    key->values.push_back(
        {u"EstimatedSize", REG_DWORD, Le(std::min<uint64_t>(p.installed_size_kb, 0xFFFFFFFFu), 4)});
    key->values.push_back({u"InstallLocation", REG_SZ, TextValue("")});
    if (p.essential_priority) key->values.push_back({u"SystemComponent", REG_DWORD, Le(1, 4)});
    keys.push_back(std::move(key));
  }
  // FindChild does a binary search on view_children with this comparison, so the keys must be in
  // that order.
  auto before = [](const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) {
    return CompareNoCase(a->name, b->name) < 0;
  };
  // dpkg keeps its status in name order already.
  if (!std::is_sorted(keys.begin(), keys.end(), before)) std::sort(keys.begin(), keys.end(), before);
  return keys;
}

fs::path PackageStatusPath(const fs::path& root) { return root / "var/lib/dpkg/status"; }

// True when the package keys were made again.
bool RefreshPackageKeys(State& s) {
  fs::path root = PackageRecordsRoot();
  if (root.empty()) {
    // Noted before clearing, so the caller hears of a change once, when the old keys have to be
    // taken out of the view, and not on later calls.
    bool had = !s.package_keys.empty() || !s.package_root.empty();
    s.package_keys.clear();
    s.package_root.clear();
    s.package_stamp = FileStamp();
    return had;
  }
  // The stamp is taken before the records are read. If the status file changes during the reading,
  // the next stamp differs and the keys are made again.
  FileStamp stamp = StampOf(PackageStatusPath(root));
  if (root == s.package_root && SameStamp(stamp, s.package_stamp)) return false;
  s.package_root = root;
  s.package_stamp = stamp;
  s.package_keys = PackageKeys(root);
  return true;
}

}  // namespace

void AttachPackageView(State& s) {
  Node* node = s.hives[kHklm].get();
  for (const char16_t* part : kUninstallPath) {
    std::shared_ptr<Node> child = FindChild(*node, part);
    // With no packages there is nothing to show, so a missing path is not created.
    if (!child && s.package_keys.empty()) return;
    // Path keys made here exist in memory with write time 0; attaching does not save anything.
    if (!child) child = AddChild(*node, part, 0);
    node = child.get();
  }
  // The view is rebuilt from scratch, which also removes packages that are gone.
  node->view_children.clear();
  for (const auto& key : s.package_keys) {
    auto it = ChildPosition(*node, key->name);
    // An entry written under the machine root keeps its name.
    if (it != node->children.end() && CompareNoCase((*it)->name, key->name) == 0) continue;
    // The parent pointer lets NodePath give a package key its full path. It must be set again
    // after each reload, as the machine tree is then a new one.
    key->parent = node;
    node->view_children.push_back(key);
  }
}

void EnsureLoaded(State& s) {
  std::vector<StoreFile> files = StoreFiles();
  bool reloaded = false;
  // A new root generation or a different number of files makes all hives stale, so everything is
  // loaded again.
  if (s.generation != MachineRootGeneration() || s.stamps.size() != files.size()) {
    s.generation = MachineRootGeneration();
    s.hives = NewHives();
    s.stamps.assign(files.size(), FileStamp());
    for (size_t i = 0; i < files.size(); ++i) LoadFile(s, i, files[i]);
    reloaded = true;
  } else {
    for (size_t i = 0; i < files.size(); ++i) {
      // Each call looks at every file's stamp, and just the hives of a changed file are replaced.
      if (!SameStamp(s.stamps[i], StampOf(files[i].path))) {
        LoadFile(s, i, files[i]);
        reloaded = true;
      }
    }
  }
  if (reloaded) {
    // The result is ignored because fresh hives have no view yet and need it attached even when
    // the package keys are unchanged.
    RefreshPackageKeys(s);
    AttachPackageView(s);
  }
}

void RefreshPackageView(State& s) {
  if (RefreshPackageKeys(s)) AttachPackageView(s);
}

bool IsAtOrAbovePackageView(int hive, const std::vector<std::u16string>& parts) {
  // True when parts is a leading piece of the uninstall path. The hive root and SOFTWARE\Microsoft
  // match; SOFTWARE\Classes does not, nor does a key below Uninstall, which has six parts.
  if (hive != kHklm || parts.size() > std::size(kUninstallPath)) return false;
  for (size_t i = 0; i < parts.size(); ++i)
    if (!EqualsNoCase(parts[i], kUninstallPath[i])) return false;
  return true;
}

void SaveLocked(State& s, HiveMask changed) {
  std::vector<StoreFile> files = StoreFiles();
  if (s.stamps.size() != files.size()) s.stamps.assign(files.size(), FileStamp());
  // A change in HKEY_CURRENT_USER writes just the user file when the roots differ, and an empty
  // mask writes nothing.
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].hives & changed) WriteFile(s, i, files[i]);
}

}  // namespace win::registry_internal
