// speed_steps_e2e_x11_test.cpp - the speeds of PIV and of particle tracking through the real
// program at play-range steps 1, 2 and 3, as a user drives it with XTest.  The sources are made
// by numpy and OpenCV and written by ffmpeg: a video at 100 frames a second whose particles all
// move (+3, +1) pixels a frame, and the same frames as a numbered sequence (no frame time).  For
// each source and step: View > video playback range with the step typed in and SET, the tool's
// EXEC, and the tables saved as CSV.  Consecutive scenes are then step frames apart, and every
// speed must read the same whatever the step: 100 x sqrt(10) = 316.2 pixel/s for the video,
// sqrt(10) = 3.162 pixel/frame (per source frame) for the sequence, in every cell of every
// scene after the first and along every track.  The arrows keep the colour of 2 to 4 pixels a
// frame at every step.  Then the numbers a result was measured with: a range set or a file of
// the same size opened from another chain, and a range SET pressed while PIV runs, never make
// a table read a vector with another step or frame time.  Screenshots: test_out/e2e_steps_*.png
// and test_out/e2e_kept_*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/program_e2e.h"

namespace {

using namespace e2e;

// The frames as the video at 100 frames a second ("flow.avi") and as the numbered files
// flow0001.png to flow0010.png; 192 x 160 pixels, 10 frames, every particle moving (+3, +1) a
// frame.  Each frame is cut from one larger field at an offset three pixels further left and
// one further up than the frame before, so that consecutive frames are exact whole-pixel
// shifts of each other.
const char kWriter[] = R"(
import subprocess, cv2, numpy as np
W, H, N, SX, SY = 192, 160, 10, 3, 1
def write(folder, frames):
    bgr = [f if f.ndim == 3 else np.repeat(f[:, :, None], 3, axis=2) for f in frames]
    cmd = ['ffmpeg', '-loglevel', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'bgr24', '-s', f'{W}x{H}',
           '-r', '100', '-i', '-', '-c:v', 'rawvideo', '-pix_fmt', 'bgr24', folder + '/flow.avi']
    subprocess.run(cmd, input=b''.join(f.tobytes() for f in bgr), check=True)
    for k, f in enumerate(frames):
        assert cv2.imwrite(folder + '/flow%04d.png' % (k + 1), f)
)";

// PIV: a dense field of Gaussian particles (sigma 1.1 pixels) at random sub-pixel places, light
// on black, so that each 32-pixel cell matches one place of the frame before only.  Prints the
// number of frames.
const char kPivField[] = R"(
import sys
PAD = 8
BW, BH = W + SX * (N - 1) + 2 * PAD, H + SY * (N - 1) + 2 * PAD
rng = np.random.default_rng(12)
n = int(BW * BH * 0.045)
field = np.zeros((BH, BW))
for x, y, p in zip(rng.uniform(0, BW, n), rng.uniform(0, BH, n), rng.uniform(150, 255, n)):
    x0, x1, y0, y1 = max(int(x) - 4, 0), min(int(x) + 5, BW), max(int(y) - 4, 0), min(int(y) + 5, BH)
    xs, ys = np.arange(x0, x1), np.arange(y0, y1)
    field[y0:y1, x0:x1] += p * np.exp(-((xs[None, :] - x) ** 2 + (ys[:, None] - y) ** 2) / (2 * 1.1 ** 2))
field = np.clip(field, 0, 255).astype(np.uint8)
frames = []
for k in range(N):
    ox, oy = PAD + SX * (N - 1 - k), PAD + SY * (N - 1 - k)
    frames.append(np.ascontiguousarray(field[oy:oy + H, ox:ox + W]))
write(sys.argv[1], frames)
print(N)
)";

// Particle tracking: black discs of radius 3 on white on a 24-pixel lattice, each moved by up
// to 2 pixels at random (at least 20 pixels apart, more than twice a shift of three frames),
// every one of them inside the picture in every frame (so every track is whole and its centre
// exact) and at least one in each 32-pixel cell of the vector grid in every scene.  Prints the
// number of particles and where the first one starts.
const char kPtvField[] = R"(
import sys
rng = np.random.default_rng(7)
discs = [(x + int(rng.integers(-2, 3)), y + int(rng.integers(-2, 3)))
         for y in range(8, 129, 24) for x in range(8, 153, 24)]
frames = []
for k in range(N):
    img = np.full((H, W, 3), 255, np.uint8)
    for x, y in discs:
        cv2.circle(img, (x + SX * k, y + SY * k), 3, (0, 0, 0), -1)
    frames.append(img)
write(sys.argv[1], frames)
print(len(discs), *discs[0])
)";

// The same frames as "flow50.avi" at 50 frames a second (after kPivField or kPtvField): a file
// of the same size, depth and frame count whose frame time is twice as long.
const char kWriter50[] = R"(
cmd = ['ffmpeg', '-loglevel', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'bgr24', '-s', f'{W}x{H}',
       '-r', '50', '-i', '-', '-c:v', 'rawvideo', '-pix_fmt', 'bgr24', sys.argv[1] + '/flow50.avi']
bgr = [f if f.ndim == 3 else np.repeat(f[:, :, None], 3, axis=2) for f in frames]
subprocess.run(cmd, input=b''.join(f.tobytes() for f in bgr), check=True)
)";

constexpr int kFrames = 10;
// The side panel's chain tabs 1 and 2.
constexpr int kChainTabY = 66, kChain1X = 480, kChain2X = 525;
// The vector grid of 32-pixel cells on 192 x 160: 4 x 3 cells from (32, 32).
constexpr int kOrigin = 32, kCell = 32, kNx = 4, kNy = 3;
// The play range dialog (240 x 130): its start, end and step boxes, SET.
constexpr int kBoxX = 146, kStartY = 18, kEndY = 46, kStepY = 74, kSetX = 92, kSetY = 107;
// PIV's window (224 x 344): "fast processing", the "measure" tab's title, EXEC / DATA.
constexpr int kFastX = 26, kFastY = 75, kMeasureTabX = 18, kMeasureTabY = 16, kPivButtonX = 112,
              kPivButtonY = 303;
// The particle tracker's window (390 x 276): the "track" and "ptv" tab titles, the search
// radius box and EXEC of "track", EXEC of "ptv", DATA; its ID list (inside the "trace" group:
// "ALL" first, one item a font height below the other).
constexpr int kTrackTabX = 25, kPtvTabX = 89, kTabY = 120, kRadiusX = 122, kRadiusY = 149, kTrackExecX = 86,
              kExecY = 217, kGridExecX = 111, kDataX = 40, kDataY = 257;
constexpr int kListX = 308, kListY = 33, kListW = 46, kListH = 58, kItem = 14;

const std::wstring kVectorData = L"\x30D9\x30AF\x30C8\x30EB\x30C7\x30FC\x30BF";  // ベクトルデータ
const std::wstring kPlayEdit = L"\x52D5\x753B\x518D\x751F\x8A2D\x5B9A";          // 動画再生設定

// What the tables must say for one source: the unit of the speed column, a speed and the
// same unit's zero.
struct Expected {
  const char* name;
  const char* unit;
  const char* speed;
  const char* zero;
  bool perSecond;
};
const Expected kVideo = {"video", "pixel/s", "316.2", "0.0", true};
const Expected kSequence = {"sequence", "pixel/frame", "3.162", "0.000", false};

class SpeedStepsEndToEnd : public ProgramTest {
 protected:
  SpeedStepsEndToEnd() : ProgramTest("speed_steps_e2e") {}

  // Sets the play range to every step-th frame of the 10 through the View menu's dialog (opened
  // the first time, then kept where the test put it, clear of the other windows).
  void PlayRange(int step, int last = kFrames, bool set = true) {
    if (!playEdit_) {
      ASSERT_NO_FATAL_FAILURE(Menu(kViewMenuX, kItemY0 + 5 * kItemStep, kViewMenuX + 20));  // 動画再生範囲
      playEdit_ = x_.WaitWindow(kPlayEdit, pid_);
      ASSERT_NE(playEdit_, 0u) << Stderr();
      x_.MoveWindow(playEdit_, 1036, 320);
      ASSERT_TRUE(WaitDrawn(playEdit_));
    }
    ASSERT_NO_FATAL_FAILURE(TypeInto(playEdit_, kBoxX, kStartY, "1"));
    ASSERT_NO_FATAL_FAILURE(TypeInto(playEdit_, kBoxX, kEndY, std::to_string(last)));
    ASSERT_NO_FATAL_FAILURE(TypeInto(playEdit_, kBoxX, kStepY, std::to_string(step)));
    if (set) x_.Click(playEdit_, kSetX, kSetY);
  }
  // The program started on flow.avi at 100 %, PIV's window (*tool) opened in chain 1 clear of
  // the others, "fast processing" unticked.
  void StartWithPiv(uint64_t* tool) {
    ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/flow.avi"));
    ASSERT_NO_FATAL_FAILURE(Zoom100());
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 4 * kItemStep, kToolMenuX + 20));  // PIV
    *tool = x_.WaitWindow(L"PIV", pid_);
    ASSERT_NE(*tool, 0u) << Stderr();
    x_.MoveWindow(*tool, 1280 - 224 - 4, 470);
    ASSERT_TRUE(WaitDrawn(*tool));
    ASSERT_TRUE(ClickToChange(*tool, kFastX, kFastY)) << "fast processing not unticked";
  }
  // The same with the particle tracker's window, a search radius of 12 pixels typed in.
  void StartWithParticleTracking(uint64_t* tool) {
    ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/flow.avi"));
    ASSERT_NO_FATAL_FAILURE(Zoom100());
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 5 * kItemStep, kToolMenuX + 20));  // 粒子追跡/PTV
    *tool = x_.WaitWindow(L"\x7C92\x5B50\x8FFD\x8DE1/PTV", pid_);
    ASSERT_NE(*tool, 0u) << Stderr();
    x_.MoveWindow(*tool, 1280 - 390 - 4, 1024 - 276 - 4);
    ASSERT_TRUE(WaitDrawn(*tool));
    ASSERT_NO_FATAL_FAILURE(TypeInto(*tool, kRadiusX, kRadiusY, "12"));  // taken when the box is left
  }
  // Whether the play range dialog's SET shows its label in the disabled grey (true) or in the
  // enabled black (false); a label not drawn at all is neither, and is waited out.
  int SetLabel() {
    int dark = 0, grey = 0;
    for (uint32_t c : x_.Pixels(playEdit_, kSetX - 30, kSetY - 8, 60, 16)) {
      dark += Red(c) < 60 && Green(c) < 60 && Blue(c) < 60;
      grey += Red(c) >= 90 && Red(c) <= 200 && std::abs(Red(c) - Green(c)) < 16 && std::abs(Red(c) - Blue(c)) < 16;
    }
    return dark > 10 ? 1 : dark == 0 && grey > 10 ? 0 : -1;
  }
  // The side panel's chain tab n (1 or 2) clicked: tool, a window of chain 1, hides for chain 2
  // and shows again for chain 1.
  void Chain(int n, uint64_t tool) {
    x_.Click(main_, n == 1 ? kChain1X : kChain2X, kChainTabY);
    ASSERT_TRUE(WaitUntil([&] { return x_.Viewable(tool) == (n == 1); }, 30000)) << "chain " << n;
    if (n == 1) ASSERT_TRUE(WaitDrawn(tool));
  }
  // Dark (text) pixels under the menu bar of a table window, or -1 while it shows more than
  // one light colour there without any text (not drawn yet, or what covered it still shown).
  int TableInk(uint64_t table) {
    int w = 0, h = 0;
    if (!x_.Size(table, &w, &h) || w < 8 || h < 40) return -1;
    const std::vector<uint32_t> p = x_.Pixels(table, 2, 30, w - 4, h - 34);
    if (p.empty()) return -1;
    int dark = 0;
    bool uniform = true;
    for (uint32_t c : p) {
      dark += Red(c) < 80 && Green(c) < 80 && Blue(c) < 80;
      uniform = uniform && c == p[0];
    }
    return dark > 0 ? dark : uniform && Red(p[0]) > 200 ? 0 : -1;
  }
  // A vector table saved after the source changed under a result: no vector read with the new
  // source's numbers.  It holds no result (no rows, or every speed the zero of a grid without
  // vectors), or the result with the speed it was measured with; never another speed.
  void CheckNeverMislabelled(const std::string& csv, const Expected& e) {
    const std::string text = qvtest::ReadWholeFile(csv);
    const std::vector<std::vector<std::string>> rows = ReadCsv(csv);
    if (rows.empty()) return;
    ASSERT_GE(rows.size(), 2u) << text;
    EXPECT_EQ(rows[0][0], e.unit) << text;
    for (size_t r = 2; r < rows.size(); ++r)
      for (size_t k = 1; k < rows[r].size(); k += 2)
        EXPECT_TRUE(rows[r][k] == e.zero || rows[r][k] == e.speed)
            << "scene " << r - 1 << " column " << k << " reads " << rows[r][k] << "\n" << text;
  }
  // The box at (x, y) of window w emptied and text typed into it.
  void TypeInto(uint64_t w, int x, int y, const std::string& text) {
    x_.Click(w, x, y);
    ASSERT_TRUE(x_.Key(XK_End));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(x_.Key(XK_BackSpace));
    ASSERT_TRUE(x_.Type(text));
  }
  // File > Open multi file with flow0001.png and flow0010.png.
  void OpenSequence() { OpenNumberedSequence(dir_ + "/flow0001.png", dir_ + "/flow0010.png"); }
  // The table window titled title, once it shows: moved to the screen's top right.
  uint64_t PlaceTable(const std::wstring& title) {
    const uint64_t table = x_.WaitWindow(title, pid_, 60000);
    int w = 0, h = 0;
    if (table && x_.Size(table, &w, &h)) x_.MoveWindow(table, 1280 - w - 4, 4);
    return table;
  }
  // The saved vector table: scenes + 2 rows, the speed column's unit, and in every cell the
  // zero of the first scene, then the speed and the direction of (+3, +1), 0.32 rad.
  void CheckVectors(const std::string& csv, int scenes, const Expected& e) {
    const std::vector<std::vector<std::string>> rows = ReadCsv(csv);
    ASSERT_EQ(rows.size(), size_t(scenes + 2)) << qvtest::ReadWholeFile(csv);
    ASSERT_EQ(rows[0].size(), size_t(2 * kNx * kNy + 1)) << qvtest::ReadWholeFile(csv);
    EXPECT_EQ(rows[0][0], e.unit);
    EXPECT_EQ(rows[1][0], "rad");
    for (size_t r = 2; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), rows[0].size());
      EXPECT_EQ(rows[r][0], std::to_string(r - 1));
      for (int k = 0; k < kNx * kNy; ++k) {
        EXPECT_EQ(rows[r][size_t(2 * k + 1)], r == 2 ? e.zero : e.speed) << "scene " << r - 1 << " cell " << k;
        EXPECT_EQ(rows[r][size_t(2 * k + 2)], r == 2 ? "0.00" : "0.32") << "scene " << r - 1 << " cell " << k;
      }
    }
  }
  // How many cells of the current scene show their arrow green (2 to 4 pixels a source frame)
  // from the cell's centre along (+3, +1), to the right; the arrows are 3 times the vector.
  int Arrows() {
    int shown = 0;
    for (int cy = 0; cy < kNy; ++cy)
      for (int cx = 0; cx < kNx; ++cx) {
        const int x = kOrigin + kCell * cx + kCell / 2, y = kViewTop + kOrigin + kCell * cy + kCell / 2;
        int green = 0;
        for (uint32_t c : x_.Pixels(main_, x + 2, y, 6, 4)) green += Green(c) > 200 && Red(c) < 80 && Blue(c) < 80;
        shown += green >= 3;
      }
    return shown;
  }
  // Dark text in the particle tracker's ID list from y down height pixels.
  int ListInk(uint64_t tool, int y, int height) {
    int dark = 0;
    for (uint32_t c : x_.Pixels(tool, kListX, y, kListW, height)) dark += Red(c) < 80 && Green(c) < 80 && Blue(c) < 80;
    return dark;
  }

  uint64_t playEdit_ = 0;
};

// PIV, at steps 1, 2 and 3 of the video and then of the sequence: after SET the vectors of the
// last range are gone, the "measure" page shows the grid, EXEC computes every cell (their
// arrows green at every step), and the VECTOR DATA table, saved, gives the one speed.
TEST_F(SpeedStepsEndToEnd, PivSpeedsAreTheSameAtEveryStep) {
#if QV_HAVE_XTEST
  ASSERT_EQ(Python(std::string(kWriter) + kPivField, "'" + dir_ + "'"), std::to_string(kFrames) + "\n");
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithPiv(&tool));
  uint64_t table = 0;
  for (const Expected* e : {&kVideo, &kSequence}) {
    if (!e->perSecond) {
      ASSERT_NO_FATAL_FAILURE(OpenSequence());
    }
    for (int step = 1; step <= 3; ++step) {
      SCOPED_TRACE(std::string(e->name) + ", step " + std::to_string(step));
      ASSERT_NO_FATAL_FAILURE(PlayRange(step));
      // The new range clears the vectors; the "measure" page then shows the planned grid.
      ASSERT_TRUE(WaitUntil([&] { return Arrows() == 0; }, 60000)) << Arrows() << " arrows left";
      x_.Click(tool, kMeasureTabX, kMeasureTabY);
      x_.Click(tool, kPivButtonX, kPivButtonY);  // EXEC
      ASSERT_TRUE(WaitUntil([&] { return Arrows() == kNx * kNy; }, 180000)) << Arrows() << " arrows";
      const std::string shot = "e2e_steps_piv_" + std::string(e->name) + "_" + std::to_string(step);
      EXPECT_TRUE(x_.Shot(main_, shot + ".png"));
      if (!table) {
        x_.Click(tool, kPivButtonX, kPivButtonY);  // DATA
        table = PlaceTable(kVectorData);
        ASSERT_NE(table, 0u) << Stderr();
      }
      const std::string csv = dir_ + "/" + shot + ".csv";
      ASSERT_NO_FATAL_FAILURE(SaveTable(kVectorData, csv));
      EXPECT_TRUE(x_.Shot(table, shot + "_table.png"));
      CheckVectors(csv, (kFrames - 1) / step + 1, *e);
    }
  }
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// Particle tracking, at steps 1, 2 and 3 of the video and then of the sequence, with a search
// radius of 12 pixels (a shift of three frames is 9.5): EXEC on "track" finds one whole track
// per particle, EXEC on "ptv" builds the grid, and both tables are saved: VECTOR DATA with the
// one speed in every cell, TRACK DATA with every track moving (+3, +1) pixels a source frame.
TEST_F(SpeedStepsEndToEnd, ParticleTrackingSpeedsAreTheSameAtEveryStep) {
#if QV_HAVE_XTEST
  const std::string printed = Python(std::string(kWriter) + kPtvField, "'" + dir_ + "'");
  int particles = 0, firstX = 0, firstY = 0;
  ASSERT_EQ(std::sscanf(printed.c_str(), "%d %d %d", &particles, &firstX, &firstY), 3) << printed;
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithParticleTracking(&tool));
  uint64_t table = 0;
  std::wstring title;
  const int below = kListY + kItem, belowH = kListH - kItem;
  for (const Expected* e : {&kVideo, &kSequence}) {
    if (!e->perSecond) {
      ASSERT_NO_FATAL_FAILURE(OpenSequence());
    }
    for (int step = 1; step <= 3; ++step) {
      SCOPED_TRACE(std::string(e->name) + ", step " + std::to_string(step));
      const int scenes = (kFrames - 1) / step + 1;
      ASSERT_NO_FATAL_FAILURE(PlayRange(step));
      // The new range clears the tracks: "ALL" alone in the ID list.  EXEC on "track" lists
      // the ids once the run is over.
      ASSERT_TRUE(WaitUntil([&] { return ListInk(tool, below, belowH) == 0; }, 60000)) << "ids left";
      x_.Click(tool, kTrackTabX, kTabY);
      x_.Click(tool, kTrackExecX, kExecY);
      ASSERT_TRUE(WaitUntil([&] { return ListInk(tool, below, belowH) > 20; }, 180000)) << "no ids listed";
      const std::string shot = "e2e_steps_ptv_" + std::string(e->name) + "_" + std::to_string(step);

      // "ptv": the grid built (every cell's arrow green), DATA, VECTOR DATA saved.
      x_.Click(tool, kPtvTabX, kTabY);
      x_.Click(tool, kGridExecX, kExecY);
      x_.Click(tool, kDataX, kDataY);
      if (!table) {
        // Opened on "ptv", the table keeps its first title while it shows either table.
        title = kVectorData;
        table = PlaceTable(title);
        ASSERT_NE(table, 0u) << Stderr();
      }
      EXPECT_TRUE(WaitUntil([&] { return Arrows() == kNx * kNy; }, 60000)) << Arrows() << " arrows";
      EXPECT_TRUE(x_.Shot(main_, shot + "_arrows.png"));
      const std::string vectors = dir_ + "/" + shot + "_vectors.csv";
      ASSERT_NO_FATAL_FAILURE(SaveTable(title, vectors));
      EXPECT_TRUE(x_.Shot(table, shot + "_vectors.png"));
      CheckVectors(vectors, scenes, *e);

      // "track": DATA, TRACK DATA saved; every particle one track over every scene, moving
      // (+3, +1) pixels a source frame: the same speed as the cells.
      x_.Click(tool, kTrackTabX, kTabY);
      x_.Click(tool, kDataX, kDataY);
      const std::string tracks = dir_ + "/" + shot + "_tracks.csv";
      ASSERT_NO_FATAL_FAILURE(SaveTable(title, tracks));
      // The run ended on the last scene: the first particle's cross there.
      const int last = (scenes - 1) * step;
      EXPECT_TRUE(WaitCross(firstX + 3 * last, kViewTop + firstY + last, 4)) << "no cross on the first particle";
      EXPECT_TRUE(x_.Shot(main_, shot + "_tracks.png"));
      const std::vector<std::vector<std::string>> rows = ReadCsv(tracks);
      ASSERT_EQ(rows.size(), size_t(scenes + 2)) << qvtest::ReadWholeFile(tracks);
      ASSERT_EQ(rows[0].size(), size_t(2 * particles + 1)) << qvtest::ReadWholeFile(tracks);
      for (int t = 0; t < particles; ++t) {
        for (int s = 1; s < scenes; ++s) {
          const std::vector<std::string>& before = rows[size_t(s) + 1];
          const std::vector<std::string>& now = rows[size_t(s) + 2];
          ASSERT_FALSE(now[size_t(2 * t + 1)].empty()) << "track " << t + 1 << " has no scene " << s + 1;
          const double dx = std::atof(now[size_t(2 * t + 1)].c_str()) - std::atof(before[size_t(2 * t + 1)].c_str());
          const double dy = std::atof(now[size_t(2 * t + 2)].c_str()) - std::atof(before[size_t(2 * t + 2)].c_str());
          EXPECT_EQ(dx, 3.0 * step) << "track " << t + 1 << " scene " << s + 1;
          EXPECT_EQ(dy, 1.0 * step) << "track " << t + 1 << " scene " << s + 1;
          // The track's speed as the vector table writes it: over step intervals of 10 ms, or
          // per source frame.
          char speed[32];
          const double length = std::hypot(dx, dy);
          if (e->perSecond) std::snprintf(speed, sizeof speed, "%.1f", length / (step * 0.01));
          else std::snprintf(speed, sizeof speed, "%.3f", length / step);
          EXPECT_EQ(std::string(speed), e->speed) << "track " << t + 1 << " scene " << s + 1;
        }
      }
    }
  }
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// PIV in chain 1 with the play range at frames 1 to 5, step 1: every cell reads 316.2 pixel/s.
// From chain 2 the range becomes frames 1 to 9, step 2: as many scenes, of the same size.
// Back in chain 1 the vectors of the old range are gone (no arrows, no rows in VECTOR DATA
// and its CSV), never read as 158.1 with the new step; EXEC measures the new range at 316.2.
// Then a file of the same size, depth and frame count at 50 frames a second, opened from
// chain 2: back in chain 1 the vectors of the first file are gone, never read with the second
// one's frame time; EXEC measures it at its own 158.1.
TEST_F(SpeedStepsEndToEnd, PivResultsAreNeverReadWithAnotherChainsRangeOrFile) {
#if QV_HAVE_XTEST
  ASSERT_EQ(Python(std::string(kWriter) + kPivField + kWriter50, "'" + dir_ + "'"), std::to_string(kFrames) + "\n");
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithPiv(&tool));
  // Measures the current source in chain 1: every arrow drawn, VECTOR DATA saved as csv.
  auto measure = [&](const std::string& csv) {
    // The view drawn without the last vectors first: arrows still shown would pass for the
    // run's, and DATA would land on CANCEL.
    ASSERT_TRUE(WaitUntil([&] { return Arrows() == 0; }, 60000)) << Arrows() << " arrows left";
    x_.Click(tool, kMeasureTabX, kMeasureTabY);
    x_.Click(tool, kPivButtonX, kPivButtonY);  // EXEC
    ASSERT_TRUE(WaitUntil([&] { return Arrows() == kNx * kNy; }, 180000)) << Arrows() << " arrows";
    x_.Click(tool, kPivButtonX, kPivButtonY);  // DATA
    ASSERT_NE(PlaceTable(kVectorData), 0u) << Stderr();
    ASSERT_NO_FATAL_FAILURE(SaveTable(kVectorData, csv));
  };
  // Back in chain 1 after a change made from chain 2: no arrows, and what VECTOR DATA shows
  // and saves is no vector with the new numbers.
  auto after = [&](const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(Chain(1, tool));
    EXPECT_TRUE(WaitUntil([&] { return Arrows() == 0; }, 60000)) << Arrows() << " arrows of the old source";
    x_.Click(tool, kPivButtonX, kPivButtonY);  // DATA, on the "result" page the run left
    const uint64_t table = PlaceTable(kVectorData);
    ASSERT_NE(table, 0u) << Stderr();
    const std::string csv = dir_ + "/" + name + ".csv";
    ASSERT_NO_FATAL_FAILURE(SaveTable(kVectorData, csv, true));
    // On the screen too: an empty table.
    EXPECT_TRUE(WaitUntil([&] { return TableInk(table) == 0; }, 60000)) << "the table shows rows";
    EXPECT_TRUE(x_.Shot(table, name + "_table.png"));
    EXPECT_TRUE(x_.Shot(main_, name + ".png"));
    CheckNeverMislabelled(csv, kVideo);
    EXPECT_EQ(ReadCsv(csv).size(), 0u) << "the vectors of the old source are still there";
  };

  ASSERT_NO_FATAL_FAILURE(PlayRange(1, 5));
  ASSERT_NO_FATAL_FAILURE(measure(dir_ + "/step1.csv"));
  CheckVectors(dir_ + "/step1.csv", 5, kVideo);
  ASSERT_NO_FATAL_FAILURE(Chain(2, tool));
  ASSERT_NO_FATAL_FAILURE(PlayRange(2, 9));
  ASSERT_NO_FATAL_FAILURE(after("e2e_kept_piv_range"));
  ASSERT_NO_FATAL_FAILURE(measure(dir_ + "/step2.csv"));
  CheckVectors(dir_ + "/step2.csv", 5, kVideo);

  // The whole file, 10 scenes, as the second file has.
  ASSERT_NO_FATAL_FAILURE(PlayRange(1, kFrames));
  ASSERT_NO_FATAL_FAILURE(measure(dir_ + "/whole.csv"));
  CheckVectors(dir_ + "/whole.csv", kFrames, kVideo);
  ASSERT_NO_FATAL_FAILURE(Chain(2, tool));
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/flow50.avi"));
  ASSERT_NO_FATAL_FAILURE(after("e2e_kept_piv_file"));
  ASSERT_NO_FATAL_FAILURE(measure(dir_ + "/fps50.csv"));
  CheckVectors(dir_ + "/fps50.csv", kFrames, {"50 fps", "pixel/s", "158.1", "0.0", true});
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// Particle tracking in chain 1 at frames 1 to 5, step 1: the vector table reads 316.2 pixel/s.
// From chain 2 the range becomes frames 1 to 9, step 2.  Back in chain 1 the tracks of the old
// range are gone ("ALL" alone in the ID list, no arrows, an empty vector table on the screen
// and in its CSV), never read as 158.1; tracking the new range reads 316.2 again.
TEST_F(SpeedStepsEndToEnd, ParticleTrackingResultsAreNeverReadWithAnotherChainsRange) {
#if QV_HAVE_XTEST
  const std::string printed = Python(std::string(kWriter) + kPtvField, "'" + dir_ + "'");
  ASSERT_FALSE(printed.empty());
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithParticleTracking(&tool));
  const int below = kListY + kItem, belowH = kListH - kItem;
  // Tracks, the grid and VECTOR DATA of the current source, saved as csv.
  auto measure = [&](const std::string& csv) {
    x_.Click(tool, kTrackTabX, kTabY);
    x_.Click(tool, kTrackExecX, kExecY);
    ASSERT_TRUE(WaitUntil([&] { return ListInk(tool, below, belowH) > 20; }, 180000)) << "no ids listed";
    x_.Click(tool, kPtvTabX, kTabY);
    x_.Click(tool, kGridExecX, kExecY);
    x_.Click(tool, kDataX, kDataY);
    ASSERT_NE(PlaceTable(kVectorData), 0u) << Stderr();
    EXPECT_TRUE(WaitUntil([&] { return Arrows() == kNx * kNy; }, 60000)) << Arrows() << " arrows";
    ASSERT_NO_FATAL_FAILURE(SaveTable(kVectorData, csv));
  };
  ASSERT_NO_FATAL_FAILURE(PlayRange(1, 5));
  ASSERT_NO_FATAL_FAILURE(measure(dir_ + "/step1.csv"));
  CheckVectors(dir_ + "/step1.csv", 5, kVideo);

  ASSERT_NO_FATAL_FAILURE(Chain(2, tool));
  ASSERT_NO_FATAL_FAILURE(PlayRange(2, 9));
  ASSERT_NO_FATAL_FAILURE(Chain(1, tool));
  EXPECT_TRUE(WaitUntil([&] { return ListInk(tool, below, belowH) == 0; }, 60000)) << "ids of the old range left";
  EXPECT_TRUE(WaitUntil([&] { return Arrows() == 0; }, 60000)) << Arrows() << " arrows of the old range";
  x_.Click(tool, kPtvTabX, kTabY);
  x_.Click(tool, kDataX, kDataY);
  const uint64_t table = PlaceTable(kVectorData);
  ASSERT_NE(table, 0u) << Stderr();
  const std::string csv = dir_ + "/after.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(kVectorData, csv, true));
  // Without tracks the vector table is empty, on the screen and in the file.
  EXPECT_TRUE(WaitUntil([&] { return TableInk(table) == 0; }, 60000)) << "the table shows rows";
  EXPECT_TRUE(x_.Shot(table, "e2e_kept_ptv_range_table.png"));
  EXPECT_TRUE(x_.Shot(main_, "e2e_kept_ptv_range.png"));
  CheckNeverMislabelled(csv, kVideo);
  EXPECT_EQ(ReadCsv(csv).size(), 0u) << "the vectors of the old range are still there";

  ASSERT_NO_FATAL_FAILURE(measure(dir_ + "/step2.csv"));
  CheckVectors(dir_ + "/step2.csv", 5, kVideo);
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// While PIV walks the scenes, the play range dialog is disabled as the main window is: its SET
// is drawn disabled, and a press on it (with frames 1 to 9, step 2 typed) changes nothing: the
// run ends on its own range of 60 scenes without an error, each pair read at 316.2.  After the
// run SET takes the range: the vectors of the old range go, and EXEC measures the new one at
// 316.2.
TEST_F(SpeedStepsEndToEnd, ThePlayRangeCannotBeSetWhilePivRuns) {
#if QV_HAVE_XTEST
  constexpr int kLong = 60;  // scenes enough for a run that the test sees going on
  ASSERT_EQ(Python(std::string(kWriter) + "N = " + std::to_string(kLong) + "\n" + kPivField, "'" + dir_ + "'"),
            std::to_string(kLong) + "\n");
  uint64_t tool = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithPiv(&tool));
  // The range typed but not set.
  ASSERT_NO_FATAL_FAILURE(PlayRange(2, 9, false));
  ASSERT_TRUE(WaitUntil([&] { return SetLabel() == 1; }, 60000)) << "SET not drawn enabled before the run";
  x_.Click(tool, kMeasureTabX, kMeasureTabY);
  x_.Click(tool, kPivButtonX, kPivButtonY);  // EXEC
  ASSERT_TRUE(WaitUntil([&] { return SetLabel() == 0; }, 60000)) << "SET not disabled during the run";
  EXPECT_TRUE(x_.Shot(playEdit_, "e2e_kept_piv_set_during_run.png"));
  EXPECT_TRUE(x_.Shot(tool, "e2e_kept_piv_set_during_run_tool.png"));
  x_.Click(playEdit_, kSetX, kSetY);
  ASSERT_TRUE(WaitUntil([&] { return Arrows() == kNx * kNy; }, 600000)) << Arrows() << " arrows";
  EXPECT_EQ(PlatTestFindWindowByTitle(L"\x30A8\x30E9\x30FC", pid_), 0u) << "an error after the run";  // エラー
  EXPECT_TRUE(WaitUntil([&] { return SetLabel() == 1; }, 60000)) << "SET not enabled after the run";
  x_.Click(tool, kPivButtonX, kPivButtonY);  // DATA
  ASSERT_NE(PlaceTable(kVectorData), 0u) << Stderr();
  const std::string csv = dir_ + "/run.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(kVectorData, csv));
  CheckVectors(csv, kLong, kVideo);

  x_.Click(playEdit_, kSetX, kSetY);  // now taken
  ASSERT_TRUE(WaitUntil([&] { return Arrows() == 0; }, 60000)) << Arrows() << " arrows of the old range";
  x_.Click(tool, kMeasureTabX, kMeasureTabY);
  x_.Click(tool, kPivButtonX, kPivButtonY);  // EXEC
  ASSERT_TRUE(WaitUntil([&] { return Arrows() == kNx * kNy; }, 180000)) << Arrows() << " arrows";
  const std::string step2 = dir_ + "/step2.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(kVectorData, step2));
  CheckVectors(step2, 5, kVideo);
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
