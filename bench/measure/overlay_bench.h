// overlay_bench.h - what the tracking tools' overlay benchmarks share: a track file in a
// folder of its own, tracks of the shapes a file may hold, a tool over a still in a real main
// window with that file loaded, overlay passes over the window timed alone, and the process's
// peak memory.  Needs an X display and the tests' scripted
// host (a tree built with the tests).
#pragma once

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The shapes of whole tracks the view benchmarks and tests compare: what a track file may hold
// besides random walks.  Every generator takes ids IDs over scenes scenes of a picture of
// size x size and gives the points scene-major.
enum TrackShape : int64_t {
  kRandomWalks = 0,    // 1.5 pixels a scene in a random direction (RandomWalks)
  kThroughCentre = 1,  // each ID at its own angle, each scene on the other side of the centre at a
                       // radius of the scene's: every segment crosses the centre pixel
  kSpanning = 2,       // even scenes on the left edge, odd ones on the right, at random rows
  kFarOff = 3,         // even scenes inside the picture, odd ones at x and y of 20,000 to 16,000,000
  kCrossing = 4,       // each ID at a constant speed along its own straight line from one edge to the
                       // opposite one: long lines crossing each other
  kFewScenes = 5,      // each ID in three short runs of 2 to 4 scenes at random places, absent
                       // between: long segments, gaps, most scenes empty
  kFan = 6,            // even scenes at one point far off the picture's lower right (16,000,000 less
                       // the ID mod 97 and mod 89), odd ones anywhere on it: long lines leaving the
                       // picture in nearly one direction
  kRowCol = 7,         // even IDs along a row of their own, odd ones along a column, anywhere along
                       // it each scene: every segment horizontal or vertical
  kStar = 8,           // each ID on a line of its own at a random angle through the centre, each
                       // scene anywhere along it within the picture's circle
  kSeveralFans = 9,    // as the fan, but each ID's far point one of five by the ID mod 5: far off
                       // the right, the lower right and below, and two between
  kExtremes = 10,      // even scenes at the format's extreme values (a corner of [0, 2^24), the
                       // largest value below 2^24 and 0, by the ID mod 4), odd ones anywhere on
                       // the picture
  kShapeCount = 11
};

inline const char* ShapeName(int64_t shape) {
  static const char* const kNames[] = {"random walks",   "through the centre", "spanning", "far off", "crossing lines",
                                       "few scenes",     "fan",                "rows and columns", "star",
                                       "several fans",   "extreme values"};
  return shape >= 0 && shape < kShapeCount ? kNames[shape] : "?";
}

// splitmix64 as a source of doubles in [0, 1).
struct SplitMix {
  uint64_t seed;
  explicit SplitMix(uint64_t s) : seed(s) {}
  double operator()() {
    uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return double((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
  }
};

inline std::vector<P2dPoint> ShapedTracks(int64_t shape, size_t ids, size_t scenes, int32_t size) {
  if (shape == kRandomWalks) return RandomWalks(ids, scenes, size, size, 1.5);
  std::vector<P2dPoint> points(ids * scenes, P2dNoPoint);
  SplitMix next(0x2545F4914F6CDD1Dull + uint64_t(shape));
  const double edge = double(size - 1), centre = size / 2.0;
  auto at = [&](size_t s, size_t id) -> P2dPoint& { return points[s * ids + id]; };
  for (size_t id = 0; id < ids; ++id) {
    switch (shape) {
      case kThroughCentre: {
        const double angle = 6.283185307179586 * (double(id) + 0.5) / double(ids);
        const double c = std::cos(angle), s = std::sin(angle);
        for (size_t k = 0; k < scenes; ++k) {
          // 20 to 247 pixels from the centre, varying by scene; the side turns every scene.
          const double r = (20.0 + double(k * 37 % 100) * 2.3) * (k % 2 ? -1.0 : 1.0) * (centre / 256.0);
          at(k, id) = {centre + r * c, centre + r * s};
        }
        break;
      }
      case kSpanning:
        for (size_t k = 0; k < scenes; ++k) at(k, id) = {k % 2 ? edge : 0.0, next() * size};
        break;
      case kFarOff:
        for (size_t k = 0; k < scenes; ++k)
          at(k, id) = k % 2 ? P2dPoint{20000.0 + next() * 15980000.0, 20000.0 + next() * 15980000.0}
                            : P2dPoint{next() * size, next() * size};
        break;
      case kCrossing: {
        // From a point of one edge to a point of the opposite edge.
        const double u = next() * edge, v = next() * edge;
        const int side = int(next() * 4);
        const P2dPoint from = side == 0 ? P2dPoint{0, u} : side == 1 ? P2dPoint{edge, u} : side == 2 ? P2dPoint{u, 0}
                                                                                                     : P2dPoint{u, edge};
        const P2dPoint to = side == 0 ? P2dPoint{edge, v} : side == 1 ? P2dPoint{0, v} : side == 2 ? P2dPoint{v, edge}
                                                                                                 : P2dPoint{v, 0};
        for (size_t k = 0; k < scenes; ++k) {
          const double t = scenes > 1 ? double(k) / double(scenes - 1) : 0.0;
          at(k, id) = {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
        }
        break;
      }
      case kFewScenes:
        for (int run = 0; run < 3; ++run) {
          const size_t length = 2 + size_t(next() * 3), first = size_t(next() * double(scenes));
          for (size_t k = first; k < first + length && k < scenes; ++k) at(k, id) = {next() * size, next() * size};
        }
        break;
      case kFan:
        for (size_t k = 0; k < scenes; ++k)
          at(k, id) = k % 2 ? P2dPoint{next() * size, next() * size}
                            : P2dPoint{16e6 - double(id % 97), 16e6 - double(id % 89)};
        break;
      case kRowCol: {
        const double line = next() * size;
        for (size_t k = 0; k < scenes; ++k)
          at(k, id) = id % 2 ? P2dPoint{line, next() * size} : P2dPoint{next() * size, line};
        break;
      }
      case kSeveralFans: {
        static const double kFar[5][2] = {{16e6, 256}, {16e6, 16e6}, {256, 16e6}, {16e6, 4e6}, {4e6, 16e6}};
        const double* far = kFar[id % 5];
        for (size_t k = 0; k < scenes; ++k)
          at(k, id) = k % 2 ? P2dPoint{next() * size, next() * size}
                            : P2dPoint{far[0] - double(id % 97), far[1] - double(id % 89)};
        break;
      }
      case kExtremes: {
        // The largest double below 2^24, the last value a point may hold.
        const double top = std::nextafter(16777216.0, 0.0);
        static const int kCorner[4][2] = {{1, 1}, {1, 0}, {0, 1}, {1, 1}};
        const int* corner = kCorner[id % 4];
        for (size_t k = 0; k < scenes; ++k)
          at(k, id) = k % 2 ? P2dPoint{next() * size, next() * size}
                            : P2dPoint{corner[0] ? (id % 8 < 4 ? top : 16777215.0) : 0.0,
                                       corner[1] ? (id % 8 < 4 ? top : 16777215.0) : 0.0};
        break;
      }
      case kStar: {
        const double angle = next() * 6.283185307179586, c = std::cos(angle), s = std::sin(angle);
        for (size_t k = 0; k < scenes; ++k) {
          const double r = (next() * 2 - 1) * centre;
          at(k, id) = {centre + r * c, centre + r * s};
        }
        break;
      }
      default:
        break;
    }
  }
  return points;
}

// The process's memory as /proc/self/status reports it ("VmHWM", "VmRSS"), MB; -1 when unknown.
inline double StatusMegabytes(const char* field) {
  FILE* in = fopen("/proc/self/status", "r");
  if (!in) return -1;
  char line[256];
  double mb = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, in))
    if (strncmp(line, field, n) == 0 && line[n] == ':') {
      mb = std::atof(line + n + 1) / 1024.0;
      break;
    }
  fclose(in);
  return mb;
}

// Resets the process's peak resident memory (VmHWM) to what it holds now, so that a case's
// peak is its own; false where the kernel does not allow it (the peak is then the process's).
inline bool ResetPeakMemory() {
  FILE* out = fopen("/proc/self/clear_refs", "w");
  if (!out) return false;
  const bool ok = fputs("5", out) >= 0;
  return fclose(out) == 0 && ok;
}

// Where a view benchmark's picture lies, and in which main window.
enum ViewPlace : int64_t {
  kFitted = 0,       // fitted into 480 x 480 at (0, 20) of a main window of 640 x 500
  kZoomed = 1,       // at 1600 % from (200, 200) across the same window's view from (0, 20)
  kFittedLarge = 2,  // fitted into 738 x 738 at (38, 22), as a main window of 1000 x 800 shows it
  kZoomedLarge = 3,  // at 1600 % across that window's view
  kFittedMax = 4,    // fitted into 1138 x 1138 at (138, 22), as the main window maximised on a
                     // screen of 1600 x 1200 shows it
  kZoomedMax = 5,    // at 1600 % across that window's view
  kPlaceCount = 6
};

// The main window's client size for a place.
inline void WindowOf(ViewPlace place, int32_t* width, int32_t* height) {
  const bool large = place == kFittedLarge || place == kZoomedLarge, max = place == kFittedMax || place == kZoomedMax;
  *width = max ? 1600 : large ? 1000 : 640;
  *height = max ? 1200 : large ? 800 : 500;
}

// A tool over a still of width x height in a main window of 640 x 500 (or as place says), with
// the folder's track file loaded: load(host, path) adds the tool to host's chain and loads the
// file, and returns the tool (null when either fails); body(screen, host, tool) then runs the
// iterations.  What fails is the benchmark's error.
// With scenes above 1 the source is a video of that many black scenes instead of the still.
template <typename Load, typename Body>
void WithLoadedTool(benchmark::State& state, const Folder& folder, int32_t width, int32_t height, Load load,
                    Body body, int32_t scenes = 1, ViewPlace place = kFitted) {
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
    int32_t windowWidth = 0, windowHeight = 0;
    WindowOf(place, &windowWidth, &windowHeight);
    auto* tool = screen.Create(-1, -1, uint64_t(windowWidth), uint64_t(windowHeight), L"overlay bench", FgStyleDialog,
                               nullptr)
                     ? load(host, folder.file)
                     : nullptr;
    if (!tool) state.SkipWithError("no window or not loaded");
    else body(screen, host, *tool);
  }
  SetConfigFilePathForTesting(nullptr);
}

// Passes over screen cleared to black, blending on as the view has it for its text, each timed
// up to glFinish (the window's own frame costs as much for any number of marks), so the time
// counts the drawing: prepare(pass) untimed outside the drawing section (what may draw or swap
// on its own, as a LOAD does), before(pass) untimed inside it, then draw(pass) timed.  A pass
// whose tool leaves work for the program's idle moments (lines made in steps) is drawn again,
// as the program draws the view again when idle, until none is left: the time is the whole
// work, the counter longest_step_ms the longest of its steps (the longest stretch between two
// looks at input, less the rest of the main window's drawing), steps their count per pass.
// One pass goes first untimed: the first pass of a process renders the font's pages and has
// the software GL compile its code for each kind of drawing, a second or more.
template <typename Prepare, typename Before, typename Draw>
void TimedDrawing(benchmark::State& state, CMainScreen& screen, Prepare prepare, Before before, Draw draw) {
  int64_t pass = 0;
  double longest = 0, steps = 0, passes = 0;
  auto step = [&](bool first, double* seconds) {
    if (!screen.BeginDraw()) {
      state.SkipWithError("no drawing section");
      return false;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glFinish();
    if (first) before(pass);
    FgRunIdleTasks();  // the step the pass asked for is this one
    const auto start = std::chrono::steady_clock::now();
    draw(pass);
    glFinish();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    glDisable(GL_BLEND);
    screen.EndDraw(0);
    return true;
  };
  auto one = [&](bool timed) {
    prepare(pass);
    double whole = 0, seconds = 0;
    for (bool first = true; first || FgIdleTasksQueued() > 0; first = false) {
      // What the server sent meanwhile read first, as the program's loop does before it is
      // idle: a message left waiting would end each idle step early.
      FgPumpMessages();
      if (!step(first, &seconds)) return false;
      whole += seconds;
      if (timed) {
        longest = std::max(longest, seconds);
        ++steps;
      }
    }
    if (timed) {
      state.SetIterationTime(whole);
      ++passes;
    }
    ++pass;
    return true;
  };
  if (!one(false)) return;
  for (auto _ : state)
    if (!one(true)) break;
  state.counters["longest_step_ms"] = longest * 1000;
  state.counters["steps"] = passes > 0 ? steps / passes : 0;
}

template <typename Before, typename Draw>
void TimedDrawing(benchmark::State& state, CMainScreen& screen, Before before, Draw draw) {
  TimedDrawing(state, screen, [](int64_t) {}, before, draw);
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

// Overlay passes of host's chain over screen (TimedDrawing), each after the action, the picture
// of size x size pixels where place says (the view beside the side panel of 184 pixels and
// above the scene bar of 40, from (0, 20)).
inline void TimedViewPasses(benchmark::State& state, CMainScreen& screen, CTestHost& host, int32_t size,
                            ViewPlace place, ViewAction action) {
  int32_t width = 0, height = 0;
  WindowOf(place, &width, &height);
  const int32_t viewX1 = width - 184 - 1, viewY1 = height - 40 - 1;
  TimedDrawing(
      state, screen,
      [&](int64_t pass) {
        if (action == kOtherScene) host.SeekFrame(uint64_t(40 + pass % 20));
      },
      [&](int64_t pass) {
        const int32_t shift = action == kOtherView ? int32_t(pass % 2) : 0;
        if (place == kFitted)
          host.DrawOverlays(&screen, screen.m_font, shift, 20, shift + 479, 499, 0, 0, size - 1, size - 1, 0);
        else if (place == kFittedLarge)
          host.DrawOverlays(&screen, screen.m_font, 38 + shift, 22, 38 + shift + 737, 22 + 737, 0, 0, size - 1,
                            size - 1, 0);
        else if (place == kFittedMax)
          host.DrawOverlays(&screen, screen.m_font, 138 + shift, 22, 138 + shift + 1137, 22 + 1137, 0, 0, size - 1,
                            size - 1, 0);
        else if (place == kZoomed)
          host.DrawOverlays(&screen, screen.m_font, 0, 20, 639, 499, 200 + shift, 200, 239 + shift, 229, 16);
        else {
          // At 1600 % the view's width and height over 16 of the picture's pixels from (200, 200).
          const int32_t across = (viewX1 + 1) / 16, down = (viewY1 - 20 + 1) / 16;
          host.DrawOverlays(&screen, screen.m_font, 0, 20, viewX1, viewY1, 200 + shift, 200, 200 + shift + across - 1,
                            200 + down - 1, 16);
        }
      });
}

// The label of a view benchmark's case.
inline std::string ViewLabel(const char* lines, ViewPlace place, int64_t action) {
  static const char* const kActions[] = {"same view", "view moved", "next scene"};
  static const char* const kPlaces[] = {", fitted, ",           ", 1600 %, ",
                                        ", fitted in 1000 x 800, ", ", 1600 % in 1000 x 800, ",
                                        ", fitted in 1600 x 1200, ", ", 1600 % in 1600 x 1200, "};
  return std::string(lines) + kPlaces[place] + kActions[action];
}

}  // namespace overlaybench
