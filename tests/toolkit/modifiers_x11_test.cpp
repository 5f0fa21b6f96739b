// modifiers_x11_test.cpp - Shift and Ctrl as the X server holds them, with real input (XTest) on
// a server of its own: a click carries the modifiers held when it happens, wherever their keys
// were pressed or let go of (another program's window had the keyboard), and they are noted
// without a key's handling (no special key down or up for a click); a key pressed in the window
// carries them as its own event gives them, Caps Lock locked elsewhere included.
#include <gtest/gtest.h>

#if QV_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

#include <string>
#include <vector>

#include "tests/own_x_server.h"
#include "tests/require_display.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/screen.h"

namespace {

#if QV_HAVE_XTEST

// The test's own connection: XTest input as the user's.
Display* Xt() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}
void FakeKey(KeySym sym, bool down) {
  XTestFakeKeyEvent(Xt(), XKeysymToKeycode(Xt(), sym), down ? True : False, CurrentTime);
  XSync(Xt(), False);
}

// What the window heard, a line each: "click shift", "move", "special down 1", "key 97 ctrl".
class Recorder : public CFgScreen {
 public:
  std::vector<std::string> seen;
  std::string Flags() {
    const uint16_t f = GetKeyFlags();
    return std::string((f & FgKeyShift) ? " shift" : "") + ((f & FgKeyCtrl) ? " ctrl" : "");
  }
  void OnLButtonDown(int32_t, int32_t) override { seen.push_back("click" + Flags()); }
  void OnMouseMove(int32_t, int32_t) override { moves.push_back(Flags()); }
  void OnSpecialKeyDown(uint16_t c) override { seen.push_back("special down " + std::to_string(c)); }
  void OnSpecialKeyUp(uint16_t c) override { seen.push_back("special up " + std::to_string(c)); }
  void OnKeyDown(wchar_t c) override { seen.push_back("key " + std::to_string(int(c)) + Flags()); }
  std::vector<std::string> moves;  // the flags at each move
};

TEST(ModifiersX11, AClickCarriesTheModifiersHeldWhereverTheirKeysWentDown) {
  static qvtest::OwnXServer server;
  ASSERT_TRUE(server.Start()) << server.problem();
  REQUIRE_DISPLAY();
  ASSERT_NE(Xt(), nullptr);
  Recorder s;
  ASSERT_EQ(s.Create(100, 100, 200, 120, L"modifiers", FgStyleDialog, nullptr), 1);
  ASSERT_TRUE(toolkittest::PumpUntil([&] { return PlatIsWindowMapped(s.GetWindow()) != 0; }));
  // Another program's window has the keyboard while Shift and Ctrl go down.
  const Window other = XCreateSimpleWindow(Xt(), DefaultRootWindow(Xt()), 400, 300, 100, 100, 0, 0, 0);
  XMapWindow(Xt(), other);
  XSync(Xt(), False);
  ASSERT_TRUE(toolkittest::PumpUntil([&] {
    XWindowAttributes wa;
    return XGetWindowAttributes(Xt(), other, &wa) && wa.map_state == IsViewable;
  }));
  XSetInputFocus(Xt(), other, RevertToParent, CurrentTime);
  FakeKey(XK_Shift_L, true);
  FakeKey(XK_Control_R, true);
  XTestFakeMotionEvent(Xt(), DefaultScreen(Xt()), s.m_x + 50, s.m_y + 50, CurrentTime);
  XTestFakeButtonEvent(Xt(), 1, True, CurrentTime);
  XTestFakeButtonEvent(Xt(), 1, False, CurrentTime);
  XSync(Xt(), False);
  ASSERT_TRUE(toolkittest::PumpUntil([&] { return !s.seen.empty(); }));
  ASSERT_EQ(s.seen, std::vector<std::string>{"click shift ctrl"});
  // Let go of there (the click gave the window the keyboard: given back to the other one): the
  // next move over the window holds neither, and no key's handling ran.
  XSetInputFocus(Xt(), other, RevertToParent, CurrentTime);
  FakeKey(XK_Control_R, false);
  FakeKey(XK_Shift_L, false);
  s.moves.clear();
  XTestFakeMotionEvent(Xt(), DefaultScreen(Xt()), s.m_x + 60, s.m_y + 50, CurrentTime);
  XSync(Xt(), False);
  ASSERT_TRUE(toolkittest::PumpUntil([&] { return !s.moves.empty(); }));
  ASSERT_EQ(s.moves.back(), "");
  ASSERT_EQ(s.seen, std::vector<std::string>{"click shift ctrl"});
  // In the window: Shift's own press and release are told (special down and up), and a key in
  // between carries it.
  XSetInputFocus(Xt(), PlatTestFindWindowByTitle(L"modifiers", -1), RevertToParent, CurrentTime);
  s.seen.clear();
  FakeKey(XK_Shift_R, true);
  FakeKey(XK_a, true);
  FakeKey(XK_a, false);
  FakeKey(XK_Shift_R, false);
  FakeKey(XK_F12, true);  // a marker: what came before it has been read
  FakeKey(XK_F12, false);
  ASSERT_TRUE(toolkittest::PumpUntil([&] { return !s.seen.empty() && s.seen.back() == "key 123"; }));
  EXPECT_EQ(s.seen, (std::vector<std::string>{"special down 1", "key 65 shift", "special up 1", "key 123"}));
  // Caps Lock locked while the other window has the keyboard: back in the window, "a" is the
  // upper-case letter's key (unlocked at the end the same way).
  for (bool locked : {true, false}) {
    XSetInputFocus(Xt(), other, RevertToParent, CurrentTime);
    FakeKey(XK_Caps_Lock, true);
    FakeKey(XK_Caps_Lock, false);
    XSetInputFocus(Xt(), PlatTestFindWindowByTitle(L"modifiers", -1), RevertToParent, CurrentTime);
    s.seen.clear();
    FakeKey(XK_a, true);
    FakeKey(XK_a, false);
    FakeKey(XK_F12, true);
    FakeKey(XK_F12, false);
    ASSERT_TRUE(toolkittest::PumpUntil([&] { return !s.seen.empty() && s.seen.back() == "key 123"; }));
    EXPECT_EQ(s.seen, (std::vector<std::string>{locked ? "key 65" : "key 97", "key 123"})) << locked;
  }
  XDestroyWindow(Xt(), other);
  XSync(Xt(), False);
}

#else
TEST(ModifiersX11, NeedsXTest) { FAIL() << "built without the XTest extension library (libxtst-dev)"; }
#endif

}  // namespace
