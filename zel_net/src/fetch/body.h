// FetchBody: the body of a request or a response, read frame by frame.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "async/future.h"
#include "lib-rivlet/src/body/mod.h"  // rivlet::RivletBody, Chunk, SizeHint
#include "zel_net/src/fetch/error.h"

namespace zel_net {

using Chunk = rivlet::Chunk;
using rivlet::make_chunk;
using SizeHint = rivlet::SizeHint;

// One read: a data chunk or an error; an empty optional is the end.
using BodyItem = std::expected<Chunk, FetchError>;
using BodyFrame = zc::async::Poll<std::optional<BodyItem>>;

// An owned stream of chunk results.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual BodyFrame poll_next(zc::async::Context& cx) = 0;
};

class FetchBody {
 public:
  static FetchBody full(std::optional<Chunk> chunk = std::nullopt) { return FetchBody(Full{std::move(chunk)}); }
  static FetchBody boxed(std::unique_ptr<BodyStream> s, std::optional<std::uint64_t> remaining = std::nullopt) {
    return FetchBody(Boxed{std::move(s), remaining});
  }
  static FetchBody from_rivlet(rivlet::RivletBody b) { return FetchBody(Rivlet{std::move(b)}); }

  FetchBody(FetchBody&&) noexcept = default;
  FetchBody& operator=(FetchBody&&) noexcept = default;

  BodyFrame poll_frame(zc::async::Context& cx);
  SizeHint size_hint() const;

  bool is_full() const { return std::holds_alternative<Full>(v_); }
  // The bytes of a full body, for copies that share them.
  const std::optional<Chunk>* full_chunk() const {
    auto* f = std::get_if<Full>(&v_);
    return f ? &f->chunk : nullptr;
  }

  struct Next {
    using Output = std::optional<BodyItem>;
    FetchBody* body;
    zc::async::Poll<Output> poll(zc::async::Context& cx) { return body->poll_frame(cx); }
  };
  Next next() { return Next{this}; }

 private:
  struct Full {
    std::optional<Chunk> chunk;
  };
  struct Boxed {
    std::unique_ptr<BodyStream> stream;
    std::optional<std::uint64_t> remaining;
  };
  struct Rivlet {
    rivlet::RivletBody body;
  };
  template <class T>
  explicit FetchBody(T v) : v_(std::move(v)) {}
  std::variant<Full, Boxed, Rivlet> v_;
};

}  // namespace zel_net
