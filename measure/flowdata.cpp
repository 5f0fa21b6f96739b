// flowdata.cpp - the vector field: grid and arrays, outlier flags, speed colours, drawing.
// Inside: speed texts - mapping - grid and arrays - flags and reach - colours and arrows -
// the grid lines - what the surface shows - drawing
#include "measure/flowdata.h"

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <new>

#include "app/filterctrl.h"
#include "measure/overlay_plan.h"

double FlowLength(const FlowVector& v, double scale)
{
  return std::sqrt((scale * v.dx) * (scale * v.dx) + (scale * v.dy) * (scale * v.dy));
}

void FlowSpeedHeader(wchar_t* out, uint64_t units, const wchar_t* unit, int64_t frameMicroseconds)
{
  if (!out || !units) return;
  // Not swprintf: a text longer than the buffer leaves it without its terminator (glibc),
  // and a calibration unit may take all 63 characters of its copy.
  const wchar_t* parts[2] = {unit && unit[0] ? unit : L"pixel", frameMicroseconds > 0 ? L"/s" : L"/frame"};
  uint64_t n = 0;
  for (const wchar_t* part : parts)
    for (const wchar_t* p = part; *p && n + 1 < units; ++p) out[n++] = *p;
  out[n] = 0;
}

int32_t FlowPerFrameDecimals(double scale)
{
  if (!(scale > 0) || !std::isfinite(scale)) return 3;
  // The tolerance keeps a scale that is a power of ten (0.1 is a little above it as a
  // double) from taking a decimal more.
  const double d = std::ceil(-std::log10(scale * 0.001) - 1e-9);
  return d < 1 ? 1 : d > 15 ? 15 : int32_t(d);
}

void FlowSpeedText(wchar_t* out, uint64_t units, const FlowVector& v, double scale, int64_t frameMicroseconds,
                   uint64_t sceneStep)
{
  if (!out || !units) return;
  const double frames = sceneStep > 0 ? double(sceneStep) : 1.0;
  const double l = FlowLength(v, scale);
  // Room for any double in full (309 digits, a sign, the decimals), then cut to fit out: a
  // text longer than swprintf's buffer would leave it without its terminator (glibc).
  wchar_t text[340];
  const int written = frameMicroseconds > 0
                          ? swprintf(text, 340, L"%.1lf", l * 1000000.0 / (double(frameMicroseconds) * frames))
                          : swprintf(text, 340, L"%.*lf", FlowPerFrameDecimals(scale), l / frames);
  if (written < 0) text[0] = 0;
  text[339] = 0;
  uint64_t n = 0;
  for (; text[n] && n + 1 < units; ++n) out[n] = text[n];
  out[n] = 0;
}

void CFlowData::TakeTiming(CFilterCtrl* host)
{
  frameMicroseconds = host ? int64_t(std::min<uint64_t>(host->GetSourceFrameIntervalUs(), INT64_MAX)) : 0;
  sceneStep = host ? host->GetSceneFrameStep() : 1;
}

void CFlowData::SpeedHeader(wchar_t* out, uint64_t units, const wchar_t* unit) const
{
  FlowSpeedHeader(out, units, unit, frameMicroseconds);
}

void CFlowData::SpeedText(wchar_t* out, uint64_t units, const FlowVector& v, double scale) const
{
  FlowSpeedText(out, units, v, scale, frameMicroseconds, sceneStep);
}

// ---- mapping --------------------------------------------------------------------------

namespace {

// One axis of an image point on the view, as whole window pixels before the converter:
// image origin off, scaled by the zoom code, view origin on, rounded half away from zero.
// Every drawing maps through it, so that what a pass plans of a point is where it is drawn.
double ViewPixel(double v, int32_t image0, int32_t image1, int32_t view0, int32_t view1, int32_t zoom)
{
  double p = v - image0;
  if (zoom == 0 || zoom == -1) {
    const double extent = double(image1) - image0 + 1;
    if (extent != 0) p *= (double(view1) - view0 + 1) / extent;
  } else if (zoom >= 2) {
    p *= zoom;
  } else if (zoom <= -2) {
    p /= -double(zoom);
  }
  return std::round(p + view0);
}

// The converters take whole pixels: a point far outside the view is held at the 32-bit
// edge rather than wrapped to the other side.
int32_t WholePixel(double v)
{
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return int32_t(v);
}

int32_t PixelX(const OverlayMapping& m, double x)
{
  return WholePixel(ViewPixel(x, m.imageX0, m.imageX1, m.viewX0, m.viewX1, m.zoom));
}

int32_t PixelY(const OverlayMapping& m, double y)
{
  return WholePixel(ViewPixel(y, m.imageY0, m.imageY1, m.viewY0, m.viewY1, m.zoom));
}

}  // namespace

int32_t OverlayImageToGl(const OverlayMapping& m, double* x, double* y)
{
  if (!m.toGlX || !m.toGlY || !x || !y) return 0;
  const int32_t px = PixelX(m, *x), py = PixelY(m, *y);
  *x = m.toGlX(px);
  *y = m.toGlY(py);
  return 1;
}

void OverlayImageToView(const OverlayMapping& m, double x, double y, int32_t* px, int32_t* py)
{
  *px = PixelX(m, x);
  *py = PixelY(m, y);
}

// ---- grid and arrays --------------------------------------------------------------------

CFlowData::~CFlowData() { Clear(); }

void CFlowData::Clear()
{
  free(vectors_);
  free(flags_);
  free(ready_);
  free(reach_);
  vectors_ = nullptr;
  flags_ = nullptr;
  ready_ = nullptr;
  reach_ = nullptr;
  levelCount_ = 0;
  reachPerFrame_ = 0;
  originX_ = originY_ = step_ = nx_ = ny_ = frames_ = 0;
}

// Blocks of 16 x 16 of the level below: a grid of 2^31 x 2^31 cells takes 8 levels.
constexpr int32_t kReachShift = 4;

int32_t CFlowData::Create(int32_t originX, int32_t originY, int32_t step, int32_t nx, int32_t ny, int32_t frames)
{
  Clear();
  if (originX < 0 || originY < 0 || step < 1 || nx < 1 || ny < 1 || frames < 1) return 0;
  const uint64_t cells = uint64_t(nx) * uint64_t(ny);
  if (cells > 0xFFFFFFFFull) return 0;
  const uint64_t entries = cells * uint64_t(frames);
  if (entries > 0xFFFFFFFFull) return 0;
  int64_t w = nx, h = ny;
  uint64_t at = 0;
  levelCount_ = 0;
  do {
    w = (w + (1 << kReachShift) - 1) >> kReachShift;
    h = (h + (1 << kReachShift) - 1) >> kReachShift;
    levels_[levelCount_++] = {int32_t(w), int32_t(h), at};
    at += uint64_t(w) * uint64_t(h);
  } while (w > 1 || h > 1);
  reachPerFrame_ = at;
  vectors_ = static_cast<FlowVector*>(calloc(size_t(entries), sizeof(FlowVector)));
  flags_ = static_cast<uint8_t*>(calloc(size_t(entries), 1));
  ready_ = static_cast<uint8_t*>(calloc(size_t(frames), 1));
  reach_ = static_cast<double*>(calloc(size_t(at) * size_t(frames), sizeof(double)));
  if (!vectors_ || !flags_ || !ready_ || !reach_) {
    Clear();
    return 0;
  }
  originX_ = originX;
  originY_ = originY;
  step_ = step;
  nx_ = nx;
  ny_ = ny;
  frames_ = frames;
  return 1;
}

int32_t CFlowData::CreateForImage(int32_t lastX, int32_t lastY, int32_t step, int32_t frames)
{
  if (step < 1 || lastX < 0 || lastY < 0 || lastX == INT32_MAX || lastY == INT32_MAX) {
    Clear();
    return 0;
  }
  const int32_t w = lastX + 1, h = lastY + 1;
  if (w < step || h < step || w / step < 3 || h / step < 3) {
    Clear();
    return 0;
  }
  const int32_t nx = w / step - 2, ny = h / step - 2;
  return Create((w - nx * step) / 2, (h - ny * step) / 2, step, nx, ny, frames);
}

FlowVector* CFlowData::GetVector(int32_t x, int32_t y, int32_t frame)
{
  if (!vectors_ || x < 0 || y < 0 || frame < 0 || x >= nx_ || y >= ny_ || frame >= frames_) return nullptr;
  return &vectors_[Index(x, y, frame)];
}

const FlowVector* CFlowData::GetVector(int32_t x, int32_t y, int32_t frame) const
{
  return const_cast<CFlowData*>(this)->GetVector(x, y, frame);
}

uint8_t CFlowData::GetFlags(int32_t x, int32_t y, int32_t frame) const
{
  if (!flags_ || !GetVector(x, y, frame)) return 0;
  return flags_[Index(x, y, frame)];
}

int32_t CFlowData::FlagsReady(int32_t frame) const
{
  return ready_ && frame >= 0 && frame < frames_ ? ready_[frame] : 0;
}

double CFlowData::AngleBetween(double ax, double ay, double bx, double by)
{
  if ((ax == 0 && ay == 0) || (bx == 0 && by == 0)) return 0.0;
  double c = (ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by));
  // Rounding can carry the cosine of (anti)parallel vectors past +-1, where arccos is NaN
  // and every comparison with the limit fails.
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  return std::acos(c);
}

uint8_t CFlowData::CheckVector(int32_t x, int32_t y, int32_t frame) const
{
  const FlowVector* v = GetVector(x, y, frame);
  if (!v || (v->dx == 0 && v->dy == 0)) return 0;
  static const int32_t kAround[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  double sum = 0.0;
  int32_t counted = 0, agree = 0, disagree = 0;
  for (const auto& d : kAround) {
    const FlowVector* n = GetVector(x + d[0], y + d[1], frame);
    if (!n || (n->dx == 0 && n->dy == 0)) continue;
    sum += std::hypot(n->dx, n->dy);
    ++counted;
    if (AngleBetween(v->dx, v->dy, n->dx, n->dy) >= angleLimit) ++disagree;
    else ++agree;
  }
  uint8_t flags = 0;
  if (counted < 3) {
    if (counted >= 1 && agree == 0) flags |= kFlowDirectionOutlier;
  } else if (2 * agree < disagree) {
    flags |= kFlowDirectionOutlier;
  }
  if (counted > 0 && std::hypot(v->dx, v->dy) >= sum / counted * lengthRatio) flags |= kFlowLengthOutlier;
  return flags;
}

void CFlowData::CheckFrame(int32_t frame)
{
  if (!HasGrid() || !flags_ || !ready_ || frame < -1 || frame >= frames_) return;
  const int32_t first = frame < 0 ? 0 : frame, last = frame < 0 ? frames_ - 1 : frame;
  for (int32_t f = first; f <= last; ++f) {
    // The test reads no flags, so one pass gives what repeating until nothing changes would.
    for (int32_t y = 0; y < ny_; ++y)
      for (int32_t x = 0; x < nx_; ++x) flags_[Index(x, y, f)] = CheckVector(x, y, f);
    MeasureReach(f);
    ready_[f] = 1;
  }
}

void CFlowData::MeasureReach(int32_t frame)
{
  if (!reach_ || !HasGrid() || frame < 0 || frame >= frames_) return;
  double* table = reach_ + uint64_t(frame) * reachPerFrame_;
  std::fill(table, table + reachPerFrame_, 0.0);
  const ReachLevel& base = levels_[0];
  for (int32_t y = 0; y < ny_; ++y) {
    double* row = table + base.at + uint64_t(y >> kReachShift) * uint64_t(base.width);
    const FlowVector* v = vectors_ + Index(0, y, frame);
    for (int32_t x = 0; x < nx_; ++x) {
      double length = std::hypot(v[x].dx, v[x].dy);
      // A vector that is not finite may put its arrow anywhere.
      if (!(length <= DBL_MAX)) length = HUGE_VAL;
      double& block = row[x >> kReachShift];
      if (length > block) block = length;
    }
  }
  for (int32_t k = 1; k < levelCount_; ++k) {
    const ReachLevel &below = levels_[k - 1], &level = levels_[k];
    for (int64_t j = 0; j < below.height; ++j)
      for (int64_t i = 0; i < below.width; ++i) {
        const double length = table[below.at + uint64_t(j) * uint64_t(below.width) + uint64_t(i)];
        double& block = table[level.at + uint64_t(j >> kReachShift) * uint64_t(level.width) + uint64_t(i >> kReachShift)];
        if (length > block) block = length;
      }
  }
}

void CFlowData::ClearFlags()
{
  if (!HasGrid() || !flags_ || !ready_) return;
  const uint64_t entries = uint64_t(nx_) * uint64_t(ny_) * uint64_t(frames_);
  for (uint64_t i = 0; i < entries; ++i) flags_[i] = 0;
  for (int32_t f = 0; f < frames_; ++f) ready_[f] = 0;
}

void CFlowData::ClearFrameFlags(int32_t frame)
{
  if (!HasGrid() || !flags_ || !ready_ || frame < 0 || frame >= frames_) return;
  for (int32_t y = 0; y < ny_; ++y)
    for (int32_t x = 0; x < nx_; ++x) flags_[Index(x, y, frame)] = 0;
  MeasureReach(frame);
  ready_[frame] = 1;
}

void CFlowData::SpeedColor(const FlowVector& v, double b, double rgb[3]) const
{
  const double frames = sceneStep > 1 ? double(sceneStep) : 1.0;
  const double l = std::hypot(v.dx, v.dy) / frames, c1 = colorBase, c2 = colorStep;
  if (l <= c1) rgb[0] = 0, rgb[1] = 0, rgb[2] = b;
  else if (l <= c1 + c2) rgb[0] = 0, rgb[1] = b, rgb[2] = 0;
  else if (l <= c1 + 2 * c2) rgb[0] = b, rgb[1] = b, rgb[2] = 0;
  else if (l <= c1 + 3 * c2) rgb[0] = b, rgb[1] = b / 2, rgb[2] = 0;
  else rgb[0] = b, rgb[1] = 0, rgb[2] = 0;
}

void CFlowData::SetSpeedColor(const FlowVector& v, double b) const
{
  double rgb[3];
  SpeedColor(v, b, rgb);
  glColor3d(rgb[0], rgb[1], rgb[2]);
}

int32_t CFlowData::ArrowHead(double x1, double y1, double x2, double y2, double c[4])
{
  if (x1 == x2 && y1 == y2) return 0;
  const double l = std::hypot(x2 - x1, y2 - y1) / 2, h = 3.14159265358979323846 / 12;
  if (x1 == x2) {
    c[0] = x1 + l * std::sin(h), c[1] = (y1 + y2) / 2, c[2] = x1 - l * std::sin(h), c[3] = (y1 + y2) / 2;
  } else if (y1 == y2) {
    c[0] = (x1 + x2) / 2, c[1] = y1 + l * std::sin(h), c[2] = (x1 + x2) / 2, c[3] = y1 - l * std::sin(h);
  } else {
    const double a = std::atan2(y1 - y2, x1 - x2);
    c[0] = x2 + l * std::cos(a - h), c[1] = y2 + l * std::sin(a - h);
    c[2] = x2 + l * std::cos(a + h), c[3] = y2 + l * std::sin(a + h);
  }
  return 1;
}

namespace {

// An arrow's four points in window pixels: start, end and the head's two corners; 0 when
// both ends are equal (nothing is drawn).
int32_t ArrowPixels(const OverlayMapping& m, double x1, double y1, double x2, double y2, int32_t px[4], int32_t py[4])
{
  double c[4];
  if (!CFlowData::ArrowHead(x1, y1, x2, y2, c)) return 0;
  px[0] = PixelX(m, x1), py[0] = PixelY(m, y1);
  px[1] = PixelX(m, x2), py[1] = PixelY(m, y2);
  px[2] = PixelX(m, c[0]), py[2] = PixelY(m, c[1]);
  px[3] = PixelX(m, c[2]), py[3] = PixelY(m, c[3]);
  return 1;
}

// The shaft as one line, the head as a filled triangle of the end and the corners.  A shaft
// whose ends round to one pixel, or a head whose corners round onto one line, has no pixel
// to light (a line lights none before it leaves its first pixel, a polygon none without an
// inside): left out, it costs nothing, which is most arrows of a field fitted to the view.
// Returns whether anything was drawn.
bool EmitArrow(const OverlayMapping& m, const int32_t px[4], const int32_t py[4])
{
  const bool shaft = px[0] != px[1] || py[0] != py[1];
  // Twice the head's signed area, exact: a vector that is not finite, or whose arrow overflows,
  // puts points at both 32-bit edges (a head's corners that are not a number at the lowest), so a
  // difference spans up to 2^32 - 1 and a product needs 65 bits.
  using Wide = __int128;
  const Wide area = Wide(int64_t(px[2]) - px[1]) * (int64_t(py[3]) - py[1]) -
                    Wide(int64_t(py[2]) - py[1]) * (int64_t(px[3]) - px[1]);
  // A long vector's shaft reaches millions of pixels off the window: given to OpenGL as the
  // trackers' lines are, drawn exactly where it crosses the window.
  double g[4];
  if (shaft && OverlayLineToGl(m.toGlX, m.toGlY, px[0], py[0], px[1], py[1], g)) {
    glBegin(GL_LINES);
    glVertex2d(g[0], g[1]);
    glVertex2d(g[2], g[3]);
    glEnd();
  }
  // The head's corners lie as far off as the end and half the shaft: cut the same way, each
  // cut point on its own edge's exact course.
  double h[2 * (3 + 4)];
  const int32_t corners = area != 0 ? OverlayPolygonToGl(m.toGlX, m.toGlY, px + 1, py + 1, 3, h) : 0;
  if (corners > 0) {
    glBegin(GL_POLYGON);
    for (int32_t i = 0; i < corners; ++i) glVertex2d(h[2 * i], h[2 * i + 1]);
    glEnd();
  }
  return shaft || area != 0;
}

}  // namespace

void CFlowData::DrawArrow(const OverlayMapping& m, double x1, double y1, double x2, double y2)
{
  int32_t px[4], py[4];
  if (!m.toGlX || !m.toGlY || !ArrowPixels(m, x1, y1, x2, y2, px, py)) return;
  EmitArrow(m, px, py);
}

// ---- what the surface shows -------------------------------------------------------------

namespace {

// The window pixels (as the converters take them) where a point may lie and a line or
// polygon through it still light a pixel of the surface: the clip volume of the current
// matrices, widened by how far a line (of the current width) reaches past its points, and
// then some.  A primitive whose points all lie beyond one side of it lights nothing.
struct ViewBox {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool Off(const int32_t* px, const int32_t* py, int32_t n) const {
    bool left = true, right = true, above = true, below = true;
    for (int32_t i = 0; i < n; ++i) {
      left = left && px[i] < x0;
      right = right && px[i] > x1;
      above = above && py[i] < y0;
      below = below && py[i] > y1;
    }
    return left || right || above || below;
  }
};

// False where the box cannot be known: converters that do not map pixels in proportion
// (checked far out on both sides), matrices that mix the axes or project.  The caller then
// draws everything, as one by one.
bool VisibleBox(const OverlayMapping& m, ViewBox* box)
{
  if (!m.toGlX || !m.toGlY) return false;
  GLint viewport[4] = {0, 0, 0, 0};
  GLdouble projection[16], model[16];
  GLfloat lineWidth = 1;
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, model);
  glGetFloatv(GL_LINE_WIDTH, &lineWidth);
  if (viewport[2] <= 0 || viewport[3] <= 0) return false;
  double c[16];  // projection x model, column-major
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += projection[k * 4 + r] * model[col * 4 + k];
      c[col * 4 + r] = sum;
    }
  // A point (gx, gy, 0, 1): clip x = c0 gx + c4 gy + c12, y = c1 gx + c5 gy + c13, w = c3 gx + c7 gy + c15.
  if (c[4] != 0 || c[1] != 0 || c[3] != 0 || c[7] != 0 || !(c[15] > 0)) return false;
  const double reach = 3.0 + std::max(1.0, double(lineWidth));  // window pixels
  auto axis = [&](PixelToGlFn to, double scale, double shift, int32_t pixels, double* lo, double* hi) {
    const double g0 = to(0), a = to(1) - g0;
    for (int32_t t : {1 << 20, -(1 << 20)}) {
      const double want = g0 + a * t, got = to(t);
      if (!(std::fabs(got - want) <= 1e-6 * (std::fabs(want) + 1))) return false;
    }
    const double k = scale * a / c[15], b = (scale * g0 + shift) / c[15];  // clip coordinate k p + b
    if (!(k != 0) || !std::isfinite(k) || !std::isfinite(b)) return false;
    double p0 = (-1 - b) / k, p1 = (1 - b) / k;
    if (p0 > p1) std::swap(p0, p1);
    const double unit = 2.0 / pixels / std::fabs(k);  // converter pixels a window pixel
    *lo = p0 - reach * unit;
    *hi = p1 + reach * unit;
    return std::isfinite(*lo) && std::isfinite(*hi);
  };
  return axis(m.toGlX, c[0], c[12], viewport[2], &box->x0, &box->x1) &&
         axis(m.toGlY, c[5], c[13], viewport[3], &box->y0, &box->y1);
}

// One axis of the grid on the view: the pixels of its cells' edges and centres, which do not
// decrease along the axis where Scale() is above 0.
struct GridAxis {
  int32_t origin = 0, step = 1, count = 0;
  int32_t image0 = 0, image1 = 0, view0 = 0, view1 = 0, zoom = 1;
  static GridAxis X(const OverlayMapping& m, int32_t origin, int32_t step, int32_t count) {
    return {origin, step, count, m.imageX0, m.imageX1, m.viewX0, m.viewX1, m.zoom};
  }
  static GridAxis Y(const OverlayMapping& m, int32_t origin, int32_t step, int32_t count) {
    return {origin, step, count, m.imageY0, m.imageY1, m.viewY0, m.viewY1, m.zoom};
  }
  // View pixels an image pixel.
  double Scale() const {
    if (zoom == 0 || zoom == -1) {
      const double extent = double(image1) - image0 + 1;
      return extent != 0 ? (double(view1) - view0 + 1) / extent : 1.0;
    }
    if (zoom >= 2) return zoom;
    if (zoom <= -2) return 1.0 / -double(zoom);
    return 1.0;
  }
  bool Ordered() const {
    const double s = Scale();
    return s > 0 && std::isfinite(s);
  }
  int32_t Pixel(double v) const { return WholePixel(ViewPixel(v, image0, image1, view0, view1, zoom)); }
  // The near edge of cell i (i = count: the grid's far edge), as the squares and lines have it.
  int32_t Edge(int64_t i) const { return Pixel(double(origin) + double(step) * double(i)); }
  // The centre of cell i, where its arrow starts (step / 2 a whole half).
  int32_t Start(int64_t i) const { return Pixel(double(origin) + double(step) * double(i) + step / 2); }
};

// For f not decreasing over [lo, hi]: the first i with f(i) >= e (hi + 1 when none).
template <typename F>
int64_t FirstAtLeast(const F& f, int64_t lo, int64_t hi, double e)
{
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (f(mid) >= e) hi = mid - 1;
    else lo = mid + 1;
  }
  return lo;
}

// The last j in [i, hi] with f(j) = f(i), by steps that double and then halve: a run of
// cells on one pixel costs the logarithm of its length.
template <typename F>
int64_t RunEnd(const F& f, int64_t i, int64_t hi)
{
  const int32_t e = f(i);
  int64_t lo = i, step = 1;
  while (lo + step <= hi && f(lo + step) <= e) {
    lo += step;
    step *= 2;
  }
  int64_t top = std::min(hi, lo + step - 1);
  while (lo < top) {
    const int64_t mid = lo + (top - lo + 1) / 2;
    if (f(mid) <= e) lo = mid;
    else top = mid - 1;
  }
  return lo;
}

// The first j in [lo, i] with f(j) = f(i).
template <typename F>
int64_t RunStart(const F& f, int64_t i, int64_t lo)
{
  const int32_t e = f(i);
  int64_t hi = i, step = 1;
  while (hi - step >= lo && f(hi - step) >= e) {
    hi -= step;
    step *= 2;
  }
  int64_t bottom = std::max(lo, hi - step + 1);
  while (bottom < hi) {
    const int64_t mid = bottom + (hi - bottom) / 2;
    if (f(mid) >= e) hi = mid;
    else bottom = mid + 1;
  }
  return hi;
}

// The cells of an axis whose square is at least a pixel wide and reaches [lo, hi], in order:
// a square whose edges round to one pixel has no pixel centre inside.  At most one a pixel.
void WideCells(const GridAxis& a, double lo, double hi, std::vector<int32_t>* out)
{
  out->clear();
  auto edge = [&](int64_t i) { return a.Edge(i); };
  // The first cell whose far edge reaches lo.
  int64_t k = std::max<int64_t>(FirstAtLeast(edge, 1, a.count, lo) - 1, 0);
  while (k < a.count) {
    k = RunEnd(edge, k, a.count);  // the last cell starting on this pixel is the wide one
    if (k >= a.count || edge(k) > hi) break;
    out->push_back(int32_t(k));
    ++k;
  }
}

}  // namespace

// ---- the grid lines ---------------------------------------------------------------------

int32_t CFlowData::DrawGrid(int32_t ox, int32_t oy, int32_t step, int32_t nx, int32_t ny, const OverlayMapping& m,
                            double red, double green, double blue)
{
  if (!m.toGlX || !m.toGlY || step < 1 || nx < 1 || ny < 1) return 0;
  const GridAxis ax = GridAxis::X(m, ox, step, nx), ay = GridAxis::Y(m, oy, step, ny);
  ViewBox box;
  const bool bounded = ax.Ordered() && ay.Ordered() && VisibleBox(m, &box);
  glColor3d(red, green, blue);
  glBegin(GL_LINES);
  if (bounded) {
    // One line per pixel row (column) the surface shows: lines of cells closer than a pixel
    // land on the same pixels, and a line drawn again in its colour changes nothing.
    const int32_t left = ax.Edge(0), right = ax.Edge(nx), top = ay.Edge(0), bottom = ay.Edge(ny);
    auto rowOf = [&](int64_t j) { return ay.Edge(j); };
    auto columnOf = [&](int64_t i) { return ax.Edge(i); };
    if (right >= box.x0 && left <= box.x1)
      for (int64_t j = FirstAtLeast(rowOf, 0, ny, box.y0); j <= ny && rowOf(j) <= box.y1; j = RunEnd(rowOf, j, ny) + 1) {
        const int32_t y = rowOf(j);
        glVertex2d(m.toGlX(left), m.toGlY(y));
        glVertex2d(m.toGlX(right), m.toGlY(y));
      }
    if (bottom >= box.y0 && top <= box.y1)
      for (int64_t i = FirstAtLeast(columnOf, 0, nx, box.x0); i <= nx && columnOf(i) <= box.x1;
           i = RunEnd(columnOf, i, nx) + 1) {
        const int32_t x = columnOf(i);
        glVertex2d(m.toGlX(x), m.toGlY(top));
        glVertex2d(m.toGlX(x), m.toGlY(bottom));
      }
  } else {
    const double right = double(ox) + double(nx) * step, bottom = double(oy) + double(ny) * step;
    // 64-bit counters: INT32_MAX cells along an axis have INT32_MAX + 1 lines.
    for (int64_t j = 0; j <= ny; ++j) {
      double ax0 = ox, ay0 = double(oy) + double(j) * step, bx = right, by = ay0;
      OverlayImageToGl(m, &ax0, &ay0);
      OverlayImageToGl(m, &bx, &by);
      glVertex2d(ax0, ay0);
      glVertex2d(bx, by);
    }
    for (int64_t i = 0; i <= nx; ++i) {
      double ax0 = double(ox) + double(i) * step, ay0 = oy, bx = ax0, by = bottom;
      OverlayImageToGl(m, &ax0, &ay0);
      OverlayImageToGl(m, &bx, &by);
      glVertex2d(ax0, ay0);
      glVertex2d(bx, by);
    }
  }
  glEnd();
  return 1;
}

// ---- drawing ------------------------------------------------------------------------------

int32_t CFlowData::Shown(int32_t x, int32_t y, int32_t frame, int32_t hideDirection, int32_t hideLength) const
{
  const FlowVector* v = GetVector(x, y, frame);
  if (!v || (v->dx == 0 && v->dy == 0)) return 0;
  uint8_t mask = 0;
  if (hideDirection) mask |= kFlowDirectionOutlier;
  if (hideLength) mask |= kFlowLengthOutlier;
  return (flags_[Index(x, y, frame)] & mask) == 0;
}

// The passes of one redraw over what the surface shows (see flowdata.h).
struct FlowDrawPass {
  CFlowData& f;
  const OverlayMapping& m;
  const ViewBox& box;
  GridAxis ax, ay;
  int32_t frame;
  uint8_t hide;
  const FlowVector* vectors;
  const uint8_t* flags;
  const double* reach;  // the scene's table

  bool ShownAt(uint64_t index) const {
    const FlowVector& v = vectors[index];
    return (v.dx != 0 || v.dy != 0) && (flags[index] & hide) == 0;
  }
  // Whether block (i, j) of level 0 holds any vector.
  bool Filled(int64_t x, int64_t y) const {
    const CFlowData::ReachLevel& base = f.levels_[0];
    return reach[base.at + uint64_t(y >> kReachShift) * uint64_t(base.width) + uint64_t(x >> kReachShift)] > 0;
  }

  // The cell squares: only cells at least a pixel wide and high on the surface have pixels.
  void Squares() {
    std::vector<int32_t>& columns = f.columns_;
    std::vector<int32_t> rows;
    WideCells(ax, box.x0, box.x1, &columns);
    WideCells(ay, box.y0, box.y1, &rows);
    const FlowVector* last = nullptr;
    for (int32_t y : rows) {
      const int32_t y0 = ay.Edge(y), y1 = ay.Edge(int64_t(y) + 1);
      for (int32_t x : columns) {
        ++f.lastPass_.visited;
        const uint64_t index = f.Index(x, y, frame);
        if (!ShownAt(index)) continue;
        last = &vectors[index];
        f.SetSpeedColor(*last, 0.5);
        const double gx0 = m.toGlX(ax.Edge(x)), gx1 = m.toGlX(ax.Edge(int64_t(x) + 1));
        const double gy0 = m.toGlY(y0), gy1 = m.toGlY(y1);
        glVertex2d(gx0, gy0);
        glVertex2d(gx1, gy0);
        glVertex2d(gx1, gy1);
        glVertex2d(gx0, gy1);
        ++f.lastPass_.squares;
      }
    }
    // The colour the squares leave is the last shown cell's, as when every cell is drawn.
    const FlowVector* v = LastShown();
    if (v && v != last) f.SetSpeedColor(*v, 0.5);
  }

  // The last cell of the scene in drawing order that is shown, by blocks from the end.
  const FlowVector* LastShown() const {
    for (int64_t y = int64_t(f.ny_) - 1; y >= 0; --y)
      for (int64_t x = int64_t(f.nx_) - 1; x >= 0; --x) {
        if (!Filled(x, y)) {
          x = (x >> kReachShift) << kReachShift;
          continue;
        }
        const uint64_t index = f.Index(int32_t(x), int32_t(y), frame);
        if (ShownAt(index)) return &vectors[index];
      }
    return nullptr;
  }

  // Whether an arrow of length up to `length` (image pixels, before the arrow zoom) from a
  // cell of columns c0..c1 and rows r0..r1 can light a pixel of the surface: each of its
  // points lies within length x zoom of its start on the picture, and within that on the
  // view scaled, plus a pixel for the rounding of both.
  bool Reaches(int64_t c0, int64_t c1, int64_t r0, int64_t r1, double length, double zoom) const {
    if (!(length > 0)) return false;  // no vector in the block
    const double r = length * zoom;
    if (!(r <= 1e300)) return true;
    const double rx = r * ax.Scale() * (1 + 1e-9) + 2, ry = r * ay.Scale() * (1 + 1e-9) + 2;
    return ax.Start(c1) + rx >= box.x0 && ax.Start(c0) - rx <= box.x1 && ay.Start(r1) + ry >= box.y0 &&
           ay.Start(r0) - ry <= box.y1;
  }

  // The arrows: the blocks of cells whose arrows can reach the surface, found from the
  // whole grid's block down; in them, per pixel the arrows start on, the last cell in
  // drawing order that is shown, drawn in drawing order when it reaches the surface.
  void Arrows(double arrowZoom) {
    const double zoom = std::fabs(arrowZoom);
    std::vector<uint64_t>& blocks = f.blocks_;  // row << 32 | column, of level 0
    blocks.clear();
    struct Node {
      int32_t level, i, j;
    };
    std::vector<Node> stack{{f.levelCount_ - 1, 0, 0}};
    while (!stack.empty()) {
      const Node n = stack.back();
      stack.pop_back();
      const CFlowData::ReachLevel& level = f.levels_[n.level];
      const int32_t shift = kReachShift * (n.level + 1);
      const int64_t c0 = int64_t(n.i) << shift, r0 = int64_t(n.j) << shift;
      const int64_t c1 = std::min<int64_t>(f.nx_, (int64_t(n.i) + 1) << shift) - 1;
      const int64_t r1 = std::min<int64_t>(f.ny_, (int64_t(n.j) + 1) << shift) - 1;
      const double length = reach[level.at + uint64_t(n.j) * uint64_t(level.width) + uint64_t(n.i)];
      if (!Reaches(c0, c1, r0, r1, length, zoom)) continue;
      if (n.level == 0) {
        blocks.push_back(uint64_t(n.j) << 32 | uint64_t(n.i));
        continue;
      }
      const CFlowData::ReachLevel& below = f.levels_[n.level - 1];
      const int32_t i1 = std::min(below.width, (n.i + 1) << kReachShift);
      const int32_t j1 = std::min(below.height, (n.j + 1) << kReachShift);
      for (int32_t j = n.j << kReachShift; j < j1; ++j)
        for (int32_t i = n.i << kReachShift; i < i1; ++i) stack.push_back({n.level - 1, i, j});
    }
    std::sort(blocks.begin(), blocks.end());

    const int64_t nx = f.nx_, ny = f.ny_;
    auto startX = [&](int64_t i) { return ax.Start(i); };
    auto startY = [&](int64_t i) { return ay.Start(i); };
    std::vector<uint64_t>& chosen = f.chosen_;
    std::vector<int32_t>& columns = f.columns_;  // block columns of a run of rows
    int64_t done = 0;  // rows before it are drawn
    size_t first = 0;  // the first block of a block row not wholly done
    while (first < blocks.size()) {
      const int64_t blockRow = int64_t(blocks[first] >> 32);
      if (std::min(ny, (blockRow << kReachShift) + (1 << kReachShift)) <= done) {
        ++first;
        continue;
      }
      const int64_t at = std::max(done, blockRow << kReachShift);
      // The rows whose arrows start on the pixel row of this one.
      const int64_t ya = RunStart(startY, at, 0), yb = RunEnd(startY, at, ny - 1);
      columns.clear();
      const auto from = std::lower_bound(blocks.begin() + long(first), blocks.end(), uint64_t(ya >> kReachShift) << 32);
      const auto to = std::lower_bound(from, blocks.end(), uint64_t((yb >> kReachShift) + 1) << 32);
      for (auto b = from; b != to; ++b) columns.push_back(int32_t(*b & 0xFFFFFFFFu));
      std::sort(columns.begin(), columns.end());
      columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
      chosen.clear();
      int64_t x = 0;
      for (int32_t column : columns) {
        const int64_t c0 = int64_t(column) << kReachShift, c1 = std::min(nx, c0 + (1 << kReachShift)) - 1;
        for (x = std::max(x, c0); x <= c1;) {
          // The columns whose arrows start on the pixel column of this one.
          const int64_t xa = RunStart(startX, x, 0), xb = RunEnd(startX, x, nx - 1);
          Choose(xa, xb, ya, yb);
          x = xb + 1;
        }
      }
      std::sort(chosen.begin(), chosen.end());
      for (uint64_t index : chosen) Draw(index, arrowZoom);
      done = yb + 1;
    }
    // The colour the arrows leave is the last shown cell's, as when every cell is drawn.
    if (const FlowVector* v = LastShown()) f.SetSpeedColor(*v, 1.0);
  }

  // The last cell in drawing order of columns xa..xb and rows ya..yb that is shown, into
  // chosen as its index within the scene.
  void Choose(int64_t xa, int64_t xb, int64_t ya, int64_t yb) {
    for (int64_t y = yb; y >= ya; --y)
      for (int64_t x = xb; x >= xa; --x) {
        if (!Filled(x, y)) {
          x = (x >> kReachShift) << kReachShift;
          continue;
        }
        ++f.lastPass_.visited;
        const uint64_t index = uint64_t(y) * uint64_t(f.nx_) + uint64_t(x);
        if (ShownAt(uint64_t(frame) * uint64_t(f.ny_) * uint64_t(f.nx_) + index)) {
          f.chosen_.push_back(index);
          return;
        }
      }
  }

  void Draw(uint64_t cell, double arrowZoom) {
    const int32_t x = int32_t(cell % uint64_t(f.nx_)), y = int32_t(cell / uint64_t(f.nx_));
    const FlowVector& v = vectors[f.Index(x, y, frame)];
    const double cx = double(f.originX_) + double(f.step_) * x + f.step_ / 2;
    const double cy = double(f.originY_) + double(f.step_) * y + f.step_ / 2;
    int32_t px[4], py[4];
    if (!ArrowPixels(m, cx, cy, cx + v.dx * arrowZoom, cy + v.dy * arrowZoom, px, py) || box.Off(px, py, 4)) return;
    f.SetSpeedColor(v, 1.0);
    if (EmitArrow(m, px, py)) ++f.lastPass_.arrows;
  }
};

int32_t CFlowData::Draw(int32_t cells, const OverlayMapping& m, int32_t frame, double arrowZoom, double red,
                        double green, double blue, int32_t hideDirection, int32_t hideLength)
{
  lastPass_ = {};
  // Vectors, flags and ready bytes are read only for a scene the field holds.
  const int32_t inside = HasGrid() && flags_ && ready_ && reach_ && frame >= 0 && frame < frames_;
  if (inside && !ready_[frame]) CheckFrame(frame);
  const uint8_t hide = uint8_t((hideDirection ? kFlowDirectionOutlier : 0) | (hideLength ? kFlowLengthOutlier : 0));
  ViewBox box;
  const GridAxis ax = GridAxis::X(m, originX_, step_, nx_), ay = GridAxis::Y(m, originY_, step_, ny_);
  // Without bounds (a mapping that is not in proportion, or no arrow zoom to bound the
  // arrows by) every cell is drawn, one by one.
  const bool bounded = inside && m.toGlX && m.toGlY && ax.Ordered() && ay.Ordered() && VisibleBox(m, &box);
  FlowDrawPass pass{*this, m, box, ax, ay, frame, hide, vectors_, flags_,
                    reach_ + (inside ? uint64_t(frame) * reachPerFrame_ : 0)};
  if (cells && inside && m.toGlX && m.toGlY) {
    glBegin(GL_QUADS);
    if (bounded) {
      pass.Squares();
    } else {
      for (int32_t y = 0; y < ny_; ++y) {
        for (int32_t x = 0; x < nx_; ++x) {
          ++lastPass_.visited;
          if (!Shown(x, y, frame, hideDirection, hideLength)) continue;
          SetSpeedColor(vectors_[Index(x, y, frame)], 0.5);
          double ax0 = double(originX_) + double(step_) * x, ay0 = double(originY_) + double(step_) * y;
          double bx = ax0 + step_, by = ay0 + step_;
          OverlayImageToGl(m, &ax0, &ay0);
          OverlayImageToGl(m, &bx, &by);
          glVertex2d(ax0, ay0);
          glVertex2d(bx, ay0);
          glVertex2d(bx, by);
          glVertex2d(ax0, by);
          ++lastPass_.squares;
        }
      }
    }
    if (selectedX >= 0 && selectedY >= 0 && selectedX < nx_ && selectedY < ny_) {
      glColor3d(0, 0.5, 0.5);
      double ax0 = double(originX_) + double(step_) * selectedX, ay0 = double(originY_) + double(step_) * selectedY;
      double bx = ax0 + step_, by = ay0 + step_;
      OverlayImageToGl(m, &ax0, &ay0);
      OverlayImageToGl(m, &bx, &by);
      glVertex2d(ax0, ay0);
      glVertex2d(bx, ay0);
      glVertex2d(bx, by);
      glVertex2d(ax0, by);
    }
    glEnd();
  }
  if (showGrid && HasGrid()) DrawGrid(originX_, originY_, step_, nx_, ny_, m, red, green, blue);
  if (!inside || !m.toGlX || !m.toGlY) return 1;
  auto centre = [&](int32_t x, int32_t y, double* cx, double* cy) {
    *cx = double(originX_) + double(step_) * x + step_ / 2;
    *cy = double(originY_) + double(step_) * y + step_ / 2;
  };
  if (bounded && std::isfinite(arrowZoom)) {
    pass.Arrows(arrowZoom);
  } else {
    for (int32_t y = 0; y < ny_; ++y) {
      for (int32_t x = 0; x < nx_; ++x) {
        ++lastPass_.visited;
        if (!Shown(x, y, frame, hideDirection, hideLength)) continue;
        const FlowVector& v = vectors_[Index(x, y, frame)];
        SetSpeedColor(v, 1.0);
        double cx, cy;
        centre(x, y, &cx, &cy);
        DrawArrow(m, cx, cy, cx + v.dx * arrowZoom, cy + v.dy * arrowZoom);
        ++lastPass_.arrows;
      }
    }
  }
  const FlowVector* s = GetVector(selectedX, selectedY, frame);
  if (s && (s->dx != 0 || s->dy != 0)) {
    glColor3d(0, 1, 1);
    double cx, cy;
    centre(selectedX, selectedY, &cx, &cy);
    DrawArrow(m, cx, cy, cx + s->dx * arrowZoom, cy + s->dy * arrowZoom);
  }
  return 1;
}
