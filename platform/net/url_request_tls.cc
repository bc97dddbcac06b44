// TLS: the certificate check of each new connection (extra roots, the
// chain and status seen) and the session facts of the response.
#include "net/url_request.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <unordered_map>

#include "net/curl_core.h"
#include "net/trust_store.h"
#include "net/url_request_internal.h"

namespace net {
namespace {

std::mutex g_registry_mutex;
std::unordered_map<uint64_t, URLRequest*>& Registry() {
  static std::unordered_map<uint64_t, URLRequest*> registry;
  return registry;
}

int SslCtxSerialIndex() {
  static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::shared_ptr<const X509Certificate> FromX509(X509* x) {
  if (!x) return nullptr;
  unsigned char* der = nullptr;
  int len = i2d_X509(x, &der);
  if (len <= 0) return nullptr;
  auto cert = X509Certificate::CreateFromDER(
      std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
  OPENSSL_free(der);
  return cert;
}

X509* ParseCertificate(const std::string& blob) {
  BIO* bio = BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (x) return x;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data());
  return d2i_X509(nullptr, &p, static_cast<long>(blob.size()));
}

int CertStatusFromVerifyError(int err) {
  CurlOutcome o;
  o.curl_code = CURLE_PEER_FAILED_VERIFICATION;
  o.ssl_verify_result = err;
  return MapCurlOutcome(o);
}

int VerifyCallback(int preverify_ok, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return preverify_ok;
  uint64_t serial = reinterpret_cast<uintptr_t>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SslCtxSerialIndex()));
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = Registry().find(serial);
  if (it == Registry().end()) return preverify_ok;
  URLRequest::NoteVerification(it->second, store, preverify_ok);
  return preverify_ok;
}

}  // namespace

namespace internal {

void RegisterForTls(uint64_t serial, URLRequest* request) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Registry()[serial] = request;
}

void UnregisterForTls(uint64_t serial) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Registry().erase(serial);
}

}  // namespace internal

void URLRequest::NoteVerification(URLRequest* request, X509_STORE_CTX* store, int ok) {
  SSLInfo& info = request->ssl_info_;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf && (!info.cert || request->verify_hop_start_ != request->hop_start_)) {
    request->verify_hop_start_ = request->hop_start_;
    info = SSLInfo();
    info.cert = FromX509(leaf);
    info.chain.push_back(info.cert);
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
      for (int i = 0; i < sk_X509_num(sent); ++i) {
        X509* x = sk_X509_value(sent, i);
        if (X509_cmp(x, leaf) == 0) continue;
        if (auto c = FromX509(x)) info.chain.push_back(std::move(c));
      }
    }
  }
  if (!ok && info.cert_status == 0)
    info.cert_status = CertStatusFromVerifyError(X509_STORE_CTX_get_error(store));
}

int URLRequest::SslCtxCallback(CURL*, void* ssl_ctx, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_ex_data(ctx, SslCtxSerialIndex(), reinterpret_cast<void*>(uintptr_t{self->serial_}));
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &VerifyCallback);

  std::shared_ptr<TrustStoreSource> source = GetTrustStoreSource();
  if (!source) return CURLE_OK;
  std::vector<std::string> extra = source->GetExtraRootCertificates();
  if (extra.empty()) return CURLE_OK;
  // The loaded store may be shared with other connections, so the extra
  // roots go into a copy of it.
  X509_STORE* old_store = SSL_CTX_get_cert_store(ctx);
  X509_STORE* store = X509_STORE_new();
  if (!store) return CURLE_OK;
  if (old_store) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(old_store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509_OBJECT* o = sk_X509_OBJECT_value(objects, i);
      if (X509_OBJECT_get_type(o) == X509_LU_X509) X509_STORE_add_cert(store, X509_OBJECT_get0_X509(o));
      else if (X509_OBJECT_get_type(o) == X509_LU_CRL) X509_STORE_add_crl(store, X509_OBJECT_get0_X509_CRL(o));
    }
    X509_VERIFY_PARAM_set1(X509_STORE_get0_param(store), X509_STORE_get0_param(old_store));
  }
  char* capath = nullptr;
  if (curl_easy_getinfo(self->easy_, CURLINFO_CAPATH, &capath) == CURLE_OK && capath && *capath)
    X509_STORE_load_path(store, capath);
  for (const std::string& blob : extra) {
    if (X509* x = ParseCertificate(blob)) {
      X509_STORE_add_cert(store, x);
      X509_free(x);
    }
  }
  SSL_CTX_set_cert_store(ctx, store);
  return CURLE_OK;
}

void URLRequest::CaptureTlsInfo() {
  if (!url_.SchemeIs("https")) return;
  struct curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
    return;
  SSL* ssl = static_cast<SSL*>(info->internals);
  SSLInfo out;
  out.cert = FromX509(SSL_get0_peer_certificate(ssl));
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
    for (int i = 0; i < sk_X509_num(chain); ++i)
      if (auto c = FromX509(sk_X509_value(chain, i))) out.chain.push_back(std::move(c));
  }
  if (out.chain.empty() && out.cert) out.chain.push_back(out.cert);
  out.tls_version = SSL_get_version(ssl);
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl))
    out.cipher_suite = SSL_CIPHER_get_name(cipher);
  if (out.cert) ssl_info_ = std::move(out);
}

}  // namespace net
