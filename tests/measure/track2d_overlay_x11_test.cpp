// track2d_overlay_x11_test.cpp - the 2D tracking tool under X: the overlay drawn into a window
// of its own and read back (a box at zoom 2 with its selected outline; targets sharing a box;
// a pass against the same targets drawn one by one, pixel for pixel, as are the traces after
// each change of scene, length, direction and IDs shown, after a run, a click answer and edits,
// and those of a file whose index of lines finds no room, and traces to far points as to near
// ones on their courses; screenshots go to test_out/), and a
// run whose manual wait is answered by a real click on SKIP.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "measure/p2d.h"
#include "tests/measure/track_file_fixture.h"
#include "measure/track2d.h"
#include "platform/window.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/measure/plain_overlay.h"
#include "tests/temp_folder.h"
#include "tests/toolkit/x11_test_util.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::Click;
using toolkittest::ClickTab;
using toolkittest::ClickToCheck;

// A main window of its own showing a 60 x 40 grey picture through host, its overlay colour
// orange, with a 2D tracking filter in its chain (out: the filter, its targets to be added).
void OpenTracker(qvtest::MainWindowTarget& target, CTestHost& host, const wchar_t* title, CLfTrack2d** out) {
  ASSERT_TRUE(target.Open(220, 160, title));
  host.SetOverlayColor(1, 0.5, 0);
  CImgBuff picture;
  ASSERT_EQ(1, picture.Allocate(60, 40, ImgFormatGray8));
  host.SetStill(picture);
  auto* f = new CLfTrack2d;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  *out = f;
}

// The overlay pass in a real main window with its font, the view at (10, 20), read back top
// row first.
std::vector<uint8_t> DrawPass(qvtest::MainWindowTarget& target, CFilterCtrl& ctrl, int32_t zoom) {
  return target.Pass(ctrl, target.Screen().m_font, 10, 20, 10 + 60 * zoom - 1, 20 + 40 * zoom - 1,
                     0, 0, 59, 39, zoom, true);
}

TEST(Track2dOverlayX11, BoxOutlinesAtZoomTwo)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  CTestHost host;
  CLfTrack2d* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTracker(target, host, L"2D tracking overlay", &f));
  CMainScreen& screen = target.Screen();
  auto* t = new CTrackHSV;
  t->x = t->y = 10;
  t->w = t->h = 5;
  ASSERT_EQ(0, f->AddTrack(t));
  f->AppendIdItem(0);
  const uint64_t w = screen.m_clientWidth;
  auto lit = [&](const std::vector<uint8_t>& px, int x, int y) { return px[size_t((y * int(w) + x) * 3)] > 100; };
  // Not selected: one outline (view origin 10, 20; box pixels 10..14 -> 20..29 at zoom 2).
  f->m_selected = -1;
  EXPECT_TRUE(ClickToCheck(f->m_dispId, 0));
  std::vector<uint8_t> px = DrawPass(target, host, 2);
  ASSERT_FALSE(px.empty());
  EXPECT_TRUE(lit(px, 10 + 20, 20 + 20));
  EXPECT_TRUE(lit(px, 10 + 29, 20 + 25));
  EXPECT_FALSE(lit(px, 10 + 25, 20 + 25));
  EXPECT_FALSE(lit(px, 10 + 18, 20 + 18));
  // Nothing right of the box without "id".
  for (int y = 20 + 18; y < 20 + 34; ++y)
    for (int x = 10 + 33; x < 10 + 50; ++x) ASSERT_FALSE(lit(px, x, y)) << x << "," << y;
  // Selected: a second outline 2 pixels out, and the number with "id" on.
  f->m_selected = 0;
  EXPECT_TRUE(ClickToCheck(f->m_dispId, 1));
  px = DrawPass(target, host, 2);
  EXPECT_TRUE(lit(px, 10 + 18, 20 + 18));
  EXPECT_TRUE(lit(px, 10 + 31, 20 + 31));
  EXPECT_FALSE(lit(px, 10 + 19, 20 + 25));
  // The number "1" in window pixels, 4 right of the box's right edge from its top edge down;
  // nothing in the window's corner, where view pixels taken for GL coordinates would put it.
  int number = 0, corner = 0;
  for (int y = 20 + 20; y < 20 + 20 + 14; ++y)
    for (int x = 10 + 29 + 4; x < 10 + 29 + 4 + 10; ++x) number += lit(px, x, y);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) corner += lit(px, x, y);
  EXPECT_GT(number, 4);
  EXPECT_EQ(corner, 0);
  toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/track2d_overlay.png", px, int(w),
                        int(screen.m_clientHeight));
}

// Targets on the same box (a track file's IDs without a point all sit at (-5, -5)) draw their
// outline once and the newest number alone: the pass with the third target, whose box is the
// second's, differs from the pass without it only where the number goes (its own there, else
// the second's), and the second target adds nothing to the pass.  A box of the same origin but
// another size, and the selected target's second outline, are drawn as ever.
TEST(Track2dOverlayX11, TargetsOnOneBoxDrawOneOutlineAndTheNewestNumber)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  CTestHost host;
  CLfTrack2d* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTracker(target, host, L"2D tracking shared boxes", &f));
  CMainScreen& screen = target.Screen();
  struct Box {
    int32_t x, y, w, h;
  } const boxes[] = {{5, 5, 5, 5}, {25, 5, 5, 5}, {25, 5, 5, 5}, {25, 25, 5, 5}, {25, 25, 8, 8}, {45, 5, 5, 5}, {45, 5, 5, 5}};
  for (const Box& b : boxes) {
    auto* t = new CTrack;
    t->x = b.x;
    t->y = b.y;
    t->w = b.w;
    t->h = b.h;
    ASSERT_GE(f->AddTrack(t), 0);
  }
  f->m_selected = 6;  // the second of the two boxes at (45, 5)
  EXPECT_TRUE(ClickToCheck(f->m_dispId, 1));
  const int w = int(screen.m_clientWidth);
  auto lit = [&](const std::vector<uint8_t>& px, int x, int y) { return px[size_t((y * w + x) * 3)] > 100; };
  // The view at (10, 20), zoom 1: picture (x, y) at window (10 + x, 20 + y).
  const std::vector<uint8_t> all = DrawPass(target, host, 1);
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(lit(all, 10 + 29, 20 + 29)) << "the 5 x 5 box at (25, 25)";
  EXPECT_TRUE(lit(all, 10 + 32, 20 + 32)) << "the 8 x 8 box of the same origin";
  EXPECT_TRUE(lit(all, 10 + 45, 20 + 5)) << "the plain box at (45, 5)";
  EXPECT_TRUE(lit(all, 10 + 43, 20 + 3)) << "the selected target's second outline on the same box";

  f->tracks[2]->lost = 1;  // lost targets are not drawn
  const std::vector<uint8_t> without = DrawPass(target, host, 1);
  ASSERT_EQ(all.size(), without.size());
  // Its number: from 4 pixels right of the box's right edge (window x 43), from its top edge
  // (window y 25) down, and no further than the font's height.
  const int numberX = 10 + 29 + 4, numberY = 20 + 5, numberH = 24;
  int differ = 0;
  for (int y = 0; y < int(screen.m_clientHeight); ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t((y * w + x) * 3);
      if (all[i] == without[i] && all[i + 1] == without[i + 1] && all[i + 2] == without[i + 2]) continue;
      ++differ;
      ASSERT_TRUE(x >= numberX && x < numberX + 20 && y >= numberY && y < numberY + numberH)
          << "the third target changed " << x << "," << y << " outside its number";
    }
  EXPECT_GT(differ, 4) << "the number of the target whose outline was drawn already";
  f->tracks[2]->lost = 0;
  f->tracks[1]->lost = 1;
  EXPECT_EQ(all, DrawPass(target, host, 1)) << "the older number under the newer one was drawn";
  toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/track2d_overlay_shared_boxes.png", all, w,
                        int(screen.m_clientHeight));
}

// ---- a pass of many targets against the same targets drawn one by one -------------------

// The tool whose overlay can also be drawn the plain way: every target's outline and number
// and every ID's trace, in ID order, as a pass drew them before it left anything out; the
// numbers of the IDs in numberless are left out of that.
struct PlainTracker : CLfTrack2d {
  bool plain = false;
  std::vector<int32_t> numberless;
  void DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t vx0, int32_t vy0,
                   int32_t vx1, int32_t vy1, int32_t ix0, int32_t iy0, int32_t ix1, int32_t iy1,
                   int32_t zoom) override {
    if (!plain) {
      CLfTrack2d::DrawOverlay(toGlX, toGlY, screen, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom);
      return;
    }
    PlatformLockHold hold(FgDrawLock());
    const OverlayView v{toGlX, toGlY, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom};
    const int32_t scene = int32_t(m_host->GetCurrentScene());
    glColor3d(m_guide[0], m_guide[1], m_guide[2]);
    auto number = [&](int32_t id) {
      return std::find(numberless.begin(), numberless.end(), id) == numberless.end();
    };
    if (CurrentPage() == kPageRegist) {
      for (int32_t id = 0; id < trackCount; ++id)
        if (!tracks[id]->lost) DrawTarget(id, id == m_selected ? 1 : 0, v, true, number(id));
      return;
    }
    // The IDs listed as shown: all of them, or those chosen.
    const bool all = m_idList.m_count > 0 && m_idList.m_items[0].flag;
    for (int32_t i = 1; i < m_idList.m_count; ++i) {
      const int32_t id = int32_t(m_idList.m_items[i].userValue);
      if (!all && !m_idList.m_items[i].flag) continue;
      P2dPoint p;
      if (table.GetPoint(id, scene, &p) && P2dPointCounts(p))
        DrawTarget(id, id == m_selected ? 1 : 0, v, true, number(id));
      DrawTrace(id, scene, v);
    }
  }
};

// Each case: the targets (boxes on the "regist" page, or points of a track file loaded with
// LOAD's own path on the "edit" page, each an 11 x 11 box around its point with its cross),
// the view (at (10, 20), the image from its origin at zoom), and the numbers that lie under a
// newer one on the screen.  The pass must give the pixels of the plain drawing without those
// numbers, every pixel; where it leaves a number out the plain drawing with it must differ.
struct PlanCase {
  std::string name;
  int32_t page;
  std::vector<std::array<int32_t, 4>> boxes;  // regist: x, y, w, h
  std::vector<P2dPoint> points;               // edit
  int32_t lost;  // targets lost from the first on
  int32_t selected;
  int32_t zoom, originX, originY;
  std::vector<int32_t> numberless;
  bool numbers = true;  // "id" ticked
};

TEST(Track2dOverlayX11, APassDrawsWhatTheTargetsDrawnOneByOneShow)
{
  REQUIRE_DISPLAY();
  // Targets 0 to 8 lost far off the view, so that the two numbers that meet are "10" and "11".
  std::vector<std::array<int32_t, 4>> twoDigits(9, {500, 500, 5, 5});
  twoDigits.push_back({5, 5, 5, 5});
  twoDigits.push_back({15, 5, 5, 5});
  // More outlines than the pass's first table of outlines holds: a 3 x 3 box from each pixel of
  // the picture's upper rows, each twice (the second time later in the order).
  std::vector<std::array<int32_t, 4>> dots;
  for (int32_t round = 0; round < 2; ++round)
    for (int32_t i = 0; i < 600; ++i) dots.push_back({i % 60, i / 60, 3, 3});
  std::vector<PlanCase> cases = {
      {"numbers clear of each other at zoom 1", CLfTrack2d::kPageRegist,
       {{0, 2, 5, 5}, {20, 2, 5, 5}, {40, 2, 5, 5}, {0, 20, 5, 5}, {20, 20, 9, 9}, {40, 20, 5, 5}}, {}, 0, 4, 1, 0, 0, {}},
      // Zoom 1: "10" (window x 23..36) runs into "11" (33..46).  Zoom 2: 33..46 and 53..66.
      {"numbers that meet at zoom 1", CLfTrack2d::kPageRegist, twoDigits, {}, 9, -1, 1, 0, 0, {9}},
      {"the same numbers clear at zoom 2", CLfTrack2d::kPageRegist, twoDigits, {}, 9, -1, 2, 0, 0, {}},
      // Scrolled by (4, 3) at zoom 2: the view shows what the shifted picture holds there.
      {"the same numbers scrolled at zoom 2", CLfTrack2d::kPageRegist, twoDigits, {}, 9, -1, 2, 4, 3, {}},
      // The first and the third share a box: the third's number covers the first's, and the
      // second's number, across the shared box's left edge, is under that edge drawn again.
      {"an outline drawn again over a number", CLfTrack2d::kPageRegist,
       {{20, 10, 5, 5}, {6, 10, 5, 5}, {20, 10, 5, 5}}, {}, 0, -1, 1, 0, 0, {0}},
      {"a box per pixel, each twice, without numbers", CLfTrack2d::kPageRegist, dots, {}, 0, 5, 1, 0, 0, {}, false},
      {"crosses and numbers clear of each other", CLfTrack2d::kPageEdit, {},
       {{8, 8}, {30, 8}, {8, 28}, {30, 28}, {50, 18}}, 0, 0, 1, 0, 0, {}},
      {"crosses and numbers clear at zoom 2, scrolled", CLfTrack2d::kPageEdit, {},
       {{8, 8}, {30, 8}, {8, 28}, {30, 28}}, 0, 0, 2, 2, 1, {}},
      // The first and the third on one point: one outline each (the first is selected), one
      // cross; the second's number one pixel right of theirs.
      {"crosses on one point, numbers on one spot", CLfTrack2d::kPageEdit, {},
       {{8, 8}, {9, 8}, {8, 8}, {40, 20}}, 0, 0, 1, 0, 0, {0, 1}},
  };
  // "11" 11 to 13 pixels below "10", or right of it: their cells overlap, the pixels their
  // glyphs draw at most where the faint edge of one meets the other, and both are drawn.
  for (int32_t d = 11; d <= 13; ++d) {
    std::vector<std::array<int32_t, 4>> below(twoDigits.begin(), twoDigits.end() - 1), right = below;
    below.push_back({5, 5 + d, 5, 5});
    right.push_back({5 + d, 5, 5, 5});
    cases.push_back({"\"11\" " + std::to_string(d) + " pixels below \"10\"", CLfTrack2d::kPageRegist, below, {}, 9, -1, 1,
                     0, 0, {}});
    cases.push_back({"\"11\" " + std::to_string(d) + " pixels right of \"10\"", CLfTrack2d::kPageRegist, right, {}, 9,
                     -1, 1, 0, 0, {}});
  }
  // Across the window's top-left corner, the view scrolled to (30, 25): "10" from window
  // (-4, -3), "11" 10 pixels right of it (where it covers the "0") or 13; "12" in the view.
  for (int32_t d : {10, 13}) {
    std::vector<std::array<int32_t, 4>> corner(twoDigits.begin(), twoDigits.end() - 2);
    corner.push_back({8, 2, 5, 5});
    corner.push_back({8 + d, 2, 5, 5});
    corner.push_back({50, 30, 9, 9});
    cases.push_back({"\"11\" " + std::to_string(d) + " pixels right of \"10\" across the window's corner",
                     CLfTrack2d::kPageRegist, corner, {}, 9, -1, 1, 30, 25, d == 10 ? std::vector<int32_t>{9} : std::vector<int32_t>{}});
  }
  qvtest::TempFolder dir("track2d_plan");
  ASSERT_TRUE(dir.ok());
  // One window and one tool for every case: each starts from no target.
  qvtest::MainWindowTarget target;
  CTestHost host;
  ASSERT_TRUE(target.Open(220, 160, L"2D tracking plan"));
  host.SetOverlayColor(1, 0.5, 0);
  CImgBuff picture;
  ASSERT_EQ(1, picture.Allocate(60, 40, ImgFormatGray8));
  host.SetStill(picture);
  auto* f = new PlainTracker;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    f->plain = false;
    if (c.page == CLfTrack2d::kPageRegist) {
      ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageRegist));
      while (f->trackCount > 0) ASSERT_EQ(1, f->RemoveTrack(f->trackCount - 1));
      for (const auto& b : c.boxes) {
        auto* t = new CTrack;
        t->x = b[0];
        t->y = b[1];
        t->w = b[2];
        t->h = b[3];
        ASSERT_GE(f->AddTrack(t), 0);
      }
      for (int32_t id = 0; id < c.lost; ++id) f->tracks[id]->lost = 1;
    } else {
      ASSERT_TRUE(qvtest::WriteTrackFile(dir.File("points.p2d"), c.points));
      ASSERT_EQ(1, f->LoadP2dPath(dir.File("points.p2d").c_str()));
      ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageEdit));
    }
    f->m_selected = c.selected;
    EXPECT_TRUE(ClickToCheck(f->m_dispId, c.numbers));
    ExpectPassAsDrawnOneByOne(target, host, f, c.zoom, c.originX, c.originY, c.numberless,
                              "track2d_plan_" + std::to_string(&c - cases.data()) + ".png");
  }
}

// A real main window and the tracker that can also draw the plain way, over a blank video of
// 60 x 40 pixels, with a track file of the points (scene after scene) loaded by LOAD's own
// path and the page shown, overlays in the colour given.
struct Traced {
  qvtest::TempFolder dir{"track2d_traces"};
  qvtest::MainWindowTarget target;
  CTestHost host;
  PlainTracker* f = nullptr;
  void Load(const wchar_t* title, const std::vector<P2dPoint>& points, int32_t scenes, int32_t page, double red,
            double green, double blue) {
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(qvtest::WriteTrackFile(dir.File("points.p2d"), points, uint32_t(scenes)));
    ASSERT_TRUE(target.Open(220, 160, title));
    host.SetOverlayColor(red, green, blue);
    ASSERT_EQ(1, host.SetBlankVideo(scenes, 60, 40, 40000));
    f = new PlainTracker;
    ASSERT_EQ(1, host.AddFilter(f, nullptr));
    ASSERT_EQ(1, f->LoadP2dPath(dir.File("points.p2d").c_str()));
    ASSERT_TRUE(ClickTab(f->m_tab, page));
  }
};

// Traces and whole traces of many IDs over six scenes, numbers off, on the "track" page: random
// steps of up to two pixels (some IDs without a point in a scene), IDs from far off the picture
// into it, at zooms 1, 2, 16 and -2 (shrunk), scrolled, "revers" on and off, with every ID and
// with some chosen.  A pass gives the pixels of every target and trace drawn one by one.
TEST(Track2dOverlayX11, TracesOfACrowdAsDrawnOneByOne)
{
  REQUIRE_DISPLAY();
  constexpr int32_t kIds = 200, kScenes = 6;
  std::vector<P2dPoint> points(size_t(kIds) * kScenes, P2dPoint{-1, -1});
  std::mt19937 rng(12);
  for (int32_t id = 0; id < kIds - 8; ++id) {
    int32_t x = int32_t(rng() % 60), y = int32_t(rng() % 40);
    const int32_t gap = id % 7 == 0 ? int32_t(rng() % kScenes) : -1;
    for (int32_t s = 0; s < kScenes; ++s) {
      if (s != gap && x >= 0 && y >= 0) points[size_t(s * kIds + id)] = {double(x), double(y)};
      x += int32_t(rng() % 5) - 2;
      y += int32_t(rng() % 5) - 2;
    }
  }
  // From far right and below the picture into it and back (the table holds no negative point).
  for (int32_t id = kIds - 8; id < kIds; ++id) {
    const double far = double(1 << (id - kIds + 22));
    points[size_t(0 * kIds + id)] = {id % 2 ? far : 30.0, id % 2 ? 20.0 : far};
    points[size_t(1 * kIds + id)] = {double(20 + id % 20), double(10 + id % 7)};
    points[size_t(2 * kIds + id)] = {double(25 + id % 20), double(12 + id % 7)};
    points[size_t(3 * kIds + id)] = {far, far};
  }
  struct Case {
    std::string name;
    int32_t scene;
    bool whole;
    int32_t trace, zoom, originX, originY;
    bool revers = false, some = false;
  };
  const std::vector<Case> cases = {
      {"whole traces at zoom 1", 2, true, 0, 1, 0, 0},
      {"whole traces at zoom 2, scrolled", 5, true, 0, 2, 7, 5},
      {"whole traces at 1600 %, scrolled", 1, true, 0, 16, 20, 15},
      {"whole traces shrunk by 2", 0, true, 0, -2, 0, 0},
      {"traces of 3 scenes back", 5, false, 3, 1, 0, 0},
      {"traces of 10 scenes back at zoom 2, scrolled", 4, false, 10, 2, 3, 9},
      {"traces of 2 scenes on (revers)", 1, false, 2, 1, 0, 0, true},
      {"traces of 10 scenes on at 1600 % (revers)", 0, false, 10, 16, 28, 18, true},
      {"whole traces of some IDs", 3, true, 0, 1, 0, 0, false, true},
      {"traces of some IDs", 5, false, 10, 1, 0, 0, false, true},
  };
  Traced t;
  ASSERT_NO_FATAL_FAILURE(t.Load(L"2D tracking crowd", points, kScenes, CLfTrack2d::kPageTrack, 1, 1, 0));
  PlainTracker* f = t.f;
  CTestHost& host = t.host;
  EXPECT_TRUE(ClickToCheck(f->m_dispId, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::ChooseSomeIds(f->m_idList, c.some);
    ASSERT_EQ(1, host.SeekFrame(uint64_t(c.scene)));
    EXPECT_TRUE(ClickToCheck(f->m_reversBox, c.revers));
    EXPECT_TRUE(ClickToCheck(f->m_lineAll, c.whole));
    f->m_lineBar.m_position = c.trace;
    f->m_selected = -1;
    ExpectPassAsDrawnOneByOne(t.target, host, f, c.zoom, c.originX, c.originY, {},
                              "track2d_crowd_" + std::to_string(&c - cases.data()) + ".png");
  }
}

// Whole traces and traces of 256 IDs from points of the picture toward points 10^3, 10^6 and
// nearly 2^24 pixels out along the same courses (right and down: the table holds no negative
// point, nor one from 2^24 on), at zooms 1, 3, 16 (scrolled) and shrunk by 2, back from the far point and on from the
// near one ("revers"): one picture, planned and drawn one by one, every pixel.
TEST(Track2dOverlayX11, TracesToFarPointsDrawAsToNearOnes)
{
  REQUIRE_DISPLAY();
  constexpr int32_t kIds = 256, kScenes = 2;
  constexpr int64_t kLimit = int64_t(1) << 24;
  const std::vector<qvtest::FarRay> rays = qvtest::FarRays(29, true);
  struct Case {
    std::string name;
    bool whole;
    int32_t scene, zoom, originX, originY;
    bool revers;
  };
  const std::vector<Case> cases = {
      {"whole traces at zoom 1", true, 1, 1, 0, 0, false},
      {"traces of a scene back at zoom 3", false, 1, 3, 0, 0, false},
      {"whole traces at 1600 %, scrolled", true, 0, 16, 20, 14, false},
      {"traces of a scene on (revers), shrunk by 2", false, 0, -2, 0, 0, true},
  };
  Traced t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = [&](double out) {
      std::vector<P2dPoint> points(size_t(kIds) * kScenes);
      for (size_t i = 0; i < rays.size(); ++i) {
        int32_t x, y;
        qvtest::FarPoint(rays[i], out, kLimit, &x, &y);
        points[i] = {double(rays[i].x), double(rays[i].y)};
        points[size_t(kIds) + i] = {double(x), double(y)};
      }
      if (!t.f) {
        ASSERT_NO_FATAL_FAILURE(t.Load(L"2D tracking far points", points, kScenes, CLfTrack2d::kPageTrack, 1, 1, 1));
        EXPECT_TRUE(ClickToCheck(t.f->m_dispId, false));
      } else {
        ASSERT_TRUE(qvtest::WriteTrackFile(t.dir.File("points.p2d"), points, uint32_t(kScenes)));
        ASSERT_EQ(1, t.f->LoadP2dPath(t.dir.File("points.p2d").c_str()));
      }
      ASSERT_EQ(1, t.host.SeekFrame(uint64_t(c.scene)));
      EXPECT_TRUE(ClickToCheck(t.f->m_reversBox, c.revers));
      EXPECT_TRUE(ClickToCheck(t.f->m_lineAll, c.whole));
      t.f->m_lineBar.m_position = 1;
      t.f->m_selected = -1;
    };
    ASSERT_NO_FATAL_FAILURE(store(1e3));
    qvtest::ExpectFarLinesAsNear(t.target, t.host, t.f, c.zoom, c.originX, c.originY, double(kLimit), store,
                                 "track2d_far_" + std::to_string(&c - cases.data()) + ".png");
  }
}

// The traces after each change the user makes, one at a time, from the window: the trace's
// length by the wheel on its bar, the scene shown, "revers" ticked and unticked, the IDs ticked
// in the list, "all scene".  Four IDs zigzag along bands of the picture: the first through
// every scene, the second in scenes 0 to 2 only, the third in scenes 3 to 5 only, the fourth
// without a point in scene 3.  Each change alone moves where the traces start: a longer trace
// starts earlier; at scene 4 the second ID has none and the third one; a trace goes back from
// the scene shown, or on from it with "revers", and back again once "revers" is unticked; the
// IDs ticked are the only ones with traces, and with "all scene" the only whole traces.  After
// each, a redraw at zoom 3 gives the pixels of every target and trace drawn one by one.
TEST(Track2dOverlayX11, TracesFollowEachChangeOfSceneLengthDirectionAndIds)
{
  REQUIRE_DISPLAY();
  constexpr int32_t kIds = 4, kScenes = 6;
  std::vector<P2dPoint> points(size_t(kIds) * kScenes, P2dPoint{-1, -1});
  for (int32_t s = 0; s < kScenes; ++s) {
    const double x = 5 + 10 * s, y = s % 2 ? 7 : 0;
    points[size_t(s * kIds + 0)] = {x, 1 + y};
    if (s <= 2) points[size_t(s * kIds + 1)] = {x, 11 + y};
    if (s >= 3) points[size_t(s * kIds + 2)] = {x, 21 + y};
    if (s != 3) points[size_t(s * kIds + 3)] = {x, 31 + y};
  }
  Traced t;
  ASSERT_NO_FATAL_FAILURE(t.Load(L"2D tracking changes", points, kScenes, CLfTrack2d::kPageTrack, 1, 1, 0));
  PlainTracker* f = t.f;
  CTestHost& host = t.host;
  EXPECT_TRUE(ClickToCheck(f->m_dispId, false));
  EXPECT_TRUE(ClickToCheck(f->m_lineAll, false));
  EXPECT_TRUE(ClickToCheck(f->m_reversBox, false));
  ASSERT_TRUE(toolkittest::WheelTo(f->m_lineBar, 1));
  ASSERT_EQ(1, host.SeekFrame(2));
  // Each step changes one thing; the ID list's items are "ALL", then ID 1 (ID 0 here) and on.
  enum Kind { kStart, kLength, kScene, kRevers, kItem, kWhole };
  struct Step {
    std::string name;
    Kind kind;
    int32_t value;
  };
  const std::vector<Step> steps = {
      {"traces of 1 scene back from scene 2", kStart, 0},
      {"the traces 3 scenes long", kLength, 3},
      {"scene 4 shown", kScene, 4},
      {"\"revers\" ticked", kRevers, 1},
      {"scene 1 shown, \"revers\" ticked", kScene, 1},
      {"\"revers\" unticked", kRevers, 0},
      {"ID 1 alone ticked", kItem, 1},
      {"ID 3 ticked as well", kItem, 3},
      {"scene 4 shown, some IDs", kScene, 4},
      {"\"all scene\"", kWhole, 1},
      {"ID 2 ticked as well, whole traces", kItem, 2},
      {"ID 1 no longer ticked, whole traces", kItem, 1},
      {"traces again", kWhole, 0},
      {"\"ALL\" ticked", kItem, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    switch (step.kind) {
      case kStart: break;
      case kLength: ASSERT_TRUE(toolkittest::WheelTo(f->m_lineBar, step.value)); break;
      case kScene: ASSERT_EQ(1, host.SeekFrame(uint64_t(step.value))); break;
      case kRevers: ASSERT_TRUE(ClickToCheck(f->m_reversBox, step.value)); break;
      case kItem: ASSERT_TRUE(qvtest::ClickListItem(f->m_idList, step.value)); break;
      case kWhole: ASSERT_TRUE(ClickToCheck(f->m_lineAll, step.value)); break;
    }
    ExpectPassAsDrawnOneByOne(t.target, host, f, 3, 0, 0, {},
                              "track2d_changes_" + std::to_string(&step - steps.data()) + ".png");
  }
}

// The whole trace after each way the user changes the points of an ID: a run (AUTO TRACK), a
// click on the picture that answers STEP's wait, DATA ERASE on the "edit" page, the target's
// box moved on the "regist" page.  A red disc moves right along the top of the picture, gone
// in scene 1; the ID's points, as an earlier run left them, lie 4 pixels below it.  The run
// from scene 2 puts them on the disc, the answer puts scene 1's on the point clicked, the erase
// takes scenes 3 and 4's away, the box moved puts scene 5's where it is dropped.  After each, a
// redraw gives the pixels of the target and its trace drawn one by one: none of the trace as
// it was before is left.
TEST(Track2dOverlayX11, TheTraceFollowsARunAClickAnswerAndEdits)
{
  REQUIRE_DISPLAY();
  QuitRequested = 0;
  constexpr int32_t kScenes = 6;
  auto discX = [](int32_t s) { return 8 + 9 * s; };
  constexpr int32_t kDiscY = 12;
  std::vector<std::unique_ptr<CImgBuff>> frames;
  std::vector<const CImgBuff*> list;
  for (int32_t s = 0; s < kScenes; ++s) {
    auto pic = std::make_unique<CImgBuff>();
    ASSERT_EQ(1, pic->Allocate(60, 40, ImgFormatRgb24));
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 60; ++x) {
        const int32_t dx = x - discX(s), dy = y - kDiscY;
        const bool disc = s != 1 && dx * dx + dy * dy <= 16;
        pic->SetRGB8(x, y, disc ? 255 : 128, disc ? 0 : 128, disc ? 0 : 128);
      }
    list.push_back(pic.get());
    frames.push_back(std::move(pic));
  }
  qvtest::MainWindowTarget target;
  CTestHost host;
  CScriptedDialogs dialogs;
  ASSERT_TRUE(target.Open(220, 160, L"2D tracking edits"));
  host.SetLanguage(L"en");
  host.SetOverlayColor(1, 1, 0);
  ASSERT_EQ(1, host.SetVideo(list, 40000));
  auto* f = new PlainTracker;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageTrack));
  auto* disc = new CTrackHSV;
  ColourWindow red;
  red.halfWidth = 2000;
  red.satLow = 30000;
  red.valLow = 30000;
  disc->SetWindow(red);
  disc->x = discX(0) - 10;
  disc->y = kDiscY - 10;
  disc->w = disc->h = 21;
  ASSERT_EQ(0, f->AddTrack(disc));
  f->AppendIdItem(0);
  for (int32_t s = 0; s < kScenes; ++s) ASSERT_EQ(1, f->table.SetPoint(0, s, {double(discX(s)), kDiscY + 4.0}));
  EXPECT_TRUE(ClickToCheck(f->m_dispId, false));
  EXPECT_TRUE(ClickToCheck(f->m_lineAll, true));
  auto expectAsDrawnOneByOne = [&](const char* png) {
    SCOPED_TRACE(png);
    ExpectPassAsDrawnOneByOne(target, host, f, 2, 0, 0, {}, std::string("track2d_edits_") + png + ".png");
  };
  expectAsDrawnOneByOne("before");

  // AUTO TRACK from scene 2 on: the disc in scenes 2 to 5.
  ASSERT_EQ(1, host.SeekFrame(2));
  Click(f->m_autoButton);
  EXPECT_EQ(0u, f->m_running);
  P2dPoint p;
  ASSERT_TRUE(f->table.GetPoint(0, 5, &p));
  ASSERT_NEAR(kDiscY, p.y, 0.5) << "the run did not find the disc";
  expectAsDrawnOneByOne("run");

  // STEP in scene 1, where the disc is gone: the wait is answered by a click on the picture.
  const int32_t clickX = 20, clickY = 30;
  CFgUiTask answer(
      [](void* tool) {
        // The picture hands its presses to the tool, as the main window's view does.
        static_cast<CLfTrack2d*>(tool)->OnLButtonDown(clickX, clickY, 0);
        static_cast<CLfTrack2d*>(tool)->OnLButtonUp(clickX, clickY, 0);
      },
      f);
  std::atomic<int> waits{0};
  host.m_onProcessedHook = [&] {
    if (f->m_waiting && waits.exchange(1) == 0) answer.Post();
  };
  ASSERT_EQ(1, host.SeekFrame(1));
  ASSERT_EQ(0, f->m_selected) << "the run left its target unselected";
  Click(f->m_stepButton);
  host.m_onProcessedHook = nullptr;
  EXPECT_EQ(1, waits.load());
  ASSERT_TRUE(f->table.GetPoint(0, 1, &p));
  ASSERT_EQ(double(clickX), p.x) << "the click answered no wait";
  expectAsDrawnOneByOne("click_answer");

  // DATA ERASE of scenes 4 to 5 (numbered from 1) on the "edit" page.
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageEdit));
  toolkittest::TypeInto(f->m_eraseIdEdit, L"1");
  toolkittest::TypeInto(f->m_eraseFromEdit, L"4");
  toolkittest::TypeInto(f->m_eraseToEdit, L"5");
  Click(f->m_eraseButton);
  EXPECT_TRUE(dialogs.m_shown.empty());
  ASSERT_TRUE(f->table.GetPoint(0, 3, &p));
  ASSERT_FALSE(P2dPointCounts(p)) << "nothing erased";
  expectAsDrawnOneByOne("erase");

  // In scene 5 on the "regist" page, the target's box pressed and dropped 12 pixels lower.
  ASSERT_EQ(1, host.SeekFrame(5));
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageRegist));
  const CTrack* box = f->tracks[0];
  const int32_t grabX = box->x + box->w / 2, grabY = box->y + box->h / 2;
  f->OnLButtonDown(grabX, grabY, 0);
  f->OnMouseMove(grabX, grabY + 12, 0);
  f->OnLButtonUp(grabX, grabY + 12, 0);
  ASSERT_TRUE(f->table.GetPoint(0, 5, &p));
  ASSERT_NEAR(kDiscY + 12, p.y, 1) << "the box did not move the point";
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageTrack));
  expectAsDrawnOneByOne("box_moved");
}

// The traces of a track file too large for the memory left: 512 IDs through 4097 scenes, 2^21
// segments in all, whose index of lines is a block of tens of megabytes, with room for 16 MB
// more in the process's address space.  The first 16 IDs zigzag through the picture in the
// scenes shown, the rest lie beyond it (within the area the index files by place).  Each redraw
// on the "track" page, for want of the index, draws every target and trace one by one: the
// pixels of the plain drawing, every pixel.  Once the room is back, a redraw that makes the
// index maps more than the room held: the redraws before could not have made it.  Runs in a
// process of its own; everything it made is gone when it returns.
void Track2dTracesWithoutRoomForTheirLineIndex()
{
  constexpr int32_t kIds = qvtest::kNoRoomIds, kScenes = qvtest::kNoRoomScenes;
  constexpr uint64_t kRoom = uint64_t(16) << 20;
  qvtest::TempFolder dir("track2d_no_room");
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(qvtest::WriteNoRoomTracks(dir.File("tracks.p2d")));
  qvtest::MainWindowTarget target;
  CTestHost host;
  CScriptedDialogs dialogs;
  ASSERT_TRUE(target.Open(220, 160, L"2D tracking without room"));
  host.SetLanguage(L"en");
  host.SetOverlayColor(1, 1, 0);
  ASSERT_EQ(1, host.SetBlankVideo(6, 60, 40, 40000));
  auto* f = new PlainTracker;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageTrack));
  dialogs.m_paths = {dir.WideFile("tracks.p2d")};
  Click(f->m_loadButton);
  ASSERT_EQ(kIds, f->trackCount) << "the track file did not load";
  ASSERT_EQ(uint32_t(kScenes), f->table.header.scenes);
  EXPECT_TRUE(ClickToCheck(f->m_dispId, false));
  EXPECT_TRUE(ClickToCheck(f->m_lineAll, false));
  ASSERT_TRUE(toolkittest::WheelTo(f->m_lineBar, 0));
  // Targets alone: everything a redraw needs besides the index is had before the room is cut.
  ASSERT_EQ(1, host.SeekFrame(5));
  ExpectPassAsDrawnOneByOne(target, host, f, 2, 0, 0, {}, "track2d_no_room_targets.png");
  struct Case {
    std::string name;
    int32_t scene;
    bool whole;
    int32_t trace;
    bool revers, some;  // "revers"; every third ID ticked instead of "ALL"
  };
  const std::vector<Case> cases = {
      {"traces of 3 scenes back", 5, false, 3, false, false},
      {"whole traces", 2, true, 0, false, false},
      {"traces of 10 scenes on (revers)", 1, false, 10, true, false},
      {"traces of some IDs", 4, false, 10, false, true},
      {"whole traces of some IDs", 3, true, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::ChooseSomeIds(f->m_idList, c.some);
    ASSERT_EQ(1, host.SeekFrame(uint64_t(c.scene)));
    EXPECT_TRUE(ClickToCheck(f->m_reversBox, c.revers));
    EXPECT_TRUE(ClickToCheck(f->m_lineAll, c.whole));
    if (!c.whole) {
      ASSERT_TRUE(toolkittest::WheelTo(f->m_lineBar, c.trace));
    }
    qvtest::AddressSpaceRoom room(kRoom);
    ASSERT_TRUE(room.ok()) << "the address space cannot be limited";
    ExpectPassAsDrawnOneByOne(target, host, f, 2, 0, 0, {},
                              "track2d_no_room_" + std::to_string(&c - cases.data()) + ".png");
  }
  if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
  const int64_t before = qvtest::MappedBytes();
  ASSERT_FALSE(target.Pass(host, nullptr, 10, 20, 129, 99, 0, 0, 59, 39, 2).empty());
  EXPECT_GT(qvtest::MappedBytes() - before, int64_t(kRoom)) << "the index fitted the room: its want was not tried";
}

TEST(Track2dOverlayX11, TracesAreDrawnOneByOneWhereTheirLineIndexFindsNoRoom)
{
  REQUIRE_DISPLAY();
  // The room is the whole process's: the test runs in a child started afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(qvtest::ExitWithFailuresOf(Track2dTracesWithoutRoomForTheirLineIndex), testing::ExitedWithCode(0), "");
}

// Numbers over traces, on the "edit" page: ID 0 a row across the picture, ID 1's number on it,
// ID 2's number under ID 3's column, ID 4's number under its own trace.  Drawn one by one, a
// number lies over the traces of the IDs before it and under its own and those after it; the
// pass gives those pixels, every one, with whole traces and with traces of 10 scenes back.
TEST(Track2dOverlayX11, NumbersOverTracesAsDrawnOneByOne)
{
  REQUIRE_DISPLAY();
  constexpr int32_t kIds = 5, kScenes = 6;
  std::vector<P2dPoint> points(size_t(kIds) * kScenes, P2dPoint{-1, -1});
  auto put = [&](int32_t id, int32_t scene, double x, double y) { points[size_t(scene * kIds + id)] = {x, y}; };
  const double rowX[6] = {0, 59, 50, 10, 30, 59}, columnY[6] = {18, 22, 36, 26, 30, 39};
  for (int32_t s = 0; s < kScenes; ++s) {
    put(0, s, rowX[s], 10);
    put(3, s, 48, columnY[s]);
  }
  put(1, 1, 10, 30);
  put(1, 2, 20, 11);
  put(2, 2, 36, 26);
  put(4, 1, 25, 25);
  put(4, 2, 5, 27);
  Traced t;
  ASSERT_NO_FATAL_FAILURE(t.Load(L"2D tracking numbers", points, kScenes, CLfTrack2d::kPageEdit, 1, 0.5, 0));
  PlainTracker* f = t.f;
  ASSERT_EQ(1, t.host.SeekFrame(2));
  f->m_selected = -1;
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole traces" : "traces of 10 scenes back");
    EXPECT_TRUE(ClickToCheck(f->m_lineAll, whole));
    f->m_lineBar.m_position = 10;
    ExpectPassAsDrawnOneByOne(t.target, t.host, f, 1, 0, 0, {},
                              std::string("track2d_numbers_") + (whole ? "whole" : "back") + ".png");
  }
}

// ID 0's number (right of its box around (10, 20)) under the traces of later IDs that zigzag
// over it in scenes 0 to 4, four segments each: 32, 36 and 200 of them, and every pixel of it as
// drawn one by one, whatever the number of lines over it.
TEST(Track2dOverlayX11, ANumberUnderManyTraceLinesIsDrawnAsOneByOne)
{
  REQUIRE_DISPLAY();
  constexpr int32_t kScenes = 6;
  for (const int32_t later : {8, 9, 50}) {
    SCOPED_TRACE(testing::Message() << 4 * later << " lines over the number");
    const int32_t ids = later + 1;
    std::vector<P2dPoint> points(size_t(ids) * kScenes, P2dPoint{-1, -1});
    points[size_t(5 * ids)] = {10, 20};
    for (int32_t id = 1; id <= later; ++id)
      for (int32_t s = 0; s < 5; ++s)
        points[size_t(s * ids + id)] = s % 2 ? P2dPoint{24, double(25 + id % 3)} : P2dPoint{double(20 + id % 3), 17};
    Traced t;
    ASSERT_NO_FATAL_FAILURE(t.Load(L"2D tracking covered number", points, kScenes, CLfTrack2d::kPageEdit, 1, 0.5, 0));
    PlainTracker* f = t.f;
    ASSERT_EQ(1, t.host.SeekFrame(5));
    f->m_selected = -1;
    EXPECT_TRUE(ClickToCheck(f->m_lineAll, true));
    ExpectPassAsDrawnOneByOne(t.target, t.host, f, 1, 0, 0, {},
                              "track2d_covered_number_" + std::to_string(4 * later) + ".png");
  }
}

// A run waits where the red disc is missing; SKIP is clicked with real X input while it waits.
TEST(Track2dRunX11, SkipClickedDuringTheWait)
{
  REQUIRE_DISPLAY();
  QuitRequested = 0;
  CTestHost host;
  host.SetLanguage(L"en");
  std::vector<std::unique_ptr<CImgBuff>> frames;
  std::vector<const CImgBuff*> list;
  for (int i = 0; i < 5; ++i) {
    auto pic = std::make_unique<CImgBuff>();
    ASSERT_EQ(1, pic->Allocate(64, 48, ImgFormatRgb24));
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool disc = i != 2 && (x - 30) * (x - 30) + (y - 20) * (y - 20) <= 64;
        pic->SetRGB8(x, y, disc ? 255 : 128, disc ? 0 : 128, disc ? 0 : 128);
      }
    list.push_back(pic.get());
    frames.push_back(std::move(pic));
  }
  ASSERT_EQ(1, host.SetVideo(list, 40000));
  auto* f = new CLfTrack2d;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  ASSERT_NE(nullptr, f->GetWindow());
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageTrack));
  auto* t = new CTrackHSV;
  ColourWindow red;
  red.halfWidth = 2000;
  red.satLow = 30000;
  red.valLow = 30000;
  t->SetWindow(red);
  t->x = 20;
  t->y = 10;
  t->w = t->h = 21;
  ASSERT_EQ(0, f->AddTrack(t));
  std::atomic<int> clicks{0};
  host.m_onProcessedHook = [&] {
    if (!f->m_waiting || clicks.exchange(1) != 0) return;
    const CFgUIButton& b = f->m_skipButton;
    PlatTestSendInput(f->GetWindow(), 0, 1, b.m_x + 8, b.m_y + b.m_height / 2);
    PlatTestSendInput(f->GetWindow(), 1, 1, b.m_x + 8, b.m_y + b.m_height / 2);
  };
  f->ExecuteAuto();
  host.m_onProcessedHook = nullptr;
  EXPECT_EQ(1, clicks.load());
  P2dPoint p;
  ASSERT_TRUE(f->table.GetPoint(0, 2, &p));
  EXPECT_FALSE(P2dPointCounts(p));
  for (int s : {0, 1, 3, 4}) {
    ASSERT_TRUE(f->table.GetPoint(0, s, &p));
    EXPECT_TRUE(P2dPointCounts(p)) << s;
  }
  EXPECT_STREQ(L"EXEC", f->m_autoButton.m_text);
}

}  // namespace
