// track2d_wait_e2e_x11_test.cpp - close requests while 2D tracking waits for the user's answer,
// through the real program driven with XTest, without a window manager and under one: a video
// of a yellow disk (OpenCV, written losslessly by ffmpeg) that is gone in scenes 5 to 8, the
// disk registered (its box dragged, its colour picked), then
//  - STEP scene by scene up to the fifth, where the step waits (SKIP turns enabled): the tool
//    window's close request ends the wait like a cancel and closes the window, the main window
//    takes a menu again and the view shows no point stored for the fifth scene; or the main
//    window's close request ends the wait and the program;
//  - AUTO TRACK, which waits at the fifth scene where the disk is lost: the main window's close
//    request ends the wait and the program.
// Before, the main screen's lock refused both windows' close requests and carried them out only
// once the user had answered: without an answer, never.
// Screenshots: test_out/e2e_2d_wait_*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/program_e2e.h"
#include "tests/hang_limit.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
using Manager = qvtest::OwnXServer::Manager;

constexpr int kScenes = 10;
constexpr int kDiskX = 22, kDiskY = 22, kStep = 5;  // scene 0 and a scene's step to the right
constexpr int kHalf = 16;                           // the box drawn: 32 x 32 around the disk

// 240 x 80 pixels on dark grey (above the tool's window, which is centred on the main window);
// the yellow disk of radius 6 in every scene but the fifth to the eighth.
const char kVideo[] = R"(
import sys, numpy as np, cv2
frames = []
for k in range(10):
    img = np.full((80, 240, 3), 50, np.uint8)
    if not 4 <= k <= 7:
        cv2.circle(img, (22 + 5 * k, 22), 6, (0, 255, 255), -1)
    frames.append(img)
write_avi(sys.argv[1], frames)
)";

// The tool's window (390 x 292), its tab page from (10, 131): the colour panel's "color set" and
// "color add" boxes on the "regist" page; the "track" page's title, STEP, AUTO TRACK and SKIP;
// DATA under the tab.
constexpr int kColorSetX = 112, kColorAddX = 192, kPickY = 237;
constexpr int kTrackTabX = 59, kTrackTabY = 121;
constexpr int kStepX = 314, kStepY = 161, kAutoX = 314, kAutoY = 201;
constexpr int kSkipX = 88, kSkipY = 197, kSkipW = 60, kSkipH = 12;
constexpr int kDataX = 40, kDataY = 273;
const std::wstring kToolTitle = L"2D\x8FFD\x8DE1";                           // 2D追跡
const std::wstring kTableTitle = L"\x8FFD\x8DE1\x30C7\x30FC\x30BF";          // 追跡データ

class TrackingWaitEndToEnd : public ProgramTest {
 protected:
  TrackingWaitEndToEnd() : ProgramTest("track2d_wait_e2e") {}
  static int Hang() { return int(std::chrono::milliseconds(qvtest::kHangLimit).count()); }

  // Whether the disk's yellow shows around (x, y) of the picture in the main window.
  bool DiskShown(int x, int y) {
    int yellow = 0;
    for (uint32_t c : x_.Pixels(main_, x - 2, kViewTop + y - 2, 5, 5))
      yellow += Red(c) > 200 && Green(c) > 200 && Blue(c) < 80;
    return yellow >= 20;
  }
  // SKIP's face as shown; it changes when the button is enabled for a wait.
  std::vector<uint32_t> Skip(uint64_t tool) { return x_.Pixels(tool, kSkipX - kSkipW / 2, kSkipY - kSkipH / 2, kSkipW, kSkipH); }

  // The program under the manager with the video open at 100 % and the 2D tracking window
  // open on the "track" page, the disk registered in scene 0; the tool window, or 0.
  void Prepare(std::optional<Manager> manager, uint64_t* tool) {
    *tool = 0;
    ASSERT_EQ(Python(kVideo, "'" + dir_ + "/disk.avi'"), "");
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/disk.avi"));
    ASSERT_NO_FATAL_FAILURE(Zoom100());
    ASSERT_NO_FATAL_FAILURE(OpenTool(tool));
    x_.Drag(main_, kDiskX - kHalf, kViewTop + kDiskY - kHalf, kDiskX + kHalf - 1, kViewTop + kDiskY + kHalf - 1);
    ASSERT_TRUE(WaitLine(kDiskX - kHalf, kViewTop + kDiskY - kHalf, kDiskX + kHalf - 1, kViewTop + kDiskY - kHalf))
        << "no box around the disk";
    ASSERT_TRUE(ClickToChange(*tool, kColorSetX, kPickY)) << "color set not ticked";
    const std::vector<uint32_t> add = x_.Pixels(*tool, kColorAddX - 4, kPickY - 4, 9, 9);
    x_.Click(main_, kDiskX, kViewTop + kDiskY);
    ASSERT_TRUE(WaitUntil([&] { return x_.Pixels(*tool, kColorAddX - 4, kPickY - 4, 9, 9) != add; }, 60000))
        << "no colour picked";
    ASSERT_TRUE(ClickToChange(*tool, kColorAddX, kPickY)) << "color add not unticked";
    ASSERT_TRUE(ClickToChange(*tool, kTrackTabX, kTrackTabY)) << "no track page";
  }
  // Tool > 2D tracking, its window shown and drawn.
  void OpenTool(uint64_t* tool) {
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 6 * kItemStep, kToolMenuX + 20));  // 2D追跡
    *tool = x_.WaitWindow(kToolTitle, pid_);
    ASSERT_NE(*tool, 0u) << Stderr();
    ASSERT_TRUE(WaitDrawn(*tool)) << "the tool window was never drawn";
  }
  // STEP four times, each time until the view shows the next scene, then once more: the step
  // at the fifth scene, where the disk is gone, waits for the user (SKIP turns enabled).
  void StepUpToTheWait(uint64_t tool) {
    for (int scene = 0; scene < 4; ++scene) {
      x_.Click(tool, kStepX, kStepY);
      const int next = scene + 1;
      ASSERT_TRUE(WaitUntil([&] {
        const bool there = DiskShown(kDiskX + kStep * scene, kDiskY);
        return next < 4 ? DiskShown(kDiskX + kStep * next, kDiskY) && !there : !there;
      }, Hang())) << "STEP at scene " << scene + 1 << " never showed the next";
    }
    ASSERT_NO_FATAL_FAILURE(WaitForTheWait(tool, [&] { x_.Click(tool, kStepX, kStepY); }));
  }
  // act, then until SKIP turns enabled: the program waits for the user's answer.
  template <typename Act>
  void WaitForTheWait(uint64_t tool, Act act) {
    const std::vector<uint32_t> before = Skip(tool);
    act();
    ASSERT_TRUE(WaitUntil([&] { return Skip(tool) != before; }, Hang())) << "the run never waited at the lost disk";
  }
  // The main window's close request while the program waits: the program ends.
  void CloseMainWhileWaiting(const std::string& shot) {
    EXPECT_TRUE(x_.ShotRoot(shot));
    EXPECT_EQ(Close(Hang()), 0) << "the main window's close request did not end the program while it waited\n"
                                << Stderr();
  }

  // The tool window's close request during a STEP's wait: the window closes, the main window
  // takes a menu again, and the view shows nothing of the disk's track at the scene the step
  // waited at (a point stored there would show its box, its cross and its trace back).
  void CloseTheToolDuringAStep(std::optional<Manager> manager) {
    uint64_t tool = 0;
    ASSERT_NO_FATAL_FAILURE(Prepare(manager, &tool));
    ASSERT_NO_FATAL_FAILURE(StepUpToTheWait(tool));
    EXPECT_TRUE(x_.ShotRoot("e2e_2d_wait_step_" + NameOf(manager) + ".png"));
    ASSERT_EQ(PlatTestRequestClose(tool), 1);
    ASSERT_TRUE(WaitUntil([&] { return !x_.Viewable(tool); }, Hang()))
        << "the tool window's close request did not close it while STEP waited";
    x_.Click(main_, kViewMenuX, kMenuY);
    ASSERT_TRUE(WaitPopup(main_, kViewMenuX + 20, kItemY0, Hang())) << "the main window stayed locked";
    ASSERT_TRUE(x_.Key(XK_Escape));
    ASSERT_TRUE(WaitNoPopup());
    // Below the scene counter at the view's top left, which shows in the guide colour too.
    EXPECT_TRUE(WaitMain(0, kViewTop + 12, 240, 68, [](const std::vector<uint32_t>& p) {
      for (uint32_t c : p)
        if (IsGuideRed(c)) return false;
      return true;
    })) << "the view shows a point stored for the scene the step waited at";
    EXPECT_TRUE(x_.ShotRoot("e2e_2d_wait_step_closed_" + NameOf(manager) + ".png"));
    EXPECT_EQ(Close(), 0) << Stderr();
  }
  // The main window's close request during a STEP's wait.
  void CloseMainDuringAStep(std::optional<Manager> manager) {
    uint64_t tool = 0;
    ASSERT_NO_FATAL_FAILURE(Prepare(manager, &tool));
    ASSERT_NO_FATAL_FAILURE(StepUpToTheWait(tool));
    CloseMainWhileWaiting("e2e_2d_wait_step_main_" + NameOf(manager) + ".png");
  }

  // The main window's close request while AUTO TRACK waits at the lost disk.
  void CloseMainDuringAutoTrack(std::optional<Manager> manager) {
    uint64_t tool = 0;
    ASSERT_NO_FATAL_FAILURE(Prepare(manager, &tool));
    ASSERT_NO_FATAL_FAILURE(WaitForTheWait(tool, [&] { x_.Click(tool, kAutoX, kAutoY); }));
    CloseMainWhileWaiting("e2e_2d_wait_auto_" + NameOf(manager) + ".png");
  }
};

// One test per manager: each starts the program anew.
TEST_F(TrackingWaitEndToEnd, TheToolWindowsCloseRequestEndsAStepsWaitWithoutAManager) {
  CloseTheToolDuringAStep(std::nullopt);
}
TEST_F(TrackingWaitEndToEnd, TheToolWindowsCloseRequestEndsAStepsWaitUnderOpenbox) {
  CloseTheToolDuringAStep(Manager::kOpenbox);
}
TEST_F(TrackingWaitEndToEnd, TheMainWindowsCloseRequestEndsAStepsWaitWithoutAManager) {
  CloseMainDuringAStep(std::nullopt);
}
TEST_F(TrackingWaitEndToEnd, TheMainWindowsCloseRequestEndsAStepsWaitUnderXfwm4) { CloseMainDuringAStep(Manager::kXfwm4); }
TEST_F(TrackingWaitEndToEnd, TheMainWindowsCloseRequestEndsAutoTracksWaitWithoutAManager) {
  CloseMainDuringAutoTrack(std::nullopt);
}
TEST_F(TrackingWaitEndToEnd, TheMainWindowsCloseRequestEndsAutoTracksWaitUnderMetacity) {
  CloseMainDuringAutoTrack(Manager::kMetacity);
}
#endif

}  // namespace
