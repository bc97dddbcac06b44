/*
 * Plays the collection service for tests and checks the library's output with its own code. Handle
 * splits the URL, opens the sealed body with OpenEnvelope, unzips it when the headers say so,
 * picks a reply by path and records the request. The replies and the recorded requests are shared
 * under one mutex, and each new record wakes WaitFor. The remaining helpers make test keys and
 * read store files back.
 */
#include "tallykit/testsupport/fake_service.h"
#include "base/gzip.h"
#include "base/json_text.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace tallyer_test {
namespace {

// The text of a gzip body; far more than any body the library sends fits.
std::optional<std::string> Inflated(const std::string& body) {
  // The limit is 64 MiB, 67108864 bytes; when nothing comes back, Handle leaves the body discarded
  // and answers 400.
  auto text = base::Gunzip(body, size_t{64} << 20);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// Gives the 64 raw digest bytes, not hex, because OpenEnvelope joins and compares them as bytes.
std::string Sha512(const std::string& d) {
  unsigned char out[64];
  SHA512(reinterpret_cast<const unsigned char*>(d.data()), d.size(), out);
  return std::string(reinterpret_cast<char*>(out), 64);
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High half first, so the byte 0x5a becomes "5a".
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}

int Nib(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PctDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must be present: "%41" gives 4 * 16 + 1 = 65, the letter A, while "%4" is
      // refused. A plus sign stays as it is.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = Nib(s[i + 1]), l = Nib(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// The secret is the XOR of the two tables, byte by byte. SettingsJson writes out the tables, while
// the harness passes this result directly.
std::array<uint8_t, 64> TestKeys::secret() const {
  std::array<uint8_t, 64> s{};
  for (int i = 0; i < 64; ++i) s[i] = table_a[i] ^ table_b[i];
  return s;
}

std::string TestKeys::SettingsJson(const std::string& reg, const std::string& log,
                                   const std::string& rtlog) const {
  nlohmann::json j = {{"envelope_header", Hex(header.data(), 6)},
                      {"envelope_table_a", Hex(table_a.data(), 64)},
                      {"envelope_table_b", Hex(table_b.data(), 64)},
                      {"register_url", reg},
                      {"log_url", log},
                      {"rtlog_url", rtlog}};
  return j.dump();
}

TestKeys MakeTestKeys() {
  TestKeys k;
  // The fixed seed gives the same keys on every run; each byte keeps the low 8 bits of one draw.
  std::mt19937 gen(12345);
  for (auto& b : k.header) b = static_cast<uint8_t>(gen());
  for (auto& b : k.table_a) b = static_cast<uint8_t>(gen());
  for (auto& b : k.table_b) b = static_cast<uint8_t>(gen());
  return k;
}

std::optional<std::string> OpenEnvelope(const TestKeys& keys, const std::string& body) {
  // The layout is 6 header bytes, 32 bytes that feed the key, then whole 16-byte cipher blocks, so
  // the shortest body has 54 bytes. This check also keeps the substr and the pointer offset below
  // in range.
  if (body.size() < 38 + 16 || (body.size() - 38) % 16 != 0) return std::nullopt;
  if (body.compare(0, 6, std::string(reinterpret_cast<const char*>(keys.header.data()), 6)) != 0) {
    return std::nullopt;
  }
  auto sec = keys.secret();
  // Of the 64 bytes derived here, the first 16 are the AES key and the next 16 the IV; the rest go
  // unused.
  std::string k = Sha512(Sha512(body.substr(6, 32)) + std::string(reinterpret_cast<char*>(sec.data()), 64));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       &EVP_CIPHER_CTX_free);
  auto* key = reinterpret_cast<const unsigned char*>(k.data());
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, key + 16);
  // Sized by the whole body, which is 38 bytes more than the ciphertext and so covers the extra
  // block that decryption may need.
  std::string plain(body.size(), '\0');
  int n1 = 0, n2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  if (EVP_DecryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(body.data() + 38),
                        static_cast<int>(body.size() - 38)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n1, &n2) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(n1 + n2));
  // The plain text starts with the SHA-512 of what follows it. Exactly 64 bytes means an empty
  // payload, which still has to match its digest.
  if (plain.size() < 64) return std::nullopt;
  std::string z = plain.substr(64);
  if (Sha512(z) != plain.substr(0, 64)) return std::nullopt;
  return z;
}

// The file holds a count, then that many pairs of key and value, each preceded by its length. A
// repeated key keeps its last value.
std::optional<std::map<std::string, std::string>> ReadStoreFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string b;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.append(buf, n);
  std::fclose(f);
  size_t pos = 0;
  auto u64 = [&](uint64_t* v) {
    if (b.size() - pos < 8) return false;
    *v = 0;
    // Lowest byte first whatever the host's byte order: 02 01 followed by six zeros reads as 258.
    for (int i = 0; i < 8; ++i) *v |= uint64_t(static_cast<unsigned char>(b[pos + i])) << (8 * i);
    pos += 8;
    return true;
  };
  auto bytes = [&](std::string* out) {
    uint64_t n;
    // Compares with the bytes left, since pos + n could wrap round for a huge length.
    if (!u64(&n) || n > b.size() - pos) return false;
    *out = b.substr(pos, n);
    pos += n;
    return true;
  };
  uint64_t count;
  if (!u64(&count)) return std::nullopt;
  std::map<std::string, std::string> out;
  for (uint64_t i = 0; i < count; ++i) {
    std::string k, v;
    if (!bytes(&k) || !bytes(&v)) return std::nullopt;
    out[k] = v;
  }
  return out;
}

void FakeService::SetDeviceIds(uint64_t did, uint64_t iid) {
  std::lock_guard lk(mu_);
  did_ = did;
  iid_ = iid;
}

void FakeService::QueueRegisterReply(Reply r) {
  std::lock_guard lk(mu_);
  register_replies_.push_back(std::move(r));
}

void FakeService::QueueLogReply(Reply r) {
  std::lock_guard lk(mu_);
  log_replies_.push_back(std::move(r));
}

void FakeService::SetSettingsReply(Reply r) {
  std::lock_guard lk(mu_);
  settings_reply_ = std::move(r);
}

// The result points into members and holds until the next call overwrites them, so the caller must
// copy it first.
const tallyer::HttpClientResponse* FakeService::Handle(const char* url, const uint8_t* body, uint64_t len,
                                                       const char* headers_json) {
  RecordedRequest rec;
  std::string u = url ? url : "";
  size_t scheme = u.find("://");
  size_t path_start = u.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string rest = path_start == std::string::npos ? "" : u.substr(path_start);
  size_t q = rest.find('?');
  rec.path = rest.substr(0, q);
  if (q != std::string::npos) {
    std::string qs = rest.substr(q + 1);
    rec.query_ok = qs.ends_with("qv_data=a");
    size_t pos = 0;
    // The <= allows a last round for an empty part, as after a trailing ampersand; it has no
    // equals sign and so clears query_ok.
    while (pos <= qs.size()) {
      size_t amp = qs.find('&', pos);
      std::string part = qs.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      size_t eq = part.find('=');
      auto name = PctDecode(part.substr(0, eq));
      auto value = PctDecode(eq == std::string::npos ? "" : part.substr(eq + 1));
      if (!name || !value || eq == std::string::npos) rec.query_ok = false;
      else rec.query[*name] = *value;
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
  }
  rec.headers = base::ParseJsonText(headers_json ? headers_json : "");
  std::string raw(body ? reinterpret_cast<const char*>(body) : "", body ? len : 0);
  // Stays discarded when opening, unzipping or parsing fails, so all three end in the same 400
  // below.
  rec.body = nlohmann::json::value_t::discarded;
  if (auto z = OpenEnvelope(keys_, raw)) {
    // The object check comes first because value() throws on any other JSON type.
    rec.gzip = rec.headers.is_object() && rec.headers.value("log-encode-type", "") == "gzip";
    std::optional<std::string> text = rec.gzip ? Inflated(*z) : std::optional<std::string>(*z);
    if (text) rec.body = base::ParseJsonText(*text);
  }
  // SetClock takes no lock, so the clock must be set before requests arrive, as the harness does
  // in its constructor.
  rec.time_ms = now_ ? now_() : 0;

  std::lock_guard lk(mu_);
  Reply reply;
  // Tested before the path, so an unreadable body uses up no queued reply.
  if (rec.body.is_discarded()) {
    reply = {400, R"({"message":"bad body"})"};
  } else if (rec.path == "/service/2/device_register/") {
    if (!register_replies_.empty()) {
      reply = register_replies_.front();
      register_replies_.pop_front();
    } else {
      reply = {200, nlohmann::json({{"device_id", did_}, {"install_id", iid_}}).dump()};
    }
  } else if (rec.path == "/service/2/tallyer/") {
    if (!log_replies_.empty()) {
      reply = log_replies_.front();
      log_replies_.pop_front();
    } else {
      reply = {200, R"({"message":"success"})"};
    }
  } else if (rec.path == "/service/2/log_settings/config") {
    // This reply stays set for later requests, unlike the queued ones, which serve once.
    reply = settings_reply_.value_or(Reply{200, R"({"message":"success"})"});
  } else {
    reply = {404, R"({"message":"not found"})"};
  }
  rec.status = reply.status;
  requests_.push_back(std::move(rec));
  // Copied into the member first, because resp_ then points at its text.
  body_ = reply.body;
  resp_.status = reply.status;
  resp_.body = body_.c_str();
  cv_.notify_all();
  return &resp_;
}

std::vector<RecordedRequest> FakeService::Requests() {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::Requests(const std::string& path) {
  std::lock_guard lk(mu_);
  std::vector<RecordedRequest> out;
  for (auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// The predicate runs with mu_ held, so it must not call back into this object. Requests recorded
// earlier count too, and a timeout returns the predicate's last result.
bool FakeService::WaitFor(const std::function<bool(const std::vector<RecordedRequest>&)>& pred,
                          int64_t timeout_ms) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return pred(requests_); });
}

}  // namespace tallyer_test
