// screen_test.cpp - screens, keys, loops and the clipboard driven by injected messages,
// without a display (the window layer's headless mode).
#include "toolkit/screen.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/thread_state.h"
#include "toolkit/menu.h"

namespace {

const int g_headless = (PlatTestSetHeadless(1), 0);

// Records every input slot as text, in order.
class RecordingScreen : public CFgScreen {
 public:
  std::vector<std::string> log;
  int32_t closeAnswer = 1;
  int closeCalls = 0;
  int32_t* doneOnClick = nullptr;

  void Add(const std::string& s) { log.push_back(s); }
  void OnMouseMove(int32_t x, int32_t y) override { Add("move " + P(x, y)); }
  void OnLButtonDown(int32_t x, int32_t y) override {
    Add("ldown " + P(x, y));
    if (doneOnClick) *doneOnClick = 1;
  }
  void OnMouseWheel(int32_t x, int32_t y, int32_t n) override {
    Add("wheel " + P(x, y) + " " + std::to_string(n));
  }
  void OnSpecialKeyDown(uint16_t c) override { Add("sdown " + std::to_string(c)); }
  void OnSpecialKeyUp(uint16_t c) override { Add("sup " + std::to_string(c)); }
  void OnKeyStateChanged() override { Add("state"); }
  void OnSpecialKeyRepeat() override { Add("repeat"); }
  void OnKeyDown(wchar_t c) override { Add("down " + std::to_string(int(c))); }
  void OnKeyUp(wchar_t c) override { Add("up " + std::to_string(int(c))); }
  void OnChar(wchar_t c) override { Add("char " + std::to_string(int(c))); }
  int32_t OnClose() override {
    ++closeCalls;
    return closeAnswer;
  }
  void OnSize(uint64_t w, uint64_t h) override { Add("size " + P(int(w), int(h))); }
  void OnShow(int32_t shown) override { Add("show " + std::to_string(shown)); }
  void OnExpose() override { Add("expose"); }

  static std::string P(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
};

PlatMsg Msg(CFgScreen& s, int kind) {
  PlatMsg m;
  m.kind = kind;
  m.window = s.GetWindow();
  return m;
}

PlatMsg Key(CFgScreen& s, int kind, uint16_t key, uint16_t lock = 0) {
  PlatMsg m = Msg(s, kind);
  m.key = key;
  m.lockState = lock;
  return m;
}

PlatMsg Ch(CFgScreen& s, uint32_t ch) {
  PlatMsg m = Msg(s, PlatMsgChar);
  m.ch = ch;
  return m;
}

// A key's press or character as the server's auto-repeat gives it (the key held).
PlatMsg Repeat(PlatMsg m, uint16_t key = 0) {
  m.repeat = 1;
  if (key) m.key = key;
  return m;
}

void Drain() {
  ASSERT_EQ(FgPumpMessages(), 1);
}

// 1 when a thread other than the caller can take the drawing lock (it lets it go at once).
int DrawLockFreeOnAnotherThread() {
  std::atomic<int> got{0};
  std::thread t([&] {
    got = FgDrawLock().TryEnter();
    if (got) FgDrawLock().Leave();
  });
  t.join();
  return got.load();
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)g_headless;
    QuitRequested = 0;
    CFgInput().SetKeyFlags(0);
    Drain();
    ASSERT_EQ(screen.Create(10, 20, 300, 200, L"test", FgStyleDialog, nullptr), 1);
    screen.log.clear();
  }
  void TearDown() override {
    screen.Destroy();  // posts the quit message when a test made it the main screen
    while (FgPumpMessages() == 0) {
    }
    QuitRequested = 0;
    CFgInput().SetKeyFlags(0);
  }
  RecordingScreen screen;
};

TEST_F(ScreenTest, WheelNotchesAndClientPosition) {
  struct Case {
    int32_t delta;
    const char* expected;
  } cases[] = {{120, "wheel 5,6 -1"}, {-120, "wheel 5,6 1"}, {60, "wheel 5,6 0"},
               {-60, "wheel 5,6 0"},  {240, "wheel 5,6 -2"}, {-360, "wheel 5,6 3"}};
  for (const Case& c : cases) {
    screen.log.clear();
    PlatMsg m = Msg(screen, PlatMsgWheel);
    m.x = 15;  // desktop pixels: client origin is 10, 20
    m.y = 26;
    m.wheelDelta = c.delta;
    PlatPostMessage(m);
    Drain();
    ASSERT_EQ(screen.log.size(), 1u) << c.delta;
    EXPECT_EQ(screen.log[0], c.expected) << c.delta;
  }
}

TEST_F(ScreenTest, KeySequences) {
  struct Case {
    const char* name;
    std::vector<PlatMsg> msgs;
    std::vector<std::string> expected;
  };
  RecordingScreen& s = screen;
  std::vector<Case> cases = {
      {"held A",
       {Key(s, PlatMsgKeyDown, 65), Ch(s, 97), Repeat(Key(s, PlatMsgKeyDown, 65)), Repeat(Ch(s, 97), 65),
        Repeat(Key(s, PlatMsgKeyDown, 65)), Repeat(Ch(s, 97), 65), Key(s, PlatMsgKeyUp, 65)},
       {"down 97", "char 97", "up 97", "down 97", "char 97", "up 97", "down 97", "char 97",
        "up 97"}},
      {"held Enter, its repeats as 10",
       {Key(s, PlatMsgKeyDown, 13), Ch(s, 13), Repeat(Key(s, PlatMsgKeyDown, 13)), Repeat(Ch(s, 13), 13),
        Key(s, PlatMsgKeyUp, 13)},
       {"down 10", "char 10", "up 10", "down 10", "char 10", "up 10"}},
      // A key without a number of its own ("=") comes as the unnamed key 255: the Space after
      // it is no repeat of it (a check box toggled twice), nor the second of two characters of
      // one press.
      {"Space after a key without a number",
       {Key(s, PlatMsgKeyDown, 255), Ch(s, '='), Key(s, PlatMsgKeyUp, 255), Key(s, PlatMsgKeyDown, 32),
        Ch(s, 32), Key(s, PlatMsgKeyUp, 32)},
       {"down 255", "char 61", "up 255", "down 32", "char 32", "up 32"}},
      {"a press of two characters, then its repeat",
       {Key(s, PlatMsgKeyDown, 255), Ch(s, 0xB4), Ch(s, 'e'), Repeat(Key(s, PlatMsgKeyDown, 255)),
        Repeat(Ch(s, 0xB4), 255), Ch(s, 'e'), Key(s, PlatMsgKeyUp, 255)},
       {"down 255", "char 180", "char 101", "up 255", "down 255", "char 180", "char 101", "up 255"}},
      // Two presses of keys with one number (Return and the keypad's Enter, both held): each a
      // press of its own.
      {"two keys of one number",
       {Key(s, PlatMsgKeyDown, 13), Ch(s, 13), Key(s, PlatMsgKeyDown, 13), Ch(s, 13), Key(s, PlatMsgKeyUp, 13),
        Key(s, PlatMsgKeyUp, 13)},
       {"down 10", "char 10", "down 10", "char 10", "up 10", "up 10"}},
      {"held Shift",
       {Key(s, PlatMsgKeyDown, 16), Key(s, PlatMsgKeyDown, 16), Key(s, PlatMsgKeyDown, 16),
        Key(s, PlatMsgKeyUp, 16), Key(s, PlatMsgKeyUp, 16)},
       {"sdown 1", "state", "repeat", "repeat", "sup 1", "state"}},
      {"held Delete",
       {Key(s, PlatMsgKeyDown, 46), Repeat(Key(s, PlatMsgKeyDown, 46)), Key(s, PlatMsgKeyUp, 46)},
       {"down 46", "char 127", "char 127", "up 46"}},
      // Its release read by another window (a box's): the next press is a press.
      {"Delete pressed again",
       {Key(s, PlatMsgKeyDown, 46), Key(s, PlatMsgKeyDown, 46), Key(s, PlatMsgKeyUp, 46)},
       {"down 46", "char 127", "down 46", "char 127", "up 46"}},
      // Tab pressed where this window never read it (another program's window, a box's loop)
      // and let go of here: no focus moves, nothing acts.
      {"a release whose press the window never read",
       {Key(s, PlatMsgKeyUp, 9), Key(s, PlatMsgKeyDown, 65), Key(s, PlatMsgKeyUp, 65)},
       {"down 97", "up 97"}},
      {"Enter as 10",
       {Key(s, PlatMsgKeyDown, 13), Ch(s, 13), Key(s, PlatMsgKeyUp, 13)},
       {"down 10", "char 10", "up 10"}},
      {"CapsLock follows the keyboard's lock",
       {Key(s, PlatMsgKeyDown, 20, 1), Key(s, PlatMsgKeyUp, 20, 1), Key(s, PlatMsgKeyDown, 20, 1),
        Key(s, PlatMsgKeyDown, 65), Key(s, PlatMsgKeyUp, 65), Key(s, PlatMsgKeyDown, 20, 0)},
       {"sdown 0", "state", "down 65", "up 65", "sdown 0", "state"}},
      {"Ctrl and arrows keep flags",
       {Key(s, PlatMsgKeyDown, 17), Key(s, PlatMsgKeyDown, 37), Key(s, PlatMsgKeyUp, 37),
        Key(s, PlatMsgKeyDown, 40), Key(s, PlatMsgKeyUp, 40), Key(s, PlatMsgKeyUp, 17)},
       {"sdown 2", "state", "sdown 5", "state", "sup 5", "state", "sdown 4", "state", "sup 4",
        "state", "sup 2", "state"}},
  };
  for (const Case& c : cases) {
    screen.log.clear();
    for (const PlatMsg& m : c.msgs) PlatPostMessage(m);
    Drain();
    EXPECT_EQ(screen.log, c.expected) << c.name;
    EXPECT_EQ(screen.GetKeyFlags() & ~FgKeyCapsLock, 0) << c.name;
  }
}

TEST_F(ScreenTest, TranslateKey) {
  struct Case {
    uint16_t flags, key;
    wchar_t expected;
  } cases[] = {
      {FgKeyShift, 50, L'"'},     {0, 50, L'2'},          {0, 48, 48},
      {FgKeyShift, 48, 48},       {FgKeyShift, 49, L'!'}, {FgKeyShift, 57, L')'},
      {0, 65, L'a'},              {FgKeyShift, 65, L'A'}, {FgKeyCapsLock, 90, L'Z'},
      {FgKeyShift | FgKeyCapsLock, 65, L'a'},             {0, 186, L':'},
      {FgKeyShift, 186, L'*'},    {FgKeyShift, 189, L'='}, {0, 192, L'@'},
      {FgKeyShift, 192, L'`'},    {0, 220, L'\\'},        {FgKeyShift, 222, L'~'},
      {0, 226, L'\\'},            {FgKeyShift, 226, L'_'}, {0, 8, 8},
      {0, 27, 27},                {0, 112, 112},          {FgKeyShift, 112, 112},
      {0, 227, 227},              {FgKeyShift, 100, 100},
  };
  for (const Case& c : cases) {
    screen.SetKeyFlags(c.flags);
    EXPECT_EQ(screen.TranslateKey(c.key), c.expected) << c.flags << " " << c.key;
  }
}

TEST_F(ScreenTest, PixelToGlMapping) {
  RecordingScreen s;
  s.m_clientWidth = 640;
  s.m_clientHeight = 500;
  EXPECT_DOUBLE_EQ(s.PixelToGlX(0), -1 + 1.0 / 640);
  EXPECT_DOUBLE_EQ(s.PixelToGlX(320), 1.0 / 640);
  EXPECT_DOUBLE_EQ(s.PixelToGlX(640), 1 + 1.0 / 640);
  EXPECT_DOUBLE_EQ(s.PixelToGlY(0), 1 - 0.5 / 500);
  EXPECT_DOUBLE_EQ(s.PixelToGlY(250), -0.5 / 500);
  EXPECT_DOUBLE_EQ(s.PixelToGlY(500), -1 - 0.5 / 500);
  // A render target's size replaces the client size.
  s.m_renderTargetWidth = 1024;
  s.m_renderTargetHeight = 512;
  EXPECT_DOUBLE_EQ(s.PixelToGlX(512), 1.0 / 1024);
  EXPECT_DOUBLE_EQ(s.PixelToGlY(256), -0.5 / 512);
}

TEST_F(ScreenTest, NestedDrawingSectionsSwapOnlyAtTheOutermostEnd) {
  PlatWindow* w = screen.GetWindow();
  uint64_t swaps = PlatTestSwapCount(w);
  ASSERT_EQ(screen.BeginDraw(), 1);
  EXPECT_EQ(FgGetDrawSurface().kind, 1);
  EXPECT_EQ(FgGetDrawSurface().width, 300u);
  ASSERT_EQ(screen.BeginDraw(), 1);
  screen.EndDraw(1);  // nested: counts down, no swap
  EXPECT_EQ(PlatTestSwapCount(w), swaps);
  EXPECT_EQ(screen.m_drawNesting, 1u);
  screen.EndDraw(0);  // outermost without swap: front buffer kept
  EXPECT_EQ(PlatTestSwapCount(w), swaps);
  EXPECT_EQ(FgGetDrawSurface().kind, 0);
  screen.EndDraw(1);  // no open section: nothing
  EXPECT_EQ(PlatTestSwapCount(w), swaps);

  // The lock is free for another thread again.
  EXPECT_EQ(DrawLockFreeOnAnotherThread(), 1);

  ASSERT_EQ(screen.BeginDraw(), 1);
  screen.EndDraw(1);
  EXPECT_EQ(PlatTestSwapCount(w), swaps + 1);

  RecordingScreen noWindow;
  EXPECT_EQ(noWindow.BeginDraw(), 0);
  EXPECT_EQ(DrawLockFreeOnAnotherThread(), 1) << "a failed BeginDraw must not keep the lock";
}

TEST_F(ScreenTest, DestroyInsideAnOpenSectionLeavesTheLock) {
  ASSERT_EQ(screen.BeginDraw(), 1);
  ASSERT_EQ(screen.BeginDraw(), 1);
  screen.Destroy();
  EXPECT_EQ(screen.m_drawNesting, 0u);
  EXPECT_EQ(DrawLockFreeOnAnotherThread(), 1);
  screen.EndDraw(1);  // the caller's matching ends now do nothing
  screen.EndDraw(1);
}

TEST_F(ScreenTest, CloseRequests) {
  PlatWindow* w = screen.GetWindow();
  screen.m_closeAllowed = 0;
  PlatPostMessage(Msg(screen, PlatMsgClose));
  Drain();
  EXPECT_EQ(screen.closeCalls, 0);
  EXPECT_EQ(screen.GetWindow(), w);

  screen.m_closeAllowed = 1;
  screen.closeAnswer = 0;
  PlatPostMessage(Msg(screen, PlatMsgClose));
  Drain();
  EXPECT_EQ(screen.closeCalls, 1);
  EXPECT_EQ(screen.GetWindow(), w);

  screen.closeAnswer = 1;
  PlatPostMessage(Msg(screen, PlatMsgClose));
  PlatPostMessage(Msg(screen, PlatMsgLButtonDown));  // queued for a window that goes away
  Drain();
  EXPECT_EQ(screen.closeCalls, 2);
  EXPECT_EQ(screen.GetWindow(), nullptr);
  EXPECT_EQ(screen.m_clientWidth, 0u);
  EXPECT_TRUE(screen.log.empty());
  EXPECT_EQ(QuitRequested, 0);
}

TEST_F(ScreenTest, CreateArguments) {
  RecordingScreen s;
  EXPECT_EQ(s.Create(5, -1, 100, 100, L"x", 0, nullptr), 0);
  EXPECT_EQ(s.Create(-1, 5, 100, 100, L"x", 0, nullptr), 0);
  EXPECT_EQ(s.Create(-2, -2, 100, 100, L"x", 0, nullptr), 0);
  EXPECT_EQ(s.Create(0, 0, 0, 100, L"x", 0, nullptr), 0);
  EXPECT_EQ(s.Create(0, 0, 100, 0, L"x", 0, nullptr), 0);
  EXPECT_EQ(s.GetWindow(), nullptr);

  // Centred on the parent (client 300 x 200 at 10, 20).
  ASSERT_EQ(s.Create(-1, -1, 200, 100, L"child", FgStyleDialog, &screen), 1);
  EXPECT_EQ(s.m_x, 60);
  EXPECT_EQ(s.m_y, 70);
  EXPECT_EQ(s.m_parent, &screen);
  EXPECT_EQ(s.m_imeX, 0);
  EXPECT_EQ(s.m_visible, 1);

  // Framed windows get at least the minimum client size; popups keep theirs. The message
  // box's 112 x 66 is kept.
  ASSERT_EQ(s.Create(0, 0, 20, 10, L"small", FgStyleDialog, nullptr), 1);
  EXPECT_EQ(s.m_clientWidth, uint64_t(kPlatMinClientWidth));
  EXPECT_EQ(s.m_clientHeight, uint64_t(kPlatMinClientHeight));
  ASSERT_EQ(s.Create(0, 0, 112, 66, L"box", FgStyleDialog, nullptr), 1);
  EXPECT_EQ(s.m_clientWidth, 112u);
  EXPECT_EQ(s.m_clientHeight, 66u);
  ASSERT_EQ(s.Create(0, 0, 20, 10, L"popup", FgStylePopup, nullptr), 1);
  EXPECT_EQ(s.m_clientWidth, 20u);

  // A title longer than the field is cut at 257 units.
  std::wstring longTitle(400, L'x');
  ASSERT_EQ(s.Create(0, 0, 120, 40, longTitle.c_str(), 0, nullptr), 1);
  EXPECT_EQ(std::wstring(s.m_title).size(), 257u);
  s.Destroy();
  EXPECT_EQ(s.m_title[0], 0);
}

TEST_F(ScreenTest, ShowAndSizeRenewTheContext) {
  uint64_t gen = screen.m_contextGeneration;
  ASSERT_EQ(screen.ShowWindow(0), 1);
  EXPECT_EQ(screen.m_visible, 0);
  EXPECT_EQ(screen.m_contextLostWhileHidden, 1);
  ASSERT_EQ(screen.ShowWindow(1), 1);
  EXPECT_EQ(screen.m_visible, 1);
  EXPECT_EQ(screen.m_contextLostWhileHidden, 0);
  EXPECT_EQ(screen.m_contextGeneration, gen + 1);
  EXPECT_EQ((std::vector<std::string>{"show 0", "show 1"}), screen.log);

  screen.log.clear();
  PlatMsg m = Msg(screen, PlatMsgSize);
  m.x = 400;
  m.y = 250;
  PlatPostMessage(m);
  Drain();
  EXPECT_EQ(screen.m_contextGeneration, gen + 2);
  EXPECT_EQ((std::vector<std::string>{"size 400,250"}), screen.log);
}

TEST_F(ScreenTest, ModalLoopDropsInputForOtherWindows) {
  RecordingScreen other;
  ASSERT_EQ(other.Create(400, 20, 200, 100, L"other", 0, nullptr), 1);
  other.log.clear();
  int32_t done = 0;
  screen.doneOnClick = &done;
  PlatMsg click = Msg(other, PlatMsgLButtonDown);
  PlatPostMessage(click);
  PlatPostMessage(Key(other, PlatMsgKeyDown, 65));
  PlatPostMessage(Ch(other, 97));
  PlatPostMessage(Msg(other, PlatMsgExpose));  // repaint still runs
  PlatMsg move = Msg(other, PlatMsgMove);
  move.x = 420;
  move.y = 30;
  PlatPostMessage(move);
  PlatMsg own = Msg(screen, PlatMsgLButtonDown);
  own.x = 3;
  own.y = 4;
  PlatPostMessage(own);
  FgRunModal(&done, &screen);
  EXPECT_EQ(done, 1);
  EXPECT_EQ((std::vector<std::string>{"expose"}), other.log);
  EXPECT_EQ(other.m_x, 420);
  EXPECT_EQ((std::vector<std::string>{"ldown 3,4"}), screen.log);
  EXPECT_EQ(QuitRequested, 0);
}

// A key's press or release that a box's loop drops (the keyboard still on the window under the
// box) runs none of that window's handlers, but the held keys follow it: after the loop the
// window's next key reads as the user holds the keys.
TEST_F(ScreenTest, KeysAModalLoopDropsStillMoveTheHeldKeys) {
  RecordingScreen other;
  ASSERT_EQ(other.Create(400, 20, 200, 100, L"other", 0, nullptr), 1);
  RecordingScreen& o = other;
  struct Case {
    const char* name;
    std::vector<PlatMsg> before;        // other's, before the loop
    std::vector<PlatMsg> dropped;       // other's, while the loop runs
    uint16_t held;                      // the key flags once the loop has ended
    std::vector<PlatMsg> after;         // other's, after the loop
    std::vector<std::string> expected;  // what other makes of them
  };
  const std::vector<Case> cases = {
      {"Right let go of", {Key(o, PlatMsgKeyDown, 39)}, {Key(o, PlatMsgKeyUp, 39)}, 0,
       {Key(o, PlatMsgKeyDown, 37), Key(o, PlatMsgKeyUp, 37)}, {"sdown 5", "state", "sup 5", "state"}},
      {"Shift pressed", {}, {Key(o, PlatMsgKeyDown, 16)}, FgKeyShift, {Key(o, PlatMsgKeyUp, 16)},
       {"sup 1", "state"}},
      {"Ctrl pressed and let go of", {}, {Key(o, PlatMsgKeyDown, 17), Key(o, PlatMsgKeyUp, 17)}, 0,
       {Key(o, PlatMsgKeyDown, 17)}, {"sdown 2", "state"}},
      {"CapsLock locked", {}, {Key(o, PlatMsgKeyDown, 20, 1), Key(o, PlatMsgKeyUp, 20, 1)}, FgKeyCapsLock,
       {Key(o, PlatMsgKeyDown, 65), Ch(o, 65)}, {"down 65", "char 65"}},
      {"A let go of", {Key(o, PlatMsgKeyDown, 65), Ch(o, 97)}, {Key(o, PlatMsgKeyUp, 65)}, 0,
       {Key(o, PlatMsgKeyDown, 65), Ch(o, 97)}, {"down 97", "char 97"}},
      {"A pressed", {}, {Key(o, PlatMsgKeyDown, 65), Ch(o, 97)}, 0, {Key(o, PlatMsgKeyDown, 65), Ch(o, 97)},
       {"down 97", "char 97"}},
  };
  for (const Case& c : cases) {
    CFgInput().SetKeyFlags(0);
    other.m_lastKey = 0;
    other.m_lastChar = 0;
    for (const PlatMsg& m : c.before) PlatPostMessage(m);
    Drain();
    other.log.clear();
    screen.log.clear();
    int32_t done = 0;
    screen.doneOnClick = &done;
    for (const PlatMsg& m : c.dropped) PlatPostMessage(m);
    PlatPostMessage(Msg(screen, PlatMsgLButtonDown));
    FgRunModal(&done, &screen);
    ASSERT_EQ(done, 1) << c.name;
    EXPECT_TRUE(other.log.empty()) << c.name << ": a handler of a dropped key ran";
    EXPECT_EQ(screen.GetKeyFlags(), c.held) << c.name;
    for (const PlatMsg& m : c.after) PlatPostMessage(m);
    Drain();
    EXPECT_EQ(other.log, c.expected) << c.name;
  }
  screen.doneOnClick = nullptr;
}

// A key's release queued for a window that goes before it is read (a box closed by the Return
// pressed with Shift, Shift let go of right after) still lets go of the key, whichever loop
// reads it.
TEST_F(ScreenTest, AKeysReleaseForAWindowGoneStillLetsGoOfTheKey) {
  struct Case {
    const char* loop;
    bool modal;  // read by a box's loop (else by a pump of the main loop's kind)
  } const cases[] = {{"pump", false}, {"box's loop", true}};
  for (const Case& c : cases) {
    CFgInput().SetKeyFlags(0);
    RecordingScreen gone;
    ASSERT_EQ(gone.Create(400, 20, 200, 100, L"gone", 0, nullptr), 1);
    PlatPostMessage(Key(gone, PlatMsgKeyDown, 16));
    Drain();
    ASSERT_EQ(screen.GetKeyFlags(), FgKeyShift) << c.loop;
    PlatPostMessage(Key(gone, PlatMsgKeyUp, 16));
    gone.Destroy();
    if (c.modal) {
      int32_t done = 0;
      screen.doneOnClick = &done;
      PlatPostMessage(Msg(screen, PlatMsgLButtonDown));
      FgRunModal(&done, &screen);
      screen.doneOnClick = nullptr;
      ASSERT_EQ(done, 1) << c.loop;
    } else {
      Drain();
    }
    EXPECT_EQ(screen.GetKeyFlags(), 0) << c.loop << ": Shift still held";
  }
}

TEST_F(ScreenTest, QuitInsideANestedLoopEndsTheMainLoop) {
  int32_t done = 0;
  PlatPostQuit();
  PlatPostMessage(Msg(screen, PlatMsgExpose));
  FgRunModal(&done, &screen);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(QuitRequested, 1);
  EXPECT_TRUE(screen.log.empty());
  // The main loop returns at once; the expose stays queued for whoever pumps next.
  FgRunMessageLoop(&screen);
  EXPECT_TRUE(screen.log.empty());
  EXPECT_EQ(FgMainScreen(), &screen);

  QuitRequested = 0;
  PlatPostQuit();
  EXPECT_EQ(FgPumpMessages(), 0);  // quit met: the expose after it stays queued
  EXPECT_EQ(QuitRequested, 1);
  Drain();
  EXPECT_EQ((std::vector<std::string>{"expose"}), screen.log);
}

// A quit message taken by a loop nested in a dispatch (a box that a handler or a posted task
// showed, while the main window went) ends every loop around it at once, whatever that loop is:
// a modal window's, a wait for an answer without one, a pump, a popup menu's run; and none that
// waits for the user starts once the program is to end.  Before, a modal loop around the box
// went on waiting with the main window gone, and the program with it.
TEST_F(ScreenTest, AQuitTakenByANestedLoopEndsEveryLoopAroundIt) {
  RecordingScreen inner;
  ASSERT_EQ(inner.Create(400, 20, 200, 100, L"inner", 0, nullptr), 1);
  struct Nested {
    RecordingScreen* inner;
    int32_t innerDone = 0;
    CFgUiTask task{&Nested::Run, this};
    static void Run(void* self) {
      auto* n = static_cast<Nested*>(self);
      FgRunModal(&n->innerDone, n->inner);
    }
  } nested{&inner};
  // A loop that comes to wait once the program is to end fails the test and is ended.
  static int waitedAfterQuit;
  waitedAfterQuit = 0;
  PlatTestSetBeforeWait([] {
    if (!QuitRequested) return;
    ++waitedAfterQuit;
    ADD_FAILURE() << "a loop waits on although the program is to end";
    PlatPostQuit();
  });
  struct Case {
    const char* name;
    std::function<int32_t()> loop;  // what it hands back when it ends
    int32_t ended;
  } const cases[] = {
      {"a modal window's loop", [&] { int32_t d = 0; FgRunModal(&d, &screen); return d; }, 0},
      {"a wait without a modal window", [&] { int32_t d = 0; FgRunModal(&d, nullptr); return d; }, 0},
      {"a pump", [] { return FgPumpMessages(); }, 0},
      {"a popup menu's run", [&] { return FgPopupMenu(L"A\t1\nB\t2\n", 30, 30, nullptr, &screen, 0); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waitedAfterQuit = 0;
    nested.task.Post();
    PlatPostQuit();  // taken by the inner loop
    PlatPostMessage(Msg(screen, PlatMsgExpose));  // a loop that goes on dispatches it
    EXPECT_EQ(c.loop(), c.ended);
    EXPECT_EQ(QuitRequested, 1);
    EXPECT_EQ(nested.innerDone, 0);
    EXPECT_TRUE(screen.log.empty()) << "the loop went on after the quit";
    EXPECT_EQ(waitedAfterQuit, 0);
    // Once the program is to end nothing waits for an answer: with the expose still queued, a
    // modal loop and a popup run end at once, the expose left for whoever pumps next.
    int32_t d = 1;
    FgRunModal(&d, &screen);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(FgPopupMenu(L"A\t1\n", 30, 30, nullptr, &screen, 0), -1);
    EXPECT_TRUE(screen.log.empty());
    while (FgPumpMessages() == 0) {
    }
    QuitRequested = 0;
    screen.log.clear();
    inner.log.clear();
  }
  PlatTestSetBeforeWait(nullptr);
}

// A close request the program has not read yet when the screen's window is destroyed and made
// anew in the same step (laid out for another language) closes the new window: the user asked
// to close the window, and the request used to go with the old one.  A request left by a window
// given up (a second click on the close box) closes no window opened after the program has read
// other messages, and a refused one stays refused.
TEST_F(ScreenTest, CloseRequestsOutliveTheWindowMadeAnew) {
  struct Case {
    const char* name;
    bool destroyFirst;  // the screen's Destroy, then Create (else Create over the window)
    bool readBetween;   // the program reads a message between the two
    int32_t closeAllowed;
    bool closes;
  } const cases[] = {
      {"made anew over the old window", false, false, 1, true},
      {"destroyed, then made anew", true, false, 1, true},
      {"opened again after other messages", true, true, 1, false},
      {"made anew, closing refused", false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!screen.GetWindow()) ASSERT_EQ(screen.Create(10, 20, 300, 200, L"test", FgStyleDialog, nullptr), 1);
    screen.m_closeAllowed = c.closeAllowed;
    screen.closeCalls = 0;
    PlatPostMessage(Msg(screen, PlatMsgClose));
    if (c.destroyFirst) screen.Destroy();
    if (c.readBetween) {
      PlatMsg other;
      other.kind = PlatMsgUser;
      PlatPostMessage(other);
      Drain();
    }
    ASSERT_EQ(screen.Create(10, 20, 320, 200, L"test anew", FgStyleDialog, nullptr), 1);
    Drain();
    EXPECT_EQ(screen.GetWindow() == nullptr, c.closes);
    EXPECT_EQ(screen.closeCalls, c.closes ? 1 : 0);
    screen.m_closeAllowed = 1;
  }
}

TEST_F(ScreenTest, DestroyingTheMainScreenEndsTheMainLoop) {
  PlatPostMessage(Msg(screen, PlatMsgClose));
  FgRunMessageLoop(&screen);  // close destroys the window, which posts the quit message
  EXPECT_EQ(screen.GetWindow(), nullptr);
  EXPECT_EQ(QuitRequested, 0);  // the main loop's own quit needs no flag
}

TEST_F(ScreenTest, PostedMessageWakesTheBlockingLoop) {
  // Posted once the loop sleeps in its wait for messages: the post has to wake it, and the
  // wait must end by that wake-up, not by its safety time-out.
  const pid_t loop = gettid();
  std::atomic<uint64_t> timeoutsAtPost{0};
  std::thread poster([&] {
    while (!qvtest::BlockedInPoll(loop)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timeoutsAtPost = PlatTestWaitTimeouts();
    PlatPostQuit();
  });
  FgRunMessageLoop(&screen);
  poster.join();
  EXPECT_EQ(PlatTestWaitTimeouts(), timeoutsAtPost.load());
  EXPECT_NE(screen.GetWindow(), nullptr);  // ended by the quit, not by a close
}

// Work posted from other threads runs on the thread that dispatches, once per run however
// often it was posted, in the order of first posting; a task that goes away is never run,
// and one posted by a run runs in the same turn.
TEST_F(ScreenTest, PostedTasksRunOnTheDispatchingThreadOnce) {
  struct Noted {
    std::vector<std::string> runs;
    std::vector<std::thread::id> threads;
    CFgUiTask* postFromRun = nullptr;
  } noted;
  struct Task {
    Noted* noted;
    std::string name;
    CFgUiTask task{&Task::Run, this};
    static void Run(void* self) {
      auto* t = static_cast<Task*>(self);
      t->noted->runs.push_back(t->name);
      t->noted->threads.push_back(std::this_thread::get_id());
      if (t->name == "a" && t->noted->postFromRun) t->noted->postFromRun->Post();
    }
  };
  Task a{&noted, "a"}, b{&noted, "b"}, c{&noted, "c"};
  auto* gone = new Task{&noted, "gone"};
  std::thread poster([&] {
    b.task.Post();
    a.task.Post();
    gone->task.Post();
    b.task.Post();
    a.task.Post();
  });
  poster.join();
  EXPECT_EQ(a.task.Queued(), 1);
  delete gone;
  noted.postFromRun = &c.task;
  Drain();
  EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), noted.runs);
  for (const std::thread::id& t : noted.threads) EXPECT_EQ(t, std::this_thread::get_id());
  EXPECT_EQ(a.task.Queued(), 0);
  noted.runs.clear();
  Drain();
  EXPECT_TRUE(noted.runs.empty());
}

// A post wakes a modal loop that sleeps in its wait, and its task runs inside that loop
// (input for other windows is dropped there, posted work is not); here the task ends it.
TEST_F(ScreenTest, APostedTaskRunsInsideAModalLoop) {
  int32_t done = 0;
  struct Ender {
    int32_t* done;
    CFgUiTask task{&Ender::Run, this};
    static void Run(void* self) { *static_cast<Ender*>(self)->done = 1; }
  } ender{&done};
  const pid_t loop = gettid();
  std::atomic<uint64_t> timeoutsAtPost{0};
  std::thread poster([&] {
    while (!qvtest::BlockedInPoll(loop)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timeoutsAtPost = PlatTestWaitTimeouts();
    ender.task.Post();
  });
  FgRunModal(&done, &screen);
  poster.join();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(QuitRequested, 0);
  EXPECT_EQ(PlatTestWaitTimeouts(), timeoutsAtPost.load());
}

// Work in steps posted for an idle moment (a view's plan, each step posting the next) goes on
// inside a loop that waits for the user: a box opened while a step is queued, the wait for an
// answer without a window, a popup menu's run.  Each loop hands out the one idle message and
// runs the step; the work ends inside the loop and nothing stays queued.  A loop that passed
// the idle message over left the step queued (marked so, it is never posted again) and the
// work stopped until other input drew a pass.  The loops wait for nothing else here: at each
// wait the work must have gone a step since the last one, or be done (then the loop is ended).
struct IdleWork {
  int runs = 0, steps = 3;
  CFgUiTask task{&IdleWork::Run, this};
  static void Run(void* self) {
    auto* w = static_cast<IdleWork*>(self);
    if (++w->runs < w->steps) w->task.PostWhenIdle();
  }
};
IdleWork* g_idleWork = nullptr;
int g_idleRunsAtLastWait = -1;
CFgUIMenuCtrl* g_idlePopup = nullptr;
CFgUiTask* g_idleEnder = nullptr;

void WaitWithIdleWork() {
  const bool stuck = g_idleWork->task.Queued() && g_idleWork->runs == g_idleRunsAtLastWait;
  g_idleRunsAtLastWait = g_idleWork->runs;
  if (g_idleWork->task.Queued() && !stuck) return;
  if (stuck) ADD_FAILURE() << "the loop waits with the work's step queued, after " << g_idleWork->runs << " steps";
  // Ended: the popup closed, the box answered.
  if (g_idlePopup) g_idlePopup->m_top->CloseAll();
  g_idleEnder->Post();
}

TEST_F(ScreenTest, WorkPostedForIdleGoesOnInsideEveryLoopThatWaits) {
  int32_t done = 0;
  struct Ender {
    int32_t* done;
    CFgUiTask task{&Ender::Run, this};
    static void Run(void* self) { *static_cast<Ender*>(self)->done = 1; }
  } ender{&done};
  g_idleEnder = &ender.task;
  FgSetPopupMenuHook([](CFgUIMenuCtrl* root) { g_idlePopup = root; });
  PlatTestSetBeforeWait(WaitWithIdleWork);
  struct Case {
    const char* name;
    std::function<void()> loop;
  } const cases[] = {
      {"a box's loop", [&] { FgRunModal(&done, &screen); }},
      {"a wait without a window", [&] { FgRunModal(&done, nullptr); }},
      {"a popup menu's run", [&] { EXPECT_EQ(FgPopupMenu(L"A\t1\nB\t2\n", 30, 30, nullptr, &screen, 0), -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdleWork work;
    g_idleWork = &work;
    g_idleRunsAtLastWait = -1;
    g_idlePopup = nullptr;
    done = 0;
    work.task.PostWhenIdle();
    c.loop();
    EXPECT_EQ(work.runs, work.steps);
    EXPECT_EQ(work.task.Queued(), 0) << "a step left queued";
    EXPECT_EQ(FgIdleTasksQueued(), 0u);
    EXPECT_EQ(QuitRequested, 0);
    // What the loop left (the ender's run after a popup) goes before the next case.
    Drain();
    g_idleWork = nullptr;
  }
  PlatTestSetBeforeWait(nullptr);
  FgSetPopupMenuHook(nullptr);
  g_idleEnder = nullptr;
}

TEST(ClipboardTest, BufferRules) {
  ASSERT_EQ(SetClipboardText(L"ab\r\ncd"), 1);
  EXPECT_EQ(GetClipboardText(nullptr, 0), 6u);  // "ab\ncd" plus terminator
  struct Case {
    uint64_t capacity;
    std::wstring expected;
  } cases[] = {{100, L"ab\ncd"}, {6, L"ab\ncd"}, {5, L"ab\nc"}, {3, L"ab"}, {1, L""}};
  for (const Case& c : cases) {
    wchar_t buffer[128];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(GetClipboardText(buffer, c.capacity), 6u) << c.capacity;
    EXPECT_EQ(std::wstring(buffer), c.expected) << c.capacity;
    EXPECT_EQ(buffer[c.capacity], L'#') << "wrote past the capacity " << c.capacity;
  }
  wchar_t untouched[2] = {L'#', 0};
  EXPECT_EQ(GetClipboardText(untouched, 0), 6u);
  EXPECT_EQ(untouched[0], L'#');

  ASSERT_EQ(SetClipboardText(L""), 1);
  EXPECT_EQ(GetClipboardText(nullptr, 0), 0u);
  ASSERT_EQ(SetClipboardText(L"x"), 1);
  ASSERT_EQ(SetClipboardText(nullptr), 1);
  EXPECT_EQ(GetClipboardText(nullptr, 0), 0u);
}

TEST(HelperTest, NextPow2) {
  struct Case {
    uint64_t n, expected;
  } cases[] = {{0, 0},   {1, 1},        {2, 2},    {3, 4},
               {640, 1024}, {1024, 1024}, {1025, 2048},
               {uint64_t(1) << 63, uint64_t(1) << 63}, {(uint64_t(1) << 63) + 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(NextPow2(c.n), c.expected) << c.n;
}

TEST(HelperTest, WaitSignalHandsOverBetweenThreads) {
  EXPECT_EQ(WaitSignal(nullptr, nullptr, nullptr), 0);
  PlatformEvent request, reply;
  PlatformLock lock;
  std::thread worker([&] {
    ASSERT_EQ(request.Wait(120000), 1);  // a limit that only catches a hang
    reply.Set();
  });
  lock.Enter();
  // Leaves the lock, wakes the worker and waits for its answer.
  EXPECT_EQ(WaitSignal(&request, &reply, &lock), 1);
  worker.join();
  EXPECT_EQ(lock.TryEnter(), 1);
  lock.Leave();

  // A reply set before the call is reset first and does not count.
  reply.Set();
  const pid_t waiter = gettid();
  std::thread late([&] {
    // Once the call waits (after its reset): a set before that would be reset with the first.
    while (!qvtest::BlockedOnLock(waiter)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reply.Set();
  });
  EXPECT_EQ(WaitSignal(nullptr, &reply, nullptr), 1);
  late.join();
}

}  // namespace
