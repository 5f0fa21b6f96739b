// track_view_steps_x11_test.cpp - the trackers' views while their lines are worked out in
// steps, on a real X server: only the pass the idle task has drawn works a step; a pass drawn
// for input (no idle run before it, or a message dispatched between the idle run and the pass:
// an expose) works none and draws what the last step drew, never a plan made for another view;
// a redraw with nothing changed draws the picture kept back, the same pixels, and a change of
// the scene or of the pixels under the picture draws it anew, its numbers uncovered until
// their plan for that scene is made.  Both trackers, whole tracks of
// a crowd of random walks with their numbers.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/filterctrl.h"
#include "measure/p2d.h"
#include "measure/ptv.h"
#include "measure/track2d.h"
#include "measure/track_lines.h"
#include "measure/track_picture.h"
#include "platform/window.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/measure/track_file_fixture.h"
#include "tests/temp_folder.h"
#include "tests/toolkit/click_util.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/font.h"
#include "toolkit/screen.h"

namespace {

using toolkittest::ClickTab;
using toolkittest::ClickToCheck;

constexpr int32_t kIds = 40, kScenes = 8, kWidth = 120, kHeight = 80;

// Random walks of every ID through every scene, within the picture.
std::vector<std::array<int32_t, 4>> Walks()
{
  std::vector<std::array<int32_t, 4>> walks;  // id, scene, x, y
  std::mt19937 rng(7);
  for (int32_t id = 0; id < kIds; ++id) {
    int32_t x = int32_t(rng() % kWidth), y = int32_t(rng() % kHeight);
    for (int32_t s = 0; s < kScenes; ++s) {
      walks.push_back({id, s, x, y});
      x = std::clamp(x + int32_t(rng() % 17) - 8, 0, kWidth - 1);
      y = std::clamp(y + int32_t(rng() % 17) - 8, 0, kHeight - 1);
    }
  }
  return walks;
}

// A tracker's view in a real main window: its passes drawn as the program draws them, over a
// background of the grey given (what the view drew under the tool's picture).
struct View {
  qvtest::MainWindowTarget target;
  CTestHost host;
  int32_t zoom = 1;
  double grey = 0;
  // A pass of the view, not read back.
  void Draw()
  {
    CMainScreen& screen = target.Screen();
    if (!screen.BeginDraw()) return;
    host.DrawOverlays(&screen, screen.m_font, 5, 5, 5 + zoom * kWidth - 1, 5 + zoom * kHeight - 1, 0, 0, kWidth - 1,
                      kHeight - 1, zoom);
    screen.EndDraw(0);
  }
  // A pass of the view, read back top row first.
  std::vector<uint8_t> Pass()
  {
    CMainScreen& screen = target.Screen();
    return qvtest::DrawnPass(
        screen,
        [&] {
          if (grey > 0) {
            glClearColor(float(grey), float(grey), float(grey), 1);
            glClear(GL_COLOR_BUFFER_BIT);
          }
          const int32_t w = zoom * kWidth, h = zoom * kHeight;
          host.DrawOverlays(&screen, screen.m_font, 5, 5, 5 + w - 1, 5 + h - 1, 0, 0, kWidth - 1, kHeight - 1, zoom);
        },
        true);
  }
};

// Every pixel lit in part (not the background) is lit in whole.
void ExpectWithin(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole, const char* what)
{
  ASSERT_EQ(part.size(), whole.size());
  for (size_t i = 0; i < part.size(); i += 3)
    if ((part[i] | part[i + 1] | part[i + 2]) && !(whole[i] | whole[i + 1] | whole[i + 2])) {
      ADD_FAILURE() << what << ": pixel " << i / 3 << " lit, dark in the whole picture";
      return;
    }
}

// The view's passes through a whole plan of its lines, and after.  The tool shows whole tracks
// with their numbers at scene 2.
// covered: how many pieces of the numbers the last pass covered with lines (the tool's plan of
// the numbers).
void ExpectOnlyIdleStepsWork(View& v, const std::function<void(int32_t)>& seek, const std::function<int64_t()>& covered)
{
  CMainScreen& screen = v.target.Screen();
  auto steps = [] { return TrackLineWorkSteps(); };
  // Before any idle run: a pass for input files nothing and plans nothing; the work waits for
  // the program's idle moment.
  uint64_t before = steps();
  std::vector<uint8_t> last = v.Pass();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(before, steps()) << "a pass for input worked a step";
  ASSERT_GT(FgIdleTasksQueued(), 0u);
  int32_t idleSteps = 0;
  while (FgIdleTasksQueued() > 0 && idleSteps < 100000) {
    FgRunIdleTasks();
    if (idleSteps >= 12) {
      // The rest of the work as the program goes on with it.
      v.Draw();
      ++idleSteps;
      continue;
    }
    if (idleSteps % 3 == 1) {
      // An expose read between the idle run and its pass: the pass is the expose's.
      PlatMsg expose;
      expose.kind = PlatMsgExpose;
      expose.window = screen.GetWindow();
      PlatPostMessage(expose);
      const uint64_t dispatched = FgMessagesDispatched();
      while (FgMessagesDispatched() == dispatched) FgPumpMessages();
      before = steps();
      EXPECT_EQ(last, v.Pass()) << "the expose's redraw drew another picture, idle step " << idleSteps;
      EXPECT_EQ(before, steps()) << "the expose's redraw worked a step, idle step " << idleSteps;
      ASSERT_GT(FgIdleTasksQueued(), 0u) << "the work was left";
      ++idleSteps;
      continue;
    }
    before = steps();
    last = v.Pass();
    EXPECT_GT(steps(), before) << "the idle pass did no work";
    // Redraws for input meanwhile: no step, the same picture, drawn back.
    for (int k = 0; k < 1; ++k) {
      before = steps();
      const uint64_t back = TrackPicturesDrawnBack();
      EXPECT_EQ(last, v.Pass()) << "a redraw for input drew another picture, idle step " << idleSteps;
      EXPECT_EQ(before, steps()) << "a redraw for input worked a step, idle step " << idleSteps;
      EXPECT_EQ(back + 1, TrackPicturesDrawnBack()) << "the picture was drawn again";
    }
    ++idleSteps;
  }
  ASSERT_EQ(0u, FgIdleTasksQueued()) << "the work never ended";
  EXPECT_GT(idleSteps, 12) << "the work took too few steps for the test to tell";
  // The picture of the last step, kept.
  last = v.Pass();
  const std::vector<uint8_t> whole = last;
  // Whole: a redraw with nothing changed works nothing and draws the picture kept back.
  before = steps();
  uint64_t back = TrackPicturesDrawnBack();
  EXPECT_EQ(whole, v.Pass());
  EXPECT_EQ(before, steps());
  EXPECT_EQ(back + 1, TrackPicturesDrawnBack());
  // Other pixels under the picture: drawn anew (the lines as they are, no step).
  v.grey = 0.25;
  back = TrackPicturesDrawnBack();
  const std::vector<uint8_t> onGrey = v.Pass();
  EXPECT_EQ(back, TrackPicturesDrawnBack()) << "the picture kept was drawn over other pixels";
  EXPECT_NE(whole, onGrey);
  EXPECT_EQ(before, steps());
  v.grey = 0;
  EXPECT_EQ(whole, v.Pass()) << "back on black";
  EXPECT_GT(covered(), 0) << "no number covered: the test cannot tell";
  // Another scene: drawn anew, the same whole tracks, the crosses and numbers elsewhere.
  seek(5);
  back = TrackPicturesDrawnBack();
  const std::vector<uint8_t> other = v.Pass();
  EXPECT_EQ(back, TrackPicturesDrawnBack()) << "the picture of the scene before was drawn back";
  EXPECT_EQ(0, covered()) << "numbers covered from the plan made for the scene before";
  EXPECT_NE(whole, other);
  EXPECT_EQ(before, steps());
  // Another view (zoom 2) for input: nothing of the plan made for zoom 1; only pixels that the
  // whole picture at zoom 2 lights.
  v.zoom = 2;
  const std::vector<uint8_t> zoomed = v.Pass();
  EXPECT_EQ(before, steps()) << "the zoom's redraw worked a step";
  ASSERT_GT(FgIdleTasksQueued(), 0u);
  while (FgIdleTasksQueued() > 0) {
    FgRunIdleTasks();
    last = v.Pass();
  }
  ExpectWithin(zoomed, last, "the zoom's redraw");
  v.zoom = 1;
}

struct StepsEnv {
  StepsEnv()
  {
    // Steps as short as they go (each walks the fewest segments it can): the crowd's work
    // takes many, however busy the processor.
    setenv("QV_TEST_LINE_STEP_US", "0", 1);
  }
};

TEST(TrackViewStepsX11, ParticleTrackerOnlyTheIdleStepWorksAndARedrawCopiesThePicture)
{
  REQUIRE_DISPLAY();
  StepsEnv env;
  View v;
  ASSERT_TRUE(v.target.Open(2 * kWidth + 10, 2 * kHeight + 10, L"particle tracker steps"));
  v.host.SetLanguage(L"en");
  v.host.SetOverlayColor(0, 1, 0);
  ASSERT_EQ(1, v.host.SetBlankVideo(kScenes, kWidth, kHeight, 40000));
  auto* p = new CLfPtv;
  ASSERT_EQ(1, v.host.AddFilter(p, nullptr));
  ASSERT_EQ(1, p->m_data.SetFrameCount(kScenes));
  for (const auto& q : Walks()) ASSERT_GE(p->m_data.AddParticle(q[1], {q[0], 1, double(q[2]), double(q[3])}), 0);
  p->RebuildIndex();
  p->RebuildIdList();
  ASSERT_EQ(1, v.host.SeekFrame(2));
  EXPECT_TRUE(ClickToCheck(p->m_dispId, true));
  EXPECT_TRUE(ClickToCheck(p->m_lineAll, true));
  ExpectOnlyIdleStepsWork(
      v, [&](int32_t scene) { ASSERT_EQ(1, v.host.SeekFrame(uint64_t(scene))); },
      [&] { return p->m_coverPlan.Drawn(); });
}

TEST(TrackViewStepsX11, TwoDTrackerOnlyTheIdleStepWorksAndARedrawCopiesThePicture)
{
  REQUIRE_DISPLAY();
  StepsEnv env;
  qvtest::TempFolder dir{"track_view_steps"};
  ASSERT_TRUE(dir.ok());
  std::vector<P2dPoint> points(size_t(kIds) * kScenes);
  for (const auto& q : Walks()) points[size_t(q[1]) * kIds + size_t(q[0])] = {double(q[2]), double(q[3])};
  ASSERT_TRUE(qvtest::WriteTrackFile(dir.File("walks.p2d"), points, uint32_t(kScenes)));
  View v;
  ASSERT_TRUE(v.target.Open(2 * kWidth + 10, 2 * kHeight + 10, L"2D tracker steps"));
  v.host.SetOverlayColor(0, 1, 0);
  ASSERT_EQ(1, v.host.SetBlankVideo(kScenes, kWidth, kHeight, 40000));
  auto* f = new CLfTrack2d;
  ASSERT_EQ(1, v.host.AddFilter(f, nullptr));
  ASSERT_EQ(1, f->LoadP2dPath(dir.File("walks.p2d").c_str()));
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageTrack));
  ASSERT_EQ(1, v.host.SeekFrame(2));
  EXPECT_TRUE(ClickToCheck(f->m_dispId, true));
  EXPECT_TRUE(ClickToCheck(f->m_lineAll, true));
  ExpectOnlyIdleStepsWork(
      v, [&](int32_t scene) { ASSERT_EQ(1, v.host.SeekFrame(uint64_t(scene))); },
      [&] { return f->m_coverPlan.Drawn(); });
}

}  // namespace
