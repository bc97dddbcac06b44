// A program for the monitor's tests to watch. It first waits for its input
// to close, so the test can let it go once its start has been seen; then
// "exit N" ends with N, "segv" dies of SIGSEGV.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  char c;
  while (read(0, &c, 1) > 0) {
  }
  if (argc > 2 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc > 1 && std::strcmp(argv[1], "segv") == 0) {
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  return 0;
}
