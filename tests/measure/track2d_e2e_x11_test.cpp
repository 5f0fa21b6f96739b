// track2d_e2e_x11_test.cpp - 2D tracking through the real program, as a user drives it with
// XTest: a video of a yellow, a green and a blue disk on straight paths (OpenCV, written
// losslessly by ffmpeg), File > Open image, View > zoom 100%, Tool > 2D tracking; each disk
// registered through the window's controls, box first (a drag around it on the picture),
// then its colour ("color set" and a click on the disk, then "color add" unticked to end the
// picking); the boxes with their numbers on the main window; the "track" page's AUTO TRACK;
// a cross on each disk in the last scene, and the TRACK DATA table saved as CSV within 2
// pixels of the truth in every scene.  Screenshot: test_out/e2e_2d_tracking.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "measure/p2d.h"
#include "tests/measure/track_file_fixture.h"
#include "tests/app/program_e2e.h"

namespace {

using namespace e2e;

struct Disk {
  int x, y, vx, vy;  // scene 0 and a scene's step
  int b, g, r;       // colour
};
// Yellow, green and blue: none of them the guide colour (red), so a cross on a disk shows.
const Disk kDisks[] = {{22, 22, 5, 1, 0, 255, 255}, {42, 58, 4, -1, 0, 255, 0}, {208, 40, -5, 1, 255, 0, 0}};
constexpr int kScenes = 10;
constexpr int kHalf = 16;  // the boxes drawn: 32 x 32 around each disk

// 240 x 80 pixels on dark gray (above the tool's window, which is centred on the main window),
// disks of radius 6 as argv[2] lists them: "x,y,vx,vy,b,g,r;...".
const char kVideo[] = R"(
import sys, numpy as np, cv2
disks = [tuple(int(v) for v in d.split(',')) for d in sys.argv[2].split(';')]
frames = []
for k in range(10):
    img = np.full((80, 240, 3), 50, np.uint8)
    for x, y, vx, vy, b, g, r in disks:
        cv2.circle(img, (x + vx * k, y + vy * k), 6, (b, g, r), -1)
    frames.append(img)
write_avi(sys.argv[1], frames)
)";

// The tool's window (390 x 292), its tab page from (10, 131): the colour panel's "color set"
// and "color add" boxes, the "track" page's title and AUTO TRACK, and DATA under the tab.
constexpr int kColorSetX = 112, kColorAddX = 192, kPickY = 237;
constexpr int kTrackTabX = 59, kTrackTabY = 121;
constexpr int kAutoX = 314, kAutoY = 201;
constexpr int kDataX = 40, kDataY = 273, kLoadX = 277;

class TrackingEndToEnd : public ProgramTest {
 protected:
  TrackingEndToEnd() : ProgramTest("track2d_e2e") {}
  // The outline of the box of half size kHalf around (x, y) of the picture (its top and left
  // edges), and its ID number 4 pixels right of it from its top edge down.
  bool WaitBox(int x, int y) {
    const int x0 = x - kHalf, y0 = kViewTop + y - kHalf, x1 = x + kHalf - 1, y1 = kViewTop + y + kHalf - 1;
    return WaitLine(x0, y0, x1, y0) && WaitLine(x0, y0, x0, y1) &&
           WaitMain(x1 + 4, y0, 10, 16, [](const std::vector<uint32_t>& p) {
             int lit = 0;  // the glyph's edges blend into the background
             for (uint32_t c : p) lit += Red(c) > Green(c) + 60 && Red(c) > Blue(c) + 60;
             return lit >= 4;
           });
  }
};

TEST_F(TrackingEndToEnd, BoxesOnThePictureAndEveryDiskInTheCsv) {
#if QV_HAVE_XTEST
  std::vector<std::vector<int>> list;
  for (const Disk& d : kDisks) list.push_back({d.x, d.y, d.vx, d.vy, d.b, d.g, d.r});
  ASSERT_EQ(Python(kVideo, "'" + dir_ + "/disks.avi' '" + Tuples(list) + "'"), "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/disks.avi"));
  ASSERT_NO_FATAL_FAILURE(Zoom100());
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 6 * kItemStep, kToolMenuX + 20));  // 2D追跡
  const uint64_t tool = x_.WaitWindow(L"2D\x8FFD\x8DE1", pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(tool)) << "the tool window was never drawn";  // its ticks are read

  // Each disk: its box drawn on the picture, then its colour picked into it.
  for (const Disk& d : kDisks) {
    x_.Drag(main_, d.x - kHalf, kViewTop + d.y - kHalf, d.x + kHalf - 1, kViewTop + d.y + kHalf - 1);
    ASSERT_TRUE(WaitBox(d.x, d.y)) << "no box around " << d.x << "," << d.y;
    ASSERT_TRUE(ClickToChange(tool, kColorSetX, kPickY)) << "color set not ticked";
    // The pick turns "color set" into "color add".
    const std::vector<uint32_t> add = x_.Pixels(tool, kColorAddX - 4, kPickY - 4, 9, 9);
    x_.Click(main_, d.x, kViewTop + d.y);
    ASSERT_TRUE(WaitUntil([&] { return x_.Pixels(tool, kColorAddX - 4, kPickY - 4, 9, 9) != add; }, 30000))
        << "no colour picked at " << d.x << "," << d.y;
    // Unticked, picking ends, so the next press draws a box.
    ASSERT_TRUE(ClickToChange(tool, kColorAddX, kPickY)) << "color add not unticked";
  }
  EXPECT_TRUE(x_.Shot(main_, "e2e_2d_tracking_boxes.png"));

  // AUTO TRACK on the "track" page; the run ends on the last scene with a cross on each disk.
  ASSERT_TRUE(ClickToChange(tool, kTrackTabX, kTrackTabY)) << "no track page";
  x_.Click(tool, kAutoX, kAutoY);
  const int last = kScenes - 1;
  for (const Disk& d : kDisks) {
    const int x = d.x + d.vx * last, y = kViewTop + d.y + d.vy * last;
    EXPECT_TRUE(WaitCross(x, y, 4, 180000)) << "no cross at " << x << "," << y;
  }
  EXPECT_TRUE(x_.Shot(main_, "e2e_2d_tracking.png"));

  // DATA (again while the run may still be ending: the button is off until then).
  const std::wstring table = L"\x8FFD\x8DE1\x30C7\x30FC\x30BF";  // 追跡データ
  ASSERT_NE(ClickForWindow(tool, kDataX, kDataY, table), 0u);
  const std::string csv = dir_ + "/tracks.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(table, csv));
  const std::vector<std::vector<std::string>> rows = ReadCsv(csv);
  const size_t ids = sizeof kDisks / sizeof kDisks[0];
  ASSERT_EQ(rows.size(), size_t(kScenes + 2)) << qvtest::ReadWholeFile(csv);
  ASSERT_EQ(rows[0].size(), 2 * ids + 1) << qvtest::ReadWholeFile(csv);
  EXPECT_EQ(rows[0][0], "pixel");
  for (size_t i = 0; i < ids; ++i) {
    EXPECT_EQ(rows[0][2 * i + 1], std::to_string(i + 1));
    for (int s = 0; s < kScenes; ++s) {
      const std::vector<std::string>& row = rows[size_t(s) + 2];
      ASSERT_EQ(row.size(), rows[0].size());
      ASSERT_FALSE(row[2 * i + 1].empty()) << "ID " << i + 1 << " scene " << s + 1;
      EXPECT_NEAR(std::atof(row[2 * i + 1].c_str()), kDisks[i].x + kDisks[i].vx * s, 2.0)
          << "ID " << i + 1 << " scene " << s + 1;
      EXPECT_NEAR(std::atof(row[2 * i + 2].c_str()), kDisks[i].y + kDisks[i].vy * s, 2.0)
          << "ID " << i + 1 << " scene " << s + 1;
    }
  }

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// 2^14 IDs on a picture of 200 x 72 at zoom 100%, on the "regist" page as the tool opens: the
// newest at (40, 40), its number "16384" in the cell from window (49, 57), 35 x 14 pixels;
// every other but the first spread over x 0..43 (their outlines end left of that cell, and
// hundreds of their numbers run into it); the first, selected, alone at (150, 40).  Loaded, the
// newest number's solid pixels (those its glyphs cover to an eighth or more) must show what
// they show when the file holds the newest point alone, and the second's at (150, 60), the
// others without one (their targets off the picture): the newest number whole, not a blot of
// numbers; older numbers may show beside it, where none of their pixels lies under those.
// Each load is seen drawn by the box it alone has at x 150.
TEST_F(TrackingEndToEnd, LoadOfSpreadIdsShowsTheNewestNumberWhereNumbersMeet) {
#if QV_HAVE_XTEST
  constexpr int kIds = 1 << 14;
  constexpr int kCellX = 40 + 5 + 4, kCellY = kViewTop + 40 - 5, kCellW = 5 * 7, kCellH = 14;
  constexpr int kMarkX = 150, kMarkY = 40;
  ASSERT_EQ(Python("import sys, numpy as np, cv2\ncv2.imwrite(sys.argv[1], np.full((72, 200, 3), 50, np.uint8))\n",
                   "'" + dir_ + "/grey.png'"),
            "");
  std::vector<P2dPoint> spread(kIds), alone(kIds, P2dNoPoint);
  spread[0] = {double(kMarkX), double(kMarkY)};
  for (int id = 1; id < kIds - 1; ++id) spread[size_t(id)] = {double(id * 7919 % 44), double(id * 104729 % 72)};
  spread[kIds - 1] = alone[kIds - 1] = {40.0, 40.0};
  alone[1] = {double(kMarkX), double(kMarkY + 20)};
  ASSERT_TRUE(qvtest::WriteTrackFile(dir_ + "/spread.p2d", spread));
  ASSERT_TRUE(qvtest::WriteTrackFile(dir_ + "/alone.p2d", alone));

  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/grey.png"));
  ASSERT_NO_FATAL_FAILURE(Zoom100());
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 6 * kItemStep, kToolMenuX + 20));  // 2D追跡
  const uint64_t tool = x_.WaitWindow(L"2D\x8FFD\x8DE1", pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(tool)) << "the tool window was never drawn";
  const std::wstring chooser = L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E";  // ファイルを選択
  // Until the top edges of the boxes at (kMarkX, kMarkY) and 20 below are shown or not.
  auto marks = [&](bool first, bool second) {
    return WaitMain(kMarkX - 5, kViewTop + kMarkY - 5, 11, 21, [&](const std::vector<uint32_t>& p) {
      int lit[2] = {0, 0};
      for (int i = 0; i < 11; ++i) {
        lit[0] += IsGuideRed(p[size_t(i)]);
        lit[1] += IsGuideRed(p[size_t(20 * 11 + i)]);
      }
      return (lit[0] == 11) == first && (lit[0] == 0) == !first && (lit[1] == 11) == second &&
             (lit[1] == 0) == !second;
    }, 120000);
  };

  x_.Click(tool, kLoadX, kDataY);
  ASSERT_NO_FATAL_FAILURE(Choose(chooser, dir_ + "/spread.p2d"));
  ASSERT_TRUE(marks(true, false)) << "the spread file was never drawn";
  const std::vector<uint32_t> spreadCell = x_.Pixels(main_, kCellX, kCellY, kCellW, kCellH);
  EXPECT_TRUE(x_.Shot(main_, "e2e_2d_tracking_load.png"));

  x_.Click(tool, kLoadX, kDataY);
  ASSERT_NO_FATAL_FAILURE(Choose(chooser, dir_ + "/alone.p2d"));
  ASSERT_TRUE(marks(false, true)) << "the file of the newest point alone was never drawn";
  const std::vector<uint32_t> aloneCell = x_.Pixels(main_, kCellX, kCellY, kCellW, kCellH);
  // A glyph pixel of coverage v adds v * v / 255 of red to the grey: 8 and more, v is 45 and
  // more, a solid pixel.
  int solid = 0, differ = 0;
  for (size_t i = 0; i < aloneCell.size(); ++i) {
    if (Red(aloneCell[i]) - Green(aloneCell[i]) < 8) continue;
    ++solid;
    differ += spreadCell[i] != aloneCell[i];
  }
  EXPECT_GT(solid, 40) << "no number in the cell";
  EXPECT_EQ(differ, 0) << "of the newest number's " << solid << " solid pixels";

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// Two targets on a picture of 320 x 240 at the zoom it opens with (fitted to the view), the
// newer below the older, their boxes' top edges 12 or 13 window pixels apart (9 picture
// pixels at the fitted zoom of a 640 x 480 view): their numbers' cells overlap, the digits do
// not meet, and both are drawn.  The older is loaded alone first; where its box is drawn
// tells where the picture is and at what zoom, and so where the newer goes.  Then both, then
// the newer alone (the older ID without a point), each seen drawn by the top edges of the two
// boxes.  Above the newer's cell the loads of both and of the older alone must show the same
// pixels, from it down those of both and of the newer alone.
TEST_F(TrackingEndToEnd, NumbersOfNearTargetsAtTheOpeningZoomAreBothShown) {
#if QV_HAVE_XTEST
  constexpr int kX = 40, kOlderY = 30;
  ASSERT_EQ(Python("import sys, numpy as np, cv2\ncv2.imwrite(sys.argv[1], np.full((240, 320, 3), 90, np.uint8))\n",
                   "'" + dir_ + "/grey.png'"),
            "");
  ASSERT_TRUE(qvtest::WriteTrackFile(dir_ + "/older.p2d", {{double(kX), double(kOlderY)}}));
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/grey.png"));
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 6 * kItemStep, kToolMenuX + 20));  // 2D追跡
  const uint64_t tool = x_.WaitWindow(L"2D\x8FFD\x8DE1", pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(tool)) << "the tool window was never drawn";
  int toolW = 0, toolH = 0, width = 0, height = 0;
  ASSERT_TRUE(x_.Size(tool, &toolW, &toolH));
  x_.MoveWindow(tool, 1280 - toolW - 4, 1024 - toolH - 4);  // clear of the picture
  ASSERT_TRUE(x_.Size(main_, &width, &height));
  const std::wstring chooser = L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E";  // ファイルを選択

  // The picture: the rows and columns mostly of its grey (the menu's smoothed letters have a
  // pixel of it here and there), and picture points to window pixels at its zoom as the view
  // maps them.
  int vx0 = 0, vy0 = 0;
  double sx = 1, sy = 1;
  auto viewX = [&](int x) { return vx0 + int(std::trunc(x * sx)) + (sx > 2 ? int(sx / 2) : 0); };
  auto viewY = [&](int y) { return vy0 + int(std::trunc(y * sy)) + (sy > 2 ? int(sy / 2) : 0); };
  auto findPicture = [&](const std::vector<uint32_t>& p) {
    std::vector<int> rows(size_t(height), 0), columns(size_t(width), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (p[size_t(y * width + x)] == 0x5A5A5Au) ++rows[size_t(y)], ++columns[size_t(x)];
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y)
      if (rows[size_t(y)] > 100) y0 = std::min(y0, y), y1 = y;
    for (int x = 0; x < width; ++x)
      if (columns[size_t(x)] > 100) x0 = std::min(x0, x), x1 = x;
    vx0 = x0, vy0 = y0, sx = double(x1 - x0 + 1) / 320, sy = double(y1 - y0 + 1) / 240;
  };
  // Whether the top edge of the box around picture point (kX, y) is shown, or none of it.
  auto edge = [&](const std::vector<uint32_t>& p, int y, bool shown) {
    const int row = viewY(y - 5), x0 = viewX(kX - 5), x1 = viewX(kX + 5);
    int lit = 0;
    for (int x = x0 + 1; x < x1; ++x) lit += IsGuideRed(p[size_t(row * width + x)]);
    return shown ? lit == x1 - x0 - 1 : lit == 0;
  };
  // Loads the file (the chooser answered) and waits for what pred accepts; the window's
  // pixels then.
  auto load = [&](const std::string& file, const std::function<bool(const std::vector<uint32_t>&)>& pred,
                  std::vector<uint32_t>* shown) {
    x_.Click(tool, kLoadX, kDataY);
    ASSERT_NO_FATAL_FAILURE(Choose(chooser, dir_ + "/" + file));
    ASSERT_TRUE(WaitMain(0, 0, width, height, [&](const std::vector<uint32_t>& p) {
      *shown = p;
      return pred(p);
    }, 120000)) << file << " was never drawn";
  };
  std::vector<uint32_t> olderAlone, both, newerAlone;
  ASSERT_NO_FATAL_FAILURE(load("older.p2d", [&](const std::vector<uint32_t>& p) {
    findPicture(p);
    return sx > 1 && sy > 1 && edge(p, kOlderY, true);
  }, &olderAlone));
  // The newer point as near below the older as leaves their top edges 12 window pixels apart
  // or more: the digits' pixels (their cells' first 12 rows) do not meet.
  int newerY = kOlderY + 1;
  while (viewY(newerY - 5) - viewY(kOlderY - 5) < 12) ++newerY;
  const int olderTop = viewY(kOlderY - 5), newerTop = viewY(newerY - 5);
  ASSERT_LT(newerTop - olderTop, 14) << "the cells do not overlap";
  ASSERT_TRUE(qvtest::WriteTrackFile(dir_ + "/both.p2d", {{double(kX), double(kOlderY)}, {double(kX), double(newerY)}}));
  ASSERT_TRUE(qvtest::WriteTrackFile(dir_ + "/newer.p2d", {P2dNoPoint, {double(kX), double(newerY)}}));
  ASSERT_NO_FATAL_FAILURE(load("both.p2d", [&](const std::vector<uint32_t>& p) {
    return edge(p, kOlderY, true) && edge(p, newerY, true);
  }, &both));
  EXPECT_TRUE(x_.Shot(main_, "e2e_2d_tracking_near_numbers.png"));
  ASSERT_NO_FATAL_FAILURE(load("newer.p2d", [&](const std::vector<uint32_t>& p) {
    return edge(p, kOlderY, false) && edge(p, newerY, true);
  }, &newerAlone));

  // The numbers' cells, from 4 pixels right of the boxes (the selected older's second outline
  // runs 2 right of its box), above the newer's cell and from it down.
  const int cellX = viewX(kX + 5) + 4, cellW = 24;
  auto same = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = cellX; x < cellX + cellW; ++x)
        if (a[size_t(y * width + x)] != b[size_t(y * width + x)]) return false;
    return true;
  };
  EXPECT_FALSE(same(olderAlone, newerAlone, olderTop - 2, newerTop)) << "no older number above the newer's cell";
  EXPECT_FALSE(same(olderAlone, newerAlone, newerTop, newerTop + 16)) << "no newer number in its cell";
  EXPECT_TRUE(same(both, olderAlone, olderTop - 2, newerTop)) << "the older number is not shown whole";
  EXPECT_TRUE(same(both, newerAlone, newerTop, newerTop + 16)) << "the newer number is not shown whole";

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
