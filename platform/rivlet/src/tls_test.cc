// Certificate checks stay on; extra roots come from the engine's opaque data.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rivlet/rivlet.h"
#include "test_executor.h"

namespace {

using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1 that can serve as its own root.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string der;

  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("rivlet test root"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    unsigned char* out = nullptr;
    int len = i2d_X509(cert, &out);
    der.assign(reinterpret_cast<char*>(out), len);
    OPENSSL_free(out);
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Answers every connection with one fixed response over TLS.
class TlsServer {
 public:
  explicit TlsServer(const SelfSigned& id) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, id.cert);
    SSL_CTX_use_PrivateKey(ctx_, id.key);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TlsServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/secure"; }

 private:
  void Loop() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, n);
        }
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret";
        SSL_write(ssl, resp.data(), static_cast<int>(resp.size()));
        SSL_shutdown(ssl);
      }
      ERR_clear_error();
      SSL_free(ssl);
      close(c);
    }
  }
  SSL_CTX* ctx_;
  int fd_;
  int port_;
  std::thread thread_;
};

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
  std::lock_guard<std::mutex> lock(o->mu);
  o->done = true;
  o->cv.notify_all();
}

struct Result {
  int status = 0;
  int code = -1;
  int internal = 0;
  std::string body;
};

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
        Cronet_Buffer_InitWithAlloc(b, 64);
        Cronet_UrlRequest_Read(req, b);
      },
      [](Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr req, Cronet_UrlResponseInfoPtr,
         Cronet_BufferPtr b, uint64_t n) {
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
  Cronet_UrlRequestCallback_SetClientContext(cb, &out);
  Cronet_UrlRequestPtr req = Cronet_UrlRequest_Create();
  Cronet_UrlRequestParamsPtr rp = Cronet_UrlRequestParams_Create();
  EXPECT_EQ(Cronet_UrlRequest_InitWithParams(req, engine, url.c_str(), rp, cb, executor.handle), 0);
  Cronet_UrlRequestParams_Destroy(rp);
  EXPECT_EQ(Cronet_UrlRequest_Start(req), 0);
  {
    std::unique_lock<std::mutex> lock(out.mu);
    EXPECT_TRUE(out.cv.wait_for(lock, 30s, [&] { return out.done; }));
  }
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

TEST(RivletTlsTest, OpaqueDataRootsAreTrustedAndNothingElseIs) {
  SelfSigned id;
  TlsServer server(id);
  Result untrusted = Fetch(server.Url(), nullptr);
  EXPECT_EQ(untrusted.code, 11);
  EXPECT_EQ(untrusted.internal, -202);
  EXPECT_EQ(untrusted.status, 0);

  Result trusted = Fetch(server.Url(), &id.der);
  EXPECT_EQ(trusted.code, -1);
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "secret");

  std::string not_a_cert = "junk";
  Result junk = Fetch(server.Url(), &not_a_cert);
  EXPECT_EQ(junk.internal, -202);
}

}  // namespace
