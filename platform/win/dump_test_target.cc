// Target process of the dump tests and benchmark.
//   dump_test_target <library> [MiB]
// Loads the library, starts two threads that wait, fills MiB of memory
// (default 1) with a marker pattern, prints "ready <pid> <marker address>"
// and waits until killed (or its parent ends).
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr char kMarker[] = "zc-dump-marker:";

[[noreturn]] void Wait() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies takes its target along; an orphan would hold the
  // test's output pipe open and stall the test runner.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 6;
  if (argc < 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW);
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  auto value = reinterpret_cast<int (*)(int)>(dlsym(library, "zc_dump_test_module_value"));
  if (!value || value(1) != 8) return 4;
  size_t mib = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1;
  size_t size = (mib ? mib : 1) << 20;
  char* memory = static_cast<char*>(malloc(size));
  if (!memory) return 5;
  for (size_t at = 0; at + sizeof(kMarker) <= size; at += 4096) memcpy(memory + at, kMarker, sizeof(kMarker));
  std::thread(Wait).detach();
  std::thread(Wait).detach();
  printf("ready %d %p\n", static_cast<int>(getpid()), static_cast<void*>(memory));
  fflush(stdout);
  Wait();
}
