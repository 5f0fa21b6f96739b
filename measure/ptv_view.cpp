// ptv_view.cpp - the particle tracker over the picture: tracks, trails and the radius
// circle, or the vector grid on the "ptv" page; and the clicks that pick the radius or a
// particle.
// Inside: drawing - mouse
#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwchar>
#include <new>
#include <vector>

#include "measure/ptv.h"

#include "app/filterctrl.h"
#include "core/text.h"
#include "toolkit/font.h"
#include "toolkit/screen.h"

// ---- drawing --------------------------------------------------------------------------

void CLfPtv::ToView(int32_t* x, int32_t* y) const
{
  const TrackView& v = m_view;
  ImageToView(x, y, v.viewX0, v.viewY0, v.viewX1, v.viewY1, v.imageX0, v.imageY0, v.imageX1, v.imageY1, v.zoom);
  if (v.zoom > 1) {
    *x += v.zoom / 2;
    *y += v.zoom / 2;
  }
}

namespace {

// A position cut to whole pixels; 0 when it does not fit a view coordinate.
int32_t Whole(double v, int32_t* out)
{
  if (!std::isfinite(v) || v <= -1e8 || v >= 1e8) return 0;
  *out = int32_t(v);
  return 1;
}

}  // namespace

// A pass draws, in id order, each track's cross, number and trail or whole track, all in the
// guide colour: lines opaque, numbers blended by their glyphs' coverage.  A track file may
// bring 2^20 ids of one scene spread over the picture, and a long run tens of thousands over a
// hundred scenes: the pass leaves out what the screen cannot show, crosses and numbers as
// overlay_plan.h says and the trails and whole tracks as track_lines.h says.
void CLfPtv::DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t viewX0,
                         int32_t viewY0, int32_t viewX1, int32_t viewY1, int32_t imageX0, int32_t imageY0,
                         int32_t imageX1, int32_t imageY1, int32_t zoom)
{
  if (Running() || !toGlX || !toGlY) return;
  // The plan's buffers are the view's, whichever thread draws.
  PlatformLockHold hold(FgDrawLock());
  // Memory short for a pass's buffers ends the pass with what it has drawn, not the program.
  try {
    DrawOverlayLocked(toGlX, toGlY, screen, font, viewX0, viewY0, viewX1, viewY1, imageX0, imageY0, imageX1, imageY1,
                      zoom);
  } catch (const std::bad_alloc&) {
  }
}

void CLfPtv::DrawOverlayLocked(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font,
                               int32_t viewX0, int32_t viewY0, int32_t viewX1, int32_t viewY1, int32_t imageX0,
                               int32_t imageY0, int32_t imageX1, int32_t imageY1, int32_t zoom)
{
  // The pass's time besides its steps' work, for the next step's length (TrackLineStepClock).
  const TrackLineDeadline deadline = m_stepClock.PassBegins();
  struct PassEnds {
    TrackLineStepClock& clock;
    ~PassEnds() { clock.PassEnds(); }
  } passEnds{m_stepClock};
  m_view = {toGlX, toGlY, font, viewX0, viewY0, viewX1, viewY1, imageX0, imageY0, imageX1, imageY1, zoom, 0, 0};
  glColor3d(m_guide[0], m_guide[1], m_guide[2]);
  const uint64_t current = m_host ? m_host->GetCurrentScene() : 0;
  if (m_page == 2) {
    OverlayMapping m;
    m.toGlX = toGlX;
    m.toGlY = toGlY;
    m.viewX0 = viewX0, m.viewY0 = viewY0, m.viewX1 = viewX1, m.viewY1 = viewY1;
    m.imageX0 = imageX0, m.imageY0 = imageY0, m.imageX1 = imageX1, m.imageY1 = imageY1;
    m.zoom = zoom;
    const int32_t frame = current > uint64_t(INT32_MAX) ? -1 : int32_t(current);
    m_grid.Draw(m_cellColor.m_checked, m, frame, m_arrowZoom.m_position / 10.0, m_guide[0], m_guide[1], m_guide[2],
                1, 1);
    return;
  }
  if (m_pickCount > 0) {
    double radius, scale;
    {
      PlatformLockHold lock(m_lock);
      radius = m_searchRadius;
      scale = m_copyScale;
    }
    double r = scale > 0 ? radius / scale : 0;
    if (zoom >= 1) r *= zoom;
    else if (zoom < -1) r /= -zoom;
    else if (imageX1 >= imageX0) r = r * double(viewX1 - viewX0 + 1) / double(imageX1 - imageX0 + 1);
    int32_t cx = m_pickX, cy = m_pickY;
    ToView(&cx, &cy);
    // 36 chords; at a high zoom their ends lie millions of pixels off the window: each given
    // to OpenGL as the trackers' lines are, so that a chord crossing the window draws on its
    // own course (a loop's segments draw as separate lines do), at any radius whose corners
    // are view pixels.
    int32_t px[36], py[36];
    bool fits = std::isfinite(r);
    for (int32_t k = 0; k < 36 && fits; ++k) {
      const double a = k * 10.0 * M_PI / 180.0;
      const double x = std::round(cx + r * std::cos(a)), y = std::round(cy + r * std::sin(a));
      fits = x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX;
      if (fits) px[k] = int32_t(x), py[k] = int32_t(y);
    }
    if (fits) {
      glBegin(GL_LINES);
      for (int32_t k = 0; k < 36; ++k) {
        double g[4];
        const int32_t j = (k + 1) % 36;
        if (!OverlayLineToGl(toGlX, toGlY, px[k], py[k], px[j], py[j], g)) continue;
        glVertex2d(g[0], g[1]);
        glVertex2d(g[2], g[3]);
      }
      glEnd();
    }
  }
  const int32_t n = m_data.idCount > 0 ? m_data.idCount : 0;
  if (n < 1 || m_idList.m_count < 1) return;
  ViewPlan& plan = m_plan;
  int32_t surfaceWidth = 0, surfaceHeight = 0;
  OverlayPlanner::SurfaceOf(screen, &surfaceWidth, &surfaceHeight);
  m_view.surfaceWidth = surfaceWidth;
  m_view.surfaceHeight = surfaceHeight;
  // The tracks drawn, in drawing order.
  plan.ids.clear();
  if (m_idList.m_items[0].flag) {
    for (int32_t id = 0; id < n; ++id) plan.ids.push_back(id);
  } else {
    for (int32_t i = 1; i < m_idList.m_count && i <= n; ++i)
      if (m_idList.m_items[i].flag) plan.ids.push_back(i - 1);
  }
  const int32_t c = current > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(current);
  plan.records.resize(size_t(n));
  m_index.FirstRecords(m_data, c, plan.records.data(), n);
  // A trail starts at the track's particle in the scene shown and needs an earlier scene; a
  // whole track may lie anywhere.
  const bool whole = m_lineAll.m_checked != 0;
  const bool trails = !whole && m_lineLen.m_position > 0 && c > 0;
  // The lines' work goes in steps: what this pass cannot finish goes on in the passes of the
  // view drawn again when the program is idle (a picture saved finishes it at once).
  bool goesOn = false;
  if (whole || trails)
    m_lineFiling.Step(
        m_index.Generation(), m_stepClock, deadline, &goesOn,
        [&] {
          m_lineIndex.Clear();
          m_buildRecordsScene = -1;
          m_lineFromKey = UINT64_MAX;
        },
        [&](TrackLineDeadline d) {
          const TrackLineProgress built = BuildLineIndex(d);
          if (built != TrackLineProgress::kGoesOn) {
            m_buildRecords = std::vector<int32_t>();
            m_buildRecordsScene = -1;
          }
          return built;
        },
        m_linePlan.Whole());
  const bool oneByOne = (whole || trails) && m_lineFiling.OneByOne();
  // What the crosses and numbers are planned from: the surface, the view, the scene, the
  // tracks and their particles' places.
  TrackPictureKey marksKey;
  marksKey.Add(toGlX).Add(toGlY).Add(font).Add(font ? font->Size() : 0).Add(surfaceWidth).Add(surfaceHeight);
  for (const int32_t k : {viewX0, viewY0, viewX1, viewY1, imageX0, imageY0, imageX1, imageY1, zoom, c, n})
    marksKey.Add(k);
  marksKey.Add(m_dispId.m_checked).Add(m_index.Generation());
  marksKey.AddAll(plan.ids);
  for (size_t e = 0; e < plan.ids.size(); ++e) {
    const int32_t record = plan.records[size_t(plan.ids[e])];
    int32_t x = INT32_MIN, y = INT32_MIN;
    if (record >= 0) ParticleAt(m_data.scenes[c].records[record], &x, &y);
    marksKey.Add(x).Add(y);
  }
  if (m_marks.For(marksKey.Value(), plan.ids.size())) {
    plan.marks.assign(plan.ids.size(), 0);
    plan.planner.Begin(surfaceWidth, surfaceHeight, m_dispId.m_checked ? font : nullptr);
  }
  // Newest first: the planner says which crosses and numbers show.  A pass plans what its slice
  // allows; one that keeps no picture (a picture saved, memory short) plans them all.
  const bool sliced = deadline != TrackLineNoDeadline() && !oneByOne && m_picture.Keeps();
  if (!m_marks.Whole()) {
    TrackMarkSlice slice(sliced ? m_stepClock.MarksDeadline(false) : TrackLineNoDeadline(),
                         kTrackMarksPlannedAtOnce);
    size_t e = m_marks.Next();
    for (; e > 0 && slice(); --e) {
      const int32_t record = plan.records[size_t(plan.ids[e - 1])];
      int32_t x, y;
      if (record < 0 || !ParticleAt(m_data.scenes[c].records[record], &x, &y)) continue;
      if (plan.planner.TakeCross(x, y)) plan.marks[e - 1] |= ViewPlan::kCross;
      // The number's text is DrawTrack's.
      if (m_dispId.m_checked && font &&
          plan.planner.TakeNumber(int64_t(x) + 2, int64_t(y) + 2, int64_t(plan.ids[e - 1]) + 1))
        plan.marks[e - 1] |= ViewPlan::kNumber;
    }
    m_marks.Planned(e);
  }
  const TrackLineView view{toGlX, toGlY, viewX0, viewY0, viewX1, viewY1, imageX0,
                           imageY0, imageX1, imageY1, zoom, m_view.surfaceWidth, m_view.surfaceHeight};
  TrackLineQuery query;
  query.first = 1;
  query.last = 0;  // none
  // While the segments are being filed, the crosses and numbers without their lines.
  if ((whole || trails) && (m_lineFiling.Made() || oneByOne)) {
    if (plan.ids != m_lineIds) {
      m_lineIds = plan.ids;
      ++m_lineIdsChanged;
    }
    const bool all = plan.ids.size() == size_t(n);
    const int32_t length = m_lineLen.m_position;
    const uint64_t key =
        m_lineIdsChanged * 0x9E3779B97F4A7C15ull ^ (whole ? 0 : (uint64_t(uint32_t(c)) << 8 | uint32_t(length)));
    if (key != m_lineFromKey && !(whole && all)) {
      m_lineFromKey = key;
      LineStarts(whole, c, length);
    }
    if (whole) {
      // Every two consecutive scenes of the source that both hold a particle of the id.
      query.last = int32_t(std::min<uint64_t>(m_sceneCount, uint64_t(m_data.sceneCount))) - 1;
      if (!all) query.from = &m_lineFrom;
    } else {
      // Back from the scene shown, up to the first scene without a particle.
      query.first = std::max(1, c - length + 1);
      query.last = c;
      query.from = &m_lineFrom;
      query.backward = true;
    }
    query.key = key;
  }
  // What the tracks' picture is drawn from: the marks' key, the colour and the lines' state.  A
  // pass that does no work finds the picture kept for the same over the same pixels and draws
  // it back.
  TrackPictureKey shown;
  shown.Add(marksKey.Value()).Add(m_guide).Add(glIsEnabled(GL_BLEND));
  shown.Add(whole).Add(trails).Add(m_lineLen.m_position).Add(m_lineFiling.Made()).Add(oneByOne);
  shown.Add(query.first).Add(query.last).Add(query.key).Add(query.backward).Add(query.from != nullptr);
  shown.Add(m_lineIndex.Generation());
  const uint64_t pictureKey = shown.Value();
  if (m_picture.Begin(pictureKey, deadline, m_stepClock, &goesOn)) {
    if (goesOn) m_lineSteps.PostWhenIdle();
    return;
  }
  if (oneByOne) {
    // No memory for the index: the lines from the tracks themselves, planned in steps as the
    // index's are, then each track's cross and number over them (whole, as where memory is
    // short for the numbers' plan).  Without memory for even that, every track as the plain
    // drawing has it.
    m_stepClock.WorkBegins();
    const TrackLineProgress drawn = WithLineSource([&](auto&& source, int32_t lastScene) {
      return m_linePlan.DrawSource(source, lastScene, m_index.Generation(), view, query, deadline)
                 ? TrackLineProgress::kWhole
                 : TrackLineProgress::kGoesOn;
    });
    m_stepClock.WorkEnds();
    if (drawn == TrackLineProgress::kGoesOn) goesOn = true;
    for (size_t e = 0; e < plan.ids.size(); ++e) {
      const int32_t id = plan.ids[e];
      const uint8_t mark = plan.marks[e];
      if (drawn == TrackLineProgress::kNoMemory && (mark || whole || plan.records[size_t(id)] >= 0))
        DrawTrack(id, mark & ViewPlan::kCross, mark & ViewPlan::kNumber);
      else if (mark)
        DrawTrack(id, mark & ViewPlan::kCross, mark & ViewPlan::kNumber, false);
    }
    if (goesOn) m_lineSteps.PostWhenIdle();
    // Memory is short for the work: none kept for the picture.
    m_picture.Release();
    return;
  }
  // The numbers over the lines: their pixels and the level of every id, so that the plan
  // knows which lines cover which numbers; made once the marks' plan is whole, once for it.
  const bool lines = (whole || trails) && m_lineFiling.Made();
  const bool numbered = lines && m_dispId.m_checked && font && m_marks.Whole();
  if (numbered && !m_marks.NumbersMade())
    m_marks.NumbersAreMade(!TrackLineNumbers(
        plan.planner, plan.ids, size_t(n),
        [&](size_t e, int32_t* x, int32_t* y, int64_t* value) {
          if (!(plan.marks[e] & ViewPlan::kNumber)) return false;
          const int32_t id = plan.ids[e];
          if (!ParticleAt(m_data.scenes[c].records[plan.records[size_t(id)]], x, y)) return false;
          // The number's text and place are DrawTrack's.
          *x += 2;
          *y += 2;
          *value = int64_t(id) + 1;
          return true;
        },
        &plan.levels, &plan.numbers, &plan.numberAt, &plan.runs));
  if (numbered && !m_marks.NumbersRefused() && !plan.levels.empty()) {
    query.levels = &plan.levels;
    query.levelsRise = true;  // ids in drawing order rise
    query.numbers = &plan.numbers;
  }
  // Numbers to cover: none where no number is drawn (no level), all whole where memory was
  // short for their pixels.
  const bool covers = numbered && (m_marks.NumbersRefused() || !plan.levels.empty());
  // The trails or whole tracks first; then, in id order, each track's cross and number, and
  // over the number the pixels of it that the lines of its own track and of later ones light,
  // as drawn one by one.
  // The numbers' plan once the lines' is whole: each step goes to the one the picture waits on.
  const bool covered =
      TrackLinePlanStep(m_stepClock, m_linePlan, m_coverPlan, m_lineIndex, view, query, covers, deadline, &goesOn);
  if (goesOn) m_lineSteps.PostWhenIdle();
  const bool shortOfMemory = m_linePlan.ShortOfMemory() || (covers && m_coverPlan.ShortOfMemory());
  if (m_picture.AfterWork(pictureKey, m_stepClock, shortOfMemory, goesOn)) return;
  // The marks from where the picture kept for the same, nothing changed since, shows them to;
  // as many as the pass's slice allows (all where no picture is kept).
  size_t from = 0;
  m_picture.Resume(pictureKey, &from);
  const size_t count = m_marks.Whole() ? plan.ids.size() : 0;
  uint32_t level = covered ? TrackNumbersBefore(plan.marks, std::min(from, count), ViewPlan::kNumber) : 0;
  TrackMarkSlice slice(sliced && !shortOfMemory ? m_stepClock.MarksDeadline(goesOn) : TrackLineNoDeadline(),
                       kTrackMarksDrawnAtOnce);
  size_t e = from;
  for (; e < count; ++e) {
    const int32_t id = plan.ids[e];
    const uint8_t mark = plan.marks[e];
    if (!mark) continue;
    if (!slice()) break;
    TrackMarkDrawn();
    DrawTrack(id, mark & ViewPlan::kCross, mark & ViewPlan::kNumber, false);
    if (!(mark & ViewPlan::kNumber) || !covered) continue;
    ++level;
    if (query.numbers) {
      const uint32_t begin = plan.numberAt[e], end = plan.numberAt[e + 1];
      m_coverPlan.DrawCovering(m_lineIndex, view, query, plan.numbers.data() + begin, end - begin, level, id);
    } else {
      // Without the numbers' pixels (memory was short): the box the number's text may cover.
      const int32_t record = plan.records[size_t(id)];
      int32_t x, y;
      if (record < 0 || !ParticleAt(m_data.scenes[c].records[record], &x, &y)) continue;
      const int64_t right = int64_t(x) + 2 + (font ? OverlayIdWidth(font, int64_t(id) + 1) : 0);
      const TrackLineNumberRun box[2] = {
          {y + 2, x + 2, int32_t(std::min<int64_t>(right, INT32_MAX)), level},
          {int32_t(std::min<int64_t>(int64_t(y) + 2 + (font ? font->Size() : 0), INT32_MAX)), x + 2, x + 2, level}};
      m_coverPlan.DrawCovering(m_lineIndex, view, query, box, 2, level, id);
    }
  }
  // Marks left: the idle pass goes on with them over the picture kept.
  const bool marksLeft = !m_marks.Whole() || e < count;
  if (marksLeft) m_lineSteps.PostWhenIdle();
  m_picture.Keep(pictureKey, goesOn || marksLeft, e);
}

void CLfPtv::LineStarts(bool whole, int32_t c, int32_t length)
{
  const int32_t n = m_data.idCount > 0 ? m_data.idCount : 0;
  m_lineFrom.assign(size_t(n), INT32_MAX);
  if (whole) {
    for (int32_t id : m_lineIds)
      if (id >= 0 && id < n) m_lineFrom[size_t(id)] = 0;
    return;
  }
  // A trail goes back from the particle in the scene shown while the scenes before hold one
  // whose position fits a view coordinate: per id drawn, the earliest such scene within the
  // trail's length.
  std::vector<int32_t>& records = m_lineRecords;
  records.resize(size_t(n));
  auto present = [&](int32_t scene, int32_t id) {
    const int32_t k = records[size_t(id)];
    int32_t x, y;
    return k >= 0 && Whole(m_data.scenes[scene].records[k].x, &x) && Whole(m_data.scenes[scene].records[k].y, &y);
  };
  m_index.FirstRecords(m_data, c, records.data(), n);
  std::vector<int32_t>& alive = m_lineAlive;
  alive.clear();
  for (int32_t id : m_lineIds)
    if (id >= 0 && id < n && present(c, id)) {
      m_lineFrom[size_t(id)] = c;
      alive.push_back(id);
    }
  for (int32_t k = 1; k <= length && c - k >= 0 && !alive.empty(); ++k) {
    m_index.FirstRecords(m_data, c - k, records.data(), n);
    size_t kept = 0;
    for (int32_t id : alive)
      if (present(c - k, id)) {
        m_lineFrom[size_t(id)] = c - k;
        alive[kept++] = id;
      }
    alive.resize(kept);
  }
}

void CLfPtv::LineStep(void* tool)
{
  CLfPtv* p = static_cast<CLfPtv*>(tool);
  // This pass, and no other, works a step: input, exposes and menus drawn meanwhile draw what
  // is made.
  {
    PlatformLockHold hold(FgDrawLock());
    p->m_stepClock.Grant();
  }
  if (p->m_host) p->m_host->Redraw();
}

template <typename Use>
TrackLineProgress CLfPtv::WithLineSource(Use&& use)
{
  const int32_t n = m_data.idCount > 0 ? m_data.idCount : 0;
  const int32_t scenes = std::min(m_index.SceneCount(), m_data.sceneCount);
  if (n < 1 || scenes < 2) {
    m_lineIndex.Clear();
    return TrackLineProgress::kWhole;
  }
  try {
    std::vector<int32_t> earlier(static_cast<size_t>(n));
    std::vector<int32_t>& later = m_buildRecords;
    // The record of each id in the scene whose position fits a view coordinate, -1 for the
    // rest: the particles DrawTrack finds.
    auto records = [&](int32_t scene, std::vector<int32_t>& out) {
      out.resize(size_t(n));
      m_index.FirstRecords(m_data, scene, out.data(), n);
      const ParticleRecord* r = m_data.scenes[scene].records;
      for (int32_t id = 0; id < n; ++id) {
        int32_t& k = out[size_t(id)];
        int32_t x, y;
        if (k >= 0 && (!Whole(r[k].x, &x) || !Whole(r[k].y, &y))) k = -1;
      }
    };
    // The segments ending in scene s: a pass goes from the last scene down, so the records of
    // one scene serve the next call as its later ones.
    auto source = [&](int32_t s, auto&& emit) {
      if (m_buildRecordsScene != s) records(s, later);
      records(s - 1, earlier);
      const ParticleRecord* a = m_data.scenes[s - 1].records;
      const ParticleRecord* b = m_data.scenes[s].records;
      // The last ids first: over a number the lines of the latest tracks are the ones that
      // cover it, and a plan reads them first.
      for (int32_t id = n - 1; id >= 0; --id) {
        const int32_t k = earlier[size_t(id)], j = later[size_t(id)];
        if (k >= 0 && j >= 0)
          emit(TrackSegment{int32_t(a[k].x), int32_t(a[k].y), int32_t(b[j].x), int32_t(b[j].y), s, id});
      }
      later.swap(earlier);
      m_buildRecordsScene = s - 1;
    };
    return use(source, scenes - 1);
  } catch (const std::bad_alloc&) {
    m_lineIndex.Clear();
    return TrackLineProgress::kNoMemory;
  }
}

TrackLineProgress CLfPtv::BuildLineIndex(TrackLineDeadline deadline)
{
  return WithLineSource([&](auto&& source, int32_t lastScene) {
    // Tiles over the picture and as much again around it.
    const int64_t w = std::max(m_srcWidth, 1024), h = std::max(m_srcHeight, 1024);
    return m_lineIndex.Build(source, lastScene, -w, -h, 2 * w - 1, 2 * h - 1, deadline);
  });
}

bool CLfPtv::ParticleAt(const ParticleRecord& p, int32_t* x, int32_t* y) const
{
  if (!Whole(p.x, x) || !Whole(p.y, y)) return false;
  ToView(x, y);
  return true;
}

void CLfPtv::DrawTrack(int32_t id, bool cross, bool number, bool lines)
{
  const TrackView& v = m_view;
  const uint64_t current = m_host ? m_host->GetCurrentScene() : 0;
  const int32_t c = current > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(current);
  auto at = [&](int32_t scene, int32_t* x, int32_t* y) {
    const ParticleRecord* p = m_index.Find(m_data, scene, id);
    return p && ParticleAt(*p, x, y);
  };
  // Lines in runs of GL_LINES, begun at the first line drawn: most tracks of a large file
  // have none to draw.
  bool open = false;
  auto line = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (v.surfaceWidth > 0 && OverlayLineOff(x0, y0, x1, y1, v.surfaceWidth, v.surfaceHeight)) return;
    if (!open) glBegin(GL_LINES);
    open = true;
    TrackLineDraw(TrackLineView{v.toGlX, v.toGlY}, x0, y0, x1, y1);
  };
  auto close = [&] {
    if (open) glEnd();
    open = false;
  };
  int32_t x, y;
  if (at(c, &x, &y)) {
    if (cross) {
      line(x - 4, y, x + 5, y);
      line(x, y - 4, x, y + 5);
      close();
    }
    if (number && m_dispId.m_checked && v.font) {
      wchar_t label[24];
      OverlayIdText(int64_t(id) + 1, label);
      v.font->DrawText(double(x) + 2, double(y) + 2, label);
    }
    if (lines && !m_lineAll.m_checked) {
      int32_t px = x, py = y;
      for (int32_t k = 1; k <= m_lineLen.m_position && c - k >= 0; ++k) {
        int32_t qx, qy;
        if (!at(c - k, &qx, &qy)) break;  // a gap ends the trail
        line(px, py, qx, qy);
        px = qx;
        py = qy;
      }
      close();
    }
  }
  if (lines && m_lineAll.m_checked) {
    const int32_t frames = int32_t(std::min<uint64_t>(m_sceneCount, uint64_t(m_data.sceneCount)));
    int32_t px = 0, py = 0, have = 0;
    for (int32_t s = 0; s < frames; ++s) {
      int32_t qx, qy;
      const int32_t now = at(s, &qx, &qy);
      if (now && have) line(px, py, qx, qy);
      px = qx;
      py = qy;
      have = now;
    }
    close();
  }
}

// ---- mouse ----------------------------------------------------------------------------

int32_t CLfPtv::PickParticle(int64_t x, int64_t y, int32_t* id, int32_t* first, int32_t* last)
{
  const uint64_t current = m_host ? m_host->GetCurrentScene() : 0;
  if (current >= uint64_t(m_data.sceneCount)) return 0;
  const SceneParticles& sp = m_data.scenes[current];
  int32_t best = -1;
  double bestD = 0;
  for (int32_t i = 0; i < sp.count; ++i) {
    if (sp.records[i].id < 0) continue;
    const double dx = sp.records[i].x - double(x), dy = sp.records[i].y - double(y);
    const double d = dx * dx + dy * dy;
    if (best < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  if (best < 0) return 0;
  *id = sp.records[best].id;
  *first = *last = 0;
  const int32_t frames = int32_t(std::min<uint64_t>(m_sceneCount, uint64_t(m_data.sceneCount)));
  for (int32_t s = 0; s < frames; ++s) {
    if (!m_index.Find(m_data, s, *id)) continue;
    if (!*first) *first = s + 1;
    *last = s + 1;
  }
  return 1;
}

void CLfPtv::OnLButtonDown(int64_t x, int64_t y, uint8_t flags)
{
  if (Running()) return;
  if (m_page == 0) {
    if (m_pickCount == 0) {
      m_pickCount = 1;
      m_pickX = int32_t(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2));
      m_pickY = int32_t(std::clamp<int64_t>(y, INT32_MIN / 2, INT32_MAX / 2));
    } else {
      const double dx = double(x - m_pickX), dy = double(y - m_pickY);
      double radius;
      {
        PlatformLockHold hold(m_lock);
        radius = std::sqrt(dx * dx + dy * dy) * m_copyScale;
        // A click on the centre itself would give R = 0, with which no track can start.
        if (radius > 0 && std::isfinite(radius)) m_searchRadius = radius;
        radius = m_searchRadius;
      }
      wchar_t text[64];
      FormatDouble(text, 64, radius);
      m_searchEdit.SetLine(0, text);
      CFgUICtrl::Redraw();
    }
  } else if (m_page == 1) {
    int32_t id, first, last;
    if (PickParticle(x, y, &id, &first, &last)) {
      wchar_t text[16];
      swprintf(text, 16, L"%d", id + 1);
      if (flags & 16) {
        m_concat2.SetLine(0, text);
      } else {
        m_eraseId.SetLine(0, text);
        m_splitIdEdit.SetLine(0, text);
        m_concat1.SetLine(0, text);
        if (first) {
          swprintf(text, 16, L"%d", first);
          m_eraseFirst.SetLine(0, text);
          swprintf(text, 16, L"%d", last);
          m_eraseLast.SetLine(0, text);
        }
        const uint64_t current = m_host ? m_host->GetCurrentScene() : 0;
        swprintf(text, 16, L"%d", int32_t(std::min<uint64_t>(current, INT32_MAX - 1)) + 1);
        m_splitScene.SetLine(0, text);
      }
      CFgUICtrl::Redraw();
    }
  }
  if (m_filterEnabled && m_host) m_host->Redraw();
}

void CLfPtv::OnRButtonDown(int64_t, int64_t, uint8_t)
{
  if (m_pickCount <= 0) return;
  --m_pickCount;
  if (m_filterEnabled && m_host) m_host->Redraw();
}

void CLfPtv::OnPageChanged(int32_t page, int32_t old)
{
  m_pickCount = 0;
  m_page = page;
  if ((page == 2) != (old == 2) && m_filterEnabled && m_host) m_host->Redraw();
  RefreshDialog();
}
