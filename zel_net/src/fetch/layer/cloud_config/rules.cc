/*
 * Turns the JSON text of the cloud configuration into Config rules, prints them for debugging, and
 * holds the state that the layers share. Parsing goes top down, from the list of rules to filters
 * and actions and on to their values, and the first fault found travels back up and ends it.
 * Structs and tagged values may be written as objects or as positional arrays. set_cloud_config
 * swaps in a new rule list only after the whole text has been read.
 */
#include "zel_net/src/fetch/layer/cloud_config/rules.h"

#include <limits>

#include "zel_net/src/fetch/layer/limit/rate_limit.h"
#include "zel_net/src/fetch/trace_events.h"
#include "zel_net/src/json/strict_json.h"

namespace zel_net {

namespace {

using json::Fault;
using json::Members;
using json::Value;
template <class T>
using R = std::expected<T, Fault>;
using Type = Value::Type;

// Declares var with the parsed value, or returns the fault from the enclosing function, which must
// itself return an expected with a Fault. It expands to several statements, so it can't be the
// unbraced body of an if or a loop.
#define TRY(var, expr)                                     \
  auto var##_r = (expr);                                   \
  if (!var##_r) return std::unexpected(var##_r.error());   \
  auto var = std::move(*var##_r)

R<std::vector<std::string>> string_list(const Value& v) {
  if (v.type != Type::kArray) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (auto& it : v.items) {
    TRY(s, json::as_string(it));
    out.push_back(std::move(s));
  }
  return out;
}

// Reads header pairs such as [["a", "1"], ["b", "2"]], keeping their order and any duplicates.
R<std::vector<std::pair<std::string, std::string>>> pair_list(const Value& v) {
  if (v.type != Type::kArray) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& it : v.items) {
    if (it.type != Type::kArray) return std::unexpected(json::invalid_type(it, "a tuple of size 2"));
    if (it.items.size() < 2) return std::unexpected(json::invalid_length(it, it.items.size(), "a tuple of size 2"));
    TRY(a, json::as_string(it.items[0]));
    TRY(b, json::as_string(it.items[1]));
    // Surplus elements are reported only after the first two were read, so in ["a", 1, "c"] the
    // fault is the number, not the third element.
    if (it.items.size() > 2) return std::unexpected(json::trailing(it.items[2]));
    out.emplace_back(std::move(a), std::move(b));
  }
  return out;
}

// Builds the tail of the unknown-variant message, for example "one of `domain`, `uri`".
std::string one_of(const std::vector<std::string_view>& names) {
  std::string s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += "`" + std::string(names[i]) + "`";
  }
  return s;
}

// The kind index of a variant name, or the unknown-variant fault.
R<std::size_t> variant_index(const Value& name, const std::vector<std::string_view>& names) {
  // The name must match exactly, including its case; the index returned is its position in the
  // list.
  if (name.type != Type::kString) return std::unexpected(json::invalid_type(name, "variant identifier"));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (name.text == names[i]) return i;
  return std::unexpected(
      Fault{"unknown variant `" + name.text + "`, expected " + one_of(names), name.end});
}

// The position of a name is cast to Filter::Kind, so this order must match the enum, and so must
// the printed names in debug_rules.
const std::vector<std::string_view> kFilterNames = {"none", "method", "uri_eq", "uri_starts_with", "has_header",
                                                    "header_eq"};
// The same rule ties this order to Action::Kind.
const std::vector<std::string_view> kActionNames = {"timeout",    "rewrite_url", "replace_host", "del_header",
                                                    "add_header", "retry",       "rate_limit"};
// These positions are cast to KeyStrategy::Kind in key_strategy.
const std::vector<std::string_view> kKeyNames = {"domain", "uri", "header", "fixed"};

// Name and data of an adjacently tagged enum; data may be absent (object form).
struct Tagged {
  // Both pointers lead into the parsed document and are valid only as long as it lives.
  const Value* name;
  const Value* data;
};
// Accepts ["method", ["GET"]] as well as {"name": "method", "value": ["GET"]}. unit_kind is the
// index of the one variant that may leave out its value in object form; a caller without such a
// variant passes an index no name can have.
R<Tagged> tagged(const Value& v, const char* expected, const std::vector<std::string_view>& names,
                 std::size_t unit_kind) {
  if (v.type == Type::kArray) {
    if (v.items.empty()) return std::unexpected(json::invalid_length(v, 0, expected));
    // Checked before the length, so an unknown name is reported ahead of a missing value.
    TRY(idx, variant_index(v.items[0], names));
    (void)idx;
    // The array form needs its second element for each variant, so "none" is written ["none",
    // null] there.
    if (v.items.size() < 2) return std::unexpected(json::invalid_length(v, 1, expected));
    if (v.items.size() > 2) return std::unexpected(json::trailing(v.items[2]));
    return Tagged{&v.items[0], &v.items[1]};
  }
  if (v.type != Type::kObject) return std::unexpected(json::invalid_type(v, expected));
  TRY(m, Members::of(v, {"name", "value"}));
  const Value* name = m.get("name");
  if (!name) return std::unexpected(m.missing("name"));
  TRY(idx, variant_index(*name, names));
  const Value* data = m.get("value");
  if (!data && idx != unit_kind) return std::unexpected(m.missing("value"));
  return Tagged{name, data};
}

// The callers pass a name that tagged() has already found in the same list, so the final 0 is not
// reached through them.
std::size_t index_of(const std::vector<std::string_view>& names, const std::string& n) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == n) return i;
  return 0;
}

R<Filter> filter(const Value& v) {
  TRY(t, tagged(v, "adjacently tagged enum Filter", kFilterNames, 0));
  Filter f;
  f.kind = static_cast<Filter::Kind>(index_of(kFilterNames, t.name->text));
  if (f.kind == Filter::Kind::kNone) {
    // "none" may omit its value or give null; anything else is a fault.
    if (t.data && t.data->type != Type::kNull)
      return std::unexpected(json::invalid_type(*t.data, "unit variant Filter::None"));
    return f;
  }
  if (f.kind == Filter::Kind::kHeaderEq) {
    // The value can be dereferenced here and below because tagged() lets only "none" go without
    // one.
    TRY(p, pair_list(*t.data));
    f.pairs = std::move(p);
  } else {
    TRY(l, string_list(*t.data));
    f.list = std::move(l);
  }
  return f;
}

// Unlike filters and actions, the tag sits beside the data: {"type": "header", "header_name":
// "x-id"}, or ["header", "x-id"] as an array. The string ends up in k.value, which is a header
// name for one kind and the fixed key for the other.
R<KeyStrategy> key_strategy(const Value& v) {
  const char* expected = "internally tagged enum KeyStrategy";
  KeyStrategy k;
  if (v.type == Type::kArray) {
    if (v.items.empty()) return std::unexpected(json::invalid_length(v, 0, expected));
    TRY(idx, variant_index(v.items[0], kKeyNames));
    k.kind = static_cast<KeyStrategy::Kind>(idx);
    if (k.kind == KeyStrategy::Kind::kDomain || k.kind == KeyStrategy::Kind::kUri) {
      if (v.items.size() > 1)
        return std::unexpected(json::invalid_type(
            v, k.kind == KeyStrategy::Kind::kDomain ? "unit variant KeyStrategy::Domain" : "unit variant KeyStrategy::Uri"));
      return k;
    }
    const char* what = k.kind == KeyStrategy::Kind::kHeader ? "struct variant KeyStrategy::Header with 1 element"
                                                            : "struct variant KeyStrategy::Fixed with 1 element";
    // Only the tag is present at this point, and the length reported counts the elements after it,
    // hence 0.
    if (v.items.size() < 2) return std::unexpected(json::invalid_length(v, 0, what));
    TRY(s, json::as_string(v.items[1]));
    if (v.items.size() > 2) return std::unexpected(json::trailing(v.items[2]));
    k.value = std::move(s);
    return k;
  }
  if (v.type != Type::kObject) return std::unexpected(json::invalid_type(v, expected));
  TRY(m, Members::of(v, {"type"}));
  const Value* type = m.get("type");
  if (!type) return std::unexpected(m.missing("type"));
  TRY(idx, variant_index(*type, kKeyNames));
  k.kind = static_cast<KeyStrategy::Kind>(idx);
  if (k.kind == KeyStrategy::Kind::kDomain || k.kind == KeyStrategy::Kind::kUri) return k;
  // The name of the second member depends on the type, so the object is read a second time for it.
  std::string_view field = k.kind == KeyStrategy::Kind::kHeader ? "header_name" : "key";
  TRY(fm, Members::of(v, {field}));
  const Value* fv = fm.get(field);
  if (!fv) return std::unexpected(fm.missing(field));
  TRY(s, json::as_string(*fv));
  k.value = std::move(s);
  return k;
}

// In array form the order is window, maximum, key strategy; [60, 100, ["domain"]] gives a window
// of 60 seconds and 100 requests.
R<RateLimitRule> rate_limit_rule(const Value& v) {
  RateLimitRule r;
  const Value *w, *mx, *ks;
  if (v.type == Type::kArray) {
    const char* what = "struct RateLimitRule with 3 elements";
    if (v.items.size() < 3) return std::unexpected(json::invalid_length(v, v.items.size(), what));
    if (v.items.size() > 3) return std::unexpected(json::trailing(v.items[3]));
    w = &v.items[0];
    mx = &v.items[1];
    ks = &v.items[2];
  } else if (v.type == Type::kObject) {
    TRY(m, Members::of(v, {"window_seconds", "max_requests", "key_strategy"}));
    w = m.get("window_seconds");
    mx = m.get("max_requests");
    ks = m.get("key_strategy");
    if (!w) return std::unexpected(m.missing("window_seconds"));
    if (!mx) return std::unexpected(m.missing("max_requests"));
    if (!ks) return std::unexpected(m.missing("key_strategy"));
  } else {
    return std::unexpected(json::invalid_type(v, "struct RateLimitRule"));
  }
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The pointers are set on both paths that get here, since any other JSON type has already
  // returned.
  TRY(wv, json::as_unsigned(*w, kMax, "u64"));
  TRY(mv, json::as_unsigned(*mx, kMax, "u64"));
  TRY(kv, key_strategy(*ks));
  r.window_seconds = wv;
  r.max_requests = mv;
  r.key_strategy = std::move(kv);
  return r;
}

R<Action> action(const Value& v) {
  // No action may go without its value, so the unit index is the largest size_t, which no position
  // in the list equals.
  TRY(t, tagged(v, "adjacently tagged enum Action", kActionNames, ~std::size_t{0}));
  Action a;
  a.kind = static_cast<Action::Kind>(index_of(kActionNames, t.name->text));
  const Value& d = *t.data;
  switch (a.kind) {
    case Action::Kind::kTimeout: {
      if (d.type != Type::kArray) return std::unexpected(json::invalid_type(d, "tuple variant Action::Timeout"));
      if (d.items.size() < 4)
        return std::unexpected(json::invalid_length(d, d.items.size(), "tuple variant Action::Timeout with 4 elements"));
      // The order is request, read, write, connect, as apply_action reads it. Negative numbers are
      // accepted here and treated as unset when the rule is applied.
      for (int i = 0; i < 4; ++i) {
        TRY(n, json::as_signed(d.items[static_cast<std::size_t>(i)], std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max(), "i32"));
        a.timeout[i] = static_cast<std::int32_t>(n);
      }
      if (d.items.size() > 4) return std::unexpected(json::trailing(d.items[4]));
      break;
    }
    // These three share one string field; a new URL or header name is not checked until the action
    // runs, where a bad one leaves the request as it was.
    case Action::Kind::kRewriteUrl:
    case Action::Kind::kReplaceHost:
    case Action::Kind::kDelHeader: {
      TRY(s, json::as_string(d));
      a.text = std::move(s);
      break;
    }
    case Action::Kind::kAddHeader: {
      if (d.type != Type::kArray) return std::unexpected(json::invalid_type(d, "tuple variant Action::AddHeader"));
      if (d.items.size() < 2)
        return std::unexpected(
            json::invalid_length(d, d.items.size(), "tuple variant Action::AddHeader with 2 elements"));
      // Whether the name and value are legal in a header is decided by apply_action, which warns
      // and skips the action, so a bad pair doesn't fail the whole configuration.
      TRY(n, json::as_string(d.items[0]));
      TRY(val, json::as_string(d.items[1]));
      if (d.items.size() > 2) return std::unexpected(json::trailing(d.items[2]));
      a.text = std::move(n);
      a.value = std::move(val);
      break;
    }
    case Action::Kind::kRetry: {
      TRY(n, json::as_unsigned(d, std::numeric_limits<std::size_t>::max(), "usize"));
      a.retry = n;
      break;
    }
    case Action::Kind::kRateLimit: {
      TRY(r, rate_limit_rule(d));
      a.rate_limit = std::move(r);
      break;
    }
  }
  return a;
}

// Filters are read before actions, whatever their order in the object, so a fault in a filter is
// the one reported. An empty filter list parses, but apply_rules then skips the rule.
R<Config> config(const Value& v) {
  const Value *f, *a;
  if (v.type == Type::kArray) {
    if (v.items.size() < 2)
      return std::unexpected(json::invalid_length(v, v.items.size(), "struct Config with 2 elements"));
    if (v.items.size() > 2) return std::unexpected(json::trailing(v.items[2]));
    f = &v.items[0];
    a = &v.items[1];
  } else if (v.type == Type::kObject) {
    TRY(m, Members::of(v, {"filters", "actions"}));
    f = m.get("filters");
    a = m.get("actions");
    if (!f) return std::unexpected(m.missing("filters"));
    if (!a) return std::unexpected(m.missing("actions"));
  } else {
    return std::unexpected(json::invalid_type(v, "struct Config"));
  }
  Config c;
  if (f->type != Type::kArray) return std::unexpected(json::invalid_type(*f, "a sequence"));
  for (auto& it : f->items) {
    TRY(x, filter(it));
    c.filters.push_back(std::move(x));
  }
  if (a->type != Type::kArray) return std::unexpected(json::invalid_type(*a, "a sequence"));
  for (auto& it : a->items) {
    TRY(x, action(it));
    c.actions.push_back(std::move(x));
  }
  return c;
}

// Prints a list as ["a", "b"], with the strings unescaped.
std::string quoted_list(const std::vector<std::string>& l) {
  std::string s = "[";
  for (std::size_t i = 0; i < l.size(); ++i) s += (i ? ", \"" : "\"") + l[i] + "\"";
  return s + "]";
}

std::string debug_key(const KeyStrategy& k) {
  switch (k.kind) {
    case KeyStrategy::Kind::kDomain: return "Domain";
    case KeyStrategy::Kind::kUri: return "Uri";
    case KeyStrategy::Kind::kHeader: return "Header { header_name: \"" + k.value + "\" }";
    case KeyStrategy::Kind::kFixed: return "Fixed { key: \"" + k.value + "\" }";
  }
  return {};
}

}  // namespace

// All or nothing: the first bad rule fails the whole text and the rules read before it are
// dropped. An empty array is valid and gives an empty list.
std::expected<std::vector<Config>, std::string> parse_rules(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  if (doc->type != Type::kArray) return std::unexpected(json::invalid_type(*doc, "a sequence").text());
  std::vector<Config> out;
  for (auto& it : doc->items) {
    auto c = config(it);
    if (!c) return std::unexpected(c.error().text());
    out.push_back(std::move(*c));
  }
  return out;
}

// One rule that retries GET twice prints as [Config { filters: [Method(["GET"])], actions:
// [Retry(2)] }].
std::string debug_rules(const std::vector<Config>& rules) {
  // Indexed by the numeric value of Filter::Kind, so a new kind needs its entry at the matching
  // place.
  static const char* fnames[] = {"None", "Method", "UriEq", "UriStartsWith", "HasHeader", "HeaderEq"};
  std::string s = "[";
  for (std::size_t r = 0; r < rules.size(); ++r) {
    if (r) s += ", ";
    s += "Config { filters: [";
    for (std::size_t i = 0; i < rules[r].filters.size(); ++i) {
      auto& f = rules[r].filters[i];
      if (i) s += ", ";
      s += fnames[static_cast<int>(f.kind)];
      if (f.kind == Filter::Kind::kHeaderEq) {
        s += "([";
        // Pairs print as HeaderEq([("a", "1"), ("b", "2")]).
        for (std::size_t k = 0; k < f.pairs.size(); ++k)
          s += (k ? ", (\"" : "(\"") + f.pairs[k].first + "\", \"" + f.pairs[k].second + "\")";
        s += "])";
      } else if (f.kind != Filter::Kind::kNone) {
        s += "(" + quoted_list(f.list) + ")";
      }
    }
    s += "], actions: [";
    for (std::size_t i = 0; i < rules[r].actions.size(); ++i) {
      auto& a = rules[r].actions[i];
      if (i) s += ", ";
      switch (a.kind) {
        case Action::Kind::kTimeout:
          s += "Timeout(" + std::to_string(a.timeout[0]) + ", " + std::to_string(a.timeout[1]) + ", " +
               std::to_string(a.timeout[2]) + ", " + std::to_string(a.timeout[3]) + ")";
          break;
        case Action::Kind::kRewriteUrl: s += "RewriteUrl(\"" + a.text + "\")"; break;
        case Action::Kind::kReplaceHost: s += "ReplaceHost(\"" + a.text + "\")"; break;
        case Action::Kind::kDelHeader: s += "DelHeader(\"" + a.text + "\")"; break;
        case Action::Kind::kAddHeader: s += "AddHeader(\"" + a.text + "\", \"" + a.value + "\")"; break;
        case Action::Kind::kRetry: s += "Retry(" + std::to_string(a.retry) + ")"; break;
        case Action::Kind::kRateLimit:
          s += "RateLimit(RateLimitRule { window_seconds: " + std::to_string(a.rate_limit.window_seconds) +
               ", max_requests: " + std::to_string(a.rate_limit.max_requests) +
               ", key_strategy: " + debug_key(a.rate_limit.key_strategy) + " })";
          break;
      }
    }
    s += "] }";
  }
  return s + "]";
}

const FetchSharedState& fetch_shared_state() {
  // Built once, on the first call, and that is thread-safe for a local static. Whoever copies
  // these pointers works on the same store and table, so a layer holding the store sees rules
  // replaced later.
  static const FetchSharedState state{std::make_shared<CloudConfigStore>(), std::make_shared<RateLimitTable>()};
  return state;
}

std::expected<void, std::string> set_cloud_config(std::string_view text) {
  const auto& state = fetch_shared_state();
  // Parsing into a local first means that a bad text returns an error and leaves the current rules
  // in force.
  auto rules = parse_rules(text);
  if (!rules) return std::unexpected("invalid json: " + rules.error());
  // The debug text is built only when events are enabled, and it must be made before the rules are
  // moved into the store below.
  if (events::enabled())
    events::emit({events::Level::kDebug, "zel_net::fetch", "set cloud config: " + debug_rules(*rules), {}, {}});
  // Replaces the whole list rather than merging, so "[]" clears the rules. The rate limit table is
  // not touched here.
  state.store->replace(std::move(*rules));
  return {};
}

}  // namespace zel_net
