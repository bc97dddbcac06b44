// Test program: installs the handler on the folder given and crashes the way
// it is told. The callback notes its thread and the dump's name in
// <folder>/callback.txt.
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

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

[[gnu::noinline]] void Fault() {
  *reinterpret_cast<volatile int*>(g_bad_address) = 42;
}

[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return Recurse(depth + 1) + pad[0];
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
  std::string mode = argv[2];
  if (mode == "segv") Fault();
  if (mode == "abort") abort();
  if (mode == "thread") {
    std::thread t([] {
      crash::PrepareCurrentThread();
      Fault();
    });
    t.join();
  }
  if (mode == "overflow") Recurse(0);
  return 0;
}
