// overlay_bench.h - what the tracking tools' overlay benchmarks share: a track file in a
// folder of its own, a tool over a still in a real main window with that file loaded, and
// overlay passes over the window timed alone.  Needs an X display and the tests' scripted
// host (a tree built with the tests).
#pragma once

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/mainscreen.h"
#include "core/parallel.h"
#include "measure/p2d.h"
#include "tests/app/testhost.h"

namespace overlaybench {

// A folder of its own with the track file; the settings file goes there too.  Without points
// the file declares the cap of IDs and no scene; with them, scenes scenes of those points
// (scene-major, as the file holds them).
struct Folder {
  std::string path, file;
  bool ok = false;
  explicit Folder(const std::vector<P2dPoint>& points = {}, uint32_t scenes = 1) {
    char pattern[] = "/tmp/qv_overlay_bench_XXXXXX";
    if (!mkdtemp(pattern)) return;
    path = pattern;
    file = path + "/cap.p2d";
    FILE* out = fopen(file.c_str(), "wb");
    const uint32_t ids = points.empty() ? P2dMaxCount : uint32_t(points.size() / scenes);
    const P2dHeader header = {{'P', '2', 'D', 0}, P2dByteOrderNative, P2dVersion, ids, points.empty() ? 0u : scenes};
    const P2dCalibration calibration = {1.0, 1, {}};
    ok = out && WriteP2dHeader(out, &header) && WriteP2dCalibration(out, &calibration) &&
         (points.empty() || WriteP2dPoints(out, points.size(), points.data()));
    if (out && fclose(out) != 0) ok = false;
  }
  ~Folder() {
    if (!path.empty()) (void)!std::system(("rm -rf '" + path + "'").c_str());
  }
};

// n points spread over a picture of width x height: a fixed scatter, about 14 a pixel of a
// 320 x 240 picture at 2^20.
inline std::vector<P2dPoint> SpreadPoints(size_t n, int32_t width, int32_t height) {
  std::vector<P2dPoint> points(n);
  for (size_t i = 0; i < n; ++i) points[i] = {double(i * 7919 % size_t(width)), double(i * 104729 % size_t(height))};
  return points;
}

// ids random walks over scenes scenes of a picture of width x height, step pixels a scene in a
// random direction, turned back at the picture's edges: the points scene-major.
inline std::vector<P2dPoint> RandomWalks(size_t ids, size_t scenes, int32_t width, int32_t height, double step) {
  std::vector<P2dPoint> points(ids * scenes);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {  // splitmix64, in [0, 1)
    uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return double((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
  };
  auto inside = [](double v, double size) { return v < 0 ? -v : v >= size ? 2 * size - v - 1e-9 : v; };
  for (size_t id = 0; id < ids; ++id) {
    double x = next() * width, y = next() * height;
    for (size_t s = 0; s < scenes; ++s) {
      points[s * ids + id] = {x, y};
      const double a = next() * 6.283185307179586;
      x = inside(x + step * std::cos(a), width);
      y = inside(y + step * std::sin(a), height);
    }
  }
  return points;
}

// A tool over a still of width x height in a main window of 640 x 500, with the folder's
// track file loaded: load(host, path) adds the tool to host's chain and loads the file, and
// returns the tool (null when either fails); body(screen, host, tool) then runs the
// iterations.  What fails is the benchmark's error.
// With scenes above 1 the source is a video of that many black scenes instead of the still.
template <typename Load, typename Body>
void WithLoadedTool(benchmark::State& state, const Folder& folder, int32_t width, int32_t height, Load load,
                    Body body, int32_t scenes = 1) {
  if (!PlatHasDisplay()) {
    state.SkipWithError("no X display");
    return;
  }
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
    if (scenes > 1) host.SetBlankVideo(scenes, width, height, 40000);
    else host.SetStill(still);
    auto* tool = screen.Create(-1, -1, 640, 500, L"overlay bench", FgStyleDialog, nullptr) ? load(host, folder.file)
                                                                                             : nullptr;
    if (!tool) state.SkipWithError("no window or not loaded");
    else body(screen, host, *tool);
  }
  SetConfigFilePathForTesting(nullptr);
}

// Passes over screen cleared to black, blending on as the view has it for its text, each timed
// alone up to glFinish (the window's own frame costs as much for any number of marks), so the
// time counts the drawing: before(pass) untimed, then draw(pass) timed.  One pass goes first
// untimed: the first pass of a process renders the font's pages and has the software GL compile
// its code for each kind of drawing, a second or more.
template <typename Before, typename Draw>
void TimedDrawing(benchmark::State& state, CMainScreen& screen, Before before, Draw draw) {
  int64_t pass = 0;
  auto one = [&](bool timed) {
    if (!screen.BeginDraw()) {
      state.SkipWithError("no drawing section");
      return false;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glFinish();
    before(pass);
    const auto start = std::chrono::steady_clock::now();
    draw(pass);
    glFinish();
    if (timed) state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    glDisable(GL_BLEND);
    screen.EndDraw(0);
    ++pass;
    return true;
  };
  if (!one(false)) return;
  for (auto _ : state)
    if (!one(true)) break;
}

// Overlay passes of host's chain over screen (TimedDrawing), the view from window (0, 20)
// showing a picture of width x height at zoom 1.
inline void TimedPasses(benchmark::State& state, CMainScreen& screen, CTestHost& host, int32_t width, int32_t height) {
  TimedDrawing(state, screen, [](int64_t) {}, [&](int64_t) {
    host.DrawOverlays(&screen, screen.m_font, 0, 20, width - 1, 20 + height - 1, 0, 0, width - 1, height - 1, 1);
  });
}

// What a user's action asks of a view of tracks: one redraw after each.
enum ViewAction : int64_t {
  kSameView = 0,   // a menu over the view, or the view exposed: the same scene and view again
  kOtherView = 1,  // a zoom or scroll: the view moves by a pixel between passes
  kOtherScene = 2  // a key: the next scene (one of 40 to 59 in turn), at the same view
};

// Overlay passes of host's chain over screen (TimedDrawing), each after the action: a picture
// of size x size pixels fitted into 480 x 480 at (0, 20), or at 1600 % from (200, 200) across
// the window from (0, 20).
inline void TimedViewPasses(benchmark::State& state, CMainScreen& screen, CTestHost& host, int32_t size, bool fitted,
                            ViewAction action) {
  TimedDrawing(
      state, screen,
      [&](int64_t pass) {
        if (action == kOtherScene) host.SeekFrame(uint64_t(40 + pass % 20));
      },
      [&](int64_t pass) {
        const int32_t shift = action == kOtherView ? int32_t(pass % 2) : 0;
        if (fitted)
          host.DrawOverlays(&screen, screen.m_font, shift, 20, shift + 479, 499, 0, 0, size - 1, size - 1, 0);
        else
          host.DrawOverlays(&screen, screen.m_font, 0, 20, 639, 499, 200 + shift, 200, 239 + shift, 229, 16);
      });
}

// The label of a view benchmark's case.
inline std::string ViewLabel(const char* lines, bool fitted, int64_t action) {
  static const char* const kActions[] = {"same view", "view moved", "next scene"};
  return std::string(lines) + (fitted ? ", fitted, " : ", 1600 %, ") + kActions[action];
}

}  // namespace overlaybench
