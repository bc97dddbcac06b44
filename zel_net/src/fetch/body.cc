/*
 * Hands out a body's data one frame at a time, whichever of three sources holds it, and reports
 * its size. A chunk held in memory is given once and then reads as the end, a boxed stream counts
 * its remaining length down, and the Rivlet client's errors are turned into FetchError.
 */
#include "zel_net/src/fetch/body.h"

namespace zel_net {

BodyFrame FetchBody::poll_frame(zc::async::Context& cx) {
  if (auto* f = std::get_if<Full>(&v_)) {
    if (!f->chunk) return std::optional<BodyItem>();
    Chunk c = std::move(*f->chunk);
    f->chunk.reset();
    return std::optional<BodyItem>(BodyItem(std::move(c)));
  }
  if (auto* b = std::get_if<Boxed>(&v_)) {
    auto r = b->stream->poll_next(cx);
    // Pending, the end and errors leave the count alone. 5 left and a chunk of 8 gives 0, not a
    // wrapped number.
    if (r && *r && **r && b->remaining) {
      std::uint64_t n = (***r)->size();
      *b->remaining = n > *b->remaining ? 0 : *b->remaining - n;
    }
    return r;
  }
  auto& rb = std::get<Rivlet>(v_).body;
  auto r = rb.poll_frame(cx);
  if (!r) return std::nullopt;
  if (!*r) return std::optional<BodyItem>();
  if (auto* c = std::get_if<Chunk>(&**r)) return std::optional<BodyItem>(BodyItem(std::move(*c)));
  return std::optional<BodyItem>(
      BodyItem(std::unexpected(FetchError::Rivlet(std::move(std::get<rivlet::RivletError>(**r))))));
}

SizeHint FetchBody::size_hint() const {
  if (auto* f = std::get_if<Full>(&v_)) {
    std::uint64_t n = f->chunk ? (*f->chunk)->size() : 0;
    return SizeHint{n, n};
  }
  if (auto* b = std::get_if<Boxed>(&v_)) {
    if (b->remaining) return SizeHint{*b->remaining, *b->remaining};
    return SizeHint{};
  }
  return std::get<Rivlet>(v_).body.size_hint();
}

}  // namespace zel_net
