// track_lines.cpp - the segments of many tracks filed by place, the pixels lines light as read
// back, and the plan of a pass over them.
// Inside: index - mask - plan
#include "measure/track_lines.h"

#include <GL/gl.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "measure/overlay_plan.h"

// ---- index ------------------------------------------------------------------------------

void TrackLineIndex::Clear()
{
  m_count = 0;
  m_filed.Free();
  m_start.clear();
  m_start.shrink_to_fit();
  m_boxes.clear();
  m_boxes.shrink_to_fit();
  m_list.clear();
  m_list.shrink_to_fit();
  m_levels.clear();
  m_tileX0 = m_tileY0 = m_x0 = m_y0 = 0;
  m_tileX1 = m_tileY1 = m_x1 = m_y1 = -1;
  ++m_generation;
}

void TrackLineIndex::Lay(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
  m_levels.clear();
  m_tileX0 = x0;
  m_tileY0 = y0;
  m_tileX1 = x1;
  m_tileY1 = y1;
  if (x0 > x1 || y0 > y1) {
    m_start.assign(1, 0);
    return;
  }
  const int64_t extent = std::max(x1 - x0, y1 - y0) + 1;
  // The finest tiles are 8 pixels square, or so large that the box is at most 257 of them
  // across: a pass at a high zoom visits a few of them, a pass over the whole picture does
  // not walk a table much larger than its segments.  Each coarser level doubles the tile, up
  // to one that holds the longest segment, or the largest whose ends fit 16 bits (longer
  // segments go to the list).
  int32_t shift = 3;
  while ((extent >> shift) > 256) ++shift;
  int64_t tiles = 0;
  while (shift <= kMaxShift) {
    Level level;
    level.shift = shift;
    level.nx = ((x1 - x0) >> shift) + 1;
    level.ny = ((y1 - y0) >> shift) + 1;
    level.first = tiles;
    tiles += level.nx * level.ny;
    m_levels.push_back(level);
    if ((int64_t(1) << shift) >= extent) break;
    ++shift;
  }
  m_start.assign(size_t(tiles) + 1, 0);
}

int64_t TrackLineIndex::TileOf(const TrackSegment& s, int32_t* cornerX, int32_t* cornerY) const
{
  const int64_t size = std::max(std::abs(int64_t(s.bx) - s.ax), std::abs(int64_t(s.by) - s.ay));
  size_t l = 0;
  while (l < m_levels.size() && (int64_t(1) << m_levels[l].shift) < size) ++l;
  if (l == m_levels.size()) return -1;
  const Level& level = m_levels[l];
  const int64_t tx = (std::min<int64_t>(s.ax, s.bx) - m_tileX0) >> level.shift;
  const int64_t ty = (std::min<int64_t>(s.ay, s.by) - m_tileY0) >> level.shift;
  if (cornerX) *cornerX = int32_t(m_tileX0 + (tx << level.shift));
  if (cornerY) *cornerY = int32_t(m_tileY0 + (ty << level.shift));
  return level.first + ty * level.nx + tx;
}

void TrackLineIndex::Corner(int64_t tile, int32_t* x, int32_t* y) const
{
  size_t l = 0;
  while (l + 1 < m_levels.size() && m_levels[l + 1].first <= tile) ++l;
  const Level& level = m_levels[l];
  const int64_t t = tile - level.first;
  *x = int32_t(m_tileX0 + ((t % level.nx) << level.shift));
  *y = int32_t(m_tileY0 + ((t / level.nx) << level.shift));
}

// ---- mask -------------------------------------------------------------------------------

void TrackLineMask::Clear(int32_t width, int32_t height)
{
  m_width = std::max(width, 0);
  m_height = std::max(height, 0);
  m_pixels.assign(size_t(m_width) * size_t(m_height), 0);
}

void TrackLineMask::Read()
{
  if (m_pixels.empty()) return;
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  m_read.resize(m_pixels.size());
  glReadPixels(0, 0, m_width, m_height, GL_RED, GL_UNSIGNED_BYTE, m_read.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  for (size_t i = 0; i < m_pixels.size(); ++i) m_pixels[i] = m_read[i] > 127 ? 255 : 0;
}

bool TrackLineMask::AllLit(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const
{
  if (x0 < 0 || y0 < 0 || x1 >= m_width || y1 >= m_height || x0 > x1 || y0 > y1) return false;
  for (int64_t y = y0; y <= y1; ++y) {
    const uint8_t* row = m_pixels.data() + y * m_width;
    for (int64_t x = x0; x <= x1; ++x)
      if (!row[x]) return false;
  }
  return true;
}

// ---- plan -------------------------------------------------------------------------------

namespace {

// The view pixel of image pixel (x, y): ImageToView, then to the middle of a magnified pixel.
void MapPoint(const TrackLineView& v, int32_t x, int32_t y, int32_t* outX, int32_t* outY)
{
  ImageToView(&x, &y, v.viewX0, v.viewY0, v.viewX1, v.viewY1, v.imageX0, v.imageY0, v.imageX1, v.imageY1, v.zoom);
  if (v.zoom > 1) {
    x = int32_t(uint32_t(x) + uint32_t(v.zoom / 2));
    y = int32_t(uint32_t(y) + uint32_t(v.zoom / 2));
  }
  *outX = x;
  *outY = y;
}

// Whether the mapping along one axis keeps every sum and product within 32 bits for image
// coordinates from lo to hi: it then never wraps, and a larger coordinate never maps to a
// smaller view pixel.  ImageToView wraps a far point of a hostile file onto the screen, and
// only a pass that walks every segment draws it there as the plain drawing does.
bool AxisIsMonotone(int64_t lo, int64_t hi, int32_t view0, int32_t view1, int32_t image0, int32_t image1,
                    int32_t zoom)
{
  const int64_t p0 = lo - image0, p1 = hi - image0;
  if (p0 < INT32_MIN || p1 > INT32_MAX) return false;
  const double most = double(std::max(std::abs(p0), std::abs(p1)));
  double reach = most;
  if (zoom == 0 || zoom == -1) {
    const double viewSpan = double(int32_t(uint32_t(view1) - uint32_t(view0) + 1u));
    const double imageSpan = double(int32_t(uint32_t(image1) - uint32_t(image0) + 1u));
    const double scale = viewSpan / imageSpan;
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    reach = most * scale + (scale > 2.0 ? std::trunc(scale * 0.5) : 0.0) + 1.0;
  } else if (zoom >= 2) {
    reach = most * zoom + zoom / 2;
  } else if (zoom <= -2) {
    reach = most / -double(zoom);
  }
  return reach + std::fabs(double(view0)) < 2147483000.0;
}

// The image coordinates from lo to hi whose view pixel lies within [from, to] (a monotone
// mapping): *first > *last when none does.
template <typename Map>
void VisibleRange(int64_t lo, int64_t hi, int64_t from, int64_t to, Map map, int64_t* first, int64_t* last)
{
  *first = 1;
  *last = 0;
  if (lo > hi || map(hi) < from || map(lo) > to) return;
  int64_t a = lo, b = hi;  // the first whose pixel reaches from
  while (a < b) {
    const int64_t m = a + (b - a) / 2;
    if (map(m) >= from) b = m;
    else a = m + 1;
  }
  int64_t c = a, d = hi;  // the last whose pixel is within to
  while (c < d) {
    const int64_t m = c + (d - c + 1) / 2;
    if (map(m) <= to) c = m;
    else d = m - 1;
  }
  if (map(a) > to) return;
  *first = a;
  *last = c;
}

// The largest viewport whose pixels a plan reads back: 64 MB of them kept aside meanwhile.
constexpr int64_t kMostMaskPixels = int64_t(1) << 24;

}  // namespace

bool TrackLinePlan::Key::operator==(const Key& o) const
{
  const TrackLineView &a = view, &b = o.view;
  return generation == o.generation && a.toGlX == b.toGlX && a.toGlY == b.toGlY && a.viewX0 == b.viewX0 &&
         a.viewY0 == b.viewY0 && a.viewX1 == b.viewX1 && a.viewY1 == b.viewY1 && a.imageX0 == b.imageX0 &&
         a.imageY0 == b.imageY0 && a.imageX1 == b.imageX1 && a.imageY1 == b.imageY1 && a.zoom == b.zoom &&
         a.surfaceWidth == b.surfaceWidth && a.surfaceHeight == b.surfaceHeight &&
         std::memcmp(viewport, o.viewport, sizeof viewport) == 0 && first == o.first && last == o.last &&
         from == o.from && backward == o.backward && query == o.query;
}

void TrackLinePlan::Window::Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t* wx0, int64_t* wy0,
                                int64_t* wx1, int64_t* wy1) const
{
  // A line whose ends lie well inside their pixels lights pixels within the box of those (a
  // pixel lit has its centre within half a pixel of the line across its run); ends nearer a
  // pixel's edge, a pixel more around it.
  const double ax = scaleX * x0 + offsetX, bx = scaleX * x1 + offsetX;
  const double ay = scaleY * y0 + offsetY, by = scaleY * y1 + offsetY;
  const int64_t margin = inside ? 0 : 1;
  *wx0 = int64_t(std::floor(std::min(ax, bx))) - margin;
  *wx1 = int64_t(std::floor(std::max(ax, bx))) + margin;
  *wy0 = int64_t(std::floor(std::min(ay, by))) - margin;
  *wy1 = int64_t(std::floor(std::max(ay, by))) + margin;
}

void TrackLinePlan::Render(const std::vector<int32_t>& batch)
{
  // Kept too: where they are fewer than the runs of their pixels, they are what a pass draws.
  m_lines.insert(m_lines.end(), batch.begin(), batch.end());
  if (!batch.empty()) {
    glBegin(GL_LINES);
    for (size_t i = 0; i + 3 < batch.size(); i += 4) {
      glVertex2d(m_key.view.toGlX(batch[i]), m_key.view.toGlY(batch[i + 1]));
      glVertex2d(m_key.view.toGlX(batch[i + 2]), m_key.view.toGlY(batch[i + 3]));
    }
    glEnd();
  }
  m_planned += int64_t(batch.size() / 4);
  m_mask.Read();
}

bool TrackLinePlan::BeginScratch(int32_t width, int32_t height)
{
  // What the pass has drawn so far, put back by EndScratch.
  try {
    m_saved.resize(size_t(width) * size_t(height) * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_saved.data());
  // The lines in white over black, every pixel of the viewport written as it comes; the way
  // lines are rasterised (width, smoothing, stipple) stays the pass's.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_COLOR_LOGIC_OP);
  glDisable(GL_DITHER);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor4f(1, 1, 1, 1);
  return true;
}

void TrackLinePlan::EndScratch(int32_t width, int32_t height)
{
  // The pixels as they were, each written back unchanged.
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glRasterPos2d(-1, -1);
  glPixelZoom(1, 1);
  glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_saved.data());
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  m_saved.clear();
  m_saved.shrink_to_fit();
}

void TrackLinePlan::Map(const TrackLineIndex& index, const TrackLineView& view)
{
  m_monotone = AxisIsMonotone(index.X0(), index.X1(), view.viewX0, view.viewX1, view.imageX0, view.imageX1, view.zoom) &&
               AxisIsMonotone(index.Y0(), index.Y1(), view.viewY0, view.viewY1, view.imageY0, view.imageY1, view.zoom);
  m_mapX0 = m_mapY0 = 0;
  m_mapX.clear();
  m_mapY.clear();
  if (!m_monotone) return;
  // The view pixels of the columns and rows of the picture and around it, looked up instead
  // of mapped for each end (a mapping that may wrap maps each end as ImageToView does).
  constexpr int64_t kMargin = 1024, kMost = int64_t(1) << 22;
  m_mapX0 = std::max(index.X0(), int64_t(std::min(view.imageX0, view.imageX1)) - kMargin);
  m_mapY0 = std::max(index.Y0(), int64_t(std::min(view.imageY0, view.imageY1)) - kMargin);
  const int64_t mapX1 =
      std::min({index.X1(), int64_t(std::max(view.imageX0, view.imageX1)) + kMargin, m_mapX0 + kMost - 1});
  const int64_t mapY1 =
      std::min({index.Y1(), int64_t(std::max(view.imageY0, view.imageY1)) + kMargin, m_mapY0 + kMost - 1});
  for (int64_t x = m_mapX0; x <= mapX1; ++x) {
    int32_t vx, vy;
    MapPoint(view, int32_t(x), view.imageY0, &vx, &vy);
    m_mapX.push_back(vx);
  }
  for (int64_t y = m_mapY0; y <= mapY1; ++y) {
    int32_t vx, vy;
    MapPoint(view, view.imageX0, int32_t(y), &vx, &vy);
    m_mapY.push_back(vy);
  }
}

void TrackLinePlan::Point(const TrackLineView& view, int32_t x, int32_t y, int32_t* vx, int32_t* vy) const
{
  const int64_t i = int64_t(x) - m_mapX0, j = int64_t(y) - m_mapY0;
  if (m_monotone && i >= 0 && i < int64_t(m_mapX.size()) && j >= 0 && j < int64_t(m_mapY.size())) {
    *vx = m_mapX[size_t(i)];
    *vy = m_mapY[size_t(j)];
  } else {
    MapPoint(view, x, y, vx, vy);
  }
}

void TrackLinePlan::Visible(const TrackLineIndex& index, const TrackLineView& view, int64_t x0, int64_t y0,
                            int64_t x1, int64_t y1, int64_t* rx0, int64_t* ry0, int64_t* rx1, int64_t* ry1) const
{
  auto mapX = [&](int64_t x) {
    int32_t vx, vy;
    Point(view, int32_t(x), view.imageY0, &vx, &vy);
    return int64_t(vx);
  };
  auto mapY = [&](int64_t y) {
    int32_t vx, vy;
    Point(view, view.imageX0, int32_t(y), &vx, &vy);
    return int64_t(vy);
  };
  VisibleRange(index.X0(), index.X1(), x0, x1, mapX, rx0, rx1);
  VisibleRange(index.Y0(), index.Y1(), y0, y1, mapY, ry0, ry1);
}

bool TrackLinePlan::Covering(const TrackLineIndex& index, const TrackLineView& view, const TrackLineQuery& query,
                             int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t id, size_t most,
                             std::vector<int32_t>* out) const
{
  out->clear();
  if (!m_valid || index.Empty() || query.first > query.last || !view.toGlX || !view.toGlY) return true;
  // A line lights pixels up to its slack past its ends' box.
  const int64_t slack = kOverlayLineSlack;
  const int64_t bx0 = int64_t(x0) - slack, by0 = int64_t(y0) - slack;
  const int64_t bx1 = int64_t(x1) + slack, by1 = int64_t(y1) + slack;
  int64_t rx0 = index.X0(), ry0 = index.Y0(), rx1 = index.X1(), ry1 = index.Y1();
  if (m_monotone) {
    Visible(index, view, bx0, by0, bx1, by1, &rx0, &ry0, &rx1, &ry1);
    if (rx0 > rx1 || ry0 > ry1) return true;
  }
  const std::vector<int32_t>* from = query.from;
  bool few = true;
  auto segment = [&](const TrackSegment& s) {
    if (!few || s.id < id) return;
    if (std::max(s.ax, s.bx) < rx0 || std::min(s.ax, s.bx) > rx1 || std::max(s.ay, s.by) < ry0 ||
        std::min(s.ay, s.by) > ry1)
      return;
    if (from && (s.id < 0 || size_t(s.id) >= from->size() || s.scene - 1 < (*from)[size_t(s.id)])) return;
    int32_t ax, ay, bx, by;
    Point(view, s.ax, s.ay, &ax, &ay);
    Point(view, s.bx, s.by, &bx, &by);
    if (query.backward) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    if (ax == bx && ay == by) return;
    if (std::max(ax, bx) < bx0 || std::min(ax, bx) > bx1 || std::max(ay, by) < by0 || std::min(ay, by) > by1) return;
    if (out->size() / 4 >= most) {
      few = false;
      return;
    }
    out->insert(out->end(), {ax, ay, bx, by});
  };
  index.Visit(
      rx0, ry0, rx1, ry1, query.first, query.last,
      [&](const TrackLineIndex::Tile& tile) {
        for (const TrackLineIndex::Filed* f = tile.begin; f != tile.end && few; ++f) segment(tile.At(f));
      },
      segment);
  return few;
}

void TrackLinePlan::Plan(const TrackLineIndex& index, const TrackLineView& view, const TrackLineQuery& query)
{
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  Key key{};
  key.generation = index.Generation();
  key.view = view;
  std::memcpy(key.viewport, viewport, sizeof key.viewport);
  key.first = query.first;
  key.last = query.last;
  key.from = query.from != nullptr;
  key.backward = query.backward;
  key.query = query.key;
  if (m_valid && key == m_key) return;
  m_valid = false;
  m_key = key;
  m_lines.clear();
  m_runs.clear();
  m_masked = false;
  m_visited = 0;
  m_planned = 0;
  if (index.Empty() || !view.toGlX || !view.toGlY || query.first > query.last) {
    m_valid = true;
    return;
  }

  // The image pixels whose view pixels may reach the surface; every segment when the mapping
  // may wrap, or the surface is not known.
  int64_t rx0 = index.X0(), ry0 = index.Y0(), rx1 = index.X1(), ry1 = index.Y1();
  const bool known = view.surfaceWidth > 0 && view.surfaceHeight > 0;
  Map(index, view);
  if (known && m_monotone) {
    const int64_t slack = kOverlayLineSlack;
    Visible(index, view, -slack, -slack, view.surfaceWidth - 1 + slack, view.surfaceHeight - 1 + slack, &rx0, &ry0,
            &rx1, &ry1);
    if (rx0 > rx1 || ry0 > ry1) {
      m_valid = true;
      return;
    }
  }
  auto point = [&](int32_t x, int32_t y, int32_t* vx, int32_t* vy) { Point(view, x, y, vx, vy); };

  // Where the converters put view pixels in the viewport: the pixels a line may light are
  // looked up there.
  const int32_t width = viewport[2], height = viewport[3];
  {
    const double x0 = (view.toGlX(0) + 1) * width / 2, x1 = (view.toGlX(1) + 1) * width / 2;
    const double y0 = (view.toGlY(0) + 1) * height / 2, y1 = (view.toGlY(1) + 1) * height / 2;
    m_window = {x1 - x0, x0, y1 - y0, y0};
    const double fx = x0 - std::floor(x0), fy = y0 - std::floor(y0);
    m_window.inside = fx >= 0.125 && fx <= 0.875 && fy >= 0.125 && fy <= 0.875;
  }
  // A pixel of the view a pixel of the viewport, the same offset into it everywhere.
  const double farX = (view.toGlX(1000) + 1) * width / 2, farY = (view.toGlY(1000) + 1) * height / 2;
  const bool affine = std::isfinite(m_window.scaleX) && std::isfinite(m_window.scaleY) &&
                      std::fabs(std::fabs(m_window.scaleX) - 1) < 1e-6 &&
                      std::fabs(std::fabs(m_window.scaleY) - 1) < 1e-6 &&
                      std::fabs(farX - (m_window.scaleX * 1000 + m_window.offsetX)) < 1e-3 &&
                      std::fabs(farY - (m_window.scaleY * 1000 + m_window.offsetY)) < 1e-3;
  // The pixels of the lines are read where the pass draws: the same target lights them the
  // same way.
  const bool masked = !m_noMask && affine && viewport[0] == 0 && viewport[1] == 0 && width > 0 && height > 0 &&
                      int64_t(width) * height <= kMostMaskPixels && BeginScratch(width, height);
  m_mask.Clear(masked ? width : 0, masked ? height : 0);

  const std::vector<int32_t>* from = query.from;
  // A segment's line in view pixels into the batch, unless it lights nothing or only pixels
  // lit already.
  auto segment = [&](const TrackSegment& s) {
    ++m_visited;
    if (std::max(s.ax, s.bx) < rx0 || std::min(s.ax, s.bx) > rx1 || std::max(s.ay, s.by) < ry0 ||
        std::min(s.ay, s.by) > ry1)
      return;
    if (from && (s.id < 0 || size_t(s.id) >= from->size() || s.scene - 1 < (*from)[size_t(s.id)])) return;
    int32_t x0, y0, x1, y1;
    point(s.ax, s.ay, &x0, &y0);
    point(s.bx, s.by, &x1, &y1);
    if (query.backward) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    if (x0 == x1 && y0 == y1) return;  // lights no pixel
    if (known && (uint32_t(x0) >= uint32_t(view.surfaceWidth) || uint32_t(y0) >= uint32_t(view.surfaceHeight) ||
                  uint32_t(x1) >= uint32_t(view.surfaceWidth) || uint32_t(y1) >= uint32_t(view.surfaceHeight)) &&
        OverlayLineOff(x0, y0, x1, y1, view.surfaceWidth, view.surfaceHeight))
      return;
    std::vector<int32_t>& to = masked ? m_batch : m_lines;
    if (masked) {
      int64_t wx0, wy0, wx1, wy1;
      m_window.Box(x0, y0, x1, y1, &wx0, &wy0, &wx1, &wy1);
      if (m_mask.AllLit(wx0, wy0, wx1, wy1)) return;
    }
    to.push_back(x0);
    to.push_back(y0);
    to.push_back(x1);
    to.push_back(y1);
  };
  try {
    m_batch.clear();
    m_rest.clear();
    // First a few segments of every tile (and the segments kept in the list); then, round
    // by round, twice as many more of each tile whose pixels are not yet all lit.  In a crowded
    // view the first segments of each tile light nearly all it would, and its neighbours light
    // the pixels its segments reach beyond it.
    constexpr int64_t kFirst = 16;
    index.Visit(
        rx0, ry0, rx1, ry1, query.first, query.last,
        [&](const TrackLineIndex::Tile& tile) {
          const TrackLineIndex::Filed* stop =
              masked ? tile.begin + std::min<int64_t>(tile.end - tile.begin, kFirst) : tile.end;
          for (const TrackLineIndex::Filed* f = tile.begin; f != stop; ++f) segment(tile.At(f));
          if (stop == tile.end) return;
          Rest r{tile, 0, 0, 0, 0};
          r.tile.begin = stop;
          int32_t vx0, vy0, vx1, vy1;
          point(tile.box.x0, tile.box.y0, &vx0, &vy0);
          point(tile.box.x1, tile.box.y1, &vx1, &vy1);
          m_window.Box(vx0, vy0, vx1, vy1, &r.x0, &r.y0, &r.x1, &r.y1);
          m_rest.push_back(r);
        },
        segment);
    for (int64_t chunk = 2 * kFirst; masked; chunk *= 2) {
      Render(m_batch);
      m_batch.clear();
      if (m_rest.empty()) break;
      size_t kept = 0;
      for (Rest r : m_rest) {
        if (m_mask.AllLit(r.x0, r.y0, r.x1, r.y1)) continue;
        const TrackLineIndex::Filed* stop = r.tile.begin + std::min<int64_t>(r.tile.end - r.tile.begin, chunk);
        for (; r.tile.begin != stop; ++r.tile.begin) segment(r.tile.At(r.tile.begin));
        if (r.tile.begin != r.tile.end) m_rest[kept++] = r;
      }
      m_rest.resize(kept);
    }
  } catch (const std::bad_alloc&) {
    // Planned again, every line drawn as it is.
    if (masked) EndScratch(width, height);
    m_mask.Clear(0, 0);
    m_lines.clear();
    m_noMask = true;
    Plan(index, view, query);
    m_noMask = false;
    return;
  }
  if (masked) {
    EndScratch(width, height);
    // The lines drawn while planning light exactly the pixels of the plan: drawn again as
    // they are, or as the runs of their pixels where those are fewer (a crowd of short lines
    // fills whole rows; long steep lines make a run per row each).
    const size_t lines = m_lines.size() / 4;
    try {
      m_mask.Runs([&](int32_t x0, int32_t x1, int32_t row) {
        if (m_runs.size() / 3 < lines) m_runs.insert(m_runs.end(), {x0, x1, row});
      });
    } catch (const std::bad_alloc&) {
      m_runs.clear();
    }
    if (m_runs.empty() || m_runs.size() / 3 >= lines) m_runs.clear();
    else m_lines.clear();
  }
  m_masked = masked;
  m_valid = true;
}

void TrackLinePlan::Draw(const TrackLineIndex& index, const TrackLineView& view, const TrackLineQuery& query)
{
  m_drawn = 0;
  if (!view.toGlX || !view.toGlY) return;
  Plan(index, view, query);
  // The plan's pixels, a rectangle per run of a row with its corners on the pixels' edges:
  // it covers the centres of exactly those pixels, on any rasteriser.
  if (m_masked && !m_runs.empty()) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const double w = viewport[2] > 0 ? viewport[2] : 1, h = viewport[3] > 0 ? viewport[3] : 1;
    glBegin(GL_QUADS);
    for (size_t i = 0; i + 2 < m_runs.size(); i += 3) {
      const double x0 = 2.0 * m_runs[i] / w - 1, x1 = 2.0 * (m_runs[i + 1] + 1) / w - 1;
      const double y0 = 2.0 * m_runs[i + 2] / h - 1, y1 = 2.0 * (m_runs[i + 2] + 1) / h - 1;
      glVertex2d(x0, y0);
      glVertex2d(x1, y0);
      glVertex2d(x1, y1);
      glVertex2d(x0, y1);
    }
    glEnd();
    m_drawn += int64_t(m_runs.size() / 3);
  }
  // The plan's lines, where they are fewer than their runs or the pixels could not be read back.
  if (m_lines.empty()) return;
  glBegin(GL_LINES);
  for (size_t i = 0; i + 3 < m_lines.size(); i += 4) {
    glVertex2d(view.toGlX(m_lines[i]), view.toGlY(m_lines[i + 1]));
    glVertex2d(view.toGlX(m_lines[i + 2]), view.toGlY(m_lines[i + 3]));
  }
  glEnd();
  m_drawn += int64_t(m_lines.size() / 4);
}
