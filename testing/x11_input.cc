/*
 * Finds windows by walking the X window tree, sends them synthetic events and reads their pixels
 * back from the server. No state is kept between calls: each works on the caller's connection and
 * a window id, such as one FindWindowByClass returned. The input helpers flush, so events leave
 * without waiting for a later request. Xlib's default error handler ends the process, so a caller
 * that polls windows which may vanish calls IgnoreXErrors first; failed requests then come back as
 * 0, empty or false.
 */
#include "testing/x11_input.h"

#include <cairo.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zc::testing {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XWindowId FindWindowByClass(Display* d, XWindowId parent, std::string_view part) {
  ::Window root_ret, parent_ret;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, parent, &root_ret, &parent_ret, &children, &count)) return 0;
  ::Window found = 0;
  // XQueryTree lists siblings bottom to top, so of several matching siblings the lowest in the
  // stack wins.
  for (unsigned int i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(d, children[i], &hint)) {
      if (hint.res_class && std::string_view(hint.res_class).find(part) != std::string_view::npos) {
        found = children[i];
      }
      // XGetClassHint allocates both strings, and the caller has to free them.
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    // The search has to descend because a window manager may reparent a client into a frame,
    // leaving it deeper than the root's direct children.
    if (!found) found = FindWindowByClass(d, children[i], part);
  }
  if (children) XFree(children);
  return found;
}

XWindowId FindWindowByClass(Display* d, std::string_view part) {
  return FindWindowByClass(d, DefaultRootWindow(d), part);
}

bool WindowViewable(Display* d, XWindowId w) {
  XWindowAttributes attrs{};
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

void Click(Display* d, XWindowId w, int x, int y) {
  XEvent motion{};
  motion.xmotion.type = MotionNotify;
  motion.xmotion.window = w;
  motion.xmotion.x = x;
  motion.xmotion.y = y;
  motion.xmotion.same_screen = True;
  // With propagation on, an event that no client selected on `w` moves up to its ancestors. The
  // coordinates are relative to `w`.
  XSendEvent(d, w, True, PointerMotionMask, &motion);
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent ev{};
    ev.xbutton.type = type;
    ev.xbutton.window = w;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
  }
  XFlush(d);
}

void PressKey(Display* d, XWindowId w, unsigned long keysym) {
  XEvent ev{};
  ev.xkey.type = KeyPress;
  ev.xkey.window = w;
  ev.xkey.root = DefaultRootWindow(d);
  // Only a keycode is sent, with no modifier state, so a keysym that needs Shift arrives as its
  // unshifted key.
  ev.xkey.keycode = XKeysymToKeycode(d, keysym);
  ev.xkey.same_screen = True;
  XSendEvent(d, w, True, KeyPressMask, &ev);
  XFlush(d);
}

void RequestClose(Display* d, XWindowId w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // An empty event mask delivers the message to the client that created the window, whatever
  // events it selected.
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

void IgnoreXErrors() { XSetErrorHandler(IgnoreXError); }

uint32_t WindowPixel(Display* d, XWindowId w, int x, int y) {
  if (!WindowViewable(d, w)) return 0;
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  // The mask drops bits above the 24 colour bits, such as alpha in a 32-bit visual. A black pixel
  // also gives 0, the same as a failed read.
  uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return value;
}

std::vector<uint32_t> WindowPixels(Display* d, XWindowId w, int x, int y, int width, int height) {
  std::vector<uint32_t> pixels;
  if (width <= 0 || height <= 0 || !WindowViewable(d, w)) return pixels;
  XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  // Pixel (col, row) ends up at index row * width + col: with width 10, column 3 of row 2 is index
  // 23.
  pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
  }
  XDestroyImage(image);
  return pixels;
}

bool SaveWindowPng(Display* d, XWindowId w, const std::string& path) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attrs.width, attrs.height);
  auto* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < attrs.height; ++y) {
    // The stride is in bytes and may exceed width * 4, so each row's start is computed from it.
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < attrs.width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  }
  // The pixels were written behind cairo's back, so it must be told before it reads them.
  cairo_surface_mark_dirty(surface);
  bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  return ok;
}

}  // namespace zc::testing
