// flow_view_e2e_x11_test.cpp - a vector grid of 782,852 cells through the real program, as a
// user drives it with XTest: two grey pictures of 8192 x 6144 (OpenCV) opened as a numbered
// sequence, Tool > particle tracking, LOAD of a track file with a particle in every cell of
// the 8-pixel grid moving by (4.6, 2.0) (yellow arrows, 5 pixels a frame), the "ptv" page,
// cell size 8, EXEC, the second scene: the grid's arrows at the fitted view (cells half a
// pixel apart), then View > zoom 1600 % and the first cell's arrow, and rounds of the Tool menu
// opened and closed at 1600 % and fitted, each waited out until the program has handled every
// event; then the tool's window and the program close when asked, all within the hang limit.
// A view that draws an arrow for every cell at every redraw spends seconds on each redraw under
// the sanitizers: its View menu does not even open within the menu's wait.
// Screenshots: test_out/e2e_flow_view_*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "measure/p2d.h"
#include "tests/app/program_e2e.h"
#include "tests/hang_limit.h"

namespace {

using namespace e2e;

constexpr int kWidth = 8192, kHeight = 6144, kCell = 8;
// The grid the tool lays over the picture: a cell's margin on every side.
constexpr int kNx = kWidth / kCell - 2, kNy = kHeight / kCell - 2, kOrigin = 8;
constexpr double kDx = 4.6, kDy = 2.0;  // 5.0 pixels a frame: yellow with the default colours

// The particle tracking window (390 x 276, as the tool lays it out): LOAD
// under the tab, the "ptv" page's title, its cell size 8 radio and its EXEC.
constexpr int kLoadX = 277, kLoadY = 257;
constexpr int kPtvTabX = 89, kPtvTabY = 121;
constexpr int kCell8X = 28, kCell8Y = 151;
constexpr int kGridExecX = 111, kGridExecY = 217;
// The main window (640 x 500): the scene bar's step forward.
constexpr int kStepForwardX = 588, kBarY = 480;

// A track file of two scenes: in the second a particle at the middle of every cell, in the
// first the same particle (kDx, kDy) back.
bool WriteTwoScenes(const std::string& path) {
  std::vector<P2dPoint> points(size_t(2) * kNx * kNy);
  const size_t n = size_t(kNx) * kNy;
  for (int y = 0; y < kNy; ++y)
    for (int x = 0; x < kNx; ++x) {
      const size_t id = size_t(y) * kNx + size_t(x);
      const double px = kOrigin + kCell * x + 4.5, py = kOrigin + kCell * y + 4.5;
      points[n + id] = {px, py};
      points[id] = {px - kDx, py - kDy};
    }
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  const P2dHeader header = {{'P', '2', 'D', 0}, P2dByteOrderNative, P2dVersion, uint32_t(n), 2};
  const P2dCalibration calibration = {1.0, 1, {}};
  const bool ok = WriteP2dHeader(out, &header) && WriteP2dCalibration(out, &calibration) &&
                  WriteP2dPoints(out, points.size(), points.data());
  return fclose(out) == 0 && ok;
}

bool IsYellow(uint32_t c) { return Red(c) > 200 && Green(c) > 200 && Blue(c) < 80; }

class FlowViewEndToEnd : public ProgramTest {
 protected:
  FlowViewEndToEnd() : ProgramTest("flow_view_e2e") {}
#if QV_HAVE_XTEST
  // Until the main window shows at least `yellow` yellow pixels (arrows) and `grey` pixels of
  // the picture's grey (no grid line, no arrow) in the rectangle.
  bool WaitArrows(int x, int y, int width, int height, int yellow, int grey, int ms) {
    return WaitMain(x, y, width, height, [&](const std::vector<uint32_t>& p) {
      int arrows = 0, picture = 0;
      for (uint32_t c : p) {
        arrows += IsYellow(c);
        picture += c == 0x323232u;
      }
      return arrows >= yellow && picture >= grey;
    }, ms);
  }
  // A click at (x, y) of window w, then until the 9 x 9 pixels around it change.
  bool ClickToChangeWithin(uint64_t w, int x, int y, int ms) {
    const std::vector<uint32_t> before = x_.Pixels(w, x - 4, y - 4, 9, 9);
    x_.Click(w, x, y);
    return WaitUntil([&] { return x_.Pixels(w, x - 4, y - 4, 9, 9) != before; }, ms);
  }
#endif
};

TEST_F(FlowViewEndToEnd, AGridOfMostOfAMillionCellsAnswersZoomsAndMenus) {
#if QV_HAVE_XTEST
  const auto start = std::chrono::steady_clock::now();
  // What is left of the hang limit: every wait below shares it.
  auto left = [&] {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return std::max<int>(1, int((std::chrono::milliseconds(qvtest::kHangLimit) - spent).count()));
  };
  ASSERT_EQ(Python("import sys, numpy as np, cv2\n"
                   "g = np.full((6144, 8192), 50, np.uint8)\n"
                   "cv2.imwrite(sys.argv[1] + '/g0001.png', g)\n"
                   "cv2.imwrite(sys.argv[1] + '/g0002.png', g)\n",
                   "'" + dir_ + "'"),
            "");
  ASSERT_TRUE(WriteTwoScenes(dir_ + "/cells.p2d"));
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenNumberedSequence(dir_ + "/g0001.png", dir_ + "/g0002.png"));
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 5 * kItemStep, kToolMenuX + 20));  // 粒子追跡/PTV
  const uint64_t tool = x_.WaitWindow(L"\x7C92\x5B50\x8FFD\x8DE1/PTV", pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(tool)) << "the tool window was never drawn";
  // Out of the way of the view, to the screen's lower right (it opens centred on the main
  // window, over the view's middle).
  int tw = 0, th = 0;
  ASSERT_TRUE(x_.Size(tool, &tw, &th));
  x_.MoveWindow(tool, 1280 - tw - 4, 1024 - th - 4);
  x_.Click(tool, kLoadX, kLoadY);
  ASSERT_NO_FATAL_FAILURE(Choose(L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E", dir_ + "/cells.p2d"));  // ファイルを選択
  ASSERT_TRUE(ClickToChangeWithin(tool, kPtvTabX, kPtvTabY, left())) << "the \"ptv\" page was not shown";
  ASSERT_TRUE(ClickToChangeWithin(tool, kCell8X, kCell8Y, left())) << "cell size 8 was not chosen";
  x_.Click(tool, kGridExecX, kGridExecY);
  x_.Click(main_, kStepForwardX, kBarY);  // the second scene, whose particles moved

  // Fitted (the picture's 8192 pixels into the view's width): yellow arrows over the grid's
  // lines, which leave no pixel of the picture between them.
  ASSERT_TRUE(WaitArrows(100, 100, 300, 200, 2000, 0, left())) << "no arrows at the fitted view";
  EXPECT_TRUE(x_.Shot(main_, "e2e_flow_view_fitted.png"));
  // 1600 %: cells of 128 pixels, each an arrow of 240 with a head of 120 over the picture.
  ASSERT_NO_FATAL_FAILURE(SubMenu(kViewMenuX, kViewMenuX + 20, kItemY0 + 3 * kItemStep, kZoomSubX,
                                  kItemY0 + (3 + 7) * kItemStep));  // the submenu's eighth item
  ASSERT_TRUE(WaitArrows(100, 100, 300, 200, 500, 20000, left())) << "no arrows at 1600 %";
  EXPECT_TRUE(x_.Shot(main_, "e2e_flow_view_1600.png"));
  // Rounds of the Tool menu opened and closed, at 1600 % and then fitted, each until the
  // program has handled everything it was sent.
  for (int fitted = 0; fitted < 2; ++fitted) {
    if (fitted) {
      ASSERT_NO_FATAL_FAILURE(SubMenu(kViewMenuX, kViewMenuX + 20, kItemY0 + 3 * kItemStep, kZoomSubX,
                                      kItemY0 + 3 * kItemStep));  // its first, beside the parent item
      ASSERT_TRUE(WaitArrows(100, 100, 300, 200, 2000, 0, left())) << "no arrows at the fitted view again";
    }
    for (int round = 0; round < 8; ++round) {
      ASSERT_TRUE(WaitNoPopup(left()));
      x_.Click(main_, kToolMenuX, kMenuY);
      ASSERT_TRUE(WaitPopup(main_, kToolMenuX + 20, kItemY0, left())) << "round " << round;
      x_.Click(main_, kToolMenuX, kMenuY);  // a press outside the menu's items closes it
      ASSERT_TRUE(WaitNoPopup(left())) << "round " << round;
      ASSERT_TRUE(ProgramReadAll(main_, left())) << "round " << round;
    }
  }
  EXPECT_TRUE(x_.Shot(main_, "e2e_flow_view_after_menus.png"));

  // The close box hides the tool's window; the program closes when asked.
  ASSERT_EQ(PlatTestRequestClose(tool), 1);
  EXPECT_TRUE(WaitUntil([&] { return !x_.Viewable(tool); }, left())) << "the tool's window took no close request";
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
