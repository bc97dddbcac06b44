// FetchRequest and FetchResponse, and the typed extension map that carries
// per-request settings from layer to layer.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <typeindex>

#include "async/task.h"
#include "zel_net/src/fetch/body.h"
#include "zel_net/src/fetch/error.h"
#include "zel_net/src/fetch/http.h"

namespace zel_net {

// At most one value per type; the last put wins.
class Extensions {
 public:
  template <class T>
  void put(T v) {
    m_[std::type_index(typeid(T))] = std::move(v);
  }
  template <class T>
  const T* get() const {
    auto it = m_.find(std::type_index(typeid(T)));
    return it == m_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  // Values of `other` replace those of the same type here.
  void extend(const Extensions& other) {
    for (auto& [k, v] : other.m_) m_[k] = v;
  }
  bool empty() const { return m_.empty(); }

 private:
  std::map<std::type_index, std::any> m_;
};

struct RequestId {
  std::string value;
};

// Per-request settings put by the cloud-config layer.
struct RequestTimeouts {
  std::optional<std::int32_t> connect, read, write, request;
};
struct RetryLimit {
  std::uint64_t value = 0;
};
struct IdempotentMarker {};

struct FetchRequest {
  std::string method = "GET";
  Uri uri;
  HttpVersion version = HttpVersion::kHttp11;
  HeaderMap headers;
  Extensions extensions;
  FetchBody body = FetchBody::full();
};

struct FetchResponse {
  std::uint16_t status = 200;
  HttpVersion version = HttpVersion::kHttp11;
  HeaderMap headers;
  Extensions extensions;
  FetchBody body = FetchBody::full();
};

using FetchResult = std::expected<FetchResponse, FetchError>;
using FetchFuture = zc::async::Task<FetchResult>;

bool valid_method(std::string_view m);

}  // namespace zel_net
