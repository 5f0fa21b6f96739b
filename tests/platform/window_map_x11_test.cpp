// window_map_x11_test.cpp - the window layer's mapped state against the server's, whatever
// order the map and unmap notifications come in: hides and shows in quick succession
// (a window laid out anew hides and shows at once, then the user closes it), with no window
// manager (Xvfb alone) and with one that maps each window on its request, promptly or late;
// and the work area the layer reports, with and without a manager's _NET_WORKAREA.
// The test's manager redirects the root window's maps, so the test has a server of its own.
#include "platform/window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/own_x_server.h"
#include "tests/platform/pump_util.h"

namespace {

using platformtest::PumpUntil;

void Handler(PlatWindow*, const PlatMsg&) {}

// Every notification the server has sent the layer so far, read and handled: a round trip on
// the layer's connection (the caps-lock query) puts them all in its queue, then the queue is
// emptied.
void Settle() {
  PlatCapsLockState();
  PlatMsg m;
  while (PlatPeekMessage(&m)) PlatDispatchMessage(m);
}

// A window manager of the fewest duties, on a connection and thread of its own: it takes the
// root window's map requests and maps each window, at once or (held) only when the test lets
// it, and passes configure requests on as asked.
class TinyManager {
 public:
  ~TinyManager() { Stop(); }
  bool Start() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return false;
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d_, False);
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
    return true;
  }
  void Stop() {
    if (!thread_.joinable()) return;
    running_ = false;
    thread_.join();
    XCloseDisplay(d_);
    d_ = nullptr;
  }
  void Hold(bool hold) { hold_ = hold; }
  size_t Held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  // Maps the windows whose requests were held, in their order.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
  }

 private:
  void Loop() {
    while (running_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (release_) {
          for (Window w : held_) XMapWindow(d_, w);
          // Done at the server before Held() says 0: the test then knows the map happened
          // without having to catch the window in its short mapped state.
          XSync(d_, False);
          held_.clear();
          release_ = false;
        }
      }
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == MapRequest) {
          if (hold_) {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.push_back(ev.xmaprequest.window);
          } else {
            XMapWindow(d_, ev.xmaprequest.window);
          }
        } else if (ev.type == ConfigureRequest) {
          XWindowChanges c;
          c.x = ev.xconfigurerequest.x;
          c.y = ev.xconfigurerequest.y;
          c.width = ev.xconfigurerequest.width;
          c.height = ev.xconfigurerequest.height;
          c.border_width = ev.xconfigurerequest.border_width;
          c.sibling = ev.xconfigurerequest.above;
          c.stack_mode = ev.xconfigurerequest.detail;
          XConfigureWindow(d_, ev.xconfigurerequest.window,
                           unsigned(ev.xconfigurerequest.value_mask), &c);
        }
      }
      XFlush(d_);
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 5);
    }
  }

  Display* d_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{false}, hold_{false};
  std::mutex mutex_;
  std::vector<Window> held_;
  bool release_ = false;
};

class WindowMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_.Start(); }
  static void TearDownTestSuite() { server_.Stop(); }
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.problem();
    ASSERT_TRUE(PlatHasDisplay());
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    manager_.Stop();
    if (d_) XCloseDisplay(d_);
  }
  // A shown window and its server id (found by its title, unique per test).
  PlatWindow* Make(const std::wstring& title, uint64_t* xid) {
    PlatWindowDesc d;
    d.x = 100;
    d.y = 100;
    d.width = 200;
    d.height = 120;
    d.handler = Handler;
    d.title = title.c_str();
    PlatWindow* w = PlatCreateWindow(d);
    if (!w) return nullptr;
    PlatShowWindow(w, 1);
    *xid = PlatTestFindWindowByTitle(title.c_str(), int64_t(getpid()));
    return w;
  }
  bool Viewable(uint64_t xid) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, Window(xid), &a) && a.map_state == IsViewable;
  }

  static inline qvtest::OwnXServer server_;
  Display* d_ = nullptr;
  TinyManager manager_;
};

// Steps: 'h' hide, 's' show, '.' every pending notification read and handled.  Each starts
// from a shown window; at the end the server's state and the layer's flag agree with the last
// step, and a hide after everything takes the window off the screen (a close that works).
struct Sequence {
  const char* steps;
  bool shown;
};
const Sequence kSequences[] = {
    {"hs", true},        // laid out anew for another language
    {"hs.", true},
    {"hs.h", false},     // ... and closed: the hide after the stale unmap
    {"hsh", false},      // all before a notification is read
    {"hsh.", false},
    {"hshs.", true},
    {"hs.hs.", true},    // a second switch
    {"h.s.h.", false},
    {"hshshs", true},
};

TEST_F(WindowMapTest, QuickHidesAndShowsEndAsLastAskedWithAndWithoutAManager) {
  for (int managed = 0; managed <= 1; ++managed) {
    SCOPED_TRACE(managed ? "with a window manager" : "without a window manager");
    if (managed) {
      ASSERT_TRUE(manager_.Start());
    }
    for (const Sequence& c : kSequences) {
      SCOPED_TRACE(c.steps);
      const std::string steps = c.steps;
      uint64_t xid = 0;
      PlatWindow* w = Make(L"map " + std::to_wstring(managed) + L" " +
                               std::wstring(steps.begin(), steps.end()), &xid);
      ASSERT_NE(w, nullptr);
      ASSERT_NE(xid, 0u);
      ASSERT_TRUE(PumpUntil([&] { return Viewable(xid); }));
      Settle();
      ASSERT_EQ(PlatIsWindowMapped(w), 1);
      for (char step : steps) {
        if (step == 'h') PlatShowWindow(w, 0);
        else if (step == 's') PlatShowWindow(w, 1);
        else Settle();
      }
      // The server ends as last asked, and the layer's flag with it once it has read all.
      ASSERT_TRUE(PumpUntil([&] { return Viewable(xid) == c.shown; }));
      Settle();
      EXPECT_EQ(Viewable(xid), c.shown);
      EXPECT_EQ(PlatIsWindowMapped(w), c.shown ? 1 : 0);
      // Closed as a user would, after everything: off the screen.
      PlatShowWindow(w, 0);
      ASSERT_TRUE(PumpUntil([&] { return !Viewable(xid); }));
      Settle();
      EXPECT_EQ(PlatIsWindowMapped(w), 0);
      PlatDestroyWindow(w);
    }
  }
}

// A manager that maps a window only after the program hid it again (the map request still
// with the manager when the hide came): the window does not stay on the screen.
TEST_F(WindowMapTest, AManagersLateMapAfterTheHideIsUndone) {
  ASSERT_TRUE(manager_.Start());
  uint64_t xid = 0;
  PlatWindow* w = Make(L"late map", &xid);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Viewable(xid); }));
  PlatShowWindow(w, 0);
  ASSERT_TRUE(PumpUntil([&] { return !Viewable(xid); }));
  manager_.Hold(true);
  PlatShowWindow(w, 1);  // waits its bounded time for a map the manager holds back
  ASSERT_EQ(manager_.Held(), 1u);
  EXPECT_EQ(PlatIsWindowMapped(w), 0);
  PlatShowWindow(w, 0);
  manager_.Hold(false);
  manager_.Release();
  // The manager maps it now; the layer takes it off again when it reads the map.
  ASSERT_TRUE(PumpUntil([&] { return manager_.Held() == 0; }));
  ASSERT_TRUE(PumpUntil([&] { return !Viewable(xid); })) << "the late map stayed";
  Settle();
  EXPECT_FALSE(Viewable(xid));
  EXPECT_EQ(PlatIsWindowMapped(w), 0);
  // And it still shows and hides as asked.
  PlatShowWindow(w, 1);
  ASSERT_TRUE(PumpUntil([&] { return Viewable(xid); }));
  EXPECT_EQ(PlatIsWindowMapped(w), 1);
  PlatShowWindow(w, 0);
  ASSERT_TRUE(PumpUntil([&] { return !Viewable(xid); }));
  PlatDestroyWindow(w);
}

// The work area: the whole screen (1280 x 1024) without a manager's word; the current
// desktop's area where _NET_WORKAREA gives one; cut to the screen; the screen again for an
// area that lies outside it or a desktop the list does not reach.
TEST_F(WindowMapTest, WorkAreaIsTheManagersForTheCurrentDesktopWithinTheScreen) {
  const Window root = DefaultRootWindow(d_);
  const Atom workArea = XInternAtom(d_, "_NET_WORKAREA", False);
  const Atom desktop = XInternAtom(d_, "_NET_CURRENT_DESKTOP", False);
  struct Case {
    const char* name;
    std::vector<long> areas;  // empty: no property
    long current;             // -1: no property
    int32_t x, y, w, h;
  } cases[] = {
      {"no manager", {}, -1, 0, 0, 1280, 1024},
      {"one desktop, a panel on top", {0, 30, 1280, 994}, -1, 0, 30, 1280, 994},
      {"the second desktop", {0, 0, 1280, 1024, 40, 0, 1240, 1000}, 1, 40, 0, 1240, 1000},
      {"wider than the screen", {-10, 20, 2000, 500}, 0, 0, 20, 1280, 500},
      {"outside the screen", {1300, 0, 100, 100}, 0, 0, 0, 1280, 1024},
      {"desktop not listed", {0, 30, 1280, 994}, 3, 0, 0, 1280, 1024},
      {"empty area", {0, 0, 0, 0}, 0, 0, 0, 1280, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XDeleteProperty(d_, root, workArea);
    XDeleteProperty(d_, root, desktop);
    if (!c.areas.empty())
      XChangeProperty(d_, root, workArea, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(c.areas.data()), int(c.areas.size()));
    if (c.current >= 0)
      XChangeProperty(d_, root, desktop, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&c.current), 1);
    XSync(d_, False);
    int32_t x = -1, y = -1, w = -1, h = -1;
    ASSERT_EQ(PlatGetWorkArea(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  XDeleteProperty(d_, root, workArea);
  XDeleteProperty(d_, root, desktop);
  XSync(d_, False);
}

}  // namespace
