// track2d_overlay_bench.cpp - one overlay pass of the 2D tracking tool over the real main
// window (640 x 500, a 640 x 480 picture at zoom 1, the "regist" page) after LOAD of a track
// file of 40 bytes that declares the header's cap of 2^20 IDs and no scene: every target on
// the one box at (-5, -5), its outline and its pile of numbers.  With the ID numbers off and
// on (the default); the pass waits for the GPU (glFinish), so the time counts the drawing.
// Then the same pass after LOAD of a file of one scene whose 256 or 2^20 points are spread over
// a 320 x 240 picture (numbers on, the "regist" page and the "edit" page with its crosses): what
// the view can show bounds what 2^20 draw, and the rest of their cost is the walk over them.
// Then the traces and whole traces of 256, 2^16 and 2^18 IDs on random walks over 100 scenes,
// fitted and at 1600 %, after a menu, a zoom or a key; and the same on the "track" page for whole
// traces of other shapes in files of the same size (segments through the centre, across the
// picture, far off it, long crossing lines, IDs in few scenes), with the process's peak memory,
// and the first pass after the tick of "all scene" alone.
// Needs an X display (scripts/bench starts Xvfb without one) and the tests' scripted host (a
// tree built with the tests).
#include <benchmark/benchmark.h>

#ifdef QV_HAVE_TESTHOST
#include "bench/measure/overlay_bench.h"
#include "measure/track2d.h"
#endif

namespace {

#ifdef QV_HAVE_TESTHOST

using overlaybench::Folder;

// The 2D tracking tool with the file loaded (LOAD's own path after the chooser).
CLfTrack2d* LoadTracker(CTestHost& host, const std::string& file)
{
  auto* f = new CLfTrack2d;
  if (!host.AddFilter(f, nullptr)) return nullptr;
  return f->LoadP2dPath(file.c_str()) ? f : nullptr;
}

void BM_Track2dOverlayLargestIdCount(benchmark::State& state)
{
  Folder folder;
  overlaybench::WithLoadedTool(state, folder, 640, 480, LoadTracker, [&](CMainScreen& screen, CTestHost& host, CLfTrack2d& f) {
    f.m_dispId.m_checked = int32_t(state.range(0));
    for (auto _ : state) {
      if (!screen.BeginDraw()) {
        state.SkipWithError("no drawing section");
        break;
      }
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      host.DrawOverlays(&screen, screen.m_font, 0, 20, 639, 499, 0, 0, 639, 479, 1);
      glDisable(GL_BLEND);
      glFinish();
      screen.EndDraw(0);
    }
    state.counters["targets"] = double(f.trackCount);
  });
  state.SetLabel(state.range(0) ? "numbers on" : "numbers off");
}
BENCHMARK(BM_Track2dOverlayLargestIdCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(0) targets spread over a 320 x 240 picture (a fixed scatter, about 14 a pixel at 2^20),
// the "regist" page (range(1) 0) or the "edit" page (1).
void BM_Track2dOverlaySpread(benchmark::State& state)
{
  Folder folder(overlaybench::SpreadPoints(size_t(state.range(0)), 320, 240));
  overlaybench::WithLoadedTool(state, folder, 320, 240, LoadTracker, [&](CMainScreen& screen, CTestHost& host, CLfTrack2d& f) {
    // The page as its tab's callback would set it; the pass reads only the current page.
    f.m_tab.m_currentPage = state.range(1) ? CLfTrack2d::kPageEdit : CLfTrack2d::kPageRegist;
    overlaybench::TimedPasses(state, screen, host, 320, 240);
    state.counters["targets"] = double(f.trackCount);
  });
  state.SetLabel(state.range(1) ? "edit page" : "regist page");
}
BENCHMARK(BM_Track2dOverlaySpread)
    ->Args({256, 0})
    ->Args({1 << 20, 0})
    ->Args({256, 1})
    ->Args({1 << 20, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// range(0) IDs on random walks of 1.5 pixels a scene over 100 scenes of a 512 x 512 picture,
// the "edit" page with "all scene" (range(3) 1) or the default trace of 10 scenes (0), the view
// fitted (range(1) 0) or at 1600 % (1), each pass after the action range(2) says
// (overlay_bench.h).
void BM_Track2dWholeTraces(benchmark::State& state)
{
  constexpr int32_t kSize = 512, kScenes = 100;
  const auto place = overlaybench::ViewPlace(state.range(1));
  Folder folder(overlaybench::RandomWalks(size_t(state.range(0)), kScenes, kSize, kSize, 1.5), kScenes);
  auto body = [&](CMainScreen& screen, CTestHost& host, CLfTrack2d& f) {
    f.m_tab.m_currentPage = CLfTrack2d::kPageEdit;
    f.m_lineAll.m_checked = int32_t(state.range(3));
    host.SeekFrame(50);
    overlaybench::TimedViewPasses(state, screen, host, kSize, place, overlaybench::ViewAction(state.range(2)));
    state.counters["ids"] = double(f.table.header.ids);
    state.counters["visited"] = double(f.m_linePlan.Visited());
    state.counters["planned"] = double(f.m_linePlan.Planned());
    state.counters["drawn"] = double(f.m_linePlan.Drawn());
  };
  overlaybench::WithLoadedTool(state, folder, kSize, kSize, LoadTracker, body, kScenes);
  state.SetLabel(overlaybench::ViewLabel(state.range(3) ? "whole traces" : "traces", place, state.range(2)));
}
BENCHMARK(BM_Track2dWholeTraces)
    ->ArgsProduct({{256, 1 << 16, 1 << 18}, {0, 1}, {0, 1, 2}, {1}})
    ->ArgsProduct({{256, 1 << 16, 1 << 18}, {0, 1}, {2}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The whole traces of range(1) IDs over 100 scenes of a 512 x 512 picture in the shape range(0)
// (overlay_bench.h: random walks, through the centre, spanning, far off, crossing lines, few
// scenes), on the "track" page with "all scene", fitted (range(2) 0), at 1600 % (1) or fitted in
// a main window of 1000 x 800 (2, above 100 %), each pass after the action range(3) says.  The
// process's peak resident memory from the load on (the file written before it) is the counter
// peak_MB, what it held before the load base_MB.
void BM_Track2dWholeTraceShapes(benchmark::State& state)
{
  constexpr int32_t kSize = 512, kScenes = 100;
  const auto place = overlaybench::ViewPlace(state.range(2));
  Folder folder(overlaybench::ShapedTracks(state.range(0), size_t(state.range(1)), kScenes, kSize), kScenes);
  const bool peakOwn = overlaybench::ResetPeakMemory();
  const double base = overlaybench::StatusMegabytes("VmRSS");
  auto body = [&](CMainScreen& screen, CTestHost& host, CLfTrack2d& f) {
    f.m_tab.m_currentPage = CLfTrack2d::kPageTrack;
    f.m_lineAll.m_checked = 1;
    host.SeekFrame(50);
    overlaybench::TimedViewPasses(state, screen, host, kSize, place, overlaybench::ViewAction(state.range(3)));
    state.counters["ids"] = double(f.table.header.ids);
    state.counters["visited"] = double(f.m_linePlan.Visited());
    state.counters["planned"] = double(f.m_linePlan.Planned());
    state.counters["drawn"] = double(f.m_linePlan.Drawn());
  };
  overlaybench::WithLoadedTool(state, folder, kSize, kSize, LoadTracker, body, kScenes,
                               place);
  state.counters["base_MB"] = base;
  state.counters["peak_MB"] = peakOwn ? overlaybench::StatusMegabytes("VmHWM") : -1;
  state.SetLabel(overlaybench::ViewLabel(overlaybench::ShapeName(state.range(0)), place, state.range(3)));
}
BENCHMARK(BM_Track2dWholeTraceShapes)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1 << 16, 1 << 18}, {0, 1, 2, 3, 4, 5}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The first pass of whole traces after the tick of "all scene" on the "track" page, fitted, at
// scene 50: the filing of every segment and the first plan.  Each timed pass follows LOAD of the
// file again (untimed) on the "regist" page, which draws no traces: range(1) IDs over 100
// scenes of a 512 x 512 picture in the shape range(0).  The untimed pass before them draws the
// "regist" page.
void BM_Track2dFirstWholeTracesPass(benchmark::State& state)
{
  constexpr int32_t kSize = 512, kScenes = 100;
  Folder folder(overlaybench::ShapedTracks(state.range(0), size_t(state.range(1)), kScenes, kSize), kScenes);
  const bool peakOwn = overlaybench::ResetPeakMemory();
  const double base = overlaybench::StatusMegabytes("VmRSS");
  auto body = [&](CMainScreen& screen, CTestHost& host, CLfTrack2d& f) {
    f.m_tab.m_currentPage = CLfTrack2d::kPageRegist;
    f.m_lineAll.m_checked = 0;
    host.SeekFrame(50);
    overlaybench::TimedDrawing(
        state, screen,
        [&](int64_t pass) {
          if (pass == 0) return;
          f.m_tab.m_currentPage = CLfTrack2d::kPageRegist;
          f.m_lineAll.m_checked = 0;
          if (!f.LoadP2dPath(folder.file.c_str())) state.SkipWithError("not loaded again");
          host.SeekFrame(50);
          f.m_tab.m_currentPage = CLfTrack2d::kPageTrack;
          f.m_lineAll.m_checked = 1;
        },
        [](int64_t) {},
        [&](int64_t) { host.DrawOverlays(&screen, screen.m_font, 0, 20, 479, 499, 0, 0, kSize - 1, kSize - 1, 0); });
    state.counters["segments"] = double(f.m_lineIndex.Count());
    state.counters["visited"] = double(f.m_linePlan.Visited());
    state.counters["planned"] = double(f.m_linePlan.Planned());
  };
  overlaybench::WithLoadedTool(state, folder, kSize, kSize, LoadTracker, body, kScenes);
  state.counters["base_MB"] = base;
  state.counters["peak_MB"] = peakOwn ? overlaybench::StatusMegabytes("VmHWM") : -1;
  state.SetLabel(overlaybench::ShapeName(state.range(0)));
}
BENCHMARK(BM_Track2dFirstWholeTracesPass)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1 << 16, 1 << 18}})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
