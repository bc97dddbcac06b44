/*
 * Builds a minidump in memory as one growing byte string. Room for the header and directory is
 * reserved first, names and module records are appended behind it, and both structs are copied
 * into the gap once the list's offset and size are known.
 */
#include "plugins/tools_kit/test/dump_fixture.h"

#include <cstring>

#include "crash/minidump_format.h"
#include "crash/minidump_writer.h"

namespace zel::plugin::tools_kit::testing {

namespace md = crash::md;

std::string ModuleListDump(const std::vector<std::string>& names) {
  std::string bytes(sizeof(md::Header) + sizeof(md::Directory), '\0');
  auto append = [&](const void* data, size_t size) {
    size_t at = bytes.size();
    bytes.append(static_cast<const char*>(data), size);
    return static_cast<uint32_t>(at);
  };
  std::vector<uint32_t> name_rvas;
  for (const std::string& name : names) {
    std::vector<char16_t> units(name.size() + 1);
    uint32_t n = static_cast<uint32_t>(crash::Utf8ToUtf16(name.data(), name.size(), units.data(), units.size()));
    // A byte count without the terminator: a two-letter ASCII name gives 4, and its NUL follows
    // separately.
    uint32_t length = n * 2;
    name_rvas.push_back(append(&length, 4));
    append(units.data(), length);
    char16_t nul = 0;
    append(&nul, 2);
  }
  uint32_t count = static_cast<uint32_t>(names.size());
  uint32_t list = append(&count, 4);
  for (size_t i = 0; i < names.size(); ++i) {
    md::Module m{};
    // Images lie 0x100000 apart and span 0x1000, so they don't overlap; the second starts at
    // 0x500000.
    m.base_of_image = 0x400000 + i * 0x100000;
    m.size_of_image = 0x1000;
    m.module_name_rva = name_rvas[i];
    append(&m, sizeof(m));
  }
  md::Header h{md::kSignature, md::kVersion, 1, sizeof(md::Header), 0, 0, 0};
  md::Directory d{md::kModuleListStream, {static_cast<uint32_t>(4 + names.size() * sizeof(md::Module)), list}};
  memcpy(bytes.data(), &h, sizeof(h));
  memcpy(bytes.data() + sizeof(h), &d, sizeof(d));
  return bytes;
}

}  // namespace zel::plugin::tools_kit::testing
