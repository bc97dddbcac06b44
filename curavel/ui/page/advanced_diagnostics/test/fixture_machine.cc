/*
 * Builds a fake Windows machine on disk: registry text, a minidump, error reports, a prefetch
 * file, volume data and an update history, each at a fixed path below one root. The contents are
 * constants, so a test can compare what the query code reads back with exact values. KernelDump
 * assembles the one binary dump in memory, and WriteFixtureMachine writes it beside the other
 * files. Changing a literal here changes what readers of the fixture see.
 */
#include "curavel/ui/page/advanced_diagnostics/test/fixture_machine.h"

#include <string>

#include "plugins/system_info/system_info_querier/test/fixture_writers.h"
#include "plugins/system_info/system_info_querier/test/prefetch_writer.h"

namespace curavel::curavel_test {

namespace q = zel::plugin::system_info_querier::testing;

namespace {

constexpr uint64_t kKernelBase = 0xfffff80300000000;
constexpr uint64_t kDriverBase = 0xfffff80400000000;
constexpr uint64_t kStackTop = 0xfffff80000100000;

std::string KernelDump() {
  q::KernelDumpLayout layout;
  layout.bug_check = 0x7E;
  layout.stack_top = kStackTop;
  layout.stack_pointer = kStackTop;
  // The instruction pointer and the first stack entry lie within kalvo.sys (base to base +
  // 0xFFFF), while the second entry lies within ntoskrnl.exe, so each address resolves to a listed
  // driver.
  layout.instruction_pointer = kDriverBase + 0x99;
  layout.stack = {kDriverBase + 0x40, kKernelBase + 0x10};
  layout.drivers = {{u"\\SystemRoot\\system32\\ntoskrnl.exe", kKernelBase, 0x1000000, 132000000000000000},
                    {u"\\SystemRoot\\System32\\drivers\\kalvo.sys", kDriverBase, 0x10000, 0}};
  // Rounds the instruction pointer down to 16 bytes: offset 0x99 becomes 0x90, and 0x200 zero
  // bytes from there reach 0x28F, so the block covers the faulting address.
  layout.blocks = {{(kDriverBase + 0x99) & ~0xFULL, std::string(0x200, '\0')}};
  return q::KernelDumpBytes(layout);
}

}  // namespace

void WriteFixtureMachine(const std::filesystem::path& root) {
  const char* uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  q::WriteBytes(root / "registry.reg",
                std::string("[HKLM\\") + uninstall + "\\Kalvo] 132000000000000000\n" +
                    "\"DisplayName\"=sz:\"Kalvo Player\"\n\"DisplayVersion\"=sz:\"3.2.1\"\n"
                    "\"Publisher\"=sz:\"Kalvo Ltd\"\n" +
                    "[HKLM\\" + uninstall + "\\{1234-SYSTEM}]\n\"DisplayName\"=sz:\"Runtime Component\"\n" +
                    "\"SystemComponent\"=dword:1\n" + "[HKLM\\" + uninstall + "\\NoName]\n" +
                    "\"DisplayVersion\"=sz:\"1.0\"\n");
  q::WriteBytes(root / "drive_c/Windows/Minidump/041719-01.dmp", KernelDump());

  const auto wer = root / "drive_c/ProgramData/Microsoft/Windows/WER";
  q::WriteBytes(wer / "ReportArchive/AppCrash_kalvo.exe_1/Report.wer",
                q::WerReportBytes("Version=1\r\nEventType=APPCRASH\r\nEventTime=132000000000000000\r\n"
                                  "FriendlyEventName=Stopped working\r\n"
                                  "AppPath=C:\\Program Files\\Kalvo\\kalvo.exe\r\nAppName=kalvo.exe\r\n"));
  // This EventTime is lower than the archived report's, so the two reports have a definite order
  // by time.
  q::WriteBytes(wer / "ReportQueue/AppHang_tool.exe_2/Report.wer",
                q::WerReportBytes("Version=1\r\nEventType=AppHangB1\r\nEventTime=131999000000000000\r\n"
                                  "AppName=tool.exe\r\n"));

  // Loads files inside and outside the Windows folder; run twice.
  q::PrefetchFile prefetch = q::SamplePrefetchFile(30);
  q::WriteBytes(root / "drive_c/Windows/Prefetch/KALVO.EXE-1234ABCD.pf", q::PrefetchBytes(prefetch));
  q::WriteBytes(root / "volumes", "C: 1A2B3C4D\n");
  std::filesystem::create_directories(root / "drive_c");

  // 43572.5 is 2019-04-17 12:00:00 UTC.
  q::WriteBytes(root / "update_history.json", R"({"entries": [
      {"date": 43572.5, "title": "Security update KB5001", "description": "Fixes", "service_id": "svc-1",
       "update_id": "u-1", "revision_number": 201, "result_code": 4, "hresult": 2147942402},
      {"date": 43571.5, "title": "Feature update", "update_id": "u-2", "revision_number": 1, "result_code": 2}]})");
}

}  // namespace curavel::curavel_test
