// window_manager_util.h - what tests of windows under a window manager read and ask on a
// connection of their own: where a window and the manager's frame around it lie, the work
// area, the manager's state of a window and its properties, the place the program hands it,
// the server's time, the two requests a task bar makes (minimise, activate) and a pager's
// request to make a window full screen or maximised.  Include after GoogleTest: Xlib's macros (None, Bool) break it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace wmtest {

struct Rect {
  long x = 0, y = 0, width = 0, height = 0;
  long right() const { return x + width; }
  long bottom() const { return y + height; }
};

// The values of a format-32 property of window w (atoms, windows, cardinals); none when absent.
inline std::vector<long> Longs(Display* d, unsigned long w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, Window(w), XInternAtom(d, name, False), 0, 256, False, type, &actual,
                         &format, &n, &after, &data) == Success && data && format == 32)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
  if (data) XFree(data);
  return out;
}

inline bool Has(const std::vector<long>& values, long value) {
  for (long v : values)
    if (v == value) return true;
  return false;
}

// The manager's state of the window (WM_STATE): 0 none or withdrawn, 1 normal, 3 minimised.
inline long WmState(Display* d, unsigned long w) {
  const std::vector<long> state = Longs(d, w, "WM_STATE", XInternAtom(d, "WM_STATE", False));
  return state.empty() ? 0 : state[0];
}

// The client area of window w on the screen.
inline Rect Client(Display* d, unsigned long w) {
  int x = 0, y = 0;
  Window child = 0;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, Window(w), &a) ||
      !XTranslateCoordinates(d, Window(w), DefaultRootWindow(d), 0, 0, &x, &y, &child))
    return {};
  return {x, y, a.width, a.height};
}

// The manager's frame around window w (its ancestor just below the root), or w itself where
// no manager framed it; 0 when the server does not know w.
inline Window FrameWindow(Display* d, unsigned long w) {
  Window at = Window(w), root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  for (;;) {
    if (!XQueryTree(d, at, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return at;
    at = parent;
  }
}

// What the user sees of window w: its frame (FrameWindow), border included.
inline Rect Frame(Display* d, unsigned long w) {
  const Window at = FrameWindow(d, w);
  XWindowAttributes a;
  if (!at || !XGetWindowAttributes(d, at, &a)) return {};
  return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

// A marker for a manager catching up: asks it to move window w a little, back and forth from
// call to call, and returns w's frame before.  A manager handles what it is sent in order, so
// once the frame has left that place it has handled all that came before.  Managers read the
// place asked as the frame's or as the client's (openbox the frame's): eleven pixels move the
// frame either way.
inline Rect NudgeFrame(Display* d, unsigned long w) {
  const Rect before = Frame(d, w);
  const Rect client = Client(d, w);
  XMoveWindow(d, Window(w), int(client.x) + (before.x % 2 ? 11 : -11), int(client.y));
  XFlush(d);
  return before;
}

// Whether (x, y) of window w is w's to take: the window the server finds there, from the root
// down through w's ancestors, is w itself.  A window the program has withdrawn may keep its
// manager's frame on the screen a moment longer, and metacity's picture of a window shrinking
// to the task bar, its own window over all others, crosses the screen for a while after the
// minimising on a crowded machine: a click there goes to the manager.
inline bool OnTop(Display* d, unsigned long w, int x, int y) {
  const Window root = DefaultRootWindow(d);
  int rx = 0, ry = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, Window(w), root, x, y, &rx, &ry, &child)) return false;
  std::vector<Window> line;  // w's ancestors below the root, w's parent first
  for (Window at = Window(w), up = 0, top = 0, *children = nullptr;; at = up) {
    unsigned int count = 0;
    if (!XQueryTree(d, at, &top, &up, &children, &count)) return false;
    if (children) XFree(children);
    if (up == root || !up) break;
    line.push_back(up);
  }
  Window at = root;
  for (;;) {
    int cx = 0, cy = 0;
    if (!XTranslateCoordinates(d, root, at, rx, ry, &cx, &cy, &child) || !child) return false;
    if (child == Window(w)) return true;
    if (std::find(line.begin(), line.end(), child) == line.end()) return false;
    at = child;
  }
}

// The manager's work area of the first desktop (_NET_WORKAREA); empty without one.
inline Rect WorkArea(Display* d) {
  const std::vector<long> a = Longs(d, DefaultRootWindow(d), "_NET_WORKAREA", XA_CARDINAL);
  if (a.size() < 4) return {};
  return {a[0], a[1], a[2], a[3]};
}

inline bool Inside(const Rect& r, const Rect& area) {
  return r.width > 0 && r.x >= area.x && r.y >= area.y && r.right() <= area.right() &&
         r.bottom() <= area.bottom();
}

// The place the program hands the manager for window w: the position of its size hints
// (WM_NORMAL_HINTS), given as the user's; false when the hints give none.
inline bool GivenPosition(Display* d, unsigned long w, long* x, long* y) {
  XSizeHints hints;
  long supplied = 0;
  if (!XGetWMNormalHints(d, Window(w), &hints, &supplied) || !(hints.flags & USPosition)) return false;
  *x = hints.x;
  *y = hints.y;
  return true;
}

// The server's time now, as a program learns it: a zero-length append to a property of a window
// of d's own (*stamp, made at the first call), whose notice carries the time of the change.
inline Time ServerTime(Display* d, Window* stamp) {
  if (!*stamp) {
    *stamp = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, *stamp, PropertyChangeMask);
  }
  XChangeProperty(d, *stamp, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev;
  XWindowEvent(d, *stamp, PropertyChangeMask, &ev);
  return ev.xproperty.time;
}

// A task bar's minimise: the iconic state asked of the manager for the window (ICCCM).
inline void Minimise(Display* d, unsigned long w) {
  XIconifyWindow(d, Window(w), DefaultScreen(d));
  XFlush(d);
}

// A client message of type about window w to the root, as a pager sends its requests to the
// window manager (EWMH): up to five longs of data.
inline void SendToManager(Display* d, unsigned long w, const char* type,
                          std::initializer_list<long> data) {
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = Window(w);
  ev.xclient.message_type = XInternAtom(d, type, False);
  ev.xclient.format = 32;
  int i = 0;
  for (long v : data)
    if (i < 5) ev.xclient.data.l[i++] = v;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

// A task bar's activation of the window (EWMH, as a pager asks: source 2).
inline void Activate(Display* d, unsigned long w) {
  SendToManager(d, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
}

// A pager's request for the manager's state of window w (EWMH _NET_WM_STATE, source 2, as
// wmctrl -b sends it): add (or remove) the state first and, unless null, second.
inline void RequestState(Display* d, unsigned long w, bool add, const char* first,
                         const char* second = nullptr) {
  SendToManager(d, w, "_NET_WM_STATE",
                {add ? 1 : 0, long(XInternAtom(d, first, False)),
                 second ? long(XInternAtom(d, second, False)) : 0, 2});
}
inline void MakeFullScreen(Display* d, unsigned long w) {
  RequestState(d, w, true, "_NET_WM_STATE_FULLSCREEN");
}
inline void Maximise(Display* d, unsigned long w) {
  RequestState(d, w, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
}
// Whether the manager keeps window w full screen or maximised either way (_NET_WM_STATE).
inline bool Enlarged(Display* d, unsigned long w) {
  const std::vector<long> state = Longs(d, w, "_NET_WM_STATE", XA_ATOM);
  for (const char* name : {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ"})
    if (Has(state, long(XInternAtom(d, name, False)))) return true;
  return false;
}

}  // namespace wmtest
