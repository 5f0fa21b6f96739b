// line_cut.cpp - exact cuts of lines and convex polygons to the neighbourhood of the target.
#include "core/line_cut.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using Wide = __int128;

// The view pixels [*lo, *hi] the converter g + s x puts within the reach, whole pixels
// outward; false when it is no mapping.
bool Reach(double g, double s, int64_t* lo, int64_t* hi) {
  if (!std::isfinite(g) || !std::isfinite(s) || s == 0) return false;
  double a = (-kLineCutReach - g) / s, b = (kLineCutReach - g) / s;
  if (a > b) std::swap(a, b);
  // Beyond 2^40 every 32-bit pixel is within it; the products below stay within 128 bits.
  constexpr double kMost = double(int64_t(1) << 40);
  *lo = int64_t(std::floor(std::clamp(a, -kMost, kMost)));
  *hi = int64_t(std::ceil(std::clamp(b, -kMost, kMost)));
  return true;
}

// num / den (den not 0) rounded once the same way for every num / den of one value: its whole
// part exact, its fraction the one division of two whole numbers below 2^53, correctly
// rounded, so the same rational gives the same double.
double Ratio(Wide num, Wide den) {
  if (den < 0) num = -num, den = -den;
  Wide whole = num / den, rest = num % den;
  if (rest < 0) rest += den, whole -= 1;
  return double(int64_t(whole)) + double(int64_t(rest)) / double(int64_t(den));
}

bool Near(double g) { return g >= -kLineCutReach && g <= kLineCutReach; }

// The neighbourhood in view pixels, from the converters.
struct Box {
  double gx, gy, sx, sy;
  int64_t lo[2], hi[2];
  bool Make(double (*toGlX)(int32_t), double (*toGlY)(int32_t)) {
    gx = toGlX(0), gy = toGlY(0), sx = toGlX(1) - gx, sy = toGlY(1) - gy;
    return Reach(gx, sx, &lo[0], &hi[0]) && Reach(gy, sy, &lo[1], &hi[1]);
  }
};

}  // namespace

bool LineCutToGl(double (*toGlX)(int32_t), double (*toGlY)(int32_t), int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1, double* out) {
  if (!toGlX || !toGlY) return false;
  out[0] = toGlX(x0), out[1] = toGlY(y0), out[2] = toGlX(x1), out[3] = toGlY(y1);
  if (Near(out[0]) && Near(out[1]) && Near(out[2]) && Near(out[3])) return true;
  Box box;
  if (!box.Make(toGlX, toGlY))
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]) && std::isfinite(out[3]);
  const int64_t* lo = box.lo;
  const int64_t* hi = box.hi;
  // The part of the line within [lo, hi] (Liang-Barsky in exact ratios t = num / den, den > 0,
  // of the line from a to a + d): from t0 to t1, each set by the edge at axis side[] (-1: an
  // end's own place).
  const int64_t a[2] = {x0, y0}, d[2] = {int64_t(x1) - x0, int64_t(y1) - y0};
  Wide n0 = 0, d0 = 1, n1 = 1, d1 = 1;
  int side0 = -1, side1 = -1;
  int64_t edge0 = 0, edge1 = 0;
  for (int k = 0; k < 2; ++k) {
    if (d[k] == 0) {
      if (a[k] < lo[k] || a[k] > hi[k]) return false;
      continue;
    }
    // Where it comes in and where it goes out along this axis.
    const int64_t in = d[k] > 0 ? lo[k] : hi[k], on = d[k] > 0 ? hi[k] : lo[k];
    const Wide den = d[k] > 0 ? d[k] : -d[k], nin = d[k] > 0 ? in - a[k] : a[k] - in,
               nout = d[k] > 0 ? on - a[k] : a[k] - on;
    if (nin * d0 > n0 * den) n0 = nin, d0 = den, side0 = k, edge0 = in;
    if (nout * d1 < n1 * den) n1 = nout, d1 = den, side1 = k, edge1 = on;
  }
  if (n0 * d1 > n1 * d0) return false;
  // A moved end: on the edge exactly, across it where the line meets it.
  auto moved = [&](int side, int64_t edge, double* gx, double* gy) {
    const int other = 1 - side;
    const double across = Ratio(Wide(a[other]) * d[side] + Wide(edge - a[side]) * d[other], d[side]);
    const double p[2] = {side == 0 ? double(edge) : across, side == 0 ? across : double(edge)};
    *gx = box.gx + p[0] * box.sx, *gy = box.gy + p[1] * box.sy;
  };
  if (side0 >= 0) moved(side0, edge0, &out[0], &out[1]);
  if (side1 >= 0) moved(side1, edge1, &out[2], &out[3]);
  return true;
}

namespace {

// A corner of the cut polygon: the view point (num[0] / den, num[1] / den), den > 0; the
// original corner it is (or -1); and the line its edge to the next corner lies on: an
// original edge (0 to n - 1, from corner i to corner i + 1) or an edge of the box
// (kBoxLine + 2 axis + side, side 0 the low one).
struct Corner {
  Wide num[2];
  Wide den;
  int32_t original;
  int32_t line;
};
constexpr int32_t kBoxLine = 100;

}  // namespace

int32_t PolygonCutToGl(double (*toGlX)(int32_t), double (*toGlY)(int32_t), const int32_t* x, const int32_t* y,
                       int32_t n, double* out) {
  if (!toGlX || !toGlY || n < 3 || n > kPolygonCutMost) return 0;
  bool near = true, finite = true;
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = toGlX(x[i]), out[2 * i + 1] = toGlY(y[i]);
    near = near && Near(out[2 * i]) && Near(out[2 * i + 1]);
    finite = finite && std::isfinite(out[2 * i]) && std::isfinite(out[2 * i + 1]);
  }
  if (near) return n;
  Box box;
  if (!box.Make(toGlX, toGlY)) return finite ? n : 0;
  // Sutherland-Hodgman against the box's four edges, each corner kept as an exact ratio and
  // each new one worked out from the original whole-number corners of the line it lies on
  // (or a box corner), never from corners already cut: every cut point is rounded once.
  constexpr int32_t kMost = kPolygonCutMost + 4;
  Corner a[kMost], b[kMost];
  int32_t count = n;
  for (int32_t i = 0; i < n; ++i) a[i] = {{x[i], y[i]}, 1, i, i};
  // Where the line holds the value v along axis k (the line not parallel to it).
  auto meet = [&](int32_t line, int k, int64_t v) {
    Corner c{};
    c.original = -1;
    if (line >= kBoxLine) {
      const int lk = (line - kBoxLine) / 2, side = (line - kBoxLine) % 2;
      c.num[lk] = side ? box.hi[lk] : box.lo[lk];
      c.num[k] = v;
      c.den = 1;
      return c;
    }
    const int32_t i = line, j = (line + 1) % n;
    const int64_t p[2] = {x[i], y[i]}, d[2] = {int64_t(x[j]) - x[i], int64_t(y[j]) - y[i]};
    const int o = 1 - k;
    Wide den = d[k], across = Wide(p[o]) * d[k] + Wide(v - p[k]) * d[o];
    if (den < 0) den = -den, across = -across;
    c.num[k] = Wide(v) * den;
    c.num[o] = across;
    c.den = den;
    return c;
  };
  for (int k = 0; k < 2; ++k)
    for (int side = 0; side < 2 && count > 0; ++side) {
      const int64_t v = side ? box.hi[k] : box.lo[k];
      auto inside = [&](const Corner& c) { return side ? c.num[k] <= Wide(v) * c.den : c.num[k] >= Wide(v) * c.den; };
      int32_t kept = 0;
      for (int32_t i = 0; i < count; ++i) {
        const Corner& p = a[i];
        const Corner& q = a[(i + 1) % count];
        const bool pin = inside(p), qin = inside(q);
        if (pin) b[kept++] = p;
        if (pin != qin) {
          Corner c = meet(p.line, k, v);
          // Leaving: the edge from the cut point on runs along the box's edge.
          c.line = pin ? kBoxLine + 2 * k + side : p.line;
          b[kept++] = c;
        }
      }
      count = kept;
      std::copy(b, b + count, a);
    }
  if (count < 3) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const Corner& c = a[i];
    if (c.original >= 0) {
      out[2 * i] = toGlX(x[c.original]), out[2 * i + 1] = toGlY(y[c.original]);
    } else {
      out[2 * i] = box.gx + Ratio(c.num[0], c.den) * box.sx;
      out[2 * i + 1] = box.gy + Ratio(c.num[1], c.den) * box.sy;
    }
  }
  return count;
}
