// Sleeps until killed; with --spawn=N first starts N copies of itself as
// "--type=renderer" children. Every process dies with its parent.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int spawn = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--spawn=", 8) == 0) spawn = std::atoi(argv[i] + 8);
  }
  for (int i = 0; i < spawn; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string extra = "--index=" + std::to_string(i);
      char type[] = "--type=renderer";
      char* child_argv[] = {argv[0], type, extra.data(), nullptr};
      execv("/proc/self/exe", child_argv);
      _exit(127);
    }
  }
  for (;;) pause();
}
