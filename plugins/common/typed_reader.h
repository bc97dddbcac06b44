// Reading a whole configuration file by its member tables: the first member
// of a wrong JSON type stops the read and is remembered with its JSON path
// and the type expected, so the caller can refuse the file with one line.
#ifndef PLUGINS_COMMON_TYPED_READER_H_
#define PLUGINS_COMMON_TYPED_READER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace record_reader {

class TypedReader {
 public:
  bool ok() const { return error_path_.empty(); }
  const std::string& error_path() const { return error_path_; }
  const char* expected() const { return expected_; }

  // Member paths: `path` is the object's own path ("" for the root).
  static std::string Join(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
  }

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
  // One object member, handed to `read` with its path.
  template <typename F>
  void Object(const nlohmann::json& object, const char* key, const std::string& path, F read) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    if (!v->is_object()) return Fail(Join(path, key), "object");
    read(*v, Join(path, key));
  }
  // The array's objects, each handed to `read` with its path.
  template <typename F>
  void Objects(const nlohmann::json& object, const char* key, const std::string& path, F read) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    const std::string here = Join(path, key);
    if (!v->is_array()) return Fail(here, "array of objects");
    for (size_t i = 0; i < v->size() && ok(); ++i) {
      const std::string item = here + "[" + std::to_string(i) + "]";
      if (!(*v)[i].is_object()) return Fail(item, "object");
      read((*v)[i], item);
    }
  }
  void Fail(std::string path, const char* expected) {
    if (!ok()) return;
    error_path_ = std::move(path);
    expected_ = expected;
  }

 private:
  const nlohmann::json* Find(const nlohmann::json& object, const char* key) {
    if (!ok()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  std::string error_path_;
  const char* expected_ = "";
};

}  // namespace record_reader

#endif  // PLUGINS_COMMON_TYPED_READER_H_
