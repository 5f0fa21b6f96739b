// flow_view_bench.cpp - one redraw of a vector field over the real main window (640 x 500):
// the PIV tool's "result" page over a field of 2^20 cells (1024 x 1024 cells of 8 pixels) or
// of 1,024 (32 x 32), each cell a vector of a smooth swirl, 1 to 6 pixels long, at the arrow
// zoom x3.0, with the grid; the picture fitted to the view (the large field's cells half a
// pixel apart, the small one's 14 pixels) or at 1600 % over the field's middle (a few dozen
// cells on the window).  Also the large field with "coloring cells".  What the screen can show
// bounds what a redraw draws, whatever the number of cells.  Each pass is timed alone, up to
// glFinish, so the time counts the drawing.  Needs an X display (scripts/bench starts Xvfb
// without one) and the tests' scripted host (a tree built with the tests).
#include <benchmark/benchmark.h>

#ifdef QV_HAVE_TESTHOST
#include <GL/gl.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <string>

#include "app/config.h"
#include "app/mainscreen.h"
#include "core/parallel.h"
#include "measure/piv.h"
#include "tests/app/testhost.h"
#endif

namespace {

#ifdef QV_HAVE_TESTHOST

constexpr int32_t kStep = 8;

// The field of side x side cells of kStep pixels from (8, 8), over a square picture with a
// cell's margin, every cell a vector of a swirl about the middle.
void FillSwirl(CFlowData* field, int32_t side) {
  field->Create(kStep, kStep, kStep, side, side, 1);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      const double dx = x - side / 2.0, dy = y - side / 2.0, r = std::hypot(dx, dy) + 1;
      const double speed = 1 + 5 * std::fabs(std::sin(r / side * 9));
      *field->GetVector(x, y, 0) = {-dy / r * speed, dx / r * speed};
    }
  field->CheckFrame(0);
}

// range(0): cells a side; range(1): 0 fitted, 16 at 1600 %; range(2): coloured cells.
void BM_FlowViewRedraw(benchmark::State& state) {
  if (!PlatHasDisplay()) {
    state.SkipWithError("no X display");
    return;
  }
  char folder[] = "/tmp/qv_flow_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no folder");
    return;
  }
  StartWorkerPool();
  const std::string config = std::string(folder) + "/quorvix_duvu.cfg";
  SetConfigFilePathForTesting(std::wstring(config.begin(), config.end()).c_str());
  {
    const int32_t side = int32_t(state.range(0)), zoom = int32_t(state.range(1));
    const int32_t picture = (side + 2) * kStep;  // the picture's side, in pixels
    CMainScreen screen;
    CTestHost host;
    host.SetLanguage(L"en");
    CImgBuff still;
    still.Allocate(64, 64, ImgFormatRgb24);  // the overlay reads only the scene from it
    host.SetStill(still);
    auto* piv = new CLfPiv;
    if (!screen.Create(-1, -1, 640, 500, L"flow bench", FgStyleDialog, nullptr) || !host.AddFilter(piv, nullptr)) {
      state.SkipWithError("no window or no tool");
    } else {
      FillSwirl(&piv->m_field, side);
      piv->m_tab.m_currentPage = 1;  // "result"
      piv->m_cells.m_checked = state.range(2) ? 1 : 0;
      // Fitted: the square picture in a square of 480 in the middle of the 640 x 480 area
      // under the menu strip.  1600 %: 41 x 31 picture pixels from the field's middle.
      int32_t vx0 = 80, vy0 = 20, vx1 = 559, vy1 = 499, ix0 = 0, iy0 = 0, ix1 = picture - 1, iy1 = picture - 1;
      if (zoom > 1) {
        vx0 = 0, vy0 = 20, vx1 = 41 * zoom - 1, vy1 = 20 + 31 * zoom - 1;
        ix0 = picture / 2 - 20, iy0 = picture / 2 - 15, ix1 = ix0 + 40, iy1 = iy0 + 30;
      }
      auto pass = [&](bool timed) {
        if (!screen.BeginDraw()) {
          state.SkipWithError("no drawing section");
          return false;
        }
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        host.DrawOverlays(&screen, screen.m_font, vx0, vy0, vx1, vy1, ix0, iy0, ix1, iy1, zoom);
        glFinish();
        if (timed)
          state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        screen.EndDraw(0);
        return true;
      };
      // The first pass of a process has the software GL compile its code for each kind of
      // drawing, a second or more.
      if (pass(false))
        for (auto _ : state)
          if (!pass(true)) break;
      state.counters["cells"] = double(side) * side;
    }
  }
  SetConfigFilePathForTesting(nullptr);
  (void)!std::system((std::string("rm -rf '") + folder + "'").c_str());
  state.SetLabel(std::string(state.range(1) > 1 ? "1600 %" : "fitted") + (state.range(2) ? ", coloured cells" : ""));
}
BENCHMARK(BM_FlowViewRedraw)
    ->Args({32, 0, 0})
    ->Args({1024, 0, 0})
    ->Args({32, 16, 0})
    ->Args({1024, 16, 0})
    ->Args({1024, 0, 1})
    ->Args({1024, 16, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
