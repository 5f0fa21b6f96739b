// track_shapes_e2e_x11_test.cpp - whole tracks of many IDs in the shapes a track file allows
// besides random walks, through the real program in both tracking tools, as a user drives it
// with XTest.  A 100-page TIFF of 512 x 512 (OpenCV) and a track file of 2^16 IDs over its 100
// scenes (numpy) whose segments all pass through the picture's centre, all span the picture from
// its left edge to its right, or reach from inside the picture to points far off it, and random
// walks beside them; LOAD in the particle tracker, or in the 2D tracker on its "track" page, and
// "all scene" ticked.  Then scenes stepped by keys, the View menu's zoom to 1600 %, pages of the
// scroll bar, the zoom back to the window, the main window dragged larger, the tool's window
// closed and the program: each answered, and the lines on the screen after each.  Also the
// program short of memory (an address-space limit) while the whole tracks of a large file are
// drawn and zoomed: it draws on and answers.
// Screenshots: test_out/e2e_shapes_*.png.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/app/program_e2e.h"
#include "tests/hang_limit.h"
#include "tests/measure/piv_fixture.h"

namespace {

using namespace e2e;

constexpr int kIds = 1 << 16, kScenes = 100, kSize = 512;

// Writes a TIFF of scenes pages of size x size in grey 60 to argv[1], and to argv[2] a track file
// of ids IDs over those scenes in the shape argv[3]:
//   walks     random walks of 1.5 pixels a scene, turned back at the picture's edges
//   centre    each ID at its own angle, each scene on the other side of the picture's centre at
//             20 to 247 pixels from it (a radius of the scene's): every segment crosses the
//             centre pixel
//   spanning  even scenes on the left edge, odd ones on the right, at random rows
//   far       even scenes inside the picture, odd ones at x and y of 20,000 to 16,000,000
//   fan       odd scenes at one point far off the picture's lower right (16,000,000 less the
//             ID mod 97 and mod 89), even ones anywhere on it
//   rowcol    even IDs along a row of their own, odd ones along a column, anywhere along it
//             each scene
//   star      each ID on a line of its own at a random angle through the centre, each scene
//             anywhere along it within the picture's circle
const char kFixture[] = R"(
import sys, numpy as np, cv2
shape, ids, scenes, size = sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
rng = np.random.default_rng(1)
k = np.arange(scenes)[:, None]
if shape == 'walks':
    points = np.empty((scenes, ids, 2))
    p = rng.random((ids, 2)) * size
    for s in range(scenes):
        points[s] = p
        a = rng.random(ids) * 2 * np.pi
        p = p + 1.5 * np.stack([np.cos(a), np.sin(a)], 1)
        p = np.where(p < 0, -p, p)
        p = np.where(p >= size, 2 * size - p - 1e-6, p)
elif shape == 'centre':
    a = 2 * np.pi * (np.arange(ids) + 0.5) / ids
    r = (20 + (k * 37 % 100) * 2.3) * np.where(k % 2 == 1, -1.0, 1.0) * (size / 512)
    points = np.stack([size / 2 + r * np.cos(a), size / 2 + r * np.sin(a)], 2)
elif shape == 'spanning':
    x = np.broadcast_to(np.where(k % 2 == 1, size - 1.0, 0.0), (scenes, ids))
    points = np.stack([x, rng.random((scenes, ids)) * size], 2)
elif shape == 'far':
    inside = rng.random((scenes, ids, 2)) * size
    far = 20000 + rng.random((scenes, ids, 2)) * (16e6 - 20000)
    points = np.where((k % 2 == 1)[:, :, None], far, inside)
elif shape == 'fan':
    i = np.arange(ids)
    far = np.stack([np.broadcast_to(16e6 - i % 97, (scenes, ids)), np.broadcast_to(16e6 - i % 89, (scenes, ids))], 2)
    points = np.where((k % 2 == 1)[:, :, None], far, rng.random((scenes, ids, 2)) * size)
elif shape == 'rowcol':
    line = np.broadcast_to(rng.random(ids) * size, (scenes, ids))
    along = rng.random((scenes, ids)) * size
    odd = (np.arange(ids) % 2 == 1)[None, :]
    points = np.stack([np.where(odd, line, along), np.where(odd, along, line)], 2)
elif shape == 'star':
    a = rng.random(ids) * 2 * np.pi
    r = (rng.random((scenes, ids)) * 2 - 1) * (size / 2)
    points = np.stack([size / 2 + r * np.cos(a), size / 2 + r * np.sin(a)], 2)
else:
    sys.exit('no shape ' + shape)
with open(sys.argv[2], 'wb') as f:
    f.write(b'P2D\0' + np.array([0x484C, 1], '<u2').tobytes() + np.array([ids, scenes], '<u4').tobytes())
    f.write(np.array([1.0], '<f8').tobytes() + np.array([1], '<i4').tobytes() + bytes(12))
    f.write(points.astype('<f8').tobytes())
assert cv2.imwritemulti(sys.argv[1], [np.full((size, size), 60, np.uint8)] * scenes)
)";

// The two tools as their windows place things (Japanese, the language of a first start).
struct ToolPlaces {
  const char* name;
  int menuItem;                 // under the Tool menu
  const wchar_t* title;
  int loadX, loadY;             // LOAD
  int allSceneX, allSceneY;     // "all scene" under "id"
  int trackTabX, trackTabY;     // the "track" page's title (0: none, the tool draws tracks as it opens)
};
const ToolPlaces kParticleTracker = {"ParticleTracker", 5, L"\x7C92\x5B50\x8FFD\x8DE1/PTV", 277, 257, 26, 62, 0, 0};
const ToolPlaces k2dTracker = {"Tracker2d", 6, L"2D\x8FFD\x8DE1", 277, 273, 26, 58, 59, 121};
void PrintTo(const ToolPlaces& t, std::ostream* out) { *out << t.name; }

// The main window: the image view from (0, kViewTop) to the side panel (184 wide) and the scene
// bar (the bottom 40 rows); at a zoom past the window its scroll bars take 16 pixels of it at
// the right and the bottom.  The scene bar's step forward, and its thumb: at the left end for
// the first scene, kThumbStep further a scene (a window 640 wide).
constexpr int kSidePanel = 184, kSceneBar = 40, kBars = 16;
constexpr int kBarY = 480, kStepForwardX = 588;
constexpr double kThumbFirst = 15.5, kThumbStep = 429.0 / 99;

class WholeTrackShapes : public ProgramTest {
 protected:
  WholeTrackShapes() : ProgramTest("track_shapes_e2e") {}
#if QV_HAVE_XTEST
  // A window of a program that has ended is gone: a request that names it fails, which must
  // fail the test with the program's end, not end the test's process (Xlib's own handler).
  void SetUp() override {
    ProgramTest::SetUp();
    xHandler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    // The screen as a failure left it, under a name without the parameter's slash.
    if (HasFailure() && x_.ok()) {
      std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      std::replace(name.begin(), name.end(), '/', '_');
      x_.ShotRoot("e2e_failure_" + name + ".png");
    }
    ProgramTest::TearDown();
    XSetErrorHandler(xHandler_);
  }

  // The hang limit for what follows, up to the next call: a user's gesture of one or many
  // inputs (a tick, keys pressed one after the other, a frame dragged), each wait of it taking
  // what is left.
  void StartBudget() { until_ = std::chrono::steady_clock::now() + qvtest::kHangLimit; }
  // What is left, or 1 ms once the program has ended (each wait then ends at once).
  int Left() const {
    if (Ended()) return 1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
    return std::max(1, int(left.count()));
  }
  // ProgramReadAll of the main window within what is left, ended by the program's end.
  bool ReadAll() {
    return ProgramReadAll(main_, Left(), [&] { return Ended(); });
  }
  // The processor time the program has taken so far (user and system), in seconds.
  double ProcessorSeconds() const {
    const std::string stat = qvtest::ReadWholeFile("/proc/" + std::to_string(pid_) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is the first field, utime the 12th and stime the 13th.
    for (int i = 1; i <= 13 && fields >> field; ++i)
      if (i >= 12) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
  }
  // Until the program has read every input sent so far, within what is left, whether or not it
  // then sleeps: a view at work goes on between its reads.
  bool Answered() {
    return x_.Probe(main_, Left(), [&] { return Ended(); });
  }
  // Whether the program has ended (it is left to be reaped).
  bool Ended() const {
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }
  // Nothing while the program runs; else how it ended, and what it wrote to its standard error.
  std::string HowEnded() const {
    siginfo_t info{};
    if (!Ended() || waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "";
    return std::string(" - the program ended: ") + (info.si_code == CLD_EXITED ? "exit " : "signal ") +
           std::to_string(info.si_status) + "\n" + Stderr();
  }
  // The middle of the image view of the main window as it is now, fitted or past the window.
  void ViewMiddle(bool fitted, int* x, int* y) {
    int width = 0, height = 0;
    x_.Size(main_, &width, &height);
    const int bars = fitted ? 0 : kBars;
    *x = (width - kSidePanel - bars) / 2;
    *y = (kViewTop + height - kSceneBar - bars) / 2;
  }
  // Until the 41 x 41 pixels around the view's middle are at least share lit in the guide
  // colour (up to what is left of the budget).
  bool WaitLines(bool fitted, double share) {
    int x = 0, y = 0;
    ViewMiddle(fitted, &x, &y);
    return WaitMain(x - 20, y - 20, 41, 41, [&](const std::vector<uint32_t>& p) {
      int lit = 0;
      for (uint32_t c : p) lit += IsGuideRed(c);
      return lit >= share * double(p.size());
    }, Left());
  }
  // The scene the scene bar's thumb shows (a window 640 wide), -1 when no thumb is seen.
  int SceneShown() {
    const std::vector<uint32_t> row = x_.Pixels(main_, 0, kBarY - 4, 460, 1);
    int sum = 0, n = 0;
    for (int x = 0; x < int(row.size()); ++x)
      if (Red(row[size_t(x)]) + Green(row[size_t(x)]) + Blue(row[size_t(x)]) < 200) sum += x, ++n;
    return n ? int(std::lround((double(sum) / n - kThumbFirst) / kThumbStep)) : -1;
  }
  // View > Zoom > the item (10: 1600 %, 3: the window), answered.
  void Zoom(int item) {
    ASSERT_TRUE(WaitNoPopup(Left()));
    x_.Click(main_, kViewMenuX, kMenuY);
    ASSERT_TRUE(WaitMenu(kViewMenuX + 20, kItemY0 + 3 * kItemStep)) << "the View menu never opened" << HowEnded();
    x_.Click(main_, kViewMenuX + 20, kItemY0 + 3 * kItemStep);
    ASSERT_TRUE(WaitMenu(kZoomSubX, kItemY0 + item * kItemStep)) << "the Zoom submenu never opened" << HowEnded();
    x_.Click(main_, kZoomSubX, kItemY0 + item * kItemStep);
    ASSERT_TRUE(WaitUntil([&] { return Ended() || !x_.Popup(); }, Left()) && !Ended())
        << "the menu took no choice" << HowEnded();
    ASSERT_TRUE(ReadAll()) << "the zoom held the program" << HowEnded();
  }
  // WaitPopup over the main window, ended by the program's end.
  bool WaitMenu(int x, int y) {
    return WaitUntil([&] { return Ended() || WaitPopup(main_, x, y, 0); }, Left()) && !Ended();
  }
  // The test data: the TIFF and the track file of the shape, ids IDs.
  void MakeFiles(const std::string& shape, int ids) {
    ASSERT_EQ(Python(kFixture, "'" + dir_ + "/grey.tif' '" + dir_ + "/tracks.p2d' " + shape + " " +
                                   std::to_string(ids) + " " + std::to_string(kScenes) + " " + std::to_string(kSize)),
              "");
  }
  // The TIFF open, the tool's window open clear of the main window on the page that shows
  // tracks, the track file loaded and its first scene drawn; the tool's window.
  void OpenAndLoad(const ToolPlaces& t, uint64_t* tool) {
    ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/grey.tif"));
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + t.menuItem * kItemStep, kToolMenuX + 20));
    *tool = x_.WaitWindow(t.title, pid_);
    ASSERT_NE(*tool, 0u) << Stderr();
    ASSERT_TRUE(WaitDrawn(*tool)) << "the tool window was never drawn";
    x_.MoveWindow(*tool, 886, 20);  // clear of the view, also once the main window is made larger
    if (t.trackTabX) {
      ASSERT_TRUE(ClickToChange(*tool, t.trackTabX, t.trackTabY)) << "no \"track\" page";
    }
    x_.Click(*tool, t.loadX, t.loadY);
    ASSERT_NO_FATAL_FAILURE(Choose(L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E", dir_ + "/tracks.p2d"));
    // The first scene's marks: the points of every shape lie on the picture there.
    ASSERT_TRUE(WaitMain(0, kViewTop, 640 - kSidePanel, 500 - kViewTop - kSceneBar, [](const std::vector<uint32_t>& p) {
      int lit = 0;
      for (uint32_t c : p) lit += IsGuideRed(c);
      return lit >= 50;
    }, Left())) << "the loaded tracks were never drawn";
  }

  XErrorHandler xHandler_ = nullptr;
  std::chrono::steady_clock::time_point until_;
#endif
};

class WholeTrackShapesEndToEnd : public WholeTrackShapes,
                                 public ::testing::WithParamInterface<std::tuple<ToolPlaces, const char*>> {};
class WholeTrackShapesAtWork : public WholeTrackShapes,
                               public ::testing::WithParamInterface<std::tuple<ToolPlaces, const char*>> {};

// The whole tracks ticked, then every action a user takes over them, answered within a hang limit
// for each gesture (the load and the tick, 10 keys, the zoom and four pages, the zoom back and a
// drag through fifteen sizes, the closes), and the lines seen after each: over the view's middle,
// fitted, nearly every pixel lit (each shape covers the picture's middle); at 1600 % a tenth of
// them.  A view whose work grows with the segments' length or reach held the program for ten
// seconds to minutes at most of these inputs in an optimised build, and the drag's sizes alone
// went far past the limit for every shape but random walks.
TEST_P(WholeTrackShapesEndToEnd, EveryActionIsAnsweredAndTheLinesShown) {
#if QV_HAVE_XTEST
  const ToolPlaces& t = std::get<0>(GetParam());
  const std::string shape = std::get<1>(GetParam());
  const std::string shot = std::string("e2e_shapes_") + t.name + "_" + shape;
  ASSERT_NO_FATAL_FAILURE(MakeFiles(shape, kIds));
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  StartBudget();
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(OpenAndLoad(t, &tool));

  // "all scene" on the first scene.
  ASSERT_TRUE(ClickToChange(tool, t.allSceneX, t.allSceneY)) << "\"all scene\" took no click";
  ASSERT_TRUE(ReadAll()) << "the tick held the program" << HowEnded();
  ASSERT_TRUE(WaitLines(true, 0.9)) << "the whole tracks were never drawn";
  EXPECT_TRUE(x_.Shot(main_, shot + "_fit.png"));

  // A click on the scene bar's step forward, then 10 steps by the right arrow key: scene 11, an
  // odd one (the far-off shape's points all off the picture, the crosses of the centre's shape
  // far from its middle), each scene drawn anew.
  StartBudget();
  x_.Click(main_, kStepForwardX, kBarY);
  ASSERT_TRUE(x_.WaitPointerFree(Left()));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(x_.Key(XK_Right));
  ASSERT_TRUE(ReadAll()) << "the steps through the scenes held the program" << HowEnded();
  EXPECT_TRUE(WaitUntil([&] { return SceneShown() == 11; }, Left())) << "scene " << SceneShown() << " shown";
  ASSERT_TRUE(WaitLines(true, 0.9)) << "the whole tracks were not drawn at scene 11";

  // The View menu's zoom to 1600 %: the middle of the picture.
  StartBudget();
  ASSERT_NO_FATAL_FAILURE(Zoom(10));
  ASSERT_TRUE(WaitLines(false, 0.1)) << "the view was never drawn at 1600 %";

  // Four pages down by the vertical scroll bar, clicks in its trough below the thumb, each
  // answered before the next.
  int width = 0, height = 0;
  ASSERT_TRUE(x_.Size(main_, &width, &height));
  const int barX = width - kSidePanel - kBars / 2, troughY = height - kSceneBar - kBars - 40;
  for (int page = 0; page < 4; ++page) {
    const std::vector<uint32_t> bar = x_.Pixels(main_, barX, kViewTop, 1, troughY - kViewTop);
    x_.Click(main_, barX, troughY);
    ASSERT_TRUE(ReadAll()) << "page scroll " << page + 1 << " held the program" << HowEnded();
    EXPECT_TRUE(WaitUntil([&] { return x_.Pixels(main_, barX, kViewTop, 1, troughY - kViewTop) != bar; }, Left()))
        << "the scroll bar's thumb never moved";
  }
  ASSERT_TRUE(WaitLines(false, 0.1)) << "the view was never drawn after the page scrolls";
  EXPECT_TRUE(x_.Shot(main_, shot + "_1600.png"));

  // Back to the window, then the main window dragged larger to 1000 x 800 in the screen's
  // upper left, as a window manager resizes it while its frame is dragged: fifteen sizes, each
  // answered before the next (the picture fitted anew at each).
  StartBudget();
  ASSERT_NO_FATAL_FAILURE(Zoom(3));
  ASSERT_TRUE(WaitLines(true, 0.9)) << "the view was never drawn fitted again";
  x_.MoveWindow(main_, 0, 0);
  for (int step = 1; step <= 15; ++step) {
    const int w = 640 + 24 * step, h = 500 + 20 * step;
    x_.ResizeWindow(main_, w, h);
    ASSERT_TRUE(WaitUntil([&] { return x_.Size(main_, &width, &height) && width == w && height == h; }, Left()))
        << "the main window was never made " << w << " x " << h;
    ASSERT_TRUE(ReadAll()) << "the resize to " << w << " x " << h << " held the program" << HowEnded();
  }
  ASSERT_TRUE(WaitLines(true, 0.9)) << "the view was never drawn after the resize";
  EXPECT_TRUE(x_.Shot(main_, shot + "_large.png"));

  // The tool's window closed, then the program.
  StartBudget();
  ASSERT_EQ(PlatTestRequestClose(tool), 1);
  EXPECT_TRUE(WaitUntil([&] { return !x_.Viewable(tool); }, Left())) << "the tool's window took no close request";
  EXPECT_EQ(Close(Left()), 0) << Stderr();
#endif
}

INSTANTIATE_TEST_SUITE_P(Shapes, WholeTrackShapesEndToEnd,
                         ::testing::Combine(::testing::Values(kParticleTracker, k2dTracker),
                                            ::testing::Values("walks", "centre", "spanning", "far")),
                         [](const ::testing::TestParamInfo<WholeTrackShapesEndToEnd::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// The view at work on whole tracks whose lines cost the most to plan (a fan of long lines out
// of one far point, rows and columns, a star through the centre), each step of its work as
// short as it goes (QV_TEST_LINE_STEP_US=0: thousands of steps, each with the picture drawn
// again, for these files), so that every input below comes while the work still goes on: in
// the main window made 1000 x 800, the View menu opened by a click and closed by Escape, a key
// to the next scene (the scene bar's thumb moves), the window made as large as the screen and
// the menu opened there, the tool's window closed, and the program.  Each within the hang
// limit: the work gives way to input between its steps, and goes on by itself after the menu.  Before the steps, one pass planned
// a whole view of these files on the UI thread: the menu at 1000 x 800 waited past a minute.
TEST_P(WholeTrackShapesAtWork, EveryInputIsAnsweredWhileTheViewIsAtWork) {
#if QV_HAVE_XTEST
  const ToolPlaces& t = std::get<0>(GetParam());
  const std::string shape = std::get<1>(GetParam());
  const std::string shot = std::string("e2e_at_work_") + t.name + "_" + shape;
  ASSERT_NO_FATAL_FAILURE(MakeFiles(shape, kIds));
  setenv("QV_TEST_LINE_STEP_US", "0", 1);
  const uint64_t main = StartAndWaitMain();
  unsetenv("QV_TEST_LINE_STEP_US");
  ASSERT_NE(main, 0u) << Stderr();
  StartBudget();
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(OpenAndLoad(t, &tool));
  ASSERT_TRUE(ClickToChange(tool, t.allSceneX, t.allSceneY)) << "\"all scene\" took no click";
  ASSERT_TRUE(Answered()) << "the tick held the program" << HowEnded();

  // 1000 x 800, then as large as the screen: at each, the View menu opened and closed.
  int screenWidth = 0, screenHeight = 0;
  ASSERT_TRUE(x_.ScreenSize(&screenWidth, &screenHeight));
  x_.MoveWindow(main_, 0, 0);
  for (const auto& size : {std::pair<int, int>{1000, 800}, std::pair<int, int>{screenWidth, screenHeight}}) {
    SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
    StartBudget();
    int width = 0, height = 0;
    x_.ResizeWindow(main_, size.first, size.second);
    ASSERT_TRUE(WaitUntil([&] { return x_.Size(main_, &width, &height) && width == size.first && height == size.second; },
                          Left()))
        << "the main window was never made " << size.first << " x " << size.second;
    ASSERT_TRUE(Answered()) << "the resize held the program" << HowEnded();
    StartBudget();
    ASSERT_TRUE(WaitNoPopup(Left()));
    x_.Click(main_, kViewMenuX, kMenuY);
    ASSERT_TRUE(WaitMenu(kViewMenuX + 20, kItemY0 + 3 * kItemStep)) << "the View menu never opened" << HowEnded();
    // Its items' names drawn: dark pixels along its first four rows.
    EXPECT_TRUE(WaitUntil([&] {
      int dark = 0;
      for (uint32_t c : x_.Pixels(main_, kViewMenuX - 10, kItemY0 - 6, 100, 4 * kItemStep))
        dark += Red(c) + Green(c) + Blue(c) < 200;
      return Ended() || dark >= 40;
    }, Left()) && !Ended()) << "the View menu's items were never drawn" << HowEnded();
    EXPECT_TRUE(x_.Shot(main_, shot + "_menu_" + std::to_string(size.first) + ".png"));
    ASSERT_TRUE(x_.Key(XK_Escape));
    ASSERT_TRUE(WaitUntil([&] { return Ended() || !x_.Popup(); }, Left()) && !Ended())
        << "the menu was never closed" << HowEnded();
    if (size.first == 1000) {
      // The work goes on by itself once the menu is gone: two seconds more of processor time
      // (a program done with its view before it read the click rests in its wait).
      const double atMenu = ProcessorSeconds();
      EXPECT_TRUE(WaitUntil([&] { return Ended() || ProcessorSeconds() >= atMenu + 2; }, Left()) && !Ended())
          << "the view's work did not go on after the menu" << HowEnded();
    }
    if (size.first != 1000) continue;
    // A click on the scene bar's step forward, then a key to the next scene: the scene bar's
    // thumb moves at each.
    for (const bool key : {false, true}) {
      StartBudget();
      auto thumb = [&] { return x_.Pixels(main_, 0, height - kSceneBar / 2 - 4, width - kSidePanel, 1); };
      const std::vector<uint32_t> bar = thumb();
      if (key) {
        ASSERT_TRUE(x_.Key(XK_Right));
      } else {
        x_.Click(main_, width - (640 - kStepForwardX), height - (500 - kBarY));
        ASSERT_TRUE(x_.WaitPointerFree(Left()));
      }
      ASSERT_TRUE(Answered()) << (key ? "the key" : "the click") << " held the program" << HowEnded();
      EXPECT_TRUE(WaitUntil([&] { return thumb() != bar; }, Left()))
          << (key ? "the key" : "the click") << " never moved the scene bar's thumb" << HowEnded();
    }
  }

  // The tool's window closed, then the program.
  StartBudget();
  ASSERT_EQ(PlatTestRequestClose(tool), 1);
  EXPECT_TRUE(WaitUntil([&] { return !x_.Viewable(tool); }, Left())) << "the tool's window took no close request";
  StartBudget();
  EXPECT_EQ(Close(Left()), 0) << Stderr();
#endif
}

INSTANTIATE_TEST_SUITE_P(Shapes, WholeTrackShapesAtWork,
                         ::testing::Combine(::testing::Values(kParticleTracker, k2dTracker),
                                            ::testing::Values("fan", "rowcol", "star")),
                         [](const ::testing::TestParamInfo<WholeTrackShapesAtWork::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// The program short of memory while it draws the whole tracks of a large file: 2^16 random walks
// over 100 scenes (a file of 105 MB) loaded in the particle tracker, and an address-space limit
// set on the running program that leaves it 16 MB more than it holds: room for the windows' own
// buffers, not for filing the tracks' 6.5 million segments (100 MB and more).  "all scene"
// ticked and the main window made 1000 x 800; then, the limit lifted, the main window made
// 1200 x 1000 and a step to the next scene, which files the segments and plans the lines of the
// view; then, limited again to 8 MB over what the program holds now, "all scene" unticked and
// ticked again: the lines' plan of the whole window (16 MB) is refused and the plan of the
// pixels' bits, a band of rows its scratch, draws the lines in steps; the numbers' (40 MB) is
// refused and they show whole.  The window keeps its size while memory is short: a driver
// refused the buffers of a larger window leaves it black until it is resized again.  The
// program keeps running, answers each, and shows lines.  None of these inputs opens a menu:
// the toolkit's own popups need room of their own, and the driver's shader compiler ends the
// process when its own allocations fail.  Under the sanitizers a failed allocation returns null as it does in an optimised
// build (allocator_may_return_null) rather than ending the program, and freed memory goes back
// at once (no quarantine) as it does there; the sanitizers hold the space of their small
// allocations from the start, so those still succeed, and the limit refuses the large ones.  It
// goes before the close: the sanitizers' checks at the program's end need room of their own.
TEST_F(WholeTrackShapes, ShortOfMemoryTheProgramDrawsOnAndAnswers) {
#if QV_HAVE_XTEST
  constexpr uint64_t kRoom = uint64_t(16) << 20, kRoomBesideThePlan = uint64_t(8) << 20;
  ASSERT_NO_FATAL_FAILURE(MakeFiles("walks", kIds));
  std::vector<char*> env;
  const std::string options = "allocator_may_return_null=1:quarantine_size_mb=0";
  std::string asan = "ASAN_OPTIONS=" + options;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) asan = std::string(*e) + ":" + options;
    else env.push_back(*e);
  env.push_back(asan.data());
  env.push_back(nullptr);
  pid_ = qvtest::SpawnProgram(dir_ + "/quorvix-mini", dir_ + "/stderr.txt", env.data());
  ASSERT_GT(pid_, 0);
  x_.Own(pid_);
  main_ = x_.WaitWindow(BaseTitle(), pid_, 60000);
  ASSERT_NE(main_, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(main_));
  StartBudget();
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(OpenAndLoad(kParticleTracker, &tool));
  x_.MoveWindow(main_, 0, 0);
  ASSERT_TRUE(ReadAll());

  // The limit over what the program holds now, or lifted.
  const std::string status = "/proc/" + std::to_string(pid_) + "/status";
  rlimit unlimited{};
  ASSERT_EQ(prlimit(pid_, RLIMIT_AS, nullptr, &unlimited), 0);
  auto limit = [&](bool on, uint64_t room) {
    rlimit r = unlimited;
    const int64_t held = ProcStatusBytes(status.c_str(), "VmSize");
    if (on) r.rlim_cur = rlim_t(uint64_t(std::max<int64_t>(held, 0)) + room);
    return held > 0 && prlimit(pid_, RLIMIT_AS, &r, nullptr) == 0;
  };
  // After an input: the program still runs, has read it, and shows lines over the view's middle.
  auto answered = [&](const char* what) {
    ASSERT_FALSE(Ended()) << what << HowEnded();
    ASSERT_TRUE(ReadAll()) << what << " held the program" << HowEnded();
    ASSERT_TRUE(WaitLines(true, 0.1)) << "no lines after " << what << HowEnded();
  };
  auto resize = [&](int w, int h) {
    x_.ResizeWindow(main_, w, h);
    int width = 0, height = 0;
    ASSERT_TRUE(WaitUntil([&] { return Ended() || (x_.Size(main_, &width, &height) && width == w && height == h); },
                          Left()))
        << "the main window was never made " << w << " x " << h;
  };

  ASSERT_TRUE(limit(true, kRoom));
  StartBudget();
  ASSERT_TRUE(ClickToChange(tool, kParticleTracker.allSceneX, kParticleTracker.allSceneY))
      << "\"all scene\" took no click" << HowEnded();
  ASSERT_NO_FATAL_FAILURE(answered("the tick"));
  StartBudget();
  ASSERT_NO_FATAL_FAILURE(resize(1000, 800));
  ASSERT_NO_FATAL_FAILURE(answered("the resize to 1000 x 800"));

  ASSERT_TRUE(limit(false, 0));
  StartBudget();
  ASSERT_NO_FATAL_FAILURE(resize(1200, 1000));
  ASSERT_NO_FATAL_FAILURE(answered("the resize to 1200 x 1000"));
  StartBudget();
  x_.Click(main_, kStepForwardX + 1200 - 640, 1000 - (500 - kBarY));  // the step forward, at the bar's right end
  ASSERT_NO_FATAL_FAILURE(answered("the step"));
  EXPECT_TRUE(x_.Shot(main_, "e2e_shapes_short_of_memory_lifted.png"));

  ASSERT_TRUE(limit(true, kRoomBesideThePlan));
  StartBudget();
  ASSERT_TRUE(ClickToChange(tool, kParticleTracker.allSceneX, kParticleTracker.allSceneY))
      << "\"all scene\" took no click" << HowEnded();
  ASSERT_TRUE(ReadAll()) << "the untick held the program" << HowEnded();
  StartBudget();
  ASSERT_TRUE(ClickToChange(tool, kParticleTracker.allSceneX, kParticleTracker.allSceneY))
      << "\"all scene\" took no click" << HowEnded();
  ASSERT_NO_FATAL_FAILURE(answered("the tick again"));
  EXPECT_TRUE(x_.Shot(main_, "e2e_shapes_short_of_memory.png"));

  ASSERT_TRUE(limit(false, 0));
  StartBudget();
  ASSERT_EQ(PlatTestRequestClose(tool), 1);
  EXPECT_TRUE(WaitUntil([&] { return !x_.Viewable(tool); }, Left())) << "the tool's window took no close request";
  EXPECT_EQ(Close(Left()), 0) << Stderr();
#endif
}

}  // namespace
