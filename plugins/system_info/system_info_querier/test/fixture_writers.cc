/*
 * Builds crash reports and kernel dumps byte by byte for the tests and fuzz seeds. KernelDumpBytes
 * writes a zero-filled fixed part first and then appends the stack, the drivers and the data
 * blocks; the length reached at each step is the offset stored in the fixed part or in a table
 * entry. The order of the appends therefore decides the layout. The seed functions combine these
 * writers into named inputs.
 */
#include "plugins/system_info/system_info_querier/test/fixture_writers.h"

#include <cstring>
#include <fstream>

#include "win/utf.h"

namespace zel::plugin::system_info_querier::testing {

std::string WerReportBytes(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  // Splitting each unit by hand puts the low byte first on any host; a surrogate goes through
  // unchecked, which the lone-surrogate inputs need.
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::string WerReportBytes(std::string_view utf8_text) { return WerReportBytes(win::Utf8ToUtf16(utf8_text)); }

namespace {

// Grows the string with zeros when the field lies past its end, so writing at d->size() appends.
// The bytes are copied in host order, so the dump layout relies on a little-endian host.
void Put32(std::string* d, size_t at, uint32_t v) {
  if (d->size() < at + 4) d->resize(at + 4);
  std::memcpy(d->data() + at, &v, 4);
}

void Put64(std::string* d, size_t at, uint64_t v) {
  if (d->size() < at + 8) d->resize(at + 8);
  std::memcpy(d->data() + at, &v, 8);
}

}  // namespace

std::string KernelDumpBytes(const KernelDumpLayout& layout) {
  // 0x2000 bytes of header and 0x80 of triage block; fields not set below stay zero.
  std::string d(0x2080, '\0');
  std::memcpy(d.data(), layout.signature.data(), std::min<size_t>(8, layout.signature.size()));
  Put32(&d, 0x08, layout.major_version);
  Put32(&d, 0x0C, layout.minor_version);
  Put32(&d, 0x34, layout.processors);
  Put32(&d, 0x38, layout.bug_check);
  for (int i = 0; i < 4; ++i) Put64(&d, 0x40 + 8 * i, layout.parameters[i]);
  Put64(&d, 0x3E0, layout.stack_pointer);
  Put64(&d, 0x440, layout.instruction_pointer);
  Put64(&d, 0xFA8, layout.system_time);
  Put64(&d, 0x1030, layout.up_time);

  size_t at = d.size();
  Put32(&d, 0x2028, static_cast<uint32_t>(at));
  Put32(&d, 0x202C, static_cast<uint32_t>(8 * layout.stack.size()));
  Put64(&d, 0x2048, layout.stack_top);
  for (uint64_t value : layout.stack) Put64(&d, d.size(), value);

  const size_t drivers_at = d.size();
  Put32(&d, 0x2030, static_cast<uint32_t>(drivers_at));
  Put32(&d, 0x2034, static_cast<uint32_t>(layout.drivers.size()));
  // The whole table is reserved before the first name is appended. With five stack values and two
  // drivers it starts at 8320 + 40 = 8360 and takes 288 bytes, so the first name lands at 8648.
  d.resize(drivers_at + 144 * layout.drivers.size());
  for (size_t i = 0; i < layout.drivers.size(); ++i) {
    const DumpDriver& driver = layout.drivers[i];
    const size_t entry = drivers_at + 144 * i;
    Put32(&d, entry, static_cast<uint32_t>(d.size()));
    Put64(&d, entry + 0x38, driver.base);
    Put64(&d, entry + 0x48, driver.size);
    Put64(&d, entry + 0x88, driver.timestamp);
    // An override changes only the stored count; the name's real characters are still written.
    const uint32_t count =
        driver.count_override >= 0 ? static_cast<uint32_t>(driver.count_override) : driver.name.size();
    Put32(&d, d.size(), count);
    for (char16_t unit : driver.name) {
      d.push_back(static_cast<char>(unit & 0xFF));
      d.push_back(static_cast<char>(unit >> 8));
    }
    d.append(2, '\0');
  }

  const size_t blocks_at = d.size();
  Put32(&d, 0x2078, static_cast<uint32_t>(blocks_at));
  Put32(&d, 0x207C, static_cast<uint32_t>(layout.blocks.size()));
  // An entry is 16 bytes: the address, then the file offset and the length of the bytes. As with
  // the drivers, the table comes before what it points to.
  d.resize(blocks_at + 16 * layout.blocks.size());
  for (size_t i = 0; i < layout.blocks.size(); ++i) {
    const size_t entry = blocks_at + 16 * i;
    Put64(&d, entry, layout.blocks[i].address);
    Put32(&d, entry + 8, static_cast<uint32_t>(d.size()));
    Put32(&d, entry + 12, static_cast<uint32_t>(layout.blocks[i].bytes.size()));
    d += layout.blocks[i].bytes;
  }
  // Patches go last so that they can replace computed offsets and counts too; one at 0x2034
  // changes the driver count but not the table.
  for (const auto& [offset, value] : layout.patches) Put32(&d, offset, value);
  return d;
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so a reader called next finds the
  // bytes in the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<Seed> WerReportSeeds() {
  return {
      {"report", WerReportBytes("Version=1\r\nEventType=APPCRASH\r\nEventTime=132000000000000000\r\n"
                                "FriendlyEventName=Stopped working\r\nAppPath=C:\\Program Files\\Kalvo\\kalvo.exe\r\n")},
      {"carry_over", WerReportBytes("=x\nK=v\nA=b=c\n  Key = v  \nlast=no break")},
      {"odd_byte", WerReportBytes("A=1\n") + "\x41"},
      {"lone_surrogate", WerReportBytes(std::u16string(u"K=\xD800v\n"))},
  };
}

std::vector<Seed> KernelDumpSeeds() {
  KernelDumpLayout layout;
  layout.stack_top = 0xfffff80000100000;
  layout.stack_pointer = layout.stack_top + 8;
  layout.instruction_pointer = 0xfffff80312345678;
  layout.drivers = {{u"\\SystemRoot\\system32\\ntoskrnl.exe", 0xfffff80300000000, 0x1000000, 132000000000000000},
                  {u"\\SystemRoot\\System32\\drivers\\kalvo.sys", 0xfffff80400000000, 0x10000, 0}};
  // The second value lies 0x1000 into the first driver and the third 0x10 into the second; the
  // others fall in neither.
  layout.stack = {0, 0xfffff80300001000, 0xfffff80400000010, 0x42, layout.stack_top};
  layout.blocks = {{0xfffff80500000000, std::string(16, '\x01')}};
  std::vector<Seed> seeds = {{"full", KernelDumpBytes(layout)}};
  KernelDumpLayout empty;
  seeds.push_back({"triage_only", KernelDumpBytes(empty)});
  // Cuts off the 0x80 bytes of the triage block.
  seeds.push_back({"header_only", KernelDumpBytes(empty).substr(0, 0x2000)});
  return seeds;
}

}  // namespace zel::plugin::system_info_querier::testing
