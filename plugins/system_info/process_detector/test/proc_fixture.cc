/*
 * Writes a small imitation of /proc as ordinary files, so tests can set exact figures and change
 * them between reads. The constructor lays down the machine-wide files with neutral values, the
 * setters replace one of them each, and Write creates or refreshes the folder of one process.
 * Nearly all of it goes through WriteFile, which truncates a file in place, so a descriptor opened
 * earlier sees the new text.
 */
#include "plugins/system_info/process_detector/test/proc_fixture.h"

#include <fstream>
#include <sstream>

namespace zel::proc_detector::test {

namespace {
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
class NoGpu : public GpuCounterSource {
 public:
  bool Open() override { return false; }
  bool Query(GpuCounterSample*) override { return false; }
  std::map<uint32_t, EngineCounts> Adapters() override { return {}; }
};
}  // namespace

std::unique_ptr<GpuCounterSource> NoGpuSource() { return std::make_unique<NoGpu>(); }

ProcFixture::ProcFixture(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_);
  SetSystem(0, 0, 0, 1);
  SetUptime("100.00 100.00\n");
  SetSwap(0, 0);
}

void ProcFixture::SetUptime(const std::string& text) { WriteFile(root_ / "uptime", text); }

void ProcFixture::SetSwap(uint64_t total_kb, uint64_t free_kb) {
  WriteFile(root_ / "meminfo", "MemTotal:       16000000 kB\nSwapTotal:      " + std::to_string(total_kb) +
                                   " kB\nSwapFree:       " + std::to_string(free_kb) + " kB\n");
}

void ProcFixture::SetSystem(uint64_t user, uint64_t system, uint64_t idle, int processors, uint64_t boot_time_s) {
  std::ostringstream text;
  // Only this sum line carries times, in the order user, nice, system, idle. The lines per
  // processor are all zeros and serve to be counted.
  text << "cpu  " << user << " 0 " << system << " " << idle << " 0 0 0 0 0 0\n";
  for (int i = 0; i < processors; ++i) text << "cpu" << i << " 0 0 0 0 0 0 0 0 0 0\n";
  text << "intr 0\nctxt 0\nbtime " << boot_time_s << "\nprocesses 1\n";
  WriteFile(root_ / "stat", text.str());
}

void ProcFixture::Write(const FakeProcess& p) {
  std::filesystem::path dir = root_ / std::to_string(p.pid);
  std::ostringstream stat;
  // Of the memory figures only resident stands in this text. Changing shared, data or swap_kb
  // alone therefore leaves stat as it was, which matters to a reader that takes stat as the sign
  // of change.
  stat << p.pid << " (" << p.comm << ") S " << p.parent_pid << " 1 1 0 -1 4194304 " << p.minflt << " 0 "
       << p.majflt << " 0 " << p.utime << " " << p.stime << " 0 0 20 0 1 0 " << p.start_ticks << " 1000000 "
       << p.resident << " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
  WriteFile(dir / "stat", stat.str());
  std::ostringstream statm;
  statm << p.resident + 100 << " " << p.resident << " " << p.shared << " 10 0 " << p.data << " 0\n";
  WriteFile(dir / "statm", statm.str());
  std::ostringstream status;
  // VmRSS counts 4 kB a page, so 30 resident pages read 120 kB.
  status << "Name:\t" << p.comm << "\nVmRSS:\t" << p.resident * 4 << " kB\nVmSwap:\t" << p.swap_kb << " kB\n";
  WriteFile(dir / "status", status.str());
  // Files are rewritten in place: the table keeps some of them open, as
  // procfs lets it for the life of the process.
  if (p.readable_io) {
    std::ostringstream io;
    io << "rchar: " << p.rchar << "\nwchar: " << p.wchar << "\nsyscr: " << p.syscr << "\nsyscw: " << p.syscw
       << "\nread_bytes: 0\nwrite_bytes: 0\ncancelled_write_bytes: 0\n";
    WriteFile(dir / "io", io.str());
  } else {
    // A missing file plays the part of one that may not be read.
    std::filesystem::remove(dir / "io");
  }
  std::string cmdline;
  // Every argument ends with a NUL, the last one too; without arguments the file is empty.
  for (const std::string& arg : p.argv) cmdline.append(arg).push_back('\0');
  WriteFile(dir / "cmdline", cmdline);
  WriteFile(dir / "maps", p.maps);
  std::error_code ec;
  // A symlink cannot be created over an existing one, so the old link goes first. The target need
  // not exist.
  std::filesystem::remove(dir / "exe", ec);
  if (!p.exe.empty()) std::filesystem::create_symlink(p.exe, dir / "exe", ec);
}

void ProcFixture::Remove(uint32_t pid) {
  std::error_code ec;
  std::filesystem::remove_all(root_ / std::to_string(pid), ec);
}

}  // namespace zel::proc_detector::test
