// line_cut_test.cpp - the exact cuts of lines and convex polygons to the target's
// neighbourhood: far ends and corners along one course give the same vertices whatever their
// distance, moved points lie on the neighbourhood's edge and on their own line, near shapes
// pass as they are, shapes beyond the neighbourhood give nothing, and converters that are no
// mapping leave the points as converted.
#include "core/line_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A target of 512 x 512 pixels, pixel p at OpenGL p / 256 - 1: exact in doubles, so that a
// vertex gives back its view pixel exactly; the neighbourhood is pixels [-256, 768].
double GlX(int32_t x) { return x / 256.0 - 1; }
double GlY(int32_t y) { return 1 - y / 256.0; }
double PixelX(double g) { return (g + 1) * 256; }
double PixelY(double g) { return (1 - g) * 256; }
double Flat(int32_t) { return 0.5; }

struct Course {
  int32_t x, y;    // a pixel on it, near the target
  int32_t dx, dy;  // its step
};
const Course kCourses[] = {{100, 200, 3, 2}, {400, 10, -5, 1}, {0, 511, 1, -4}, {256, 256, 7, 3},
                           {-200, 700, 2, 9}, {300, 300, 1, 0}, {50, 450, 0, -1}, {511, 0, -1, 1}};

// How many steps from (x, y) take it at least out pixels away along the course's longer axis.
int64_t Steps(const Course& c, double out) {
  return int64_t(std::ceil(out / std::max(std::abs(c.dx), std::abs(c.dy))));
}

TEST(LineCut, FarEndsOnOneCourseGiveTheSameVertices) {
  for (const Course& c : kCourses) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    std::vector<double> first;
    for (double out : {1e3, 1e6, 1e8, 2e9}) {
      SCOPED_TRACE(out);
      const int64_t k = std::min(Steps(c, out), int64_t(INT32_MAX - 1000) / std::max(std::abs(c.dx), std::abs(c.dy)));
      const int32_t x0 = int32_t(c.x - k * c.dx), y0 = int32_t(c.y - k * c.dy);
      const int32_t x1 = int32_t(c.x + k * c.dx), y1 = int32_t(c.y + k * c.dy);
      double g[4];
      ASSERT_TRUE(LineCutToGl(&GlX, &GlY, x0, y0, x1, y1, g));
      const std::vector<double> got(g, g + 4);
      if (first.empty()) first = got;
      EXPECT_EQ(got, first);
      // Each end on the neighbourhood's edge and on the line, to the double nearest to it.
      for (int e = 0; e < 2; ++e) {
        const double px = PixelX(g[2 * e]), py = PixelY(g[2 * e + 1]);
        EXPECT_TRUE(px == -256 || px == 768 || py == -256 || py == 768) << px << "," << py;
        const long double off = (static_cast<long double>(px) - c.x) * c.dy - (static_cast<long double>(py) - c.y) * c.dx;
        EXPECT_LE(std::fabs(double(off)), 1e-10 * 1024 * (std::abs(c.dx) + std::abs(c.dy))) << px << "," << py;
      }
    }
  }
}

TEST(LineCut, NearLinesPassAndLinesBeyondGiveNothing) {
  double g[4];
  // Within the neighbourhood: as converted, the edge itself included.
  ASSERT_TRUE(LineCutToGl(&GlX, &GlY, -256, 768, 768, -256, g));
  EXPECT_EQ(std::vector<double>(g, g + 4), (std::vector<double>{GlX(-256), GlY(768), GlX(768), GlY(-256)}));
  // One end near, one far: the near one kept.
  ASSERT_TRUE(LineCutToGl(&GlX, &GlY, 10, 20, 10 + 3000000, 20 + 1000000, g));
  EXPECT_EQ(g[0], GlX(10));
  EXPECT_EQ(g[1], GlY(20));
  EXPECT_EQ(PixelX(g[2]), 768);
  // Beyond one side, along it, and past a corner.
  EXPECT_FALSE(LineCutToGl(&GlX, &GlY, -1000000, -300, 1000000, -300, g));
  EXPECT_FALSE(LineCutToGl(&GlX, &GlY, 800, -5000000, 800, 5000000, g));
  EXPECT_FALSE(LineCutToGl(&GlX, &GlY, 700, -2000000, 3000000, 1000000, g));
  // No mapping: the points as converted, a line all the same.
  ASSERT_TRUE(LineCutToGl(&Flat, &GlY, -2000000000, 0, 2000000000, 5, g));
  EXPECT_EQ(g[0], 0.5);
  EXPECT_FALSE(LineCutToGl(nullptr, &GlY, 0, 0, 1, 1, g));
}

TEST(PolygonCut, FarCornersOnOneCourseGiveTheSameCorners) {
  // Triangles with a corner near or far and the others far along fixed courses from it, each
  // at 10^3, 10^6 and 10^8 pixels.
  struct Triangle {
    const char* name;
    int32_t x, y;            // the first corner, near or far
    int32_t ax, ay, bx, by;  // the courses to the other two
    bool farFirst;           // the first corner moved out along -(a + b) too
  };
  const Triangle cases[] = {
      {"a wedge from a near corner", 300, 200, 5, 2, 1, 3, false},
      {"a wedge from off the target", -300, -100, 7, 3, 3, 7, false},
      {"a wedge from far off", 256, 256, 2, 1, 1, 4, true},
      {"a half plane", 256, 256, -1, 1, 1, 1, true},
  };
  for (const Triangle& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<double> first;
    for (double out : {1e3, 1e6, 1e8}) {
      SCOPED_TRACE(out);
      const int64_t k = int64_t(out / 4);
      const int64_t x0 = t.farFirst ? t.x - k * (t.ax + t.bx) : t.x, y0 = t.farFirst ? t.y - k * (t.ay + t.by) : t.y;
      const int32_t x[3] = {int32_t(x0), int32_t(x0 + 2 * k * t.ax), int32_t(x0 + 2 * k * t.bx)};
      const int32_t y[3] = {int32_t(y0), int32_t(y0 + 2 * k * t.ay), int32_t(y0 + 2 * k * t.by)};
      double g[2 * 7];
      const int32_t n = PolygonCutToGl(&GlX, &GlY, x, y, 3, g);
      ASSERT_GE(n, 3);
      const std::vector<double> got(g, g + 2 * n);
      // Every corner within the neighbourhood.
      for (int32_t i = 0; i < n; ++i) {
        EXPECT_GE(PixelX(g[2 * i]), -256);
        EXPECT_LE(PixelX(g[2 * i]), 768);
        EXPECT_GE(PixelY(g[2 * i + 1]), -256);
        EXPECT_LE(PixelY(g[2 * i + 1]), 768);
      }
      // At 10^3 the third side may still pass the neighbourhood: from 10^6 on, one shape.
      if (out < 2e3) continue;
      if (first.empty()) first = got;
      EXPECT_EQ(got, first);
    }
  }
}

TEST(PolygonCut, TheWholeNeighbourhoodNearShapesAndNothing) {
  double g[2 * 7];
  // A triangle around the whole neighbourhood: its four corners.
  const int32_t bx[3] = {-2000000000, 2000000000, 256}, by[3] = {-1000000, -1000000, 2000000000};
  ASSERT_EQ(4, PolygonCutToGl(&GlX, &GlY, bx, by, 3, g));
  for (int32_t i = 0; i < 4; ++i) {
    const double px = PixelX(g[2 * i]), py = PixelY(g[2 * i + 1]);
    EXPECT_TRUE((px == -256 || px == 768) && (py == -256 || py == 768)) << px << "," << py;
  }
  // Near: as converted, in order.
  const int32_t nx[3] = {0, 500, 100}, ny[3] = {0, 20, 400};
  ASSERT_EQ(3, PolygonCutToGl(&GlX, &GlY, nx, ny, 3, g));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g[2 * i], GlX(nx[i]));
    EXPECT_EQ(g[2 * i + 1], GlY(ny[i]));
  }
  // Wholly beyond one side, and beyond a corner with its edges crossing both sides' lines.
  const int32_t ox[3] = {-5000, -300, -100000}, oy[3] = {0, 10, 900000};
  EXPECT_EQ(0, PolygonCutToGl(&GlX, &GlY, ox, oy, 3, g));
  const int32_t cx[3] = {800, 3000000, 700}, cy[3] = {-3000000, -400, -300};
  EXPECT_EQ(0, PolygonCutToGl(&GlX, &GlY, cx, cy, 3, g));
  // Too few or too many corners.
  EXPECT_EQ(0, PolygonCutToGl(&GlX, &GlY, nx, ny, 2, g));
}

}  // namespace
