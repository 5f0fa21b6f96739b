// ameasure_e2e_x11_test.cpp - automatic measurement through the real program, as a user
// drives it with XTest: a binary picture of four white shapes on black (made by OpenCV),
// File > Open image, Config > background black, View > zoom 100%, Measure > auto
// measurement; a cross in the guide colour lies on every island's centre of gravity in the
// main window, and the table saved as CSV holds OpenCV's areas and centroids
// (connectedComponentsWithStats, 8-connected).  Screenshot: test_out/e2e_auto_measurement.png.
// Also a picture of 2^20 one-pixel islands: the program answers a menu, a zoom and the close
// requests of both windows while the islands are marked on the view.
// Screenshots: test_out/e2e_auto_measurement_dots_*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/hang_limit.h"
#include "tests/measure/shapes_fixture.h"

namespace {

using namespace e2e;

class AutoMeasurementEndToEnd : public ShapesTest {
 protected:
  AutoMeasurementEndToEnd() : ShapesTest("ameasure_e2e") {}
};

TEST_F(AutoMeasurementEndToEnd, CrossesOnTheIslandsAndOpenCvsAreasAndCentroidsInTheCsv) {
#if QV_HAVE_XTEST
  ASSERT_NO_FATAL_FAILURE(OpenShapes());
  ASSERT_NO_FATAL_FAILURE(AutoMeasurement());
  // The table follows the frame in the window update its run posted (the crosses come first,
  // with the frame): its white cells come up across the middle of the window.
  const uint64_t table = x_.WaitWindow(kAutoMeasurementTitle, pid_);
  int tw = 0, th = 0;
  ASSERT_TRUE(x_.Size(table, &tw, &th));
  EXPECT_TRUE(WaitUntil([&] {
    for (uint32_t c : x_.Pixels(table, 0, th / 2, tw, 1))
      if (c == 0xFFFFFFu) return true;
    return false;
  }, 60000)) << "the table shows no cells";
  EXPECT_TRUE(x_.Shot(main_, "e2e_auto_measurement.png"));

  // The table as CSV: a column per island, rows 3 and 4 the centre of gravity, row 5 the area.
  const std::string csv = dir_ + "/islands.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(kAutoMeasurementTitle, csv));
  ExpectIslandTable(ReadCsv(csv), truth_, 1.0, "");  // no unit

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// A white picture of 2048 x 2048 pixels with a black pixel at every odd column of every odd
// row (numpy): 2^20 islands, each marked with a cross and its label.  A view that draws all of
// them keeps the program from reading its input for minutes a redraw; this one draws what the
// screen can show.  Every wait is on what the program shows, up to the hang limit.
TEST_F(AutoMeasurementEndToEnd, AMillionIslandsLeaveTheProgramFreeToAnswer) {
#if QV_HAVE_XTEST
  const int hang = int(std::chrono::milliseconds(qvtest::kHangLimit).count());
  const std::string dots = dir_ + "/dots.png";
  ASSERT_EQ(Python("import sys, numpy as np, cv2\n"
                   "img = np.full((2048, 2048), 255, np.uint8)\n"
                   "img[1::2, 1::2] = 0\n"
                   "cv2.imwrite(sys.argv[1], img)\n",
                   "'" + dots + "'"),
            "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dots));
  ASSERT_NO_FATAL_FAILURE(Menu(kMeasureMenuX, kItemY0, kMeasureMenuX + 20));
  const uint64_t tool = x_.WaitWindow(kAutoMeasurementTitle, pid_, hang);
  ASSERT_NE(tool, 0u) << Stderr();
  // The islands marked at the fitted view: crosses in the guide colour over the view's upper
  // left (clear of the tool's window, centred on the main window).
  auto guide = [](const std::vector<uint32_t>& p) {
    int lit = 0;
    for (uint32_t c : p) lit += IsGuideRed(c);
    return lit;
  };
  ASSERT_TRUE(WaitMain(20, kViewTop + 20, 80, 80, [&](const std::vector<uint32_t>& p) { return guide(p) > 40; }, hang))
      << "the islands were never marked";
  EXPECT_TRUE(x_.Shot(main_, "e2e_auto_measurement_dots_fit.png"));

  // A menu opens: View, then its Zoom submenu, whose 1600% the view takes.
  ASSERT_TRUE(WaitNoPopup(hang));
  x_.Click(main_, kViewMenuX, kMenuY);
  ASSERT_TRUE(WaitPopup(main_, kViewMenuX + 20, kItemY0 + 3 * kItemStep, hang)) << "the View menu never opened";
  x_.Click(main_, kViewMenuX + 20, kItemY0 + 3 * kItemStep);
  ASSERT_TRUE(WaitPopup(main_, kZoomSubX, kItemY0 + 10 * kItemStep, hang)) << "the Zoom submenu never opened";
  x_.Click(main_, kZoomSubX, kItemY0 + 10 * kItemStep);
  ASSERT_TRUE(WaitNoPopup(hang)) << "the menu took no choice";
  // At 1600% each black pixel is a 16 x 16 square, a cross in its middle: a run of a dozen
  // dark pixels in a row, and the guide colour, in the view's corner left of where the menus
  // were (until the program draws the view again, the server shows them there still) and
  // below the dark margin above the fitted picture.
  ASSERT_TRUE(WaitMain(4, kViewTop + 20, 60, 60, [&](const std::vector<uint32_t>& p) {
    int longest = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0, run = 0; x < 60; ++x) {
        const uint32_t c = p[size_t(y * 60 + x)];
        run = Red(c) < 60 && Green(c) < 60 && Blue(c) < 60 ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    return longest >= 12 && guide(p) > 10;
  }, hang)) << "the view was never drawn at 1600%";
  EXPECT_TRUE(x_.Shot(main_, "e2e_auto_measurement_dots_1600.png"));

  // The close box of the tool's window, then the main window's.
  ASSERT_EQ(PlatTestRequestClose(tool), 1);
  EXPECT_TRUE(WaitUntil([&] { return !x_.Viewable(tool); }, hang)) << "the tool's window took no close request";
  EXPECT_EQ(Close(hang), 0) << Stderr();
#endif
}

}  // namespace
