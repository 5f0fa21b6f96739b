// track_marks_x11_test.cpp - the trackers' crosses, boxes and numbers made in idle slices, and
// the rules of the picture kept, on a real X server.
//   TrackMarksX11        both trackers in the real main window, a track file of a fan over a
//                        multi-page TIFF: Right, sent through the X server, is answered with at
//                        most a few marks drawn in its own pass; a redraw right after it draws
//                        the picture it kept back; the idle passes then draw the rest
//   TrackPictureRulesX11 the kept picture itself in a real window: what it is drawn back for
//                        and what it is not, a case each rule
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/mainscreen.h"
#include "media/media_file.h"
#include "media/tiff.h"
#include "measure/p2d.h"
#include "measure/ptv.h"
#include "measure/track2d.h"
#include "measure/track_lines.h"
#include "measure/track_picture.h"
#include "platform/window.h"
#include "tests/app/mainscreen_fixture.h"
#include "tests/app/overlay_target.h"
#include "tests/measure/track_file_fixture.h"
#include "tests/toolkit/click_util.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/screen.h"

namespace {

using toolkittest::ClickTab;
using toolkittest::ClickToCheck;
using toolkittest::PumpUntil;

constexpr int32_t kIds = 16384, kScenes = 8, kWidth = 256, kHeight = 200;

// A fan: even scenes at one point far off the picture's lower right, odd ones spread over the
// picture; scene-major.  Every number of an even scene lies off the view, and an odd scene has
// thousands of crosses and hundreds of numbers to draw.
std::vector<P2dPoint> Fan()
{
  std::vector<P2dPoint> points(size_t(kIds) * kScenes);
  for (int32_t s = 0; s < kScenes; ++s)
    for (int32_t id = 0; id < kIds; ++id)
      points[size_t(s) * kIds + size_t(id)] =
          s % 2 ? P2dPoint{double((id * 7919 + s * 31) % kWidth), double((id * 104729 + s * 17) % kHeight)}
                : P2dPoint{16e6 - double(id % 97), 16e6 - double(id % 89)};
  return points;
}

// kScenes pages of kWidth x kHeight in grey 60.
bool WriteScenes(const std::string& path)
{
  TiffWriter* w = TiffWriterOpen(path.c_str());
  if (!w) return false;
  const std::vector<uint8_t> grey(size_t(kWidth) * kHeight, 60);
  bool ok = true;
  for (int32_t s = 0; s < kScenes && ok; ++s) ok = TiffWriterAddPage(w, kWidth, kHeight, 1, 0, grey.data()) != 0;
  return TiffWriterClose(w) != 0 && ok;
}

class TrackMarksX11 : public mstest::MainScreenFixture, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

// The scenes open, the tracker (the 2D one where twoD) in the chain with the fan loaded, whole
// tracks ticked in its window and the numbers where withNumbers, at scene 2 with its work done;
// then Right.  Without numbers their plan, never begun, is no lack of memory: the key's picture
// is kept all the same.
TEST_P(TrackMarksX11, AKeyDrawsFewMarksAndARedrawAfterItCopiesThePicture)
{
  const bool twoD = std::get<0>(GetParam()), withNumbers = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(WriteScenes(File("scenes.tif")));
  ASSERT_TRUE(qvtest::WriteTrackFile(File("fan.p2d"), Fan(), kScenes));
  screen_->OpenImage(WFile("scenes.tif").c_str());
  ASSERT_EQ(uint64_t(kScenes), screen_->m_videoPanel.m_count);
  CFgUIChkButton* numbers = nullptr;
  CFgUIChkButton* whole = nullptr;
  if (twoD) {
    auto* f = new CLfTrack2d;
    ASSERT_EQ(1u, screen_->AddFilter(f, 1));
    ASSERT_EQ(1, f->LoadP2dPath(File("fan.p2d").c_str()));
    ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageTrack));
    numbers = &f->m_dispId;
    whole = &f->m_lineAll;
  } else {
    auto* p = new CLfPtv;
    ASSERT_EQ(1u, screen_->AddFilter(p, 1));
    FILE* in = fopen(File("fan.p2d").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const bool read = p->ReadP2d(in);
    fclose(in);
    ASSERT_TRUE(read);
    p->RebuildIndex();
    p->RebuildIdList();
    numbers = &p->m_dispId;
    whole = &p->m_lineAll;
  }
  EXPECT_TRUE(ClickToCheck(*numbers, withNumbers));
  EXPECT_TRUE(ClickToCheck(*whole, true));
  ASSERT_EQ(1, screen_->SeekScene(2));
  // The work of scene 2 done, as the program's loop does it.
  auto idle = [] {
    for (int32_t i = 0; i < 100000 && FgIdleTasksQueued() > 0; ++i) {
      FgPumpMessages();
      FgRunIdleTasks();
    }
    return FgIdleTasksQueued() == 0;
  };
  ASSERT_TRUE(idle()) << "the work never ended";
  // The scene bar has the keyboard, as after a click on it.
  screen_->SetFocus(&screen_->m_videoPanel);

  const uint64_t marks = TrackMarksDrawn(), taken = TrackMarksTaken(), steps = TrackLineWorkSteps();
  ASSERT_EQ(1, PlatTestSendInput(screen_->GetWindow(), 2, 0xff53, 0, 0));  // Right
  ASSERT_EQ(1, PlatTestSendInput(screen_->GetWindow(), 3, 0xff53, 0, 0));
  // The key's handling alone: its messages, none of the idle passes.
  ASSERT_TRUE(PumpUntil([&] { return screen_->m_videoPanel.m_position == 3; }));
  const uint64_t byKey = TrackMarksDrawn() - marks;
  EXPECT_LE(byKey, kTrackMarksDrawnAtOnce) << "the key's pass drew more marks than a few";
  EXPECT_LE(TrackMarksTaken() - taken, kTrackMarksPlannedAtOnce + kTrackMarksDrawnAtOnce)
      << "the key's pass planned more marks than a few";
  EXPECT_EQ(steps, TrackLineWorkSteps()) << "the key's pass worked a step";
  // A redraw with nothing changed: the picture the key's pass kept, drawn back.
  const uint64_t back = TrackPicturesDrawnBack();
  screen_->Redraw();
  EXPECT_EQ(back + 1, TrackPicturesDrawnBack()) << "the redraw after the key drew the picture again";
  // The rest in the idle passes: far more marks than the key's pass drew.
  ASSERT_TRUE(idle()) << "the work never ended";
  EXPECT_GT(TrackMarksDrawn() - marks, 4 * kTrackMarksDrawnAtOnce) << "the scene has too few marks to tell";
  Shot(std::string("track_marks_") + (twoD ? "2d" : "ptv") + (withNumbers ? "" : "_plain") + ".png");
}

std::string TrackMarksCaseName(const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
  return std::string(std::get<0>(info.param) ? "TwoDTracker" : "ParticleTracker") +
         (std::get<1>(info.param) ? "" : "WithoutNumbers");
}
INSTANTIATE_TEST_SUITE_P(Trackers, TrackMarksX11, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         TrackMarksCaseName);

// ---- the picture kept ---------------------------------------------------------------------

constexpr int32_t kWindowWidth = 400, kWindowHeight = 360;

// A pass over the window: what lies under the tool's picture, the view's place (viewport) and
// clip (a stencil of the view's area, with a hole where given), and what changes while the
// pass draws.
struct Scene {
  int32_t x = 20, y = 20, width = 300, height = 300;  // the viewport, GL: from the bottom
  bool clipped = false;                              // the stencil's clip on
  int32_t hole = 0;                                  // a square of the clip left out, its side
  int32_t litRow = -1;                               // a pixel under the picture lit on this row
  bool moveWhileDrawing = false, clipWhileDrawing = false;
};

class TrackPictureRulesX11 : public ::testing::Test {
 protected:
  void SetUp() override
  {
    REQUIRE_DISPLAY();
    ASSERT_TRUE(target_.Open(kWindowWidth, kWindowHeight, L"kept picture"));
  }
  // The clip of scene: stencil 1 over the viewport but the hole, the test passing 1.
  static void Clip(const Scene& s)
  {
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(s.x, s.y, s.width, s.height);
    glClearStencil(1);
    glClear(GL_STENCIL_BUFFER_BIT);
    if (s.hole > 0) {
      glScissor(s.x + s.width / 2, s.y + s.height / 2, s.hole, s.hole);
      glClearStencil(0);
      glClear(GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  }
  // One pass of scene with picture's key key: whether it drew the picture kept back; else it
  // draws a picture (a red square and a green line) and keeps it.
  bool Pass(TrackPicture& picture, const Scene& s, uint64_t key = 1)
  {
    CMainScreen& screen = target_.Screen();
    if (!screen.BeginDraw()) {
      ADD_FAILURE() << "no drawing section";
      return false;
    }
    GLint stencilBits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    EXPECT_GT(stencilBits, 0) << "the window has no stencil";
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, kWindowWidth, kWindowHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (s.litRow >= 0) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(s.x + s.width / 3, s.litRow, 1, 1);
      glClearColor(0, 0, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
    }
    if (s.clipped) Clip(s);
    glViewport(s.x, s.y, s.width, s.height);
    picture.Note();
    bool goesOn = false;
    const bool back = picture.DrawBack(key, true, &goesOn);
    if (!back) {
      glColor3d(1, 0, 0);
      glBegin(GL_QUADS);
      glVertex2d(-0.5, -0.5);
      glVertex2d(0.5, -0.5);
      glVertex2d(0.5, 0.5);
      glVertex2d(-0.5, 0.5);
      glEnd();
      glColor3d(0, 1, 0);
      glBegin(GL_LINES);
      glVertex2d(-0.9, -0.8);
      glVertex2d(0.9, 0.7);
      glEnd();
      if (s.moveWhileDrawing) glViewport(s.x + 7, s.y, s.width, s.height);
      if (s.clipWhileDrawing) {
        Scene other = s;
        other.hole = 9;
        Clip(other);
      }
      picture.Keep(key, false);
    }
    glDisable(GL_STENCIL_TEST);
    glFinish();
    screen.EndDraw(0);
    return back;
  }

  qvtest::MainWindowTarget target_;
};

// A picture kept by a pass of the first scene, then a pass of the second (after what happens
// between): drawn back or not.  The pixels under the picture are hashed in bands of 2^18
// bytes: 218 rows of a view 300 pixels wide, so its top row is in the second band.
TEST_F(TrackPictureRulesX11, TheKeptPictureIsDrawnBackOnlyForTheSameViewClipPixelsAndWork)
{
  struct Case {
    const char* what;
    Scene first, second;
    std::function<void()> between;
    bool drawnBack;
  };
  Scene plain, clipped;
  clipped.clipped = true;
  Scene moved = plain, holed = clipped, litTop = plain, movesWhileDrawing = plain, clipsWhileDrawing = clipped;
  moved.x += 40;
  holed.hole = 9;
  litTop.litRow = plain.y + plain.height - 1;
  movesWhileDrawing.moveWhileDrawing = true;
  clipsWhileDrawing.clipWhileDrawing = true;
  const Case cases[] = {
      {"nothing changed", plain, plain, nullptr, true},
      {"nothing changed, clipped", clipped, clipped, nullptr, true},
      {"a step of work since", plain, plain, [] { TrackLineWorkStepTaken(); }, false},
      {"another clip over the same region", clipped, holed, nullptr, false},
      {"the same pixels at another place", plain, moved, nullptr, false},
      {"a pixel under the picture's top row lit", plain, litTop, nullptr, false},
      {"the view moved while the pass drew", movesWhileDrawing, plain, nullptr, false},
      {"the clip changed while the pass drew", clipsWhileDrawing, clipped, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackPicture picture;
    EXPECT_FALSE(Pass(picture, c.first)) << "nothing was kept yet";
    if (c.between) c.between();
    const uint64_t back = TrackPicturesDrawnBack();
    EXPECT_EQ(c.drawnBack, Pass(picture, c.second));
    EXPECT_EQ(back + (c.drawnBack ? 1 : 0), TrackPicturesDrawnBack());
  }
}

// The pass the idle task draws, its step ended early by a message waiting: the picture kept is
// drawn back for it (the work as far as it shows), unless the picture was drawn anew 4 s ago or
// more.
TEST_F(TrackPictureRulesX11, AStepEndedForAMessageDrawsThePictureBackUntilItIsFourSecondsOld)
{
  setenv("QV_TEST_LINE_STEP_US", "0", 1);
  TrackLineStepClock clock;
  auto working = [&] {
    FgPumpMessages();
    clock.Grant();
    const TrackLineDeadline deadline = clock.PassBegins();
    EXPECT_NE(TrackLineNoStep(), deadline) << "the granted pass may not work";
    PlatMsg waiting;
    waiting.kind = PlatMsgUser;
    waiting.param = 0x51565754;
    PlatPostMessage(waiting);
    // A look past the shortest step (none here) finds the message waiting.
    EXPECT_TRUE(TrackLineTimeUp(TrackLineNoDeadline())) << "the step did not end for the message waiting";
  };
  TrackPicture picture;
  Scene plain;
  EXPECT_FALSE(Pass(picture, plain));
  // The early end: drawn back, though work was done since.
  working();
  CMainScreen& screen = target_.Screen();
  ASSERT_TRUE(screen.BeginDraw());
  glViewport(0, 0, kWindowWidth, kWindowHeight);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glViewport(plain.x, plain.y, plain.width, plain.height);
  picture.Note();
  TrackLineWorkStepTaken();
  const uint64_t back = TrackPicturesDrawnBack();
  EXPECT_TRUE(picture.AfterWork(1, clock, false, true)) << "the pass ended early drew its picture";
  EXPECT_EQ(back + 1, TrackPicturesDrawnBack());
  screen.EndDraw(0);
  clock.PassEnds();
  // Drawn anew once the picture kept is 4 s old, however many messages keep coming: the age
  // is the picture's own, drawn back in between or not.
  while (picture.Age() < std::chrono::seconds(4)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  working();
  ASSERT_TRUE(screen.BeginDraw());
  glViewport(0, 0, kWindowWidth, kWindowHeight);
  glClear(GL_COLOR_BUFFER_BIT);
  glViewport(plain.x, plain.y, plain.width, plain.height);
  picture.Note();
  TrackLineWorkStepTaken();
  EXPECT_FALSE(picture.AfterWork(1, clock, false, true)) << "a picture 4 s old stands for the work still";
  EXPECT_EQ(back + 1, TrackPicturesDrawnBack());
  screen.EndDraw(0);
  clock.PassEnds();
  FgPumpMessages();
  unsetenv("QV_TEST_LINE_STEP_US");
}

}  // namespace
