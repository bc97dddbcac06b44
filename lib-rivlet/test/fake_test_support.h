// Test support: the fake Rivlet loaded through the client's own binding,
// its controls, the client started on it, and a hand poller.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "async/future.h"
#include "lib-rivlet/src/client/mod.h"
#include "lib-rivlet/test/fake_rivlet.h"

namespace rivlet::testing {

struct FakeControls {
#define FAKE_FIELD(ret, name, args) ret(*name) args = nullptr;
  FAKE_RIVLET_CONTROLS(FAKE_FIELD)
#undef FAKE_FIELD
};

// Loads the fake (once per process) and returns its controls.
FakeControls& fake();
// The client, started on the fake with an executor thread "t:rivlet".
const RivletClient& client();

struct CountingWaker : zc::async::Wakeable {
  std::atomic<int> wakes{0};
  void wake() override { ++wakes; }
};

struct Poller {
  std::shared_ptr<CountingWaker> waker = std::make_shared<CountingWaker>();
  zc::async::Context cx{zc::async::Waker(waker)};
  template <class F>
  auto operator()(F& f) {
    zc::async::coop::reset_budget();
    return f.poll(cx);
  }
  // The next frame of a body.
  RivletBody::Frame frame(RivletBody& b) {
    zc::async::coop::reset_budget();
    return b.poll_frame(cx);
  }
};

// Text of a data frame, "<end>", "<pending>" or "<error: text>".
std::string describe(const RivletBody::Frame& f);

// Counts of the fake's calls and live objects since construction.
class FakeDelta {
 public:
  FakeDelta();
  int calls(const char* fn) const;
  int live(const char* kind) const;

 private:
  std::map<std::string, int> calls0_, live0_;
};

}  // namespace rivlet::testing
