// Prefetch files: the "SCCA" data of versions 17, 23, 26, 30 and 31, plain or
// in the compressed "MAM\x04" container (Xpress Huffman).
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_PREFETCH_READER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_PREFETCH_READER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "plugins/system_info/public/recently_run_info.h"

namespace zel::plugin::system_info_querier {

// Volume serial number -> drive text ("C:").
using DriveMap = std::map<uint32_t, std::string>;

// The present drives that answer for their volume; a later letter with the
// same serial number replaces an earlier one.
DriveMap ReadDriveMap();

// Declared uncompressed sizes above this are not decompressed.
inline constexpr uint32_t kMaxPrefetchUncompressedSize = 0x4000000;

// A whole prefetch file, plain or compressed. Fills everything but the file's
// own name and path; false when the file is left out (with an ERROR line
// where the failure has one).
bool ReadPrefetchBytes(std::string_view bytes, const DriveMap& drives, RecentlyRunInfo* record);

// Uncompressed prefetch data: executable name, directories, file strings
// (device paths replaced by drive letters), run count and run times.
bool ParsePrefetchData(std::string_view data, const DriveMap& drives, RecentlyRunInfo* record);

// The process path from the file strings: the first whose last component is
// the process name, else the first whose last component begins with it (the
// name then becomes that component: names in the header stop at 30
// characters).
void FindProcessPath(RecentlyRunInfo* record);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_PREFETCH_READER_H_
