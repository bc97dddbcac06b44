// The ten exports. Each returns at once and swallows every error; null
// pointers from the host read as empty texts or are ignored.
#include <openssl/crypto.h>

#include "tallykit/context.h"
#include "tallykit/tallyer.h"
#include "tallykit/util/text.h"

using tallyer::Context;
using tallyer::HostText;

namespace {

// The library's threads run until the process ends and may be sealing a
// pack while the host returns from main: OpenSSL's state has to outlive
// them, so it must not be freed by an exit handler. Set when the library
// is loaded, before the host's own use of OpenSSL can register one.
__attribute__((constructor)) void KeepCryptoStateAtExit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void Tallyer_init(const char* aid, const char* channel) {
  Context::Process().Init(HostText(aid), HostText(channel));
}

__attribute__((visibility("default"))) void Tallyer_setDbDir(const char* dir) {
  if (!dir) return;
  Context::Process().SetDbDir(dir);
}

__attribute__((visibility("default"))) void Tallyer_launch(void) { Context::Process().Launch(); }

__attribute__((visibility("default"))) void Tallyer_terminate(void) { Context::Process().Terminate(); }

__attribute__((visibility("default"))) void Tallyer_setHttpClient(TallyerHttpPost cb) {
  if (!cb) return;
  Context::Process().SetHttpClient(cb);
}

__attribute__((visibility("default"))) void Tallyer_onEvent(const char* name, const char* params_json) {
  std::optional<std::string> params;
  if (params_json) params = HostText(params_json);
  Context::Process().OnEvent(HostText(name), std::move(params));
}

__attribute__((visibility("default"))) void Tallyer_addCustomHeader(const char* key, const char* value) {
  Context::Process().AddCustomHeader(HostText(key), HostText(value));
}

__attribute__((visibility("default"))) uint64_t Tallyer_getDeviceId(void) {
  return Context::Process().GetDeviceId();
}

__attribute__((visibility("default"))) void Tallyer_flush(void) { Context::Process().Flush(); }

__attribute__((visibility("default"))) void Tallyer_registerDidObserver(TallyerDidObserver cb) {
  if (!cb) return;
  Context::Process().RegisterDidObserver(cb);
}

}  // extern "C"
