// ptv_x11_test.cpp - the particle tracker's overlay on a real X server: crosses and ids at
// known particles in the guide colour, a trail broken at a gap, nothing for a track absent
// from the current scene unless "all scene" is on; a pass of many tracks, and the trails and
// whole tracks of a crowd, against the tracks drawn one by one, as are the trails after each
// change of scene, length and IDs shown, and those of a store whose index of lines finds no
// room, and tracks to far points as to near ones on their courses; the vector grid EXEC builds,
// drawn as its arrows one by one; screenshots to test_out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "app/filterctrl.h"
#include "measure/ptv.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/filters/filter_x11_util.h"
#include "tests/measure/plain_overlay.h"
#include "tests/measure/track_file_fixture.h"
#include "tests/temp_folder.h"
#include "tests/toolkit/x11_test_util.h"
#include "tests/toolkit/click_util.h"
#include "toolkit/font.h"

namespace {

using toolkittest::ClickToCheck;

// The overlay pass in a real main window with its font, read back top row first.
std::vector<uint8_t> DrawPass(qvtest::MainWindowTarget& target, CFilterCtrl& ctrl) {
  return target.Pass(ctrl, target.Screen().m_font, 0, 0, 199, 159, 0, 0, 199, 159, 1, true);
}

TEST(PtvOverlayX11, TracksTrailsAndGaps)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(220, 180, L"particle tracking overlay"));
  CMainScreen& screen = target.Screen();
  CTestHost host;
  host.SetLanguage(L"en");
  host.SetOverlayColor(0, 1, 0);
  ASSERT_EQ(1, host.SetBlankVideo(12, 200, 160, 40000));
  auto* p = new CLfPtv;
  ASSERT_EQ(1, host.AddFilter(p, nullptr));
  // Track 1 (id 0) moves 10 px right a scene through scenes 0-9 with a gap at scene 4;
  // track 2 (id 1) lives in scenes 2-3 only.
  ASSERT_EQ(1, p->m_data.SetFrameCount(12));
  for (int32_t s = 0; s < 10; ++s)
    if (s != 4) p->m_data.AddParticle(s, {0, 1, 20.0 + 10 * s, 40.0});
  p->m_data.AddParticle(2, {1, 1, 60.0, 120.0});
  p->m_data.AddParticle(3, {1, 1, 70.0, 120.0});
  p->RebuildIndex();
  p->RebuildIdList();
  ASSERT_EQ(1, host.SeekFrame(7));
  p->m_lineLen.m_position = 10;
  std::vector<uint8_t> top = DrawPass(target, host);
  ASSERT_FALSE(top.empty());
  const int w = int(screen.m_clientWidth);
  auto lit = [&](int x, int y) {
    const uint8_t* q = &top[size_t(y * w + x) * 3];
    return q[1] > 128 && q[0] < 64 && q[2] < 64;
  };
  EXPECT_TRUE(toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/ptv_overlay_trail.png", top, w,
                                    int(screen.m_clientHeight)));
  const int px = 90, py = 40;  // track 1 in scene 7
  for (int d = -4; d <= 4; ++d) {
    EXPECT_TRUE(lit(px + d, py - 1) || lit(px + d, py)) << "arm x " << d;
    EXPECT_TRUE(lit(px, py + d)) << "arm y " << d;
  }
  EXPECT_FALSE(lit(px, py - 6));
  int label = 0;
  for (int y = py + 2; y < py + 2 + 14; ++y)
    for (int x = px + 2; x < px + 2 + 12; ++x) label += lit(x, y);
  EXPECT_GT(label, 5);
  // The trail back to scene 5 (x 70), broken at the gap of scene 4: nothing between 40 and 60.
  EXPECT_TRUE(lit(75, 40) || lit(75, 39));
  EXPECT_FALSE(lit(50, 40) || lit(50, 39));
  // Track 2 is not in scene 7: nothing at (60..70, 120).
  EXPECT_FALSE(lit(65, 120) || lit(65, 119));

  // "all scene": track 2 drawn whole though absent from scene 7; the gap still breaks track 1.
  EXPECT_TRUE(ClickToCheck(p->m_lineAll, 1));
  top = DrawPass(target, host);
  EXPECT_TRUE(toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/ptv_overlay_all.png", top, w,
                                    int(screen.m_clientHeight)));
  EXPECT_TRUE(lit(65, 120) || lit(65, 119));
  EXPECT_TRUE(lit(35, 40) || lit(35, 39));
  EXPECT_FALSE(lit(50, 40) || lit(50, 39));
  EXPECT_TRUE(lit(105, 40) || lit(105, 39));  // to scene 9, beyond the current one
}

// ---- a pass of many tracks against the same tracks drawn one by one ---------------------

// The tool whose view can also be drawn the plain way: every track's cross, number and trail
// in id order, as a pass drew them before it left anything out; the numbers of the ids in
// numberless are left out of that.
struct PlainPtv : CLfPtv {
  bool plain = false;
  std::vector<int32_t> numberless;
  void DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t vx0, int32_t vy0,
                   int32_t vx1, int32_t vy1, int32_t ix0, int32_t iy0, int32_t ix1, int32_t iy1,
                   int32_t zoom) override {
    if (!plain) {
      CLfPtv::DrawOverlay(toGlX, toGlY, screen, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom);
      return;
    }
    PlatformLockHold hold(FgDrawLock());
    m_view = {toGlX, toGlY, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom, 0, 0};
    glColor3d(m_guide[0], m_guide[1], m_guide[2]);
    // "ALL", or the ids chosen in the list.
    for (int32_t id = 0; id < m_data.IdCount(); ++id)
      if (m_idList.m_items[0].flag || (id + 1 < m_idList.m_count && m_idList.m_items[id + 1].flag))
        DrawTrack(id, true, std::find(numberless.begin(), numberless.end(), id) == numberless.end());
  }
};

// A real main window and the particle tracker that can also draw the plain way over a blank
// video of six scenes of 60 x 40 pixels, overlays in the colour given.
struct PtvOnVideo {
  qvtest::MainWindowTarget target;
  CTestHost host;
  PlainPtv* p = nullptr;
  void Open(const wchar_t* title, double red, double green, double blue) {
    ASSERT_TRUE(target.Open(220, 160, title));
    host.SetLanguage(L"en");
    host.SetOverlayColor(red, green, blue);
    ASSERT_EQ(1, host.SetBlankVideo(6, 60, 40, 40000));
    p = new PlainPtv;
    ASSERT_EQ(1, host.AddFilter(p, nullptr));
  }
  // The store anew: the particles {id, scene, x, y}; the index and the ID list follow it.
  void Store(const std::vector<std::array<int32_t, 4>>& particles) {
    p->m_data.Clear();
    ASSERT_EQ(1, p->m_data.SetFrameCount(6));
    for (const auto& q : particles) ASSERT_GE(p->m_data.AddParticle(q[1], {q[0], 1, double(q[2]), double(q[3])}), 0);
    p->RebuildIndex();
    p->RebuildIdList();
  }
};

// Each case: the particles {id, scene, x, y} of a store of six scenes, the scene shown, the
// trail ("all scene" or its length), the view (at (10, 20), the image from its origin at
// zoom), and the numbers that lie under a newer one on the screen.  The pass must give the
// pixels of the plain drawing without those numbers, every pixel; where it leaves a number out
// the plain drawing with it must differ.
struct ViewCase {
  std::string name;
  std::vector<std::array<int32_t, 4>> particles;
  int32_t scene;
  bool lineAll;
  int32_t zoom, originX, originY;
  std::vector<int32_t> numberless;
  bool numbers = true;  // "id" ticked
};

TEST(PtvOverlayX11, APassDrawsWhatTheTracksDrawnOneByOneShow)
{
  REQUIRE_DISPLAY();
  // Tracks 0 to 8 in scene 0 alone, so that the two numbers that meet in scene 2 are "10" and
  // "11".
  std::vector<std::array<int32_t, 4>> twoDigits;
  for (int32_t id = 0; id < 9; ++id) twoDigits.push_back({id, 0, 3 + 6 * id, 35});
  twoDigits.push_back({9, 2, 10, 8});
  // Three tracks through scenes 0 to 3, one with a gap in scene 1.
  const std::vector<std::array<int32_t, 4>> three = {
      {0, 0, 5, 5},   {0, 1, 10, 6},  {0, 2, 15, 7},  {0, 3, 20, 8},  {1, 0, 40, 30}, {1, 2, 44, 26},
      {1, 3, 46, 24}, {2, 0, 30, 35}, {2, 1, 30, 30}, {2, 2, 31, 25}, {2, 3, 32, 20}};
  // Tracks from beyond the picture's top-left corner into it, and out of it again.
  const std::vector<std::array<int32_t, 4>> across = {
      {0, 0, -40, -30}, {0, 1, -20, -15}, {0, 2, -2, -1},  {0, 3, 12, 9},  {1, 0, 50, 30},
      {1, 1, 90, 30},   {1, 2, 130, 30},  {1, 3, 170, 30}, {2, 3, 30, 20}};
  // Twice as many tracks as points: a cross per point of the upper rows, each twice.
  std::vector<std::array<int32_t, 4>> dots;
  for (int32_t id = 0; id < 600; ++id) dots.push_back({id, 0, id % 300 % 60, id % 300 / 60});
  // Numbers over lines: track 0 a row across the picture; track 1's number "2" on it; track
  // 2's number "3" under track 3's column; track 4's number "5" on its own trail.  Drawn one by
  // one, a number lies over the tracks before it and under its own and those after it.
  std::vector<std::array<int32_t, 4>> crossing;
  // Tracks 0 and 3 back and forth along their row and column, their numbers clear of the others.
  const int32_t rowX[6] = {0, 59, 50, 10, 30, 59}, columnY[6] = {20, 23, 39, 29, 32, 35};
  for (int32_t s = 0; s < 6; ++s) {
    crossing.push_back({0, s, rowX[s], 15});
    crossing.push_back({3, s, 46, columnY[s]});
  }
  crossing.insert(crossing.end(), {{1, 1, 10, 30}, {1, 2, 20, 11}, {2, 2, 40, 25}, {4, 1, 25, 7}, {4, 2, 5, 5}});
  std::vector<ViewCase> cases = {
      {"numbers over earlier whole tracks, under their own and later ones", crossing, 2, true, 1, 0, 0, {}},
      {"the same at zoom 2", crossing, 2, true, 2, 0, 0, {}},
      {"numbers over earlier trails, under their own and later ones", crossing, 2, false, 1, 0, 0, {}},
      {"crosses, numbers and trails clear of each other", three, 3, false, 1, 0, 0, {}},
      {"whole tracks clear of each other", three, 2, true, 1, 0, 0, {}},
      {"whole tracks without numbers", three, 1, true, 1, 0, 0, {}, false},
      {"trails across the window's edges at zoom 2", across, 3, false, 2, 4, 3, {}},
      {"whole tracks across the window's edges at zoom 2", across, 2, true, 2, 4, 3, {}},
      {"a cross per point, each twice, without numbers", dots, 0, false, 1, 0, 0, {}, false},
      // The first and the third on one point: one cross; the second's number one pixel right
      // of theirs.
      {"crosses on one point, numbers on one spot", {{0, 0, 8, 8}, {1, 0, 9, 8}, {2, 0, 8, 8}, {3, 0, 40, 20}}, 0, false,
       1, 0, 0, {0, 1}},
  };
  // "11" 10 pixels right of "10" (where it covers the "0"), and 11 to 13 below or right of
  // it: their cells overlap, the pixels their glyphs draw at most where the faint edge of one
  // meets the other, and both are drawn.
  for (int32_t d = 10; d <= 13; ++d) {
    std::vector<std::array<int32_t, 4>> below = twoDigits, right = twoDigits;
    below.push_back({10, 2, 10, 8 + d});
    right.push_back({10, 2, 10 + d, 8});
    if (d > 10) cases.push_back({"\"11\" " + std::to_string(d) + " pixels below \"10\"", below, 2, false, 1, 0, 0, {}});
    cases.push_back({"\"11\" " + std::to_string(d) + " pixels right of \"10\"", right, 2, false, 1, 0, 0,
                     d == 10 ? std::vector<int32_t>{9} : std::vector<int32_t>{}});
  }
  // Track 0's number under the lines of later tracks that zigzag over it in scenes 0 to 4,
  // four each, 32 and then 36 and 200 of them: every pixel of it as drawn one by one, whatever
  // the number of lines over it.
  for (const int32_t later : {8, 9, 50}) {
    // And a row below them, clear of the number.
    std::vector<std::array<int32_t, 4>> covered = {{0, 5, 10, 10}, {later + 1, 0, 0, 36}, {later + 1, 1, 59, 36}};
    for (int32_t id = 1; id <= later; ++id)
      for (int32_t s = 0; s < 5; ++s)
        covered.push_back(s % 2 ? std::array<int32_t, 4>{id, s, 17, 20 + id % 3}
                                : std::array<int32_t, 4>{id, s, 13 + id % 3, 14});
    cases.push_back({std::to_string(4 * later) + " lines of later tracks over a number", covered, 5, true, 1, 0, 0, {}});
  }
  // One window and one tool for every case.
  PtvOnVideo t;
  ASSERT_NO_FATAL_FAILURE(t.Open(L"particle tracking plan", 1, 0.5, 0));
  qvtest::MainWindowTarget& target = t.target;
  CTestHost& host = t.host;
  PlainPtv* p = t.p;
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    p->plain = false;
    ASSERT_NO_FATAL_FAILURE(t.Store(c.particles));
    ASSERT_EQ(1, host.SeekFrame(uint64_t(c.scene)));
    EXPECT_TRUE(ClickToCheck(p->m_dispId, c.numbers));
    EXPECT_TRUE(ClickToCheck(p->m_lineAll, c.lineAll));
    ExpectPassAsDrawnOneByOne(target, host, p, c.zoom, c.originX, c.originY, c.numberless,
                              "ptv_plan_" + std::to_string(&c - cases.data()) + ".png");
  }
}

// Trails and whole tracks of many particles over six scenes, numbers off: random steps of up
// to two pixels (some tracks with a gap), tracks from far off the picture into it, at zooms 1,
// 2, 16 and -2 (shrunk), scrolled, with "ALL" and with some ids chosen.  A pass gives the
// pixels of every track drawn one by one, every pixel.
TEST(PtvOverlayX11, TrailsAndWholeTracksOfACrowdAsDrawnOneByOne)
{
  REQUIRE_DISPLAY();
  std::vector<std::array<int32_t, 4>> crowd;
  std::mt19937 rng(11);
  for (int32_t id = 0; id < 240; ++id) {
    int32_t x = int32_t(rng() % 60), y = int32_t(rng() % 40);
    const int32_t gap = id % 7 == 0 ? int32_t(rng() % 6) : -1;
    for (int32_t s = 0; s < 6; ++s) {
      if (s != gap) crowd.push_back({id, s, x, y});
      x += int32_t(rng() % 5) - 2;
      y += int32_t(rng() % 5) - 2;
    }
  }
  // From far beyond each edge into the picture and out again.
  for (int32_t id = 240; id < 248; ++id) {
    const int32_t far = 1 << (id - 226);
    const int32_t fx = id % 4 == 0 ? -far : id % 4 == 1 ? far : 30, fy = id % 4 == 2 ? -far : id % 4 == 3 ? far : 20;
    crowd.push_back({id, 0, fx, fy});
    crowd.push_back({id, 1, 20 + id % 20, 10 + id % 7});
    crowd.push_back({id, 2, 25 + id % 20, 12 + id % 7});
    crowd.push_back({id, 3, -fx, -fy});
  }
  struct Case {
    std::string name;
    int32_t scene;
    bool whole;
    int32_t trail, zoom, originX, originY;
    bool some = false;  // every third id chosen in the list instead of "ALL"
  };
  const std::vector<Case> cases = {
      {"whole tracks at zoom 1", 2, true, 0, 1, 0, 0},
      {"whole tracks at zoom 2, scrolled", 5, true, 0, 2, 7, 5},
      {"whole tracks at 1600 %, scrolled", 1, true, 0, 16, 20, 15},
      {"whole tracks shrunk by 2", 0, true, 0, -2, 0, 0},
      {"trails of 3 scenes at zoom 1", 5, false, 3, 1, 0, 0},
      {"trails of 10 scenes at zoom 2, scrolled", 4, false, 10, 2, 3, 9},
      {"trails of 1 scene at 1600 %", 3, false, 1, 16, 28, 18},
      {"whole tracks of some ids", 3, true, 0, 1, 0, 0, true},
      {"trails of some ids", 5, false, 10, 1, 0, 0, true},
  };
  PtvOnVideo t;
  ASSERT_NO_FATAL_FAILURE(t.Open(L"particle tracking crowd", 1, 0, 1));
  ASSERT_NO_FATAL_FAILURE(t.Store(crowd));
  CTestHost& host = t.host;
  PlainPtv* p = t.p;
  EXPECT_TRUE(ClickToCheck(p->m_dispId, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::ChooseSomeIds(p->m_idList, c.some);
    ASSERT_EQ(1, host.SeekFrame(uint64_t(c.scene)));
    EXPECT_TRUE(ClickToCheck(p->m_lineAll, c.whole));
    p->m_lineLen.m_position = c.trail;
    ExpectPassAsDrawnOneByOne(t.target, host, p, c.zoom, c.originX, c.originY, {},
                              "ptv_crowd_" + std::to_string(&c - cases.data()) + ".png");
  }
}

// Whole tracks and trails of 256 particles from points of the picture toward points 10^3, 10^6
// and nearly 10^8 pixels out along the same courses, at zooms 1, 3, 16 (scrolled) and shrunk by
// 2: one picture, planned and drawn one by one, every pixel.
TEST(PtvOverlayX11, TracksToFarPointsDrawAsToNearOnes)
{
  REQUIRE_DISPLAY();
  const std::vector<qvtest::FarRay> rays = qvtest::FarRays(23, false);
  struct Case {
    std::string name;
    bool whole;
    int32_t zoom, originX, originY;
  };
  const std::vector<Case> cases = {
      {"whole tracks at zoom 1", true, 1, 0, 0},
      {"trails of a scene at zoom 3", false, 3, 0, 0},
      {"whole tracks at 1600 %, scrolled", true, 16, 20, 14},
      {"trails of a scene shrunk by 2", false, -2, 0, 0},
  };
  PtvOnVideo t;
  ASSERT_NO_FATAL_FAILURE(t.Open(L"particle tracking far points", 1, 1, 1));
  PlainPtv* p = t.p;
  EXPECT_TRUE(ClickToCheck(p->m_dispId, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = [&](double out) {
      std::vector<std::array<int32_t, 4>> particles;
      for (size_t i = 0; i < rays.size(); ++i) {
        int32_t x, y;
        qvtest::FarPoint(rays[i], out, 100000000, &x, &y);
        particles.push_back({int32_t(i), 0, rays[i].x, rays[i].y});
        particles.push_back({int32_t(i), 1, x, y});
      }
      ASSERT_NO_FATAL_FAILURE(t.Store(particles));
      ASSERT_EQ(1, t.host.SeekFrame(1));
      EXPECT_TRUE(ClickToCheck(p->m_lineAll, c.whole));
      p->m_lineLen.m_position = 1;
    };
    // The particle tracker takes positions below 10^8.
    qvtest::ExpectFarLinesAsNear(t.target, t.host, p, c.zoom, c.originX, c.originY, 1e8, store,
                                 "ptv_far_" + std::to_string(&c - cases.data()) + ".png");
  }
}

// The search circle is 36 chords; at a high zoom its radius reaches millions of pixels and a
// chord crosses the window with its ends far off.  The chord from 40 to 50 degrees runs at 45
// degrees to the view's axes (its ends' offsets from the centre mirror each other), so with
// the centre placed for it the same line crosses the window at every radius: the picture is
// that one line, the same with its ends 10^3, 10^6 and 10^8 pixels out.
TEST(PtvOverlayX11, ASearchCircleWithFarChordEndsDrawsAsWithNearOnes)
{
  REQUIRE_DISPLAY();
  PtvOnVideo t;
  ASSERT_NO_FATAL_FAILURE(t.Open(L"particle tracking far circle", 1, 1, 1));
  PlainPtv* p = t.p;
  // The chord's x + y: lines across the view, every few pixels.
  for (int64_t line = 30; line < 340; line += 7) {
    SCOPED_TRACE("the chord at x + y = " + std::to_string(line));
    std::vector<uint8_t> first;
    for (double out : {1e3, 1e6, 1e8}) {
      SCOPED_TRACE(std::to_string(int64_t(out)) + " pixels from the chord's middle to its ends");
      const double r = std::round(out / std::sin(5 * M_PI / 180));
      // The chord's ends from the centre, as the circle's corners 4 and 5 are placed.
      const double a4 = 4 * 10.0 * M_PI / 180.0, a5 = 5 * 10.0 * M_PI / 180.0;
      const int64_t x4 = std::lround(r * std::cos(a4)), y4 = std::lround(r * std::sin(a4));
      const int64_t x5 = std::lround(r * std::cos(a5)), y5 = std::lround(r * std::sin(a5));
      ASSERT_EQ(x4 - x5, y5 - y4) << "the chord is not at 45 degrees";
      ASSERT_GT(x4 - x5, int64_t(out)) << "the chord's ends are near";
      const int64_t centre = line - (x4 + y4);
      // Set before a pass, on the thread that draws.
      p->m_searchRadius = r;
      p->m_copyScale = 1;
      p->m_pickX = int32_t(centre / 2), p->m_pickY = int32_t(centre - centre / 2);
      p->m_pickCount = 1;
      const std::vector<uint8_t> got = DrawPass(t.target, t.host);
      ASSERT_FALSE(got.empty());
      if (first.empty()) {
        first = got;
        int lit = 0;
        for (size_t i = 0; i < got.size(); i += 3) lit += got[i] > 128;
        EXPECT_GT(lit, 10) << "the chord does not cross the window";
        if (line == 184)
          EXPECT_TRUE(toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/ptv_far_circle.png", got, 220, 160));
        continue;
      }
      int64_t differ = 0;
      for (size_t i = 0; i < got.size(); ++i) differ += got[i] != first[i];
      EXPECT_EQ(differ, 0) << "bytes that differ from the chord with its ends 1,000 pixels out";
    }
  }
  // A radius whose corners lie beyond 32-bit view pixels: no circle, rather than corners
  // held at the 32-bit edge or wrapped to wherever a conversion puts them.  The last: the
  // corner at 90 degrees just past the edge, the chord to it from 80 degrees through the
  // window's middle were that corner held on the other side.
  const double r80 = 2.16e9, a80 = 8 * 10.0 * M_PI / 180.0;
  const double x80 = std::round(r80 * std::cos(a80)), y80 = 80 + std::round(r80 * std::sin(a80));
  const double through = x80 * (80.0 - INT32_MIN) / (y80 - INT32_MIN);  // from the centre, at row 80
  const struct {
    double r;
    int32_t x, y;
  } huge[] = {{3e9, 100, 80}, {1e12, 100, 80}, {1e300, 100, 80},
              {r80, int32_t(100 - std::lround(through)), 80}};
  for (const auto& c : huge) {
    SCOPED_TRACE(c.r);
    p->m_searchRadius = c.r;
    p->m_pickX = c.x, p->m_pickY = c.y;
    const std::vector<uint8_t> got = DrawPass(t.target, t.host);
    ASSERT_FALSE(got.empty());
    int lit = 0;
    for (size_t i = 0; i < got.size(); i += 3) lit += got[i] > 128;
    EXPECT_EQ(lit, 0);
  }
}

// The trails after each change the user makes, one at a time, from the window: the trail's
// length by the wheel on its bar, the scene shown, the IDs ticked in the list, "all scene".
// Four tracks zigzag along bands of the picture: the first through every scene, the second in
// scenes 0 to 2 only, the third in scenes 3 to 5 only, the fourth with a gap in scene 3.  Each change
// alone moves where the trails start: a longer trail starts earlier; at scene 4 the second
// track has none and the third one; the IDs ticked are the only ones with trails, and with
// "all scene" the only whole tracks.  After each, a redraw at zoom 3 gives the pixels of every
// track drawn one by one, every pixel.
TEST(PtvOverlayX11, TrailsFollowEachChangeOfSceneLengthAndIds)
{
  REQUIRE_DISPLAY();
  std::vector<std::array<int32_t, 4>> rows;
  for (int32_t s = 0; s < 6; ++s) {
    const int32_t x = 5 + 10 * s, y = s % 2 ? 7 : 0;  // zigzag along a band of the picture
    rows.push_back({0, s, x, 1 + y});
    if (s <= 2) rows.push_back({1, s, x, 11 + y});
    if (s >= 3) rows.push_back({2, s, x, 21 + y});
    if (s != 3) rows.push_back({3, s, x, 31 + y});
  }
  PtvOnVideo t;
  ASSERT_NO_FATAL_FAILURE(t.Open(L"particle tracking changes", 1, 1, 0));
  ASSERT_NO_FATAL_FAILURE(t.Store(rows));
  CTestHost& host = t.host;
  PlainPtv* p = t.p;
  EXPECT_TRUE(ClickToCheck(p->m_dispId, false));
  EXPECT_TRUE(ClickToCheck(p->m_lineAll, false));
  ASSERT_TRUE(toolkittest::WheelTo(p->m_lineLen, 1));
  ASSERT_EQ(1, host.SeekFrame(2));
  // Each step changes one thing; the ID list's items are "ALL", then ID 1 (id 0) and on.
  enum Kind { kStart, kLength, kScene, kItem, kWhole };
  struct Step {
    std::string name;
    Kind kind;
    int32_t value;
  };
  const std::vector<Step> steps = {
      {"trails of 1 scene at scene 2", kStart, 0},
      {"the trails 3 scenes long", kLength, 3},
      {"scene 4 shown", kScene, 4},
      {"ID 1 alone ticked", kItem, 1},
      {"ID 3 ticked as well", kItem, 3},
      {"scene 2 shown", kScene, 2},
      {"the trails 1 scene long", kLength, 1},
      {"the trails 2 scenes long", kLength, 2},
      {"\"all scene\"", kWhole, 1},
      {"ID 2 ticked as well, whole tracks", kItem, 2},
      {"ID 1 no longer ticked, whole tracks", kItem, 1},
      {"trails again", kWhole, 0},
      {"\"ALL\" ticked", kItem, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    switch (step.kind) {
      case kStart: break;
      case kLength: ASSERT_TRUE(toolkittest::WheelTo(p->m_lineLen, step.value)); break;
      case kScene: ASSERT_EQ(1, host.SeekFrame(uint64_t(step.value))); break;
      case kItem: ASSERT_TRUE(qvtest::ClickListItem(p->m_idList, step.value)); break;
      case kWhole: ASSERT_TRUE(ClickToCheck(p->m_lineAll, step.value)); break;
    }
    ExpectPassAsDrawnOneByOne(t.target, host, p, 3, 0, 0, {}, "ptv_changes_" + std::to_string(&step - steps.data()) + ".png");
  }
}

// The trails and whole tracks of a store too large for the memory left: 512 tracks through 4097
// scenes, 2^21 segments in all, whose index of lines is a block of tens of megabytes, with room
// for 16 MB more in the process's address space.  The first 16 tracks zigzag through the
// picture in the scenes shown, the rest lie beyond it (within the area the index files by
// place).  Each redraw, for want of the index, draws every track one by one: the pixels of the
// plain drawing, every pixel.  Once the room is back, a redraw that makes the index maps more
// than the room held: the redraws before could not have made it.  Runs in a process of its own;
// everything it made is gone when it returns.
void PtvTracksWithoutRoomForTheirLineIndex()
{
  constexpr int32_t kIds = qvtest::kNoRoomIds, kScenes = qvtest::kNoRoomScenes;
  constexpr uint64_t kRoom = uint64_t(16) << 20;
  // The store by LOAD, from a track file.
  qvtest::TempFolder dir("ptv_no_room");
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(qvtest::WriteNoRoomTracks(dir.File("tracks.p2d")));
  PtvOnVideo t;
  ASSERT_NO_FATAL_FAILURE(t.Open(L"particle tracking without room", 1, 1, 0));
  PlainPtv* p = t.p;
  CTestHost& host = t.host;
  CScriptedDialogs dialogs;
  dialogs.m_paths = {dir.WideFile("tracks.p2d")};
  toolkittest::Click(p->m_load);
  ASSERT_EQ(kIds, p->m_data.IdCount()) << "the track file did not load";
  ASSERT_EQ(kScenes, p->m_data.sceneCount);
  EXPECT_TRUE(ClickToCheck(p->m_dispId, false));
  EXPECT_TRUE(ClickToCheck(p->m_lineAll, false));
  ASSERT_TRUE(toolkittest::WheelTo(p->m_lineLen, 0));
  // Crosses alone: everything a redraw needs besides the index is had before the room is cut.
  ASSERT_EQ(1, host.SeekFrame(5));
  ExpectPassAsDrawnOneByOne(t.target, host, p, 2, 0, 0, {}, "ptv_no_room_crosses.png");
  struct Case {
    std::string name;
    int32_t scene;
    bool whole;
    int32_t trail;
    bool some;  // every third ID ticked instead of "ALL"
  };
  const std::vector<Case> cases = {
      {"trails of 3 scenes", 5, false, 3, false},
      {"whole tracks", 2, true, 0, false},
      {"trails of some IDs", 4, false, 10, true},
      {"whole tracks of some IDs", 3, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::ChooseSomeIds(p->m_idList, c.some);
    ASSERT_EQ(1, host.SeekFrame(uint64_t(c.scene)));
    EXPECT_TRUE(ClickToCheck(p->m_lineAll, c.whole));
    if (!c.whole) {
      ASSERT_TRUE(toolkittest::WheelTo(p->m_lineLen, c.trail));
    }
    qvtest::AddressSpaceRoom room(kRoom);
    ASSERT_TRUE(room.ok()) << "the address space cannot be limited";
    ExpectPassAsDrawnOneByOne(t.target, host, p, 2, 0, 0, {}, "ptv_no_room_" + std::to_string(&c - cases.data()) + ".png");
  }
  if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
  const int64_t before = qvtest::MappedBytes();
  ASSERT_FALSE(t.target.Pass(host, nullptr, 10, 20, 129, 99, 0, 0, 59, 39, 2).empty());
  EXPECT_GT(qvtest::MappedBytes() - before, int64_t(kRoom)) << "the index fitted the room: its want was not tried";
}

TEST(PtvOverlayX11, TracksAreDrawnOneByOneWhereTheirLineIndexFindsNoRoom)
{
  REQUIRE_DISPLAY();
  // The room is the whole process's: the test runs in a child started afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(qvtest::ExitWithFailuresOf(PtvTracksWithoutRoomForTheirLineIndex), testing::ExitedWithCode(0), "");
}

// ---- the vector grid of the "ptv" page ------------------------------------------------

// The tool whose "ptv" page can also be drawn the plain way: the grid lines, then every cell's
// arrow of the scene shown, one by one in order, as a redraw drew them before it left anything
// out (a grid built from tracks flags no outliers, and no cell is coloured or selected here).
struct PlainGridPtv : CLfPtv {
  bool plain = false;
  void DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t vx0, int32_t vy0,
                   int32_t vx1, int32_t vy1, int32_t ix0, int32_t iy0, int32_t ix1, int32_t iy1,
                   int32_t zoom) override {
    if (!plain || m_page != 2) {
      CLfPtv::DrawOverlay(toGlX, toGlY, screen, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom);
      return;
    }
    PlatformLockHold hold(FgDrawLock());
    const OverlayMapping m{toGlX, toGlY, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom};
    const CFlowData& g = m_grid;
    const int32_t frame = int32_t(m_host->GetCurrentScene()), step = g.Step();
    if (g.showGrid)
      CFlowData::DrawGrid(g.OriginX(), g.OriginY(), step, g.Nx(), g.Ny(), m, m_guide[0], m_guide[1], m_guide[2]);
    const double arrowZoom = m_arrowZoom.m_position / 10.0;
    for (int32_t y = 0; y < g.Ny(); ++y)
      for (int32_t x = 0; x < g.Nx(); ++x) {
        const FlowVector* v = g.GetVector(x, y, frame);
        if (!v || (v->dx == 0 && v->dy == 0)) continue;
        g.SetSpeedColor(*v, 1.0);
        const double cx = double(g.OriginX()) + double(step) * x + step / 2;
        const double cy = double(g.OriginY()) + double(step) * y + step / 2;
        CFlowData::DrawArrow(m, cx, cy, cx + v->dx * arrowZoom, cy + v->dy * arrowZoom);
      }
  }
};

// EXEC on the "ptv" page builds the grid of mean displacements from the tracks: a grid of
// tracked particles has no outliers, so each scene's flags are cleared, and the scene's table
// of its longest vector per block of cells, which tells a redraw which arrows can reach the
// window, is measured with them.  A scene of the built grid then draws every cell's arrow, as
// the grid drawn one by one does, at zoom 1 and at 1600 % (one cell's arrow filling the
// window).
TEST(PtvGridX11, ABuiltScenesArrowsAreDrawnAsOneByOne)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(220, 180, L"particle tracking grid"));
  CTestHost host;
  host.SetLanguage(L"en");
  host.SetOverlayColor(1, 0, 1);
  ASSERT_EQ(1, host.SetBlankVideo(12, 200, 160, 40000));
  auto* p = new PlainGridPtv;
  ASSERT_EQ(1, host.AddFilter(p, nullptr));
  ASSERT_NE(nullptr, p->GetWindow());
  // 12 particles, each its own step a scene (1 to 3 pixels right, -2 to 2 down), over the
  // grid of 32-pixel cells that the 200 x 160 picture takes: 4 x 3 cells from (36, 32).
  ASSERT_EQ(1, p->m_data.SetFrameCount(12));
  for (int32_t id = 0; id < 12; ++id)
    for (int32_t s = 0; s < 12; ++s)
      ASSERT_GE(p->m_data.AddParticle(s, {id, 1, 44.0 + 32 * (id % 4) + s * (1 + id % 3),
                                          40.0 + 32 * (id / 4) + s * (id % 5 - 2)}),
                0);
  p->RebuildIndex();
  p->RebuildIdList();
  ASSERT_EQ(12, p->m_data.IdCount());
  ASSERT_TRUE(toolkittest::ClickTab(p->m_tab, 2));
  ASSERT_EQ(2, p->m_page);
  EXPECT_TRUE(ClickToCheck(p->m_cellColor, 0));
  ASSERT_EQ(0, p->m_grid.FlagsReady(5));
  filtertest::ClickControl(p, p->m_gridExec);
  ASSERT_TRUE(toolkittest::PumpUntil([&] { return p->m_grid.FlagsReady(5) == 1; })) << "EXEC built no grid";
  ASSERT_EQ(1, host.SeekFrame(5));
  struct View {
    const char* name;
    int32_t vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom;
  };
  for (const View& v : {View{"zoom 1", 0, 0, 199, 159, 0, 0, 199, 159, 1},
                        View{"1600 %", 0, 0, 219, 179, 110, 42, 123, 53, 16}}) {
    SCOPED_TRACE(v.name);
    p->plain = false;
    const std::vector<uint8_t> got = target.Pass(host, nullptr, v.vx0, v.vy0, v.vx1, v.vy1, v.ix0, v.iy0, v.ix1, v.iy1, v.zoom);
    ASSERT_FALSE(got.empty());
    EXPECT_GT(p->m_grid.LastPass().arrows, 0u) << "no arrow drawn";
    p->plain = true;
    const std::vector<uint8_t> want = target.Pass(host, nullptr, v.vx0, v.vy0, v.vx1, v.vy1, v.ix0, v.iy0, v.ix1, v.iy1, v.zoom);
    p->plain = false;
    const size_t w = size_t(target.Width());
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != want[i]) {
        ADD_FAILURE() << "first pixel that differs: " << (i / 3) % w << "," << (i / 3) / w;
        break;
      }
    EXPECT_TRUE(toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/ptv_grid_" + (v.zoom == 1 ? "1" : "16") + ".png",
                                      got, int(w), int(target.Height())));
  }
}

}  // namespace
