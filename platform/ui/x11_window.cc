// The X11 backend: one Xlib window per kit window, events read from the X
// connection's descriptor on the UI loop, painting through cairo.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

#include <asio.hpp>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>
#include <map>
#include <memory>

#include "base/logging.h"
#include "ui/window.h"

namespace ui {
namespace {

// Connects kit windows to the X server. A process-wide connection waits for its descriptor to
// become readable, drains Xlib's queue and hands each event to the backend registered under that
// window id; the backend turns it into calls on its owner. In the other direction, the owner's
// requests become Xlib calls that end in a flush, and painting goes through a posted task, a back
// buffer and then the window. A backend is usable only between a successful Create and Destroy; a
// zero id marks the rest of its life. Everything relies on the UI loop, with no locking.
class X11Backend;

// Turns a text/uri-list into local paths; other schemes are skipped.
std::vector<std::string> PathsFromUriList(const std::string& list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    // Without a final newline, end equals the list size, so start passes it and the loop stops.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.rfind("file://", 0) != 0) continue;
    size_t slash = line.find('/', 7);
    if (slash == std::string::npos) continue;
    std::string path;
    for (size_t i = slash; i < line.size(); ++i) {
      // Two hex digits must follow the percent sign, otherwise it is copied as it stands. "%20"
      // becomes byte 32, a space, while a trailing "%2" stays unchanged. The check also keeps stoi
      // from throwing.
      if (line[i] == '%' && i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
        path += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        path += line[i];
      }
    }
    paths.push_back(path);
  }
  return paths;
}

// One display connection shared by all windows of the process.
class X11Connection {
 public:
  // A failed open is not remembered: the caller gets null and the next call tries again. Once
  // opened, the connection stays for the rest of the process.
  static X11Connection* Get() {
    static X11Connection* connection = nullptr;
    if (!connection) {
      auto* made = new X11Connection();
      if (!made->Open()) {
        delete made;
        return nullptr;
      }
      connection = made;
    }
    return connection;
  }

  Display* display() const { return display_; }
  Atom wm_delete() const { return wm_delete_; }
  XIM im() const { return im_; }
  void Register(::Window id, X11Backend* backend) { windows_[id] = backend; }
  void Unregister(::Window id) { windows_.erase(id); }
  void Pump();
  void Watch();
  // Flushes requests. Any Xlib call may have read events into Xlib's own
  // queue, which never wakes the descriptor, so a pump is scheduled too.
  void Flush();

 private:
  bool Open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // May be null when no input method is available. Create then makes no input context and key
    // presses fall back to XLookupString.
    im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    asio::io_context* loop = GlobalManager::GetLoop();
    if (loop) {
      // The stream only waits on Xlib's descriptor; the reading is left to Xlib. Without a loop
      // there is no stream, so Flush sends requests but schedules no pump.
      stream_ = std::make_unique<asio::posix::stream_descriptor>(*loop, ConnectionNumber(display_));
      Watch();
    }
    return true;
  }

  Display* display_ = nullptr;
  Atom wm_delete_ = 0;
  XIM im_ = nullptr;
  // Does not own the backends. Each one adds itself in Create and must leave in Destroy, or Pump
  // would call a dead object.
  std::map<::Window, X11Backend*> windows_;
  std::unique_ptr<asio::posix::stream_descriptor> stream_;
  // True while a pump posted by Flush has yet to run, so a burst of flushes posts one task.
  bool pump_posted_ = false;
};

class X11Backend : public NativeWindow {
 public:
  explicit X11Backend(Window* owner) : owner_(owner) {}
  ~X11Backend() override { Destroy(); }
  uint64_t GetNativeId() const override { return static_cast<uint64_t>(id_); }

  bool Create(const std::string& class_name, const std::string& title, UiSize size) override {
    conn_ = X11Connection::Get();
    if (!conn_) {
      LOG(ERROR) << "cannot open the X display";
      return false;
    }
    Display* d = conn_->display();
    int screen = DefaultScreen(d);
    size_ = size;
    id_ = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, size.cx, size.cy, 0, BlackPixel(d, screen),
                              WhitePixel(d, screen));
    XSelectInput(d, id_,
                 ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     LeaveWindowMask | KeyPressMask | FocusChangeMask);
    XClassHint hint;
    // XClassHint takes non-const char pointers, so a local copy is needed; it has to live until
    // XSetClassHint returns.
    std::string name = class_name;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(d, id_, &hint);
    // Asks the window manager to send a message on close. Without this the manager would normally
    // cut the client's connection, taking every window of the process with it.
    Atom protocols[] = {conn_->wm_delete()};
    XSetWMProtocols(d, id_, protocols, 1);
    // Must come after id_ is set, since SetTitle does nothing without a window.
    SetTitle(title);
    if (conn_->im()) {
      ic_ = XCreateIC(conn_->im(), XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, id_,
                      XNFocusWindow, id_, nullptr);
    }
    // Cairo does not follow the size of an X window. The size given here holds until
    // ConfigureNotify passes on a new one.
    surface_ = cairo_xlib_surface_create(d, id_, DefaultVisual(d, screen), size.cx, size.cy);
    // Accept file drops (XDND version 5).
    Atom version = 5;
    // Format 32 data is passed to Xlib as an array of longs, whatever the width of a long. Atom is
    // an unsigned long, so one item is right here.
    XChangeProperty(d, id_, XInternAtom(d, "XdndAware", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&version), 1);
    conn_->Register(id_, this);
    conn_->Flush();
    return true;
  }

  void Show(bool show, bool activate) override {
    if (!id_) return;
    Display* d = conn_->display();
    if (show) {
      XMapRaised(d, id_);
      if (activate) Activate();
    } else {
      XUnmapWindow(d, id_);
    }
    conn_->Flush();
  }

  void Activate() override {
    if (!id_) return;
    Display* d = conn_->display();
    XRaiseWindow(d, id_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id_;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;
    // The request goes to the root window with the substructure masks because that is where the
    // window manager listens. The manager decides whether to grant it.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    conn_->Flush();
  }

  void SetTitle(const std::string& title) override {
    if (!id_) return;
    Display* d = conn_->display();
    XStoreName(d, id_, title.c_str());
    // XStoreName sets the older WM_NAME property, whose encoding does not cover UTF-8. Window
    // managers that know _NET_WM_NAME prefer it, so titles such as Japanese ones show correctly.
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, id_, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }

  void SetIcon(const SharedBitmap& icon) override {
    if (!id_ || !icon) return;
    int w = cairo_image_surface_get_width(icon.get());
    int h = cairo_image_surface_get_height(icon.get());
    int stride = cairo_image_surface_get_stride(icon.get());
    const unsigned char* data = cairo_image_surface_get_data(icon.get());
    if (!data || w <= 0 || h <= 0) return;
    // _NET_WM_ICON: width, height, then ARGB pixels, each in a long.
    std::vector<unsigned long> prop;
    prop.push_back(w);
    prop.push_back(h);
    for (int y = 0; y < h; ++y) {
      // Rows are stepped by stride, which may be larger than w * 4. A 64 by 64 icon gives 2 + 4096
      // = 4098 items.
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < w; ++x) prop.push_back(row[x]);
    }
    Display* d = conn_->display();
    XChangeProperty(d, id_, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(prop.data()), static_cast<int>(prop.size()));
    conn_->Flush();
  }

  void MoveTo(UiPoint origin) override {
    if (!id_) return;
    XMoveWindow(conn_->display(), id_, origin.x, origin.y);
    conn_->Flush();
  }

  UiSize GetScreenSize() override {
    // Before Create there is no connection to ask, so a fixed size is answered.
    if (!conn_) return {1920, 1080};
    Display* d = conn_->display();
    int screen = DefaultScreen(d);
    return {DisplayWidth(d, screen), DisplayHeight(d, screen)};
  }

  bool IsMinimized() override {
    if (!id_) return false;
    XWindowAttributes attrs{};
    XGetWindowAttributes(conn_->display(), id_, &attrs);
    // A window that was hidden or never shown is not viewable either, so it counts as minimized
    // too.
    return attrs.map_state != IsViewable;
  }

  void Restore() override { Show(true, true); }

  // Merges repeated calls into one posted paint. The flag stays set during PaintNow, so calls made
  // from inside the paint post nothing; the dirty check afterwards picks up what they left.
  void Invalidate() override {
    if (!id_ || paint_posted_) return;
    paint_posted_ = true;
    WeakPtr<Window> weak = owner_->GetWeakPtr();
    GlobalManager::PostTask([weak, this] {
      // The task may run after the window is gone. The weak pointer has to be tested before any
      // member is touched, since this may be dangling by then.
      if (!weak.get()) return;
      PaintNow();
      paint_posted_ = false;
      // Marked while painting: once more, later.
      if (!owner_->GetDirtyRect().IsEmpty()) Invalidate();
    });
  }

  // Can be called repeatedly, and the destructor calls it as well. Unregistering comes first so
  // that events still queued for this id find no backend. The cairo surface goes before the X
  // window it draws on.
  void Destroy() override {
    if (!id_) return;
    Display* d = conn_->display();
    conn_->Unregister(id_);
    if (ic_) XDestroyIC(ic_);
    ic_ = nullptr;
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (back_) cairo_surface_destroy(back_);
    back_ = nullptr;
    XDestroyWindow(d, id_);
    conn_->Flush();
    id_ = 0;
  }

  // The window keeps its picture in a back buffer and paints there only
  // what changed; only that area goes to the X server.
  void PaintNow() {
    if (!id_ || !surface_) return;
    UiSize size = owner_->GetClientSize();
    // The buffer is replaced when the client size changes. The new one starts empty, so the whole
    // window is marked dirty and the PaintDirty call below redraws all of it, not just the last
    // change.
    if (!back_ || cairo_image_surface_get_width(back_) != size.cx ||
        cairo_image_surface_get_height(back_) != size.cy) {
      if (back_) cairo_surface_destroy(back_);
      back_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
      if (cairo_surface_status(back_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(back_);
        back_ = nullptr;
        return;
      }
      owner_->Invalidate();
    }
    cairo_t* back = cairo_create(back_);
    UiRect area = owner_->PaintDirty(back);
    cairo_destroy(back);
    if (area.IsEmpty()) return;
    cairo_surface_flush(back_);
    cairo_t* cr = cairo_create(surface_);
    cairo_rectangle(cr, area.left, area.top, area.Width(), area.Height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, back_, 0, 0);
    // SOURCE overwrites the window's pixels. The default OVER would blend translucent buffer
    // pixels with the old picture.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    conn_->Flush();
  }

  void OnEvent(XEvent& ev) {
    WeakPtr<Window> alive = owner_->GetWeakPtr();
    switch (ev.type) {
      case Expose:
        // The event gives a position and an extent, the rectangle wants edges: x 10 with width 50
        // becomes left 10, right 60.
        owner_->Invalidate({ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width,
                            ev.xexpose.y + ev.xexpose.height});
        break;
      case ConfigureNotify:
        // ConfigureNotify also arrives when the window only moves; comparing sizes keeps such
        // events from causing a layout. The surface is resized before the owner, so that a later
        // paint can reach the new area.
        if (ev.xconfigure.width != size_.cx || ev.xconfigure.height != size_.cy) {
          size_ = {ev.xconfigure.width, ev.xconfigure.height};
          if (surface_) cairo_xlib_surface_set_size(surface_, size_.cx, size_.cy);
          owner_->Resize(size_.cx, size_.cy);
        }
        break;
      case MotionNotify:
        owner_->OnMouseMove({ev.xmotion.x, ev.xmotion.y});
        break;
      case LeaveNotify:
        owner_->OnMouseLeave();
        break;
      case ButtonPress:
        if (ev.xbutton.button == Button1) {
          owner_->OnMouseDown({ev.xbutton.x, ev.xbutton.y});
        } else if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) {
          owner_->OnMouseWheel({ev.xbutton.x, ev.xbutton.y}, ev.xbutton.button == Button4 ? 120 : -120);
        }
        break;
      case ButtonRelease:
        if (ev.xbutton.button == Button1) owner_->OnMouseUp({ev.xbutton.x, ev.xbutton.y});
        break;
      case KeyPress: {
        char buffer[64] = {};
        KeySym sym = 0;
        int len = 0;
        if (ic_) {
          Status status = 0;
          len = Xutf8LookupString(ic_, &ev.xkey, buffer, sizeof(buffer) - 1, &sym, &status);
          // With other statuses the buffer holds no usable text. On overflow the returned length
          // is the size needed, which may exceed the buffer, so it must not be used.
          if (status != XLookupChars && status != XLookupBoth) len = 0;
        } else {
          len = XLookupString(&ev.xkey, buffer, sizeof(buffer) - 1, &sym, nullptr);
        }
        const int64_t modifiers = (ev.xkey.state & ControlMask) ? kModifierControl : 0;
        // These keys also yield control characters as text, so they are sorted out by symbol
        // first. Keypad Enter is reported as Return.
        if (sym == XK_BackSpace || sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape || sym == XK_Tab) {
          owner_->OnKeyDown(sym == XK_KP_Enter ? kKeyReturn : static_cast<uint32_t>(sym), modifiers);
        } else if (len > 0 && static_cast<unsigned char>(buffer[0]) >= 0x20 && buffer[0] != 0x7F &&
                   !(modifiers & kModifierControl)) {
          owner_->OnChar(std::string(buffer, len));
        } else {
          owner_->OnKeyDown(static_cast<uint32_t>(sym), modifiers);
        }
        break;
      }
      case FocusIn:
        if (ic_) XSetICFocus(ic_);
        break;
      case FocusOut:
        if (ic_) XUnsetICFocus(ic_);
        break;
      case ClientMessage:
        if (ev.xclient.message_type == Intern("WM_PROTOCOLS") &&
            static_cast<Atom>(ev.xclient.data.l[0]) == conn_->wm_delete()) {
          // Closing is passed on as a message, leaving the decision to the owner; the X window is
          // not destroyed here.
          owner_->SendWindowMessage(kWmClose, 0, 0);
        } else {
          OnDndMessage(ev.xclient);
        }
        break;
      case SelectionNotify:
        OnDropData(ev.xselection);
        break;
      default:
        break;
    }
    (void)alive;
  }

 private:
  Atom Intern(const char* name) { return XInternAtom(conn_->display(), name, False); }

  void SendToSource(Atom type, long l1, long l4) {
    Display* d = conn_->display();
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.window = drag_source_;
    reply.xclient.message_type = type;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(id_);
    reply.xclient.data.l[1] = l1;
    reply.xclient.data.l[4] = l4;
    // XdndStatus carries the action in l[4], XdndFinished in l[2], so the value is moved for the
    // latter.
    if (type == Intern("XdndFinished")) {
      reply.xclient.data.l[2] = l4;
      reply.xclient.data.l[4] = 0;
    }
    // With NoEventMask the server delivers the event to the client that created the source window.
    XSendEvent(d, drag_source_, False, NoEventMask, &reply);
    conn_->Flush();
  }

  void OnDndMessage(const XClientMessageEvent& msg) {
    Display* d = conn_->display();
    if (msg.message_type == Intern("XdndEnter")) {
      drag_source_ = static_cast<::Window>(msg.data.l[0]);
    } else if (msg.message_type == Intern("XdndPosition")) {
      drag_source_ = static_cast<::Window>(msg.data.l[0]);
      // Root coordinates come packed in one long, x in the upper 16 bits: 19661000 is x 300, y
      // 200. With the window's origin at (250, 150) the drop point becomes (50, 50).
      int rx = static_cast<int>((msg.data.l[2] >> 16) & 0xFFFF);
      int ry = static_cast<int>(msg.data.l[2] & 0xFFFF);
      int x = 0, y = 0;
      ::Window child;
      XTranslateCoordinates(d, DefaultRootWindow(d), id_, rx, ry, &x, &y, &child);
      drop_point_ = {x, y};
      SendToSource(Intern("XdndStatus"), 1, static_cast<long>(Intern("XdndActionCopy")));
    } else if (msg.message_type == Intern("XdndDrop")) {
      drag_source_ = static_cast<::Window>(msg.data.l[0]);
      // Only asks for the data. The source writes it to the ZC_DROP property, and the
      // SelectionNotify that follows leads to OnDropData.
      XConvertSelection(d, Intern("XdndSelection"), Intern("text/uri-list"), Intern("ZC_DROP"), id_,
                        static_cast<Time>(msg.data.l[2]));
      conn_->Flush();
    } else if (msg.message_type == Intern("XdndLeave")) {
      drag_source_ = 0;
    }
  }

  void OnDropData(const XSelectionEvent& sel) {
    if (sel.property != Intern("ZC_DROP")) return;
    Display* d = conn_->display();
    Atom type;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length counts 32-bit units, so up to 4 MiB are read. True deletes the property once it
    // has been read to the end.
    if (XGetWindowProperty(d, id_, sel.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      text.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    // The text is already copied, so the source is released before the owner handles the files,
    // however long that takes.
    if (drag_source_) SendToSource(Intern("XdndFinished"), 1, static_cast<long>(Intern("XdndActionCopy")));
    drag_source_ = 0;
    std::vector<std::string> files = PathsFromUriList(text);
    if (!files.empty()) owner_->OnDropFiles(files, drop_point_);
  }

  Window* owner_;
  ::Window drag_source_ = 0;
  UiPoint drop_point_;
  X11Connection* conn_ = nullptr;
  ::Window id_ = 0;
  XIC ic_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  cairo_surface_t* back_ = nullptr;
  // Last size known from Create or ConfigureNotify, kept to recognize real size changes.
  UiSize size_;
  bool paint_posted_ = false;
};

void X11Connection::Flush() {
  XFlush(display_);
  if (pump_posted_ || !stream_) return;
  pump_posted_ = true;
  // Posted rather than called, so that no event handler runs inside the method that flushed.
  asio::post(stream_->get_executor(), [this] { Pump(); });
}

void X11Connection::Pump() {
  // Cleared before the events are handled, so a Flush made by a handler can post another pump.
  pump_posted_ = false;
  // XNextEvent blocks on an empty queue, which would freeze the loop; XPending guards against
  // that.
  while (XPending(display_) > 0) {
    XEvent ev;
    XNextEvent(display_, &ev);
    // The input method sees each event first and may consume it, as happens while a character is
    // being composed.
    if (XFilterEvent(&ev, None)) continue;
    // Looked up anew for each event, because an earlier handler may have destroyed the window.
    // Events for unknown ids are dropped.
    auto it = windows_.find(ev.xany.window);
    if (it != windows_.end()) it->second->OnEvent(ev);
  }
}

void X11Connection::Watch() {
  // A wait fires once, so the handler arms the next one, after Pump has emptied the descriptor. An
  // error such as a cancelled wait ends the chain.
  stream_->async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
    if (error) return;
    Pump();
    Watch();
  });
  // Events already read into Xlib's queue would not wake the descriptor.
  asio::post(stream_->get_executor(), [this] { Pump(); });
}

}  // namespace

// Only builds the backend; the X window appears with Create. Checking the loop here matters
// because the connection is watched only if a loop exists when it opens.
std::unique_ptr<NativeWindow> CreateX11Window(Window* owner) {
  if (!GlobalManager::GetLoop()) {
    LOG(ERROR) << "an X11 window needs the UI loop";
    return nullptr;
  }
  return std::make_unique<X11Backend>(owner);
}

}  // namespace ui
