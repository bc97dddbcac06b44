// TLS: the certificate check of each new connection (extra roots, the
// chain and status seen) and the session facts of the response.
#include "net/url_request.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <unordered_map>

#include "net/curl_core.h"
#include "net/trust_store.h"
#include "net/url_request_internal.h"

namespace net {
namespace {

// Guards the registry, and is also held while VerifyCallback uses a request it found there, so
// UnregisterForTls returns only when a running check is done with the pointer.
std::mutex g_registry_mutex;
std::unordered_map<uint64_t, URLRequest*>& Registry() {
  static std::unordered_map<uint64_t, URLRequest*> registry;
  return registry;
}

// The index is reserved once for the process; a static local makes that happen once even when
// threads race.
int SslCtxSerialIndex() {
  static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Goes through the DER encoding, which OpenSSL allocates and which is freed here. Returns null for
// a null or unencodable certificate and leaves `x` with the caller.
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

// Tries PEM first, then DER; null when it is neither. The caller owns the result. A failed attempt
// leaves entries in OpenSSL's error queue, which SharedRoots clears.
X509* ParseCertificate(const std::string& blob) {
  BIO* bio = BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (x) return x;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data());
  return d2i_X509(nullptr, &p, static_cast<long>(blob.size()));
}

// Poses as a failed libcurl transfer, so that a verify error maps to the same net error here as it
// does there.
int CertStatusFromVerifyError(int err) {
  CurlOutcome o;
  o.curl_code = CURLE_PEER_FAILED_VERIFICATION;
  o.ssl_verify_result = err;
  return MapCurlOutcome(o);
}

// OpenSSL may call this several times in one handshake. It only takes notes: preverify_ok is
// returned unchanged, so the verdict stays OpenSSL's own, and a serial no longer registered just
// means that nothing is noted.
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
  // The start time tells one hop from the next. On the first call of a new hop everything is
  // reset, the status included, so a redirect does not keep the certificate of the server before
  // it.
  if (leaf && (!info.cert || request->verify_hop_start_ != request->hop_start_)) {
    request->verify_hop_start_ = request->hop_start_;
    info = SSLInfo();
    info.cert = FromX509(leaf);
    info.chain.push_back(info.cert);
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
      for (int i = 0; i < sk_X509_num(sent); ++i) {
        X509* x = sk_X509_value(sent, i);
        // The list the server sent may hold the leaf too, which already stands first in the chain.
        if (X509_cmp(x, leaf) == 0) continue;
        if (auto c = FromX509(x)) info.chain.push_back(std::move(c));
      }
    }
  }
  // The first failure of a hop is kept; later ones do not overwrite it.
  if (!ok && info.cert_status == 0)
    info.cert_status = CertStatusFromVerifyError(X509_STORE_CTX_get_error(store));
}

namespace {

// libcurl's own bundle and folder, asked once.
struct SystemCaLocations {
  std::string file;
  std::string path;
};

// The strings belong to the easy handle, so they are copied before the cleanup. `value` is set
// back to null so that the first answer cannot pass for the second.
const SystemCaLocations& SystemLocations() {
  static const SystemCaLocations locations = [] {
    SystemCaLocations out;
    if (CURL* easy = curl_easy_init()) {
      char* value = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &value) == CURLE_OK && value) out.file = value;
      value = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &value) == CURLE_OK && value) out.path = value;
      curl_easy_cleanup(easy);
    }
    return out;
  }();
  return locations;
}

// The roots are parsed once and kept, made again only when the extras or
// the bundle file change; each connection gets a store of its own filled
// from them (libcurl sets its flags on it), where loading the system's
// bundle for every connection cost more than the handshake.
struct ParsedRoots {
  size_t key = 0;
  bool built = false;
  std::vector<X509*> certificates;
};

std::mutex g_roots_mutex;

// Each certificate returned carries a reference of its own that the caller has to free. The key
// covers the bundle's name, size and change time and the extra blobs, so replacing the file or
// adding a root leads to a new parse.
std::vector<X509*> SharedRoots(const std::vector<std::string>& extra) {
  const SystemCaLocations& system = SystemLocations();
  size_t key = std::hash<std::string>()(system.file);
  auto mix = [&key](size_t v) { key ^= v + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2); };
  for (const std::string& blob : extra) mix(std::hash<std::string>()(blob));
  struct stat st {};
  if (!system.file.empty() && ::stat(system.file.c_str(), &st) == 0) {
    mix(static_cast<size_t>(st.st_size));
    mix(static_cast<size_t>(st.st_mtim.tv_sec) * 1000000007ULL + static_cast<size_t>(st.st_mtim.tv_nsec));
  }
  // Kept for the process's life (never destroyed, so a connection on
  // another thread at exit still finds it).
  static ParsedRoots& roots = *new ParsedRoots();
  std::lock_guard lock(g_roots_mutex);
  if (!roots.built || roots.key != key) {
    // Drops only the cache's references; stores filled earlier hold their own and stay usable.
    for (X509* x : roots.certificates) X509_free(x);
    roots = {key, true, {}};
    if (!system.file.empty()) {
      if (BIO* bio = BIO_new_file(system.file.c_str(), "r")) {
        while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) roots.certificates.push_back(x);
        BIO_free(bio);
      }
    }
    for (const std::string& blob : extra) {
      if (X509* x = ParseCertificate(blob)) roots.certificates.push_back(x);
    }
    // Reading PEM to the end of the file always leaves an error behind, and a later TLS call on
    // this thread could take it for its own.
    ERR_clear_error();
  }
  // Done under the lock: otherwise another thread could rebuild the cache and free these before
  // the caller has them.
  for (X509* x : roots.certificates) X509_up_ref(x);
  return roots.certificates;
}

X509_STORE* NewRootStore(const std::vector<std::string>& extra) {
  X509_STORE* store = X509_STORE_new();
  std::vector<X509*> roots = SharedRoots(extra);
  // The store takes its own reference, so the one from SharedRoots is freed either way, also when
  // no store could be made.
  for (X509* x : roots) {
    if (store) X509_STORE_add_cert(store, x);
    X509_free(x);
  }
  if (!store) return nullptr;
  const std::string& path = SystemLocations().path;
  // The folder is searched during verification, not parsed here, so it has no part in the cached
  // roots.
  if (!path.empty()) X509_STORE_load_path(store, path.c_str());
  ERR_clear_error();
  return store;
}

}  // namespace

int URLRequest::SslCtxCallback(CURL*, void* ssl_ctx, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // The serial is stored, not the pointer: a check that comes after the request has gone then
  // finds no entry instead of a dangling address.
  SSL_CTX_set_ex_data(ctx, SslCtxSerialIndex(), reinterpret_cast<void*>(uintptr_t{self->serial_}));
  // Keeps the verify mode libcurl chose and adds only the callback.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &VerifyCallback);
  if (!self->trust_source_) return CURLE_OK;
  // The source is read for every connection, so an added root counts from
  // the next one on.
  std::vector<std::string> extra = self->trust_source_->GetExtraRootCertificates();
  // The context takes ownership of the store and releases the one it had. If none could be made,
  // libcurl's own stays in place.
  if (X509_STORE* store = NewRootStore(extra)) SSL_CTX_set_cert_store(ctx, store);
  return CURLE_OK;
}

// Reads the facts from the live session, which also works on a reused connection, where no
// certificate check runs. Without an OpenSSL session or a peer certificate, ssl_info_ stays as it
// was.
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
