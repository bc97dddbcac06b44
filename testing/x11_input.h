// Driving and reading a window on an X server from a test, as a user and
// the window manager would: find it, click, type, ask it to close, read its
// pixels.
#ifndef ZC_TESTING_X11_INPUT_H_
#define ZC_TESTING_X11_INPUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Xlib's own declarations, without its macros.
typedef struct _XDisplay Display;

namespace zc::testing {

using XWindowId = unsigned long;

// The first window below `parent` (depth first) whose WM_CLASS class
// contains `part`, or 0.
XWindowId FindWindowByClass(Display* display, XWindowId parent, std::string_view part);
// The same below the root window.
XWindowId FindWindowByClass(Display* display, std::string_view part);

bool WindowViewable(Display* display, XWindowId window);

// The pointer moves to the point, then the first button goes down and up.
void Click(Display* display, XWindowId window, int x, int y);
// One key press of the keysym.
void PressKey(Display* display, XWindowId window, unsigned long keysym);
// The window manager's close request (WM_DELETE_WINDOW).
void RequestClose(Display* display, XWindowId window);

// Errors of requests on windows that are not (yet) mapped are ignored, so a
// poll does not end the test.
void IgnoreXErrors();

// 0xRRGGBB of one pixel as the server shows it; 0 while the window is not
// viewable.
uint32_t WindowPixel(Display* display, XWindowId window, int x, int y);
// The pixels of a region in one request, row by row; empty while the window
// is not viewable.
std::vector<uint32_t> WindowPixels(Display* display, XWindowId window, int x, int y, int width, int height);
// What the server shows of the window as a PNG; false when not viewable.
bool SaveWindowPng(Display* display, XWindowId window, const std::string& path);

}  // namespace zc::testing

#endif  // ZC_TESTING_X11_INPUT_H_
