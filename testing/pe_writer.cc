/*
 * Builds small Windows executables in memory, optionally with a version resource, and signs files
 * on disk by running osslsigncode. WritePeWithProductName fills a VersionResource and hands it to
 * WritePeImage, which has WriteVersionInfo nest the version blocks and ResourceSection wrap them
 * in a resource tree. Sizes and offsets are worked out before the headers are written, so the
 * order and width of the appended fields must agree with that arithmetic. SignPeFile shares no
 * state with the writers and needs its input as a file.
 */
#include "testing/pe_writer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zc::testing {
namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kHeaderOffset = 0x80;

// Append-only little-endian buffer. SetU16 and SetU32 patch bytes that are already written and do
// not check bounds, so the place must have been filled first.
class Bytes {
 public:
  void U8(uint8_t v) { data_.push_back(v); }
  void U16(uint16_t v) {
    U8(v & 0xff);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xffff);
    U16(v >> 16);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  // Each input byte becomes one UTF-16 unit, followed by a zero unit: "ab" gives 61 00 62 00 00
  // 00. That is right for ASCII; a multi-byte UTF-8 character would turn into several units.
  void Wide(const std::string& ascii) {
    for (char c : ascii) U16(static_cast<unsigned char>(c));
    U16(0);
  }
  void Append(const std::vector<uint8_t>& more) { data_.insert(data_.end(), more.begin(), more.end()); }
  // Alignment counts from the start of this buffer, so it holds in the final file only if the
  // buffer is itself placed at an aligned offset.
  void PadTo(size_t alignment) {
    while (data_.size() % alignment) U8(0);
  }
  void SetU16(size_t at, uint16_t v) {
    data_[at] = v & 0xff;
    data_[at + 1] = v >> 8;
  }
  void SetU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + i] = (v >> (8 * i)) & 0xff;
  }
  size_t size() const { return data_.size(); }
  std::vector<uint8_t>& data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// Rounds up to a multiple of a: 3 with 0x200 gives 0x200, while 0 and exact multiples stay as they
// are.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// One version block: header, key, padding, value, padding, children; the
// length counts everything but the padding after the last child.
std::vector<uint8_t> Block(const std::string& key, uint16_t type, const std::vector<uint8_t>& value,
                           uint16_t value_length, const std::vector<std::vector<uint8_t>>& children) {
  Bytes b;
  // Placeholder for the length, patched once the size is known. The field has 16 bits, so a block
  // must stay under 64 KiB.
  b.U16(0);
  b.U16(value_length);
  b.U16(type);
  b.Wide(key);
  b.PadTo(4);
  b.Append(value);
  for (const std::vector<uint8_t>& child : children) {
    // Padding goes before a child, which leaves none after the last one. As children start on
    // multiples of 4, their inner padding stays aligned in the parent too.
    b.PadTo(4);
    b.Append(child);
  }
  b.SetU16(0, static_cast<uint16_t>(b.size()));
  return std::move(b.data());
}

std::vector<uint8_t> WideValue(const std::string& text) {
  Bytes b;
  b.Wide(text);
  return std::move(b.data());
}

std::vector<uint8_t> ResourceSection(const std::vector<uint8_t>& version, uint32_t section_rva) {
  // Type directory -> name directory -> language directory -> data entry.
  Bytes b;
  // Writes a 16-byte directory header, with no named entries and one ID entry, and then that
  // 8-byte entry: 24 bytes in all, which gives the offsets 0, 24 and 48 below.
  auto directory = [&b](uint16_t id, uint32_t target) {
    b.U32(0);
    b.U32(0);
    b.U16(0);
    b.U16(0);
    b.U16(0);
    b.U16(1);
    b.U32(id);
    b.U32(target);
  };
  // The high bit marks an offset to another directory; without it, as in the third call, the
  // offset leads to the data entry at 3 * 24 = 72. Type 16 is a version resource.
  directory(16, 0x80000000u | 24);
  directory(1, 0x80000000u | 48);
  directory(0x0409, 72);
  // Unlike the offsets above, which count from the section start, this is an address in the loaded
  // image. The data follows the 16-byte entry: 72 + 16 = 88.
  b.U32(section_rva + 88);
  b.U32(static_cast<uint32_t>(version.size()));
  b.U32(0);
  b.U32(0);
  b.Append(version);
  return std::move(b.data());
}

}  // namespace

std::vector<uint8_t> WriteVersionInfo(const VersionResource& version) {
  Bytes fixed;
  fixed.U32(0xFEEF04BD);
  fixed.U32(0x00010000);
  fixed.U32(0x00010000);  // file version
  fixed.U32(0x00010000);
  fixed.U32(version.product_version_ms);
  fixed.U32(version.product_version_ls);
  // Six values precede these seven, making the 13 double words (52 bytes) of a VS_FIXEDFILEINFO.
  for (int i = 0; i < 7; ++i) fixed.U32(0);
  std::vector<std::vector<uint8_t>> top;
  if (!version.tables.empty()) {
    std::vector<std::vector<uint8_t>> tables;
    for (const VersionStringTable& table : version.tables) {
      std::vector<std::vector<uint8_t>> strings;
      for (const auto& [key, value] : table.strings)
        strings.push_back(Block(key, 1, WideValue(value), static_cast<uint16_t>(value.size() + 1), {}));
      tables.push_back(Block(table.key, 1, {}, 0, strings));
    }
    top.push_back(Block("StringFileInfo", 1, {}, 0, tables));
  }
  if (!version.translations.empty()) {
    Bytes value;
    for (const auto& [language, code_page] : version.translations) {
      value.U16(language);
      value.U16(code_page);
    }
    // This value is binary, so its length is in bytes: four for each language and code page pair.
    uint16_t length = static_cast<uint16_t>(value.size());
    top.push_back(Block("VarFileInfo", 1, {}, 0, {Block("Translation", 0, value.data(), length, {})}));
  }
  return Block("VS_VERSION_INFO", 0, fixed.data(), static_cast<uint16_t>(fixed.size()), top);
}

std::vector<uint8_t> WritePeImage(const PeOptions& options) {
  const bool plus = options.pe32_plus;
  // The sixteen 8-byte data directories take 128 bytes; the fields before them take 112 in PE32+
  // and 96 in PE32.
  const uint16_t optional_size = plus ? 240 : 224;
  const uint16_t sections = options.version ? 2 : 1;
  // Signature, file header, optional header and 40 bytes per section header. PE32+ with two
  // sections: 128 + 4 + 20 + 240 + 80 = 472, rounded up to 0x200.
  const uint32_t headers_end = kHeaderOffset + 4 + 20 + optional_size + 40u * sections;
  const uint32_t size_of_headers = AlignUp(headers_end, kFileAlignment);

  std::vector<uint8_t> code = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret
  const uint32_t code_rva = kSectionAlignment;
  const uint32_t code_raw = size_of_headers;
  const uint32_t code_raw_size = AlignUp(static_cast<uint32_t>(code.size()), kFileAlignment);
  // The three code bytes fit one 0x1000 page, so resources start at 0x2000. ResourceSection stores
  // this address, which is why it is settled before the section is built.
  const uint32_t rsrc_rva = code_rva + kSectionAlignment;
  const uint32_t rsrc_raw = code_raw + code_raw_size;
  std::vector<uint8_t> rsrc;
  if (options.version) rsrc = ResourceSection(WriteVersionInfo(*options.version), rsrc_rva);
  const uint32_t rsrc_raw_size = AlignUp(static_cast<uint32_t>(rsrc.size()), kFileAlignment);
  const uint32_t image_size =
      options.version ? rsrc_rva + AlignUp(static_cast<uint32_t>(rsrc.size()), kSectionAlignment)
                      : code_rva + kSectionAlignment;

  Bytes b;
  b.U16(0x5A4D);  // "MZ"
  while (b.size() < 0x3C) b.U8(0);
  b.U32(kHeaderOffset);
  while (b.size() < kHeaderOffset) b.U8(0);
  b.U32(0x00004550);  // "PE\0\0"
  b.U16(plus ? 0x8664 : 0x014C);
  b.U16(sections);
  // Time stamp and symbol table fields stay zero, so equal options give identical bytes.
  b.U32(0);
  b.U32(0);
  b.U32(0);
  b.U16(optional_size);
  b.U16(plus ? 0x0022 : 0x0102);
  // Optional header.
  b.U16(plus ? 0x20B : 0x10B);
  b.U8(14);
  b.U8(0);
  b.U32(code_raw_size);
  b.U32(rsrc_raw_size);
  b.U32(0);
  b.U32(code_rva);
  b.U32(code_rva);
  // Both branches write 8 bytes, as PE32+ has no base-of-data field but a wider image base. The
  // fields after them therefore sit at the same offsets in both formats.
  if (plus) {
    b.U64(0x140000000ull);
  } else {
    b.U32(rsrc_rva);  // base of data
    b.U32(0x00400000);
  }
  b.U32(kSectionAlignment);
  b.U32(kFileAlignment);
  b.U16(6);
  b.U16(0);
  b.U16(0);
  b.U16(0);
  b.U16(6);
  b.U16(0);
  b.U32(0);
  b.U32(image_size);
  b.U32(size_of_headers);
  b.U32(0);  // checksum
  b.U16(3);  // console
  b.U16(0x8160);
  // Stack and heap reserve and commit sizes, 8 bytes each in PE32+ and 4 in PE32; these 16 extra
  // bytes are the whole difference between 240 and 224.
  for (int i = 0; i < 4; ++i) plus ? b.U64(0x100000) : b.U32(0x100000);
  b.U32(0);
  b.U32(16);
  for (int i = 0; i < 16; ++i) {
    // Index 2 is the resource directory. Its size is the unpadded one.
    if (i == 2 && options.version) {
      b.U32(rsrc_rva);
      b.U32(static_cast<uint32_t>(rsrc.size()));
    } else {
      b.U32(0);
      b.U32(0);
    }
  }
  auto section = [&b](const char* name, uint32_t virtual_size, uint32_t rva, uint32_t raw_size, uint32_t raw,
                      uint32_t characteristics) {
    // The name field is exactly 8 bytes, zero-filled, so a name may have at most eight characters.
    char padded[8] = {};
    std::memcpy(padded, name, std::strlen(name));
    for (char c : padded) b.U8(static_cast<uint8_t>(c));
    b.U32(virtual_size);
    b.U32(rva);
    b.U32(raw_size);
    b.U32(raw);
    b.U32(0);
    b.U32(0);
    b.U16(0);
    b.U16(0);
    b.U32(characteristics);
  };
  section(".text", static_cast<uint32_t>(code.size()), code_rva, code_raw_size, code_raw, 0x60000020);
  if (options.version)
    section(".rsrc", static_cast<uint32_t>(rsrc.size()), rsrc_rva, rsrc_raw_size, rsrc_raw, 0x40000040);
  // Each padding step has to end at the offset announced in the headers: here at code_raw, and
  // after the code at rsrc_raw.
  b.PadTo(kFileAlignment);
  b.Append(code);
  b.PadTo(kFileAlignment);
  if (options.version) {
    b.Append(rsrc);
    b.PadTo(kFileAlignment);
  }
  return std::move(b.data());
}

std::vector<uint8_t> WritePeWithProductName(const std::string& product_name) {
  VersionResource version;
  VersionStringTable table;
  table.strings.push_back({"CompanyName", "Zel Test Works"});
  // An empty name leaves the key out altogether; the table still exists because of CompanyName.
  if (!product_name.empty()) table.strings.push_back({"ProductName", product_name});
  version.tables.push_back(table);
  return WritePeImage({.pe32_plus = true, .version = version});
}

bool SignPeFile(const std::filesystem::path& in, const std::filesystem::path& out,
                const std::filesystem::path& cert, const std::filesystem::path& key, bool nest,
                std::string* error) {
  std::filesystem::path log = out;
  log += ".log";
  std::vector<std::string> args = {"osslsigncode", "sign"};
  if (nest) args.push_back("-nest");
  for (const std::string& arg : {std::string("-certs"), cert.string(), std::string("-key"), key.string(),
                                 std::string("-h"), std::string("sha256"), std::string("-in"), in.string(),
                                 std::string("-out"), out.string()})
    args.push_back(arg);
  // The pointers lead into the strings of args, which must not change from here until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::error_code ec;
  // Clears an earlier result so that it cannot pass for this run's. It happens before signing, so
  // in and out must be different files.
  std::filesystem::remove(out, ec);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child carries out these actions in order: standard output must already be the log when
  // standard error is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, "osslsigncode", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool ok = rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok && error) {
    // The log has to be read before it is removed below, which happens on success as well as on
    // failure.
    std::ifstream text(log);
    std::stringstream all;
    all << text.rdbuf();
    *error = rc != 0 ? "osslsigncode could not be started: " + std::string(std::strerror(rc)) : all.str();
  }
  std::filesystem::remove(log, ec);
  return ok;
}

}  // namespace zc::testing
