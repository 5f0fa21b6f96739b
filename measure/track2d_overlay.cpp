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
  OverlayIdText(int64_t(id) + 1, text);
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
  const TrackLineView lines{v.toGlX, v.toGlY};
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* s = segments + 4 * i;
    TrackLineDraw(lines, s[0], s[1], s[2], s[3]);
  }
  glEnd();
}

// ---- the plan of a pass ---------------------------------------------------------------------
//
// A pass draws, in ID order, each target's outline and number and each ID's trace, all in the
// one guide colour: lines opaque, numbers blended by their glyphs' coverage.  What it leaves
// out of a pass of many targets, and why the picture stays the same, overlay_plan.h says: the
// numbers and crosses as the particle tracker's view leaves them out, and besides those
//
//   what                              drawn
//   an outline                        at its last place in the order only, when an equal one
//                                     (same pixels) comes later, as a cross
//
// So at most one outline per box on the screen is drawn, whatever the number of targets; the
// walk itself only does arithmetic per target.

namespace {

uint64_t Mix(uint64_t h)
{
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb93fe53b4ca9ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

void CLfTrack2d::PlanOverlay(OverlayPlan& plan, int32_t scene, const OverlayView& v, TrackMarkSlice& slice)
{
  OverlayPlanner& planner = plan.planner;
  const int64_t w = planner.Width(), h = planner.Height();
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
  size_t slots = plan.outlineSlots.size(), used = plan.outlineUsed;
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
  constexpr int64_t kLineSlack = kOverlayLineSlack;

  // Newest first: an outline is drawn when no later one is the same; the planner says which
  // numbers and crosses.
  int64_t e = int64_t(m_marks.Next()) - 1;
  for (; e >= 0 && slice(); --e) {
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
      // The number's text is IdText's.
      if (numbers && planner.TakeNumber(int64_t(o.x1) + 4, o.y0, int64_t(id) + 1)) mark |= OverlayPlan::kNumber;
    }
    if (mark & OverlayPlan::kTrace) {
      // The cross is where TraceSegments puts it: the ID's point in the scene, when it counts.
      P2dPoint p;
      if (!table.GetPoint(id, scene, &p) || !P2dPointCounts(p)) continue;
      int32_t x, y;
      MapPoint(p, v, &x, &y);
      if (!planner.TakeCross(x, y)) continue;
      mark |= OverlayPlan::kCross;
    }
  }
  plan.outlineUsed = used;
  m_marks.Planned(size_t(e + 1));
}

void CLfTrack2d::DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t viewX0,
                             int32_t viewY0, int32_t viewX1, int32_t viewY1, int32_t imageX0, int32_t imageY0,
                             int32_t imageX1, int32_t imageY1, int32_t zoom)
{
  PlatformLockHold hold(FgDrawLock());
  if (table.header.ids == 0 || !m_host || !toGlX || !toGlY) return;
  // Memory short for a pass's buffers ends the pass with what it has drawn, not the program.
  try {
    DrawOverlayLocked(toGlX, toGlY, screen, font, viewX0, viewY0, viewX1, viewY1, imageX0, imageY0, imageX1, imageY1,
                      zoom);
  } catch (const std::bad_alloc&) {
  }
}

void CLfTrack2d::DrawOverlayLocked(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font,
                                   int32_t viewX0, int32_t viewY0, int32_t viewX1, int32_t viewY1, int32_t imageX0,
                                   int32_t imageY0, int32_t imageX1, int32_t imageY1, int32_t zoom)
{
  // The pass's time besides its steps' work, for the next step's length (TrackLineStepClock).
  const TrackLineDeadline deadline = m_stepClock.PassBegins();
  struct PassEnds {
    TrackLineStepClock& clock;
    ~PassEnds() { clock.PassEnds(); }
  } passEnds{m_stepClock};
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
  // What the pass walks, in drawing order, and the marks each entry starts from.
  OverlayPlan& plan = m_plan;
  plan.ids.clear();
  std::vector<uint8_t>& base = m_marksBase;
  base.clear();
  const int32_t page = m_tab.m_currentPage;
  const bool regist = m_running || page == kPageRegist;
  if (regist) {
    // Every target that is not lost; no traces.
    for (int32_t id = 0; id < trackCount; ++id)
      if (!tracks[id]->lost) {
        plan.ids.push_back(id);
        base.push_back(OverlayPlan::kTarget);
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
      base.push_back(uint8_t(OverlayPlan::kTrace | (target ? OverlayPlan::kTarget : 0)));
    }
  }
  // Traces of many IDs over many scenes are drawn from their segments filed by place
  // (track_lines.h); the index follows the table.
  const bool traces = !regist && (m_lineAll.m_checked || m_lineBar.m_position > 0);
  // The traces' work goes in steps: what this pass cannot finish goes on in the passes of the
  // view drawn again when the program is idle (a picture saved finishes it at once).
  bool goesOn = false;
  if (traces)
    m_lineFiling.Step(
        table.changes, m_stepClock, deadline, &goesOn,
        [&] {
          m_lineIndex.Clear();
          m_lineFromKey = UINT64_MAX;
        },
        [&](TrackLineDeadline d) { return BuildLineIndex(d); }, m_linePlan.Whole());
  const bool oneByOne = traces && m_lineFiling.OneByOne();
  // What the outlines, numbers and crosses are planned from: the surface, the view, the scene,
  // the entries and their places.
  int32_t surfaceWidth = 0, surfaceHeight = 0;
  OverlayPlanner::SurfaceOf(screen, &surfaceWidth, &surfaceHeight);
  TrackPictureKey marksKey;
  marksKey.Add(toGlX).Add(toGlY).Add(font).Add(font ? font->Size() : 0).Add(surfaceWidth).Add(surfaceHeight);
  for (const int32_t k : {viewX0, viewY0, viewX1, viewY1, imageX0, imageY0, imageX1, imageY1, zoom, scene, page})
    marksKey.Add(k);
  marksKey.Add(m_dispId.m_checked).Add(table.changes).Add(m_selected).Add(regist);
  marksKey.AddAll(plan.ids).AddAll(base);
  for (size_t e = 0; e < plan.ids.size(); ++e) {
    const int32_t id = plan.ids[e];
    if (!base[e] || id < 0 || id >= trackCount) continue;
    const CTrack* t = tracks[id];
    marksKey.Add(t->x).Add(t->y).Add(t->w).Add(t->h);
    P2dPoint p{};
    if (table.GetPoint(id, scene, &p)) marksKey.Add(p.x).Add(p.y);
  }
  if (m_marks.For(marksKey.Value(), plan.ids.size())) {
    plan.marks = base;
    plan.planner.Begin(surfaceWidth, surfaceHeight, m_dispId.m_checked ? font : nullptr);
    plan.outlineSlots.assign(1024, -1);
    plan.outlineUsed = 0;
  }
  // A pass plans what its slice allows; one that keeps no picture (a picture saved, memory
  // short) plans them all.
  const bool sliced = deadline != TrackLineNoDeadline() && !oneByOne && m_picture.Keeps();
  if (!m_marks.Whole()) {
    TrackMarkSlice slice(sliced ? m_stepClock.MarksDeadline(false) : TrackLineNoDeadline(),
                         kTrackMarksPlannedAtOnce);
    PlanOverlay(plan, scene, v, slice);
  }
  const TrackLineView view{toGlX, toGlY, viewX0, viewY0, viewX1, viewY1, imageX0,
                           imageY0, imageX1, imageY1, zoom, surfaceWidth, surfaceHeight};
  TrackLineQuery query;
  query.first = 1;
  query.last = 0;  // none
  // While the segments are being filed, the targets and numbers without their traces.
  const bool lines = traces && m_lineFiling.Made();
  if (lines || oneByOne) {
    if (plan.ids != m_lineIds) {
      m_lineIds = plan.ids;
      ++m_lineIdsChanged;
    }
    const bool whole = m_lineAll.m_checked != 0;
    const int32_t length = m_lineBar.m_position, step = m_step;
    const int64_t scenes = table.header.scenes;
    const bool all = plan.ids.size() == size_t(table.header.ids);
    const uint64_t key =
        m_lineIdsChanged * 0x9E3779B97F4A7C15ull ^
        (whole ? 0 : (uint64_t(uint32_t(scene)) << 16 | uint64_t(uint32_t(length)) << 1 | (step > 0 ? 1 : 0)) + 1);
    if (key != m_lineFromKey && !(whole && all)) {
      m_lineFromKey = key;
      // Per ID shown: whole traces from scene 0; a trace from the scene shown, when the ID's
      // point there counts, back (step +1) or on (step -1) for the trace's length.
      m_lineFrom.assign(size_t(table.header.ids), INT32_MAX);
      for (int32_t id : plan.ids) {
        if (id < 0 || uint32_t(id) >= table.header.ids) continue;
        P2dPoint p;
        if (whole) m_lineFrom[size_t(id)] = 0;
        else if (table.GetPoint(id, scene, &p) && P2dPointCounts(p))
          m_lineFrom[size_t(id)] = step > 0 ? scene - length : scene;
      }
    }
    if (whole) {
      // Every two consecutive scenes of the source that both hold a point that counts.
      query.last = int32_t(std::min<int64_t>(scenes, int64_t(m_sceneCount))) - 1;
      if (!all) query.from = &m_lineFrom;
    } else if (step > 0) {
      // Back from the scene shown: the earlier scenes.
      query.first = std::max(1, scene - length + 1);
      query.last = int32_t(std::min<int64_t>(scene, scenes - 1));
      query.from = &m_lineFrom;
      query.backward = true;
    } else {
      // On from the scene shown: the later scenes ("revers").
      query.first = scene + 1;
      query.last = int32_t(std::min<int64_t>(int64_t(scene) + length, scenes - 1));
      query.from = &m_lineFrom;
    }
    query.key = key;
  }
  // What the targets' and traces' picture is drawn from: the marks' key, the colour and the
  // traces' state.  A pass that does no work finds the picture kept for the same over the same
  // pixels and draws it back.
  TrackPictureKey shown;
  shown.Add(marksKey.Value()).Add(m_guide).Add(glIsEnabled(GL_BLEND));
  shown.Add(traces).Add(m_lineAll.m_checked).Add(m_lineBar.m_position).Add(m_step);
  shown.Add(m_lineFiling.Made()).Add(oneByOne);
  shown.Add(query.first).Add(query.last).Add(query.key).Add(query.backward).Add(query.from != nullptr);
  shown.Add(m_lineIndex.Generation());
  const uint64_t pictureKey = shown.Value();
  if (m_picture.Begin(pictureKey, deadline, m_stepClock, &goesOn)) {
    if (goesOn) m_lineSteps.PostWhenIdle();
    return;
  }
  // The numbers over the traces: their pixels and the level of every ID, so that the plan
  // knows which traces cover which numbers; made once the marks' plan is whole, once for it.
  const bool numbered = lines && m_dispId.m_checked && font && m_marks.Whole();
  if (numbered && !m_marks.NumbersMade())
    m_marks.NumbersAreMade(!TrackLineNumbers(
        plan.planner, plan.ids, size_t(table.header.ids),
        [&](size_t e, int32_t* x, int32_t* y, int64_t* value) {
          if (!(plan.marks[e] & OverlayPlan::kNumber)) return false;
          const int32_t id = plan.ids[e];
          const CTrack* t = tracks[id];
          int32_t x0, y0, x1, y1;
          BoxCorners(t->x, t->y, t->w, t->h, 0, v, &x0, &y0, &x1, &y1);
          // The number's place is DrawTarget's.
          if (int64_t(x1) + 4 > INT32_MAX) return false;
          *x = x1 + 4;
          *y = y0;
          *value = int64_t(id) + 1;
          return true;
        },
        &plan.levels, &plan.numbers, &plan.numberAt, &plan.runs));
  if (numbered && !m_marks.NumbersRefused() && !plan.levels.empty()) {
    query.levels = &plan.levels;
    query.levelsRise = std::is_sorted(plan.ids.begin(), plan.ids.end());
    query.numbers = &plan.numbers;
  }
  // Numbers to cover: none where no number is drawn (no level), all whole where memory was
  // short for their pixels.
  const bool covers = numbered && (m_marks.NumbersRefused() || !plan.levels.empty());
  // The traces' segments first; then, in ID order, each target's outline and number and its
  // cross, and over the number the pixels of it that the segments of its own ID and of later
  // ones light, as drawn one by one.
  // The numbers' plan once the traces' is whole: each step goes to the one the picture waits on.
  bool covered = false;
  if (oneByOne) {
    // No memory for the index: the traces from the table itself, planned in steps as the
    // index's are, then the targets over them (numbers whole, as where memory is short for
    // their plan).  Without memory for even that, every trace as the plain drawing has it.
    m_stepClock.WorkBegins();
    const TrackLineProgress drawn = WithLineSource([&](auto&& source, int32_t lastScene) {
      return m_linePlan.DrawSource(source, lastScene, table.changes, view, query, deadline)
                 ? TrackLineProgress::kWhole
                 : TrackLineProgress::kGoesOn;
    });
    m_stepClock.WorkEnds();
    if (drawn == TrackLineProgress::kGoesOn) goesOn = true;
    if (drawn == TrackLineProgress::kNoMemory) {
      for (size_t e = 0; e < plan.ids.size(); ++e) {
        const uint8_t mark = plan.marks[e];
        const int32_t id = plan.ids[e];
        if (mark & (OverlayPlan::kOutline | OverlayPlan::kNumber))
          DrawTarget(id, id == m_selected ? 1 : 0, v, mark & OverlayPlan::kOutline, mark & OverlayPlan::kNumber);
        if (mark & OverlayPlan::kTrace) DrawTrace(id, scene, v, mark & OverlayPlan::kCross);
      }
      if (goesOn) m_lineSteps.PostWhenIdle();
      m_picture.Release();
      return;
    }
  } else {
    covered = TrackLinePlanStep(m_stepClock, m_linePlan, m_coverPlan, m_lineIndex, view, query, covers, deadline,
                                &goesOn);
  }
  if (goesOn) m_lineSteps.PostWhenIdle();
  const bool shortOfMemory = oneByOne || m_linePlan.ShortOfMemory() || (covers && m_coverPlan.ShortOfMemory());
  if (m_picture.AfterWork(pictureKey, m_stepClock, shortOfMemory, goesOn)) return;
  // The marks from where the picture kept for the same, nothing changed since, shows them to;
  // as many as the pass's slice allows (all where no picture is kept).
  size_t from = 0;
  m_picture.Resume(pictureKey, &from);
  const size_t n = m_marks.Whole() ? plan.ids.size() : 0;
  uint32_t level = covered ? TrackNumbersBefore(plan.marks, std::min(from, n), OverlayPlan::kNumber) : 0;
  TrackMarkSlice slice(sliced && !shortOfMemory ? m_stepClock.MarksDeadline(goesOn) : TrackLineNoDeadline(),
                       kTrackMarksDrawnAtOnce);
  size_t e = from;
  for (; e < n; ++e) {
    const uint8_t mark = plan.marks[e];
    if (!(mark & (OverlayPlan::kOutline | OverlayPlan::kNumber | OverlayPlan::kCross))) continue;
    if (!slice()) break;
    TrackMarkDrawn();
    const int32_t id = plan.ids[e];
    if (mark & (OverlayPlan::kOutline | OverlayPlan::kNumber))
      DrawTarget(id, id == m_selected ? 1 : 0, v, mark & OverlayPlan::kOutline, mark & OverlayPlan::kNumber);
    if ((mark & OverlayPlan::kNumber) && covered) {
      ++level;
      if (query.numbers) {
        const uint32_t begin = plan.numberAt[e], end = plan.numberAt[e + 1];
        m_coverPlan.DrawCovering(m_lineIndex, view, query, plan.numbers.data() + begin, end - begin, level, id);
      } else {
        // Without the numbers' pixels (memory was short): the box the number's text may cover.
        const CTrack* t = tracks[id];
        int32_t x0, y0, x1, y1;
        BoxCorners(t->x, t->y, t->w, t->h, 0, v, &x0, &y0, &x1, &y1);
        const int64_t left = int64_t(x1) + 4, right = left + OverlayIdWidth(font, int64_t(id) + 1);
        const int32_t l = int32_t(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
        const TrackLineNumberRun box[2] = {
            {y0, l, int32_t(std::clamp<int64_t>(right, INT32_MIN, INT32_MAX)), level},
            {int32_t(std::min<int64_t>(int64_t(y0) + (font ? font->Size() : 0), INT32_MAX)), l, l, level}};
        m_coverPlan.DrawCovering(m_lineIndex, view, query, box, 2, level, id);
      }
    }
    P2dPoint p;
    if ((mark & OverlayPlan::kCross) && table.GetPoint(id, scene, &p) && P2dPointCounts(p)) {
      // Where TraceSegments puts it: the ID's point in the scene.
      int32_t x, y;
      MapPoint(p, v, &x, &y);
      glBegin(GL_LINES);
      glVertex2d(toGlX(x - 4), toGlY(y));
      glVertex2d(toGlX(x + 5), toGlY(y));
      glVertex2d(toGlX(x), toGlY(y - 4));
      glVertex2d(toGlX(x), toGlY(y + 5));
      glEnd();
    }
  }
  // Marks left: the idle pass goes on with them over the picture kept.
  const bool marksLeft = !m_marks.Whole() || e < n;
  if (marksLeft) m_lineSteps.PostWhenIdle();
  m_picture.Keep(pictureKey, goesOn || marksLeft, e);
}

void CLfTrack2d::LineStep(void* tool)
{
  CLfTrack2d* t = static_cast<CLfTrack2d*>(tool);
  // This pass, and no other, works a step: input, exposes and menus drawn meanwhile draw what
  // is made.
  {
    PlatformLockHold hold(FgDrawLock());
    t->m_stepClock.Grant();
  }
  if (t->m_host) t->m_host->Redraw();
}

template <typename Use>
TrackLineProgress CLfTrack2d::WithLineSource(Use&& use)
{
  const int64_t ids = table.header.ids, scenes = table.header.scenes;
  if (ids < 1 || scenes < 2 || !table.points) {
    m_lineIndex.Clear();
    return TrackLineProgress::kWhole;
  }
  // The segments ending in scene s: between an ID's points of scenes s - 1 and s when both
  // count, in the table's whole pixels.
  auto source = [&](int32_t s, auto&& emit) {
    const P2dPoint* a = table.points + (s - 1) * ids;
    const P2dPoint* b = table.points + s * ids;
    // The last IDs first: over a number the traces of the latest IDs are the ones that
    // cover it, and a plan reads them first.
    for (int64_t id = ids - 1; id >= 0; --id)
      if (P2dPointCounts(a[id]) && P2dPointCounts(b[id]))
        emit(TrackSegment{int32_t(std::trunc(a[id].x)), int32_t(std::trunc(a[id].y)), int32_t(std::trunc(b[id].x)),
                          int32_t(std::trunc(b[id].y)), s, int32_t(id)});
  };
  return use(source, int32_t(std::min<int64_t>(scenes, INT32_MAX) - 1));
}

TrackLineProgress CLfTrack2d::BuildLineIndex(TrackLineDeadline deadline)
{
  return WithLineSource([&](auto&& source, int32_t lastScene) {
    // Tiles over the picture and as much again around it.
    const int64_t w = std::max<int64_t>(int64_t(std::min<uint64_t>(m_sourceWidth, 1u << 30)), 1024);
    const int64_t h = std::max<int64_t>(int64_t(std::min<uint64_t>(m_sourceHeight, 1u << 30)), 1024);
    return m_lineIndex.Build(source, lastScene, -w, -h, 2 * w - 1, 2 * h - 1, deadline);
  });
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
