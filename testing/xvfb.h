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

// A private Xvfb server for as long as it lives; ended on destruction.
class XvfbServer {
 public:
  XvfbServer(int width, int height);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Why there is no server ("Xvfb is not installed", "Xvfb did not start"),
  // or empty.
  const std::string& skip_reason() const { return skip_reason_; }
  // ":<number>", for DISPLAY; empty without a server.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
  std::string skip_reason_;
};

}  // namespace zc::testing

#endif  // ZC_TESTING_XVFB_H_
