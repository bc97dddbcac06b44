// A private Xvfb server for the tests that need a real display.
#ifndef ZC_TESTING_XVFB_H_
#define ZC_TESTING_XVFB_H_

#include <sys/types.h>

#include <string>

namespace zc::testing {

// The Xvfb program, or empty when it is not installed.
std::string FindXvfb();

// Starts Xvfb on a free display of the given size; answers the display
// number, or -1. The caller ends `*pid`.
int StartXvfb(const std::string& xvfb, int width, int height, pid_t* pid);

}  // namespace zc::testing

#endif  // ZC_TESTING_XVFB_H_
