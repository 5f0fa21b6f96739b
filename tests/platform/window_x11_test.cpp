// window_x11_test.cpp - the window layer on a real X server (Xvfb under scripts/test):
// requests from other programs that fail on the server must not end the process, a selection
// request the program cannot serve is refused as it is read, in order, and input that arrives
// as the message loop is about to wait is handed out at once.
#include "platform/window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

// The layer's own connection, to wait until input lies on it (after gtest: Xlib's macros).
#include "platform/x11_private.h"

#include "tests/require_display.h"

namespace {

void Handler(PlatWindow*, const PlatMsg&) {}

// Dispatches every message queued now (a sent input is queued when its send returns).
void Drain() {
  PlatMsg m;
  while (PlatPeekMessage(&m)) PlatDispatchMessage(m);
}

// A small window titled title, not shown, and its id on the server.
PlatWindow* MakeTitled(const wchar_t* title, uint64_t* xid) {
  PlatWindowDesc d;
  d.width = 40;
  d.height = 30;
  d.handler = Handler;
  d.title = title;
  PlatWindow* w = PlatCreateWindow(d);
  *xid = w ? PlatTestFindWindowByTitle(title, getpid()) : 0;
  return w;
}

// A program asks for the clipboard and quits before the answer: writing the answer onto
// its window fails on the server (BadWindow). The layer goes on, and still serves the
// clipboard afterwards.
TEST(WindowLayerX11Test, ClipboardRequestFromVanishedWindowIsSurvived) {
  REQUIRE_DISPLAY();
  PlatWindowDesc d;
  d.width = 40;
  d.height = 30;
  d.handler = Handler;
  PlatWindow* w = PlatCreateWindow(d);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(PlatClipboardSetText(L"kept"), 1);
  // Window ids with the top bits set are never handed out by the server.
  ASSERT_EQ(PlatTestSendInput(w, 4, 0x3FFFFFF0u, 0, 0), 1);
  Drain();                // the request, answered onto the vanished window
  PlatCapsLockState();  // a round trip: the error, if any, has come back by now
  Drain();
  std::wstring text;
  ASSERT_EQ(PlatClipboardGetText(&text), 1);
  EXPECT_EQ(text, L"kept");
  PlatDestroyWindow(w);
}

// Another program's selection requests sent to a window of the program, for a selection it does
// not hold and for the clipboard it holds (whose requests go to the clipboard's own window):
// each is refused (SelectionNotify with no property), and only as the loop reads it, after what
// was sent before it (here a close request).  Before, neither was answered, and a requestor
// waited for an answer that never came.
TEST(WindowLayerX11Test, SelectionRequestsItCannotServeAreRefusedInOrder) {
  REQUIRE_DISPLAY();
  uint64_t id = 0;
  PlatWindow* w = MakeTitled(L"refuses what it cannot serve", &id);
  ASSERT_NE(w, nullptr);
  const Window xid = Window(id);
  ASSERT_NE(xid, 0u);
  ASSERT_EQ(PlatClipboardSetText(L"held"), 1);
  Drain();
  Display* other = XOpenDisplay(DisplayString(platx::Dpy()));
  ASSERT_NE(other, nullptr);
  const Window requestor = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  for (const char* selection : {"QV_TEST_PROBE", "CLIPBOARD"}) {
    SCOPED_TRACE(selection);
    ASSERT_EQ(PlatTestRequestClose(xid), 1);
    XEvent ev{};
    XSelectionRequestEvent& r = ev.xselectionrequest;
    r.type = SelectionRequest;
    r.owner = xid;
    r.requestor = requestor;
    r.selection = XInternAtom(other, selection, False);
    r.target = XInternAtom(other, "UTF8_STRING", False);
    r.property = XInternAtom(other, "QV_TEST_PROPERTY", False);
    r.time = CurrentTime;
    ASSERT_NE(XSendEvent(other, xid, False, NoEventMask, &ev), 0);
    XSync(other, False);
    XEvent answer;
    EXPECT_FALSE(XCheckTypedWindowEvent(other, requestor, SelectionNotify, &answer))
        << "answered before the loop read the request";
    PlatMsg m;
    ASSERT_EQ(PlatGetMessage(&m), 1);
    EXPECT_EQ(m.kind, PlatMsgClose);
    // Read now with whatever followed the close request; a round trip of the layer's then puts
    // its answer at the server before the requestor's own.
    PlatCapsLockState();
    Drain();
    PlatCapsLockState();
    XSync(other, False);
    ASSERT_TRUE(XCheckTypedWindowEvent(other, requestor, SelectionNotify, &answer)) << "never answered";
    EXPECT_EQ(answer.xselection.selection, r.selection);
    EXPECT_EQ(answer.xselection.property, Atom(0)) << "served, not refused";
  }
  XDestroyWindow(other, requestor);
  XCloseDisplay(other);
  PlatClipboardSetText(nullptr);
  PlatDestroyWindow(w);
}

// A close request that reaches the connection just as the loop has looked at it and is about
// to wait: the loop's flush before the wait reads it into Xlib's queue, where the wait does not
// see it.  It is handed out at once, never after the wait's safety time-out; before, a request
// arriving then sat until the time-out or the next event (a second close request) woke the loop.
TEST(WindowLayerX11Test, ARequestArrivingAsTheLoopWaitsIsHandedOutAtOnce) {
  REQUIRE_DISPLAY();
  static uint64_t xid = 0;
  static int sent = 0;
  PlatWindow* w = MakeTitled(L"arrives as the loop waits", &xid);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(xid, 0u);
  Drain();
  sent = 0;
  PlatTestSetBeforeWait([] {
    // The first wait ends at once and takes every wake-up left from before, so that only the
    // connection can end the second one.
    if (++sent == 1) platx::WakeLoop();
    if (sent != 2) return;
    // Sent from another connection and waited for until it lies on the layer's connection,
    // unread.
    PlatTestRequestClose(xid);
    pollfd p{ConnectionNumber(platx::Dpy()), POLLIN, 0};
    poll(&p, 1, 60000);
  });
  const uint64_t timeouts = PlatTestWaitTimeouts();
  PlatMsg m;
  ASSERT_EQ(PlatGetMessage(&m), 1);
  PlatTestSetBeforeWait(nullptr);
  EXPECT_EQ(m.kind, PlatMsgClose);
  EXPECT_EQ(m.window, w);
  EXPECT_EQ(PlatTestWaitTimeouts(), timeouts) << "the request waited for the loop's time-out";
  PlatDestroyWindow(w);
}

// A key let go of over a window that the program destroyed before it read the release (a box
// closed by the Return pressed with Shift, Shift let go of right after): the release is handed
// out without a window, so that the program still lets go of the key.  Before, it went with the
// window, and the key stayed held for every later key.
TEST(WindowLayerX11Test, AReleaseForAWindowDestroyedBeforeItIsReadComesWithoutOne) {
  REQUIRE_DISPLAY();
  struct Case {
    const char* name;
    uint32_t keysym;
    uint16_t key;
  } const cases[] = {{"Shift", XK_Shift_L, 16}, {"Right", XK_Right, 39}, {"A", XK_a, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t xid = 0;
    PlatWindow* w = MakeTitled(L"goes before its key's release is read", &xid);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(PlatTestSendInput(w, 2, c.keysym, 0, 0), 1);
    Drain();
    // In this process's queue, not yet read into messages, when the window goes.
    ASSERT_EQ(PlatTestSendInput(w, 3, c.keysym, 0, 0), 1);
    PlatDestroyWindow(w);
    int releases = 0;
    PlatMsg m;
    while (PlatPeekMessage(&m)) {
      if (m.kind != PlatMsgKeyUp) continue;
      ++releases;
      EXPECT_EQ(m.window, nullptr);
      EXPECT_EQ(m.key, c.key);
    }
    EXPECT_EQ(releases, 1) << "the release went with its window";
  }
}

}  // namespace
