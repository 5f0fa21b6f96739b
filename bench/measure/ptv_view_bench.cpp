// ptv_view_bench.cpp - one redraw of the particle tracking tool's view over the real main
// window (640 x 500, a 320 x 240 picture at zoom 1, the "track" page, "ALL" chosen, numbers
// on) after LOAD of a track file of one scene: 256 or 2^20 points spread over the picture
// (about 14 a pixel at 2^20), or 2^20 on one place.  What the view can show bounds what 2^20
// draw, and the rest of their cost is the walk over them.  Each pass is timed alone, up to
// glFinish, so the time counts the drawing.  Needs an X display (scripts/bench starts Xvfb
// without one) and the tests' scripted host (a tree built with the tests).
#include <benchmark/benchmark.h>

#ifdef QV_HAVE_TESTHOST
#include "bench/measure/overlay_bench.h"
#include "measure/ptv.h"
#endif

namespace {

#ifdef QV_HAVE_TESTHOST

// The particle tracking tool with the file loaded (LOAD's own steps after the chooser).
CLfPtv* LoadTracks(CTestHost& host, const std::string& file) {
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
#endif

}  // namespace
