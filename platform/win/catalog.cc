/*
 * Answers whether a file is vouched for by a list of hashes, either the catalogs under the machine
 * root or the md5sums lists of a dpkg database. Both lookups walk a folder of lists, read each
 * candidate whole and compare its lines with a digest of the file. That digest is computed at most
 * once per successful lookup, and only when a list makes it necessary. Failures to read or resolve
 * the file end in an empty digest or a false answer.
 */
#include "win/catalog.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "base/outside_file.h"
#include "win/machine_root.h"

namespace win {

namespace {

// Far beyond any program file a catalog signs; a file past it is not one.
constexpr int64_t kMaxDigestFileSize = int64_t{4} << 30;
// A package's file or digest list.
constexpr int64_t kMaxListFileSize = 64 << 20;

// Hashes in 64 KiB pieces, so memory use does not grow with the file. The result is lower case,
// which EqualsHex relies on.
std::string HexDigest(const std::filesystem::path& file, const EVP_MD* md) {
  base::OpenedOutsideFile in = base::OpenOutsideFile(file, {.max_size = kMaxDigestFileSize, .follow_links = true});
  if (!in.ok()) return "";
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return "";
  std::vector<char> buffer(64 * 1024);
  // Bytes beyond the size the open accepted (a file that grows) are not hashed.
  for (int64_t left = in.size; left > 0;) {
    // Capping at the buffer size also keeps the cast to int in range, as left can be up to 4 GiB.
    const int n = in.file.ReadAtCurrentPos(buffer.data(), static_cast<int>(std::min<int64_t>(left, buffer.size())));
    if (n < 0) return "";
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) return "";
    left -= n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High four bits first: 0xba gives "b", then "a".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// In one read where the size is known: the package lists are read whole for
// every lookup.
std::string ReadWhole(const std::filesystem::path& file) {
  return base::ReadOutsideFile(file, {.max_size = kMaxListFileSize, .follow_links = true}).data;
}

// AnyLine splits at the line feed only, so the carriage return of a CRLF line is removed here. The
// result points into the caller's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Folds only the listed side to lower case; the digest must already be so.
bool EqualsHex(std::string_view listed, const std::string& digest) {
  if (listed.size() != digest.size()) return false;
  for (size_t i = 0; i < listed.size(); ++i) {
    char c = listed[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (c != digest[i]) return false;
  }
  return true;
}

// Calls `line` for each line of the text until it answers true.
template <typename F>
bool AnyLine(std::string_view text, F line) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    if (line(one)) return true;
    // A last line without a line feed has been seen by now. Going on would add 1 to npos, which
    // wraps to 0, removes nothing and loops forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string FileSha256Hex(const std::filesystem::path& file) { return HexDigest(file, EVP_sha256()); }
std::string FileMd5Hex(const std::filesystem::path& file) { return HexDigest(file, EVP_md5()); }

bool IsFileInSystemCatalog(const std::filesystem::path& file) {
  const std::filesystem::path folder = MachineRoot() / kCatalogFolder;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return false;
  std::string digest;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".cat" || !entry.is_regular_file(ec)) continue;
    // Hashing waits for the first .cat file, so a folder without catalogs costs no read of the
    // file.
    if (digest.empty()) digest = FileSha256Hex(file);
    if (digest.empty()) return false;
    const std::string text = ReadWhole(entry.path());
    if (AnyLine(text, [&](std::string_view line) { return EqualsHex(Trim(line), digest); })) return true;
  }
  return false;
}

bool IsFileInPackageDatabase(const std::string& native_path, const std::filesystem::path& root) {
  if (native_path.empty() || native_path.front() != '/') return false;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return false;
  // relative_path drops the leading slash; joining base with an absolute path would discard base
  // and look in the real root.
  const std::filesystem::path file = std::filesystem::canonical(base / std::filesystem::path(native_path).relative_path(), ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return false;
  // Links that point out of the root do not count as the root's files.
  const std::filesystem::path rel = file.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return false;
  std::set<std::string> names = {rel.generic_string()};
  auto it = rel.begin();
  if (it != rel.end() && *it == "usr" && ++it != rel.end()) {
    // /lib -> usr/lib: the package may still name the path under /lib.
    const std::filesystem::path alias = base / *it;
    // For usr/lib/x/libabc.so.1, if base/lib links to base/usr/lib, dropping the four characters
    // "usr/" adds lib/x/libabc.so.1 as a second name.
    if (std::filesystem::is_symlink(alias, ec) && std::filesystem::canonical(alias, ec) == base / "usr" / *it)
      names.insert(rel.generic_string().substr(4));
  }
  const std::filesystem::path info = base / "var/lib/dpkg/info";
  std::string digest;
  for (const auto& entry : std::filesystem::directory_iterator(info, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 8 || name.compare(name.size() - 8, 8, ".md5sums") != 0) continue;
    const std::string text = ReadWhole(entry.path());
    bool mentioned = false;
    // A quick filter that may pass too much, as libabc.so.1 is also found within libabc.so.10; the
    // exact comparison below decides.
    for (const std::string& n : names) mentioned = mentioned || text.find(n) != std::string::npos;
    if (!mentioned) continue;
    bool listed = AnyLine(text, [&](std::string_view line) {
      size_t gap = line.find("  ");
      if (gap == std::string_view::npos) return false;
      if (!names.contains(std::string(Trim(line.substr(gap + 2))))) return false;
      if (digest.empty()) digest = FileMd5Hex(file);
      // Without the emptiness test, a line that starts with its two-space gap would have an empty
      // hash field and match the empty digest of an unreadable file.
      return !digest.empty() && EqualsHex(Trim(line.substr(0, gap)), digest);
    });
    // Another package may list the same path with the right digest, so a mismatch does not end the
    // search.
    if (listed) return true;
  }
  return false;
}

}  // namespace win
