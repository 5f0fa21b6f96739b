// line_cut.h - lines and convex polygons between view pixels as OpenGL is given them, cut
// exactly to a neighbourhood of the target, however far their ends or corners lie.
//
//   kLineCutReach   the neighbourhood: OpenGL coordinates within [-reach, reach]
//   LineCutToGl     a line's two ends
//   PolygonCutToGl  a convex polygon's corners
//
// OpenGL keeps a vertex in floats, and a software rasteriser clips in floats and fixes a
// line's ends and a polygon's corners to a grid: a line to a point millions of pixels away is
// drawn up to pixels off its course where it crosses the target.  So a shape reaching beyond
// the target and half its size again on every side is cut to that neighbourhood first,
// exactly: where one of its lines meets the neighbourhood's edge is worked out from the whole
// numbers of its ends (128-bit products), rounded once, so that every two points on one line
// give the same vertices there, and the shape draws the same pixels whatever the distance of
// its far points.  Points within the neighbourhood are converted as they are.  Both converters
// are affine (ImageToView's pixels on the target); no OpenGL call is made here.
#pragma once
#include <cstdint>

constexpr double kLineCutReach = 2;

// The converters' coordinates of the ends of the line from (x0, y0) to (x1, y1) (out: x0, y0,
// x1, y1); false when no part of it lies within the neighbourhood.
bool LineCutToGl(double (*toGlX)(int32_t), double (*toGlY)(int32_t), int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1, double* out);

// The most corners PolygonCutToGl takes.
constexpr int32_t kPolygonCutMost = 8;
// The part within the neighbourhood of the convex polygon of the n corners (x[i], y[i]) (3 to
// kPolygonCutMost), in order: its corners' converter coordinates (x, y pairs) into out, room
// for n + 4 pairs; returns their number, 0 when fewer than three are left.
int32_t PolygonCutToGl(double (*toGlX)(int32_t), double (*toGlY)(int32_t), const int32_t* x, const int32_t* y,
                       int32_t n, double* out);
