// Certificate checks stay on; extra roots come from the engine's opaque data.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rivlet/rivlet.h"
#include "test_executor.h"
#include "testing/http_server.h"
#include "testing/test_ca.h"

namespace {

using namespace std::chrono_literals;

// The DER form of a PEM certificate, as the engine's opaque data takes it.
std::string PemToDer(const std::string& pem) {
  // The BIO reads straight from pem's memory without copying, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::string der;
  if (!cert) return der;
  // A null pointer makes i2d_X509 allocate the output itself, which is why OPENSSL_free releases
  // it below.
  unsigned char* out = nullptr;
  int len = i2d_X509(cert, &out);
  if (len > 0) der.assign(reinterpret_cast<char*>(out), len);
  OPENSSL_free(out);
  X509_free(cert);
  return der;
}

// Shared between the request's callbacks and the waiting Fetch. The initial values carry meaning:
// status 0 means no response started, and code -1 means the error callback did not run.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  int code = -1;
  int internal = 0;
  std::string body;
};

Outcome* Out(Cronet_UrlRequestCallbackPtr cb) {
  return static_cast<Outcome*>(Cronet_UrlRequestCallback_GetClientContext(cb));
}
void Finish(Cronet_UrlRequestCallbackPtr cb) {
  Outcome* o = Out(cb);
  // Notifying while holding the lock keeps the Outcome alive: it sits on Fetch's stack, and Fetch
  // can't return from its wait until this lock is released.
  std::lock_guard<std::mutex> lock(o->mu);
  o->done = true;
  o->cv.notify_all();
}

// The copyable part of Outcome, whose mutex and condition variable prevent returning it by value.
struct Result {
  int status = 0;
  int code = -1;
  int internal = 0;
  std::string body;
};

// Runs one request to its end on an engine created for this call, so roots given to one fetch are
// not part of the next one's parameters. A null root_der leaves the opaque data store unset.
Result Fetch(const std::string& url, const std::string* root_der) {
  Cronet_EnginePtr engine = Cronet_Engine_Create();
  Cronet_EngineParamsPtr params = Cronet_EngineParams_Create();
  if (root_der) {
    Cronet_OpaqueDataPtr blob = Cronet_OpaqueData_Create();
    for (unsigned char c : *root_der) Cronet_OpaqueData_data_add(blob, c);
    Cronet_EngineParams_opaque_data_store_add(params, blob);
    Cronet_OpaqueData_Destroy(blob);
    Cronet_EngineParams_enable_opaque_data_store_set(params, true);
  }
  EXPECT_EQ(Cronet_Engine_StartWithParams(engine, params), Cronet_RESULT_SUCCESS);
  Cronet_EngineParams_Destroy(params);

  Outcome out;
  rivlet_test::ThreadExecutor executor;
  Cronet_UrlRequestCallbackPtr cb = Cronet_UrlRequestCallback_CreateWith(
      nullptr,
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr req, Cronet_UrlResponseInfoPtr info) {
        Out(cb)->status = Cronet_UrlResponseInfo_http_status_code_get(info);
        Cronet_BufferPtr b = Cronet_Buffer_Create();
        // This one buffer serves the whole response: the read callback passes it back for the next
        // read, so a body over 64 bytes arrives in several pieces.
        Cronet_Buffer_InitWithAlloc(b, 64);
        Cronet_UrlRequest_Read(req, b);
      },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr req, Cronet_UrlResponseInfoPtr,
         Cronet_BufferPtr b, uint64_t n) {
        // The count n bounds the copy, as the buffer holds raw bytes without a terminator.
        Out(cb)->body.append(static_cast<char*>(Cronet_Buffer_GetData(b)), n);
        Cronet_UrlRequest_Read(req, b);
      },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) { Finish(cb); },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr, Cronet_ErrorPtr e) {
        Out(cb)->code = Cronet_Error_error_code_get(e);
        Out(cb)->internal = Cronet_Error_internal_error_code_get(e);
        Finish(cb);
      },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) { Finish(cb); });
  // Set before the request starts, because every callback reaches its Outcome through this
  // context.
  Cronet_UrlRequestCallback_SetClientContext(cb, &out);
  Cronet_UrlRequestPtr req = Cronet_UrlRequest_Create();
  Cronet_UrlRequestParamsPtr rp = Cronet_UrlRequestParams_Create();
  EXPECT_EQ(Cronet_UrlRequest_InitWithParams(req, engine, url.c_str(), rp, cb, executor.handle), 0);
  Cronet_UrlRequestParams_Destroy(rp);
  EXPECT_EQ(Cronet_UrlRequest_Start(req), 0);
  {
    std::unique_lock<std::mutex> lock(out.mu);
    // The predicate covers a request that finished before the wait began, when the notification
    // has already passed.
    EXPECT_TRUE(out.cv.wait_for(lock, 30s, [&] { return out.done; }));
  }
  // The request goes before its callback and the engine, and all of them go before out and
  // executor leave scope.
  Cronet_UrlRequest_Destroy(req);
  Cronet_UrlRequestCallback_Destroy(cb);
  Cronet_Engine_Shutdown(engine);
  Cronet_Engine_Destroy(engine);
  Result result;
  result.status = out.status;
  result.code = out.code;
  result.internal = out.internal;
  result.body = out.body;
  return result;
}

// Fetches the same URL three times, changing only the extra root: none, the server's own CA, then
// bytes that are no certificate.
TEST(RivletTlsTest, OpaqueDataRootsAreTrustedAndNothingElseIs) {
  std::unique_ptr<zc::testing::TestCa> ca = zc::testing::TestCa::Create();
  ASSERT_NE(ca, nullptr);
  zc::testing::HttpServer server({.tls = ca.get()});
  ASSERT_TRUE(server.Start());
  server.SetDefaultResponse(zc::testing::ScriptedResponse::Ok("secret"));
  const std::string url = server.Url("/secure");
  const std::string root = PemToDer(ca->ca_cert_pem());
  // Stops here if the conversion failed; an empty root would make the second fetch fail for the
  // wrong reason.
  ASSERT_FALSE(root.empty());
  Result untrusted = Fetch(url, nullptr);
  EXPECT_EQ(untrusted.code, 11);
  EXPECT_EQ(untrusted.internal, -202);
  // Zero shows that the failure came before any response was reported.
  EXPECT_EQ(untrusted.status, 0);

  Result trusted = Fetch(url, &root);
  // Still the initial value, so no error was reported.
  EXPECT_EQ(trusted.code, -1);
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "secret");

  std::string not_a_cert = "junk";
  // Fetch also expects the engine to start, so an unreadable root must neither block startup nor
  // loosen the check.
  Result junk = Fetch(url, &not_a_cert);
  EXPECT_EQ(junk.internal, -202);
}

}  // namespace
