/*
 * Builds prefetch files byte by byte from plain structs. PrefetchBytes picks a set of offsets by
 * version, starts from a zero-filled header and information block, appends the strings and the
 * volumes block, then goes back to fill in the offsets, counts and sizes it has learned on the
 * way. CompressedPrefetchBytes wraps such bytes in the compressed container, and PrefetchSeeds
 * runs the sample file through both for several versions. The only shared data is the constant
 * layout table, so the calls are independent of each other.
 */
#include "plugins/system_info/system_info_querier/test/prefetch_writer.h"

#include <algorithm>

#include "win/compression_test_writer.h"
#include "win/utf.h"

namespace zel::plugin::system_info_querier::testing {

namespace {

// What differs between the versions. The "_at" offsets count from the start of the information
// block, not of the file, so run_count_at 124 of version 30 is file offset 84 + 124 = 208.
struct Layout {
  uint32_t version;
  size_t info_size;
  size_t run_times_at;
  size_t run_time_slots;
  size_t run_count_at;
  size_t volume_entry_size;
};

constexpr Layout kLayouts[] = {
    {17, 68, 36, 1, 60, 40},   {23, 156, 44, 1, 68, 104}, {26, 220, 44, 8, 124, 104},
    {30, 220, 44, 8, 124, 96}, {31, 212, 44, 8, 116, 96},
};

// Unknown versions are laid out as version 30.
const Layout& LayoutOf(uint32_t version) {
  for (const Layout& l : kLayouts)
    if (l.version == version) return l;
  // Index 3 is the version 30 row; a row inserted before it would silently change the fallback.
  return kLayouts[3];
}

// Overwrites bytes in place, low byte first: 0x1234 becomes 34 12. The string must already reach
// past the field, as nothing here grows it.
void Put16(std::string* d, size_t at, uint16_t v) {
  (*d)[at] = static_cast<char>(v);
  (*d)[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string* d, size_t at, uint32_t v) {
  Put16(d, at, static_cast<uint16_t>(v));
  Put16(d, at + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(std::string* d, size_t at, uint64_t v) {
  Put32(d, at, static_cast<uint32_t>(v));
  Put32(d, at + 4, static_cast<uint32_t>(v >> 32));
}

// Adds no terminator; callers that need one pass it as part of the text.
void AppendUtf16(std::string* d, std::u16string_view text) {
  for (char16_t c : text) {
    d->push_back(static_cast<char>(c & 0xFF));
    d->push_back(static_cast<char>(c >> 8));
  }
}

}  // namespace

// For version 30 this is 84 + 220 = 304, the size of the zero-filled start in PrefetchBytes.
size_t PrefetchFileNamesAt(uint32_t version) { return kPrefetchInfoAt + LayoutOf(version).info_size; }

std::string PrefetchBytes(const PrefetchFile& file) {
  const Layout& layout = LayoutOf(file.version);
  std::string d(kPrefetchInfoAt + layout.info_size, '\0');
  Put32(&d, 0, file.version);
  d.replace(4, 4, "SCCA");
  // At most 30 units fill bytes 16 to 75, so the zeros that follow end the name before the
  // information block at 84.
  std::u16string name = win::Utf8ToUtf16(file.executable).substr(0, 30);
  for (size_t i = 0; i < name.size(); ++i) Put16(&d, 16 + 2 * i, name[i]);

  const size_t names_at = d.size();
  // Each name brings its NUL, so names_size counts the terminators too.
  for (const std::string& f : file.files) AppendUtf16(&d, win::Utf8ToUtf16(f) + u'\0');
  const size_t names_size = d.size() - names_at;

  // Volumes block: the entries first, then each volume's strings.
  const size_t volumes_at = d.size();
  // All entries are reserved before any string is added, so block.size() below is the next
  // string's offset from the block's start.
  std::string block(layout.volume_entry_size * file.volumes.size(), '\0');
  for (size_t i = 0; i < file.volumes.size(); ++i) {
    const PrefetchVolume& v = file.volumes[i];
    const size_t entry = i * layout.volume_entry_size;
    std::u16string path = win::Utf8ToUtf16(v.device_path);
    // Must be taken before the path is appended. In the version 30 sample the path starts at 96;
    // its 23 characters and NUL take 48 bytes, so the directories start at 144.
    Put32(&block, entry + 0, static_cast<uint32_t>(block.size()));
    Put32(&block, entry + 4, static_cast<uint32_t>(path.size()));
    AppendUtf16(&block, path + u'\0');
    Put32(&block, entry + 16, v.serial);
    Put32(&block, entry + 28, static_cast<uint32_t>(block.size()));
    Put32(&block, entry + 32, static_cast<uint32_t>(v.directories.size()));
    for (const std::string& dir : v.directories) {
      std::u16string text = win::Utf8ToUtf16(dir);
      block.push_back(static_cast<char>(text.size() & 0xFF));
      block.push_back(static_cast<char>(text.size() >> 8));
      AppendUtf16(&block, text + u'\0');  // the count leaves the NUL out
    }
  }
  d += block;

  const size_t info = kPrefetchInfoAt;
  Put32(&d, info + 16, static_cast<uint32_t>(names_at));
  Put32(&d, info + 20, static_cast<uint32_t>(names_size));
  Put32(&d, info + 24, static_cast<uint32_t>(volumes_at));
  Put32(&d, info + 28, static_cast<uint32_t>(file.volumes.size()));
  Put32(&d, info + 32, static_cast<uint32_t>(block.size()));
  // Times beyond the version's slots are dropped, since they would overwrite other fields; unused
  // slots stay zero.
  for (size_t s = 0; s < std::min(file.run_times.size(), layout.run_time_slots); ++s)
    Put64(&d, info + layout.run_times_at + 8 * s, file.run_times[s]);
  Put32(&d, info + layout.run_count_at, file.run_count);
  // Only now is the data complete, so the header can hold its full length.
  Put32(&d, 12, static_cast<uint32_t>(d.size()));
  return d;
}

std::string CompressedPrefetchBytes(std::string_view data, std::optional<uint32_t> declared_size) {
  std::string out = "MAM\x04";
  out.resize(8);
  // A declared size that differs from the data's gives a container whose header and content
  // disagree.
  Put32(&out, 4, declared_size.value_or(static_cast<uint32_t>(data.size())));
  std::vector<uint8_t> stream = win::testing::XpressHuffmanCompress(data);
  out.append(stream.begin(), stream.end());
  return out;
}

PrefetchFile SamplePrefetchFile(uint32_t version) {
  PrefetchFile f;
  f.version = version;
  f.executable = "KALVO.EXE";
  f.files = {"\\DEVICE\\HARDDISKVOLUME3\\WINDOWS\\SYSTEM32\\NTDLL.DLL",
             "\\DEVICE\\HARDDISKVOLUME3\\PROGRAM FILES\\KALVO\\KALVO.EXE",
             "\\DEVICE\\HARDDISKVOLUME3\\WINDOWS\\SYSTEM32\\KERNEL32.DLL"};
  f.volumes = {{"\\DEVICE\\HARDDISKVOLUME3",
                0x1A2B3C4D,
                {"\\DEVICE\\HARDDISKVOLUME3\\PROGRAM FILES", "\\DEVICE\\HARDDISKVOLUME3\\PROGRAM FILES\\KALVO",
                 "\\DEVICE\\HARDDISKVOLUME3\\WINDOWS\\SYSTEM32"}}};
  f.run_count = 7;
  f.run_times = {132000000000000000u};
  // Versions 17 and 23 have a single slot, so they get one time only.
  if (version >= 26) f.run_times.push_back(131999000000000000u);
  return f;
}

std::vector<Seed> PrefetchSeeds() {
  std::vector<Seed> seeds;
  for (uint32_t version : {17u, 23u, 26u, 30u, 31u}) {
    std::string plain = PrefetchBytes(SamplePrefetchFile(version));
    seeds.push_back({"v" + std::to_string(version), plain});
    seeds.push_back({"v" + std::to_string(version) + "_mam", CompressedPrefetchBytes(plain)});
  }
  // Two volumes make the second entry's position depend on the entry size, which one volume cannot
  // show.
  PrefetchFile two = SamplePrefetchFile(30);
  two.volumes.push_back({"\\DEVICE\\HARDDISKVOLUME10", 0x0BADF00D, {"\\DEVICE\\HARDDISKVOLUME10\\DATA"}});
  two.files.push_back("\\DEVICE\\HARDDISKVOLUME10\\DATA\\X.BIN");
  seeds.push_back({"two_volumes", PrefetchBytes(two)});
  return seeds;
}

}  // namespace zel::plugin::system_info_querier::testing
