// ameasure_overlay_bench.cpp - one redraw of the auto measurement's marks over the real main
// window (640 x 500): the islands of a dotted picture (an island at every odd column of every
// odd row), 256 of them (32 x 32 pixels) or 2^20 (2048 x 2048), the picture fitted into a view
// of 480 x 480 or shown at 1600% from its corner (2^16, 512 x 512, for a figure between).  What the view can show bounds what 2^20
// draw, and the rest of their cost is the walk over them.  Each pass is timed alone, up to
// glFinish, so the time counts the drawing.  Needs an X display (scripts/bench starts Xvfb
// without one) and the tests' scripted host (a tree built with the tests).
#include <benchmark/benchmark.h>

#ifdef QV_HAVE_TESTHOST
#include <GL/gl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/config.h"
#include "app/mainscreen.h"
#include "bench/measure/overlay_bench.h"
#include "core/parallel.h"
#include "measure/ameasure.h"
#include "tests/app/testhost.h"
#endif

namespace {

#ifdef QV_HAVE_TESTHOST

// The filter with the islands of the dotted picture as its records; it measures nothing.
struct DottedAmeasure : CLfAmeasure {
  void Process(CImgBuff*, uint64_t, int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t) override {}
  bool SetDots(int32_t side) {
    const uint64_t count = uint64_t(side / 2) * uint64_t(side / 2);
    IslandRecord* r = ResizeResults(count);
    if (!r) return false;
    PlatformLockHold draw(FgDrawLock());
    m_recordScale = 1.0;
    m_recordAxisY = 1;
    m_recordHeight = side;
    for (uint64_t i = 0; i < count; ++i) {
      r[i].gravityX = double(2 * (i % uint64_t(side / 2)) + 1);
      r[i].gravityY = double(2 * (i / uint64_t(side / 2)) + 1);
    }
    return true;
  }
};

// range(0) islands; range(1) the zoom: 0 fitted into 480 x 480, else that zoom from the corner.
void BM_AmeasureOverlayRedraw(benchmark::State& state) {
  if (!PlatHasDisplay()) {
    state.SkipWithError("no X display");
    return;
  }
  const int32_t side = 2 * int32_t(std::lround(std::sqrt(double(state.range(0)))));
  const int32_t zoom = int32_t(state.range(1));
  char pattern[] = "/tmp/qv_ameasure_bench_XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string folder = pattern;
  StartWorkerPool();
  SetConfigFilePathForTesting(std::wstring(folder.begin(), folder.end()).append(L"/quorvix_duvu.cfg").c_str());
  {
    CMainScreen screen;
    CTestHost host;
    host.SetLanguage(L"en");
    CImgBuff still;
    still.Allocate(side, side, ImgFormatGray8);
    host.SetStill(still);
    auto* f = new DottedAmeasure;
    if (!screen.Create(-1, -1, 640, 500, L"auto measurement bench", FgStyleDialog, nullptr) ||
        !host.AddFilter(f, nullptr) || !f->SetDots(side)) {
      state.SkipWithError("no window or no records");
    } else {
      // The view from window (0, 20): fitted, 480 x 480 for the whole picture; zoomed, the
      // window's width and the rest of its height.
      const int32_t vx1 = zoom ? 639 : 479, vy1 = zoom ? 499 : 499;
      const int32_t ix1 = zoom ? (vx1 + 1) / zoom - 1 : side - 1, iy1 = zoom ? (vy1 - 20 + 1) / zoom - 1 : side - 1;
      overlaybench::TimedDrawing(state, screen, [](int64_t) {}, [&](int64_t) {
        host.DrawOverlays(&screen, screen.m_font, 0, 20, vx1, vy1, 0, 0, ix1, iy1, zoom);
      });
      state.counters["islands"] = double(f->m_recordCount);
    }
  }
  SetConfigFilePathForTesting(nullptr);
  (void)!std::system(("rm -rf '" + folder + "'").c_str());
  state.SetLabel(zoom ? std::to_string(100 * zoom) + "%" : "fitted");
}
BENCHMARK(BM_AmeasureOverlayRedraw)
    ->Args({256, 0})
    ->Args({1 << 16, 0})
    ->Args({1 << 20, 0})
    ->Args({256, 16})
    ->Args({1 << 16, 16})
    ->Args({1 << 20, 16})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
