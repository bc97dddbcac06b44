// Test program: installs the handler on the folder given and crashes the way
// it is told. The callback notes its thread and the dump's name in
// <folder>/callback.txt. Every mode also maps a data file, which is no
// module.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crash/exception_handler.h"

namespace {

bool OnDump(const char* dir, const char* id, void*, bool succeeded) {
  std::string path = std::string(dir) + "/callback.txt";
  if (FILE* f = fopen(path.c_str(), "w")) {
    fprintf(f, "%s %ld %d\n", id, static_cast<long>(syscall(SYS_gettid)), succeeded ? 1 : 0);
    fclose(f);
  }
  return true;
}

// An unmapped address that is not null, so no checker steps in first.
volatile uintptr_t g_bad_address = 16;
volatile int g_zero = 0;
volatile int g_one = 1;

[[gnu::noinline]] void Fault() { *reinterpret_cast<volatile int*>(g_bad_address) = 42; }

[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return Recurse(depth + 1) + pad[0];
}

// In assembly, so no checker turns the division into a report of its own.
[[gnu::noinline]] int DivideByZero() {
  int quotient = g_one;
  int divisor = g_zero;
  asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
  return quotient;
}

[[gnu::noinline]] void Trap() { asm volatile("int3"); }

// Reads past the end of a mapped file that is shorter than the page.
[[gnu::noinline]] int ReadPastEnd(const std::string& dir) {
  std::string path = dir + "/short.bin";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 1;
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) return 1;
  return *static_cast<volatile char*>(page);
}

void MapDataFile(const std::string& dir) {
  std::string path = dir + "/data.bin";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  std::string bytes(4096, 'd');
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
  mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
}

// Eight threads wait while the main thread faults; their ids and the main
// thread's go to <folder>/threads.txt first.
void NineThreads(const std::string& dir) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<long> tids = {static_cast<long>(syscall(SYS_gettid))};
  for (int i = 0; i < 8; ++i) {
    std::thread([&] {
      std::unique_lock<std::mutex> lock(mu);
      tids.push_back(static_cast<long>(syscall(SYS_gettid)));
      cv.notify_all();
      cv.wait(lock, [] { return false; });
    }).detach();
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return tids.size() == 9; });
    if (FILE* f = fopen((dir + "/threads.txt").c_str(), "w")) {
      for (long tid : tids) fprintf(f, "%ld\n", tid);
      fclose(f);
    }
  }
  Fault();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  crash::ExceptionHandler::Options options;
  options.dump_dir = argv[1];
  options.callback = OnDump;
  options.minidump_type = 0x9974;
  auto handler = crash::ExceptionHandler::Install(options);
  if (!handler) return 3;
  MapDataFile(argv[1]);
  std::string mode = argv[2];
  if (mode == "segv") Fault();
  if (mode == "abort") abort();
  if (mode == "fpe") return DivideByZero();
  if (mode == "bus") return ReadPastEnd(argv[1]);
  if (mode == "trap") {
    Trap();
    Fault();  // a second fault must find the process gone
  }
  if (mode == "thread") {
    std::thread t([] {
      crash::PrepareCurrentThread();
      Fault();
    });
    t.join();
  }
  if (mode == "overflow") Recurse(0);
  if (mode == "threads") NineThreads(argv[1]);
  if (mode == "wait") {
    // Tells the parent it is ready, then waits for its signal.
    if (write(STDOUT_FILENO, "r", 1) != 1) return 4;
    for (;;) pause();
  }
  return 0;
}
