// track_lines_memory_x11_test.cpp - the tracking views' lines and numbers when memory runs short
// while they are drawn: a heap of this program's that refuses every block from a size on (the
// program's own operator new, so a program of its own), on a real main window.  A plan of the
// lines without the whole window's buffers keeps their bits and a band of rows as its scratch,
// in steps; one without even those draws every line from the index; either pixel for pixel as
// drawn one by one.  A numbers' plan without its buffers leaves the numbers whole.  The
// particle tracker's view goes on drawing through zooms; nothing ends the process.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "app/filterctrl.h"
#include "measure/ptv.h"
#include "measure/track_lines.h"
#include "tests/measure/track_lines_util.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/require_display.h"
#include "tests/toolkit/click_util.h"
#include "tests/toolkit/x11_test_util.h"

namespace {

// Blocks of this many bytes or more are refused while it is below SIZE_MAX.
std::atomic<size_t> g_refuseFrom{SIZE_MAX};
std::atomic<uint64_t> g_refused{0};

void* Allocate(size_t size, bool nothrow)
{
  if (size >= g_refuseFrom.load(std::memory_order_relaxed)) {
    g_refused.fetch_add(1, std::memory_order_relaxed);
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  if (nothrow) return nullptr;
  throw std::bad_alloc();
}

int RefuseHeapFrom(size_t size)
{
  g_refuseFrom.store(size);
  return 0;
}

// Refusing nothing yet; a program of its own (the tests' build takes a source with such a
// switch apart from its folder's program).
const int g_heapRefusals = (RefuseHeapFrom(SIZE_MAX), 0);

// Refuses blocks from size on while it lives.
struct Refusing {
  explicit Refusing(size_t size) { RefuseHeapFrom(size); }
  ~Refusing() { RefuseHeapFrom(SIZE_MAX); }
};

}  // namespace

void* operator new(size_t size) { return Allocate(size, false); }
void* operator new[](size_t size) { return Allocate(size, false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;

TrackLineView ViewOf(int32_t zoom)
{
  TrackLineView v;
  v.toGlX = &PixelToGlX;
  v.toGlY = &PixelToGlY;
  v.viewX0 = 0, v.viewY0 = 0, v.viewX1 = kWidth - 1, v.viewY1 = kHeight - 1;
  v.imageX0 = 0, v.imageY0 = 0, v.imageX1 = kWidth - 1, v.imageY1 = kHeight - 1;
  v.zoom = zoom;
  v.surfaceWidth = kWidth, v.surfaceHeight = kHeight;
  return v;
}

// 20,000 short segments over the window, and long ones across it.
std::vector<TrackSegment> Segments()
{
  std::vector<TrackSegment> out;
  std::mt19937 rng(3);
  for (int32_t s = 9; s >= 1; --s)
    for (int32_t id = 2499; id >= 0; --id) {
      const int32_t x = int32_t(rng() % kWidth), y = int32_t(rng() % kHeight);
      if (id % 50 == 0)
        out.push_back({0, y, kWidth - 1, int32_t(rng() % kHeight), s, id});
      else
        out.push_back({x, y, x + int32_t(rng() % 7) - 3, y + int32_t(rng() % 7) - 3, s, id});
    }
  return out;
}

int64_t Lit(const std::vector<uint8_t>& rgb)
{
  int64_t lit = 0;
  for (size_t i = 0; i < rgb.size(); i += 3) lit += rgb[i] > 128;
  return lit;
}

// One pass over the window cleared to black, top row first.
template <typename Draw>
std::vector<uint8_t> Pass(CMainScreen& screen, Draw draw)
{
  return qvtest::DrawnPass(screen, [&] {
    glColor3d(1, 1, 1);
    draw();
  });
}

// What a plan's band of scratch asks of the driver, once before memory is refused: the
// driver's shader compiler takes its memory from this program's operator new, and would end
// the test where it first meets a scissored clear, lines and pixels drawn back.
void WarmUpBands(CFgScreen& screen)
{
  const GLsizei width = GLsizei(screen.m_clientWidth);
  qvtest::DrawnPass(screen, [&] {
    std::vector<uint8_t> band(size_t(width) * 8 * 4);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT | GL_CLIENT_VERTEX_ARRAY_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const GLenum cap : {GL_BLEND, GL_STENCIL_TEST, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_TEXTURE_2D, GL_COLOR_LOGIC_OP,
                             GL_DITHER})
      glDisable(cap);
    glShadeModel(GL_FLAT);
    glClearColor(0, 0, 0, 0);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 8, width, 8);
    glReadPixels(0, 8, width, 8, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    glClear(GL_COLOR_BUFFER_BIT);
    const GLfloat line[4] = {-1, -0.8f, 1, -0.8f};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, line);
    glDrawArrays(GL_LINES, 0, 2);
    glDisableClientState(GL_VERTEX_ARRAY);
    glReadPixels(0, 8, width, 8, GL_RED, GL_UNSIGNED_BYTE, band.data());
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glRasterPos2d(-1, -1);
    glBitmap(0, 0, 0, 0, 0, 8, nullptr);
    glPixelZoom(1, 1);
    glDrawPixels(width, 8, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
  });
}

// A plan refused the whole window's buffers keeps the bits of the pixels lit, a band of rows its
// scratch, planned in steps (each step's deadline long past); refused those too, it draws every
// line from the index; pixel for pixel as one by one either way.  A numbers' plan refused its
// buffers covers nothing (the number shows whole); a plan given them again reads the pixels
// back as before.
TEST(TrackLinesMemoryX11, APlanShortOfMemoryDrawsEveryLineFromTheIndex)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines short of memory"));
  CMainScreen& screen = target.Screen();
  const std::vector<TrackSegment> segments = Segments();
  TrackLineIndex index;
  ASSERT_TRUE(qvtest::BuildTrackIndex(index, segments, -kWidth, -kHeight, 2 * kWidth, 2 * kHeight));
  TrackLineQuery query;
  query.first = 0;
  query.last = 100;
  // A number of level 1 over the middle of the window, for the ids from 1250 on.
  std::vector<uint32_t> levels(2500, 0);
  for (size_t id = 1250; id < levels.size(); ++id) levels[id] = 1;
  std::vector<TrackLineNumberRun> number;
  for (int32_t y = 50; y < 62; ++y) number.push_back({y, 60, 90, 1});
  TrackLineQuery covered = query;
  covered.levels = &levels;
  covered.levelsRise = true;
  covered.numbers = &number;
  auto plain = [&] {
    glBegin(GL_LINES);
    for (const TrackSegment& s : segments) TrackLineDraw(ViewOf(1), s.ax, s.ay, s.bx, s.by);
    glEnd();
  };
  // The number's pixels that lines of ids 1250 on light, as those lines drawn again do.
  auto plainCovering = [&] {
    glBegin(GL_LINES);
    for (const TrackSegment& s : segments)
      if (s.id >= 1250) TrackLineDraw(ViewOf(1), s.ax, s.ay, s.bx, s.by);
    glEnd();
  };
  // The lines over a grey the pass drew first: a plan's scratch puts back what it found.
  auto grey = [] {
    glClearColor(0.25f, 0.25f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
  };
  const std::vector<uint8_t> want = Pass(screen, [&] {
    grey();
    plain();
  });
  const uint8_t greyValue = Pass(screen, grey)[0];
  WarmUpBands(screen);
  const std::vector<uint8_t> wantCovering = Pass(screen, plainCovering);
  for (const size_t refuse : {size_t(1) << 20, size_t(72) << 10, size_t(16) << 10, size_t(1) << 10, SIZE_MAX}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << refuse << " bytes or more refused");
    TrackLinePlan plan, cover;
    g_refused = 0;
    // Refused while the plans draw, not while the pass reads the pixels back; the last pass's
    // picture, once the plan is whole.
    std::vector<uint8_t> got;
    int steps = 0;
    for (bool whole = false; !whole; ++steps) {
      got = Pass(screen, [&] {
        grey();
        Refusing refusing(refuse);
        whole = plan.Draw(index, ViewOf(1), query, TrackLineDeadline{});
      });
      // Each step's picture: the grey, and lines only where the whole picture has them.
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && got[i] != greyValue) {
          ADD_FAILURE() << "step " << steps << ": pixel " << i / 3 % kWidth << "," << i / 3 / kWidth << " is "
                        << int(got[i]);
          break;
        }
      ASSERT_LT(steps, 100000) << "the plan never came to its end";
    }
    const std::vector<uint8_t> gotCovering = Pass(screen, [&] {
      Refusing refusing(refuse);
      cover.Cover(index, ViewOf(1), covered, TrackLineNoDeadline());
      cover.DrawCovering(index, ViewOf(1), covered, number.data(), number.size(), 1, 1250);
    });
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(gotCovering.size(), wantCovering.size());
    EXPECT_EQ(got, want) << "the lines";
    // Over the number's box, every pixel the covering lines light; none where the numbers'
    // plan had no memory.
    const bool coverRefused = refuse <= (size_t(72) << 10);
    for (int32_t y = 50; y < 62; ++y)
      for (int32_t x = 60; x <= 90; ++x) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
        if (gotCovering[i] != (coverRefused ? 0 : wantCovering[i])) {
          ADD_FAILURE() << "covered pixel " << x << "," << y << " differs";
          y = 62;
          break;
        }
      }
    if (coverRefused) EXPECT_GT(g_refused.load(), 0u);
    // 72 KB: none of the whole window's buffers (75 KB each), the bits (2.9 KB) and bands of
    // 60 rows (38 KB of scratch); 1 KB: not even the bits.
    if (refuse == (size_t(72) << 10)) {
      EXPECT_TRUE(plan.Banded()) << "the plan kept no bits";
      EXPECT_GT(steps, 10) << "the banded plan was not made in steps";
    }
    if (refuse == (size_t(1) << 10)) EXPECT_FALSE(plan.Masked()) << "the plan had its buffers";
    if (refuse >= (size_t(1) << 20)) EXPECT_TRUE(plan.Masked() && !plan.Banded()) << "the plan had no buffers";
    toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/track_lines_memory_" +
                              std::to_string(refuse == SIZE_MAX ? 0 : refuse) + ".png",
                          got, kWidth, kHeight);
  }
}

// A numbers' plan refused its own copy of the levels or of the numbers (what tells the next pass
// whether they changed) is short of memory as where its buffers are refused: it ends at once,
// the number whole, and is made again once memory is back.  Before, it marked its key for a new
// plan and began walking all the same; every step found the key changed and began again, and
// the plan never came to its end (each step's deadline here long past).
TEST(TrackLinesMemoryX11, ANumbersPlanRefusedItsCopyOfTheLevelsOrNumbersEnds)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track numbers without their copy"));
  CMainScreen& screen = target.Screen();
  WarmUpBands(screen);
  const std::vector<TrackSegment> segments = Segments();
  TrackLineIndex index;
  ASSERT_TRUE(qvtest::BuildTrackIndex(index, segments, -kWidth, -kHeight, 2 * kWidth, 2 * kHeight));
  // The number over the middle of the window, level 1 for the IDs from 1250 on.
  std::vector<TrackLineNumberRun> number;
  for (int32_t y = 50; y < 62; ++y) number.push_back({y, 60, 90, 1});
  const std::vector<uint8_t> want = Pass(screen, [&] {
    glBegin(GL_LINES);
    for (const TrackSegment& s : segments)
      if (s.id >= 1250) TrackLineDraw(ViewOf(1), s.ax, s.ay, s.bx, s.by);
    glEnd();
  });
  // Blocks from 512 KB on refused: the plan's buffers for this window (75 KB at most) are had,
  // the copy of 300,000 IDs' levels (1.2 MB) or of 40,000 runs of numbers (640 KB) is not.
  struct Case {
    const char* name;
    size_t ids, runs;
  } const cases[] = {{"the levels of 300,000 IDs", 300000, 0}, {"40,000 runs of numbers", 2500, 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> levels(c.ids, 0);
    for (size_t id = 1250; id < levels.size(); ++id) levels[id] = 1;
    // Runs beside the number's lie above the window (a tool's numbers off the view).
    std::vector<TrackLineNumberRun> numbers = number;
    for (size_t i = 0; i < c.runs; ++i) numbers.push_back({-2 - int32_t(i % 50), int32_t(i % 150), int32_t(i % 150), 1});
    TrackLineQuery query;
    query.first = 0;
    query.last = 100;
    query.levels = &levels;
    query.levelsRise = true;
    query.numbers = &numbers;
    // How many steps the plan takes with memory.
    int withMemory = 0;
    {
      TrackLinePlan plan;
      for (bool whole = false; !whole; ++withMemory) {
        Pass(screen, [&] { whole = plan.Cover(index, ViewOf(1), query, TrackLineDeadline{}); });
        ASSERT_LT(withMemory, 100000) << "the plan with memory never came to its end";
      }
      ASSERT_GT(withMemory, 1) << "a plan made in one step: the test below shows nothing";
    }
    TrackLinePlan cover;
    std::vector<uint8_t> got;
    g_refused = 0;
    int steps = 0;
    for (bool whole = false; !whole; ++steps) {
      if (steps > withMemory) {
        ADD_FAILURE() << "the plan short of memory goes on without end";
        break;
      }
      got = Pass(screen, [&] {
        Refusing refusing(size_t(512) << 10);
        whole = cover.Cover(index, ViewOf(1), query, TrackLineDeadline{});
        cover.DrawCovering(index, ViewOf(1), query, number.data(), number.size(), 1, 1250);
      });
    }
    EXPECT_GT(g_refused.load(), 0u) << "nothing was refused";
    EXPECT_EQ(Lit(got), 0) << "the number covered by a plan short of memory";
    // With memory again the plan is made, and covers the number as the lines drawn again do.
    steps = 0;
    for (bool whole = false; !whole; ++steps) {
      ASSERT_LE(steps, withMemory) << "the plan with memory again goes on without end";
      got = Pass(screen, [&] {
        whole = cover.Cover(index, ViewOf(1), query, TrackLineDeadline{});
        cover.DrawCovering(index, ViewOf(1), query, number.data(), number.size(), 1, 1250);
      });
    }
    EXPECT_TRUE(cover.Masked());
    int64_t differ = 0, painted = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
        const bool in = y >= 50 && y < 62 && x >= 60 && x <= 90;
        differ += got[i] != (in ? want[i] : 0);
        painted += got[i] > 128;
      }
    EXPECT_EQ(differ, 0) << "the number's covering with memory again";
    EXPECT_GT(painted, 20);
  }
}

// Where memory is short for the index, the lines are planned from the segments as a tool's
// source gives them, a scene at a time, latest first: each step (its deadline long past) goes
// on from the segment where the last one stopped, within a scene or at the next.  Pixel for
// pixel as one by one, for every scene and for a range of them, with memory, with none for
// more than the bits and a band, and with none for those either (drawn one by one at once).
TEST(TrackLinesMemoryX11, LinesFromTheSourceItselfAreDrawnInStepsAsOneByOne)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(kWidth, kHeight, L"track lines from their source"));
  CMainScreen& screen = target.Screen();
  WarmUpBands(screen);
  const std::vector<TrackSegment> segments = Segments();
  auto source = [&](int32_t scene, auto&& emit) {
    for (const TrackSegment& s : segments)
      if (s.scene == scene) emit(s);
  };
  for (const auto& scenes : {std::pair<int32_t, int32_t>{1, 9}, std::pair<int32_t, int32_t>{3, 7}}) {
    TrackLineQuery query;
    query.first = scenes.first;
    query.last = scenes.second;
    const std::vector<uint8_t> want = Pass(screen, [&] {
      glBegin(GL_LINES);
      for (const TrackSegment& s : segments)
        if (s.scene >= query.first && s.scene <= query.last) TrackLineDraw(ViewOf(1), s.ax, s.ay, s.bx, s.by);
      glEnd();
    });
    for (const size_t refuse : {SIZE_MAX, size_t(16) << 10, size_t(1) << 10}) {
      SCOPED_TRACE(testing::Message() << "scenes " << query.first << " to " << query.last << ", blocks of " << refuse
                                      << " bytes or more refused");
      TrackLinePlan plan;
      std::vector<uint8_t> got;
      int steps = 0;
      for (bool whole = false; !whole; ++steps) {
        got = Pass(screen, [&] {
          Refusing refusing(refuse);
          whole = plan.DrawSource(source, 9, 1, ViewOf(1), query, TrackLineDeadline{});
        });
        ASSERT_LT(steps, 100000) << "the plan never came to its end";
      }
      EXPECT_EQ(got, want) << "after " << steps << " steps";
      if (refuse == SIZE_MAX) {
        EXPECT_TRUE(plan.Banded()) << "the plan kept no bits";
        // More steps than scenes: steps that end within a scene.
        EXPECT_GT(steps, 20);
      }
      if (refuse == (size_t(1) << 10)) EXPECT_FALSE(plan.Masked()) << "the plan had its buffers";
    }
  }
}

// The particle tracker's view of 4,000 tracks over six scenes, "all scene" and numbers on,
// drawn through zooms of 1, 2 and 3 while blocks from 64 KB, 16 KB and 1 KB on are refused: each
// pass draws what it can (the lines at least), and the process goes on; with memory again the
// view draws as before.
// The particle tracker whose passes draw while blocks from refuse on are refused.
struct RefusedPtv : CLfPtv {
  size_t refuse = SIZE_MAX;
  void DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen* screen, CFgFont* font, int32_t vx0, int32_t vy0,
                   int32_t vx1, int32_t vy1, int32_t ix0, int32_t iy0, int32_t ix1, int32_t iy1,
                   int32_t zoom) override {
    Refusing refusing(refuse);
    CLfPtv::DrawOverlay(toGlX, toGlY, screen, font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom);
  }
};

TEST(TrackLinesMemoryX11, TheParticleTrackersViewGoesOnWhenMemoryIsShort)
{
  REQUIRE_DISPLAY();
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(220, 160, L"particle tracking short of memory"));
  CTestHost host;
  host.SetLanguage(L"en");
  host.SetOverlayColor(1, 1, 1);
  ASSERT_EQ(1, host.SetBlankVideo(6, 60, 40, 40000));
  auto* p = new RefusedPtv;
  ASSERT_EQ(1, host.AddFilter(p, nullptr));
  std::mt19937 rng(9);
  ASSERT_EQ(1, p->m_data.SetFrameCount(6));
  // Each scene's records set at once: appended one at a time, each append copies the scene.
  std::vector<std::vector<ParticleRecord>> records(6);
  auto append = [&] {
    for (int32_t s = 0; s < 6; ++s) {
      SceneParticles& scene = p->m_data.scenes[s];
      std::vector<ParticleRecord>& added = records[size_t(s)];
      const int32_t kept = scene.count;
      ASSERT_EQ(1, p->m_data.SetParticleCount(s, kept + int32_t(added.size())));
      for (size_t i = 0; i < added.size(); ++i) {
        scene.records[size_t(kept) + i] = added[i];
        scene.highestId = std::max(scene.highestId, added[i].id);
      }
      added.clear();
    }
    p->m_data.idCount = 0;
  };
  for (int32_t id = 0; id < 4000; ++id) {
    double x = double(rng() % 60), y = double(rng() % 40);
    for (int32_t s = 0; s < 6; ++s) {
      records[size_t(s)].push_back({id, 1, x, y});
      x = std::clamp(x + double(int(rng() % 5) - 2), 0.0, 59.0);
      y = std::clamp(y + double(int(rng() % 5) - 2), 0.0, 39.0);
    }
  }
  ASSERT_NO_FATAL_FAILURE(append());
  p->RebuildIndex();
  p->RebuildIdList();
  ASSERT_EQ(1, host.SeekFrame(5));
  EXPECT_TRUE(toolkittest::ClickToCheck(p->m_dispId, true));
  EXPECT_TRUE(toolkittest::ClickToCheck(p->m_lineAll, true));
  auto pass = [&](int32_t zoom) {
    return target.Pass(host, target.Screen().m_font, 0, 0, 60 * zoom - 1, 40 * zoom - 1, 0, 0, 59, 39, zoom, true);
  };
  auto lit = [](const std::vector<uint8_t>& rgb) {
    int64_t n = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) n += rgb[i] > 128;
    return n;
  };
  // The whole tracks cover the picture's area at each zoom.
  std::vector<int64_t> before;
  for (const int32_t zoom : {1, 2, 3}) before.push_back(lit(pass(zoom)));
  WarmUpBands(target.Screen());
  for (const size_t refuse : {size_t(64) << 10, size_t(16) << 10, size_t(1) << 10}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << refuse << " bytes or more refused");
    for (const int32_t zoom : {2, 3, 1}) {
      p->refuse = refuse;
      const std::vector<uint8_t> got = pass(zoom);
      p->refuse = SIZE_MAX;
      ASSERT_FALSE(got.empty());
      EXPECT_GT(lit(got), 60 * zoom * 40 * zoom / 2) << "zoom " << zoom << ": the lines were not drawn";
    }
  }
  for (const int32_t zoom : {1, 2, 3})
    EXPECT_EQ(lit(pass(zoom)), before[size_t(zoom - 1)]) << "zoom " << zoom << " with memory again";
  // Twice the tracks: the view's buffers must grow, and cannot while blocks from 16 KB on are
  // refused.  The pass ends with what it drew; with memory again it draws them all.
  for (int32_t id = 4000; id < 8000; ++id)
    for (int32_t s = 0; s < 6; ++s) records[size_t(s)].push_back({id, 1, double(id % 60), double(s * 7)});
  ASSERT_NO_FATAL_FAILURE(append());
  p->RebuildIndex();
  p->RebuildIdList();
  p->refuse = size_t(16) << 10;
  const std::vector<uint8_t> refused = pass(2);
  p->refuse = SIZE_MAX;
  EXPECT_FALSE(refused.empty());
  EXPECT_GT(lit(pass(2)), 120 * 80 / 2) << "the tracks were not drawn with memory again";
}

}  // namespace
