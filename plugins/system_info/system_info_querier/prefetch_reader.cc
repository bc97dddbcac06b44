/*
 * Turns the bytes of a prefetch file into a RecentlyRunInfo. ReadPrefetchBytes unpacks the
 * compressed container if there is one and hands the plain data to ParsePrefetchData, which checks
 * signature, sizes and version before it follows any offset. The parser collects volumes,
 * directories and file strings in locals, rewrites device paths with the drive map, and writes the
 * record only after its last check, so a false return leaves the record as it was. FindProcessPath
 * is a separate step that needs the name and file strings of a successful parse.
 */
#include "plugins/system_info/system_info_querier/prefetch_reader.h"

#include <cstring>
#include <vector>

#include "base/logging.h"
#include "win/compression.h"
#include "win/drives.h"
#include "win/messages.h"
#include "win/time.h"
#include "win/utf.h"

namespace zel::plugin::system_info_querier {

namespace {

constexpr size_t kHeaderSize = 84;  // the file information follows
// The name ends at 16 + 2 * 30 = 76, inside the 84 header bytes, so the header size check covers
// it.
constexpr size_t kNameOffset = 16;
constexpr size_t kNameChars = 30;
constexpr char kCompressedMark[] = "MAM\x04";

// What differs between versions. Positions count from the file information, not from the start of
// the data. min_info_size must reach past every field read there, because it is the only bounds
// check those reads get.
struct Layout {
  uint32_t version;
  uint64_t min_info_size;
  uint64_t run_times_at;
  int run_time_slots;
  uint64_t run_count_at;
  uint64_t volume_entry_size;
};

// In the first row the run count ends at 60 + 4 = 64, within the minimum of 68. A new row must
// keep this, and its entry size must be at least 36 to hold the directory count at 32.
constexpr Layout kLayouts[] = {
    {17, 68, 36, 1, 60, 40},   {23, 156, 44, 1, 68, 104}, {26, 220, 44, 8, 124, 104},
    {30, 220, 44, 8, 124, 96}, {31, 212, 44, 8, 116, 96},
};

// Offsets in the file information.
constexpr uint64_t kFileNamesOffsetAt = 16;
constexpr uint64_t kFileNamesSizeAt = 20;
constexpr uint64_t kVolumesOffsetAt = 24;
constexpr uint64_t kVolumesCountAt = 28;
constexpr uint64_t kVolumesSizeAt = 32;

// Offsets in a volume entry.
constexpr uint64_t kDevicePathOffsetAt = 0;
constexpr uint64_t kDevicePathCharsAt = 4;
constexpr uint64_t kSerialAt = 16;
constexpr uint64_t kDirectoriesOffsetAt = 28;
constexpr uint64_t kDirectoriesCountAt = 32;

// Little-endian reads; the callers have checked the bounds.
uint16_t U16(std::string_view d, uint64_t at) {
  // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
  // extend its sign into the high bits. Bytes 34 12 (hex) give 0x1234.
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8));
}
uint32_t U32(std::string_view d, uint64_t at) { return U16(d, at) | (static_cast<uint32_t>(U16(d, at + 2)) << 16); }
uint64_t U64(std::string_view d, uint64_t at) { return U32(d, at) | (static_cast<uint64_t>(U32(d, at + 4)) << 32); }

// Takes a byte position but a length in 16-bit units. Building each unit from bytes makes
// alignment and host byte order irrelevant.
std::u16string Utf16At(std::string_view d, uint64_t at, uint64_t chars) {
  std::u16string out(chars, u'\0');
  for (uint64_t i = 0; i < chars; ++i) out[i] = static_cast<char16_t>(U16(d, at + 2 * i));
  return out;
}

// The first key, in key order, that the text begins with at a component
// boundary ("\DEVICE\HARDDISKVOLUME1" is no prefix of "...VOLUME10\x") is
// replaced by its drive.
void MapDevice(const std::map<std::string, std::string>& devices, std::string* text) {
  for (const auto& [device, drive] : devices) {
    if (text->compare(0, device.size(), device) != 0) continue;
    // A text that is the device and nothing more also matches. With "\DEVICE\HARDDISKVOLUME1"
    // mapped to "C:", "\DEVICE\HARDDISKVOLUME1\X" becomes "C:\X".
    if (text->size() > device.size() && (*text)[device.size()] != '\\') continue;
    text->replace(0, device.size(), drive);
    return;
  }
}

// Text after the last "\" or "/".
std::string_view LastComponent(std::string_view path) {
  // A path ending in a separator gives an empty component here, unlike LastPathComponent.
  size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

DriveMap ReadDriveMap() {
  DriveMap drives;
  uint32_t mask = win::GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Bit 0 stands for A, bit 2 for C.
    if (!(mask & (1u << (letter - 'A')))) continue;
    const std::string root = std::string(1, letter) + ":\\";
    uint32_t serial = 0;
    // A drive whose query fails is left out, so device paths of its volume stay unmapped. The key
    // keeps "C:" without the backslash, since the rest of a mapped path brings its own.
    if (win::GetVolumeInformation(root, &serial)) drives[serial] = root.substr(0, 2);
  }
  return drives;
}

bool ReadPrefetchBytes(std::string_view bytes, const DriveMap& drives, RecentlyRunInfo* record) {
  // The mark and the declared size take 4 bytes each.
  if (bytes.size() < 8) return false;
  if (bytes.substr(0, 4) != std::string_view(kCompressedMark, 4)) return ParsePrefetchData(bytes, drives, record);

  uint32_t size = U32(bytes, 4);
  // Checked before the output buffer is allocated, so a header cannot ask for more than 64 MiB.
  if (size == 0 || size > kMaxPrefetchUncompressedSize) return false;
  std::string_view stream = bytes.substr(8);
  // The length is narrowed to a ULONG in the decompression call and must fit.
  if (stream.size() > UINT32_MAX) return false;
  win::ULONG buffer_space = 0;
  win::ULONG fragment_space = 0;
  win::NTSTATUS status = win::RtlGetCompressionWorkSpaceSize(win::COMPRESSION_FORMAT_XPRESS_HUFF, &buffer_space,
                                                             &fragment_space);
  if (status != win::STATUS_SUCCESS) {
    LOG(ERROR) << "call RtlGetCompressionWorkSpaceSize get error:" << win::HexCode(static_cast<uint32_t>(status));
    return false;
  }
  std::vector<uint8_t> work(fragment_space);
  std::string out(size, '\0');
  win::ULONG final_size = 0;
  status = win::RtlDecompressBufferEx(win::COMPRESSION_FORMAT_XPRESS_HUFF, reinterpret_cast<uint8_t*>(out.data()),
                                      size, reinterpret_cast<const uint8_t*>(stream.data()),
                                      static_cast<win::ULONG>(stream.size()), &final_size, work.data());
  if (status != win::STATUS_SUCCESS) {
    LOG(ERROR) << "call RtlDecompressBufferEx get error:" << win::HexCode(static_cast<uint32_t>(status));
    return false;
  }
  // The whole declared size is parsed; what the stream did not fill is zero.
  return ParsePrefetchData(out, drives, record);
}

bool ParsePrefetchData(std::string_view data, const DriveMap& drives, RecentlyRunInfo* record) {
  const uint64_t size = data.size();
  if (size < 8) return false;
  // The signature first: a short file of another kind is told as such.
  if (data.substr(4, 4) != "SCCA") {
    LOG(ERROR) << "invalid signature " << static_cast<int32_t>(U32(data, 4)) << " should be 'SCCA'";
    return false;
  }
  // From here on the fixed header fields can be read without further checks.
  if (size < kHeaderSize) return false;
  uint32_t declared = U32(data, 12);
  // Data longer than declared is accepted; later bounds use the real size, not the declared one.
  if (declared > size) {
    LOG(ERROR) << "invalid file size " << size << " should large than " << static_cast<int32_t>(declared);
    return false;
  }

  std::u16string name = Utf16At(data, kNameOffset, kNameChars);
  // Without a NUL, find gives npos and the minimum keeps all 30 units.
  name.resize(std::min(name.find(u'\0'), name.size()));

  uint32_t version = U32(data, 0);
  const Layout* layout = nullptr;
  for (const Layout& l : kLayouts)
    if (l.version == version) layout = &l;
  if (!layout) {
    LOG(ERROR) << "unknown version " << version;
    return false;
  }
  // The subtraction cannot wrap, because size is at least kHeaderSize by now.
  if (size - kHeaderSize < layout->min_info_size) {
    LOG(ERROR) << "data size is too small";
    return false;
  }
  auto info = [&](uint64_t at) { return U32(data, kHeaderSize + at); };

  const uint64_t volumes_at = info(kVolumesOffsetAt);
  const uint64_t volumes_count = info(kVolumesCountAt);
  const uint64_t volumes_size = info(kVolumesSizeAt);
  // The 32-bit fields were widened to 64 bits, so neither this sum nor the product below can wrap
  // around and slip past the check.
  if (volumes_at + volumes_size > size) {
    LOG(ERROR) << "VolumesInfoOffset + VolumesInfoSize > data.size() " << size;
    return false;
  }
  // Two volumes of version 30 need 2 * 96 = 192 bytes. This also bounds the loop over the volumes.
  if (volumes_count * layout->volume_entry_size > volumes_size) {
    LOG(ERROR) << "VolumesCount * VolumeEntrySize > VolumesInfoSize " << volumes_size;
    return false;
  }
  if (volumes_size == 0 || volumes_count == 0) return false;

  // Offsets inside the entries count from the start of this block, so the view lets them be used
  // directly and checked against volumes_size.
  std::string_view volumes = data.substr(volumes_at, volumes_size);
  std::map<std::string, std::string> devices;
  std::vector<std::string> directories;
  for (uint64_t i = 0; i < volumes_count; ++i) {
    const uint64_t entry = i * layout->volume_entry_size;
    const uint64_t path_at = U32(volumes, entry + kDevicePathOffsetAt);
    const uint64_t path_chars = U32(volumes, entry + kDevicePathCharsAt);
    // A bad device path rejects the whole file, while a bad directory list below costs only that
    // volume's directories.
    if (path_chars == 0 || path_at + 2 * path_chars > volumes_size) return false;
    std::string device = win::Utf16ToUtf8(Utf16At(volumes, path_at, path_chars));
    auto drive = drives.find(U32(volumes, entry + kSerialAt));
    // A volume with an unknown serial number gets no mapping, and its paths keep their device
    // form.
    if (drive != drives.end()) devices[device] = drive->second;

    // Length-prefixed strings, each ended by a NUL character that the
    // length leaves out; one out of the block drops the volume's list.
    uint64_t at = U32(volumes, entry + kDirectoriesOffsetAt);
    const uint64_t count = U32(volumes, entry + kDirectoriesCountAt);
    std::vector<std::string> own;
    bool whole = true;
    // Each turn uses up at least 4 bytes of the block, so a huge count still ends at the block's
    // end.
    for (uint64_t k = 0; k < count; ++k) {
      if (at + 2 > volumes_size) {
        whole = false;
        break;
      }
      const uint64_t chars = U16(volumes, at);
      at += 2;
      // With a length of 3 at position 100, the text starts at 102, its NUL at 108, and the next
      // string at 110; the block must reach 110.
      if (at + 2 * chars + 2 > volumes_size) {
        whole = false;
        break;
      }
      own.push_back(win::Utf16ToUtf8(Utf16At(volumes, at, chars)));
      at += 2 * chars + 2;
    }
    if (whole) directories.insert(directories.end(), own.begin(), own.end());
  }

  std::vector<std::string> files;
  const uint64_t names_at = info(kFileNamesOffsetAt);
  const uint64_t names_size = info(kFileNamesSizeAt);
  // A range outside the data is not read; the file list then stays empty and the parse fails
  // below.
  if (names_at + names_size <= size) {
    // NUL-ended strings; a last one without its NUL counts as well.
    std::u16string part;
    // Halving drops an odd last byte.
    for (uint64_t i = 0; i < names_size / 2; ++i) {
      char16_t c = static_cast<char16_t>(U16(data, names_at + 2 * i));
      if (c != u'\0') {
        part.push_back(c);
        continue;
      }
      // NULs in a row produce no empty strings.
      if (!part.empty()) files.push_back(win::Utf16ToUtf8(part));
      part.clear();
    }
    if (!part.empty()) files.push_back(win::Utf16ToUtf8(part));
  }
  if (files.empty()) return false;

  // Mapping waits until all volumes are read, since a path may name the device of a later volume.
  for (std::string& d : directories) MapDevice(devices, &d);
  for (std::string& f : files) MapDevice(devices, &f);

  record->process_name = win::Utf16ToUtf8(name);
  record->dir_ref = std::move(directories);
  record->file_ref = std::move(files);
  record->last_run_time.clear();
  for (int slot = 0; slot < layout->run_time_slots; ++slot) {
    uint64_t t = U64(data, kHeaderSize + layout->run_times_at + 8 * slot);
    // Unused slots hold zero and are skipped, so the list can be shorter than the slot count; slot
    // order is kept.
    if (t != 0) record->last_run_time.push_back(win::FileTimeToUnixMs(t));
  }
  record->run_counter = info(layout->run_count_at);
  return true;
}

void FindProcessPath(RecentlyRunInfo* record) {
  for (const std::string& f : record->file_ref) {
    // The exact match gets a full pass of its own, so for "A.EXE" an earlier "A.EXE.MUI" does not
    // win over a later "A.EXE". Case counts in both passes.
    if (LastComponent(f) == record->process_name) {
      record->process_path = f;
      return;
    }
  }
  for (const std::string& f : record->file_ref) {
    std::string_view last = LastComponent(f);
    // A 34-character file name stored as its first 30 matches here and gets its last 4 back. If
    // nothing matches, the record is unchanged.
    if (last.starts_with(record->process_name)) {
      record->process_path = f;
      record->process_name = std::string(last);
      return;
    }
  }
}

}  // namespace zel::plugin::system_info_querier
