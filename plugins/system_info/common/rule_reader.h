// Reads rule files member by member: a member of the wrong JSON type stops the
// read and is remembered with its JSON path and the type expected, so the
// caller can refuse the whole file with one line that names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_text.h"

namespace zel::plugin::system_info {

class RuleReader {
 public:
  bool ok() const { return error_path_.empty(); }
  const std::string& error_path() const { return error_path_; }
  const char* expected() const { return expected_; }

  void String(const nlohmann::json& object, const char* key, const std::string& path, std::string* out) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    if (!v->is_string()) return Fail(Join(path, key), "string");
    *out = v->get<std::string>();
  }
  void Integer(const nlohmann::json& object, const char* key, const std::string& path, int32_t* out) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    if (!v->is_number_integer()) return Fail(Join(path, key), "integer");
    *out = static_cast<int32_t>(v->get<int64_t>());
  }
  void Strings(const nlohmann::json& object, const char* key, const std::string& path,
               std::vector<std::string>* out) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    const std::string here = Join(path, key);
    if (!v->is_array()) return Fail(here, "array of strings");
    for (size_t i = 0; i < v->size(); ++i) {
      if (!(*v)[i].is_string()) return Fail(here + "[" + std::to_string(i) + "]", "string");
      out->push_back((*v)[i].get<std::string>());
    }
  }
  // The array's objects, each handed to `read` with its path.
  template <typename F>
  void Objects(const nlohmann::json& object, const char* key, const std::string& path, F read) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    const std::string here = path.empty() ? key : path + "." + key;
    if (!v->is_array()) return Fail(here, "array of objects");
    for (size_t i = 0; i < v->size() && ok(); ++i) {
      const std::string item = here + "[" + std::to_string(i) + "]";
      if (!(*v)[i].is_object()) return Fail(item, "object");
      read((*v)[i], item);
    }
  }
  // A member that must be an object, handed to `read` with its path.
  template <typename F>
  void Object(const nlohmann::json& object, const char* key, const std::string& path, F read) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    const std::string here = path.empty() ? key : path + "." + key;
    if (!v->is_object()) return Fail(here, "object");
    read(*v, here);
  }
  // Every member of an object, each of which must be an object.
  template <typename F>
  void Members(const nlohmann::json& object, const std::string& path, F read) {
    for (auto it = object.begin(); it != object.end() && ok(); ++it) {
      const std::string here = path.empty() ? it.key() : path + "." + it.key();
      if (!it.value().is_object()) return Fail(here, "object");
      read(it.key(), it.value(), here);
    }
  }

 private:
  // A root member's path is its key alone.
  static std::string Join(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
  }
  const nlohmann::json* Find(const nlohmann::json& object, const char* key) {
    if (!ok()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  void Fail(std::string path, const char* expected) {
    error_path_ = std::move(path);
    expected_ = expected;
  }

  std::string error_path_;
  const char* expected_ = "";
};

}  // namespace zel::plugin::system_info
