#include "plugins/system_info/system_info_querier/test/fixture_writers.h"

#include <fstream>

#include "win/utf.h"

namespace zel::plugin::system_info_querier::testing {

std::string WerReportBytes(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::string WerReportBytes(std::string_view utf8_text) { return WerReportBytes(win::Utf8ToUtf16(utf8_text)); }

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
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

}  // namespace zel::plugin::system_info_querier::testing
