// track_menu_bench.cpp - a popup menu opened over the trackers' views, and each view's whole
// work.  The particle tracker and the 2D tracker ("track" page) with whole tracks ("all
// scene") and their numbers, of random walks or a fan (overlay_bench.h) over 100 scenes of a
// 512 x 512 picture, in a real main window of 1000 x 800 or 1600 x 1200 (and for the whole work
// 640 x 500, and the fan's kin: several fans, the format's extreme values), the picture fitted or
// at 25 %:
// BM_PtvMenu and BM_Track2dMenu, each in two modes:
//   menu               a click on a menu title until its popup has shown: the press's redraw
//                      of the view (the title highlighted), then the popup made, mapped and
//                      drawn (FgPopupMenu, closed as soon as it shows).  Idle: the view's work
//                      done; at work: the next scene shown and one idle step of its work done
//                      (the click comes while the view still works).  The goal: 0.2 s idle,
//                      0.5 s at work.
//   whole work         the next scene until the view is whole: every pass the program draws
//                      (the first for the scene, then one per idle step), to be set against
//                      random walks' at the same size and zoom; the counter scene_ms, the
//                      first pass alone (the next scene's key answered on the screen).
// Needs an X display (scripts/bench starts Xvfb without one) and the tests' scripted host (a
// tree built with the tests).
#include <benchmark/benchmark.h>

#include <chrono>

#ifdef QV_HAVE_TESTHOST
#include "bench/measure/overlay_bench.h"
#include "measure/ptv.h"
#include "measure/track2d.h"
#include "toolkit/menu.h"
#endif

namespace {

#ifdef QV_HAVE_TESTHOST

using Clock = std::chrono::steady_clock;

constexpr int32_t kSize = 512, kScenes = 100;

// Where the picture lies (range(2) of the cases).
enum MenuPlace : int64_t {
  kFitted1000 = 0,
  kQuarter1000 = 1,
  kFitted1600 = 2,
  kQuarter1600 = 3,
  kFitted640 = 4,
  kQuarter640 = 5
};

overlaybench::ViewPlace WindowPlace(int64_t place)
{
  return place >= kFitted640 ? overlaybench::kFitted
         : place < kFitted1600 ? overlaybench::kFittedLarge
                               : overlaybench::kFittedMax;
}

// One pass of the chain's overlays over the view as the main window shows it.
void ViewPass(CMainScreen& screen, CTestHost& host, int64_t place)
{
  switch (place) {
    case kFitted1000:
      host.DrawOverlays(&screen, screen.m_font, 38, 22, 38 + 737, 22 + 737, 0, 0, kSize - 1, kSize - 1, 0);
      break;
    case kFitted1600:
      host.DrawOverlays(&screen, screen.m_font, 138, 22, 138 + 1137, 22 + 1137, 0, 0, kSize - 1, kSize - 1, 0);
      break;
    case kFitted640:
      host.DrawOverlays(&screen, screen.m_font, 0, 20, 479, 499, 0, 0, kSize - 1, kSize - 1, 0);
      break;
    default:
      // 25 %: the picture a quarter of its size from the view's corner.
      host.DrawOverlays(&screen, screen.m_font, 0, 20, kSize / 4 - 1, 20 + kSize / 4 - 1, 0, 0, kSize - 1, kSize - 1,
                        -4);
      break;
  }
}

// A pass over the window cleared to black, blending on as the view has it, up to glFinish;
// the window shown (swapped) as the program's redraw shows it.  False without a drawing section.
bool WindowPass(CMainScreen& screen, CTestHost& host, int64_t place)
{
  if (!screen.BeginDraw()) return false;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  ViewPass(screen, host, place);
  glDisable(GL_BLEND);
  glFinish();
  screen.EndDraw(1);
  return true;
}

// The passes the program draws while the view works, each after the idle moment that asks for
// it, until no work is left; their count.
int64_t IdlePasses(CMainScreen& screen, CTestHost& host, int64_t place, int64_t most = INT64_MAX)
{
  int64_t passes = 0;
  while (FgIdleTasksQueued() > 0 && passes < most) {
    // What the server sent meanwhile read first, as the program's loop does before it is idle:
    // a message left waiting would end each idle step early.
    FgPumpMessages();
    FgRunIdleTasks();
    if (!WindowPass(screen, host, place)) break;
    ++passes;
  }
  return passes;
}

Clock::time_point g_shown;
void PopupShown(CFgUIMenuCtrl* root)
{
  if (root->m_done) return;
  g_shown = Clock::now();
  root->m_done = 1;  // closed as soon as it shows
}

template <typename Tool>
void MenuCase(benchmark::State& state, Tool* (*load)(CTestHost&, const std::string&),
              void (*show)(Tool&))
{
  const int64_t shape = state.range(0), place = state.range(2), mode = state.range(3);
  overlaybench::Folder folder(overlaybench::ShapedTracks(shape, size_t(state.range(1)), kScenes, kSize), kScenes);
  auto body = [&](CMainScreen& screen, CTestHost& host, Tool& tool) {
    show(tool);
    int64_t scene = 40;
    host.SeekFrame(uint64_t(scene));
    // The first picture and all its work, untimed: the font's pages, the filing.
    WindowPass(screen, host, place);
    IdlePasses(screen, host, place);
    FgSetPopupMenuHook(&PopupShown);
    double longest = 0, steps = 0, count = 0, firstPass = 0;
    for (auto _ : state) {
      if (mode >= 1) {
        scene = 40 + (scene - 39) % 20;
        host.SeekFrame(uint64_t(scene));
      }
      if (mode == 1) {
        // The next scene shown and one step of its work: the click comes while it works.
        WindowPass(screen, host, place);
        IdlePasses(screen, host, place, 1);
      }
      if (mode <= 1) {
        const auto start = Clock::now();
        // The press on the title: the main window drawn again for its highlight.
        if (!WindowPass(screen, host, place)) {
          state.SkipWithError("no drawing section");
          break;
        }
        // The release: the popup.
        g_shown = Clock::time_point{};
        FgPopupMenu(L"Open\t1\nClose\t2\nSave\t3\n", 40, 40, &screen, &screen, -1);
        if (g_shown == Clock::time_point{}) {
          state.SkipWithError("no popup shown");
          break;
        }
        const double seconds = std::chrono::duration<double>(g_shown - start).count();
        state.SetIterationTime(seconds);
        longest = std::max(longest, seconds);
        // What the view still has to do, untimed, so that every click finds the same.
        IdlePasses(screen, host, place);
      } else {
        // The whole work of the next scene: the scene's pass (the key's effect shown), then
        // each idle step's.
        const auto start = Clock::now();
        WindowPass(screen, host, place);
        firstPass += std::chrono::duration<double>(Clock::now() - start).count();
        steps += double(IdlePasses(screen, host, place));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      }
      ++count;
    }
    FgSetPopupMenuHook(nullptr);
    if (mode <= 1) state.counters["longest_ms"] = longest * 1000;
    else {
      state.counters["steps"] = count > 0 ? steps / count : 0;
      state.counters["scene_ms"] = count > 0 ? firstPass / count * 1000 : 0;
    }
  };
  overlaybench::WithLoadedTool(state, folder, kSize, kSize, load, body, kScenes, WindowPlace(place));
  static const char* const kPlaces[] = {"fitted in 1000 x 800", "25 % in 1000 x 800", "fitted in 1600 x 1200",
                                        "25 % in 1600 x 1200",  "fitted in 640 x 500", "25 % in 640 x 500"};
  static const char* const kModes[] = {"menu idle", "menu at work", "whole work"};
  state.SetLabel(std::string(overlaybench::ShapeName(shape)) + ", " + kPlaces[place] + ", " + kModes[mode]);
}

CLfPtv* LoadPtv(CTestHost& host, const std::string& file)
{
  auto* p = new CLfPtv;
  if (!host.AddFilter(p, nullptr)) return nullptr;
  FILE* in = fopen(file.c_str(), "rb");
  const bool read = in && p->ReadP2d(in);
  if (in) fclose(in);
  if (!read) return nullptr;
  p->RebuildIndex();
  p->RebuildIdList();
  return p;
}

CLfTrack2d* LoadTrack2d(CTestHost& host, const std::string& file)
{
  auto* f = new CLfTrack2d;
  if (!host.AddFilter(f, nullptr)) return nullptr;
  return f->LoadP2dPath(file.c_str()) ? f : nullptr;
}

// range(0) shape (0 random walks, 6 fan, 9 several fans, 10 extreme values), range(1) IDs,
// range(2) MenuPlace, range(3) 0 menu idle, 1 menu at work, 2 whole work.
void BM_PtvMenu(benchmark::State& state)
{
  MenuCase<CLfPtv>(state, LoadPtv, [](CLfPtv& p) {
    p.m_lineAll.m_checked = 1;
    p.m_dispId.m_checked = 1;
  });
}

void BM_Track2dMenu(benchmark::State& state)
{
  MenuCase<CLfTrack2d>(state, LoadTrack2d, [](CLfTrack2d& f) {
    f.m_tab.m_currentPage = CLfTrack2d::kPageTrack;
    f.m_lineAll.m_checked = 1;
    f.m_dispId.m_checked = 1;
  });
}

BENCHMARK(BM_PtvMenu)
    ->ArgsProduct({{overlaybench::kRandomWalks, overlaybench::kFan}, {1 << 16}, {0, 1, 2, 3}, {0, 1}})
    ->ArgsProduct({{overlaybench::kRandomWalks, overlaybench::kFan, overlaybench::kSeveralFans, overlaybench::kExtremes},
                   {1 << 16},
                   {0, 1, 2, 3, 4, 5},
                   {2}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Track2dMenu)
    ->ArgsProduct({{overlaybench::kRandomWalks, overlaybench::kFan}, {1 << 16}, {0, 1, 2, 3}, {0, 1}})
    ->ArgsProduct({{overlaybench::kRandomWalks, overlaybench::kFan, overlaybench::kSeveralFans, overlaybench::kExtremes},
                   {1 << 16},
                   {0, 1, 2, 3, 4, 5},
                   {2}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace
