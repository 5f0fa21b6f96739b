// program_e2e_x11_test.cpp - the program end to end, as a user drives it: a copy of
// quorvix-mini in a temporary folder, only synthetic X input (XTest pointer and keys).
// File > Open image with a PNG typed into the chooser, then an AVI typed over the name the
// chooser proposes; the scene bar's step forward / step back / play / stop buttons change
// the picture as they should; File > Save video over an existing AVI, the overwrite
// question answered, writes an AVI that ffprobe reads with every frame and leaves no
// temporary beside it; a screenshot of the main window goes to test_out/; the close request ends the
// program with status 0 and the settings file remembers the folder used.
// There is no window manager: the chooser has to take the keyboard itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/program_e2e.h"

namespace {

using qvtest::Capture;
using qvtest::ReadWholeFile;

#if QV_HAVE_XTEST
using namespace e2e;  // the layout constants and helpers
constexpr int kSaveVideoY = 63;
constexpr int kBarY = 480;  // the scene bar's buttons
constexpr int kStopX = 507, kStepBackX = 557, kStepForwardX = 588, kPlayForwardX = 620;
constexpr int kBarTop = 460;  // the bar's first row: a hovered button's strip shows there
constexpr int kThumbX = 16;   // the thumb at the first scene (the track starts at x 0)
// The picture area that shows the scene (between the menu strip and the scene bar).
constexpr int kViewX = 40, kViewY = 40, kViewW = 560, kViewH = 400;

// Whether process pid has libavcodec among its mappings.
bool HasAvcodec(pid_t pid) {
  return ReadWholeFile("/proc/" + std::to_string(pid) + "/maps").find("/libavcodec.so") != std::string::npos;
}
#endif

class ProgramEndToEndTest : public e2e::ProgramTest {
 protected:
#if QV_HAVE_XTEST
  // An AVI whose headers claim 2^31 - 1 frames while it holds 4 (MJPEG by ffmpeg), opened:
  // the limit message answered, the title naming it.
  void OpenLyingAvi() {
    const std::string avi = dir_ + "/lying.avi";
    ASSERT_TRUE(Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 4 "
                    "-c:v mjpeg -q:v 3 '" + avi + "'"));
    std::string bytes = ReadWholeFile(avi);
    // Total frames of the main and the OpenDML header, and the stream's length.
    const struct {
      const char* id;
      size_t field;
    } counts[] = {{"avih", 16}, {"dmlh", 0}, {"strh", 32}};
    int patched = 0;
    for (const auto& c : counts)
      for (size_t at = bytes.find(c.id); at != std::string::npos && at < 4096; at = bytes.find(c.id, at + 4)) {
        bytes.replace(at + 8 + c.field, 4, "\xFF\xFF\xFF\x7F", 4);
        ++patched;
      }
    ASSERT_GE(patched, 2);
    qvtest::WriteWholeFile(avi, bytes);

    ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
    // Opening it: more scenes than the program processes, said once.
    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40));
    ASSERT_NO_FATAL_FAILURE(Choose(L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E", avi));  // ファイルを選択
    ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x5236\x9650\x4E8B\x9805"));                      // 制限事項
    ASSERT_NE(x_.WaitWindow(BaseTitle() + L"  lying.avi", pid_, 60000), 0u) << Stderr();
    // Its first scene drawn (the empty view before it is one colour).
    ASSERT_TRUE(WaitMain(kViewX, kViewY, kViewW, kViewH, [](const std::vector<uint32_t>& p) {
      return std::count(p.begin(), p.end(), p[0]) < long(p.size());
    })) << "the first scene was never drawn";
  }
#endif
};

TEST_F(ProgramEndToEndTest, OpensAPictureAndAVideoStepsPlaysStopsSavesAndCloses) {
#if QV_HAVE_XTEST
  // Fixtures by independent tools: a 40 x 30 gradient PNG and a 30-frame 10 fps MJPEG AVI.
  ASSERT_TRUE(Run("/usr/bin/convert -size 40x30 gradient:red-blue '" + dir_ + "/pic.png'"));
  ASSERT_TRUE(Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 30 "
                  "-c:v mjpeg -q:v 3 '" + dir_ + "/clip.avi'"));

  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();

  // The PNG: the window names it and shows red at the top, blue at the bottom.
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/pic.png"));
  EXPECT_TRUE(WaitMain(320, 30, 1, 1, [](const std::vector<uint32_t>& p) { return Red(p[0]) > 0xC0; }));
  EXPECT_TRUE(WaitMain(320, 490, 1, 1, [](const std::vector<uint32_t>& p) { return Blue(p[0]) > 0xC0; }));

  // The AVI, typed over the name the chooser proposes.
  auto view = [&] { return x_.Pixels(main_, kViewX, kViewY, kViewW, kViewH); };
  const std::vector<uint32_t> picture = view();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/clip.avi"));
  // Its first scene drawn: neither the picture before nor an empty (one-colour) view.  The
  // scene readout is drawn over the old picture before the video's scene replaces it, so the
  // scene counts as drawn once most of the view has changed, not merely some of it.
  std::vector<uint32_t> first;
  ASSERT_TRUE(WaitUntil([&] {
    first = view();
    if (first.size() != picture.size()) return false;
    long same = 0;
    for (size_t i = 0; i < first.size(); ++i) same += first[i] == picture[i];
    return same < long(first.size()) / 2 &&
           std::count(first.begin(), first.end(), first[0]) < long(first.size());
  }, 60000)) << "the video's first scene was never drawn";
  ASSERT_EQ(first.size(), size_t(kViewW) * kViewH);
  // The view may still be laid out anew for the video's size after that.  The program has
  // handled all that came before a pointer move once the scene-bar button under the pointer
  // lights: the first scene is the view that two such round trips in turn leave unchanged.
  auto lit = [](const std::vector<uint32_t>& p) {
    return Red(p[0]) < 0xC0 && Green(p[0]) == 0xFF && Blue(p[0]) == 0xFF;
  };
  for (int turn = 0;; ++turn) {
    ASSERT_LT(turn, 200) << "the view never settled";
    const int x = turn % 2 ? kStopX : kStepForwardX;
    x_.MoveTo(main_, x, kBarY);
    ASSERT_TRUE(WaitMain(x, kBarTop + 1, 1, 1, lit)) << "the program took no move";
    const std::vector<uint32_t> now = view();
    if (now == first) break;
    first = now;
  }

  // Step forward shows another scene; step back the first again, pixel for pixel.
  x_.Click(main_, kStepForwardX, kBarY);
  std::vector<uint32_t> second;
  EXPECT_TRUE(WaitUntil([&] { return (second = view()) != first; }, 20000));
  x_.Click(main_, kStepBackX, kBarY);
  EXPECT_TRUE(WaitUntil([&] { return view() == first; }, 20000));

  // Play forward moves on by itself; stop holds the picture still, short of the end.
  // Play until a scene past the second shows, then stop; the program has taken the stop once
  // a button it draws lit under the pointer after it is lit.
  x_.Click(main_, kPlayForwardX, kBarY);
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<uint32_t> now = view();
    return now != first && now != second;
  }, 60000)) << "play never moved on";
  x_.Click(main_, kStopX, kBarY);
  x_.MoveTo(main_, kStepForwardX, kBarY);
  ASSERT_TRUE(WaitMain(kStepForwardX, kBarTop + 1, 1, 1, [](const std::vector<uint32_t>& p) {
    return Red(p[0]) < 0xC0 && Green(p[0]) == 0xFF && Blue(p[0]) == 0xFF;
  })) << "the program took no move after the stop";
  const std::vector<uint32_t> stopped = view();
  EXPECT_NE(stopped, first);
  EXPECT_NE(stopped, second);
  // Not waiting for anything: a player that went on would show another scene within these
  // 800 ms (ten a second), and an absence can only be watched for a while.
  Pause(800);
  EXPECT_EQ(view(), stopped) << "still playing after stop";

  // The main window with the video, for a look.
  EXPECT_TRUE(x_.Shot(main_, "quorvix_mini_e2e.png"));

  // Save video as AVI over an older, smaller one: every scene, read back by ffprobe.
  ASSERT_TRUE(Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=32x24:rate=5 -frames:v 7 "
                  "-c:v mjpeg -q:v 3 '" + dir_ + "/out.avi'"));
  Menu(kFileMenuX, kSaveVideoY, 40);
  ASSERT_NO_FATAL_FAILURE(Choose(
      L"\x4FDD\x5B58\x3059\x308B\x30D5\x30A1\x30A4\x30EB\x540D\x3092\x9078\x629E",  // 保存するファイル名を選択
      dir_ + "/out.avi"));
  // 確認: "上書き保存しますか？", its "OK" left of the middle (beside "Cancel")
  ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D", -48));
  ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D"));  // 確認: "セーブしました"
  const std::string probe =
      Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
              "stream=nb_read_frames,width,height -of csv=p=0 '" + dir_ + "/out.avi'");
  EXPECT_EQ(probe, "64,48,30\n");
  EXPECT_TRUE(qvtest::Temporaries(dir_).empty());

  // Closing writes the settings file beside the program, remembering the folder used.
  EXPECT_EQ(Close(), 0) << Stderr();
  const std::string settings = ReadWholeFile(dir_ + "/quorvix_duvu.cfg");
  EXPECT_EQ(settings.rfind("[quorvix] {\n cfg_ver 1\n", 0), 0u) << settings;
  EXPECT_NE(settings.find("\n last_dir " + dir_), std::string::npos) << settings;
#endif
}

// Saves the program must refuse, as root (who may write any file): File > Save video onto a
// pipe (a plain write would wait for a reader for good; "not a regular file"), and onto a
// link that another user planted in a sticky folder everyone may write (it would replace
// the file it names elsewhere).  Each ends in the error box; the pipe stays a pipe, the
// linked file keeps its bytes, no temporary is left; the program is still there to close.
TEST_F(ProgramEndToEndTest, SavesOntoAPipeOrAPlantedLinkAreRefused) {
#if QV_HAVE_XTEST
  ASSERT_TRUE(Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 5 "
                  "-c:v mjpeg -q:v 3 '" + dir_ + "/clip.avi'"));
  const std::string pipe = dir_ + "/pipe.avi";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const std::string sticky = dir_ + "/shared", victim = dir_ + "/victim.avi";
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  qvtest::WriteWholeFile(victim, "the user's own file");
  ASSERT_EQ(symlink(victim.c_str(), (sticky + "/out.avi").c_str()), 0);
  // Planted by nobody; only root can give a link away, so an ordinary user's run tries the
  // pipe alone.  The link names a file that exists, so the program first asks whether to
  // overwrite it; a pipe is no file to overwrite.
  struct Target {
    std::string path;
    bool asked;
  };
  std::vector<Target> targets = {{pipe, false}};
  if (geteuid() == 0) {
    ASSERT_EQ(lchown((sticky + "/out.avi").c_str(), 65534, 65534), 0);
    targets.push_back({sticky + "/out.avi", true});
  }

  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/clip.avi"));
  const std::wstring error = L"\x30A8\x30E9\x30FC";  // エラー
  const std::wstring chooser =
      L"\x4FDD\x5B58\x3059\x308B\x30D5\x30A1\x30A4\x30EB\x540D\x3092\x9078\x629E";  // 保存するファイル名を選択
  for (const Target& target : targets) {
    SCOPED_TRACE(target.path);
    Menu(kFileMenuX, kSaveVideoY, 40);
    ASSERT_NO_FATAL_FAILURE(Choose(chooser, target.path));
    // 確認: "上書き保存しますか？", its "OK" left of the middle (beside "Cancel")
    if (target.asked) {
      ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D", -48));
    }
    // "セーブできませんでした" and the reason, for a look
    ASSERT_NO_FATAL_FAILURE(
        ShotBox(error, target.asked ? "quorvix_mini_e2e_refused_link.png" : "quorvix_mini_e2e_refused_pipe.png"));
    ASSERT_NO_FATAL_FAILURE(Acknowledge(error));
  }
  struct stat st {};
  ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ReadWholeFile(victim), "the user's own file");
  ASSERT_EQ(lstat((sticky + "/out.avi").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(qvtest::Temporaries(dir_).empty());
  EXPECT_TRUE(qvtest::Temporaries(sticky).empty());
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// An AVI whose headers claim 2^31 - 1 frames while it holds 4: play stops at the first scene
// that cannot be read, with one message; stop and step back still work on the open video,
// and the close request ends the program.
TEST_F(ProgramEndToEndTest, PlayStopsAtTheFirstSceneThatFailsWithOneMessage) {
#if QV_HAVE_XTEST
  ASSERT_NO_FATAL_FAILURE(OpenLyingAvi());
  auto view = [&] { return x_.Pixels(main_, kViewX, kViewY, kViewW, kViewH); };
  const std::vector<uint32_t> first = view();

  // Play: scenes 1 to 3 show, the fifth fails: one message, and no other comes.
  x_.Click(main_, kPlayForwardX, kBarY);
  const std::wstring error = L"\x30A8\x30E9\x30FC";  // エラー
  ASSERT_NO_FATAL_FAILURE(Acknowledge(error));
  // Watched for 4 s (an absence cannot be waited for): no second box comes.
  EXPECT_EQ(x_.WaitWindow(error, pid_, 4000), 0u) << "a second message";
  EXPECT_TRUE(x_.Shot(main_, "quorvix_mini_e2e_failed_scene.png"));

  // Stop, then step back: the last scene that exists shows, and stays.
  x_.Click(main_, kStopX, kBarY);
  x_.Click(main_, kStepBackX, kBarY);
  std::vector<uint32_t> back;
  EXPECT_TRUE(WaitUntil([&] {
    back = view();
    return back != first && std::count(back.begin(), back.end(), back[0]) < long(back.size());
  }, 20000)) << "step back after the failed scene shows no picture";
  // Watched for 1.3 s (an absence cannot be waited for): the scene stays, no box comes.
  EXPECT_EQ(x_.WaitWindow(error, pid_, 1300), 0u);
  EXPECT_EQ(view(), back);

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// The same lying AVI, its thumb dragged from the first scene past the last real frame and
// released there: the scene that fails says so once, and the message box takes a click on
// its OK (a pointer grab of the main window, kept for the drag, sent the box's clicks to
// the main window, whose input the box's loop drops).  The failure ends the drag: a move
// of the pointer over the track with no button held afterwards changes no scene and opens
// no second box.
TEST_F(ProgramEndToEndTest, ASceneThatFailsDuringADragEndsTheDragAndTheBoxTakesAClick) {
#if QV_HAVE_XTEST
  ASSERT_NO_FATAL_FAILURE(OpenLyingAvi());
  auto view = [&] { return x_.Pixels(main_, kViewX, kViewY, kViewW, kViewH); };

  // 100 scenes over a track of 429 pixels: 120 pixels reach scene 27, far past the 4 there are.
  x_.Drag(main_, kThumbX, kBarY, kThumbX + 120, kBarY);
  const std::wstring error = L"\x30A8\x30E9\x30FC";  // エラー
  ASSERT_NO_FATAL_FAILURE(Acknowledge(error));  // one click on OK, no key
  // A button of the bar lights up under the pointer once the program has taken the moves
  // before it (and drawn what the box uncovered).
  auto lit = [&](int x) {
    return WaitMain(x, kBarTop + 1, 1, 1, [](const std::vector<uint32_t>& p) {
      return Red(p[0]) < 0xC0 && Green(p[0]) == 0xFF && Blue(p[0]) == 0xFF;
    });
  };
  x_.MoveTo(main_, kStopX, kBarY);
  ASSERT_TRUE(lit(kStopX)) << "the program took no move after the box";
  const std::vector<uint32_t> shown = view();

  // Across the track and on to the step forward button with no button held.
  for (int x = kThumbX + 140; x <= 400; x += 40) x_.MoveTo(main_, x, kBarY);
  x_.MoveTo(main_, kStepForwardX, kBarY);
  EXPECT_TRUE(lit(kStepForwardX)) << "the moves after the box never reached the scene bar's buttons";
  EXPECT_TRUE(x_.Shot(main_, "quorvix_mini_e2e_drag_past_the_end.png"));
  // Watched for 2 s (an absence cannot be waited for): no box comes.
  EXPECT_EQ(x_.WaitWindow(error, pid_, 2000), 0u) << "a box after the drag had ended";
  EXPECT_EQ(view(), shown) << "a move with no button held changed the scene";

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// An MP4 without colour tags, as ffmpeg writes it from an R,G,B picture of colour bars (the
// BT.601 matrix of its size): opened and played, the window shows each bar in the colour it
// was drawn with, within 3 levels, red and cyan included (read as BT.709 they showed as
// (255, 24, 0) and (0, 230, 255)).
TEST_F(ProgramEndToEndTest, AnUntaggedMp4PlaysInTheColoursItWasMadeFrom) {
#if QV_HAVE_XTEST
  const int bars[][3] = {{253, 0, 0}, {0, 255, 255}, {0, 200, 0}, {30, 30, 220}, {220, 200, 20}, {200, 40, 200}};
  std::string draw = "/usr/bin/convert -size 112x480";
  for (const auto& b : bars)
    draw += " xc:'rgb(" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + ")'";
  ASSERT_TRUE(Run(draw + " +append +repage -crop 640x480+0+0 +repage '" + dir_ + "/bars.png'"));
  ASSERT_TRUE(Run("ffmpeg -loglevel error -y -loop 1 -framerate 25 -i '" + dir_ + "/bars.png' -frames:v 20 "
                  "-c:v libx264 -pix_fmt yuv420p -crf 4 '" + dir_ + "/bars.mp4'"));
  ASSERT_EQ(Capture("ffprobe -v error -select_streams v:0 -show_entries stream=color_space -of csv=p=0 '" + dir_ +
                    "/bars.mp4'"),
            "unknown\n");

  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  // The decoder's library and the hundred it brings are loaded for the first MP4, not at the start.
  EXPECT_FALSE(HasAvcodec(pid_)) << "libavcodec loaded before any MP4 was read";
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/bars.mp4"));
  // Along a row through the middle of the picture, each bar's colour over a stretch of 20
  // pixels or more: the longest stretch near each bar's colour.
  auto stretches = [&](const std::vector<uint32_t>& row) {
    std::vector<int> out;
    for (const auto& b : bars) {
      int run = 0, longest = 0;
      for (uint32_t c : row) {
        const bool near = std::abs(Red(c) - b[0]) <= 3 && std::abs(Green(c) - b[1]) <= 3 && std::abs(Blue(c) - b[2]) <= 3;
        run = near ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      out.push_back(longest);
    }
    return out;
  };
  auto allShown = [&](const std::vector<uint32_t>& row) {
    const std::vector<int> s = stretches(row);
    return std::all_of(s.begin(), s.end(), [](int n) { return n >= 20; });
  };
  // Played (every frame is the same picture) until the bars show, then stopped.
  x_.Click(main_, kPlayForwardX, kBarY);
  EXPECT_TRUE(WaitMain(0, 240, 640, 1, allShown));
  x_.Click(main_, kStopX, kBarY);
  EXPECT_TRUE(x_.Shot(main_, "quorvix_mini_e2e_untagged_mp4.png"));
  EXPECT_TRUE(HasAvcodec(pid_));
  const std::vector<uint32_t> row = x_.Pixels(main_, 0, 240, 640, 1);
  ASSERT_EQ(row.size(), 640u);
  const std::vector<int> longest = stretches(row);
  for (size_t i = 0; i < longest.size(); ++i)
    EXPECT_GE(longest[i], 20) << "bar (" << bars[i][0] << ", " << bars[i][1] << ", " << bars[i][2] << ")";
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

TEST_F(ProgramEndToEndTest, AutoMeasurementShowsALargeAreaWhole) {
#if QV_HAVE_XTEST
  ASSERT_EQ(std::system(("/usr/bin/convert -size 640x480 xc:black -fill white -draw 'rectangle 20,20 619,459' "
                         "-type Grayscale -depth 8 '" + dir_ + "/area.png'").c_str()),
            0);
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/area.png"));

  ASSERT_NO_FATAL_FAILURE(Menu(kMeasureMenuX, kItemY0, kMeasureMenuX + 20));
  const uint64_t table = x_.WaitWindow(L"\x81EA\x52D5\x8A08\x6E2C", pid_);  // 自動計測
  ASSERT_NE(table, 0u) << Stderr();
  // The grid below the menu line: header cells are raised, with a black line along their
  // right and bottom.  The top-left cell's bottom line gives the row pitch, the header
  // row's right lines the columns' edges.
  const int w = 300, h = 200;
  std::vector<uint32_t> px;
  auto at = [&](int i, int j) { return px[size_t(j) * w + i]; };
  int top = -1, pitch = -1, x0 = 0, x1 = 0;
  auto dark = [](uint32_t c) { return Red(c) < 100 && Green(c) < 100 && Blue(c) < 100; };
  // Ink of row `row` of the first island's column: left and right ends, right < 0 if none.
  auto ink = [&](int row, int* left, int* right) {
    const int y0 = top + row * pitch;
    *left = w;
    *right = -1;
    for (int j = y0 + 1; j < y0 + pitch - 1 && j < h; ++j)
      for (int i = x0; i <= x1; ++i)
        if (dark(at(i, j))) {
          *left = std::min(*left, i);
          *right = std::max(*right, i);
        }
  };
  // The frame is measured on the worker: wait until the total's row holds a number.
  const bool drawn = WaitUntil(
      [&] {
        px = x_.Pixels(table, 0, 0, w, h);
        if (px.size() != size_t(w) * h) return false;
        top = pitch = -1;
        for (int j = 1; j < h && top < 0; ++j)
          if (at(2, j) == 0xFFFFFFu && at(2, j - 1) != 0xFFFFFFu) top = j;
        if (top < 0) return false;
        for (int j = top + 1; j < h && pitch < 0; ++j)
          if (at(2, j) == 0) pitch = j - top + 1;
        if (pitch <= 8) return false;
        std::vector<int> edges;
        for (int i = 0; i < w; ++i)
          if (at(i, top + 1) == 0) edges.push_back(i);
        if (edges.size() < 2) return false;
        x0 = edges[0] + 1;
        x1 = edges[1];  // the first island's column
        int left = 0, right = -1;
        ink(8, &left, &right);
        return right >= 0;
      },
      30000);
  EXPECT_TRUE(x_.Shot(table, "quorvix_mini_e2e_auto_measurement.png"));
  ASSERT_TRUE(drawn) << "no total area drawn in the table";
  const int half = (pitch - 4) / 2;
  EXPECT_GE(x1 - x0 + 1, 10 * half + 4) << "the column holds fewer than ten characters";
  // Rows 7 and 8, the hole's area and the total area: their ink starts where ten
  // right-aligned characters start.
  for (int row : {7, 8}) {
    int left = 0, right = -1;
    ink(row, &left, &right);
    ASSERT_GE(right, 0) << "no number in row " << row;
    EXPECT_GE(left, x1 - 1 - 10 * half) << row;
    EXPECT_LT(left, x1 - 1 - 9 * half) << row;
    EXPECT_GT(left, x0 + 1) << row;
  }

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
