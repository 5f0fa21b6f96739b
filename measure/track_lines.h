// track_lines.h - the lines of many tracks over the view, for the tracking tools' whole tracks
// and trails: every segment between an ID's points of two consecutive scenes, filed by where
// it lies, and the few of them a redraw has to draw.
//
//   TrackSegment     one segment in whole image pixels, with the scene it ends in and its ID
//   TrackArray       a large array of plain items, made once
//   TrackLineIndex   the segments of every ID, filed in tiles of the picture by their size,
//                    each tile's by scene; built once per change of the tracks
//   TrackLineMask    the pixels the lines of a plan light, as OpenGL drew them
//   TrackLinePlan    what one pass draws of the segments; kept while the tracks, the view and
//                    what is asked for stay the same
//
// A track file may hold 2^18 IDs of 100 scenes: 26 million segments, most of them a pixel or
// two long.  Drawn one by one they hold the program for seconds at each redraw, and at a
// zoom of 1600 % nearly all of them lie off the screen.  The lines of a pass are all of one
// opaque colour, so the pixels they light do not depend on their order.  A tool draws them
// before its crosses and numbers; over a number it draws again the lines that came after it
// when everything was drawn one by one (Covering).  A plan draws the segments once on its
// target cleared for the purpose (and then puts its pixels back), leaving out
//
//   segment                                       why
//   wholly beyond one edge of the surface         lights none of its pixels (the tiles it
//                                                 lies in are not visited)
//   whose ends map to one pixel                   a line of no length lights no pixel
//   all of whose pixels, and the pixel around     it would light only pixels lit already
//   each, the lines drawn before it light
//
// in rounds: a few segments of every tile, then the pixels read back, then more of each tile
// whose pixels are not yet all lit, and so on.  A redraw then fills the pixels the plan's lines
// lit, a rectangle per run of them along a row, exactly as OpenGL lit them.  So a crowded view
// draws a few rectangles per row and walks a few segments per pixel, whatever the number of
// segments, and its picture is that of every segment drawn one by one.
#pragma once
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "app/filter.h"
#include "platform/thread.h"

struct TrackSegment {
  int32_t ax, ay;  // the point of scene - 1, in whole image pixels
  int32_t bx, by;  // the point of scene
  int32_t scene;
  int32_t id;
};

// An array of plain items made once at its full size, zeroed: a large one in a block of the
// system's that may have large pages (PlatformAllocLarge), a small one from the heap.
template <typename T>
class TrackArray {
 public:
  TrackArray() = default;
  TrackArray(const TrackArray&) = delete;
  TrackArray& operator=(const TrackArray&) = delete;
  ~TrackArray() { Free(); }
  // False when memory is short (the array is then empty).
  bool Make(size_t count) {
    Free();
    if (count == 0) return true;
    if (count > SIZE_MAX / sizeof(T)) return false;
    const uint64_t bytes = uint64_t(count) * sizeof(T);
    if (bytes >= kLarge) {
      m_items = static_cast<T*>(PlatformAllocLarge(bytes));
      m_system = m_items != nullptr;
    } else {
      m_items = new (std::nothrow) T[count]();
    }
    if (!m_items) return false;
    m_count = count;
    return true;
  }
  void Free() {
    if (m_system) PlatformFreeLarge(m_items, uint64_t(m_count) * sizeof(T));
    else delete[] m_items;
    m_items = nullptr;
    m_count = 0;
    m_system = false;
  }
  T* data() const { return m_items; }
  size_t size() const { return m_count; }
  T& operator[](size_t i) const { return m_items[i]; }

 private:
  static constexpr uint64_t kLarge = uint64_t(32) << 20;
  T* m_items = nullptr;
  size_t m_count = 0;
  bool m_system = false;
};

class TrackLineIndex {
 public:
  // The segments source gives: source(emit) calls emit(segment) for each, in scenes that do
  // not increase (so that each tile holds them latest first); it is called three times.
  // Segments within core (image pixels, inclusive; the picture and around it) are filed in
  // tiles, the rest kept in a list that every pass walks.  False when memory is short: the
  // index is then empty.
  template <typename Source>
  bool Build(Source&& source, int64_t coreX0, int64_t coreY0, int64_t coreX1, int64_t coreY1);
  void Clear();
  bool Empty() const { return m_count == 0; }
  size_t Count() const { return m_count; }
  // Changes with every build and clear.
  uint64_t Generation() const { return m_generation; }

  // A segment as filed: its ends relative to its tile's corner.
  struct Filed {
    uint16_t ax, ay, bx, by;
    int32_t scene, id;
  };
  // The bounding box of a tile's segments, image pixels.
  struct Box {
    int32_t x0, y0, x1, y1;
  };
  // What a tile holds of the segments a pass asks for: its segments from begin to end, their
  // ends relative to (x, y); and the box of all its segments.
  struct Tile {
    const Filed* begin;
    const Filed* end;
    int32_t x, y;
    Box box;
    TrackSegment At(const Filed* f) const {
      return {x + f->ax, y + f->ay, x + f->bx, y + f->by, f->scene, f->id};
    }
  };
  // The tiles that may hold a segment whose bounding box meets [x0, x1] x [y0, y1] (image
  // pixels), with those of its segments whose scene lies in [first, last], latest first:
  // tileFn(tile) for each that holds any.  Then the segments kept in the list whose scene lies
  // there: segmentFn(segment) (their boxes are not tested).
  template <typename TileFn, typename SegmentFn>
  void Visit(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t first, int32_t last, TileFn&& tileFn,
             SegmentFn&& segmentFn) const;
  // The bounding box of every point of the index (empty index: x0 > x1).
  int64_t X0() const { return m_x0; }
  int64_t Y0() const { return m_y0; }
  int64_t X1() const { return m_x1; }
  int64_t Y1() const { return m_y1; }

 private:
  // The largest tiles: a segment's ends lie within two of them from its tile's corner, so
  // within 16 bits.
  static constexpr int32_t kMaxShift = 15;
  struct Level {
    int32_t shift = 0;       // its tiles are 2^shift pixels square
    int64_t nx = 0, ny = 0;  // tiles across and down
    int64_t first = 0;       // its first tile in m_start
  };
  // Sets the tiling over [x0, x1] x [y0, y1] and the level of every segment size.
  void Lay(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
  // The tile (over all levels) a segment is filed in, and its corner; -1 for the list.
  int64_t TileOf(const TrackSegment& s, int32_t* cornerX = nullptr, int32_t* cornerY = nullptr) const;
  // A tile's corner.
  void Corner(int64_t tile, int32_t* x, int32_t* y) const;

  size_t m_count = 0;
  TrackArray<Filed> m_filed;         // by tile, each tile's latest scene first
  std::vector<int64_t> m_start;      // per tile its first segment, and the end
  std::vector<Box> m_boxes;          // per tile
  std::vector<TrackSegment> m_list;  // latest scene first
  std::vector<Level> m_levels;
  int64_t m_tileX0 = 0, m_tileY0 = 0, m_tileX1 = -1, m_tileY1 = -1;  // the tiling's extent
  int64_t m_x0 = 0, m_y0 = 0, m_x1 = -1, m_y1 = -1;
  uint64_t m_generation = 0;
};

// The pixels a plan's lines light, read back from where OpenGL drew them: rows from the bottom
// of the viewport, as OpenGL counts them.
class TrackLineMask {
 public:
  void Clear(int32_t width, int32_t height);
  // Reads the current framebuffer's red channel over width x height (lit: above half).
  void Read();
  // Whether every pixel of [x0, x1] x [y0, y1] (window pixels) lies on the mask and is lit.
  bool AllLit(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const;
  // The lit pixels as runs along the rows: fn(x0, x1, row) for each, x0 <= x1.
  template <typename Fn>
  void Runs(Fn&& fn) const;
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }

 private:
  int32_t m_width = 0, m_height = 0;
  std::vector<uint8_t> m_pixels;  // one byte per pixel, 0 or 255
  std::vector<uint8_t> m_read;    // the red channel as read
};

// What a pass asks of the segments, besides the tracks and the view: the scenes they end in,
// which IDs' segments count from which scene on, and in which direction each is drawn.
struct TrackLineQuery {
  int32_t first = 1, last = -1;  // the scenes segments may end in
  // Per ID, the first scene a segment of it may start in (INT32_MAX: none of its segments);
  // null: every segment whose scene lies in [first, last].
  const std::vector<int32_t>* from = nullptr;
  bool backward = false;  // drawn from the point of the later scene to that of the earlier
  // Tells passes apart that differ in what the fields above cannot say (the contents of from).
  uint64_t key = 0;
};

// The view a pass maps image pixels into (ImageToView, to the middle of a magnified pixel),
// and the surface it draws on.
struct TrackLineView {
  PixelToGlFn toGlX = nullptr, toGlY = nullptr;
  int32_t viewX0 = 0, viewY0 = 0, viewX1 = 0, viewY1 = 0;
  int32_t imageX0 = 0, imageY0 = 0, imageX1 = 0, imageY1 = 0, zoom = 0;
  int32_t surfaceWidth = 0, surfaceHeight = 0;  // 0 x 0: unknown, nothing left out as off it
};

// The most lines a tool draws again over one number (TrackLinePlan::Covering); a number that
// more cover is left out.
constexpr size_t kMostCoveringLines = 32;

class TrackLinePlan {
 public:
  // The lines of a pass in the current colour: the segments of index that query asks for
  // (planned again only when the index, the view or the query has changed since the last
  // pass).  Draw lock held, with the pass's GL context current.
  void Draw(const TrackLineIndex& index, const TrackLineView& view, const TrackLineQuery& query);
  // After Draw, in the same pass: the segments query asks for with an ID of id or more whose
  // lines may light a pixel of [x0, x1] x [y0, y1] (view pixels), as lines of view pixels in
  // the direction drawn (four numbers each) into out; false when there are more than most.
  // A tool draws them again over an ID's number there: drawn one by one, the tracks of that
  // ID and of later ones covered it.
  bool Covering(const TrackLineIndex& index, const TrackLineView& view, const TrackLineQuery& query, int32_t x0,
                int32_t y0, int32_t x1, int32_t y1, int32_t id, size_t most, std::vector<int32_t>* out) const;
  // What the last plan walked and drew while planning, and what the last pass drew: segments
  // visited, lines drawn while planning, primitives drawn.
  int64_t Visited() const { return m_visited; }
  int64_t Planned() const { return m_planned; }
  int64_t Drawn() const { return m_drawn; }
  // The next pass plans anew.
  void Forget() { m_valid = false; }

 private:
  struct Key {
    uint64_t generation;
    TrackLineView view;
    int32_t viewport[4];
    int32_t first, last;
    bool from, backward;
    uint64_t query;
    bool operator==(const Key&) const;
  };
  // Where a view pixel lands in the viewport: window x = scaleX * x + offsetX, the same for y.
  struct Window {
    double scaleX = 0, offsetX = 0, scaleY = 0, offsetY = 0;
    bool inside = false;  // view pixels land well inside window pixels
    // The window pixels a line between two view pixels may light.
    void Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t* wx0, int64_t* wy0, int64_t* wx1,
             int64_t* wy1) const;
  };
  void Plan(const TrackLineIndex& index, const TrackLineView& view, const TrackLineQuery& query);
  // The mapping of the index's image pixels into the view (m_monotone, m_mapX, m_mapY), and a
  // point mapped by it.
  void Map(const TrackLineIndex& index, const TrackLineView& view);
  void Point(const TrackLineView& view, int32_t x, int32_t y, int32_t* vx, int32_t* vy) const;
  // Where the mapping is monotone: the image pixels whose view pixels lie within [x0, x1] x
  // [y0, y1] (*rx0 > *rx1 or *ry0 > *ry1: none).
  void Visible(const TrackLineIndex& index, const TrackLineView& view, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
               int64_t* rx0, int64_t* ry0, int64_t* rx1, int64_t* ry1) const;
  // While planning the pass's target serves as scratch: what the pass has drawn is kept aside,
  // the viewport cleared; then the pixels are put back as they were.  False when memory for
  // them is short.
  bool BeginScratch(int32_t width, int32_t height);
  void EndScratch(int32_t width, int32_t height);
  // Draws batch (view pixels, four numbers a line) on the scratch and reads the pixels back.
  void Render(const std::vector<int32_t>& batch);

  bool m_valid = false;
  Key m_key{};
  // The plan: rectangles of lit pixels (window pixels, x0, x1, row each), or lines (view
  // pixels): those drawn while planning, or every line where the pixels could not be read back.
  bool m_masked = false;
  bool m_noMask = false;  // planning without reading pixels back (that failed)
  TrackLineMask m_mask;
  Window m_window;
  std::vector<int32_t> m_runs;
  std::vector<int32_t> m_lines;
  int64_t m_visited = 0, m_planned = 0, m_drawn = 0;
  std::vector<uint8_t> m_saved;  // the target's pixels while it serves as scratch
  std::vector<int32_t> m_batch;
  bool m_monotone = false;
  int64_t m_mapX0 = 0, m_mapY0 = 0;
  std::vector<int32_t> m_mapX, m_mapY;  // image to view pixels from m_mapX0 and m_mapY0
  // A tile's segments still to walk, and the window pixels they can light.
  struct Rest {
    TrackLineIndex::Tile tile;
    int64_t x0, y0, x1, y1;
  };
  std::vector<Rest> m_rest;
};

// ---- templates ---------------------------------------------------------------------------

template <typename Source>
bool TrackLineIndex::Build(Source&& source, int64_t coreX0, int64_t coreY0, int64_t coreX1, int64_t coreY1)
{
  Clear();
  // First the bounding boxes of all segments and of those within the core, then the count per
  // tile, then the segments.
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  int64_t cx0 = INT64_MAX, cy0 = INT64_MAX, cx1 = INT64_MIN, cy1 = INT64_MIN;
  size_t count = 0;
  auto within = [&](const TrackSegment& s) {
    return std::min(s.ax, s.bx) >= coreX0 && std::max(s.ax, s.bx) <= coreX1 && std::min(s.ay, s.by) >= coreY0 &&
           std::max(s.ay, s.by) <= coreY1;
  };
  source([&](const TrackSegment& s) {
    ++count;
    const int64_t sx0 = std::min(s.ax, s.bx), sy0 = std::min(s.ay, s.by);
    const int64_t sx1 = std::max(s.ax, s.bx), sy1 = std::max(s.ay, s.by);
    x0 = std::min(x0, sx0);
    y0 = std::min(y0, sy0);
    x1 = std::max(x1, sx1);
    y1 = std::max(y1, sy1);
    if (!within(s)) return;
    cx0 = std::min(cx0, sx0);
    cy0 = std::min(cy0, sy0);
    cx1 = std::max(cx1, sx1);
    cy1 = std::max(cy1, sy1);
  });
  if (count == 0) return true;
  try {
    Lay(cx0, cy0, cx1, cy1);
    size_t listed = 0;
    source([&](const TrackSegment& s) {
      const int64_t t = within(s) ? TileOf(s) : -1;
      if (t < 0) ++listed;
      else ++m_start[size_t(t) + 1];
    });
    for (size_t t = 1; t < m_start.size(); ++t) m_start[t] += m_start[t - 1];
    if (!m_filed.Make(count - listed)) {
      Clear();
      return false;
    }
    m_list.reserve(listed);
    m_boxes.assign(m_start.empty() ? 0 : m_start.size() - 1, Box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN});
    std::vector<int64_t> next(m_start.begin(), m_start.empty() ? m_start.end() : m_start.end() - 1);
    source([&](const TrackSegment& s) {
      int32_t tx = 0, ty = 0;
      const int64_t t = within(s) ? TileOf(s, &tx, &ty) : -1;
      if (t < 0) {
        m_list.push_back(s);
        return;
      }
      m_filed[size_t(next[size_t(t)]++)] = {uint16_t(s.ax - tx), uint16_t(s.ay - ty), uint16_t(s.bx - tx),
                                            uint16_t(s.by - ty), s.scene, s.id};
      Box& b = m_boxes[size_t(t)];
      b.x0 = std::min({b.x0, s.ax, s.bx});
      b.y0 = std::min({b.y0, s.ay, s.by});
      b.x1 = std::max({b.x1, s.ax, s.bx});
      b.y1 = std::max({b.y1, s.ay, s.by});
    });
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  m_count = count;
  m_x0 = x0;
  m_y0 = y0;
  m_x1 = x1;
  m_y1 = y1;
  return true;
}

template <typename Fn>
void TrackLineMask::Runs(Fn&& fn) const
{
  for (int32_t y = 0; y < m_height; ++y) {
    const uint8_t* row = m_pixels.data() + size_t(y) * size_t(m_width);
    for (int32_t x = 0; x < m_width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      const int32_t from = x;
      while (x < m_width && row[x]) ++x;
      fn(from, x - 1, y);
    }
  }
}

template <typename TileFn, typename SegmentFn>
void TrackLineIndex::Visit(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t first, int32_t last,
                           TileFn&& tileFn, SegmentFn&& segmentFn) const
{
  if (m_count == 0 || x0 > x1 || y0 > y1 || first > last) return;
  const int64_t vx0 = std::max(x0, m_tileX0), vy0 = std::max(y0, m_tileY0);
  const int64_t vx1 = std::min(x1, m_tileX1), vy1 = std::min(y1, m_tileY1);
  if (vx0 <= vx1 && vy0 <= vy1) {
    for (const Level& level : m_levels) {
      // A segment is filed by the corner of its box nearest the origin, and reaches at most one
      // tile beyond it.
      const int64_t tx0 = std::max<int64_t>(((vx0 - m_tileX0) >> level.shift) - 1, 0);
      const int64_t ty0 = std::max<int64_t>(((vy0 - m_tileY0) >> level.shift) - 1, 0);
      const int64_t tx1 = std::min((vx1 - m_tileX0) >> level.shift, level.nx - 1);
      const int64_t ty1 = std::min((vy1 - m_tileY0) >> level.shift, level.ny - 1);
      for (int64_t ty = ty0; ty <= ty1; ++ty)
        for (int64_t tx = tx0; tx <= tx1; ++tx) {
          const int64_t t = level.first + ty * level.nx + tx;
          const Filed* begin = m_filed.data() + m_start[size_t(t)];
          const Filed* end = m_filed.data() + m_start[size_t(t) + 1];
          if (begin == end) continue;
          // Latest scene first: skip those after last, stop before first.
          if (begin->scene > last || (end - 1)->scene < first) {
            begin = std::partition_point(begin, end, [&](const Filed& f) { return f.scene > last; });
            end = std::partition_point(begin, end, [&](const Filed& f) { return f.scene >= first; });
          }
          if (begin == end) continue;
          Tile tile{begin, end, 0, 0, m_boxes[size_t(t)]};
          Corner(t, &tile.x, &tile.y);
          tileFn(tile);
        }
    }
  }
  for (const TrackSegment& s : m_list)
    if (s.scene >= first && s.scene <= last) segmentFn(s);
}
