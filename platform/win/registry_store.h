// Inside the registry: the key tree, its file form and the store that keeps
// it in files. Not for use outside registry*.cc.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win/registry.h"

namespace win::registry_internal {

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

struct Node {
  std::u16string name;
  uint64_t last_write = 0;
  std::vector<std::shared_ptr<Node>> children;  // sorted without regard to case
  std::vector<Value> values;                     // in the order they were made
  Node* parent = nullptr;
  bool deleted = false;
  // Keys of a read-only view (the installed packages) after the children
  // kept in the files: found and enumerated after them, never saved.
  std::vector<std::shared_ptr<Node>> view_children;  // sorted without regard to case
  bool read_only = false;
};

inline constexpr int kHiveCount = 4;
inline constexpr const char* kHiveLong[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                      "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
inline constexpr const char* kHiveShort[kHiveCount] = {"HKCR", "HKCU", "HKLM", "HKU"};
inline constexpr int kHkcu = 1;
inline constexpr int kHklm = 2;
inline constexpr int kHku = 3;

// A set of hives, one bit each.
using HiveMask = uint32_t;
inline constexpr HiveMask HiveBit(int hive) { return HiveMask{1} << hive; }
inline constexpr HiveMask kAllHives = (HiveMask{1} << kHiveCount) - 1;

using Hives = std::array<std::shared_ptr<Node>, kHiveCount>;
Hives NewHives();

// ---- the tree ----
std::vector<std::u16string_view> SplitPath(std::u16string_view path);
// Among the children, then the view's.
std::shared_ptr<Node> FindChild(const Node& n, std::u16string_view name);
// True when the node or one below it belongs to a read-only view.
bool HoldsViewKeys(const Node& n);
std::shared_ptr<Node> AddChild(Node& n, std::u16string_view name, uint64_t now);
Value* FindValue(Node& n, std::u16string_view name);
void SetValue(Node& n, std::u16string_view name, DWORD type, std::vector<uint8_t> data);
void MarkDeleted(Node& n);
std::vector<std::u16string> NodePath(const Node* n);

// ---- the file form (README.md) ----
// Parses text into hives, merging. False with a message on the first bad line.
bool ParseText(std::string_view text, Hives& hives, std::string* error);
// The hives of the mask in file form.
std::string TextOf(const Hives& hives, HiveMask mask = kAllHives);
// v as n little-endian bytes.
std::vector<uint8_t> Le(uint64_t v, int n);

// ---- the store ----
struct OpenKey {
  std::shared_ptr<Node> node;
  int hive = 0;
  REGSAM access = 0;
};

struct FileStamp {
  bool exists = false;
  struct timespec mtime {};
  off_t size = 0;
};

struct State {
  std::mutex mutex;
  Hives hives = NewHives();
  uint64_t generation = 0;
  std::vector<FileStamp> stamps;  // one per StoreFiles() entry
  std::map<uintptr_t, OpenKey> handles;
  uintptr_t next_handle = 0x1000;
  // The installed packages behind HKLM's Uninstall key, made from dpkg's
  // status and kept until that file changes.
  std::filesystem::path package_root;
  FileStamp package_stamp;
  std::vector<std::shared_ptr<Node>> package_keys;
};

State& S();

// The files the hives live in: HKEY_CURRENT_USER in the user root, the others
// in the machine root; one file for all when both roots are the same.
struct StoreFile {
  std::filesystem::path path;
  HiveMask hives = 0;
  bool in_user_root = false;
};
std::vector<StoreFile> StoreFiles();

// Both with the mutex held. EnsureLoaded (re)reads the files that changed on
// disk or whose root was set again; SaveLocked writes the files holding any
// hive of the mask.
void EnsureLoaded(State& s);
// Hangs the package view under the current HKLM tree again (after its file
// was read or replaced).
void AttachPackageView(State& s);
// Reads dpkg's status again when it changed. The view is checked when a key
// at or above it is opened from the hive, so that a walk over its keys does
// not stat the status once per key.
void RefreshPackageView(State& s);
bool IsAtOrAbovePackageView(int hive, const std::vector<std::u16string>& parts);
void SaveLocked(State& s, HiveMask changed);

}  // namespace win::registry_internal
