// piv_e2e_x11_test.cpp - PIV through the real program, as a user drives it with XTest: a
// video of Gaussian particles that all move by (+3.0, +1.5) pixels a frame (numpy, written
// losslessly by ffmpeg), File > Open image, View > zoom 100%, Tool > PIV, "fast processing"
// unticked, EXEC; the planned grid before the run and the grid with its arrows after it in
// the main window, and the VECTOR DATA table saved as CSV within 0.05 pixel of the shift in
// every cell of every scene after the first; and a numbered sequence of two shifted frames,
// whose table gives its speeds per source frame.  Screenshots: test_out/e2e_piv*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/program_e2e.h"
#include "tests/measure/piv_fixture.h"

namespace {

using namespace e2e;

// 192 x 160 pixels (left of the PIV window, which is centred on the main window), 3 frames at
// 10 frames a second; 1400 particles of sigma 1.1 pixels, drawn at their exact sub-pixel
// places, the field wider than the picture so that particles enter as others leave.
const char kParticles[] = R"(
import sys, numpy as np
W, H, N = 192, 160, 3
rng = np.random.default_rng(12)
n = 1400
x0 = rng.uniform(-20, W + 4, n); y0 = rng.uniform(-12, H + 4, n)
peak = rng.uniform(150, 255, n)
frames = []
for k in range(N):
    img = np.zeros((H + 16, W + 16))
    for x, y, p in zip(x0 + 3.0 * k + 8, y0 + 1.5 * k + 8, peak):
        ix, iy = int(np.floor(x)), int(np.floor(y))
        if ix < 4 or iy < 4 or ix > W + 11 or iy > H + 11:
            continue
        xs = np.arange(ix - 4, ix + 5); ys = np.arange(iy - 4, iy + 5)
        g = np.exp(-((xs[None, :] - x) ** 2 + (ys[:, None] - y) ** 2) / (2 * 1.1 ** 2))
        img[iy - 4:iy + 5, ix - 4:ix + 5] += p * g
    frame = np.clip(img[8:H + 8, 8:W + 8], 0, 255).astype(np.uint8)
    frames.append(np.repeat(frame[:, :, None], 3, axis=2))
write_avi(sys.argv[1], frames)
)";

constexpr double kShiftX = 3.0, kShiftY = 1.5;
// The PIV window (224 x 344): its tab page starts at (10, 29); "fast processing", EXEC/DATA.
constexpr int kFastX = 26, kFastY = 75;
constexpr int kButtonX = 112, kButtonY = 303;
constexpr int kCell8X = 28, kCell8Y = 47;  // the cell-size radio "8"
// The planned grid of 32-pixel cells on 192 x 160: 4 x 3 cells from (32, 32).
constexpr int kOrigin = 32, kCell = 32, kNx = 4, kNy = 3;

class PivEndToEnd : public ProgramTest {
 protected:
  PivEndToEnd() : ProgramTest("piv_e2e") {}
  // The grid's lines in the guide colour: the left edge and the top edge, sampled.
  bool WaitGrid() {
    return WaitMain(kOrigin - 1, kViewTop + kOrigin - 1, kNx * kCell + 3, kNy * kCell + 3,
                    [](const std::vector<uint32_t>& p) {
                      const int w = kNx * kCell + 3;
                      auto at = [&](int x, int y) { return IsGuideRed(p[size_t(y * w + x)]); };
                      int lit = 0;  // within a pixel of the line: rasterisation may round either way
                      for (int i = 4; i < kNx * kCell; i += 8) lit += at(1 + i, 0) || at(1 + i, 1) || at(1 + i, 2);
                      for (int j = 4; j < kNy * kCell; j += 8) lit += at(0, 1 + j) || at(1, 1 + j) || at(2, 1 + j);
                      return lit >= (kNx * kCell / 8 + kNy * kCell / 8) - 2;
                    });
  }
  // The source open: View > zoom 100%, Tool > PIV, the planned grid before the run,
  // "fast processing" off (the pixel-exact search), EXEC, and every cell's arrow with the
  // grid after it; the main window into test_out/shot.  *tool: the PIV window.
  void RunPiv(const char* shot, uint64_t* tool) {
    ASSERT_NO_FATAL_FAILURE(Zoom100());
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 4 * kItemStep, kToolMenuX + 20));  // PIV
    *tool = x_.WaitWindow(L"PIV", pid_);
    ASSERT_NE(*tool, 0u) << Stderr();
    EXPECT_TRUE(WaitGrid()) << "no planned grid";
    ASSERT_TRUE(ClickToChange(*tool, kFastX, kFastY)) << "fast processing not unticked";
    x_.Click(*tool, kButtonX, kButtonY);
    // After the run the last scene shows each cell's arrow.
    EXPECT_TRUE(WaitUntil([&] { return Arrows() == kNx * kNy; }, 180000)) << Arrows() << " arrows";
    EXPECT_TRUE(WaitGrid()) << "no grid with the arrows";
    EXPECT_TRUE(x_.Shot(main_, shot));
  }
  // How many cells of the current scene show their arrow green (2 to 4 pixels a frame) from
  // the cell's centre along the shift, to the right, times the arrow zoom 3.
  int Arrows() {
    int shown = 0;
    for (int cy = 0; cy < kNy; ++cy)
      for (int cx = 0; cx < kNx; ++cx) {
        const int x = kOrigin + kCell * cx + kCell / 2, y = kViewTop + kOrigin + kCell * cy + kCell / 2;
        const std::vector<uint32_t> p = x_.Pixels(main_, x + 2, y, 6, 4);
        int green = 0;
        for (uint32_t c : p) green += Green(c) > 200 && Red(c) < 80 && Blue(c) < 80;
        shown += green >= 3;
      }
    return shown;
  }
};

TEST_F(PivEndToEnd, GridAndArrowsOnThePictureAndTheVectorsInTheCsv) {
#if QV_HAVE_XTEST
  ASSERT_EQ(Python(kParticles, "'" + dir_ + "/particles.avi'"), "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/particles.avi"));
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(RunPiv("e2e_piv.png", &tool));

  // DATA, and the table saved: per scene and cell the speed (pixels a second at 10 frames a
  // second) and the direction.
  const std::wstring table = L"\x30D9\x30AF\x30C8\x30EB\x30C7\x30FC\x30BF";  // ベクトルデータ
  ASSERT_NE(ClickForWindow(tool, kButtonX, kButtonY, table), 0u);
  const std::string csv = dir_ + "/vectors.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(table, csv));
  const std::vector<std::vector<std::string>> rows = ReadCsv(csv);
  ASSERT_EQ(rows.size(), 2u + 3u) << qvtest::ReadWholeFile(csv);
  ASSERT_EQ(rows[0].size(), size_t(2 * kNx * kNy + 1)) << qvtest::ReadWholeFile(csv);
  EXPECT_EQ(rows[0][0], "pixel/s");
  EXPECT_EQ(rows[0][1], "1,1");
  EXPECT_EQ(rows[1][0], "rad");
  for (size_t r = 2; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), rows[0].size());
    EXPECT_EQ(rows[r][0], std::to_string(r - 1));
    for (int k = 0; k < kNx * kNy; ++k) {
      const double speed = std::atof(rows[r][size_t(2 * k + 1)].c_str());
      const double direction = std::atof(rows[r][size_t(2 * k + 2)].c_str());
      const double length = speed / 10.0;  // 100 ms a frame
      const double dx = length * std::cos(direction), dy = length * std::sin(direction);
      if (r == 2) {  // the first scene has no vectors
        EXPECT_EQ(speed, 0.0) << "cell " << k;
        continue;
      }
      EXPECT_NEAR(dx, kShiftX, 0.05) << "scene " << r - 1 << " cell " << k;
      EXPECT_NEAR(dy, kShiftY, 0.05) << "scene " << r - 1 << " cell " << k;
    }
  }

  // Another video opened with the table still shown: the table reads empty at once, with no
  // number of the last video left on the screen (dark text below its menu strip).  The table
  // goes to the screen's lower right first, clear of the main window and the file chooser,
  // whose closing would otherwise make it draw itself again anyway.
  const uint64_t shown = x_.WaitWindow(table, pid_);
  ASSERT_NE(shown, 0u);
  int tw = 0, th = 0;
  ASSERT_TRUE(x_.Size(shown, &tw, &th));
  x_.MoveWindow(shown, 1280 - tw - 4, 1024 - th - 4);
  auto ink = [&] {
    const std::vector<uint32_t> p = x_.Pixels(shown, 0, 24, tw, th - 24);
    int dark = p.empty() ? -1 : 0;  // off the screen: no reading
    for (uint32_t c : p) dark += Red(c) < 80 && Green(c) < 80 && Blue(c) < 80;
    return dark;
  };
  ASSERT_TRUE(WaitUntil([&] { return ink() > 100; }, 60000)) << "the table shows no numbers where it was moved";
  ASSERT_TRUE(Run("cp '" + dir_ + "/particles.avi' '" + dir_ + "/other.avi'"));
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/other.avi"));
  EXPECT_TRUE(WaitUntil([&] { return ink() == 0; }, 60000)) << ink() << " dark pixels left in the table";
  EXPECT_TRUE(x_.Shot(shown, "e2e_piv_table_after_new_source.png"));

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// Two frames of random dots, the second shifted right by 3 pixels, saved as dots0001.png
// and dots0002.png (192 x 160, grey).
const char kShiftedPair[] = R"(
import sys, numpy as np, cv2
W, H, S = 192, 160, 3
rng = np.random.default_rng(5)
wide = np.zeros((H, W + S), np.uint8)
for x, y in zip(rng.integers(0, W + S, 1500), rng.integers(0, H, 1500)):
    cv2.circle(wide, (int(x), int(y)), 1, 255, -1)
wide = cv2.GaussianBlur(wide, (5, 5), 1.0)
cv2.imwrite(sys.argv[1] + '/dots0001.png', wide[:, S:])
cv2.imwrite(sys.argv[1] + '/dots0002.png', wide[:, :W])
)";

// A numbered sequence has no frame time: File > Open multi file with its first and last
// file, PIV with "fast processing" off, and the VECTOR DATA table's CSV gives every cell of
// the second scene the shift per source frame to a thousandth of a pixel, 3.000 pixel/frame to
// the right.  Screenshots:
// test_out/e2e_piv_sequence.png, test_out/e2e_piv_sequence_table.png.
TEST_F(PivEndToEnd, NumberedSequenceGivesSpeedsPerSourceFrame) {
#if QV_HAVE_XTEST
  ASSERT_EQ(Python(kShiftedPair, "'" + dir_ + "'"), "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenNumberedSequence(dir_ + "/dots0001.png", dir_ + "/dots0002.png"));
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(RunPiv("e2e_piv_sequence.png", &tool));

  const std::wstring table = L"\x30D9\x30AF\x30C8\x30EB\x30C7\x30FC\x30BF";  // ベクトルデータ
  const uint64_t shown = ClickForWindow(tool, kButtonX, kButtonY, table);
  ASSERT_NE(shown, 0u);
  const std::string csv = dir_ + "/vectors.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(table, csv));
  EXPECT_TRUE(x_.Shot(shown, "e2e_piv_sequence_table.png"));
  const std::vector<std::vector<std::string>> rows = ReadCsv(csv);
  ASSERT_EQ(rows.size(), 2u + 2u) << qvtest::ReadWholeFile(csv);
  ASSERT_EQ(rows[0].size(), size_t(2 * kNx * kNy + 1)) << qvtest::ReadWholeFile(csv);
  EXPECT_EQ(rows[0][0], "pixel/frame");
  EXPECT_EQ(rows[1][0], "rad");
  for (size_t r = 2; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), rows[0].size());
    EXPECT_EQ(rows[r][0], std::to_string(r - 1));
    for (int k = 0; k < kNx * kNy; ++k) {
      // The first scene has no pair before it; the second moved 3 pixels to the right.
      EXPECT_EQ(rows[r][size_t(2 * k + 1)], r == 2 ? "0.000" : "3.000") << "scene " << r - 1 << " cell " << k;
      EXPECT_EQ(rows[r][size_t(2 * k + 2)], "0.00") << "scene " << r - 1 << " cell " << k;
    }
  }
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// A two-page gray TIFF of 1000 x 750 pixels (750 KB a page), a random texture moved by
// (2, 1) pixels on the second page.
const char kLargePair[] = R"(
import sys, numpy as np, cv2
W, H = 1000, 750
rng = np.random.default_rng(3)
wide = cv2.GaussianBlur(rng.integers(0, 256, (H + 8, W + 8)).astype(np.uint8), (5, 5), 1.2)
cv2.imwritemulti(sys.argv[1], [wide[4:H + 4, 4:W + 4], wide[3:H + 3, 2:W + 2]])
)";

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"), -1 when missing.
int64_t ProcessBytes(pid_t pid, const char* field)
{
  return ProcStatusBytes(("/proc/" + std::to_string(pid) + "/status").c_str(), field);
}

// Tool > PIV over the two pages at cell 8 with the big pattern, 11,193 cells: EXEC, and the
// run ends on the "result" page.  The program's resident memory grows during the run by less
// than 32 MB and 20 pages' worth: the capture and the pair's two pictures, the field and a
// record per cell, the pair's thread and the matching's planes, and under the address
// sanitizer the freed blocks that it keeps aside and its shadow (some 35 MB in all there).
// The program then closes on request.  When each cell's pattern was a picture of its own in a
// block of a page or two, all cut before the matching began, the run added some 170 MB.
TEST_F(PivEndToEnd, ALargePairAtCellEightAddsAboutItsPictures) {
#if QV_HAVE_XTEST
  ASSERT_EQ(Python(kLargePair, "'" + dir_ + "/pair.tif'"), "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/pair.tif"));
  ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 4 * kItemStep, kToolMenuX + 20));  // PIV
  const uint64_t tool = x_.WaitWindow(L"PIV", pid_);
  ASSERT_NE(tool, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(tool));
  ASSERT_TRUE(ClickToChange(tool, kCell8X, kCell8Y)) << "cell 8 not chosen";
  // Between the big-pattern box and the search-size label the "measure" page is bare; the
  // "result" page has its arrow-zoom scroll bar there.
  const std::vector<uint32_t> measurePage = x_.Pixels(tool, 20, 106, 160, 6);
  ASSERT_FALSE(measurePage.empty());
  // The program's peak restarts at what it holds now: the opening's own peak is not the run's.
  FILE* clear = fopen(("/proc/" + std::to_string(pid_) + "/clear_refs").c_str(), "w");
  ASSERT_NE(clear, nullptr);
  fputs("5", clear);
  ASSERT_EQ(fclose(clear), 0);
  const int64_t before = ProcessBytes(pid_, "VmRSS");
  ASSERT_GT(before, 0);
  x_.Click(tool, kButtonX, kButtonY);
  ASSERT_TRUE(WaitUntil([&] { return x_.Pixels(tool, 20, 106, 160, 6) != measurePage; }, 600000))
      << "the run never ended on the result page";
  const int64_t peak = ProcessBytes(pid_, "VmHWM");
  const int64_t pictures = int64_t(1000) * 750;
  printf("the run added %lld MB at its peak to the %lld MB held before\n", (long long)(peak - before) >> 20,
         (long long)before >> 20);
  EXPECT_LT(peak - before, (int64_t(32) << 20) + 20 * pictures);
  EXPECT_TRUE(x_.Shot(tool, "e2e_piv_large_pair.png"));
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
