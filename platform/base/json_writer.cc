#include "base/json_writer.h"

#include "base/json_text.h"

namespace base {

namespace {

bool HoldsDiscarded(const nlohmann::json& node) {
  if (node.is_discarded()) return true;
  if (node.is_structured()) {
    for (const auto& child : node) {
      if (HoldsDiscarded(child)) return true;
    }
  }
  return false;
}

}  // namespace

bool JSONWriter::Write(const nlohmann::json& node, std::string* json) {
  json->clear();
  if (HoldsDiscarded(node)) return false;
  // nlohmann's default object is a std::map, so members already come in
  // byte order; replace keeps the dump from throwing on bad UTF-8.
  *json = base::WriteJsonText(node);
  return true;
}

std::optional<std::string> WriteJson(const nlohmann::json& node) {
  std::string out;
  if (!JSONWriter::Write(node, &out)) return std::nullopt;
  return out;
}

}  // namespace base
