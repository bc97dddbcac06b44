// The xperf stand-in program.
#include <string>
#include <vector>

#include "win/known_folders.h"
#include "xperf/xperf_standin.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Started by a program elevated for a desktop user: the trace files it
  // makes in that user's folders are the user's.
  win::WorkInElevatedProfile();
  return static_cast<int>(xperf::Main(args, win::ProgramDirectory()) & 0xFF);
}
