// ameasure_overlay_x11_test.cpp - the auto measurement's overlay pass under X against the same
// islands drawn one by one (a cross and "ID:n" each, in island order), pixel for pixel, over a
// table of cases: labels clear of each other and labels that meet, at several zooms and
// origins, islands across the window's edges, crosses on one point, a cross drawn again over a
// label, and labels just clear of each other.  The passes go to test_out/ameasure_plan_*.png.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/filterctrl.h"
#include "measure/ameasure.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/measure/plain_overlay.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/font.h"

namespace {

// "ID:11" this many pixels below "ID:10", or right of it, is the closest it meets it (the
// window's font).
constexpr int32_t kBelowMeet = 10, kRightMeet = 31;

// The filter whose overlay can also be drawn the plain way: every island's cross and label, in
// island order, as a pass drew them before it left anything out; the labels of the islands
// (record indices) in numberless are left out of that.  It measures nothing itself: the
// islands are the records the test puts in.
struct PlainAmeasure : CLfAmeasure {
  bool plain = false;
  std::vector<int32_t> numberless;
  void Process(CImgBuff*, uint64_t, int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t) override {}
  void DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t vx0, int32_t vy0,
                   int32_t vx1, int32_t vy1, int32_t ix0, int32_t iy0, int32_t ix1, int32_t iy1,
                   int32_t zoom) override {
    if (!plain) {
      CLfAmeasure::DrawOverlay(toGlX, toGlY, screen, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom);
      return;
    }
    PlatformLockHold draw(FgDrawLock());
    // Scale 1, Y down: the centre of gravity is the island's pixel.
    const double fx = zoom < -1 ? 1.0 / -zoom : zoom;
    const int32_t half = fx >= 2.0 ? int32_t(fx * 0.5) : 0;
    glColor3d(m_guide[0], m_guide[1], m_guide[2]);
    for (uint64_t i = 0; i < m_recordCount; ++i) {
      const int32_t px = int32_t((double(int32_t(m_records[i].gravityX)) - ix0) * fx) + half + vx0;
      const int32_t py = int32_t((double(int32_t(m_records[i].gravityY)) - iy0) * fx) + half + vy0;
      glBegin(GL_LINES);
      glVertex2d(toGlX(px), toGlY(py - 3));
      glVertex2d(toGlX(px), toGlY(py + 4));
      glVertex2d(toGlX(px - 3), toGlY(py));
      glVertex2d(toGlX(px + 4), toGlY(py));
      glEnd();
      if (std::find(numberless.begin(), numberless.end(), int32_t(i)) != numberless.end()) continue;
      wchar_t label[32];
      swprintf(label, 32, L"ID:%lu", (unsigned long)(i + 1));
      font->DrawText(double(px) + 3, double(py) + 3, label);
    }
  }
  // The islands' centres of gravity, in picture pixels (scale 1, Y down).
  void SetIslands(const std::vector<std::array<double, 2>>& at) {
    IslandRecord* r = ResizeResults(at.size());
    ASSERT_NE(r, nullptr);
    PlatformLockHold draw(FgDrawLock());
    m_recordScale = 1.0;
    m_recordAxisY = 1;
    m_recordHeight = 40;
    for (size_t i = 0; i < at.size(); ++i) {
      r[i].gravityX = at[i][0];
      r[i].gravityY = at[i][1];
    }
  }
};

// Each case: the islands, the view (at (10, 20), the 60 x 40 picture from its origin at zoom),
// and the islands whose labels lie under a later one's on the screen.
struct PlanCase {
  std::string name;
  std::vector<std::array<double, 2>> islands;
  int32_t zoom, originX, originY;
  std::vector<int32_t> numberless;
};

TEST(AmeasurePassX11, APassDrawsWhatTheIslandsDrawnOneByOneShow)
{
  REQUIRE_DISPLAY();
  // Islands 1 to 9 far off the view, so that the labels that meet are "ID:10" and "ID:11".
  std::vector<std::array<double, 2>> twoDigits(9, {500, 500});
  std::vector<PlanCase> cases = {
      {"labels clear of each other at zoom 1", {{2, 2}, {44, 2}, {2, 22}, {44, 22}, {20, 12}}, 1, 0, 0, {}},
      {"labels clear of each other at zoom 2, scrolled", {{2, 2}, {24, 2}, {2, 12}, {24, 12}}, 2, 1, 1, {}},
      // Zoom 1: the second label starts 6 pixels right of the first.
      {"labels that meet at zoom 1", {{5, 5}, {11, 5}, {40, 30}}, 1, 0, 0, {0}},
      {"the same islands at zoom 8", {{5, 5}, {11, 5}, {40, 30}}, 8, 0, 0, {}},
      {"the same islands at half size", {{5, 5}, {11, 5}, {40, 30}}, -2, 0, 0, {0}},
      // The first, second and fourth on one point (centres of gravity cut to the same pixel):
      // one cross, the fourth's label alone; the third a pixel to the right, its label under
      // the fourth's.
      {"crosses on one point, labels on one spot", {{20.2, 10.7}, {20.9, 10.1}, {21.5, 10.5}, {20.5, 10.5}, {40, 30}},
       1, 0, 0, {0, 1, 2}},
      // The second's label runs across the first's cross, which the third draws again; the
      // third's label covers the first's.
      {"a cross drawn again over a label", {{30, 20}, {7, 7}, {30, 20}}, 1, 0, 0, {0}},
      // A label across a cross of a later island: both drawn.
      {"a later cross over a label", {{5, 5}, {7, 15}}, 1, 0, 0, {}},
      // Zoom 4 from (30, 25): islands left of and above the origin reach the window's left and
      // top edges or lie beyond them; others its right and bottom edges (window 220 x 160).
      {"islands across the window's edges", {{26, 30}, {25, 33}, {35, 22}, {48, 21}, {20, 20}, {40, 26}, {80, 45},
                                             {79, 30}, {80, 34}, {83, 30}, {31, 58}, {45, 59}, {34, 62}},
       4, 30, 25, {}},
      {"labels that meet across the window's edges", {{27, 35}, {28, 35}, {50, 57}, {51, 57}, {77, 40}, {78, 40}},
       4, 30, 25, {0, 2, 4}},
      {"every island but one off the window", {{-20, 5}, {5, -20}, {120, 5}, {5, 120}, {20, 20}}, 4, 0, 0, {}},
  };
  // "ID:11" d pixels below "ID:10", or right of it: their label boxes overlap, the pixels
  // their glyphs draw at most where the faint edge of one meets the other, and both are drawn.
  // One pixel closer they meet.
  for (int32_t d : {kBelowMeet, kBelowMeet + 1, kBelowMeet + 2}) {
    std::vector<std::array<double, 2>> below = twoDigits;
    below.push_back({5, 5});
    below.push_back({5, double(5 + d)});
    cases.push_back({"\"ID:11\" " + std::to_string(d) + " pixels below \"ID:10\"", below, 1, 0, 0,
                     d == kBelowMeet ? std::vector<int32_t>{9} : std::vector<int32_t>{}});
  }
  for (int32_t d : {kRightMeet, kRightMeet + 1, kRightMeet + 2}) {
    std::vector<std::array<double, 2>> right = twoDigits;
    right.push_back({5, 5});
    right.push_back({double(5 + d), 5});
    cases.push_back({"\"ID:11\" " + std::to_string(d) + " pixels right of \"ID:10\"", right, 1, 0, 0,
                     d == kRightMeet ? std::vector<int32_t>{9} : std::vector<int32_t>{}});
  }
  // One window and one filter for every case.
  qvtest::MainWindowTarget target;
  CTestHost host;
  ASSERT_TRUE(target.Open(220, 160, L"auto measurement plan"));
  host.SetOverlayColor(1, 0.5, 0);
  CImgBuff picture;
  ASSERT_EQ(1, picture.Allocate(60, 40, ImgFormatGray8));
  host.SetStill(picture);
  auto* f = new PlainAmeasure;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(f->SetIslands(c.islands));
    qvtest::ExpectPassAsDrawnOneByOne(target, host, f, c.zoom, c.originX, c.originY, c.numberless,
                                      "ameasure_plan_" + std::to_string(&c - cases.data()) + ".png");
  }
}

}  // namespace

