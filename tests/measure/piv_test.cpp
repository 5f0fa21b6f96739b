// piv_test.cpp - the PIV run on the scripted host: the grid plan, too few scenes, a picture
// too small for the cell size, a tool switched off, a run refused for want of memory, a pair
// short of memory, exact whole-pixel shifts with every method, a cancel in the middle of a
// pair, the accuracy on rendered particle pictures shifted by known sub-pixel amounts, and
// "fast processing" against the full search on uniform shifts, a rotation and a shear, cell by
// cell at every cell size.
#include "measure/piv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "app/cfgfile.h"
#include "core/imgops_alloc.h"
#include "core/parallel.h"
#include "engine/region.h"
#include "platform/thread.h"
#include "tests/app/testhost.h"
#include "tests/measure/piv_fixture.h"
#include "tests/temp_folder.h"
#include "tests/toolkit/click_util.h"
#include "toolkit/screen.h"

namespace {

using toolkittest::ClickTab;
using toolkittest::WheelTo;
using toolkittest::ClickToCheck;

struct Rig {
  CTestHost host;
  CLfPiv* piv = new CLfPiv;
  CScriptedDialogs dialogs;

  explicit Rig(const std::vector<CImgBuff*>& frames, uint64_t intervalUs = 40000)
  {
    std::vector<const CImgBuff*> list(frames.begin(), frames.end());
    EXPECT_EQ(1, host.SetVideo(list, intervalUs));
    host.SetLanguage(L"en");
    host.AddFilter(piv, nullptr);
  }
  std::vector<std::wstring> Shown() const
  {
    std::vector<std::wstring> texts;
    for (auto& s : dialogs.m_shown) texts.push_back(s.text + L"|" + s.caption);
    return texts;
  }
};

// frames[i] = the texture moved by i x (sx, sy) whole pixels.
std::vector<CImgBuff*> Shifted(int32_t w, int32_t h, int32_t n, int32_t sx, int32_t sy, int32_t format = ImgFormatGray8)
{
  std::vector<CImgBuff*> frames;
  for (int32_t i = 0; i < n; ++i) {
    CImgBuff* f = new CImgBuff;
    PivRandomTexture(f, w, h, -i * sx, -i * sy, format);
    frames.push_back(f);
  }
  return frames;
}

void FreeFrames(std::vector<CImgBuff*>& frames)
{
  for (CImgBuff* f : frames) delete f;
  frames.clear();
}

TEST(PivRun, PlansACentredGridAndNeedsTwoScenes)
{
  auto frames = Shifted(320, 240, 1, 0, 0);
  Rig rig(frames);
  EXPECT_EQ(8, rig.piv->m_planNx);
  EXPECT_EQ(5, rig.piv->m_planNy);
  EXPECT_EQ(32, rig.piv->m_planX);
  EXPECT_EQ(40, rig.piv->m_planY);
  rig.piv->Execute();
  EXPECT_EQ((std::vector<std::wstring>{L"need an image of 2 frames or more|error"}), rig.Shown());
  EXPECT_EQ(0u, rig.host.m_seekCount);
  EXPECT_EQ(0, rig.piv->m_field.HasGrid());
  rig.host.SetLanguage(L"jp");
  rig.piv->Execute();
  EXPECT_EQ(std::wstring(L"2フレーム以上の画像が必要です|エラー"), rig.Shown()[1]);
  FreeFrames(frames);
}

TEST(PivRun, APictureTooSmallForTheCellHasNoPlanAndTheRunSaysPoorMemory)
{
  auto frames = Shifted(100, 80, 3, 1, 0);
  Rig rig(frames);
  // 80 / 32 = 2 rows of cells: no margin.  The plan is emptied, not left over from before.
  EXPECT_EQ(0, rig.piv->m_planNx);
  EXPECT_EQ(0, rig.piv->m_planNy);
  rig.piv->Execute();
  EXPECT_EQ((std::vector<std::wstring>{L"poor memory|error"}), rig.Shown());
  EXPECT_EQ(0u, rig.host.m_seekCount);
  FreeFrames(frames);
}

TEST(PivRun, WholePixelShiftsComeOutExactWithEveryMethod)
{
  // Multiples of 4: the half- and quarter-size searches of "fast processing" see whole
  // pixels too.
  auto frames = Shifted(256, 192, 3, 8, -4);
  Rig rig(frames);
  struct Mode {
    int32_t fast, large, search, method;
  };
  for (const Mode& m : {Mode{1, 1, 1, 1}, Mode{0, 1, 1, 1}, Mode{1, 0, 0, 1}, Mode{0, 0, 2, 1}, Mode{1, 1, 1, 2},
                        Mode{0, 0, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << "fast " << m.fast << " large " << m.large << " search " << m.search
                                    << " method " << m.method);
    // The method comes through its settings key alone; a run ends on the result page, the
    // controls are on the measure page, and the hierarchical method has no big pattern.
    CCfgPack level;
    level.AddItem(L"level", std::to_wstring(m.method).c_str());
    rig.piv->LoadParams(&level);
    EXPECT_TRUE(ClickTab(rig.piv->m_tab, 0));
    if (m.method != 2) {
      EXPECT_TRUE(ClickToCheck(rig.piv->m_large, m.large));
    }
    EXPECT_TRUE(ClickToCheck(rig.piv->m_fast, m.fast));
    EXPECT_TRUE(WheelTo(rig.piv->m_search, m.search));
    std::vector<std::wstring> labels;
    rig.host.m_onProcessedHook = [&] { labels.push_back(rig.piv->m_exec.m_text); };
    rig.piv->Execute();
    rig.host.m_onProcessedHook = nullptr;
    EXPECT_TRUE(rig.Shown().empty());
    EXPECT_EQ((std::vector<std::wstring>(3, L"CANCEL")), labels);
    EXPECT_EQ(std::wstring(L"EXEC"), rig.piv->m_exec.m_text);
    EXPECT_EQ(1, rig.piv->m_tab.m_currentPage);
    EXPECT_EQ(0, rig.piv->Running());
    CFlowData& f = rig.piv->m_field;
    ASSERT_EQ(6, f.Nx());
    ASSERT_EQ(4, f.Ny());
    ASSERT_EQ(3, f.Frames());
    for (int32_t y = 0; y < f.Ny(); ++y) {
      for (int32_t x = 0; x < f.Nx(); ++x) {
        EXPECT_EQ(0.0, f.GetVector(x, y, 0)->dx);
        EXPECT_EQ(0.0, f.GetVector(x, y, 0)->dy);
        for (int32_t s = 1; s < 3; ++s) {
          EXPECT_EQ(8.0, f.GetVector(x, y, s)->dx) << x << "," << y << " scene " << s;
          EXPECT_EQ(-4.0, f.GetVector(x, y, s)->dy) << x << "," << y << " scene " << s;
          EXPECT_EQ(0, f.GetFlags(x, y, s));
        }
      }
    }
    EXPECT_EQ(1, f.FlagsReady(1));
    EXPECT_EQ(1, f.FlagsReady(2));
  }
  ASSERT_EQ(12u, rig.host.m_enableOnlyCalls.size());
  EXPECT_EQ(1u, rig.host.m_enableOnlyCalls[0].first);
  EXPECT_EQ(0u, rig.host.m_enableOnlyCalls[1].first);
  FreeFrames(frames);
}

TEST(PivRun, ColourPicturesMatchToo)
{
  auto frames = Shifted(160, 160, 2, -4, 1, ImgFormatRgb24);
  Rig rig(frames);
  rig.piv->Execute();
  CFlowData& f = rig.piv->m_field;
  ASSERT_EQ(3, f.Nx());
  for (int32_t y = 0; y < f.Ny(); ++y)
    for (int32_t x = 0; x < f.Nx(); ++x) {
      EXPECT_EQ(-4.0, f.GetVector(x, y, 1)->dx);
      EXPECT_EQ(1.0, f.GetVector(x, y, 1)->dy);
    }
  FreeFrames(frames);
}

TEST(PivRun, ASwitchedOffToolGetsNoFrameAndTheRunFails)
{
  auto frames = Shifted(160, 160, 3, 1, 0);
  Rig rig(frames);
  rig.piv->m_filterEnabled = 0;
  rig.piv->Execute();
  EXPECT_EQ((std::vector<std::wstring>{L"failed|error"}), rig.Shown());
  EXPECT_EQ(0, rig.piv->Running());
  EXPECT_EQ(1, rig.piv->m_field.HasGrid());
  EXPECT_EQ(0.0, rig.piv->m_field.GetVector(0, 0, 1)->dx);
  EXPECT_EQ(std::wstring(L"EXEC"), rig.piv->m_exec.m_text);
  FreeFrames(frames);
}

// A run the memory left cannot hold is refused before it starts, with the memory left read
// as the program reads it: here a container's control group whose limit leaves exactly the
// run's need, or a byte less.
TEST(PivRun, ARunNeedingMoreThanTheMemoryLeftIsRefusedBeforeItStarts)
{
  qvtest::TempFolder root("pivmem");
  ASSERT_TRUE(root.ok());
  auto frames = Shifted(256, 192, 3, 8, -4);
  struct Kept {
    std::vector<CImgBuff*>& frames;
    ~Kept()
    {
      PlatformSetSystemRootForTesting(nullptr);
      FreeFrames(frames);
    }
  } kept{frames};
  Rig rig(frames);
  const uint64_t need = rig.piv->RunMemory();
  ASSERT_GT(need, 3u * 256 * 192);
  for (const char* folder : {"proc", "proc/self", "sys", "sys/fs", "sys/fs/cgroup"})
    ASSERT_EQ(0, mkdir(root.File(folder).c_str(), 0755));
  qvtest::WriteWholeFile(root.File("proc/self/cgroup"), "0::/\n");
  qvtest::WriteWholeFile(root.File("proc/self/mountinfo"),
                         "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime - cgroup2 cgroup2 rw\n");
  const uint64_t limit = uint64_t(1) << 34;
  qvtest::WriteWholeFile(root.File("sys/fs/cgroup/memory.max"), std::to_string(limit) + "\n");
  PlatformSetSystemRootForTesting(root.path().c_str());
  struct Left {
    uint64_t bytes;
    bool runs;
  };
  for (const Left left : {Left{need - 1, false}, Left{need, true}}) {
    SCOPED_TRACE(testing::Message() << left.bytes << " bytes left, " << need << " needed");
    qvtest::WriteWholeFile(root.File("sys/fs/cgroup/memory.current"), std::to_string(limit - left.bytes) + "\n");
    ASSERT_EQ(left.bytes, PlatformAvailableMemory());
    rig.dialogs.m_shown.clear();
    const uint64_t seeks = rig.host.m_seekCount;
    rig.piv->Execute();
    if (left.runs) {
      EXPECT_TRUE(rig.Shown().empty());
      EXPECT_EQ(seeks + 3, rig.host.m_seekCount);
      ASSERT_EQ(1, rig.piv->m_field.HasGrid());
      EXPECT_EQ(8.0, rig.piv->m_field.GetVector(1, 1, 2)->dx);
    } else {
      EXPECT_EQ((std::vector<std::wstring>{L"poor memory|error"}), rig.Shown());
      EXPECT_EQ(seeks, rig.host.m_seekCount) << "no scene is walked";
      EXPECT_EQ(0, rig.piv->m_field.HasGrid());
    }
  }
}

// What a pair-start hook asks of the UI thread: posted from the pair's thread, run by the
// loop that dispatches messages while the pair is computed.
CFgUiTask* g_onUiThread = nullptr;
std::atomic<int32_t> g_uiTaskRan{0};

// Waits (a hang only ends it) until the UI thread has run what the hook posted.
void WaitForTheUiThread(const std::function<bool()>& done)
{
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
}

TEST(PivRun, CancelDuringAPairStopsItAndLeavesTheLaterScenesZero)
{
  // The pair of scene 5 is held at its start until the second press has landed, however
  // fast the search: the press then falls inside that pair whatever the scheduling.  The
  // press is a click on the button, made by the UI thread in the loop that dispatches input
  // while the pair runs (the pair's thread only posts it): a loop that stopped dispatching
  // would leave the pair held and the run uncancelled.
  auto frames = Shifted(384, 320, 10, 2, 1);
  Rig rig(frames);
  EXPECT_TRUE(ClickToCheck(rig.piv->m_fast, 0));
  rig.piv->m_search.m_position = 2;
  CFgUiTask press([](void* piv) { toolkittest::Click(static_cast<CLfPiv*>(piv)->m_exec); }, rig.piv);
  g_onUiThread = &press;
  CLfPiv::s_pairStartHookForTesting = [](CLfPiv* piv, int32_t scene) {
    if (scene != 5) return;
    g_onUiThread->Post();
    WaitForTheUiThread([piv] { return piv->m_cancel.load() != 0; });
  };
  rig.piv->Execute();
  CLfPiv::s_pairStartHookForTesting = nullptr;
  g_onUiThread = nullptr;
  EXPECT_EQ((std::vector<std::wstring>{L"canceled|confirmation"}), rig.Shown());
  EXPECT_EQ(6u, rig.host.m_seekCount);
  CFlowData& f = rig.piv->m_field;
  ASSERT_EQ(10, f.Frames());
  int32_t matched5 = 0;
  for (int32_t y = 0; y < f.Ny(); ++y) {
    for (int32_t x = 0; x < f.Nx(); ++x) {
      for (int32_t s = 1; s < 5; ++s) {
        EXPECT_EQ(2.0, f.GetVector(x, y, s)->dx);
        EXPECT_EQ(1.0, f.GetVector(x, y, s)->dy);
      }
      const FlowVector* v = f.GetVector(x, y, 5);
      if (v->dx != 0 || v->dy != 0) ++matched5;
      for (int32_t s = 6; s < 10; ++s) {
        EXPECT_EQ(0.0, f.GetVector(x, y, s)->dx);
        EXPECT_EQ(0.0, f.GetVector(x, y, s)->dy);
      }
    }
  }
  EXPECT_LT(matched5, f.Nx() * f.Ny());  // the pair was cut short
  EXPECT_EQ(0, rig.piv->Running());
  FreeFrames(frames);
}

// A pair whose pictures cannot be had ends its run in "poor memory", with every method; with
// the hierarchical one the failure comes at its coarse level, which fails the pair rather than
// leave the fine cells to search from places it never matched.  The scenes before the pair keep
// their vectors and the pair stores none.  The next run reports its own cause: one that gets
// no frame at all "failed", one that goes through nothing.
TEST(PivRun, APairShortOfMemoryEndsInPoorMemoryAndTheNextRunTellsItsOwnCause)
{
  auto frames = Shifted(256, 192, 4, 8, -4);
  struct Kept {
    std::vector<CImgBuff*>& frames;
    ~Kept()
    {
      CLfPiv::s_pairStartHookForTesting = nullptr;
      FailImgOpsAllocationForTesting(0);
      FreeFrames(frames);
    }
  } kept{frames};
  Rig rig(frames);
  // The first picture allocated after the pair of scene 2 starts is refused, as a system out
  // of memory refuses it: the first pattern cut at the level matched first.
  CLfPiv::s_pairStartHookForTesting = [](CLfPiv*, int32_t scene) {
    if (scene == 2) FailImgOpsAllocationForTesting(1);
  };
  for (int32_t method : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "method " << method);
    CCfgPack level;
    level.AddItem(L"level", std::to_wstring(method).c_str());
    rig.piv->LoadParams(&level);
    EXPECT_TRUE(ClickTab(rig.piv->m_tab, 0));
    EXPECT_TRUE(ClickToCheck(rig.piv->m_fast, method == 0));
    ASSERT_EQ(method, rig.piv->Method());
    rig.dialogs.m_shown.clear();
    rig.piv->Execute();
    FailImgOpsAllocationForTesting(0);
    EXPECT_EQ((std::vector<std::wstring>{L"poor memory|error"}), rig.Shown());
    EXPECT_EQ(0, rig.piv->Running());
    CFlowData& f = rig.piv->m_field;
    ASSERT_EQ(1, f.HasGrid());
    int32_t right1 = 0, zero2 = 0;
    for (int32_t y = 0; y < f.Ny(); ++y)
      for (int32_t x = 0; x < f.Nx(); ++x) {
        right1 += f.GetVector(x, y, 1)->dx == 8.0 && f.GetVector(x, y, 1)->dy == -4.0;
        zero2 += f.GetVector(x, y, 2)->dx == 0.0 && f.GetVector(x, y, 2)->dy == 0.0;
      }
    EXPECT_EQ(f.Nx() * f.Ny(), right1);
    EXPECT_EQ(f.Nx() * f.Ny(), zero2) << "the failed pair stores no vector";
  }
  CLfPiv::s_pairStartHookForTesting = nullptr;

  rig.dialogs.m_shown.clear();
  rig.piv->m_filterEnabled = 0;
  rig.piv->Execute();
  EXPECT_EQ((std::vector<std::wstring>{L"failed|error"}), rig.Shown());
  rig.dialogs.m_shown.clear();
  rig.piv->m_filterEnabled = 1;
  rig.piv->Execute();
  EXPECT_TRUE(rig.Shown().empty());
  EXPECT_EQ(8.0, rig.piv->m_field.GetVector(2, 2, 3)->dx);
}

// A run keeps the frame time and step it walked the scenes with: (+3, +1) a frame at 100
// frames a second reads 316.2 pixel/s whatever range or frame time the source has later,
// until the tool hears of a new source and forgets the vectors.  A source change that
// reaches the tool while it runs (made on the UI thread inside the run) is kept for the end
// of the run: the vectors, of the source before it, go then, and none is ever read with the
// new source's numbers.
TEST(PivRun, ARunKeepsItsFrameTimeAndStepAndASourceChangedUnderItEmptiesTheField)
{
  auto frames = Shifted(160, 160, 3, 3, 1);
  Rig rig(frames, 10000);
  auto speed = [&] {
    int32_t a = 0;
    double r = 0, g = 0, b = 0;
    const wchar_t* t = CLfPiv::VectorCellText(1, 4, &a, &r, &g, &b, rig.piv);
    return std::wstring(t ? t : L"(none)");
  };
  rig.piv->Execute();
  ASSERT_TRUE(rig.Shown().empty());
  EXPECT_EQ(std::wstring(L"316.2"), speed());
  rig.host.SetPlayRange(0, 2);  // told to another chain: this one hears of it on entry
  rig.host.m_intervalUs = 40000;
  EXPECT_EQ(std::wstring(L"316.2"), speed());
  rig.host.SetImageInfo(160, 160, 1, 3);  // entered: the same size, another range
  EXPECT_EQ(std::wstring(L"(none)"), speed());
  EXPECT_EQ(0, rig.piv->m_field.HasGrid());

  rig.host.SetPlayRange(0, 1);
  rig.host.m_intervalUs = 10000;
  CFgUiTask change([](void* host) {
    static_cast<CTestHost*>(host)->SetImageInfo(160, 160, 1, 3);
    g_uiTaskRan.store(1);
  }, &rig.host);
  g_onUiThread = &change;
  g_uiTaskRan.store(0);
  CLfPiv::s_pairStartHookForTesting = [](CLfPiv*, int32_t scene) {
    if (scene != 2) return;
    g_onUiThread->Post();
    WaitForTheUiThread([] { return g_uiTaskRan.load() != 0; });
  };
  rig.piv->Execute();
  CLfPiv::s_pairStartHookForTesting = nullptr;
  g_onUiThread = nullptr;
  EXPECT_EQ(1, g_uiTaskRan.load());
  EXPECT_EQ(0, rig.piv->Running());
  EXPECT_EQ(0, rig.piv->m_field.HasGrid());
  EXPECT_EQ(std::wstring(L"(none)"), speed());
  // The next run measures the source as it stands.
  rig.piv->Execute();
  EXPECT_EQ(std::wstring(L"316.2"), speed());
  FreeFrames(frames);
}

// Gaussian particles at known positions, moved by a uniform shift or a shear; every
// component lands on quarter pixels, and the errors stay within what the refinement gives.
TEST(PivAccuracy, RenderedParticlesMovedByKnownAmounts)
{
  const int32_t w = 256, h = 256;
  std::mt19937 rng(7);
  const std::vector<PivParticle> particles = PivRandomParticles(w, h, 0.03, &rng);
  struct Motion {
    double sx, sy, shear;
  };
  std::vector<Motion> motions;
  for (double s : {0.25, 1.5, 2.75, 4.0, 5.25, 6.5, 8.0}) motions.push_back({s, 0.35 * s + 0.4, 0.0});
  for (double g : {0.01, 0.02}) motions.push_back({1.0, 1.5, g});
  for (int32_t fast : {0, 1}) {
    double sumUniform = 0, sumShear = 0;
    int64_t nUniform = 0, nShear = 0, cells = 0, wholeExact = 0, outliers = 0;
    double worstOther = 0;
    for (const Motion& mo : motions) {
      CImgBuff a, b;
      PivRenderParticles(&a, w, h, particles, 0, 0, 0);
      PivRenderParticles(&b, w, h, particles, mo.sx, mo.sy, mo.shear);
      std::vector<CImgBuff*> frames = {&a, &b};
      Rig rig(frames);
      EXPECT_TRUE(ClickToCheck(rig.piv->m_fast, fast));
      rig.piv->m_search.m_position = 0;  // half a cell: the shifts stay below 16
      rig.piv->Execute();
      ASSERT_TRUE(rig.Shown().empty());
      const CFlowData& f = rig.piv->m_field;
      ASSERT_EQ(6, f.Nx());
      for (int32_t y = 0; y < f.Ny(); ++y) {
        for (int32_t x = 0; x < f.Nx(); ++x) {
          const FlowVector* v = f.GetVector(x, y, 1);
          // The true motion at the centre of the cell's pattern.
          const double cy = f.OriginY() + 32.0 * y + 16.0;
          const double tx = mo.sx + mo.shear * (cy - h / 2.0), ty = mo.sy;
          EXPECT_EQ(v->dx * 4, std::floor(v->dx * 4));
          EXPECT_EQ(v->dy * 4, std::floor(v->dy * 4));
          const double ex = v->dx - tx, ey = v->dy - ty;
          ++cells;
          if (std::fabs(ex) < 0.5 && std::fabs(ey) < 0.5) ++wholeExact;  // the right whole pixel
          const double e = std::hypot(ex, ey);
          if (e > 1.0) {
            ++outliers;
            continue;
          }
          worstOther = std::max(worstOther, std::max(std::fabs(ex), std::fabs(ey)));
          if (mo.shear == 0) sumUniform += ex * ex + ey * ey, nUniform += 2;
          else sumShear += ex * ex + ey * ey, nShear += 2;
        }
      }
    }
    const double rmsUniform = std::sqrt(sumUniform / nUniform), rmsShear = std::sqrt(sumShear / nShear);
    SCOPED_TRACE(testing::Message() << "fast " << fast << ": exact " << wholeExact << "/" << cells << ", outliers "
                                    << outliers << ", RMS " << rmsUniform << " / " << rmsShear << ", worst "
                                    << worstOther);
    // "Fast processing" checks its answers against the full-size scores: no more slack than
    // the full search.
    EXPECT_EQ(cells, wholeExact);
    EXPECT_EQ(0, outliers);
    EXPECT_LE(rmsUniform, 0.12);
    EXPECT_LE(rmsShear, 0.2);
    EXPECT_LE(worstOther, 0.4);
    printf("fast %d: right whole pixel %lld/%lld, outliers %lld, RMS uniform %.3f shear %.3f, worst %.2f\n", fast,
           (long long)wholeExact, (long long)cells, (long long)outliers, rmsUniform, rmsShear, worstOther);
  }
}

// The hierarchical method (settings only) on a uniform sub-pixel shift: the vectors of the
// full search within a quarter pixel.
TEST(PivAccuracy, HierarchicalMatchesTheFullSearchOnAUniformShift)
{
  const int32_t w = 256, h = 224;
  std::mt19937 rng(23);
  const std::vector<PivParticle> particles = PivRandomParticles(w, h, 0.03, &rng);
  CImgBuff a, b;
  PivRenderParticles(&a, w, h, particles, 0, 0, 0);
  PivRenderParticles(&b, w, h, particles, 2.6, -1.3, 0);
  std::vector<CImgBuff*> frames = {&a, &b};
  std::vector<FlowVector> full, coarse;
  for (int32_t method : {1, 2}) {
    Rig rig(frames);
    EXPECT_TRUE(ClickToCheck(rig.piv->m_fast, 0));
    rig.piv->m_search.m_position = 0;
    rig.piv->m_method.m_position = method;
    rig.piv->Execute();
    ASSERT_TRUE(rig.Shown().empty());
    const CFlowData& f = rig.piv->m_field;
    ASSERT_EQ(6, f.Nx());
    ASSERT_EQ(5, f.Ny());  // odd: the last row has no coarse cell and searches on its own
    for (int32_t y = 0; y < f.Ny(); ++y)
      for (int32_t x = 0; x < f.Nx(); ++x) (method == 1 ? full : coarse).push_back(*f.GetVector(x, y, 1));
  }
  ASSERT_EQ(full.size(), coarse.size());
  for (size_t i = 0; i < full.size(); ++i) {
    EXPECT_LE(std::fabs(full[i].dx - coarse[i].dx), 0.25) << i;
    EXPECT_LE(std::fabs(full[i].dy - coarse[i].dy), 0.25) << i;
    EXPECT_NEAR(2.6, full[i].dx, 0.4) << i;
    EXPECT_NEAR(-1.3, full[i].dy, 0.4) << i;
  }
}

// The same kind of pictures beside scikit-image's phase correlation of each cell's pattern
// window: both find the truth, and ours stays within half a pixel of the peer.
bool WritePgm(const std::string& path, const CImgBuff& pic)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "P5\n%d %d\n255\n", pic.Width(), pic.Height());
  const size_t n = size_t(pic.Width()) * size_t(pic.Height());
  const bool ok = fwrite(pic.Pixels(), 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

TEST(PivAccuracy, AgreesWithScikitImagePhaseCorrelation)
{
  ASSERT_EQ(std::system("/usr/bin/python3 -c 'import skimage.registration' >/dev/null 2>&1"), 0)
      << "python3 without scikit-image (scripts/install-deps installs it)";
  const int32_t w = 256, h = 256;
  std::mt19937 rng(17);
  const std::vector<PivParticle> particles = PivRandomParticles(w, h, 0.03, &rng);
  qvtest::TempFolder dir("piv_peer");
  struct Motion {
    double sx, sy, shear;
  };
  for (int32_t fast : {0, 1}) {
    int64_t cells = 0, near = 0;
    double oursSq = 0, peerSq = 0;
    for (const Motion& mo : {Motion{1.75, -0.6, 0}, Motion{5.5, 2.3, 0}, Motion{2.0, 1.0, 0.015}}) {
      CImgBuff a, b;
      PivRenderParticles(&a, w, h, particles, 0, 0, 0);
      PivRenderParticles(&b, w, h, particles, mo.sx, mo.sy, mo.shear);
      ASSERT_TRUE(WritePgm(dir.File("a.pgm"), a));
      ASSERT_TRUE(WritePgm(dir.File("b.pgm"), b));
      std::vector<CImgBuff*> frames = {&a, &b};
      Rig rig(frames);
      EXPECT_TRUE(ClickToCheck(rig.piv->m_fast, fast));
      rig.piv->m_search.m_position = 0;
      rig.piv->Execute();
      const CFlowData& f = rig.piv->m_field;
      ASSERT_EQ(6, f.Nx());
      char command[1024];
      snprintf(command, sizeof command, "/usr/bin/python3 '%s/../measure/piv_peer.py' '%s' '%s' %d %d %d %d %d %d",
               QV_TEST_DATA_DIR, dir.File("a.pgm").c_str(), dir.File("b.pgm").c_str(), f.OriginX(), f.OriginY(),
               f.Step(), f.Nx(), f.Ny(), 2 * f.Step());
      FILE* p = popen(command, "r");
      ASSERT_NE(nullptr, p);
      int cx, cy;
      double px, py;
      int64_t read = 0;
      while (fscanf(p, "%d %d %lf %lf", &cx, &cy, &px, &py) == 4) {
        ++read;
        const FlowVector* v = f.GetVector(cx, cy, 1);
        ASSERT_NE(nullptr, v);
        const double y = f.OriginY() + 32.0 * cy + 16.0;
        const double tx = mo.sx + mo.shear * (y - h / 2.0), ty = mo.sy;
        ++cells;
        near += std::fabs(v->dx - px) <= 0.5 && std::fabs(v->dy - py) <= 0.5;
        oursSq += (v->dx - tx) * (v->dx - tx) + (v->dy - ty) * (v->dy - ty);
        peerSq += (px - tx) * (px - tx) + (py - ty) * (py - ty);
      }
      pclose(p);
      ASSERT_EQ(int64_t(f.Nx()) * f.Ny(), read);
    }
    const double ours = std::sqrt(oursSq / (2 * cells)), peer = std::sqrt(peerSq / (2 * cells));
    printf("fast %d: within 0.5 px of the peer %lld/%lld, RMS ours %.3f, peer %.3f\n", fast, (long long)near,
           (long long)cells, ours, peer);
    EXPECT_EQ(cells, near);
    EXPECT_LE(peer, 0.1);  // the peer confirms the truth
    EXPECT_LE(ours, std::max(2.5 * peer, 0.12));
  }
}

// ---- "fast processing" against the full search ----------------------------------------

struct PivFlow {
  const char* name;
  double sx, sy;  // uniform part
  double turn;    // solid-body rotation about the picture centre, radians
  double shear;   // dx grows by shear per pixel below the centre
};

// Where the flow moves a particle at (x, y) of a w x h picture.
void FlowAt(const PivFlow& f, double w, double h, double x, double y, double* dx, double* dy)
{
  const double rx = x - w / 2, ry = y - h / 2, c = std::cos(f.turn), s = std::sin(f.turn);
  *dx = f.sx + (c * rx - s * ry - rx) + f.shear * ry;
  *dy = f.sy + (s * rx + c * ry - ry);
}

// The vectors of one pair with the given method, as the run computes them.
std::vector<FlowVector> PairVectors(CImgBuff* previous, CImgBuff* current, int32_t large,
                                    int32_t method, CFlowData* field, int32_t factor = -2)
{
  PivJob job;
  job.previous = previous;
  job.current = current;
  job.scene = 1;
  job.method = method;
  job.large = large;
  job.factor = factor;  // by default half a cell each way: every flow here stays within it
  job.field = field;
  CLfPiv::WorkerBody(&job);
  EXPECT_EQ(1, job.result.load());
  std::vector<FlowVector> out;
  for (int32_t y = 0; y < field->Ny(); ++y)
    for (int32_t x = 0; x < field->Nx(); ++x) out.push_back(*field->GetVector(x, y, 1));
  return out;
}

// Scores of the pattern over every position of its search window (window side n, top-left
// (x0, y0)); whether the lowest is clear: every other local minimum (lower than or equal to
// its eight neighbours) at least 20 % above it.
bool ClearMinimum(CImgBuff* searched, CImgBuff* pattern, int32_t x0, int32_t y0, int32_t n)
{
  std::vector<double> map(size_t(n) * size_t(n));
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) map[size_t(j) * n + i] = RegionDissimilarity(searched, pattern, x0 + i, y0 + j, 1, 0);
  int64_t best = -1;
  for (int64_t k = 0; k < int64_t(map.size()); ++k)
    if (map[size_t(k)] >= 0 && (best < 0 || map[size_t(k)] < map[size_t(best)])) best = k;
  if (best < 0) return false;
  const double lowest = map[size_t(best)];
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) {
      const double v = map[size_t(j) * n + i];
      if (v < 0 || int64_t(j) * n + i == best || v >= 1.2 * lowest) continue;
      bool local = true;
      for (int32_t dj = -1; dj <= 1 && local; ++dj)
        for (int32_t di = -1; di <= 1 && local; ++di) {
          const int32_t ii = i + di, jj = j + dj;
          if (ii < 0 || jj < 0 || ii >= n || jj >= n || (!di && !dj)) continue;
          const double u = map[size_t(jj) * n + ii];
          if (u >= 0 && u < v) local = false;
        }
      if (local) return false;
    }
  return true;
}

// 512 x 512 Gaussian particles (about 3 pixels, 0.02 per pixel) moved by uniform shifts, a
// solid-body rotation and a shear; cells of 32 and 64 with the big pattern on and off.  The
// pyramid loses these particles at its coarse levels and used to settle on wrong peaks in
// several cells of most pairs; now its answer equals the full search's wherever the full
// search has a clear minimum, and both keep to the truth.
TEST(PivFastProcessing, AgreesWithTheFullSearchWhereItsMinimumIsClear)
{
  StartWorkerPool();
  const int32_t w = 512, h = 512;
  std::mt19937 rng(29);
  const std::vector<PivParticle> particles = PivRandomParticles(w, h, 0.02, &rng);
  CImgBuff a;
  PivRenderParticles(&a, w, h, particles, 0, 0, 0);
  const PivFlow flows[] = {{"(0, 0)", 0, 0, 0, 0},         {"(0.25, 0)", 0.25, 0, 0, 0}, {"(0.5, 0.5)", 0.5, 0.5, 0, 0},
                           {"(2.3, -1.7)", 2.3, -1.7, 0, 0}, {"(3.0, 1.5)", 3.0, 1.5, 0, 0}, {"(7.6, 3.1)", 7.6, 3.1, 0, 0},
                           {"rotation", 0, 0, 0.02, 0},     {"shear", 0, 0, 0, 0.02}};
  for (const PivFlow& flow : flows) {
    CImgBuff b;
    PivRenderMoved(&b, w, h, particles, [&](double x, double y, double* dx, double* dy) { FlowAt(flow, w, h, x, y, dx, dy); });
    for (int32_t cell : {32, 64})
      for (int32_t large : {0, 1}) {
        SCOPED_TRACE(testing::Message() << flow.name << ", cell " << cell << ", big pattern " << large);
        CFlowData field;
        ASSERT_EQ(1, field.CreateForImage(w - 1, h - 1, cell, 2));
        const std::vector<FlowVector> full = PairVectors(&a, &b, large, 1, &field);
        const std::vector<FlowVector> fast = PairVectors(&a, &b, large, 0, &field);
        const int32_t grow = large ? cell / 2 : 0, side = cell + 2 * grow, range = cell / 2;
        int32_t differ = 0, unclear = 0;
        double fastSq = 0, fullSq = 0;
        for (int32_t k = 0; k < field.Nx() * field.Ny(); ++k) {
          const int32_t x0 = field.OriginX() + cell * (k % field.Nx()) - grow;
          const int32_t y0 = field.OriginY() + cell * (k / field.Nx()) - grow;
          // The truth at the pattern's centre c: c - p with p moved onto c.
          const double cx = x0 + (side - 1) / 2.0, cy = y0 + (side - 1) / 2.0;
          double px = cx, py = cy;
          for (int32_t i = 0; i < 40; ++i) {
            double dx, dy;
            FlowAt(flow, w, h, px, py, &dx, &dy);
            px = cx - dx;
            py = cy - dy;
          }
          const double tx = cx - px, ty = cy - py;
          fastSq += (fast[k].dx - tx) * (fast[k].dx - tx) + (fast[k].dy - ty) * (fast[k].dy - ty);
          fullSq += (full[k].dx - tx) * (full[k].dx - tx) + (full[k].dy - ty) * (full[k].dy - ty);
          if (std::fabs(fast[k].dx - full[k].dx) <= 0.5 && std::fabs(fast[k].dy - full[k].dy) <= 0.5) continue;
          ++differ;
          CImgBuff pattern;
          ASSERT_EQ(1, b.Crop(pattern, x0, y0, x0 + side - 1, y0 + side - 1));
          if (!ClearMinimum(&a, &pattern, x0 - range, y0 - range, 2 * range + 1)) {
            ++unclear;
            continue;
          }
          ADD_FAILURE() << "cell " << k << ": fast (" << fast[k].dx << ", " << fast[k].dy << "), full (" << full[k].dx
                        << ", " << full[k].dy << "), truth (" << tx << ", " << ty << ")";
        }
        const double n = 2.0 * field.Nx() * field.Ny();
        const double fastRms = std::sqrt(fastSq / n), fullRms = std::sqrt(fullSq / n);
        printf("%-12s cell %d big %d: %d cells, %d differ (%d unclear), RMS fast %.3f full %.3f\n", flow.name, cell,
               large, field.Nx() * field.Ny(), differ, unclear, fastRms, fullRms);
        // The full search keeps to the truth on these clean pictures: the rotation and the
        // shear only bend the pattern a little within its cell.
        EXPECT_LE(fullRms, 0.3);
        EXPECT_LE(fastRms, fullRms + 0.01);
      }
  }
}

// Every cell size with and without the big pattern, the tool's default search (a cell each
// way), on particles as sparse as 2000 dots in 640 x 480 and three times denser, moved
// uniformly and turned a degree about the centre: "fast processing" gives the full search's
// vector in every cell.  The pyramid alone settles on chance overlaps many pixels off in a few
// cells of a hundred at 8 and 16 pixels, and a check of its answer against a fixed share of
// the surrounding scores let some of them through (154 of these 7,308 cells, every one more
// than a pixel off).  Fields are kept small at small cells.
TEST(PivFastProcessing, EqualsTheFullSearchInEveryCellAtEveryCellSize)
{
  StartWorkerPool();
  struct Seeding {
    const char* name;
    double density;
  };
  const Seeding seedings[] = {{"sparse", 0.0065}, {"dense", 0.02}};
  const PivFlow flows[] = {{"(3.0, 1.5)", 3.0, 1.5, 0, 0}, {"(-2.3, 1.7)", -2.3, 1.7, 0, 0},
                           {"1 degree", 0, 0, 0.017453, 0}};
  struct Grid {
    int32_t cell, side;
  };
  const Grid grids[] = {{8, 160}, {16, 256}, {32, 320}, {64, 448}};
  int64_t cells = 0, differ = 0, gross = 0;
  for (const Seeding& seeding : seedings)
    for (const Grid& grid : grids) {
      const int32_t w = grid.side, h = grid.side;
      std::mt19937 rng(uint32_t(grid.cell) * 7 + (seeding.density > 0.01 ? 1 : 0));
      const std::vector<PivParticle> particles = PivRandomParticles(w, h, seeding.density, &rng);
      CImgBuff a;
      PivRenderParticles(&a, w, h, particles, 0, 0, 0);
      for (const PivFlow& flow : flows) {
        CImgBuff b;
        PivRenderMoved(&b, w, h, particles,
                       [&](double x, double y, double* dx, double* dy) { FlowAt(flow, w, h, x, y, dx, dy); });
        for (int32_t large : {0, 1}) {
          SCOPED_TRACE(testing::Message() << seeding.name << ", " << flow.name << ", cell " << grid.cell
                                          << ", big pattern " << large);
          CFlowData field;
          ASSERT_EQ(1, field.CreateForImage(w - 1, h - 1, grid.cell, 2));
          const std::vector<FlowVector> full = PairVectors(&a, &b, large, 1, &field, 1);
          const std::vector<FlowVector> fast = PairVectors(&a, &b, large, 0, &field, 1);
          ASSERT_EQ(full.size(), fast.size());
          int64_t here = 0;
          for (size_t k = 0; k < full.size(); ++k) {
            if (fast[k].dx == full[k].dx && fast[k].dy == full[k].dy) continue;
            gross += std::fabs(fast[k].dx - full[k].dx) > 1 || std::fabs(fast[k].dy - full[k].dy) > 1;
            if (++here <= 3)
              ADD_FAILURE() << "cell " << k << ": fast (" << fast[k].dx << ", " << fast[k].dy << "), full ("
                            << full[k].dx << ", " << full[k].dy << ")";
          }
          EXPECT_EQ(0, here) << "of " << full.size() << " cells";
          cells += int64_t(full.size());
          differ += here;
        }
      }
    }
  printf("%lld cells: fast differs from full in %lld, by more than a pixel in %lld\n", (long long)cells,
         (long long)differ, (long long)gross);
}

// A texture moved by two pixels more than the search range (18 with half a 32-pixel cell):
// the pyramid may reach past the window to the true place, which the full search cannot
// give (its refinement reaches one pixel past the edge).  "Fast processing" answers what
// the full search answers there too.
TEST(PivFastProcessing, AShiftPastTheSearchRangeGetsTheFullSearchsAnswer)
{
  StartWorkerPool();
  std::vector<CImgBuff*> frames = Shifted(224, 192, 2, 18, -3);
  CFlowData field;
  ASSERT_EQ(1, field.CreateForImage(223, 191, 32, 2));
  for (int32_t large : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "big pattern " << large);
    const std::vector<FlowVector> full = PairVectors(frames[0], frames[1], large, 1, &field);
    const std::vector<FlowVector> fast = PairVectors(frames[0], frames[1], large, 0, &field);
    ASSERT_EQ(full.size(), fast.size());
    for (size_t k = 0; k < full.size(); ++k) {
      EXPECT_LE(full[k].dx, 17.0) << k;
      EXPECT_EQ(full[k].dx, fast[k].dx) << k;
      EXPECT_EQ(full[k].dy, fast[k].dy) << k;
    }
  }
  FreeFrames(frames);
}

}  // namespace

// ---- the vectors, bit for bit -----------------------------------------------------------

namespace {

// FNV-1a over the bytes of every vector of scene 1, row by row.
uint64_t VectorHash(const std::vector<FlowVector>& vectors)
{
  uint64_t h = 1469598103934665603ull;
  for (const FlowVector& v : vectors) {
    const double both[2] = {v.dx, v.dy};
    const unsigned char* b = reinterpret_cast<const unsigned char*>(both);
    for (size_t i = 0; i < sizeof both; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  return h;
}

// Every cell size, big pattern, method (the hidden hierarchical one included) and search size
// over particles turned about the centre (8-bit gray) and a colour texture moved by (2, -1):
// the hashes of the vectors as the tool computed them before its cells were cut one at a time.
// Any change of a vector by one bit changes its hash.
TEST(PivVectors, StayBitForBitWhatTheToolGave)
{
  StartWorkerPool();
  struct Case {
    int32_t colour, cell, large, method, factor;
    uint64_t hash;
  };
  const Case cases[] = {
#include "tests/measure/piv_vector_hashes.inc"
  };
  const int32_t w = 208, h = 176;
  std::mt19937 rng(11);
  const std::vector<PivParticle> particles = PivRandomParticles(w, h, 0.02, &rng);
  const PivFlow turn{"turn", 0.4, -0.3, 0.03, 0};
  CImgBuff gray[2], colour[2];
  PivRenderParticles(&gray[0], w, h, particles, 0, 0, 0);
  PivRenderMoved(&gray[1], w, h, particles,
                 [&](double x, double y, double* dx, double* dy) { FlowAt(turn, w, h, x, y, dx, dy); });
  PivRandomTexture(&colour[0], w, h, 0, 0, ImgFormatRgb24);
  PivRandomTexture(&colour[1], w, h, -2, 1, ImgFormatRgb24);
  for (const Case& c : cases) {
    CImgBuff* pair = c.colour ? colour : gray;
    CFlowData field;
    ASSERT_EQ(1, field.CreateForImage(w - 1, h - 1, c.cell, 2));
    const uint64_t got = VectorHash(PairVectors(&pair[0], &pair[1], c.large, c.method, &field, c.factor));
    if (getenv("QV_PRINT_PIV_HASHES"))
      printf("{%d, %d, %d, %d, %d, 0x%016llxull},\n", c.colour, c.cell, c.large, c.method, c.factor,
             (unsigned long long)got);
    EXPECT_EQ(c.hash, got) << "colour " << c.colour << ", cell " << c.cell << ", big pattern " << c.large
                           << ", method " << c.method << ", factor " << c.factor;
  }
}

}  // namespace

// ---- memory of a pair ---------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_PIV_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_PIV_HEAP_HOOKS 1
#endif
#endif
#ifdef QV_PIV_HEAP_HOOKS
// The sanitizers' allocator interface (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*taken)(const volatile void*, size_t),
                                                        void (*given)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
#endif

namespace {

// The bytes a stretch of work adds to the heap at its peak and still holds at its end.  Under
// the sanitizers their allocator's hooks count every block taken and given back (what their
// quarantine keeps of freed blocks is theirs, not the program's); elsewhere the resident set
// of the process, its peak restarted at the beginning.
struct HeapWatch {
#ifdef QV_PIV_HEAP_HOOKS
  static inline std::atomic<int64_t> live{0}, peak{0};
  static inline std::atomic<int32_t> on{0};
  static void Taken(const volatile void*, size_t size)
  {
    if (!on.load(std::memory_order_relaxed)) return;
    const int64_t now = live.fetch_add(int64_t(size)) + int64_t(size);
    int64_t p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
  }
  static void Given(const volatile void* block)
  {
    if (on.load(std::memory_order_relaxed)) live.fetch_sub(int64_t(__sanitizer_get_allocated_size(block)));
  }
  void Start()
  {
    static const int installed = __sanitizer_install_malloc_and_free_hooks(Taken, Given);
    ASSERT_NE(installed, 0);
    live.store(0);
    peak.store(0);
    on.store(1);
  }
  void Stop(int64_t* added, int64_t* held)
  {
    on.store(0);
    *added = peak.load();
    *held = live.load();
  }
#else
  int64_t before = 0;
  static int64_t Status(const char* field) { return ProcStatusBytes("/proc/self/status", field); }
  void Start()
  {
    before = Status("VmRSS");
    ASSERT_GT(before, 0);
    FILE* f = fopen("/proc/self/clear_refs", "w");  // "5": the peak restarts at the resident set
    ASSERT_NE(f, nullptr);
    fputs("5", f);
    ASSERT_EQ(fclose(f), 0);
  }
  void Stop(int64_t* added, int64_t* held)
  {
    *added = Status("VmHWM") - before;
    *held = Status("VmRSS") - before;
  }
#endif
};

}  // namespace

// A 1024 x 768 gray pair at cell 8 with the big pattern: 11,844 cells of 16 x 16 pixels, two
// pictures of 768 KB.  The pair adds at most the size of its pictures and some 4 MB for its
// records and the matching's planes, at its peak and after it; when every cell's pattern was a
// picture of its own in a block of a page and more, all cut before the matching began, the
// pair took some 50 MB at its peak.
TEST(PivMemory, APairAddsAboutItsPicturesNotAPagePerCell)
{
  StartWorkerPool();
  const int32_t w = 1024, h = 768;
  std::vector<CImgBuff*> frames = Shifted(w, h, 2, 2, 1);
  {
    // The matching's planes and the pool's threads exist after a first small pair.
    std::vector<CImgBuff*> small = Shifted(96, 96, 2, 2, 1);
    CFlowData field;
    ASSERT_EQ(1, field.CreateForImage(95, 95, 8, 2));
    PairVectors(small[0], small[1], 1, 0, &field, 1);
    FreeFrames(small);
  }
  CFlowData field;
  ASSERT_EQ(1, field.CreateForImage(w - 1, h - 1, 8, 2));
  std::vector<FlowVector> v;
  v.reserve(size_t(field.Nx()) * size_t(field.Ny()));
  const int64_t pictures = int64_t(w) * h, bound = pictures + (int64_t(4) << 20);
  HeapWatch watch;
  ASSERT_NO_FATAL_FAILURE(watch.Start());
  PivJob job;
  job.previous = frames[0];
  job.current = frames[1];
  job.scene = 1;
  job.method = 0;
  job.large = 1;
  job.field = &field;
  CLfPiv::WorkerBody(&job);
  int64_t added = 0, held = 0;
  watch.Stop(&added, &held);
  printf("%lld KB added at the peak, %lld KB held after the pair\n", (long long)added / 1024, (long long)held / 1024);
  EXPECT_EQ(1, job.result.load());
  EXPECT_LE(added, bound) << "peak " << added / 1024 << " KB added, pictures of " << pictures / 1024 << " KB, "
                          << field.Nx() * field.Ny() << " cells";
  EXPECT_LE(held, bound) << "after the pair " << held / 1024 << " KB held";
  // The pair was computed: its texture moved by (2, 1) everywhere.
  int64_t exact = 0;
  for (int32_t y = 0; y < field.Ny(); ++y)
    for (int32_t x = 0; x < field.Nx(); ++x) {
      const FlowVector* f = field.GetVector(x, y, 1);
      exact += f->dx == 2.0 && f->dy == 1.0;
    }
  EXPECT_EQ(int64_t(field.Nx()) * field.Ny(), exact);
  FreeFrames(frames);
}
