// ptv_e2e_x11_test.cpp - particle tracking through the real program, as a user drives it with
// XTest: a thresholded video of six black particles on white moving on straight lines at
// known speeds (OpenCV, written losslessly by ffmpeg), File > Open image, View > zoom 100%,
// Tool > particle tracking, EXEC; each particle's cross and trail in the main window, and the
// TRACK DATA table saved as CSV following the known motion in every scene; then another
// video opened, and the ID list holds "ALL" alone.  Also LOAD of a track file of many IDs, and
// the windows closing after it; and the whole tracks of many IDs over many scenes, through
// which the program still answers steps, menus, zooms and close requests.
// Screenshots: test_out/e2e_particle_tracking.png, test_out/e2e_ptv_idlist_*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure/p2d.h"
#include "tests/app/program_e2e.h"
#include "tests/hang_limit.h"
#include "tests/measure/track_file_fixture.h"

namespace {

using namespace e2e;

struct Particle {
  int x, y, vx, vy;  // scene 0 and a scene's step
};
// Far enough apart that each gate holds one particle; at most 4.2 pixels a scene, within the
// default search radius of 5.
const Particle kParticles[] = {{20, 15, 3, 1},  {30, 60, 3, -1}, {110, 20, 2, 2},
                               {150, 65, 4, -1}, {220, 20, -3, 1}, {70, 40, 2, 0}};
constexpr int kScenes = 8;

// 240 x 80 pixels (above the tool's window, which is centred on the main window), discs of
// radius 3 at the places argv[2] lists as "x,y,vx,vy;...".
const char kVideo[] = R"(
import sys, numpy as np, cv2
parts = [tuple(int(v) for v in p.split(',')) for p in sys.argv[2].split(';')]
frames = []
for k in range(8):
    img = np.full((80, 240, 3), 255, np.uint8)
    for x, y, vx, vy in parts:
        cv2.circle(img, (x + vx * k, y + vy * k), 3, (0, 0, 0), -1)
    frames.append(img)
write_avi(sys.argv[1], frames)
)";

// The tool's window (390 x 276): EXEC on the "track" page, DATA and LOAD under the tab.
constexpr int kExecX = 86, kExecY = 217;
constexpr int kDataX = 40, kDataY = 257, kLoadX = 277;
// The ID list of the "trace" group, inside its frame: its first item ("ALL", selected, drawn
// light on dark) from the top, one item a font height (kItem) below the other.
// Its right 16 pixels hold the scroll bar while the ids outnumber the rows.
constexpr int kListX = 308, kListY = 33, kListW = 46, kListH = 58, kItem = 14;
constexpr int kIdBoxX = 26, kIdBoxY = 42;  // the "id" check box of the same group

class ParticleTrackingEndToEnd : public ProgramTest {
 protected:
  ParticleTrackingEndToEnd() : ProgramTest("ptv_e2e") {}
};

TEST_F(ParticleTrackingEndToEnd, TrailsOnThePictureAndTheTracksInTheCsv) {
#if QV_HAVE_XTEST
  std::vector<std::vector<int>> list;
  for (const Particle& p : kParticles) list.push_back({p.x, p.y, p.vx, p.vy});
  ASSERT_EQ(Python(kVideo, "'" + dir_ + "/particles.avi' '" + Tuples(list) + "'"), "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/particles.avi"));
  ASSERT_NO_FATAL_FAILURE(Zoom100());
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 5 * kItemStep, kToolMenuX + 20));  // 粒子追跡/PTV
  const uint64_t tool = x_.WaitWindow(L"\x7C92\x5B50\x8FFD\x8DE1/PTV", pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  x_.Click(tool, kExecX, kExecY);

  // The run ends on the last scene: a cross on each particle there, its trail back to scene 0.
  const int last = kScenes - 1;
  for (const Particle& p : kParticles) {
    const int x = p.x + p.vx * last, y = kViewTop + p.y + p.vy * last;
    EXPECT_TRUE(WaitCross(x, y, 4, 180000)) << "no cross at " << x << "," << y;
    EXPECT_TRUE(WaitLine(p.x, kViewTop + p.y, x, y)) << "no trail from " << p.x << "," << p.y;
  }
  EXPECT_TRUE(x_.Shot(main_, "e2e_particle_tracking.png"));

  // DATA, and the track table saved: X and Y columns per track, a row per scene.
  const std::wstring table = L"\x8FFD\x8DE1\x30C7\x30FC\x30BF";  // 追跡データ
  const uint64_t tableWindow = ClickForWindow(tool, kDataX, kDataY, table);
  ASSERT_NE(tableWindow, 0u);
  const std::string csv = dir_ + "/tracks.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(table, csv));
  const std::vector<std::vector<std::string>> rows = ReadCsv(csv);
  const size_t tracks = sizeof kParticles / sizeof kParticles[0];
  ASSERT_EQ(rows.size(), size_t(kScenes + 2)) << qvtest::ReadWholeFile(csv);
  ASSERT_EQ(rows[0].size(), 2 * tracks + 1) << qvtest::ReadWholeFile(csv);
  EXPECT_EQ(rows[0][0], "pixel");
  std::vector<bool> found(tracks, false);
  for (size_t t = 0; t < tracks; ++t) {
    EXPECT_EQ(rows[0][2 * t + 1], std::to_string(t + 1));
    EXPECT_EQ(rows[1][2 * t + 1], "X");
    EXPECT_EQ(rows[1][2 * t + 2], "Y");
    // The particle this track starts on, then every scene on its line.
    const double x0 = std::atof(rows[2][2 * t + 1].c_str()), y0 = std::atof(rows[2][2 * t + 2].c_str());
    size_t k = 0;
    while (k < tracks && !(kParticles[k].x == x0 && kParticles[k].y == y0)) ++k;
    ASSERT_LT(k, tracks) << "track " << t + 1 << " starts at " << x0 << "," << y0;
    EXPECT_FALSE(found[k]);
    found[k] = true;
    for (int s = 0; s < kScenes; ++s) {
      const std::vector<std::string>& row = rows[size_t(s) + 2];
      EXPECT_EQ(row[0], std::to_string(s + 1));
      EXPECT_EQ(std::atof(row[2 * t + 1].c_str()), kParticles[k].x + kParticles[k].vx * s)
          << "track " << t + 1 << " scene " << s + 1 << " '" << row[2 * t + 1] << "'";
      EXPECT_EQ(std::atof(row[2 * t + 2].c_str()), kParticles[k].y + kParticles[k].vy * s)
          << "track " << t + 1 << " scene " << s + 1 << " '" << row[2 * t + 2] << "'";
    }
  }

  // The ID list: "ALL" and the ids under it; after another video is opened, and the tracks
  // with it are gone, "ALL" alone, still chosen, and nothing below it.
  auto ink = [&](int y, int height) {  // dark text on the list's white field
    int dark = 0;
    for (uint32_t c : x_.Pixels(tool, kListX, y, kListW, height)) dark += Red(c) < 80 && Green(c) < 80 && Blue(c) < 80;
    return dark;
  };
  auto light = [&](int y, int height) {  // the chosen item's light text on its dark bar
    int lit = 0;
    for (uint32_t c : x_.Pixels(tool, kListX, y, kListW, height)) lit += Red(c) > 200 && Green(c) > 200 && Blue(c) > 200;
    return lit;
  };
  // The table, opened over the tool's window, goes to the screen's lower right.
  int tw = 0, th = 0;
  ASSERT_TRUE(x_.Size(tableWindow, &tw, &th));
  x_.MoveWindow(tableWindow, 1280 - tw - 4, 1024 - th - 4);
  const int below = kListY + kItem, belowH = kListH - kItem;
  EXPECT_TRUE(WaitUntil([&] { return ink(below, belowH) > 20; }, 60000)) << "no ids listed";
  EXPECT_TRUE(x_.Shot(tool, "e2e_ptv_idlist_after_run.png"));
  ASSERT_TRUE(Run("cp '" + dir_ + "/particles.avi' '" + dir_ + "/other.avi'"));
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/other.avi"));
  // While the file opens the window is disabled (greyed); then "ALL" shows chosen, on its
  // dark bar, with nothing under it.
  EXPECT_TRUE(WaitUntil([&] { return ink(below, belowH) == 0 && ink(kListY, kItem) > 100 && light(kListY, kItem) > 5; },
                        60000))
      << ink(below, belowH) << " dark pixels under \"ALL\", " << ink(kListY, kItem) << " dark and "
      << light(kListY, kItem) << " light in its row";
  EXPECT_TRUE(x_.Shot(tool, "e2e_ptv_idlist_after_new_source.png"));
  // Choosing where the first id was chooses nothing, and "ALL" stays chosen.  The "id" box
  // ticked off after it shows that the program has taken the click.
  x_.Click(tool, kListX + 20, kListY + kItem + kItem / 2);
  ASSERT_TRUE(ClickToChange(tool, kIdBoxX, kIdBoxY)) << "the \"id\" box took no click";
  EXPECT_EQ(ink(below, belowH), 0);
  EXPECT_GT(ink(kListY, kItem), 100);
  EXPECT_GT(light(kListY, kItem), 5);
  EXPECT_TRUE(x_.Shot(tool, "e2e_ptv_idlist_after_choosing.png"));

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// LOAD of a track file of one scene with 2^18 IDs (4 MB), on a picture of 200 x 72 at zoom
// 100%: first every ID but the first spread over x 0..79 (their numbers, of 6 digits at most,
// end left of x 140), the first alone at (150, 25); then every ID but the first on one place,
// (40, 40), the first at (150, 50).  Each load is seen drawn by the first ID's cross, where it
// alone goes; then the tool's window and the program close when asked.  A view that draws a
// cross and a number for every ID takes minutes for each of these, even in an optimised build;
// the format's cap of 2^20 costs the planned view about four times as much (the benchmark), and
// the file's writing and reading under the sanitizers as much again.
TEST_F(ParticleTrackingEndToEnd, LoadOfManyIdsIsDrawnAndTheWindowsClose) {
#if QV_HAVE_XTEST
  constexpr int kIds = 1 << 18;
  constexpr int kMarkX = 150, kSpreadY = 25, kPlaceY = 50;
  ASSERT_EQ(Python("import sys, numpy as np, cv2\ncv2.imwrite(sys.argv[1], np.full((72, 200, 3), 50, np.uint8))\n",
                   "'" + dir_ + "/grey.png'"),
            "");
  std::vector<P2dPoint> spread(kIds), place(kIds, {40.0, 40.0});
  for (int64_t id = 1; id < kIds; ++id) spread[size_t(id)] = {double(id * 7919 % 80), double(id * 104729 % 72)};
  spread[0] = {double(kMarkX), double(kSpreadY)};
  place[0] = {double(kMarkX), double(kPlaceY)};
  ASSERT_TRUE(qvtest::WriteTrackFile(dir_ + "/spread.p2d", spread));
  ASSERT_TRUE(qvtest::WriteTrackFile(dir_ + "/place.p2d", place));

  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/grey.png"));
  ASSERT_NO_FATAL_FAILURE(Zoom100());
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 5 * kItemStep, kToolMenuX + 20));  // 粒子追跡/PTV
  const std::wstring title = L"\x7C92\x5B50\x8FFD\x8DE1/PTV";
  const uint64_t tool = x_.WaitWindow(title, pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(tool)) << "the tool window was never drawn";
  const std::wstring chooser = L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E";  // ファイルを選択
  // Until the horizontal arms of the first ID's crosses at the two places are shown (two
  // pixels allowed to miss: the line's ends) or not at all.
  auto crosses = [&](bool spreadShown, bool placeShown) {
    return WaitMain(kMarkX - 4, kViewTop + kSpreadY, 10, kPlaceY - kSpreadY + 1, [&](const std::vector<uint32_t>& p) {
      int lit[2] = {0, 0};
      for (int i = 0; i < 10; ++i) {
        lit[0] += IsGuideRed(p[size_t(i)]);
        lit[1] += IsGuideRed(p[size_t((kPlaceY - kSpreadY) * 10 + i)]);
      }
      return (spreadShown ? lit[0] >= 8 : lit[0] == 0) && (placeShown ? lit[1] >= 8 : lit[1] == 0);
    }, 120000);
  };

  x_.Click(tool, kLoadX, kDataY);
  ASSERT_NO_FATAL_FAILURE(Choose(chooser, dir_ + "/spread.p2d"));
  ASSERT_TRUE(crosses(true, false)) << "the spread IDs were never drawn";
  EXPECT_TRUE(x_.Shot(main_, "e2e_ptv_load_spread.png"));
  x_.Click(tool, kLoadX, kDataY);
  ASSERT_NO_FATAL_FAILURE(Choose(chooser, dir_ + "/place.p2d"));
  ASSERT_TRUE(crosses(false, true)) << "the IDs on one place were never drawn";
  EXPECT_TRUE(x_.Shot(main_, "e2e_ptv_load_place.png"));

  // The close box hides the tool's window.
  ASSERT_EQ(PlatTestRequestClose(tool), 1);
  EXPECT_TRUE(WaitUntil([&] { return !x_.Viewable(tool); }, 60000)) << "the tool's window took no close request";
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// A track file of 2^16 IDs over 100 scenes (random walks of 1.5 pixels a scene over a 512 x 512
// picture, numpy) loaded over a 100-page TIFF of that size (OpenCV), "all scene" ticked: the
// whole tracks of every ID cover the picture.  Then 60 clicks on the scene bar's step forward,
// each a scene drawn anew; the View menu and the zoom to 1600 % and back to the window; the
// tool's window and the program closed.  A view that walks every ID's every scene at each
// redraw held the program for seconds a scene (the clicks then take it far past the hang
// limit); this one draws what the screen can show.  Every wait is on what the program shows,
// up to the hang limit.  Screenshots: test_out/e2e_ptv_whole_tracks_*.png.
TEST_F(ParticleTrackingEndToEnd, WholeTracksOfManyIdsLeaveTheProgramFreeToAnswer) {
#if QV_HAVE_XTEST
  const int hang = int(std::chrono::milliseconds(qvtest::kHangLimit).count());
  constexpr int kIds = 1 << 16, kScenes = 100, kSize = 512;
  constexpr int kAllSceneX = 26, kAllSceneY = 62;  // the "all scene" box under "id"
  constexpr int kBarY = 480, kStepForwardX = 588;  // the scene bar's step forward
  ASSERT_EQ(Python(R"(
import sys, numpy as np, cv2
ids, scenes, size = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = np.random.default_rng(1)
points = np.empty((scenes, ids, 2))
p = rng.random((ids, 2)) * size
for s in range(scenes):
    points[s] = p
    a = rng.random(ids) * 2 * np.pi
    p = p + 1.5 * np.stack([np.cos(a), np.sin(a)], 1)
    p = np.where(p < 0, -p, p)
    p = np.where(p >= size, 2 * size - p - 1e-6, p)
with open(sys.argv[2], 'wb') as f:
    f.write(b'P2D\0' + np.array([0x484C, 1], '<u2').tobytes() + np.array([ids, scenes], '<u4').tobytes())
    f.write(np.array([1.0], '<f8').tobytes() + np.array([1], '<i4').tobytes() + bytes(12))
    f.write(points.astype('<f8').tobytes())
assert cv2.imwritemulti(sys.argv[1], [np.full((size, size), 60, np.uint8)] * scenes)
)",
                   "'" + dir_ + "/grey.tif' '" + dir_ + "/walks.p2d' " + std::to_string(kIds) + " " +
                       std::to_string(kScenes) + " " + std::to_string(kSize)),
            "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/grey.tif"));
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 5 * kItemStep, kToolMenuX + 20));  // 粒子追跡/PTV
  const uint64_t tool = x_.WaitWindow(L"\x7C92\x5B50\x8FFD\x8DE1/PTV", pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(tool)) << "the tool window was never drawn";
  x_.MoveWindow(tool, 980, 20);  // clear of the main window
  // Guide-red pixels over the picture's upper left, left of where the tool's window was.
  auto red = [&](int at) {
    return WaitMain(20, kViewTop + 20, 60, 60, [&](const std::vector<uint32_t>& p) {
      int lit = 0;
      for (uint32_t c : p) lit += IsGuideRed(c);
      return lit >= at;
    }, hang);
  };
  x_.Click(tool, kLoadX, kDataY);
  ASSERT_NO_FATAL_FAILURE(Choose(L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E", dir_ + "/walks.p2d"));
  ASSERT_TRUE(red(200)) << "the IDs were never drawn";
  ASSERT_TRUE(ClickToChange(tool, kAllSceneX, kAllSceneY)) << "\"all scene\" took no click";
  // The whole tracks cover the picture; the numbers of the last IDs, which no later track
  // covers, show over them (a tenth of the pixels at most).
  ASSERT_TRUE(red(3240)) << "the whole tracks were never drawn";
  EXPECT_TRUE(x_.Shot(main_, "e2e_ptv_whole_tracks_fit.png"));

  // Scene after scene: the program answers the next input once it has drawn each.
  for (int i = 0; i < 60; ++i) x_.Click(main_, kStepForwardX, kBarY);
  ASSERT_TRUE(ProgramReadAll(main_, hang)) << "the steps through the scenes held the program";
  ASSERT_TRUE(red(3240)) << "the whole tracks were not drawn at the last scene";

  // The View menu, its Zoom submenu's 1600 %, then back to the window.
  for (const int item : {10, 3}) {
    ASSERT_TRUE(WaitNoPopup(hang));
    x_.Click(main_, kViewMenuX, kMenuY);
    ASSERT_TRUE(WaitPopup(main_, kViewMenuX + 20, kItemY0 + 3 * kItemStep, hang)) << "the View menu never opened";
    x_.Click(main_, kViewMenuX + 20, kItemY0 + 3 * kItemStep);
    ASSERT_TRUE(WaitPopup(main_, kZoomSubX, kItemY0 + item * kItemStep, hang)) << "the Zoom submenu never opened";
    x_.Click(main_, kZoomSubX, kItemY0 + item * kItemStep);
    ASSERT_TRUE(WaitNoPopup(hang)) << "the menu took no choice";
    ASSERT_TRUE(ProgramReadAll(main_, hang)) << "the zoom held the program";
    // At 1600 % a few lines a magnified pixel apart, fitted the picture covered again.
    ASSERT_TRUE(red(item == 10 ? 40 : 3240)) << "the view was never drawn after the zoom";
    EXPECT_TRUE(x_.Shot(main_, item == 10 ? "e2e_ptv_whole_tracks_1600.png" : "e2e_ptv_whole_tracks_fit_again.png"));
  }

  ASSERT_EQ(PlatTestRequestClose(tool), 1);
  EXPECT_TRUE(WaitUntil([&] { return !x_.Viewable(tool); }, hang)) << "the tool's window took no close request";
  EXPECT_EQ(Close(hang), 0) << Stderr();
#endif
}

}  // namespace
