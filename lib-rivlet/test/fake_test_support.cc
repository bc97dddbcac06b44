/*
 * Binds the fake library once, starts the client on it, and turns body frames and the fake's
 * counters into values a test can compare. client() calls fake() before it initialises the client,
 * so the library is already bound by path at that point. Both keep their result in a
 * function-local static, which makes the first call do the work even when threads compete.
 */
#include "lib-rivlet/test/fake_test_support.h"

#include <dlfcn.h>

#include "lib-rivlet/rivlet-sys/src/lib.h"

namespace rivlet::testing {

FakeControls& fake() {
  static FakeControls* controls = [] {
    auto loaded = init_rivlet_library(FAKE_RIVLET_PATH);
    if (!loaded) {
      ADD_FAILURE() << "fake Rivlet did not load: " << loaded.error().system_text;
      // A recorded failure alone would let the test go on with no controls to return.
      std::abort();
    }
    auto* c = new FakeControls;
    // The handle comes from the client's own binding, so the controls act on the same loaded copy
    // that the client calls.
    void* module = (*loaded)->module;
#define FAKE_LOOKUP(ret, name, args) c->name = reinterpret_cast<ret(*) args>(dlsym(module, #name));
    FAKE_RIVLET_CONTROLS(FAKE_LOOKUP)
#undef FAKE_LOOKUP
    return c;
  }();
  return *controls;
}

const RivletClient& client() {
  static bool started = [] {
    fake();
    EngineParams params;
    auto r = RivletClient::init(params, ThreadBuilder{"t:rivlet", std::nullopt});
    if (!r) {
      ADD_FAILURE() << r.error().to_string();
      std::abort();
    }
    return true;
  }();
  (void)started;
  return RivletClient::global();
}

std::string describe(const RivletBody::Frame& f) {
  // The outer optional is the poll result and the inner one the end of the body, so they must be
  // tested in this order before the variant is read.
  if (!f) return "<pending>";
  if (!*f) return "<end>";
  if (auto* c = std::get_if<Chunk>(&**f)) return **c;
  return "<error: " + std::get<RivletError>(**f).to_string() + ">";
}

namespace {
const char* const kFns[] = {"Cronet_UrlRequest_Start", "Cronet_UrlRequest_Cancel", "Cronet_UrlRequest_Read",
                            "Cronet_UrlRequest_FollowRedirect", "Cronet_UrlRequestParams_Destroy",
                            "Cronet_Engine_Create", "Cronet_Engine_Shutdown", "Cronet_Engine_Destroy",
                            "Cronet_Engine_StartWithParams", "Cronet_Executor_CreateWith",
                            "Cronet_UploadDataProvider_Destroy", "Cronet_Error_message_get",
                            "Cronet_Runnable_Run", "Cronet_Runnable_Destroy", "Cronet_Buffer_Destroy",
                            "Cronet_UploadDataSink_OnReadSucceeded", "Cronet_UploadDataSink_OnReadError"};
const char* const kKinds[] = {"request", "callback", "provider", "buffer", "params", "header", "credentials",
                              "engine_params"};
}  // namespace

FakeDelta::FakeDelta() {
  for (auto* f : kFns) calls0_[f] = fake().fake_count(f);
  for (auto* k : kKinds) live0_[k] = fake().fake_live(k);
}
// A function outside kFns has no baseline, and at() throws for it. With a baseline of 3 and a
// count of 5 now, the result is 2.
int FakeDelta::calls(const char* fn) const { return fake().fake_count(fn) - calls0_.at(fn); }
int FakeDelta::live(const char* kind) const { return fake().fake_live(kind) - live0_.at(kind); }

}  // namespace rivlet::testing

