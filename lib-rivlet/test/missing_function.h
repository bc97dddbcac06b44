// The check shared by the tests against the fake and the real library that
// lack Cronet_UrlRequest_GetRequestLog: loading and starting work, and only
// calling the missing function panics. Run it in a death test (it loads a
// library into the process for good).
#pragma once

#include <string>

#include "async/panic.h"
#include "lib-rivlet/rivlet-sys/src/dynsys.h"
#include "lib-rivlet/rivlet-sys/src/lib.h"
#include "lib-rivlet/src/client/mod.h"

namespace rivlet::testing {

inline bool MissingRequestLogFailsOnlyWhenCalled(const char* library_path) {
  bool ok = init_rivlet_library(library_path).has_value();
  EngineParams params;
  ok &= RivletClient::init(params, {"t:rivlet", std::nullopt}).has_value();
  UrlRequest req = UrlRequest::adopt(sys::Cronet_UrlRequest_Create());
  try {
    (void)req.request_log();
    ok = false;
  } catch (const zc::async::Panic& p) {
    ok &= std::string(p.what()).starts_with("Expected function, got error.: ");
  }
  return ok;
}

}  // namespace rivlet::testing
