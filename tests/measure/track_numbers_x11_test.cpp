// track_numbers_x11_test.cpp - the ID numbers of a crowd of whole tracks in both trackers' views,
// on a real main window: each number lies over the lines of the tracks before it and under
// those of its own track and of later ones, every pixel as the tracks drawn one by one show it,
// however many lines cross it; screenshots to test_out.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/filterctrl.h"
#include "measure/overlay_plan.h"
#include "measure/ptv.h"
#include "measure/track2d.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/measure/track_file_fixture.h"
#include "tests/require_display.h"
#include "tests/temp_folder.h"
#include "tests/toolkit/click_util.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/font.h"

namespace {

using toolkittest::ClickToCheck;

constexpr int32_t kWidth = 200, kHeight = 150, kScenes = 20;

// Random walks of ids tracks over the picture, steps of up to two pixels: (x, y) per scene
// and id, scene-major.
std::vector<P2dPoint> Walks(int32_t ids, uint32_t seed)
{
  std::vector<P2dPoint> points(size_t(ids) * kScenes);
  std::mt19937 rng(seed);
  for (int32_t id = 0; id < ids; ++id) {
    int32_t x = int32_t(rng() % kWidth), y = int32_t(rng() % kHeight);
    for (int32_t s = 0; s < kScenes; ++s) {
      points[size_t(s) * size_t(ids) + size_t(id)] = {double(x), double(y)};
      x = std::clamp(x + int32_t(rng() % 5) - 2, 0, kWidth - 1);
      y = std::clamp(y + int32_t(rng() % 5) - 2, 0, kHeight - 1);
    }
  }
  return points;
}

// A pass of tool's view of the whole picture at zoom 1, numbers blended, top row first.
std::vector<uint8_t> Pass(qvtest::MainWindowTarget& target, CFilterCtrl& host)
{
  return target.Pass(host, target.Screen().m_font, 0, 0, kWidth - 1, kHeight - 1, 0, 0, kWidth - 1, kHeight - 1, 1,
                     true);
}

// The pass, the plain drawing, and the plain drawing with every number drawn last, over
// everything: the pass must be the plain drawing, every pixel; the last must differ from it
// (numbers that lines of their own and later tracks cover).
void ExpectNumbersAsDrawnOneByOne(qvtest::MainWindowTarget& target, CFilterCtrl& host, bool* plain,
                                  bool* numbersLast, const std::string& png)
{
  *plain = false;
  const std::vector<uint8_t> got = Pass(target, host);
  *plain = true;
  const std::vector<uint8_t> want = Pass(target, host);
  *numbersLast = true;
  const std::vector<uint8_t> over = Pass(target, host);
  *numbersLast = false;
  *plain = false;
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got.size(), want.size());
  const size_t w = size_t(target.Width());
  int64_t differ = 0, first = -1, covered = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    covered += want[i] != over[i];
    if (got[i] == want[i]) continue;
    if (first < 0) first = int64_t(i / 3);
    ++differ;
  }
  EXPECT_EQ(differ, 0) << "first pixel that differs: " << size_t(first) % w << "," << size_t(first) / w;
  EXPECT_GT(covered, 100) << "no number under the lines of later tracks";
  toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/" + png, got, int(w), int(target.Height()));
}

// The particle tracker that can also draw its view the plain way: the numbers the pass's
// planner takes (newest first, none under the solid pixels of a newer one), then every track
// one by one in id order: cross, number, whole track; or with numbersLast every number after
// all the tracks.
struct PlainPtv : CLfPtv {
  bool plain = false, numbersLast = false;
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
    const int32_t n = m_data.IdCount(), c = int32_t(m_host->GetCurrentScene());
    std::vector<int32_t> record(size_t(n), -1);
    const SceneParticles& sp = m_data.scenes[c];
    for (int32_t i = sp.count - 1; i >= 0; --i)
      if (sp.records[i].id >= 0 && sp.records[i].id < n) record[size_t(sp.records[i].id)] = i;
    OverlayPlanner planner;
    planner.Begin(screen, font);
    std::vector<char> numbered(size_t(n), 0);
    for (int32_t id = n - 1; id >= 0; --id) {
      int32_t x, y;
      if (record[size_t(id)] >= 0 && ParticleAt(sp.records[record[size_t(id)]], &x, &y))
        numbered[size_t(id)] = planner.TakeNumber(int64_t(x) + 2, int64_t(y) + 2, int64_t(id) + 1);
    }
    for (int32_t id = 0; id < n; ++id) DrawTrack(id, true, numbered[size_t(id)] && !numbersLast, true);
    if (numbersLast)
      for (int32_t id = 0; id < n; ++id)
        if (numbered[size_t(id)]) DrawTrack(id, false, true, false);
  }
};

// Pairs of tracks, the second of each going to and fro on the first one's segments (the same
// lines, drawn for a later id: they cover the first one's number as well), over random walks.
std::vector<P2dPoint> Pairs(int32_t ids, uint32_t seed)
{
  std::vector<P2dPoint> points = Walks(ids, seed);
  std::mt19937 rng(seed);
  for (int32_t id = 0; id + 1 < ids; id += 2) {
    const P2dPoint a{double(rng() % kWidth), double(rng() % kHeight)};
    const P2dPoint b{double(rng() % kWidth), double(rng() % kHeight)};
    for (int32_t s = 0; s < kScenes; ++s) {
      points[size_t(s) * size_t(ids) + size_t(id)] = s % 2 ? b : a;
      points[size_t(s) * size_t(ids) + size_t(id) + 1] = s % 2 ? b : a;
    }
  }
  return points;
}

// Tracks along rows and columns: each even id on a row of its own, each odd one on a column,
// its point anywhere along it each scene (long lines straight across numbers, a pixel wide).
std::vector<P2dPoint> RowsAndColumns(int32_t ids, uint32_t seed)
{
  std::vector<P2dPoint> points(size_t(ids) * kScenes);
  std::mt19937 rng(seed);
  for (int32_t id = 0; id < ids; ++id) {
    const double fixed = double(id % 2 ? rng() % kWidth : rng() % kHeight);
    for (int32_t s = 0; s < kScenes; ++s) {
      const double along = double(rng() % (id % 2 ? kHeight : kWidth));
      points[size_t(s) * size_t(ids) + size_t(id)] = id % 2 ? P2dPoint{fixed, along} : P2dPoint{along, fixed};
    }
  }
  return points;
}

// A fan: in odd scenes and scene 10 each track at one of a few points of a coarse grid, in the
// other even ones far off the picture's lower right, at points a little apart from track to
// track - so far for odd ids that lines from one grid point light the same pixels, nearer for
// even ones, whose lines from one point part by less than a pixel across the picture (a line
// beside another is not the same line).
std::vector<P2dPoint> Fan(int32_t ids, uint32_t seed)
{
  std::vector<P2dPoint> points(size_t(ids) * kScenes);
  std::mt19937 rng(seed);
  for (int32_t id = 0; id < ids; ++id) {
    const P2dPoint far = id % 2 ? P2dPoint{16e6 - double(id % 97), 16e6 - double(id % 89)}
                                : P2dPoint{120000 - 3.0 * double(id % 97), 90000 - 3.0 * double(id % 89)};
    for (int32_t s = 0; s < kScenes; ++s)
      points[size_t(s) * size_t(ids) + size_t(id)] =
          s % 2 || s == 10 ? P2dPoint{double(6 + 12 * (rng() % 16)), double(5 + 10 * (rng() % 14))} : far;
  }
  return points;
}

enum Shape { kWalks, kPairs, kRowsAndColumns, kFan };
struct ShapeCase {
  int32_t ids;
  Shape shape;
};
const ShapeCase kShapeCases[] = {{256, kWalks},          {4096, kWalks}, {256, kPairs}, {256, kRowsAndColumns},
                                 {1024, kRowsAndColumns}, {1024, kFan}};
const char* ShapeName(Shape shape)
{
  return shape == kPairs ? "_pairs_" : shape == kRowsAndColumns ? "_rowcol_" : shape == kFan ? "_fan_" : "_";
}
// The case's points for a tracker (0 the particle tracker, 1 the 2D one): each its own.
std::vector<P2dPoint> ShapedPoints(const ShapeCase& c, uint32_t tracker)
{
  return c.shape == kPairs           ? Pairs(c.ids, 5 + tracker)
         : c.shape == kRowsAndColumns ? RowsAndColumns(c.ids, 7 + tracker)
         : c.shape == kFan            ? Fan(c.ids, 7 + tracker)
                                      : Walks(c.ids, uint32_t(c.ids) + tracker);
}

// 256 and 4096 random walks over 20 scenes, "all scene", numbers on: most numbers lie under
// lines of later tracks, many under dozens of them; at the last scene, then at scene 10 (the
// numbers elsewhere over the same lines); pairs of tracks on the same long segments; tracks
// along rows and columns; and a fan.
TEST(TrackNumbersX11, ParticleTrackerNumbersOverACrowdOfWholeTracks)
{
  REQUIRE_DISPLAY();
  for (const ShapeCase c : kShapeCases) {
    const int32_t ids = c.ids;
    const char* shapeName = ShapeName(c.shape);
    SCOPED_TRACE(testing::Message() << ids << " tracks" << shapeName);
    qvtest::MainWindowTarget target;
    ASSERT_TRUE(target.Open(kWidth + 20, kHeight + 20, L"particle tracking numbers"));
    CTestHost host;
    host.SetLanguage(L"en");
    host.SetOverlayColor(1, 0.5, 0);
    ASSERT_EQ(1, host.SetBlankVideo(kScenes, kWidth, kHeight, 40000));
    auto* p = new PlainPtv;
    ASSERT_EQ(1, host.AddFilter(p, nullptr));
    const std::vector<P2dPoint> points = ShapedPoints(c, 0);
    p->m_data.Clear();
    ASSERT_EQ(1, p->m_data.SetFrameCount(kScenes));
    for (int32_t s = 0; s < kScenes; ++s)
      for (int32_t id = 0; id < ids; ++id) {
        const P2dPoint& q = points[size_t(s) * size_t(ids) + size_t(id)];
        ASSERT_GE(p->m_data.AddParticle(s, {id, 1, q.x, q.y}), 0);
      }
    p->RebuildIndex();
    p->RebuildIdList();
    EXPECT_TRUE(ClickToCheck(p->m_dispId, true));
    EXPECT_TRUE(ClickToCheck(p->m_lineAll, true));
    for (const int32_t scene : {kScenes - 1, 10}) {
      SCOPED_TRACE(testing::Message() << "scene " << scene);
      ASSERT_EQ(1, host.SeekFrame(uint64_t(scene)));
      ExpectNumbersAsDrawnOneByOne(target, host, &p->plain, &p->numbersLast,
                                   "track_numbers_ptv_" + std::to_string(ids) + shapeName + std::to_string(scene) +
                                       ".png");
    }
  }
}

// The 2D tracker the same way: the numbers its planner takes (newest first), then every ID one
// by one: box and number, trace with its cross; or every number after all of them.
struct PlainTracker : CLfTrack2d {
  bool plain = false, numbersLast = false;
  void DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t vx0, int32_t vy0,
                   int32_t vx1, int32_t vy1, int32_t ix0, int32_t iy0, int32_t ix1, int32_t iy1,
                   int32_t zoom) override {
    if (!plain) {
      CLfTrack2d::DrawOverlay(toGlX, toGlY, screen, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom);
      return;
    }
    PlatformLockHold hold(FgDrawLock());
    const OverlayView v{toGlX, toGlY, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom};
    const int32_t scene = int32_t(m_host->GetCurrentScene()), n = int32_t(table.header.ids);
    glColor3d(m_guide[0], m_guide[1], m_guide[2]);
    auto target = [&](int32_t id) {
      P2dPoint p;
      return id < trackCount && table.GetPoint(id, scene, &p) && P2dPointCounts(p);
    };
    OverlayPlanner planner;
    planner.Begin(screen, font);
    std::vector<char> numbered(size_t(n), 0);
    for (int32_t id = n - 1; id >= 0; --id) {
      if (!target(id)) continue;
      const CTrack* t = tracks[id];
      int32_t x0, y0, x1, y1;
      BoxCorners(t->x, t->y, t->w, t->h, 0, v, &x0, &y0, &x1, &y1);
      numbered[size_t(id)] = planner.TakeNumber(int64_t(x1) + 4, y0, int64_t(id) + 1);
    }
    for (int32_t id = 0; id < n; ++id) {
      if (target(id)) DrawTarget(id, 0, v, true, numbered[size_t(id)] && !numbersLast);
      DrawTrace(id, scene, v);
    }
    if (numbersLast)
      for (int32_t id = 0; id < n; ++id)
        if (numbered[size_t(id)]) DrawTarget(id, 0, v, false, true);
  }
};

TEST(TrackNumbersX11, TwoDTrackerNumbersOverACrowdOfWholeTraces)
{
  REQUIRE_DISPLAY();
  for (const ShapeCase c : kShapeCases) {
    const int32_t ids = c.ids;
    const char* shapeName = ShapeName(c.shape);
    SCOPED_TRACE(testing::Message() << ids << " IDs" << shapeName);
    qvtest::TempFolder dir("track_numbers");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(qvtest::WriteTrackFile(dir.File("walks.p2d"),
                                       ShapedPoints(c, 1),
                                       uint32_t(kScenes)));
    qvtest::MainWindowTarget target;
    ASSERT_TRUE(target.Open(kWidth + 20, kHeight + 20, L"2D tracking numbers"));
    CTestHost host;
    host.SetOverlayColor(0, 1, 0.5);
    ASSERT_EQ(1, host.SetBlankVideo(kScenes, kWidth, kHeight, 40000));
    auto* f = new PlainTracker;
    ASSERT_EQ(1, host.AddFilter(f, nullptr));
    ASSERT_EQ(1, f->LoadP2dPath(dir.File("walks.p2d").c_str()));
    ASSERT_TRUE(toolkittest::ClickTab(f->m_tab, CLfTrack2d::kPageEdit));
    f->m_selected = -1;
    EXPECT_TRUE(ClickToCheck(f->m_dispId, true));
    EXPECT_TRUE(ClickToCheck(f->m_lineAll, true));
    for (const int32_t scene : {kScenes - 1, 10}) {
      SCOPED_TRACE(testing::Message() << "scene " << scene);
      ASSERT_EQ(1, host.SeekFrame(uint64_t(scene)));
      ExpectNumbersAsDrawnOneByOne(target, host, &f->plain, &f->numbersLast,
                                   "track_numbers_2d_" + std::to_string(ids) + shapeName + std::to_string(scene) +
                                       ".png");
    }
  }
}

}  // namespace
