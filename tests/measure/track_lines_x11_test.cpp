// track_lines_x11_test.cpp - the lines of many track segments in one pass, on a real main
// window: a pass that leaves out what the lines drawn before it light already, and draws the
// rest as runs of rows or as lines, against every segment drawn one by one, pixel for pixel;
// the pixels it walks and draws bounded by the window's, not by the segments; screenshots to
// test_out.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/filterctrl.h"
#include "measure/track_lines.h"
#include "tests/app/overlay_target.h"
#include "tests/require_display.h"
#include "tests/toolkit/x11_test_util.h"

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;

// What a case draws: segments of image pixels (the point of scene - 1, then of scene), the
// view (at (0, 0), the image from (originX, originY) at zoom).
struct LinesCase {
  std::string name;
  std::vector<TrackSegment> segments;
  int32_t zoom = 1, originX = 0, originY = 0;
  bool backward = false;
  // So many segments over each pixel that most of them light only pixels lit already: the
  // plan draws fewer than a third of them.
  bool crowded = false;
};

TrackLineView ViewOf(const LinesCase& c)
{
  TrackLineView v;
  v.toGlX = &PixelToGlX;
  v.toGlY = &PixelToGlY;
  v.viewX0 = 0, v.viewY0 = 0, v.viewX1 = kWidth - 1, v.viewY1 = kHeight - 1;
  v.imageX0 = c.originX, v.imageY0 = c.originY;
  // The image rectangle the view shows (for the fitted mapping: the same size).
  v.imageX1 = c.originX + kWidth - 1, v.imageY1 = c.originY + kHeight - 1;
  v.zoom = c.zoom;
  v.surfaceWidth = kWidth, v.surfaceHeight = kHeight;
  return v;
}

// One pass over the window cleared to black, in white, read back top row first.
template <typename Draw>
std::vector<uint8_t> Pass(CMainScreen& screen, Draw draw)
{
  return qvtest::DrawnPass(screen, [&] {
    glColor3d(1, 1, 1);
    draw();
  });
}

// Every segment of the case one by one, as the tools drew them before; with count,
// each adds one to the red of the pixels it lights, so that the red tells how many light each.
void DrawPlain(const LinesCase& c, bool count = false)
{
  if (count) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glColor3ub(1, 1, 1);
  }
  const TrackLineView v = ViewOf(c);
  auto map = [&](int32_t x, int32_t y, int32_t* vx, int32_t* vy) {
    ImageToView(&x, &y, v.viewX0, v.viewY0, v.viewX1, v.viewY1, v.imageX0, v.imageY0, v.imageX1, v.imageY1, v.zoom);
    if (v.zoom > 1) {
      x += v.zoom / 2;
      y += v.zoom / 2;
    }
    *vx = x;
    *vy = y;
  };
  glBegin(GL_LINES);
  for (const TrackSegment& s : c.segments) {
    int32_t x0, y0, x1, y1;
    map(s.ax, s.ay, &x0, &y0);
    map(s.bx, s.by, &x1, &y1);
    if (c.backward) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    glVertex2d(PixelToGlX(x0), PixelToGlY(y0));
    glVertex2d(PixelToGlX(x1), PixelToGlY(y1));
  }
  glEnd();
  if (count) glDisable(GL_BLEND);
}

int64_t Lit(const std::vector<uint8_t>& rgb)
{
  int64_t lit = 0;
  for (size_t i = 0; i < rgb.size(); i += 3) lit += rgb[i] > 128;
  return lit;
}

// The segments of random walks: ids walks of scenes points each, steps of up to step pixels,
// from points spread over [x0, x0 + w) x [y0, y0 + h); latest scene first, as an index takes them.
std::vector<TrackSegment> Walks(int32_t ids, int32_t scenes, int32_t x0, int32_t y0, int32_t w, int32_t h,
                                int32_t step, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<std::vector<std::pair<int32_t, int32_t>>> points(static_cast<size_t>(ids));
  for (auto& walk : points) {
    int32_t x = x0 + int32_t(rng() % uint32_t(w)), y = y0 + int32_t(rng() % uint32_t(h));
    for (int32_t s = 0; s < scenes; ++s) {
      walk.push_back({x, y});
      x += int32_t(rng() % uint32_t(2 * step + 1)) - step;
      y += int32_t(rng() % uint32_t(2 * step + 1)) - step;
    }
  }
  std::vector<TrackSegment> segments;
  for (int32_t s = scenes - 1; s >= 1; --s)
    for (int32_t id = 0; id < ids; ++id) {
      const auto& a = points[size_t(id)][size_t(s - 1)];
      const auto& b = points[size_t(id)][size_t(s)];
      segments.push_back({a.first, a.second, b.first, b.second, s, id});
    }
  return segments;
}

TEST(TrackLinesX11, APassDrawsWhatTheSegmentsDrawnOneByOneDraw)
{
  REQUIRE_DISPLAY();
  std::vector<LinesCase> cases;
  // A crowd of short steps over the whole window, each pixel under many segments: the pass
  // draws runs of rows.
  cases.push_back({"a crowd of one- and two-pixel steps", Walks(3000, 60, 0, 0, kWidth, kHeight, 2, 1), 1, 0, 0, false,
                   true});
  // Steps of up to twelve pixels, steep and flat, crossing each other.
  cases.push_back({"long steps crossing", Walks(60, 12, 0, 0, kWidth, kHeight, 12, 2)});
  // The same drawn from the later point to the earlier, as trails are.
  cases.push_back({"long steps drawn backward", Walks(60, 12, 0, 0, kWidth, kHeight, 12, 2), 1, 0, 0, true});
  // Walks over the window's edges, and from far beyond them (lines OpenGL clips).
  cases.push_back({"steps across the edges", Walks(200, 20, -20, -20, kWidth + 40, kHeight + 40, 6, 3)});
  {
    LinesCase far{"from far beyond every edge"};
    std::mt19937 rng(4);
    for (int32_t i = 0; i < 300; ++i) {
      const int32_t x = int32_t(rng() % kWidth), y = int32_t(rng() % kHeight);
      const int32_t d = int32_t(1u << (rng() % 24));
      const int32_t fx = i % 4 == 0 ? -d : i % 4 == 1 ? kWidth + d : x;
      const int32_t fy = i % 4 == 2 ? -d : i % 4 == 3 ? kHeight + d : y;
      far.segments.push_back({fx, fy, x, y, 5, i});
    }
    cases.push_back(far);
  }
  // Rows lit from edge to edge, and runs that end on the window's right edge.
  {
    LinesCase rows{"whole rows and runs to the right edge"};
    for (int32_t y = 0; y < kHeight; y += 3)
      for (int32_t x = 0; x + 1 < kWidth; ++x) rows.segments.push_back({x, y, x + 1, y, 2, y});
    for (int32_t y = 1; y < kHeight; y += 3)
      for (int32_t x = kWidth / 2; x + 1 < kWidth; ++x) rows.segments.push_back({x + 1, y, x, y, 2, y});
    cases.push_back(rows);
  }
  // Segments that meet at one point from every direction, many of them along the same lines,
  // and segments drawn twice.
  {
    LinesCase star{"a star of segments sharing an end, each twice"};
    for (int32_t dx = -9; dx <= 9; ++dx)
      for (int32_t dy = -9; dy <= 9; ++dy)
        for (int32_t twice = 0; twice < 2; ++twice)
          star.segments.push_back({80 + dx, 60 + dy, 80, 60, 3, dx * 19 + dy});
    cases.push_back(star);
  }
  // At 1600 %, the view shifted into a crowd: long lines, most of the crowd off the window.
  cases.push_back({"a crowd at 1600 %", Walks(3000, 10, 0, 0, 200, 200, 2, 5), 16, 90, 90});
  // Shrunk by 3: several image pixels on each view pixel.
  cases.push_back({"a crowd shrunk by 3", Walks(3000, 60, 0, 0, 3 * kWidth, 3 * kHeight, 3, 6), -3, 0, 0, false, true});
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines"));
  CMainScreen& screen = target.Screen();
  ASSERT_EQ(screen.m_clientWidth, uint64_t(kWidth));
  ASSERT_EQ(screen.m_clientHeight, uint64_t(kHeight));
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrackLineIndex index;
    ASSERT_TRUE(index.Build(
        [&](auto&& emit) {
          for (const TrackSegment& s : c.segments) emit(s);
        },
        -4 * kWidth, -4 * kHeight, 8 * kWidth, 8 * kHeight));
    TrackLinePlan plan;
    TrackLineQuery query;
    query.first = 0;
    query.last = 1000;
    query.backward = c.backward;
    const std::vector<uint8_t> got = Pass(screen, [&] { plan.Draw(index, ViewOf(c), query); });
    const std::vector<uint8_t> want = Pass(screen, [&] { DrawPlain(c); });
    const std::vector<uint8_t> counts = Pass(screen, [&] { DrawPlain(c, true); });
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(counts.size(), want.size());
    EXPECT_GT(Lit(want), 20) << "nothing drawn";
    // A pixel one segment alone lights, or none, is as drawn one by one; a pixel segments
    // share may differ (the plan finds their pixels off the screen, where OpenGL may break a
    // tie between two pixels the other way).
    int64_t differ = 0, shared = 0, first = -1;
    for (size_t i = 0; i < got.size(); i += 3) {
      if (got[i] == want[i]) continue;
      if (counts[i] >= 2) {
        ++shared;
      } else {
        ++differ;
        if (first < 0) first = int64_t(i / 3);
      }
    }
    EXPECT_EQ(differ, 0) << "first pixel that differs: " << first % kWidth << "," << first / kWidth << "; "
                         << plan.Planned() << " lines planned for " << c.segments.size() << " segments";
    if (shared) std::printf("%s: %lld shared pixels differ\n", c.name.c_str(), static_cast<long long>(shared));
    std::printf("%s: %lld lines planned for %zu segments\n", c.name.c_str(), static_cast<long long>(plan.Planned()),
                c.segments.size());
    if (c.crowded) EXPECT_LT(3 * plan.Planned(), int64_t(c.segments.size()));
    toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/track_lines_" + std::to_string(&c - cases.data()) + ".png",
                          got, kWidth, kHeight);
  }
}

}  // namespace
