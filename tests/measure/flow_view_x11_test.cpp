// flow_view_x11_test.cpp - the vector field on the view, through the PIV tool's overlay in a
// real main window, read back: its pass against the same field drawn one by one (every coloured
// cell, every grid line, every arrow, the selected cell), pixel for pixel, over a table of
// views: arrows across the window's edges, long arrows from cells far off the view reaching in
// or across, at 1600 %, fitted, at 50 %, each option.  Where cells lie closer than a pixel the
// pass equals the drawing of the last shown cell per pixel its arrows start on, and reads and
// draws no more than the window's pixels allow.  Vectors of any double (infinite, not a number,
// the largest finite, denormal) at each zoom.  The last lines of a grid of INT32_MAX cells.
// Arrows to points far off the window as the same arrows to nearer points along their courses.
// Screenshots: test_out/flow_view_*.png, flow_grid_*.png.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "measure/overlay_plan.h"
#include "measure/piv.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/toolkit/x11_test_util.h"

namespace {

// The PIV tool, on its "result" page, whose overlay can also be drawn the plain way: the field
// as drawn before a pass left anything out, each cell's square, grid line and arrow one by one
// in order.  With `chosen` set, only those cells' arrows (indices within the scene).
struct PlainPiv : CLfPiv {
  bool plain = false;
  const std::vector<bool>* chosen = nullptr;
  // Set: the overlay is what this draws over the view's mapping, and nothing else.
  std::function<void(const OverlayMapping&)> only;
  void DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t vx0, int32_t vy0,
                   int32_t vx1, int32_t vy1, int32_t ix0, int32_t iy0, int32_t ix1, int32_t iy1,
                   int32_t zoom) override {
    if (only) {
      only(OverlayMapping{toGlX, toGlY, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom});
      return;
    }
    if (!plain) {
      CLfPiv::DrawOverlay(toGlX, toGlY, screen, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom);
      return;
    }
    const OverlayMapping m{toGlX, toGlY, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom};
    const CFlowData& f = m_field;
    const int32_t frame = 0, nx = f.Nx(), ny = f.Ny(), step = f.Step(), ox = f.OriginX(), oy = f.OriginY();
    const uint8_t hide = uint8_t((m_eraseDir.m_checked ? 1 : 0) | (m_eraseLen.m_checked ? 2 : 0));
    auto shown = [&](int32_t x, int32_t y) {
      const FlowVector* v = f.GetVector(x, y, frame);
      return v && (v->dx != 0 || v->dy != 0) && (f.GetFlags(x, y, frame) & hide) == 0;
    };
    auto quad = [&](int32_t x, int32_t y) {
      double ax = double(ox) + double(step) * x, ay = double(oy) + double(step) * y, bx = ax + step, by = ay + step;
      OverlayImageToGl(m, &ax, &ay);
      OverlayImageToGl(m, &bx, &by);
      glVertex2d(ax, ay);
      glVertex2d(bx, ay);
      glVertex2d(bx, by);
      glVertex2d(ax, by);
    };
    if (m_cells.m_checked) {
      glBegin(GL_QUADS);
      for (int32_t y = 0; y < ny; ++y)
        for (int32_t x = 0; x < nx; ++x) {
          if (!shown(x, y)) continue;
          f.SetSpeedColor(*f.GetVector(x, y, frame), 0.5);
          quad(x, y);
        }
      if (f.selectedX >= 0 && f.selectedY >= 0 && f.selectedX < nx && f.selectedY < ny) {
        glColor3d(0, 0.5, 0.5);
        quad(f.selectedX, f.selectedY);
      }
      glEnd();
    }
    if (f.showGrid) {
      glColor3d(m_guide[0], m_guide[1], m_guide[2]);
      for (int32_t j = 0; j <= ny; ++j) {
        double ax = ox, ay = double(oy) + double(j) * step, bx = double(ox) + double(nx) * step, by = ay;
        OverlayImageToGl(m, &ax, &ay);
        OverlayImageToGl(m, &bx, &by);
        glBegin(GL_LINES);
        glVertex2d(ax, ay);
        glVertex2d(bx, by);
        glEnd();
      }
      for (int32_t i = 0; i <= nx; ++i) {
        double ax = double(ox) + double(i) * step, ay = oy, bx = ax, by = double(oy) + double(ny) * step;
        OverlayImageToGl(m, &ax, &ay);
        OverlayImageToGl(m, &bx, &by);
        glBegin(GL_LINES);
        glVertex2d(ax, ay);
        glVertex2d(bx, by);
        glEnd();
      }
    }
    const double arrowZoom = m_zoom.m_position / 10.0;
    // Each arrow: its shaft, then its head as a polygon, every point mapped on its own.
    auto arrow = [&](int32_t x, int32_t y) {
      const FlowVector& v = *f.GetVector(x, y, frame);
      double x1 = double(ox) + double(step) * x + step / 2, y1 = double(oy) + double(step) * y + step / 2;
      double x2 = x1 + v.dx * arrowZoom, y2 = y1 + v.dy * arrowZoom, c[4];
      if (!CFlowData::ArrowHead(x1, y1, x2, y2, c)) return;
      // The shaft as every overlay gives a line to OpenGL, to ends however far.
      int32_t sx[2], sy[2];
      OverlayImageToView(m, x1, y1, &sx[0], &sy[0]);
      OverlayImageToView(m, x2, y2, &sx[1], &sy[1]);
      OverlayImageToGl(m, &x2, &y2);
      OverlayImageToGl(m, &c[0], &c[1]);
      OverlayImageToGl(m, &c[2], &c[3]);
      double g[4];
      if ((sx[0] != sx[1] || sy[0] != sy[1]) && OverlayLineToGl(m.toGlX, m.toGlY, sx[0], sy[0], sx[1], sy[1], g)) {
        glBegin(GL_LINES);
        glVertex2d(g[0], g[1]);
        glVertex2d(g[2], g[3]);
        glEnd();
      }
      glBegin(GL_POLYGON);
      glVertex2d(x2, y2);
      glVertex2d(c[0], c[1]);
      glVertex2d(c[2], c[3]);
      glEnd();
    };
    for (int32_t y = 0; y < ny; ++y)
      for (int32_t x = 0; x < nx; ++x) {
        if (!shown(x, y) || (chosen && !(*chosen)[size_t(y) * size_t(nx) + size_t(x)])) continue;
        f.SetSpeedColor(*f.GetVector(x, y, frame), 1.0);
        arrow(x, y);
      }
    const FlowVector* s = f.GetVector(f.selectedX, f.selectedY, frame);
    if (s && (s->dx != 0 || s->dy != 0)) {
      glColor3d(0, 1, 1);
      arrow(f.selectedX, f.selectedY);
    }
  }
};

// The view: the window pixel (vx0, vy0) showing image pixel (ix0, iy0) at zoom, the view
// rectangle as the picture widget hands it over (image pixels from ix0 to ix1).
struct View {
  int32_t vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom;
};

struct FieldCase {
  std::string name;
  int32_t ox, oy, step, nx, ny;
  std::function<FlowVector(int32_t, int32_t)> vector;
  View view;
  bool cells = false, grid = true, hideDirection = false, hideLength = false;
  int32_t selectedX = -1, selectedY = -1;
  int32_t arrowZoom = 30;  // tenths
  bool dense = false;      // cells closer than a pixel: against the last shown cell per pixel
  uint64_t visitBound = 0;  // cells the pass may read at most (0: no bound asserted)
};

class FlowView : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 400, kHeight = 300;
  void SetUp() override {
    REQUIRE_DISPLAY();
    ASSERT_TRUE(target_.Open(kWidth, kHeight, L"flow view"));
    host_.SetOverlayColor(1, 0, 1);
    CImgBuff picture;
    ASSERT_EQ(1, picture.Allocate(64, 64, ImgFormatGray8));
    host_.SetStill(picture);
    tool_ = new PlainPiv;
    ASSERT_EQ(1, host_.AddFilter(tool_, nullptr));
    tool_->m_tab.m_currentPage = 1;  // "result"
  }
  std::vector<uint8_t> Pass(const View& v) {
    return target_.Pass(host_, nullptr, v.vx0, v.vy0, v.vx1, v.vy1, v.ix0, v.iy0, v.ix1, v.iy1, v.zoom);
  }
  // Lays out the case's field and options on the tool.
  void Lay(const FieldCase& c) {
    CFlowData& f = tool_->m_field;
    ASSERT_EQ(1, f.Create(c.ox, c.oy, c.step, c.nx, c.ny, 1));
    for (int32_t y = 0; y < c.ny; ++y)
      for (int32_t x = 0; x < c.nx; ++x) *f.GetVector(x, y, 0) = c.vector(x, y);
    f.CheckFrame(0);
    f.showGrid = c.grid ? 1 : 0;
    f.selectedX = c.selectedX;
    f.selectedY = c.selectedY;
    tool_->m_cells.m_checked = c.cells ? 1 : 0;
    tool_->m_eraseDir.m_checked = c.hideDirection ? 1 : 0;
    tool_->m_eraseLen.m_checked = c.hideLength ? 1 : 0;
    tool_->m_zoom.m_position = c.arrowZoom;
  }
  // Per pixel the arrows start on, the last shown cell in drawing order: each cell's start
  // mapped as the drawing maps it.
  std::vector<bool> LastPerPixel(const FieldCase& c) {
    const CFlowData& f = tool_->m_field;
    const OverlayMapping m{&PixelToGlX, &PixelToGlY, c.view.vx0, c.view.vy0, c.view.vx1, c.view.vy1,
                           c.view.ix0, c.view.iy0, c.view.ix1, c.view.iy1, c.view.zoom};
    const uint8_t hide = uint8_t((c.hideDirection ? 1 : 0) | (c.hideLength ? 2 : 0));
    std::map<std::pair<double, double>, size_t> last;
    for (int32_t y = 0; y < c.ny; ++y)
      for (int32_t x = 0; x < c.nx; ++x) {
        const FlowVector* v = f.GetVector(x, y, 0);
        if ((v->dx == 0 && v->dy == 0) || (f.GetFlags(x, y, 0) & hide)) continue;
        double cx = double(c.ox) + double(c.step) * x + c.step / 2, cy = double(c.oy) + double(c.step) * y + c.step / 2;
        OverlayImageToGl(m, &cx, &cy);
        last[{cx, cy}] = size_t(y) * size_t(c.nx) + size_t(x);
      }
    std::vector<bool> chosen(size_t(c.nx) * size_t(c.ny), false);
    for (const auto& [at, cell] : last) chosen[cell] = true;
    return chosen;
  }

  // The case's field through the tool's pass against the same field drawn one by one (against
  // the last shown cell per start pixel where the cells are dense), every pixel; the pass's
  // picture into the tests' folder as png.
  void ExpectPassAsDrawnOneByOne(const FieldCase& c, const std::string& png) {
    ASSERT_NO_FATAL_FAILURE(Lay(c));
    tool_->plain = false;
    const std::vector<uint8_t> got = Pass(c.view);
    ASSERT_FALSE(got.empty());
    const CFlowData::PassCounts counts = tool_->m_field.LastPass();
    std::vector<bool> chosen;
    if (c.dense) chosen = LastPerPixel(c);
    tool_->plain = true;
    tool_->chosen = c.dense ? &chosen : nullptr;
    const std::vector<uint8_t> want = Pass(c.view);
    tool_->chosen = nullptr;
    int lit = 0;
    for (size_t i = 0; i < got.size(); i += 3) lit += got[i] > 60 || got[i + 1] > 60 || got[i + 2] > 60;
    EXPECT_GT(lit, 100) << "nothing drawn";
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i]) {
        ADD_FAILURE() << "first pixel that differs: " << (i / 3) % kWidth << "," << (i / 3) / kWidth;
        break;
      }
    }
    EXPECT_GT(counts.arrows, 0u);
    EXPECT_LE(counts.arrows, uint64_t(kWidth) * kHeight);
    if (c.visitBound) {
      EXPECT_LE(counts.visited, c.visitBound) << "cells read";
    }
    if (c.dense) {
      // Arrows that start on one pixel leave the earlier ones out: the whole field differs.
      const std::vector<uint8_t> every = Pass(c.view);
      EXPECT_NE(want, every) << "no arrow was left out";
    }
    tool_->plain = false;
    toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/" + png, got, kWidth, kHeight);
  }

  qvtest::MainWindowTarget target_;
  CTestHost host_;
  PlainPiv* tool_ = nullptr;
};

// A smooth swirl of 1 to 6 pixels a frame, every few cells a longer or reversed one.
FlowVector Swirl(int32_t x, int32_t y) {
  const double a = x * 0.37 + y * 0.23, speed = 1 + 5 * std::fabs(std::sin(x * 0.11 + y * 0.07));
  FlowVector v{std::cos(a) * speed, std::sin(a) * speed};
  if ((x * 7 + y * 3) % 11 == 0) v = {-v.dx * 3, -v.dy * 3};  // outliers in length and direction
  if ((x + 2 * y) % 13 == 0) v = {0, 0};                        // cells without a vector
  return v;
}

TEST_F(FlowView, APassDrawsWhatTheFieldDrawnOneByOneShows)
{
  // A field of 150 x 110 cells of 8 pixels from (4, 6): 1204 x 886 picture pixels.  At 1600 %
  // from image pixel (800, 600) the window shows about 25 x 18 picture pixels, 3 x 3 cells: the
  // cells around them have vectors, and cells far left, right, above and below long vectors
  // that reach in, cross the window, or point away from it.
  const int32_t nx = 150, ny = 110;
  const View zoomed{0, 0, 41 * 16 - 1, 31 * 16 - 1, 800, 600, 840, 630, 16};
  auto reaching = [](int32_t x, int32_t y) -> FlowVector {
    if (x == 60 && y == 74) return {110, 0.5};     // from 312 pixels left, into the window
    if (x == 60 && y == 75) return {160, 2};       // from the left across the whole window
    if (x == 140 && y == 75) return {-110, -1};    // from the right, into it
    if (x == 140 && y == 76) return {-90, -1};     // from the right, ending short of it
    if (x == 100 && y == 20) return {0.3, 150};    // from above, into it
    if (x == 101 && y == 100) return {-0.2, -65};  // from below, into it
    if (x == 60 && y == 76) return {-110, 0};      // from the left, away from it
    if (x == 99 && y == 70) return {1e12, 3e11};   // so long it is held at the pixels' edge
    return std::abs(x - 100) < 12 && std::abs(y - 75) < 12 ? Swirl(x, y) : FlowVector{};
  };
  // Elsewhere a field of 60 x 45 cells: 484 x 366 picture pixels.
  const int32_t sx = 60, sy = 45;
  std::vector<FieldCase> cases = {
      {"zoom 1, the field past the window's right and bottom edges", 4, 6, 8, sx, sy, Swirl,
       {10, 20, 10 + 484 - 1, 20 + 366 - 1, 0, 0, 483, 365, 1}},
      {"zoom 1 scrolled, arrows across the left and top edges", 4, 6, 8, sx, sy, Swirl,
       {0, 0, 399, 299, 37, 45, 436, 344, 1}},
      {"1600 %, long arrows from far off reaching in and across", 4, 6, 8, nx, ny, reaching, zoomed},
      {"1600 %, coloured cells, a selected cell, outliers hidden", 4, 6, 8, nx, ny, reaching, zoomed, true, true, true,
       true, 99, 74},
      {"1600 %, without the grid, arrow zoom x10", 4, 6, 8, nx, ny, reaching, zoomed, false, false, false, false, -1,
       -1, 100},
      // Fitted: 484 x 366 into 150 x 113: cells 2.5 pixels apart.
      {"fitted, cells 2.5 pixels apart", 4, 6, 8, sx, sy, Swirl, {0, 0, 149, 112, 0, 0, 483, 365, 0}},
      {"fitted, coloured cells, outliers hidden, a selected cell", 4, 6, 8, sx, sy, Swirl,
       {0, 0, 149, 112, 0, 0, 483, 365, 0}, true, true, true, true, 20, 30},
      {"50 %, cells 4 pixels apart", 4, 6, 8, sx, sy, Swirl, {5, 7, 5 + 242 - 1, 7 + 183 - 1, 0, 0, 483, 365, -2},
       true, true, false, true, 3, 3},
      // Stretched: 484 wide into 150 (cells 2.5 pixels apart), 366 high into 366.
      {"stretched over the view", 4, 6, 8, sx, sy, Swirl, {0, 0, 149, 365, 0, 0, 483, 365, -1}, true},
  };
  // Cells closer than a pixel: a field of 128 x 128 cells of 1 pixel fitted into 50 x 50 (0.39
  // of a pixel apart), each option, and a field of 96 x 96 at 1600 %, which reads the cells
  // around the window alone.
  auto sparse = [](int32_t x, int32_t y) -> FlowVector {
    if (y % 3 == 1 || (x / 7) % 5 == 2) return {0, 0};  // rows and stripes without vectors
    return Swirl(x, y);
  };
  const View fitted{100, 50, 149, 99, 0, 0, 129, 129, 0};
  cases.push_back({"cells 0.39 of a pixel apart", 2, 2, 1, 128, 128, Swirl, fitted, false, true, false, false, -1, -1,
                   30, true, 2 * 50 * 50 + 4000});
  cases.push_back({"cells 0.39 of a pixel apart, empty rows and stripes, outliers hidden, coloured cells", 2, 2, 1, 128,
                   128, sparse, fitted, true, true, true, true, 50, 50, 30, true, 0});
  cases.push_back({"9,216 cells at 1600 %", 4, 6, 8, 96, 96, Swirl, {0, 0, 41 * 16 - 1, 31 * 16 - 1, 380, 380,
                   420, 410, 16}, true, true, false, false, -1, -1, 30, false, 3000});
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    ASSERT_NO_FATAL_FAILURE(ExpectPassAsDrawnOneByOne(cases[k], "flow_view_" + std::to_string(k) + ".png"));
  }
}

// A field may hold any double: vectors that are not finite (a division by nothing, a track
// file's), the largest finite ones, whose lengths and arrows overflow to infinity, signed zeros
// and denormals.  Their arrows' points are held at the 32-bit edges of the pixels (where a head's
// corners come out as not a number, at the lowest); each is drawn as the plain drawing draws it,
// at each zoom of the table above and three arrow zooms.  A vector that is not a number, alone
// in its block of cells far right of the window, still draws its line across it: its length
// counts as endless in the block table.
TEST_F(FlowView, AVectorOfAnyDoubleIsDrawnAsOneByOne)
{
  const double inf = HUGE_VAL, nan = std::nan(""), big = DBL_MAX, tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<FlowVector> odd = {
      {inf, -inf},  {inf, 0},          {1e308, -1e308},        {inf, inf},        {-inf, inf},     {-inf, -inf},
      {0, inf},     {0, -inf},         {nan, 0},               {0, nan},          {nan, nan},      {nan, -inf},
      {big, big},   {-big, big},       {1.7e308, 1.7e308},     {1e308, 1e308},    {-0.0, 2},       {3, -0.0},
      {-0.0, -0.0}, {tiny, 0},         {-tiny, tiny},          {DBL_MIN / 2, -DBL_MIN}, {1e-300, 1e300}, {1e12, -3e11},
      {2.5, -1.5}};
  // 40 x 30 cells of 8 pixels from (4, 6): 324 x 246 picture pixels.  The odd vectors one cell in
  // seven of the first 32 columns, on and off every view; the last 8 columns hold one vector that
  // is not a number, at cell (36, 13), in a block of its own.
  auto spread = [&](int32_t x, int32_t y) -> FlowVector {
    if (x == 36 && y == 13) return {nan, 0};
    if (x >= 32 || (x + 3 * y) % 7 != 0) return {};
    return odd[size_t(x + 40 * y) % odd.size()];
  };
  const std::pair<const char*, View> views[] = {
      {"zoom 1", {10, 20, 10 + 324 - 1, 20 + 246 - 1, 0, 0, 323, 245, 1}},
      {"1600 %", {0, 0, 41 * 16 - 1, 31 * 16 - 1, 100, 100, 140, 130, 16}},
      {"fitted", {0, 0, 149, 112, 0, 0, 323, 245, 0}},
      {"50 %", {5, 7, 5 + 162 - 1, 7 + 123 - 1, 0, 0, 323, 245, -2}},
      {"stretched", {0, 0, 149, 245, 0, 0, 323, 245, -1}},
  };
  int k = 0;
  for (const auto& [name, view] : views)
    for (const int32_t arrowZoom : {1, 30, 100}) {
      // Coloured cells at x3, outliers hidden at x10; the selected cell holds {inf, -inf}.
      char zoomText[16];
      std::snprintf(zoomText, sizeof zoomText, "%.1f", arrowZoom / 10.0);
      FieldCase c{std::string(name) + ", arrows x" + zoomText, 4, 6, 8, 40, 30, spread, view,
                  arrowZoom == 30, true, arrowZoom == 100, arrowZoom == 100, 0, 0, arrowZoom};
      SCOPED_TRACE(c.name);
      ASSERT_NO_FATAL_FAILURE(ExpectPassAsDrawnOneByOne(c, "flow_view_odd_" + std::to_string(k++) + ".png"));
    }
}

}  // namespace

// ---- the grid lines of a grid of INT32_MAX cells -----------------------------------------

namespace {

// The main window's converters, counting their calls, with an exception once the calls pass
// the limit: a drawing that would not end ends the case instead.
struct TooManyCalls {};
int64_t g_gridCalls = 0, g_gridCallLimit = 0;
double CountedGlX(int32_t x) {
  if (++g_gridCalls > g_gridCallLimit) throw TooManyCalls{};
  return PixelToGlX(x);
}
double CountedGlY(int32_t y) {
  if (++g_gridCalls > g_gridCallLimit) throw TooManyCalls{};
  return PixelToGlY(y);
}


// Arrows from cells about the window's middle, each along its own direction of whole steps, 10^3,
// 10^6 and 10^8 picture pixels long (their heads, from half their length on, off the window), at
// zoom 1 and 1600 %: one picture, the pass's and the field's drawn one by one, as a shaft to a
// far point draws where it crosses the window.
TEST_F(FlowView, ArrowsToFarPointsDrawAsToNearOnes)
{
  const std::pair<const char*, View> views[] = {
      {"zoom 1", {0, 0, kWidth - 1, kHeight - 1, 0, 0, kWidth - 1, kHeight - 1, 1}},
      {"1600 %", {0, 0, 41 * 16 - 1, 31 * 16 - 1, 180, 140, 220, 170, 16}},
  };
  for (const auto& [name, view] : views) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> first;
    for (double length : {1e3, 1e6, 1e8}) {
      SCOPED_TRACE(std::to_string(int64_t(length)) + " pixels long");
      // 10 x 8 cells of 8 pixels about the window's middle (picture pixels 160 to 240, 118 to
      // 182), their middles on whole pixels.
      auto vector = [&](int32_t x, int32_t y) -> FlowVector {
        const uint32_t h = uint32_t(x * 31 + y * 17) * 2654435761u;
        const int32_t a = int32_t(h >> 24 & 15) % 13 - 6, b = int32_t(h >> 16 & 15) % 13 - 6;
        if (a == 0 && b == 0) return {1000, 0};
        const double k = std::ceil(length / std::max(std::abs(a), std::abs(b)));
        return {a * k, b * k};
      };
      const FieldCase c{"far arrows", 160, 118, 8, 10, 8, vector, view, false, false};
      ASSERT_NO_FATAL_FAILURE(Lay(c));
      tool_->m_zoom.m_position = 10;  // x1.0: the ends on whole pixels
      for (bool plain : {false, true}) {
        tool_->plain = plain;
        const std::vector<uint8_t> got = Pass(view);
        tool_->plain = false;
        ASSERT_FALSE(got.empty());
        if (first.empty()) {
          first = got;
          int lit = 0;
          for (size_t i = 0; i < got.size(); i += 3) lit += got[i] > 60 || got[i + 1] > 60 || got[i + 2] > 60;
          EXPECT_GT(lit, 1000) << "nothing drawn";
          toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/flow_view_far_" + std::to_string(&view - &views[0].second) +
                                    ".png",
                                got, kWidth, kHeight);
        }
        int64_t differ = 0;
        for (size_t i = 0; i < got.size(); ++i) differ += got[i] != first[i];
        EXPECT_EQ(differ, 0) << (plain ? "drawn one by one" : "the pass")
                             << ": bytes that differ from the arrows 1,000 pixels long";
      }
    }
  }
}

// An arrow's head reaches as far as its end and half its shaft back: at a high zoom a long
// vector's head crosses the window with its three corners far off.  A head one of whose sides
// - at 45 degrees to the view's axes, so its ends lie on one diagonal at every length - crosses
// the window, its tip and that corner on either side of it, the other side and the base beyond
// the window, draws the same pixels with its corners 10^3, 10^6 and 10^8 pixels from the tip.
// (The shaft lies inside the head there.)
TEST_F(FlowView, AHeadWithFarCornersDrawsAsWithNearOnes)
{
  const View view{0, 0, kWidth - 1, kHeight - 1, 0, 0, kWidth - 1, kHeight - 1, 1};
  struct HeadCase {
    const char* name;
    int32_t crossX;  // where the side crosses the window's top row
    int32_t across;  // the side's step across per step down: 1 or -1
    double toward;   // the direction from the tip to the start, in degrees (view y down)
    int corner;      // the corner on the side (0 or 1, as ArrowHead gives them)
  };
  // The start at 60 degrees from the tip: the first corner at 45, the second at 75, which
  // passes the window's lower left corner; mirrored, the second corner at 135.
  const HeadCase cases[] = {
      {"side at 45 degrees", 100, 1, 60, 0},
      {"side at 135 degrees", kWidth - 1 - 100, -1, 120, 1},
  };
  for (const HeadCase& h : cases) {
    SCOPED_TRACE(h.name);
    std::vector<uint8_t> first;
    for (double corner : {1e3, 1e6, 1e8}) {
      SCOPED_TRACE(std::to_string(int64_t(corner)) + " pixels from the tip");
      // The tip up the side's diagonal, half way from its corner.
      const double back = std::round(corner / (2 * std::sqrt(2.0)));
      const double a = h.toward * M_PI / 180, x2 = h.crossX - h.across * back, y2 = -back;
      const double x1 = x2 + 2 * corner * std::cos(a), y1 = y2 + 2 * corner * std::sin(a);
      // The corner on the diagonal: its view pixel as many pixels from the tip's across as down.
      const OverlayMapping m{&PixelToGlX, &PixelToGlY, view.vx0, view.vy0, view.vx1, view.vy1,
                             view.ix0, view.iy0, view.ix1, view.iy1, view.zoom};
      double c[4];
      ASSERT_EQ(1, CFlowData::ArrowHead(x1, y1, x2, y2, c));
      int32_t tx, ty, cx, cy;
      OverlayImageToView(m, x2, y2, &tx, &ty);
      OverlayImageToView(m, c[2 * h.corner], c[2 * h.corner + 1], &cx, &cy);
      ASSERT_EQ((int64_t(cx) - tx) * h.across, int64_t(cy) - ty) << "the corner is off the tip's diagonal";
      ASSERT_GT(int64_t(cy) - ty, int64_t(corner * 0.7)) << "the corner is near";
      tool_->only = [&](const OverlayMapping& mapping) {
        glColor3d(1, 1, 0);
        CFlowData::DrawArrow(mapping, x1, y1, x2, y2);
      };
      const std::vector<uint8_t> got = Pass(view);
      tool_->only = nullptr;
      ASSERT_FALSE(got.empty());
      if (first.empty()) {
        first = got;
        int lit = 0, dark = 0;
        for (size_t i = 0; i < got.size(); i += 3) (got[i] > 60 ? lit : dark) += 1;
        EXPECT_GT(lit, 1000) << "the head does not cross the window";
        EXPECT_GT(dark, 1000) << "the head's side does not cross the window";
        toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/flow_view_far_head_" + std::to_string(&h - cases) +
                                  ".png",
                              got, kWidth, kHeight);
        continue;
      }
      int64_t differ = 0;
      for (size_t i = 0; i < got.size(); ++i) differ += got[i] != first[i];
      EXPECT_EQ(differ, 0) << "bytes that differ from the head with its corners 1,000 pixels out";
    }
  }
}

}  // namespace

// A grid of INT32_MAX cells along an axis has INT32_MAX + 1 lines across it, one more than a
// 32-bit count reaches.  With its far edge in the window, at zoom 1 and at zoom 2, the grid
// gives the pixels of its lines that reach the window drawn one by one, every pixel, the last
// line among them, through no more lines than the window has rows and columns.
TEST_F(FlowView, AGridOfInt32MaxCellsDrawsItsLastLine)
{
  constexpr int32_t kMax = INT32_MAX;
  struct GridCase {
    std::string name;
    int32_t ox, oy, nx, ny;
    View view;
  };
  // The view at (10, 20) shows the picture from (0, 0); the far edges at picture x 50, y 40.
  const View zoom1{10, 20, 10 + 200 - 1, 20 + 150 - 1, 0, 0, 199, 149, 1};
  const View zoom2{10, 20, 10 + 200 - 1, 20 + 150 - 1, 0, 0, 99, 74, 2};
  const std::vector<GridCase> cases = {
      {"INT32_MAX rows", 5, 40 - kMax, 3, kMax, zoom1},
      {"INT32_MAX columns", 50 - kMax, 5, kMax, 3, zoom1},
      {"INT32_MAX rows and columns at zoom 2", 50 - kMax, 40 - kMax, kMax, kMax, zoom2},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const View& v = c.view;
    const OverlayMapping m{&CountedGlX, &CountedGlY, v.vx0, v.vy0, v.vx1, v.vy1, v.ix0, v.iy0, v.ix1, v.iy1, v.zoom};
    // One by one, the lines whose place in the picture lies within the window and a margin:
    // the others light none of its pixels.
    const int32_t z = v.zoom;
    const double lowX = v.ix0 - (v.vx0 + 8) / z, highX = v.ix0 + (kWidth + 8) / z;
    const double lowY = v.iy0 - (v.vy0 + 8) / z, highY = v.iy0 + (kHeight + 8) / z;
    auto plain = [&] {
      const double right = double(c.ox) + double(c.nx), bottom = double(c.oy) + double(c.ny);
      glColor3d(1, 1, 0);
      glBegin(GL_LINES);
      const int64_t j0 = std::max<int64_t>(0, int64_t(std::ceil(lowY)) - c.oy);
      const int64_t j1 = std::min<int64_t>(c.ny, int64_t(std::floor(highY)) - c.oy);
      for (int64_t j = j0; j <= j1; ++j) {
        double ax = c.ox, ay = double(c.oy) + double(j), bx = right, by = ay;
        OverlayImageToGl(m, &ax, &ay);
        OverlayImageToGl(m, &bx, &by);
        glVertex2d(ax, ay);
        glVertex2d(bx, by);
      }
      const int64_t i0 = std::max<int64_t>(0, int64_t(std::ceil(lowX)) - c.ox);
      const int64_t i1 = std::min<int64_t>(c.nx, int64_t(std::floor(highX)) - c.ox);
      for (int64_t i = i0; i <= i1; ++i) {
        double ax = double(c.ox) + double(i), ay = c.oy, bx = ax, by = bottom;
        OverlayImageToGl(m, &ax, &ay);
        OverlayImageToGl(m, &bx, &by);
        glVertex2d(ax, ay);
        glVertex2d(bx, by);
      }
      glEnd();
    };
    g_gridCalls = 0;
    g_gridCallLimit = INT64_MAX;
    const std::vector<uint8_t> want = qvtest::DrawnPass(target_.Screen(), plain);
    ASSERT_FALSE(want.empty());
    // A line per row and column of the window and a few more, each through the converters of
    // its two ends.
    const int64_t lines = kWidth + kHeight + 4;
    g_gridCalls = 0;
    g_gridCallLimit = 4 * lines;
    bool ended = true;
    const std::vector<uint8_t> got = qvtest::DrawnPass(target_.Screen(), [&] {
      try {
        CFlowData::DrawGrid(c.ox, c.oy, 1, c.nx, c.ny, m, 1, 1, 0);
      } catch (const TooManyCalls&) {
        glEnd();
        ended = false;
      }
    });
    ASSERT_TRUE(ended) << "the grid drew more than " << lines << " lines";
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i]) {
        ADD_FAILURE() << "first pixel that differs: " << (i / 3) % kWidth << "," << (i / 3) / kWidth;
        break;
      }
    }
    toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/flow_grid_" + std::to_string(&c - cases.data()) + ".png",
                          got, kWidth, kHeight);
  }
}
