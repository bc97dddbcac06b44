// The xperf stand-in program.
#include <string>
#include <vector>

#include "win/known_folders.h"
#include "xperf/xperf_standin.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return static_cast<int>(xperf::Main(args, win::ProgramDirectory()) & 0xFF);
}
