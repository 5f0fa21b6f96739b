// ptv_view_bench.cpp - one redraw of the particle tracking tool's view over the real main
// window (640 x 500, a 320 x 240 picture at zoom 1, the "track" page, "ALL" chosen, numbers
// on) after LOAD of a track file of one scene: 256 or 2^20 points spread over the picture
// (about 14 a pixel at 2^20), or 2^20 on one place.  What the view can show bounds what 2^20
// draw, and the rest of their cost is the walk over them.  Then the whole tracks and trails of
// 256, 2^16 and 2^18 random walks over 100 scenes, fitted and at 1600 %, after a menu, a zoom
// or a key; and the filing of their segments that the first such pass does.  Then the same
// for whole tracks of other shapes in files of the same size (segments through the centre,
// across the picture, far off it, long crossing lines, IDs in few scenes), with the process's
// peak memory, and the first pass after the tick of "all scene" alone.  Each pass is timed
// alone, up to glFinish, so the time counts the drawing.  Needs an X display (scripts/bench
// starts Xvfb without one) and the tests' scripted host (a tree built with the tests).
#include <benchmark/benchmark.h>

#include <chrono>

#ifdef QV_HAVE_TESTHOST
#include "bench/measure/overlay_bench.h"
#include "measure/ptv.h"
#endif

namespace {

#ifdef QV_HAVE_TESTHOST

// LOAD's own steps after the chooser, on the tool p.
bool LoadAgain(CLfPtv& p, const std::string& file) {
  FILE* in = fopen(file.c_str(), "rb");
  const bool read = in && p.ReadP2d(in);
  if (in) fclose(in);
  if (!read) return false;
  p.RebuildIndex();
  p.RebuildIdList();
  return true;
}

// The particle tracking tool with the file loaded.
CLfPtv* LoadTracks(CTestHost& host, const std::string& file) {
  auto* p = new CLfPtv;
  if (!host.AddFilter(p, nullptr)) return nullptr;
  return LoadAgain(*p, file) ? p : nullptr;
}

// range(0) tracks, spread over the picture (range(1) 0) or all on one place (1).
void BM_PtvViewRedraw(benchmark::State& state) {
  std::vector<P2dPoint> points = overlaybench::SpreadPoints(size_t(state.range(0)), 320, 240);
  if (state.range(1)) points.assign(points.size(), {160.0, 120.0});
  overlaybench::Folder folder(points);
  auto body = [&](CMainScreen& screen, CTestHost& host, CLfPtv& p) {
    overlaybench::TimedPasses(state, screen, host, 320, 240);
    state.counters["tracks"] = double(p.m_data.IdCount());
  };
  overlaybench::WithLoadedTool(state, folder, 320, 240, LoadTracks, body);
  state.SetLabel(state.range(1) ? "on one place" : "spread");
}
BENCHMARK(BM_PtvViewRedraw)
    ->Args({256, 0})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// range(0) random walks of 1.5 pixels a scene over 100 scenes of a 512 x 512 picture, "all
// scene" (range(3) 1) or the default trail of 10 scenes (0), the view fitted (range(1) 0) or at
// 1600 % (1), each pass after the action range(2) says (overlay_bench.h).
void BM_PtvWholeTracks(benchmark::State& state) {
  constexpr int32_t kSize = 512, kScenes = 100;
  const auto place = overlaybench::ViewPlace(state.range(1));
  overlaybench::Folder folder(overlaybench::RandomWalks(size_t(state.range(0)), kScenes, kSize, kSize, 1.5), kScenes);
  auto body = [&](CMainScreen& screen, CTestHost& host, CLfPtv& p) {
    p.m_lineAll.m_checked = int32_t(state.range(3));
    host.SeekFrame(50);
    overlaybench::TimedViewPasses(state, screen, host, kSize, place, overlaybench::ViewAction(state.range(2)));
    state.counters["tracks"] = double(p.m_data.IdCount());
    state.counters["visited"] = double(p.m_linePlan.Visited());
    state.counters["planned"] = double(p.m_linePlan.Planned());
    state.counters["drawn"] = double(p.m_linePlan.Drawn());
  };
  overlaybench::WithLoadedTool(state, folder, kSize, kSize, LoadTracks, body, kScenes);
  state.SetLabel(overlaybench::ViewLabel(state.range(3) ? "whole tracks" : "trails", place, state.range(2)));
}
BENCHMARK(BM_PtvWholeTracks)
    ->ArgsProduct({{256, 1 << 16, 1 << 18}, {0, 1}, {0, 1, 2}, {1}})
    ->ArgsProduct({{256, 1 << 16, 1 << 18}, {0, 1}, {2}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The whole tracks of range(1) IDs over 100 scenes of a 512 x 512 picture in the shape range(0)
// (overlay_bench.h: random walks, through the centre, spanning, far off, crossing lines, few
// scenes), "all scene" ticked, fitted (range(2) 0), at 1600 % (1) or fitted in a main window
// of 1000 x 800 (2, above 100 %), each pass after the action range(3) says.  The process's peak
// resident memory from the load on (the file written before it) is the counter peak_MB, what it
// held before the load base_MB.
void BM_PtvWholeTrackShapes(benchmark::State& state) {
  constexpr int32_t kSize = 512, kScenes = 100;
  const auto place = overlaybench::ViewPlace(state.range(2));
  overlaybench::Folder folder(overlaybench::ShapedTracks(state.range(0), size_t(state.range(1)), kScenes, kSize),
                              kScenes);
  const bool peakOwn = overlaybench::ResetPeakMemory();
  const double base = overlaybench::StatusMegabytes("VmRSS");
  auto body = [&](CMainScreen& screen, CTestHost& host, CLfPtv& p) {
    p.m_lineAll.m_checked = 1;
    host.SeekFrame(50);
    overlaybench::TimedViewPasses(state, screen, host, kSize, place, overlaybench::ViewAction(state.range(3)));
    state.counters["tracks"] = double(p.m_data.IdCount());
    state.counters["visited"] = double(p.m_linePlan.Visited());
    state.counters["planned"] = double(p.m_linePlan.Planned());
    state.counters["drawn"] = double(p.m_linePlan.Drawn());
  };
  overlaybench::WithLoadedTool(state, folder, kSize, kSize, LoadTracks, body, kScenes,
                               place);
  state.counters["base_MB"] = base;
  state.counters["peak_MB"] = peakOwn ? overlaybench::StatusMegabytes("VmHWM") : -1;
  state.SetLabel(overlaybench::ViewLabel(overlaybench::ShapeName(state.range(0)), place, state.range(3)));
}
BENCHMARK(BM_PtvWholeTrackShapes)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1 << 16, 1 << 18}, {0, 1, 2, 3, 4, 5}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The first pass of whole tracks after the tick of "all scene", fitted, at scene 50: the
// filing of every segment and the first plan.  Each timed pass follows LOAD of the file again
// (untimed) with the box unticked before: range(1) IDs over 100 scenes of a 512 x 512 picture
// in the shape range(0).  The untimed pass before them draws scene 0, where no trail asks for
// the segments.
void BM_PtvFirstWholeTracksPass(benchmark::State& state) {
  constexpr int32_t kSize = 512, kScenes = 100;
  overlaybench::Folder folder(overlaybench::ShapedTracks(state.range(0), size_t(state.range(1)), kScenes, kSize),
                              kScenes);
  const bool peakOwn = overlaybench::ResetPeakMemory();
  const double base = overlaybench::StatusMegabytes("VmRSS");
  auto body = [&](CMainScreen& screen, CTestHost& host, CLfPtv& p) {
    p.m_lineAll.m_checked = 0;
    host.SeekFrame(0);
    overlaybench::TimedDrawing(
        state, screen,
        [&](int64_t pass) {
          if (pass == 0) return;
          p.m_lineAll.m_checked = 0;
          if (!LoadAgain(p, folder.file)) state.SkipWithError("not loaded again");
          host.SeekFrame(50);
          p.m_lineAll.m_checked = 1;
        },
        [](int64_t) {},
        [&](int64_t) { host.DrawOverlays(&screen, screen.m_font, 0, 20, 479, 499, 0, 0, kSize - 1, kSize - 1, 0); });
    state.counters["segments"] = double(p.m_lineIndex.Count());
    state.counters["visited"] = double(p.m_linePlan.Visited());
    state.counters["planned"] = double(p.m_linePlan.Planned());
  };
  overlaybench::WithLoadedTool(state, folder, kSize, kSize, LoadTracks, body, kScenes);
  state.counters["base_MB"] = base;
  state.counters["peak_MB"] = peakOwn ? overlaybench::StatusMegabytes("VmHWM") : -1;
  state.SetLabel(overlaybench::ShapeName(state.range(0)));
}
BENCHMARK(BM_PtvFirstWholeTracksPass)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1 << 16, 1 << 18}})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The first pass after LOAD or a tick of "all scene" files every segment of the tracks shown
// (range(0) random walks over 100 scenes of a 512 x 512 picture): that filing alone.
void BM_PtvLineIndexBuild(benchmark::State& state) {
  constexpr int32_t kSize = 512, kScenes = 100;
  overlaybench::Folder folder(overlaybench::RandomWalks(size_t(state.range(0)), kScenes, kSize, kSize, 1.5), kScenes);
  auto body = [&](CMainScreen&, CTestHost&, CLfPtv& p) {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      if (p.BuildLineIndex() != TrackLineProgress::kWhole) state.SkipWithError("no memory for the index");
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["segments"] = double(p.m_lineIndex.Count());
  };
  overlaybench::WithLoadedTool(state, folder, kSize, kSize, LoadTracks, body, kScenes);
}
BENCHMARK(BM_PtvLineIndexBuild)->Arg(256)->Arg(1 << 16)->Arg(1 << 18)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
