// track2d_overlay_bench.cpp - one overlay pass of the 2D tracking tool over the real main
// window (640 x 500, a 640 x 480 picture at zoom 1, the "regist" page) after LOAD of a track
// file of 40 bytes that declares the header's cap of 2^20 IDs and no scene: every target on
// the one box at (-5, -5), its outline and its pile of numbers.  With the ID numbers off and
// on (the default); the pass waits for the GPU (glFinish), so the time counts the drawing.
// Then the same pass after LOAD of a file of one scene whose 256 or 2^20 points are spread over
// a 320 x 240 picture (numbers on, the "regist" page and the "edit" page with its crosses): what
// the view can show bounds what 2^20 draw, and the rest of their cost is the walk over them.
// Needs an X display (scripts/bench starts Xvfb without one) and the tests' scripted host (a
// tree built with the tests).
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef QV_HAVE_TESTHOST
#include "app/config.h"
#include "app/mainscreen.h"
#include "core/parallel.h"
#include "measure/p2d.h"
#include "measure/track2d.h"
#include "tests/app/testhost.h"
#endif

namespace {

#ifdef QV_HAVE_TESTHOST

// A folder of its own with the track file; the settings file goes there too.  Without points
// the file declares the cap of IDs and no scene; with them, one scene of those points.
struct Folder {
  std::string path, file;
  bool ok = false;
  explicit Folder(const std::vector<P2dPoint>& points = {}) {
    char pattern[] = "/tmp/qv_track2d_overlay_bench_XXXXXX";
    if (!mkdtemp(pattern)) return;
    path = pattern;
    file = path + "/cap.p2d";
    FILE* out = fopen(file.c_str(), "wb");
    const uint32_t ids = points.empty() ? P2dMaxCount : uint32_t(points.size());
    const P2dHeader header = {{'P', '2', 'D', 0}, P2dByteOrderNative, P2dVersion, ids, points.empty() ? 0u : 1u};
    const P2dCalibration calibration = {1.0, 1, {}};
    ok = out && WriteP2dHeader(out, &header) && WriteP2dCalibration(out, &calibration) &&
         (points.empty() || WriteP2dPoints(out, points.size(), points.data()));
    if (out && fclose(out) != 0) ok = false;
  }
  ~Folder() {
    if (!path.empty()) (void)!std::system(("rm -rf '" + path + "'").c_str());
  }
};

// The 2D tracking tool over a still of width x height in a window of its own, with the folder's
// track file loaded; body(screen, host, tool) then runs the iterations.  What fails is the
// benchmark's error.
template <typename Body>
void WithLoadedTool(benchmark::State& state, const Folder& folder, int32_t width, int32_t height, Body body)
{
  if (!folder.ok) {
    state.SkipWithError("no track file");
    return;
  }
  StartWorkerPool();
  const std::wstring config(folder.path.begin(), folder.path.end());
  SetConfigFilePathForTesting((config + L"/quorvix_duvu.cfg").c_str());
  {
    CMainScreen screen;
    CTestHost host;
    host.SetLanguage(L"en");
    CImgBuff still;
    still.Allocate(width, height, ImgFormatRgb24);
    host.SetStill(still);
    auto* f = new CLfTrack2d;
    if (!screen.Create(-1, -1, 640, 500, L"overlay bench", FgStyleDialog, nullptr) || !host.AddFilter(f, nullptr) ||
        !f->LoadP2dPath(folder.file.c_str())) {
      state.SkipWithError("no window or not loaded");
    } else {
      body(screen, host, *f);
      state.counters["targets"] = double(f->trackCount);
    }
  }
  SetConfigFilePathForTesting(nullptr);
}

void BM_Track2dOverlayLargestIdCount(benchmark::State& state)
{
  if (!PlatHasDisplay()) {
    state.SkipWithError("no X display");
    return;
  }
  Folder folder;
  WithLoadedTool(state, folder, 640, 480, [&](CMainScreen& screen, CTestHost& host, CLfTrack2d& f) {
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
  });
  state.SetLabel(state.range(0) ? "numbers on" : "numbers off");
}
BENCHMARK(BM_Track2dOverlayLargestIdCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(0) targets spread over a 320 x 240 picture (a fixed scatter, about 14 a pixel at 2^20),
// the "regist" page (range(1) 0) or the "edit" page (1).
void BM_Track2dOverlaySpread(benchmark::State& state)
{
  if (!PlatHasDisplay()) {
    state.SkipWithError("no X display");
    return;
  }
  std::vector<P2dPoint> points(size_t(state.range(0)));
  for (size_t i = 0; i < points.size(); ++i) points[i] = {double(i * 7919 % 320), double(i * 104729 % 240)};
  Folder folder(points);
  WithLoadedTool(state, folder, 320, 240, [&](CMainScreen& screen, CTestHost& host, CLfTrack2d& f) {
    // The page as its tab's callback would set it; the pass reads only the current page.
    f.m_tab.m_currentPage = state.range(1) ? CLfTrack2d::kPageEdit : CLfTrack2d::kPageRegist;
    for (auto _ : state) {
      if (!screen.BeginDraw()) {
        state.SkipWithError("no drawing section");
        break;
      }
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glFinish();
      // The pass alone: the window's own frame costs as much for any number of targets.
      const auto start = std::chrono::steady_clock::now();
      host.DrawOverlays(&screen, screen.m_font, 0, 20, 319, 259, 0, 0, 319, 239, 1);
      glFinish();
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      glDisable(GL_BLEND);
      screen.EndDraw(0);
    }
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
#endif

}  // namespace
