// track2d_overlay.cpp - what the 2D tracking tool draws over the image view: the boxes of
// its targets with their ID numbers, each ID's trace, and the overlay colour it takes from
// the guide colour.
//
// Threads: DrawOverlay runs under the process-wide draw lock on the UI thread, which alone
// redraws the view; the targets and the table change under the same lock (Process changes
// them on the filter worker).
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <vector>

#include "app/filterctrl.h"
#include "measure/track2d.h"
#include "toolkit/font.h"
#include "toolkit/screen.h"

namespace {

void MapPoint(const P2dPoint& p, const CLfTrack2d::OverlayView& v, int32_t* x, int32_t* y)
{
  *x = int32_t(std::trunc(p.x));
  *y = int32_t(std::trunc(p.y));
  ImageToView(x, y, v.viewX0, v.viewY0, v.viewX1, v.viewY1, v.imageX0, v.imageY0, v.imageX1, v.imageY1, v.zoom);
  // The centre of the magnified pixel.
  if (v.zoom > 1) {
    *x += v.zoom / 2;
    *y += v.zoom / 2;
  }
}

}  // namespace

void CLfTrack2d::BoxCorners(int32_t x, int32_t y, int32_t w, int32_t h, int32_t grow, const OverlayView& v,
                            int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1)
{
  *x0 = x;
  *y0 = y;
  *x1 = x + w - 1;
  *y1 = y + h - 1;
  ImageToView(x0, y0, v.viewX0, v.viewY0, v.viewX1, v.viewY1, v.imageX0, v.imageY0, v.imageX1, v.imageY1, v.zoom);
  ImageToView(x1, y1, v.viewX0, v.viewY0, v.viewX1, v.viewY1, v.imageX0, v.imageY0, v.imageX1, v.imageY1, v.zoom);
  // The far corner to the far edge of its magnified pixel.
  if (v.zoom > 1) {
    *x1 += v.zoom - 1;
    *y1 += v.zoom - 1;
  }
  *x0 -= grow;
  *y0 -= grow;
  *x1 += grow;
  *y1 += grow;
}

void CLfTrack2d::IdText(int32_t id, wchar_t* text)
{
  // swprintf's "%ld" without its cost: a pass of 2^20 targets forms every number.
  wchar_t digits[24];
  int n = 0;
  uint64_t value = uint64_t(int64_t(id) + 1);
  const bool negative = int64_t(id) + 1 < 0;
  if (negative) value = uint64_t(-(int64_t(id) + 1));
  do {
    digits[n++] = wchar_t(L'0' + value % 10);
    value /= 10;
  } while (value);
  if (negative) *text++ = L'-';
  while (n) *text++ = digits[--n];
  *text = 0;
}

void CLfTrack2d::DrawTarget(int32_t id, int32_t style, const OverlayView& v, bool outline, bool number)
{
  if (id < 0 || id >= trackCount) return;
  const CTrack* t = tracks[id];
  auto loop = [&](int32_t grow) {
    if (!outline) return;
    int32_t x0, y0, x1, y1;
    BoxCorners(t->x, t->y, t->w, t->h, grow, v, &x0, &y0, &x1, &y1);
    glBegin(GL_LINE_LOOP);
    glVertex2d(v.toGlX(x0), v.toGlY(y0));
    glVertex2d(v.toGlX(x1), v.toGlY(y0));
    glVertex2d(v.toGlX(x1), v.toGlY(y1));
    glVertex2d(v.toGlX(x0), v.toGlY(y1));
    glEnd();
  };
  loop(0);
  if (style == 1) loop(2);
  else if (style == 2) loop(1);
  if (number && m_dispId.m_checked && v.font) {
    int32_t x0, y0, x1, y1;
    BoxCorners(t->x, t->y, t->w, t->h, 0, v, &x0, &y0, &x1, &y1);
    wchar_t text[24];
    IdText(id, text);
    // The font places text at window pixels, not at the converters' GL coordinates.
    v.font->DrawText(double(x1) + 4, double(y0), text);
  }
}

void CLfTrack2d::TraceSegments(int32_t id, int32_t scene, const OverlayView& v, int32_t* cross, int32_t* crossX,
                               int32_t* crossY, int32_t* segments, int32_t* count, int32_t capacity)
{
  *cross = 0;
  *count = 0;
  const int64_t scenes = table.header.scenes;
  P2dPoint p;
  auto add = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    if (*count >= capacity) return;
    int32_t* s = segments + 4 * *count;
    s[0] = ax;
    s[1] = ay;
    s[2] = bx;
    s[3] = by;
    ++*count;
  };
  if (m_lineAll.m_checked) {
    bool have = false;
    int32_t px = 0, py = 0;
    const int64_t last = std::min<int64_t>(scenes, int64_t(m_sceneCount));
    for (int64_t s = 0; s < last; ++s) {
      if (!table.GetPoint(id, s, &p) || !P2dPointCounts(p)) {
        have = false;
        continue;
      }
      int32_t x, y;
      MapPoint(p, v, &x, &y);
      if (have) add(px, py, x, y);
      px = x;
      py = y;
      have = true;
    }
  }
  if (!table.GetPoint(id, scene, &p) || !P2dPointCounts(p)) return;
  MapPoint(p, v, crossX, crossY);
  *cross = 1;
  const int32_t length = m_lineBar.m_position;
  if (m_lineAll.m_checked || length <= 0) return;
  bool have = true;
  int32_t px = *crossX, py = *crossY;
  for (int32_t k = 1; k <= length; ++k) {
    const int64_t s = int64_t(scene) - int64_t(k) * m_step;
    if (s < 0 || s >= scenes) continue;
    if (!table.GetPoint(id, s, &p) || !P2dPointCounts(p)) {
      have = false;
      continue;
    }
    int32_t x, y;
    MapPoint(p, v, &x, &y);
    if (have) add(px, py, x, y);
    px = x;
    py = y;
    have = true;
  }
}

void CLfTrack2d::DrawTrace(int32_t id, int32_t scene, const OverlayView& v, bool drawCross)
{
  if (id < 0 || id >= int32_t(table.header.ids)) return;
  int32_t cross = 0, cx = 0, cy = 0, count = 0;
  // One buffer for every trace of every pass (draw lock held): a track file may bring 2^20
  // IDs, and a buffer of their own would be 2^20 allocations per redraw.
  const int32_t capacity = int32_t(std::min<uint64_t>(table.header.scenes, 1u << 20)) + 1;
  if (m_traceSegments.size() < size_t(capacity) * 4) m_traceSegments.resize(size_t(capacity) * 4);
  int32_t* segments = m_traceSegments.data();
  TraceSegments(id, scene, v, &cross, &cx, &cy, segments, &count, capacity);
  if (!drawCross) cross = 0;
  if (!cross && count == 0) return;
  glBegin(GL_LINES);
  if (cross) {
    glVertex2d(v.toGlX(cx - 4), v.toGlY(cy));
    glVertex2d(v.toGlX(cx + 5), v.toGlY(cy));
    glVertex2d(v.toGlX(cx), v.toGlY(cy - 4));
    glVertex2d(v.toGlX(cx), v.toGlY(cy + 5));
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* s = segments + 4 * i;
    glVertex2d(v.toGlX(s[0]), v.toGlY(s[1]));
    glVertex2d(v.toGlX(s[2]), v.toGlY(s[3]));
  }
  glEnd();
}

// ---- the plan of a pass ---------------------------------------------------------------------
//
// A pass draws, in ID order, each target's outline and number and each ID's trace, all in the
// one guide colour: lines opaque, numbers blended by their glyphs' coverage.  A track file may
// bring 2^20 targets spread over the picture; drawn one by one that was about 7 million glyph
// quads a redraw under the draw lock, minutes for a picture nobody can read.  The plan keeps
// what the screen can show and leaves out what it cannot:
//
//   what                              drawn
//   an outline, or a cross            at its last place in the order only, when an equal one
//                                     (same pixels) comes later: the later one paints the same
//                                     opaque pixels over whatever came in between, so the
//                                     picture is the same
//   a number whose cell is clear of   as ever (the picture is the same wherever no two numbers
//   every later number's              overlap)
//   a number under a later one        not at all: the newest number on a spot stays readable,
//                                     instead of a blot of all of them
//   anything wholly off the surface   not at all
//
// A number's cell is its glyphs' cells: the text's advance wide from 4 pixels right of the
// box, the font's size high from the box's top edge; glyphs never reach out of their cells.
// So at most one number per cell's area of the surface is drawn, and one outline per box on
// the screen, whatever the number of targets; the walk itself only does arithmetic per target.

namespace {

// Bits of a surface of width x height pixels, one row after the other, 64 pixels a word.
struct Cover {
  uint64_t* bits;
  int64_t words;  // per row
  // Whether any pixel of [x0, x1) x [y0, y1) is set (the rectangle lies on the surface).
  bool Any(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    for (int64_t y = y0; y < y1; ++y) {
      const uint64_t* row = bits + y * words;
      for (int64_t x = x0; x < x1;) {
        const int64_t word = x >> 6, bit = x & 63, n = std::min<int64_t>(64 - bit, x1 - x);
        const uint64_t mask = (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << bit;
        if (row[word] & mask) return true;
        x += n;
      }
    }
    return false;
  }
  void Set(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y) {
      uint64_t* row = bits + y * words;
      for (int64_t x = x0; x < x1;) {
        const int64_t word = x >> 6, bit = x & 63, n = std::min<int64_t>(64 - bit, x1 - x);
        row[word] |= (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << bit;
        x += n;
      }
    }
  }
};

uint64_t Mix(uint64_t h)
{
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb93fe53b4ca9ull;
  h ^= h >> 33;
  return h;
}

// Lines reach at most this far past their end pixels, whatever the converters round to.
constexpr int64_t kLineSlack = 2;

}  // namespace

void CLfTrack2d::PlanOverlay(OverlayPlan& plan, int32_t scene, const OverlayView& v)
{
  const int64_t n = int64_t(plan.ids.size());
  const int64_t w = plan.width, h = plan.height;
  struct Outline {
    int32_t x0, y0, x1, y1, style;
    bool operator==(const Outline&) const = default;
  };
  auto outlineOf = [&](int64_t entry) {
    const int32_t id = plan.ids[size_t(entry)];
    const CTrack* t = tracks[id];
    Outline o{0, 0, 0, 0, id == m_selected ? 1 : 0};
    BoxCorners(t->x, t->y, t->w, t->h, 0, v, &o.x0, &o.y0, &o.x1, &o.y1);
    return o;
  };
  auto hashOf = [](const Outline& o) {
    return Mix(uint64_t(uint32_t(o.x0)) | uint64_t(uint32_t(o.y0)) << 32) ^
           Mix((uint64_t(uint32_t(o.x1)) | uint64_t(uint32_t(o.y1)) << 32) + uint64_t(o.style));
  };
  // The outlines drawn, at most half full so that a probe ends soon; doubled when it would be
  // more.  Sized by the outlines the surface shows, not by the targets: 2^20 targets spread
  // over a picture show some ten thousand, and a table for all of them would be 8 MB to clear
  // and to probe at random every pass.
  size_t slots = 1024, used = 0;
  plan.outlineSlots.assign(slots, -1);
  auto insert = [&](int32_t entry, const Outline& o) {
    for (size_t s = size_t(hashOf(o)) & (slots - 1);; s = (s + 1) & (slots - 1)) {
      int32_t& slot = plan.outlineSlots[s];
      if (slot < 0) {
        slot = entry;
        return true;
      }
      if (outlineOf(slot) == o) return false;
    }
  };
  const bool numbers = m_dispId.m_checked && v.font;
  const int64_t words = (w + 63) / 64;
  plan.numberCover.assign(size_t(words * h), 0);
  Cover numberCover{plan.numberCover.data(), words};
  // Cross centres from kCrossReach pixels off every edge: a cross reaches that far.
  constexpr int64_t kCrossReach = 5 + kLineSlack;
  const int64_t crossW = w + 2 * kCrossReach, crossH = h + 2 * kCrossReach, crossWords = (crossW + 63) / 64;
  plan.crossCover.assign(size_t(crossWords * crossH), 0);
  Cover crossCover{plan.crossCover.data(), crossWords};

  // Newest first: a number is drawn when no later one covers any pixel of its cell, an
  // outline or a cross when no later one is the same.
  for (int64_t e = n - 1; e >= 0; --e) {
    uint8_t& mark = plan.marks[size_t(e)];
    const int32_t id = plan.ids[size_t(e)];
    if (mark & OverlayPlan::kTarget) {
      const Outline o = outlineOf(e);
      const int64_t grow = o.style == 1 ? 2 : 0;
      const bool off = int64_t(o.x1) + grow + kLineSlack < 0 || int64_t(o.x0) - grow - kLineSlack >= w ||
                       int64_t(o.y1) + grow + kLineSlack < 0 || int64_t(o.y0) - grow - kLineSlack >= h;
      if (!off) {
        if (2 * (used + 1) > slots) {
          // Every stored outline again into a table twice the size; the old one's memory is
          // kept for the next growth.
          plan.outlineSpare.swap(plan.outlineSlots);
          slots *= 2;
          plan.outlineSlots.assign(slots, -1);
          for (int32_t old : plan.outlineSpare)
            if (old >= 0) insert(old, outlineOf(old));
        }
        if (insert(int32_t(e), o)) {
          ++used;
          mark |= OverlayPlan::kOutline;
        }
      }
      const int64_t x0 = int64_t(o.x1) + 4, y0 = o.y0;
      // A cell whose first pixel a later number covers is under it whatever its width: most
      // of a crowd of numbers ends here, before its text is formed.
      if (numbers && !(x0 >= 0 && y0 >= 0 && x0 < w && y0 < h && numberCover.Any(x0, y0, x0 + 1, y0 + 1))) {
        wchar_t text[24];
        IdText(id, text);
        const int64_t cx0 = std::max<int64_t>(x0, 0), cy0 = std::max<int64_t>(y0, 0);
        const int64_t cx1 = std::min<int64_t>(x0 + v.font->TextWidth(text), w);
        const int64_t cy1 = std::min<int64_t>(y0 + int64_t(v.font->Size()), h);
        if (cx0 < cx1 && cy0 < cy1 && !numberCover.Any(cx0, cy0, cx1, cy1)) {
          numberCover.Set(cx0, cy0, cx1, cy1);
          mark |= OverlayPlan::kNumber;
        }
      }
    }
    if (mark & OverlayPlan::kTrace) {
      // The cross is where TraceSegments puts it: the ID's point in the scene, when it counts.
      P2dPoint p;
      if (!table.GetPoint(id, scene, &p) || !P2dPointCounts(p)) continue;
      int32_t x, y;
      MapPoint(p, v, &x, &y);
      const int64_t cx = int64_t(x) + kCrossReach, cy = int64_t(y) + kCrossReach;
      if (cx < 0 || cx >= crossW || cy < 0 || cy >= crossH || crossCover.Any(cx, cy, cx + 1, cy + 1)) continue;
      crossCover.Set(cx, cy, cx + 1, cy + 1);
      mark |= OverlayPlan::kCross;
    }
  }
}

void CLfTrack2d::DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t viewX0,
                             int32_t viewY0, int32_t viewX1, int32_t viewY1, int32_t imageX0, int32_t imageY0,
                             int32_t imageX1, int32_t imageY1, int32_t zoom)
{
  PlatformLockHold hold(FgDrawLock());
  if (table.header.ids == 0 || !m_host || !toGlX || !toGlY) return;
  const OverlayView v{toGlX, toGlY, font, viewX0, viewY0, viewX1, viewY1, imageX0, imageY0, imageX1, imageY1, zoom};
  const int32_t scene = int32_t(m_host->GetCurrentScene());
  glColor3d(m_guide[0], m_guide[1], m_guide[2]);
  if (m_waiting || (m_running && m_order != 0)) {
    if (currentTarget >= 0 && currentTarget < trackCount) {
      DrawTarget(currentTarget, m_waiting ? 2 : 1, v);
      DrawTrace(currentTarget, scene, v);
    }
    return;
  }
  // What the pass walks, in drawing order.
  OverlayPlan& plan = m_plan;
  plan.ids.clear();
  plan.marks.clear();
  const int32_t page = m_tab.m_currentPage;
  const bool regist = m_running || page == kPageRegist;
  if (regist) {
    // Every target that is not lost; no traces.
    for (int32_t id = 0; id < trackCount; ++id)
      if (!tracks[id]->lost) {
        plan.ids.push_back(id);
        plan.marks.push_back(OverlayPlan::kTarget);
      }
  } else {
    // The IDs listed as shown: the target when its point in the scene counts, the trace
    // always.
    const bool all = m_idList.m_count > 0 && m_idList.m_items[0].flag;
    for (int32_t i = 1; i < m_idList.m_count; ++i) {
      const int32_t id = int32_t(m_idList.m_items[i].userValue);
      if (!all && !m_idList.m_items[i].flag) continue;
      P2dPoint p;
      const bool target = id >= 0 && id < trackCount && table.GetPoint(id, scene, &p) && P2dPointCounts(p);
      plan.ids.push_back(id);
      plan.marks.push_back(uint8_t(OverlayPlan::kTrace | (target ? OverlayPlan::kTarget : 0)));
    }
  }
  // The surface drawn on: the window, or the picture's own texture when the view is saved
  // with its overlay.  Whichever is larger: nothing is left out that either could show.
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  plan.width = std::max<int32_t>(viewport[2], screen ? int32_t(std::min<uint64_t>(screen->m_clientWidth, 1u << 16)) : 0);
  plan.height = std::max<int32_t>(viewport[3], screen ? int32_t(std::min<uint64_t>(screen->m_clientHeight, 1u << 16)) : 0);
  PlanOverlay(plan, scene, v);
  for (size_t e = 0; e < plan.ids.size(); ++e) {
    const uint8_t mark = plan.marks[e];
    const int32_t id = plan.ids[e];
    if (mark & (OverlayPlan::kOutline | OverlayPlan::kNumber))
      DrawTarget(id, id == m_selected ? 1 : 0, v, mark & OverlayPlan::kOutline, mark & OverlayPlan::kNumber);
    if (mark & OverlayPlan::kTrace) DrawTrace(id, scene, v, mark & OverlayPlan::kCross);
  }
}

void CLfTrack2d::OnOverlayColorChanged(double red, double green, double blue)
{
  CFilterWindow::OnOverlayColorChanged(red, green, blue);
  const uint8_t r = red > 0 ? 255 : 0, g = green > 0 ? 255 : 0, b = blue > 0 ? 255 : 0;
  if (r == colourR && g == colourG && b == colourB) return;
  {
    PlatformLockHold hold(FgDrawLock());
    colourR = r;
    colourG = g;
    colourB = b;
    m_panel.m_tint[0] = r;
    m_panel.m_tint[1] = g;
    m_panel.m_tint[2] = b;
  }
  ProcessAgain();
}
