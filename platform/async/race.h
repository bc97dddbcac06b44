// Two-way race: polls both futures, in an order chosen at random at every
// poll, and yields the first that is ready; the other one is dropped with
// the race.
#pragma once

#include <cstdint>
#include <variant>

#include "async/future.h"

namespace zc::async {

// True or false with even odds; per thread, seedable for reproducible runs.
bool random_bit();
void seed_random(std::uint64_t seed);

template <Future A, Future B>
class Race {
 public:
  using Output = std::variant<typename A::Output, typename B::Output>;
  Race(A a, B b) : a_(std::move(a)), b_(std::move(b)) {}

  Poll<Output> poll(Context& cx) {
    if (random_bit()) {
      if (auto r = poll_a(cx)) return r;
      return poll_b(cx);
    }
    if (auto r = poll_b(cx)) return r;
    return poll_a(cx);
  }

 private:
  Poll<Output> poll_a(Context& cx) {
    if (auto r = a_.poll(cx)) return Output(std::in_place_index<0>, std::move(*r));
    return std::nullopt;
  }
  Poll<Output> poll_b(Context& cx) {
    if (auto r = b_.poll(cx)) return Output(std::in_place_index<1>, std::move(*r));
    return std::nullopt;
  }
  A a_;
  B b_;
};

template <Future A, Future B>
Race<A, B> race(A a, B b) {
  return Race<A, B>(std::move(a), std::move(b));
}

}  // namespace zc::async
