// toolwindow_e2e_x11_test.cpp - the tool windows through the real program, as a user drives
// it with XTest: the PIV, particle tracking and 2D tracking windows, open while the language
// is switched (Config > Language, which lays each open window out anew in place), still close
// at the window manager's request (WM_DELETE_WINDOW), hide and show by the side panel's window
// icon and hide with a change of chain, after one switch and after a second; a message box
// raised from a tool window at the screen's right edge and a file chooser from a main window
// near the lower right corner open wholly on the screen, and take their clicks there.
// Screenshots: test_out/e2e_toolwindow_*.png.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/program_e2e.h"

namespace {

using namespace e2e;

// 160 x 80 pixels, 3 frames (the tools need a video); a still for PIV's refusal.
const char kVideo[] = R"(
import sys, numpy as np
write_avi(sys.argv[1], [np.full((80, 160, 3), 60 + 40 * k, np.uint8) for k in range(3)])
)";
const char kStill[] = R"(
import sys, numpy as np, cv2
cv2.imwrite(sys.argv[1], np.full((80, 160, 3), 90, np.uint8))
)";

struct Tool {
  const char* name;  // for screenshots and traces
  int item;          // its row in the Tool menu
  const wchar_t* ja;
  const wchar_t* en;
};
const Tool kPiv = {"piv", 4, L"PIV", L"PIV"};
const Tool kParticles = {"ptv", 5, L"\x7C92\x5B50\x8FFD\x8DE1/PTV", L"Particle tracking / PTV"};  // 粒子追跡/PTV
const Tool kTrack2d = {"track2d", 6, L"2D\x8FFD\x8DE1", L"2D tracking"};                          // 2D追跡

// The side panel (the main window's right 184 pixels of 640): the first row's window icon, the
// tabs of chains 1 and 2.
constexpr int kIconX = 492, kIconY = 87;
constexpr int kChainTabY = 66, kChain1X = 480, kChain2X = 525;
// PIV's EXEC; the screen of the test's server.
constexpr int kPivExecX = 112, kPivExecY = 303;
constexpr int kScreenW = 1280, kScreenH = 1024;

// Window w's client rectangle on the screen.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
Rect OnScreen(uint64_t w) {
  Rect r;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return r;
  Window child = 0;
  XWindowAttributes a;
  if (XGetWindowAttributes(d, Window(w), &a) &&
      XTranslateCoordinates(d, Window(w), DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child)) {
    r.width = a.width;
    r.height = a.height;
  }
  XCloseDisplay(d);
  return r;
}
bool Inside(const Rect& r) {
  return r.width > 0 && r.x >= 0 && r.y >= 0 && r.x + r.width <= kScreenW && r.y + r.height <= kScreenH;
}
std::string Describe(const Rect& r) {
  return std::to_string(r.width) + " x " + std::to_string(r.height) + " at (" + std::to_string(r.x) +
         ", " + std::to_string(r.y) + ") on " + std::to_string(kScreenW) + " x " + std::to_string(kScreenH);
}

class ToolWindowEndToEnd : public ProgramTest {
 protected:
  ToolWindowEndToEnd() : ProgramTest("toolwindow_e2e") {}

  // The screen into test_out/name once window w shows its face with dark text or outlines
  // in its rectangle (x, y, width, height): a button drawn.  Until a window first draws
  // itself the screen keeps what was under it there.
  void ShotWhenDrawn(uint64_t w, int x, int y, int width, int height, const std::string& name) {
    EXPECT_TRUE(WaitUntil([&] {
      int dark = 0, face = 0;
      for (uint32_t c : x_.Pixels(w, x, y, width, height)) {
        dark += Red(c) < 80 && Green(c) < 80 && Blue(c) < 80;
        face += c == 0xE6E6E6u;
      }
      return dark >= 20 && face >= width * height / 3;
    }, 30000)) << name << ": never drawn";
    EXPECT_TRUE(x_.ShotRoot(name));
  }

  bool WaitHidden(uint64_t w) {
    return WaitUntil([&] { return !x_.Viewable(w); }, 30000);
  }
  bool WaitShown(uint64_t w) {
    return WaitUntil([&] { return x_.Viewable(w); }, 30000);
  }

  // The tool's window open, the language switched, then: the close request hides it; the
  // side panel's icon shows, hides and shows it; chain 2 hides it, chain 1 shows it; all
  // again after switching back.
  void CloseAfterSwitches(const Tool& t) {
    ASSERT_EQ(Python(kVideo, "'" + dir_ + "/frames.avi'"), "");
    ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/frames.avi"));
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + t.item * kItemStep, kToolMenuX + 20));
    ASSERT_NE(x_.WaitWindow(t.ja, pid_), 0u) << Stderr();
    for (int round = 0; round < 2; ++round) {
      const bool english = round == 0;
      SCOPED_TRACE(english ? "after one switch (English)" : "after a second switch (Japanese)");
      ASSERT_NO_FATAL_FAILURE(SwitchTo(english));
      const uint64_t tool = x_.WaitWindow(english ? t.en : t.ja, pid_);
      ASSERT_NE(tool, 0u) << Stderr();
      EXPECT_TRUE(x_.ShotRoot(std::string("e2e_toolwindow_") + t.name + "_switched_" +
                              std::to_string(round + 1) + ".png"));
      // The window manager's close.
      ASSERT_EQ(PlatTestRequestClose(tool), 1);
      ASSERT_TRUE(WaitHidden(tool)) << "the close request left the window on the screen";
      EXPECT_TRUE(x_.ShotRoot(std::string("e2e_toolwindow_") + t.name + "_closed_" +
                              std::to_string(round + 1) + ".png"));
      // The side panel's window icon: shown, hidden, shown.
      x_.Click(main_, kIconX, kIconY);
      ASSERT_TRUE(WaitShown(tool)) << "the icon did not show the window";
      x_.Click(main_, kIconX, kIconY);
      ASSERT_TRUE(WaitHidden(tool)) << "the icon did not hide the window";
      x_.Click(main_, kIconX, kIconY);
      ASSERT_TRUE(WaitShown(tool)) << "the icon did not show the window again";
      // Another chain hides it; its own chain shows it again.
      x_.Click(main_, kChain2X, kChainTabY);
      ASSERT_TRUE(WaitHidden(tool)) << "chain 2 left the window on the screen";
      x_.Click(main_, kChain1X, kChainTabY);
      ASSERT_TRUE(WaitShown(tool)) << "chain 1 did not show the window";
    }
    EXPECT_EQ(Close(), 0) << Stderr();
  }
};

TEST_F(ToolWindowEndToEnd, PivWindowClosesAfterLanguageSwitches) {
#if QV_HAVE_XTEST
  CloseAfterSwitches(kPiv);
#endif
}

TEST_F(ToolWindowEndToEnd, ParticleTrackingWindowClosesAfterLanguageSwitches) {
#if QV_HAVE_XTEST
  CloseAfterSwitches(kParticles);
#endif
}

TEST_F(ToolWindowEndToEnd, TrackingWindowClosesAfterLanguageSwitches) {
#if QV_HAVE_XTEST
  CloseAfterSwitches(kTrack2d);
#endif
}

// PIV on a still picture, its window at the screen's right edge: EXEC's error box
// ("2フレーム以上の画像が必要です") opens wholly on the screen and its OK takes a click.  Then
// the main window near the lower right corner: File > Open image's chooser opens wholly on
// the screen, and its name box and OK take the path and the click.
TEST_F(ToolWindowEndToEnd, BoxAndChooserFromWindowsAtTheEdgeOpenOnTheScreen) {
#if QV_HAVE_XTEST
  ASSERT_EQ(Python(kStill, "'" + dir_ + "/still.bmp'"), "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/still.bmp"));
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + kPiv.item * kItemStep, kToolMenuX + 20));
  const uint64_t tool = x_.WaitWindow(kPiv.ja, pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  const Rect piv = OnScreen(tool);
  x_.MoveWindow(tool, kScreenW - piv.width, 300);
  ASSERT_EQ(OnScreen(tool).x + piv.width, kScreenW);
  x_.Click(tool, kPivExecX, kPivExecY);
  const std::wstring error = L"\x30A8\x30E9\x30FC";  // エラー
  const uint64_t box = x_.WaitWindow(error, pid_, 60000);
  ASSERT_NE(box, 0u) << Stderr();
  const Rect boxRect = OnScreen(box);
  EXPECT_TRUE(Inside(boxRect)) << Describe(boxRect);
  // Its OK: the lower 30 rows, centred.
  ShotWhenDrawn(box, boxRect.width / 2 - 30, boxRect.height - 30, 60, 30,
                "e2e_toolwindow_box_at_right_edge.png");
  ASSERT_NO_FATAL_FAILURE(Acknowledge(error));

  x_.MoveWindow(main_, kScreenW - 300, kScreenH - 300);
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40));
  const std::wstring title = L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E";  // ファイルを選択
  const uint64_t chooser = x_.WaitWindow(title, pid_);
  ASSERT_NE(chooser, 0u) << Stderr();
  const Rect chooserRect = OnScreen(chooser);
  EXPECT_TRUE(Inside(chooserRect)) << Describe(chooserRect);
  ShotWhenDrawn(chooser, kOkX - 20, kOkY - 10, 40, 20, "e2e_toolwindow_chooser_near_corner.png");
  ASSERT_TRUE(Run("cp '" + dir_ + "/still.bmp' '" + dir_ + "/other.bmp'"));
  ASSERT_NO_FATAL_FAILURE(Choose(title, dir_ + "/other.bmp"));
  EXPECT_NE(x_.WaitWindow(BaseTitle() + L"  other.bmp", pid_, 60000), 0u) << Stderr();
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
