// track_lines_x11_test.cpp - the lines of many track segments in one pass, on a real main
// window: a pass that leaves out what the lines drawn before it light already and draws the
// pixels its lines light, against every segment drawn one by one, pixel for pixel, filed and
// planned at once and in steps, in views within the index's core and beyond it; the pixels it
// walks and draws bounded by the window's, not by the segments; lines to ends millions of
// pixels off as the same lines to near ends; screenshots to test_out.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/filterctrl.h"
#include "measure/track_lines.h"
#include "platform/window.h"
#include "tests/measure/track_lines_util.h"
#include "tests/app/overlay_target.h"
#include "tests/require_display.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/screen.h"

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
  // The scenes drawn; the index's core, the image pixels it files by place (the rest it keeps
  // apart and walks when a view reaches beyond the core): by default far beyond every view.
  int32_t first = 0, last = 1000;
  int32_t coreX0 = -4 * kWidth, coreY0 = -4 * kHeight, coreX1 = 8 * kWidth, coreY1 = 8 * kHeight;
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

// Every segment of the case one by one, as the tools draw them without a plan (in view v;
// by default the case's).
void DrawPlain(const LinesCase& c, const TrackLineView& v)
{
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
    if (s.scene < c.first || s.scene > c.last) continue;
    int32_t x0, y0, x1, y1;
    map(s.ax, s.ay, &x0, &y0);
    map(s.bx, s.by, &x1, &y1);
    if (c.backward) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    TrackLineDraw(v, x0, y0, x1, y1);
  }
  glEnd();
}

void DrawPlain(const LinesCase& c) { DrawPlain(c, ViewOf(c)); }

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

// Tracks of ids over scenes whose points point(id, scene, &x, &y) gives (false: no point there),
// as segments latest scene first, the last ids first in each, as the tools file them.
template <typename PointFn>
std::vector<TrackSegment> Tracks(int32_t ids, int32_t scenes, PointFn point)
{
  std::vector<TrackSegment> segments;
  for (int32_t s = scenes - 1; s >= 1; --s)
    for (int32_t id = ids - 1; id >= 0; --id) {
      int32_t ax, ay, bx, by;
      if (point(id, s - 1, &ax, &ay) && point(id, s, &bx, &by)) segments.push_back({ax, ay, bx, by, s, id});
    }
  return segments;
}

TEST(TrackLinesX11, APassDrawsWhatTheSegmentsDrawnOneByOneDraw)
{
  REQUIRE_DISPLAY();
  std::vector<LinesCase> cases;
  // Every segment through the middle pixel: each id at its own angle, its point on the other
  // side of the middle scene after scene at a distance that changes.
  cases.push_back({"long lines through one pixel", Tracks(3000, 20, [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
                     const double a = id * 2 * M_PI / 3000, r = (s % 2 ? -1 : 1) * (5 + (s * 37 + id * 11) % 70);
                     *x = 80 + int32_t(std::lround(r * std::cos(a)));
                     *y = 60 + int32_t(std::lround(r * std::sin(a)));
                     return true;
                   }),
                   1, 0, 0, false, true});
  // Every segment across the window: even scenes on the left edge, odd on the right.
  cases.push_back({"lines across the window", Tracks(200, 20, [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
                     *x = s % 2 ? kWidth - 1 : 0;
                     *y = int32_t((uint32_t(id) * 2654435761u + uint32_t(s) * 40503u) % kHeight);
                     return true;
                   }),
                   1, 0, 0, false, true});
  // So many long lines in one scene that the index orders them by place in passes over their
  // digits, not by comparing them.
  cases.push_back({"5,000 long lines in each scene", Tracks(5000, 3, [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
                     const uint32_t h = uint32_t(id) * 2654435761u + uint32_t(s) * 40503u;
                     *x = s % 2 ? int32_t(h % 15) : kWidth - 1 - int32_t(h / 15 % 15);
                     *y = int32_t(h / 225 % kHeight);
                     return true;
                   })});
  // The same magnified three times: the ends on every third pixel, rows and columns between
  // them that no line lights beside its ends.
  cases.push_back({"lines across a picture magnified 3 times",
                   Tracks(400, 20,
                          [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
                            *x = s % 2 ? kWidth / 3 - 1 : 0;
                            *y = int32_t((uint32_t(id) * 2654435761u + uint32_t(s) * 40503u) % (kHeight / 3));
                            return true;
                          }),
                   3, 0, 0, false, true});
  // Long lines out of a few points of a picture magnified twice, each at its own slope: near its
  // ends a line lights pixels the others beside it miss.
  cases.push_back({"long lines fanning out of few points, magnified twice",
                   Tracks(1500, 6,
                          [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
                            if (s % 2 == 0) {
                              *x = 20 + 20 * (id % 3), *y = 15 + 15 * (id / 3 % 3);
                            } else {
                              const double a = (id * 0.618033988749895 + s * 0.1) * 2 * M_PI;
                              *x = 40 + int32_t(std::lround(38 * std::cos(a)));
                              *y = 30 + int32_t(std::lround(28 * std::sin(a)));
                            }
                            return true;
                          }),
                   2, 0, 0, false, true});
  // The same segment over and over, both ways, few pixels lit: after its first drawing each
  // lights only pixels lit already.
  cases.push_back({"each track back and forth on one segment", Tracks(40, 30, [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
                     *x = s % 2 ? 10 + 3 * id : 150 - id;
                     *y = s % 2 ? 5 + id : 115 - 2 * id;
                     return true;
                   }),
                   1, 0, 0, false, true});
  // Pieces of a few straight lines of many slopes, the tracks moving to and fro along them.
  cases.push_back({"pieces of a few straight lines", Tracks(60, 20, [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
                     const int32_t line = id % 6, dx = 1 + line, dy = line % 3 + 1 - (line > 2 ? 4 : 0);
                     const int32_t t = (id * 7 + s * 13) % 19 - 9;
                     *x = 80 + t * dx;
                     *y = 60 + t * dy;
                     return true;
                   })});
  // Every other point far off the picture, where the format allows points to be.
  cases.push_back({"every other point far off", Tracks(150, 10, [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
                     const uint32_t h = uint32_t(id) * 2654435761u ^ uint32_t(s) * 2246822519u;
                     if (s % 2) {
                       *x = 20000 + int32_t(h % 16000000u);
                       *y = 20000 + int32_t((h >> 7) * 40503u % 16000000u);
                     } else {
                       *x = int32_t(h % kWidth);
                       *y = int32_t((h >> 9) % kHeight);
                     }
                     return true;
                   })});
  {
    LinesCase far = cases.back();
    far.name = "every other point far off, at 1600 %";
    far.zoom = 16, far.originX = 60, far.originY = 50;
    cases.push_back(far);
  }
  // Steps of 9 to 16 pixels that start left of or above the part of the picture a view at
  // 1600 % shows, up to one such step beyond it, and reach into it; that part begins on a
  // multiple of 8 pixels from the top left of all the segments (a step at (0, 0)), where the
  // finest tiles of the index begin.
  {
    LinesCase into{"steps into a view at 1600 % from the left and from above"};
    into.zoom = 16, into.originX = 104, into.originY = 104;
    int32_t id = 0;
    for (int32_t length = 9; length <= 16; ++length)
      for (int32_t before = 1; before < length; ++before) {
        into.segments.push_back({104 - before, 104 + id % 7, 104 - before + length, 105 + id % 7, 2, id});
        into.segments.push_back({104 + id % 9, 104 - before, 105 + id % 9, 104 - before + length, 2, id + 1});
        id += 2;
      }
    into.segments.push_back({0, 0, 1, 1, 2, id});
    cases.push_back(into);
  }
  // A crowd of steps with long lines over it.
  {
    LinesCase mixed{"a crowd of steps under long lines", Walks(3000, 60, 0, 0, kWidth, kHeight, 2, 7)};
    const std::vector<TrackSegment> lines = Tracks(50, 6, [](int32_t id, int32_t s, int32_t* x, int32_t* y) {
      *x = (id * 37 + s * 101) % (3 * kWidth) - kWidth;
      *y = (id * 53 + s * 29) % (3 * kHeight) - kHeight;
      return true;
    });
    mixed.segments.insert(mixed.segments.end(), lines.begin(), lines.end());
    std::stable_sort(mixed.segments.begin(), mixed.segments.end(),
                     [](const TrackSegment& a, const TrackSegment& b) { return a.scene > b.scene; });
    mixed.crowded = true;
    cases.push_back(mixed);
  }
  // A crowd of short steps over the whole window, each pixel under many segments.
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
  // Views that reach beyond the index's core, where it keeps the segments wholly beyond the
  // core apart and each other segment by its part within it.  A segment whose part within the
  // core lies off the window while its part beyond crosses it; the core left of and above the
  // window.
  {
    LinesCase off{"lines whose part within the core lies off the window"};
    off.coreX0 = -400, off.coreY0 = -400, off.coreX1 = -1, off.coreY1 = -1;
    for (int32_t i = 0; i < 40; ++i) {
      off.segments.push_back({-300 - 5 * i, -10 + i, 500, 30 + 2 * i, 2, i});
      off.segments.push_back({-10 + i, -300 - 5 * i, 20 + 3 * i, 700, 2, 100 + i});
    }
    cases.push_back(off);
  }
  // Shrunk by 16 and by 3 over a core of the window's quarter: ends far on every side, as far as
  // the format allows, segments within the core, across it and wholly beyond it.
  {
    LinesCase out{"ends far on every side, shrunk by 16, a small core"};
    out.zoom = -16, out.originX = -16 * kWidth / 2, out.originY = -16 * kHeight / 2;
    out.coreX0 = 0, out.coreY0 = 0, out.coreX1 = kWidth / 4, out.coreY1 = kHeight / 4;
    std::mt19937 rng(21);
    const int32_t far[] = {INT32_MIN / 2, -16000000, -100000, -3000, -200, 0, 30, 500, 4000, 150000, 16000000,
                           INT32_MAX / 2};
    for (int32_t i = 0; i < 600; ++i) {
      const int32_t ax = far[rng() % 12], ay = far[rng() % 12];
      const int32_t bx = i % 3 ? far[rng() % 12] : int32_t(rng() % 2000) - 1000,
                    by = i % 3 ? far[rng() % 12] : int32_t(rng() % 1600) - 800;
      out.segments.push_back({ax, ay, bx, by, 1 + i % 7, i});
    }
    std::stable_sort(out.segments.begin(), out.segments.end(),
                     [](const TrackSegment& a, const TrackSegment& b) { return a.scene > b.scene; });
    cases.push_back(out);
    LinesCase three = out;
    three.name = "ends far on every side, shrunk by 3, a small core";
    three.zoom = -3, three.originX = -3 * kWidth / 2, three.originY = -3 * kHeight / 2;
    cases.push_back(three);
    // Of scenes 3 to 4 only: the segments kept apart are asked their scene as well.
    LinesCase some = out;
    some.name = "ends far on every side, shrunk by 16, scenes 3 and 4 only";
    some.first = 3, some.last = 4;
    cases.push_back(some);
  }
  // Scrolled far beyond the core at 1600 %, lines across the view from the picture.
  {
    LinesCase scrolled{"scrolled far beyond the core at 1600 %"};
    scrolled.zoom = 16, scrolled.originX = 5000, scrolled.originY = 3000;
    scrolled.coreX0 = 0, scrolled.coreY0 = 0, scrolled.coreX1 = 511, scrolled.coreY1 = 511;
    // From the picture through the view's part of the image and half as far again.
    for (int32_t i = 0; i < 60; ++i) {
      const int32_t px = i * 7 % 512, py = i * 13 % 512, vx = 5002 + i % 7, vy = 3001 + i % 5;
      scrolled.segments.push_back({px, py, px + 3 * (vx - px) / 2, py + 3 * (vy - py) / 2, 2, i});
    }
    scrolled.segments.push_back({4000, 3003, 6000, 3004, 2, 60});
    cases.push_back(scrolled);
  }
  // A view narrower than one magnified pixel: no image pixel's middle maps into the window, a
  // line crosses it.
  {
    LinesCase narrow{"a line across a window narrower than a magnified pixel"};
    narrow.zoom = 400, narrow.originX = 10, narrow.originY = 10;
    narrow.segments.push_back({9, 10, 11, 9, 2, 0});
    narrow.segments.push_back({8, 9, 11, 10, 2, 1});
    narrow.segments.push_back({10, 8, 9, 11, 2, 2});
    cases.push_back(narrow);
  }
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines"));
  CMainScreen& screen = target.Screen();
  ASSERT_EQ(screen.m_clientWidth, uint64_t(kWidth));
  ASSERT_EQ(screen.m_clientHeight, uint64_t(kHeight));
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrackLineIndex index;
    ASSERT_TRUE(qvtest::BuildTrackIndex(index, c.segments, c.coreX0, c.coreY0, c.coreX1, c.coreY1));
    TrackLinePlan plan;
    TrackLineQuery query;
    query.first = c.first;
    query.last = c.last;
    query.backward = c.backward;
    const std::vector<uint8_t> got = Pass(screen, [&] { plan.Draw(index, ViewOf(c), query, TrackLineNoDeadline()); });
    const std::vector<uint8_t> want = Pass(screen, [&] { DrawPlain(c); });
    ASSERT_EQ(got.size(), want.size());
    EXPECT_GT(Lit(want), 20) << "nothing drawn";
    EXPECT_TRUE(plan.Masked()) << "the pass drew every line from the index";
    // Every pixel as drawn one by one.
    int64_t differ = 0, first = -1;
    for (size_t i = 0; i < got.size(); i += 3) {
      if (got[i] == want[i]) continue;
      ++differ;
      if (first < 0) first = int64_t(i / 3);
    }
    EXPECT_EQ(differ, 0) << "first pixel that differs: " << first % kWidth << "," << first / kWidth << "; "
                         << plan.Planned() << " lines planned for " << c.segments.size() << " segments";
    std::printf("%s: %lld lines planned for %zu segments\n", c.name.c_str(), static_cast<long long>(plan.Planned()),
                c.segments.size());
    if (c.crowded) EXPECT_LT(3 * plan.Planned(), int64_t(c.segments.size()));
    toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/track_lines_" + std::to_string(&c - cases.data()) + ".png",
                          got, kWidth, kHeight);

    // The same filed and planned in steps, each ending as soon as it may (the fewest segments
    // a step walks): every step's picture shows only pixels of the whole one, and the last is
    // the whole one.
    TrackLineIndex stepped;
    int64_t filings = 0;
    ASSERT_TRUE(
        qvtest::BuildTrackIndex(stepped, c.segments, c.coreX0, c.coreY0, c.coreX1, c.coreY1, true, &filings));
    TrackLinePlan steps;
    bool whole = false;
    int64_t count = 0;
    std::vector<uint8_t> step;
    while (!whole) {
      ASSERT_LT(count, int64_t(c.segments.size()) + 2) << "the plan goes on without end";
      ++count;
      step = Pass(screen, [&] { whole = steps.Draw(stepped, ViewOf(c), query, TrackLineDeadline{}); });
      int64_t beyond = 0;
      for (size_t i = 0; i < step.size(); i += 3) beyond += step[i] > 128 && want[i] <= 128;
      EXPECT_EQ(beyond, 0) << "pixels lit at step " << count << " that the whole picture leaves dark";
    }
    EXPECT_EQ(step, want) << "after " << count << " steps of the plan, " << filings << " of the filing";
    if (c.crowded && c.segments.size() > 20000) {
      EXPECT_GT(count, 2) << "a large plan made in one step";
      EXPECT_GT(filings, 2) << "a large index filed in one step";
    }
  }
}

// Lines from points in the view toward ends 10^3, 10^6 and 10^8 view pixels out along the same
// directions (each end a whole number of its line's steps from its point, so that the three are
// one line), at zooms 1, 4, 16 and shrunk by 3: one picture, planned and drawn one by one, every
// pixel, and the same vertices given to OpenGL.  The nearest ends lie beyond the window and half
// its size again, where every line is cut: drawn to its own ends, a line comes out a pixel aside
// where a far end's floats are coarse.
TEST(TrackLinesX11, LinesToFarEndsDrawAsTheSameLinesToNearOnes)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines far"));
  CMainScreen& screen = target.Screen();
  struct Zoom {
    int32_t zoom, originX, originY;
  };
  // Shrunk by 3 from an origin 3 pixels apart from the points: a step of 3 image pixels is one
  // view pixel on either side of the origin.
  const Zoom zooms[] = {{1, 0, 0}, {4, 6, 3}, {16, 30, 21}, {-3, -30, -60}};
  const double outs[] = {1e3, 1e6, 1e8};
  for (const Zoom& z : zooms) {
    SCOPED_TRACE("zoom " + std::to_string(z.zoom));
    const int32_t per = z.zoom < 0 ? -z.zoom : 1;  // image pixels of a step per view pixel
    const int32_t shownW = z.zoom < 0 ? kWidth * per : kWidth / z.zoom, shownH = z.zoom < 0 ? kHeight * per : kHeight / z.zoom;
    // Points of the image the view shows, and steps of every direction.
    std::mt19937 rng(31 + uint32_t(z.zoom + 8));
    struct Ray {
      int32_t x, y, a, b;
    };
    std::vector<Ray> rays;
    while (rays.size() < 256) {
      Ray r;
      r.x = z.originX + int32_t(rng() % uint32_t(shownW / per)) * per;
      r.y = z.originY + int32_t(rng() % uint32_t(shownH / per)) * per;
      r.a = int32_t(rng() % 13) - 6, r.b = int32_t(rng() % 13) - 6;
      if (r.a != 0 || r.b != 0) rays.push_back(r);
    }
    std::vector<uint8_t> first;
    std::vector<std::array<double, 4>> firstGl;
    for (double out : outs) {
      SCOPED_TRACE(std::to_string(int64_t(out)) + " view pixels out");
      LinesCase c{"far ends"};
      c.zoom = z.zoom, c.originX = z.originX, c.originY = z.originY;
      for (size_t i = 0; i < rays.size(); ++i) {
        const Ray& r = rays[i];
        // View pixels a step spans along its longer axis.
        const int64_t step = int64_t(std::max(std::abs(r.a), std::abs(r.b))) * (z.zoom > 1 ? z.zoom : 1);
        const int64_t n = int64_t(std::ceil((out + kWidth) / double(step))) * per;
        c.segments.push_back({r.x, r.y, int32_t(r.x + n * r.a), int32_t(r.y + n * r.b), 1, int32_t(i)});
      }
      // The vertices OpenGL is given, as the one-by-one drawing maps the ends.
      const TrackLineView v = ViewOf(c);
      std::vector<std::array<double, 4>> gl;
      for (const TrackSegment& s : c.segments) {
        int32_t x0 = s.ax, y0 = s.ay, x1 = s.bx, y1 = s.by;
        for (int32_t* e : {&x0, &x1}) {
          int32_t* f = e == &x0 ? &y0 : &y1;
          ImageToView(e, f, v.viewX0, v.viewY0, v.viewX1, v.viewY1, v.imageX0, v.imageY0, v.imageX1, v.imageY1,
                      v.zoom);
          if (v.zoom > 1) *e += v.zoom / 2, *f += v.zoom / 2;
        }
        std::array<double, 4> g{};
        ASSERT_TRUE(TrackLineToGl(v, x0, y0, x1, y1, g.data()));
        gl.push_back(g);
      }
      TrackLineIndex index;
      ASSERT_TRUE(qvtest::BuildTrackIndex(index, c.segments, c.coreX0, c.coreY0, c.coreX1, c.coreY1));
      TrackLinePlan plan;
      TrackLineQuery query;
      query.first = c.first;
      query.last = c.last;
      const std::vector<uint8_t> planned =
          Pass(screen, [&] { plan.Draw(index, ViewOf(c), query, TrackLineNoDeadline()); });
      EXPECT_TRUE(plan.Masked()) << "the pass drew every line from the index";
      const std::vector<uint8_t> plain = Pass(screen, [&] { DrawPlain(c); });
      if (first.empty()) {
        first = planned;
        firstGl = gl;
        EXPECT_GT(Lit(first), 1000) << "nothing drawn";
      }
      int64_t moved = 0;
      for (size_t i = 0; i < gl.size(); ++i) moved += gl[i] != firstGl[i];
      EXPECT_EQ(moved, 0) << "lines given to OpenGL with other vertices than to the nearest ends";
      for (const auto& [what, picture] : {std::make_pair("planned", &planned), std::make_pair("one by one", &plain)}) {
        int64_t differ = 0, at = -1;
        for (size_t i = 0; i < picture->size(); i += 3)
          if ((*picture)[i] != first[i] && differ++ == 0) at = int64_t(i / 3);
        EXPECT_EQ(differ, 0) << what << ": pixels that differ from the lines to the nearest ends, the first "
                             << at % kWidth << "," << at / kWidth;
      }
    }
    toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/track_lines_far_" + std::to_string(&z - zooms) + ".png",
                          first, kWidth, kHeight);
  }
}

// The query of every scene with the numbers' levels (by ID) and pixels.
TrackLineQuery NumbersQuery(const std::vector<uint32_t>& levels, const std::vector<TrackLineNumberRun>& numbers)
{
  TrackLineQuery query;
  query.first = 0;
  query.last = 100;
  query.levels = &levels;
  query.levelsRise = true;
  query.numbers = &numbers;
  return query;
}

// The segments of IDs of level or more drawn one by one, in case c's view.
std::vector<uint8_t> LinesFromLevel(CMainScreen& screen, const LinesCase& c, const std::vector<TrackSegment>& segments,
                                    const std::vector<uint32_t>& levels, uint32_t level)
{
  return Pass(screen, [&] {
    glBegin(GL_LINES);
    for (const TrackSegment& s : segments)
      if (levels[size_t(s.id)] >= level) TrackLineDraw(ViewOf(c), s.ax, s.ay, s.bx, s.by);
    glEnd();
  });
}

// The numbers' plan, on numbers of one level each (runs given as the tools give them): A, level
// 1, on row 60 from x 30 to 40; B, level 2, the one pixel (100, 60).  Lines, latest scene first:
// a row through both of level 1 (it covers A and is drawn for it, lighting B's pixel with level
// 1), the same diagonal through B twice, of level 1 and then of level 2, and twenty rows of
// level 0 between them in the same tile, so that the diagonal of level 2 comes a round later:
// it alone covers B.  What DrawCovering paints over each number must be what the lines of its level and
// later ones light there, every pixel.
TEST(TrackLinesX11, ANumberIsCoveredByTheLinesOfItsLevelAndLaterOnes)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track line numbers"));
  CMainScreen& screen = target.Screen();
  std::vector<TrackSegment> segments;
  // All 140 pixels long, filed in one tile.  The diagonal's box holds A's pixels, which it does
  // not cross.
  segments.push_back({10, 60, 150, 60, 40, 15});    // the row, level 1
  segments.push_back({30, -10, 170, 130, 39, 16});  // the diagonal, level 1
  for (int32_t i = 0; i < 20; ++i) segments.push_back({10, 95 + i, 150, 95 + i, 30 - i, 1});
  segments.push_back({30, -10, 170, 130, 2, 25});   // the diagonal again, level 2
  std::vector<uint32_t> levels(30, 0);
  for (size_t id = 10; id < levels.size(); ++id) levels[id] = id < 20 ? 1 : 2;
  std::vector<TrackLineNumberRun> numbers = {{60, 30, 40, 1}, {60, 100, 100, 2}};
  TrackLineIndex index;
  ASSERT_TRUE(qvtest::BuildTrackIndex(index, segments, -kWidth, -kHeight, 2 * kWidth, 2 * kHeight));
  LinesCase c{"numbers"};
  const TrackLineQuery query = NumbersQuery(levels, numbers);
  TrackLinePlan cover;
  const std::vector<uint8_t> got = Pass(screen, [&] {
    cover.Cover(index, ViewOf(c), query, TrackLineNoDeadline());
    cover.DrawCovering(index, ViewOf(c), query, &numbers[0], 1, 1, 10);
    cover.DrawCovering(index, ViewOf(c), query, &numbers[1], 1, 2, 20);
  });
  EXPECT_TRUE(cover.Masked()) << "the levels were not read back";
  // Each number's pixels that the lines of its level and later ones light.
  const std::vector<uint8_t> fromLevel1 = LinesFromLevel(screen, c, segments, levels, 1);
  const std::vector<uint8_t> fromLevel2 = LinesFromLevel(screen, c, segments, levels, 2);
  ASSERT_EQ(got.size(), fromLevel1.size());
  auto at = [](const std::vector<uint8_t>& rgb, int32_t x, int32_t y) { return rgb[(size_t(y) * kWidth + size_t(x)) * 3]; };
  int64_t painted = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t want = 0;
      if (y == 60 && x >= 30 && x <= 40) want = at(fromLevel1, x, y);
      if (y == 60 && x == 100) want = at(fromLevel2, x, y);
      EXPECT_EQ(at(got, x, y), want) << "pixel " << x << "," << y;
      painted += at(got, x, y) > 128;
    }
  EXPECT_EQ(painted, 12) << "A's eleven pixels and B's one";
}

// Lines of one course from one pixel (a fan's), of levels in either order: the one of level 1
// passes every number it crosses (A, level 2: three whole rows) and is kept as walked; the one of
// level 3 covers A's pixels on it, and so is drawn for the numbers though one of its course
// passed before.  Only A is drawn and compared (B, level 1, lies off the lines).
TEST(TrackLinesX11, ALineOfACourseWalkedBeforeCoversTheNumbersBelowItsLevel)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track line numbers on one course"));
  CMainScreen& screen = target.Screen();
  for (const bool lowFirst : {true, false}) {
    SCOPED_TRACE(lowFirst ? "level 1 filed first" : "level 3 filed first");
    // Far ends a pixel apart: the two lines light the same pixels here.
    const TrackSegment low{5, 5, 1005, 505, 40, 15}, high{5, 5, 1007, 506, 2, 25};
    std::vector<TrackSegment> segments = {lowFirst ? low : high};
    for (int32_t i = 0; i < 20; ++i) segments.push_back({10, 95 + i, 150, 95 + i, 30 - i, 26});
    segments.push_back(lowFirst ? high : low);
    segments.front().scene = 40;
    segments.back().scene = 2;
    std::vector<uint32_t> levels(30, 0);
    levels[15] = 1;
    levels[25] = levels[26] = 3;
    std::vector<TrackLineNumberRun> numbers;
    for (int32_t y : {20, 40, 60}) numbers.push_back({y, 0, kWidth - 1, 2});
    // B, level 1: pixels four rows below the lines, within the boxes of their stretches, so
    // that the line of level 1 is walked along its own pixels.
    for (int32_t x = 9; x < kWidth; x += 8) numbers.push_back({5 + (x - 5) / 2 + 4, x, x, 1});
    TrackLineIndex index;
    ASSERT_TRUE(qvtest::BuildTrackIndex(index, segments, -4 * kWidth, -4 * kHeight, 8 * kWidth, 8 * kHeight));
    LinesCase c{"one course"};
    const TrackLineQuery query = NumbersQuery(levels, numbers);
    TrackLinePlan cover;
    const std::vector<uint8_t> got = Pass(screen, [&] {
      cover.Cover(index, ViewOf(c), query, TrackLineNoDeadline());
      cover.DrawCovering(index, ViewOf(c), query, numbers.data(), 3, 2, 20);
    });
    EXPECT_TRUE(cover.Masked()) << "the levels were not read back";
    const std::vector<uint8_t> lines = LinesFromLevel(screen, c, segments, levels, 2);
    ASSERT_EQ(got.size(), lines.size());
    int64_t painted = 0, differ = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
        const uint8_t want = y == 20 || y == 40 || y == 60 ? lines[i] : 0;
        differ += got[i] != want;
        painted += got[i] > 128;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GE(painted, 3) << "A's pixels on the line of level 3";
  }
}

// A step to a scene whose numbers lie in the view, from one whose numbers lie off it (or back),
// asks the same lines with the numbers' levels: the lines' plan stays whole, and a pass at once
// draws it, however many segments it holds.
TEST(TrackLinesX11, TheLinesPlanIsKeptWhenNumbersComeIntoTheView)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines kept"));
  CMainScreen& screen = target.Screen();
  LinesCase c{"kept"};
  c.segments = Walks(400, 60, 0, 0, kWidth, kHeight, 6, 7);
  TrackLineIndex index;
  ASSERT_TRUE(qvtest::BuildTrackIndex(index, c.segments, c.coreX0, c.coreY0, c.coreX1, c.coreY1));
  TrackLineQuery plain;
  plain.first = c.first;
  plain.last = c.last;
  std::vector<uint32_t> levels(400, 0);
  for (size_t id = 0; id < levels.size(); ++id) levels[id] = uint32_t(id / 4);
  std::vector<TrackLineNumberRun> numbers = {{60, 30, 40, 50}, {61, 30, 40, 50}};
  TrackLineQuery numbered = plain;
  numbered.levels = &levels;
  numbered.levelsRise = true;
  numbered.numbers = &numbers;
  TrackLinePlan plan;
  const std::vector<uint8_t> want = Pass(screen, [&] { plan.Draw(index, ViewOf(c), plain, TrackLineNoDeadline()); });
  // A step that has to end at once (the fewest segments a step walks) draws a plan made anew
  // only in part.
  for (const TrackLineQuery* query : {&numbered, &plain}) {
    bool whole = false;
    const std::vector<uint8_t> got =
        Pass(screen, [&] { whole = plan.Draw(index, ViewOf(c), *query, TrackLineDeadline{}); });
    EXPECT_TRUE(whole) << (query == &numbered ? "numbers came" : "numbers went") << ": the lines planned again";
    EXPECT_EQ(got, want);
  }
  TrackLinePlan fresh;
  bool whole = true;
  Pass(screen, [&] { whole = fresh.Draw(index, ViewOf(c), numbered, TrackLineDeadline{}); });
  EXPECT_FALSE(whole) << "a plan made in one step: the test above shows nothing";
}

// The numbers' level by ID for the tests below, rising with the IDs as the tools' do: the
// first third of the IDs 0, the next 1, the last 2.
std::vector<uint32_t> ThirdsLevels(size_t ids)
{
  std::vector<uint32_t> levels(ids);
  for (size_t id = 0; id < ids; ++id) levels[id] = uint32_t(id * 3 / ids);
  return levels;
}

// The pixels that differ from what DrawCovering must paint over a number on rows [y0, y1],
// columns [x0, x1]: inside, what the lines of its level and more (lines: drawn one by one) light
// there; outside, nothing (onlyInside: the levels read back paint the number's pixels alone) or
// no pixel those lines leave dark (the lines drawn again whole).
int64_t CoveringDiffers(const std::vector<uint8_t>& got, const std::vector<uint8_t>& lines, int32_t x0, int32_t y0,
                        int32_t x1, int32_t y1, bool onlyInside)
{
  int64_t differ = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
      const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
      if (in) differ += got[i] != lines[i];
      else differ += onlyInside ? got[i] != 0 : got[i] > lines[i];
    }
  return differ;
}

// A change between two steps of a plan (the data filed anew, whose tiles the filing's restart
// frees; another zoom; other scenes): the plan under way is given up, and the next steps plan
// what the pass now asks for - the lines' plan from the index and from a source, and the
// numbers' plan.  Each ends exact against the new lines drawn one by one; until the numbers'
// plan is whole, nothing is drawn over the number.  A plan that walked on read the tiles of the
// data it began with (freed memory: under AddressSanitizer a use after free) or kept the pixels
// of the old view and scenes.
TEST(TrackLinesX11, AChangeBetweenTwoStepsIsPlannedAnew)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines changed between steps"));
  CMainScreen& screen = target.Screen();
  enum Change { kData, kZoom, kScenes };
  enum Kind { kLines, kSource, kNumbers };
  const std::vector<uint32_t> levels = ThirdsLevels(3000);
  std::vector<TrackLineNumberRun> numbers;
  for (int32_t y = 40; y < 60; ++y) numbers.push_back({y, 30, 120, 1});
  for (const Kind kind : {kLines, kSource, kNumbers})
    for (const Change change : {kData, kZoom, kScenes}) {
      SCOPED_TRACE(testing::Message() << (kind == kLines ? "the lines from the index"
                                          : kind == kSource ? "the lines from a source"
                                                            : "the numbers")
                                      << ", " << (change == kData ? "the data filed anew"
                                                  : change == kZoom ? "another zoom"
                                                                    : "other scenes"));
      LinesCase before{"before", Walks(3000, 12, 0, 0, kWidth, kHeight, 3, 31)};
      LinesCase after = before;
      if (change == kData) after.segments = Walks(3000, 12, 0, 0, kWidth, kHeight, 3, 32);
      if (change == kZoom) after.zoom = 2;
      if (change == kScenes) after.first = 4, after.last = 6;
      TrackLineIndex index;
      ASSERT_TRUE(qvtest::BuildTrackIndex(index, before.segments, before.coreX0, before.coreY0, before.coreX1,
                                          before.coreY1));
      const std::vector<TrackSegment>* data = &before.segments;
      auto source = [&](int32_t scene, auto&& emit) {
        for (const TrackSegment& s : *data)
          if (s.scene == scene) emit(s);
      };
      TrackLinePlan plan;
      // A step of the case's plan (deadline long past: the fewest segments a step walks), and
      // its picture; numbers: the covering of the number.
      auto step = [&](const LinesCase& c, bool* whole) {
        TrackLineQuery query = kind == kNumbers ? NumbersQuery(levels, numbers) : TrackLineQuery{};
        query.first = c.first;
        query.last = c.last;
        return Pass(screen, [&] {
          if (kind == kLines) *whole = plan.Draw(index, ViewOf(c), query, TrackLineDeadline{});
          if (kind == kSource)
            *whole = plan.DrawSource(source, 11, data == &before.segments ? 1 : 2, ViewOf(c), query,
                                     TrackLineDeadline{});
          if (kind == kNumbers) {
            *whole = plan.Cover(index, ViewOf(c), query, TrackLineDeadline{});
            plan.DrawCovering(index, ViewOf(c), query, numbers.data(), numbers.size(), 1, 1);
          }
        });
      };
      // While the numbers' plan goes on, the number shows whole: nothing is drawn over it.
      int64_t coveredEarly = 0;
      bool whole = false;
      coveredEarly += Lit(step(before, &whole));
      ASSERT_FALSE(whole) << "a plan made in one step: the change comes after it";
      coveredEarly += Lit(step(before, &whole));
      ASSERT_FALSE(whole) << "a plan made in two steps: the change comes after it";
      if (change == kData) {
        ASSERT_TRUE(qvtest::BuildTrackIndex(index, after.segments, after.coreX0, after.coreY0, after.coreX1,
                                            after.coreY1));
        data = &after.segments;
      }
      std::vector<uint8_t> got;
      int64_t steps = 0;
      for (whole = false; !whole; ++steps) {
        ASSERT_LT(steps, int64_t(after.segments.size()) + 2) << "the plan goes on without end";
        got = step(after, &whole);
        if (kind == kNumbers && !whole) coveredEarly += Lit(got);
      }
      if (kind == kNumbers) EXPECT_EQ(coveredEarly, 0) << "pixels covered while the plan went on";
      if (kind != kNumbers) {
        const std::vector<uint8_t> want = Pass(screen, [&] { DrawPlain(after); });
        ASSERT_EQ(got.size(), want.size());
        int64_t differ = 0;
        for (size_t i = 0; i < got.size(); i += 3) differ += got[i] != want[i];
        EXPECT_EQ(differ, 0) << "pixels differ after " << steps << " steps";
        continue;
      }
      // Those of level 1 and more, as they light the number.
      LinesCase covering = after;
      covering.segments.clear();
      for (const TrackSegment& s : after.segments)
        if (levels[size_t(s.id)] >= 1) covering.segments.push_back(s);
      const std::vector<uint8_t> lines = Pass(screen, [&] { DrawPlain(covering); });
      EXPECT_EQ(CoveringDiffers(got, lines, 30, 40, 120, 59, true), 0) << "after " << steps << " steps";
      EXPECT_GT(Lit(got), 100);
    }
}

// A working step already past its shortest length that finishes the lines' plan leaves the
// numbers' plan, whose start alone costs tens of milliseconds with no look at input, to the next
// step; that one begins it, and both plans come to their end.
TEST(TrackLinesX11, AStepThatFinishesTheLinesLeavesTheNumbersPlanToTheNext)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines then numbers in steps"));
  CMainScreen& screen = target.Screen();
  // Steps as short as they go: each is past its shortest length from its start.
  setenv("QV_TEST_LINE_STEP_US", "0", 1);
  const std::vector<uint32_t> levels = ThirdsLevels(3000);
  std::vector<TrackLineNumberRun> numbers;
  for (int32_t y = 40; y < 60; ++y) numbers.push_back({y, 30, 120, 1});
  const LinesCase c{"walks", Walks(3000, 12, 0, 0, kWidth, kHeight, 3, 31)};
  TrackLineIndex index;
  ASSERT_TRUE(qvtest::BuildTrackIndex(index, c.segments, c.coreX0, c.coreY0, c.coreX1, c.coreY1));
  TrackLineQuery query = NumbersQuery(levels, numbers);
  query.first = c.first;
  query.last = c.last;
  TrackLinePlan lines, cover;
  TrackLineStepClock clock;
  bool covered = false;
  int64_t steps = 0, finishing = 0, coverBegun = 0;
  for (; !covered && steps < int64_t(c.segments.size()) + 2; ++steps)
    Pass(screen, [&] {
      clock.Grant();
      const TrackLineDeadline deadline = clock.PassBegins();
      const bool linesBefore = lines.Whole() && lines.Serves(index, ViewOf(c), query);
      const bool coverBefore = cover.Serves(index, ViewOf(c), query);
      bool goesOn = false;
      covered = TrackLinePlanStep(clock, lines, cover, index, ViewOf(c), query, true, deadline, &goesOn);
      const bool linesAfter = lines.Whole() && lines.Serves(index, ViewOf(c), query);
      if (!coverBefore && cover.Serves(index, ViewOf(c), query)) {
        ++coverBegun;
        EXPECT_TRUE(linesBefore) << "the numbers' plan begun in the step that finished the lines' (step " << steps
                                 << ")";
      }
      if (!linesBefore && linesAfter) {
        ++finishing;
        EXPECT_TRUE(goesOn) << "the step that finished the lines' plan says the work is done";
      }
      clock.PassEnds();
    });
  unsetenv("QV_TEST_LINE_STEP_US");
  EXPECT_TRUE(covered) << "the plans never came to their end in " << steps << " steps";
  EXPECT_EQ(finishing, 1);
  EXPECT_EQ(coverBegun, 1);
}

// Random walks over the whole window, filed, and the query for their lines in every scene.
struct FiledWalks {
  explicit FiledWalks(uint32_t seed) : c{"walks", Walks(3000, 12, 0, 0, kWidth, kHeight, 3, seed)}
  {
    filed = qvtest::BuildTrackIndex(index, c.segments, c.coreX0, c.coreY0, c.coreX1, c.coreY1);
    query.first = c.first;
    query.last = c.last;
  }
  LinesCase c;
  TrackLineIndex index;
  TrackLineQuery query;
  bool filed = false;
};

// A walk goes its first segments whatever the time (each step does some work), then looks at
// the clock, and so at input, every few segments: a fan's segments cross the whole picture, and
// a few hundred of them walked with no look keep the program from its input for tens of
// milliseconds.  Counted in looks, not timed: a deadline already past stops the walk at its
// first look, one never reached lets it go to its end.
TEST(TrackLinesX11, AWalkLooksAtTheClockEveryFewSegments)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines walk looks"));
  CMainScreen& screen = target.Screen();
  const FiledWalks w(37);
  ASSERT_TRUE(w.filed);
  const LinesCase& c = w.c;
  const TrackLineIndex& index = w.index;
  const TrackLineQuery& query = w.query;
  TrackLinePlan past, whole;
  Pass(screen, [&] {
    EXPECT_FALSE(past.Draw(index, ViewOf(c), query, std::chrono::steady_clock::now()));
  });
  EXPECT_FALSE(past.Whole());
  EXPECT_GE(past.Visited(), 192) << "a step past its deadline walked only the segments before its first look";
  EXPECT_LE(past.Visited(), 256);
  const uint64_t looksBefore = TrackLineLooks();
  Pass(screen, [&] { EXPECT_TRUE(whole.Draw(index, ViewOf(c), query, TrackLineNoDeadline())); });
  const int64_t looks = int64_t(TrackLineLooks() - looksBefore);
  ASSERT_GT(whole.Visited(), 20000) << "too few segments walked to count the looks between them";
  EXPECT_GE(16 * looks, whole.Visited() - 256)
      << looks << " looks at the clock over a walk of " << whole.Visited() << " segments";
}

// A working step already past its shortest length that begins a plan while a message waits
// ends there: the walk waits for the next step, after the message is read.
TEST(TrackLinesX11, APlanBegunWhileAMessageWaitsIsWalkedInTheNextStep)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines plan begun for a message"));
  CMainScreen& screen = target.Screen();
  // A step past its shortest length from its start, with a deadline it never reaches: only a
  // message waiting ends it.
  setenv("QV_TEST_LINE_STEP_US", "10000000", 1);
  const FiledWalks w(41);
  ASSERT_TRUE(w.filed);
  const LinesCase& c = w.c;
  const TrackLineIndex& index = w.index;
  const TrackLineQuery& query = w.query;
  TrackLinePlan lines, cover;
  TrackLineStepClock clock;
  bool serves = false;
  auto step = [&](bool message) {
    bool goesOn = false;
    FgPumpMessages();
    Pass(screen, [&] {
      clock.Grant();
      const TrackLineDeadline deadline = clock.PassBegins();
      EXPECT_NE(TrackLineNoStep(), deadline) << "the granted pass may not work";
      if (message) {
        PlatMsg waiting;
        waiting.kind = PlatMsgUser;
        waiting.param = 0x51565754;
        PlatPostMessage(waiting);
      }
      TrackLinePlanStep(clock, lines, cover, index, ViewOf(c), query, false, deadline, &goesOn);
      serves = lines.Serves(index, ViewOf(c), query);
      clock.PassEnds();
    });
    return goesOn;
  };
  EXPECT_TRUE(step(true)) << "the step that began the plan says the work is done";
  EXPECT_TRUE(serves) << "the plan was not begun";
  EXPECT_EQ(lines.Visited(), 0) << "the plan begun while a message waited was walked in the same step";
  step(false);
  EXPECT_GT(lines.Visited(), 0) << "the next step did not walk the plan";
  FgPumpMessages();
  unsetenv("QV_TEST_LINE_STEP_US");
}

// Converters that put view pixel x on window pixel 2x (a mapping no plan reads back): the
// lines are drawn from the index one by one at each pass, and a number's covering lines too.
double TwiceX(int32_t x)
{
  const double g0 = PixelToGlX(0);
  return g0 + 2 * (PixelToGlX(x) - g0);
}
double TwiceY(int32_t y)
{
  const double g0 = PixelToGlY(0);
  return g0 + 2 * (PixelToGlY(y) - g0);
}

// Where no plan can be made, every line and a number's covering lines are walked from the
// index as it holds them: in a view beyond the index's small core, the segments wholly beyond
// it and those whose part within it lies off the window as well.  The lines exact against one
// by one; over the number (level 1) the lines of level 1 and more as one by one, and beside it
// no pixel those leave dark.
TEST(TrackLinesX11, WithoutAPlanTheLinesBeyondTheCoreAreDrawnToo)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines without a plan"));
  CMainScreen& screen = target.Screen();
  LinesCase c{"beyond a small core"};
  c.coreX0 = 0, c.coreY0 = 0, c.coreX1 = 30, c.coreY1 = 20;
  std::mt19937 rng(8);
  const int32_t far[] = {-16000000, -100000, -3000, -200, 150, 4000, 150000, 16000000};
  for (int32_t id = 0; id < 300; ++id) {
    const int32_t x = int32_t(rng() % (kWidth / 2)), y = int32_t(rng() % (kHeight / 2));
    switch (id % 3) {
      case 0:  // from far off into the window
        c.segments.push_back({far[rng() % 8], far[rng() % 8], x, y, 1 + id % 5, id});
        break;
      case 1:  // wholly beyond the core, across the window
        c.segments.push_back({-500, 25 + id % 35, 600, 22 + id % 38, 1 + id % 5, id});
        break;
      default:  // through the core, most of it beyond
        c.segments.push_back({-300 - id, -10 + id % 20, 500, 30 + id % 30, 1 + id % 5, id});
    }
  }
  std::stable_sort(c.segments.begin(), c.segments.end(),
                   [](const TrackSegment& a, const TrackSegment& b) { return a.scene > b.scene; });
  TrackLineIndex index;
  ASSERT_TRUE(qvtest::BuildTrackIndex(index, c.segments, c.coreX0, c.coreY0, c.coreX1, c.coreY1));
  TrackLineView view = ViewOf(c);
  view.toGlX = &TwiceX;
  view.toGlY = &TwiceY;
  TrackLinePlan plan;
  TrackLineQuery query;
  query.first = c.first;
  query.last = c.last;
  bool whole = false;
  const std::vector<uint8_t> got = Pass(screen, [&] { whole = plan.Draw(index, view, query, TrackLineDeadline{}); });
  const std::vector<uint8_t> want = Pass(screen, [&] { DrawPlain(c, view); });
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(whole);
  EXPECT_FALSE(plan.Masked()) << "a plan read these converters back";
  EXPECT_GT(Lit(want), 500);
  int64_t differ = 0;
  for (size_t i = 0; i < got.size(); i += 3) differ += got[i] != want[i];
  EXPECT_EQ(differ, 0) << "the lines one by one";

  // The number over view rows 20 to 34, columns 10 to 60.
  const std::vector<uint32_t> levels = ThirdsLevels(300);
  std::vector<TrackLineNumberRun> numbers;
  for (int32_t y = 20; y < 35; ++y) numbers.push_back({y, 10, 60, 1});
  const TrackLineQuery numbered = NumbersQuery(levels, numbers);
  TrackLinePlan cover;
  const std::vector<uint8_t> covering = Pass(screen, [&] {
    EXPECT_TRUE(cover.Cover(index, view, numbered, TrackLineDeadline{}));
    cover.DrawCovering(index, view, numbered, numbers.data(), numbers.size(), 1, 100);
  });
  LinesCase fromLevel = c;
  fromLevel.segments.clear();
  for (const TrackSegment& s : c.segments)
    if (levels[size_t(s.id)] >= 1) fromLevel.segments.push_back(s);
  const std::vector<uint8_t> lines = Pass(screen, [&] { DrawPlain(fromLevel, view); });
  // The window pixels of the number's view pixels, a pixel within its edges.
  EXPECT_EQ(CoveringDiffers(covering, lines, 21, 41, 120, 68, false), 0);
  int64_t inside = 0;
  for (int32_t y = 41; y <= 68; ++y)
    for (int32_t x = 21; x <= 120; ++x) inside += lines[(size_t(y) * kWidth + size_t(x)) * 3] > 128;
  EXPECT_GT(inside, 100) << "few lines over the number: the test shows little";
}

// What a plan leaves out rests on which pixels a line may light: every pixel OpenGL lights for
// a line must be one TrackLineMayLight names.  Lines between points at several places inside
// their pixels (the main window's converters put them half a pixel right and a quarter down;
// other targets on a pixel's corner), of every slope, steps and lines across the window and
// from far off it, each drawn alone and read back.
TEST(TrackLinesX11, EveryPixelALineLightsIsOneItMayLight)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track line pixels"));
  CMainScreen& screen = target.Screen();
  const double offsets[][2] = {{0.5, 0.75}, {0.5, 0.5}, {0, 0}, {0.125, 0.875}, {0.3, 0.6}, {0.9, 0.05}};
  std::mt19937 rng(12);
  int64_t lines = 0, missed = 0, spare = 0, middles = 0;
  for (const auto& offset : offsets) {
    for (int32_t i = 0; i < 600; ++i) {
      // Ends on whole pixels plus the offset, as the converters put view pixels.
      int32_t ax = int32_t(rng() % (kWidth + 40)) - 20, ay = int32_t(rng() % (kHeight + 40)) - 20;
      int32_t bx, by;
      switch (i % 6) {
        case 0:  // a short step
          bx = ax + int32_t(rng() % 9) - 4, by = ay + int32_t(rng() % 9) - 4;
          break;
        case 1:  // slopes of small fractions, where lines pass pixels' middles on their edges
          bx = ax + (int32_t(rng() % 5) + 1) * (int32_t(rng() % 2) * 2 - 1) * 6;
          by = ay + (int32_t(rng() % 7) - 3) * 3;
          if (rng() % 2) std::swap(bx, by), bx += ax - ay, by += ay - ax;
          break;
        case 2:  // across the window
          bx = kWidth - 1 - ax, by = int32_t(rng() % kHeight);
          break;
        case 3:  // from far off
          bx = ax + int32_t(rng() % 200001) - 100000, by = ay + int32_t(rng() % 200001) - 100000;
          break;
        default:
          bx = int32_t(rng() % (kWidth + 40)) - 20, by = int32_t(rng() % (kHeight + 40)) - 20;
      }
      if (ax == bx && ay == by) continue;
      const double px = ax + offset[0], py = ay + offset[1], qx = bx + offset[0], qy = by + offset[1];
      const std::vector<uint8_t> top = qvtest::DrawnPass(screen, [&] {
        glColor3d(1, 1, 1);
        glBegin(GL_LINES);
        glVertex2d(2 * px / kWidth - 1, 2 * py / kHeight - 1);
        glVertex2d(2 * qx / kWidth - 1, 2 * qy / kHeight - 1);
        glEnd();
      });
      ASSERT_EQ(top.size(), size_t(kWidth) * kHeight * 3);
      // Pixel by pixel; then the first looks at a long line, every pixel of a box they ask
      // named.
      std::vector<uint8_t> may(size_t(kWidth) * kHeight, 0), middle(may), whole(may);
      auto name = [](std::vector<uint8_t>& in) {
        return [&in](int64_t x, int64_t y) {
          in[size_t(y) * kWidth + size_t(x)] = 1;
          return true;
        };
      };
      auto nameBox = [](std::vector<uint8_t>& in) {
        return [&in](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
          for (int64_t y = std::max<int64_t>(y0, 0); y <= std::min<int64_t>(y1, kHeight - 1); ++y)
            for (int64_t x = std::max<int64_t>(x0, 0); x <= std::min<int64_t>(x1, kWidth - 1); ++x)
              in[size_t(y) * kWidth + size_t(x)] = 1;
          return true;
        };
      };
      TrackLineMayLight(
          px, py, qx, qy, kWidth, kHeight, [](int64_t, int64_t, int64_t, int64_t) { return false; }, name(may));
      std::vector<std::pair<const char*, const std::vector<uint8_t>*>> looks = {{"it may light", &may}};
      if (TrackLineMayLight(px, py, qx, qy, kWidth, kHeight, nameBox(middle), name(middle),
                            TrackLineWalk::kMiddleAndEnds))
        looks.push_back({"its middle and ends name", &middle});
      const bool inside = offset[0] >= 0.125 && offset[0] <= 0.875 && offset[1] >= 0.125 && offset[1] <= 0.875 &&
                          ax >= 0 && ax < kWidth && bx >= 0 && bx < kWidth && ay >= 0 && ay < kHeight && by >= 0 &&
                          by < kHeight;
      if (inside && TrackLineMiddleAndEnds(ax, ay, bx, by, offset[0], offset[1], kWidth, kHeight, nameBox(whole),
                                           name(whole)))
        looks.push_back({"its middle and ends name in whole pixels", &whole});
      ++lines;
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
          // Rows read back top first; window rows count from the bottom.
          const bool lit = top[(size_t(kHeight - 1 - y) * kWidth + size_t(x)) * 3] > 127;
          for (const auto& [what, named] : looks)
            if (lit && !(*named)[size_t(y) * kWidth + size_t(x)] && missed++ < 5)
              ADD_FAILURE() << "pixel " << x << "," << y << " lit by the line from " << px << "," << py << " to " << qx
                            << "," << qy << " is not one " << what;
          spare += may[size_t(y) * kWidth + size_t(x)] && !lit;
        }
      middles += looks.size() - 1;
    }
  }
  EXPECT_EQ(missed, 0);
  EXPECT_GT(middles, 1000) << "first looks at long lines";
  std::printf("%lld lines: %lld pixels named that none lit; %lld first looks\n", static_cast<long long>(lines),
              static_cast<long long>(spare), static_cast<long long>(middles));
}


// Lines from pixels of the window to points 10^4 to 10^9 pixels off it, given to OpenGL as the
// tools give them (TrackLineDraw, through the main window's converters), each drawn alone and
// read back: every pixel lit is one the walk of the line between its own ends may light, as a
// plan asks it.
TEST(TrackLinesX11, EveryPixelALineToAFarPointLightsIsOneItMayLight)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track line far pixels"));
  CMainScreen& screen = target.Screen();
  const TrackLineView v = ViewOf(LinesCase{});
  std::mt19937 rng(44);
  int64_t missed = 0, lit = 0;
  for (int32_t i = 0; i < 400; ++i) {
    const int32_t ax = int32_t(rng() % kWidth), ay = int32_t(rng() % kHeight);
    const double far = std::pow(10.0, 4 + 5 * double(rng() % 1000) / 1000), angle = double(rng() % 100000) * 2 * M_PI / 1e5;
    const int32_t bx = int32_t(std::lround(ax + far * std::cos(angle))), by = int32_t(std::lround(ay + far * std::sin(angle)));
    const std::vector<uint8_t> top = Pass(screen, [&] {
      glBegin(GL_LINES);
      TrackLineDraw(v, ax, ay, bx, by);
      glEnd();
    });
    ASSERT_EQ(top.size(), size_t(kWidth) * kHeight * 3);
    // The converters put view pixel (x, y) at window point (x + 1/2, rows from the bottom
    // kHeight - 1 - y + 3/4).
    std::vector<uint8_t> may(size_t(kWidth) * kHeight, 0);
    TrackLineMayLight(
        ax + 0.5, kHeight - 1 - ay + 0.75, bx + 0.5, kHeight - 1 - double(by) + 0.75, kWidth, kHeight,
        [](int64_t, int64_t, int64_t, int64_t) { return false; },
        [&](int64_t x, int64_t y) {
          may[size_t(y) * kWidth + size_t(x)] = 1;
          return true;
        });
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        if (top[(size_t(kHeight - 1 - y) * kWidth + size_t(x)) * 3] <= 127) continue;
        ++lit;
        if (!may[size_t(y) * kWidth + size_t(x)] && missed++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " (from the bottom) lit by the line from " << ax << "," << ay
                        << " to " << bx << "," << by << " is not one it may light";
      }
  }
  EXPECT_EQ(missed, 0);
  EXPECT_GT(lit, 400 * 50) << "lines drawn";
}

}  // namespace
