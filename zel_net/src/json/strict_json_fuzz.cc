// Feeds arbitrary text to the strict JSON reader and to the proxy setting
// read with it; every value found is read through each typed accessor, and
// faults and descriptions are formatted, as the readers built on it do.
#include <cstdint>
#include <limits>
#include <string_view>

#include "zel_net/src/json/strict_json.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace {

using zel_net::json::Value;

void Walk(const Value& v) {
  (void)v.unexpected();
  (void)v.is_integer_text();
  if (auto u = zel_net::json::as_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64"); !u)
    (void)u.error().text();
  if (auto s = zel_net::json::as_signed(v, -32768, 32767, "i16"); !s) (void)s.error().text();
  if (auto t = zel_net::json::as_string(v); !t) (void)t.error().text();
  for (const Value& item : v.items) Walk(item);
  for (const Value::Member& m : v.members) Walk(m.value);
  if (auto m = zel_net::json::Members::of(v, {"name", "value"})) {
    (void)m->get("name");
    (void)m->missing("value").text();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = zel_net::json::parse(text)) {
    Walk(*v);
  } else {
    (void)v.error().text();
  }
  (void)zel_net::parse_proxy_setting(text);
  return 0;
}
