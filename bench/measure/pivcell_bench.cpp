// pivcell_bench.cpp - the PIV cell matching against an FFT cross-correlation PIV on the same
// pair of 1024 x 1024 particle frames (3-pixel Gaussian particles, 0.03 per pixel, moved by
// (3.25, -1.5)) with cells of 32, 16 and 8 pixels: 30 x 30 = 900, 62 x 62 = 3,844 and
// 126 x 126 = 15,876 vectors per pair, at 1 worker and at 8.
//
//   BM_PivFullSearch  one pair through the tool's own pair work (cut, match, store), full
//                     search ("fast processing" off) or "fast processing" (the pyramid's
//                     answer seeding the full search)
//   BM_FftPiv         per cell, cv::dft of the two windows, the product with the conjugate,
//                     the inverse, the peak and a three-point parabola; cells over OpenCV's
//                     threads
//   BM_FftwPiv        the same with FFTW's real-to-complex plans (made once, run per cell on
//                     each thread's own arrays)
//   BM_PivCellMatcher one cell's whole-pixel search (seeded or not) and refinement, for
//                     profiling
//
// Two set-ups, the argument after the cell: 0 = the pattern of the cell alone (s x s)
// searched over +/- s/2 beside s x s FFT windows, which see the same +/- s/2; 1 = the tool's
// defaults, the big pattern (2s x 2s) over +/- s beside 2s x 2s windows.
// The ratios are taken from one run with interleaved repetitions:
//   bench_measure_pivcell_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//                               --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "engine/match.h"
#include "measure/piv.h"
#include "tests/measure/piv_fixture.h"

#ifdef QV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif
#ifdef QV_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

constexpr int32_t kSide = 1024;
constexpr double kShiftX = 3.25, kShiftY = -1.5;

struct Frames {
  CImgBuff a, b;
  Frames()
  {
    std::mt19937 rng(11);
    const auto particles = PivRandomParticles(kSide, kSide, 0.03, &rng);
    PivRenderParticles(&a, kSide, kSide, particles, 0, 0, 0);
    PivRenderParticles(&b, kSide, kSide, particles, kShiftX, kShiftY, 0);
  }
};

const Frames& TheFrames()
{
  static const Frames frames;
  return frames;
}

void UseWorkers(benchmark::State& state, int64_t n)
{
  static CImgBuff keepPoolRunning;  // holds the pool for the whole program
  StartWorkerPool();
  const uint64_t all = GetProcessorCount();
  const uint64_t want = uint64_t(n) < all ? uint64_t(n) : all;
  SetWorkerCount(want);
#ifdef QV_HAVE_OPENCV
  cv::setNumThreads(int(want));
#endif
  const int64_t cell = state.range(1);
  state.SetLabel(std::to_string(want) + (want == 1 ? " worker" : " workers") + ", pattern " +
                 std::to_string(state.range(2) ? 2 * cell : cell) + ", +/-" +
                 std::to_string(state.range(2) ? cell : cell / 2));
}

void CountRight(benchmark::State& state, int64_t right, int64_t vectors)
{
  state.SetItemsProcessed(state.iterations() * vectors);
  state.counters["vectors"] = double(vectors);
  state.counters["right_share"] = vectors ? double(right) / double(vectors) : 0;
}

// Arguments: workers, cell, set-up, method (0 "fast processing", 1 full search).
void BM_PivFullSearch(benchmark::State& state)
{
  UseWorkers(state, state.range(0));
  const Frames& f = TheFrames();
  CFlowData field;
  if (!field.CreateForImage(kSide - 1, kSide - 1, int32_t(state.range(1)), 2)) {
    state.SkipWithError("no field");
    return;
  }
  for (auto _ : state) {
    PivJob job;
    job.previous = const_cast<CImgBuff*>(&f.a);
    job.current = const_cast<CImgBuff*>(&f.b);
    job.scene = 1;
    job.method = int32_t(state.range(3));
    job.large = state.range(2) ? 1 : 0;
    job.factor = state.range(2) ? 1 : -2;
    job.field = &field;
    CLfPiv::WorkerBody(&job);
    if (job.result.load() != 1) state.SkipWithError("pair failed");
  }
  int64_t right = 0;
  for (int32_t y = 0; y < field.Ny(); ++y)
    for (int32_t x = 0; x < field.Nx(); ++x) {
      const FlowVector* v = field.GetVector(x, y, 1);
      right += std::fabs(v->dx - kShiftX) < 0.5 && std::fabs(v->dy - kShiftY) < 0.5;
    }
  CountRight(state, right, int64_t(field.Nx()) * field.Ny());
}
BENCHMARK(BM_PivFullSearch)
    ->ArgsProduct({{1, 8}, {32, 16, 8}, {0, 1}, {0, 1}})
    ->ArgNames({"workers", "cell", "setup", "method"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One cell in the middle of the frames, matched as the pair work matches it: the full search
// (method 1) or "fast processing" (method 0), seeded with the displacement of the cell to its
// left, found once before the loop.
void BM_PivCellMatcher(benchmark::State& state)
{
  UseWorkers(state, 1);
  const Frames& f = TheFrames();
  const int32_t cell = int32_t(state.range(1)), large = state.range(2) ? 1 : 0;
  const int32_t grow = large ? cell / 2 : 0, range = large ? cell : cell / 2, side = cell + 2 * grow;
  CImgBuff* searched = const_cast<CImgBuff*>(&f.a);
  auto cut = [&](int32_t x0, int32_t y0, CImgBuff* pattern) {
    f.b.Crop(*pattern, x0, y0, x0 + side - 1, y0 + side - 1);
  };
  const int32_t x0 = 496 - grow, y0 = 496 - grow;
  CImgBuff pattern, left;
  cut(x0, y0, &pattern);
  cut(x0 - cell, y0, &left);
  int32_t sx = INT32_MIN, sy = INT32_MIN;
  double score = 0;
  const int32_t lx = x0 - cell;
  if (state.range(3) == 0 && MatchTemplate(searched, &left, lx, y0, lx - range, y0 - range, lx + range, y0 + range, &sx,
                                           &sy, 1, 0, 0, &score, nullptr, nullptr))
    sx += cell;
  for (auto _ : state) {
    int32_t X = 0, Y = 0;
    double fx = 0, fy = 0;
    MatchTemplateSeeded(searched, &pattern, x0, y0, x0 - range, y0 - range, x0 + range, y0 + range, sx, sy, &X, &Y, 1,
                        0, &score, nullptr, nullptr);
    MatchTemplateSubpixelRange(searched, &pattern, X - 1, Y - 1, X + 1, Y + 1, &fx, &fy, 1, 0, 0.5, &score, nullptr,
                               nullptr);
    benchmark::DoNotOptimize(fx);
  }
}
BENCHMARK(BM_PivCellMatcher)
    ->ArgsProduct({{1}, {32, 16, 8}, {0, 1}, {0, 1}})
    ->ArgNames({"workers", "cell", "setup", "method"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The cells of the tool's grid with a window of n pixels round each: fn(k, x0, y0) for k
// below nx x ny.
struct FftGrid {
  int32_t cell, window, grow, nx, ny, ox, oy;
  explicit FftGrid(const benchmark::State& state)
  {
    cell = int32_t(state.range(1));
    window = state.range(2) ? 2 * cell : cell;
    grow = (window - cell) / 2;
    nx = kSide / cell - 2;
    ny = nx;
    ox = (kSide - cell * nx) / 2;
    oy = ox;
  }
  int32_t X0(int32_t k) const { return ox + cell * (k % nx) - grow; }
  int32_t Y0(int32_t k) const { return oy + cell * (k / nx) - grow; }
};

// The sub-pixel peak of an n x n circular correlation: the highest value and a three-point
// parabola on each axis, as a displacement of the second window against the first.
template <class At>
void PeakDisplacement(int32_t n, int32_t px, int32_t py, At v, double* dx, double* dy)
{
  auto vertex = [](double l, double c, double r) {
    const double d = l - 2 * c + r;
    return d < 0 ? 0.5 * (l - r) / d : 0.0;
  };
  const double x = px + vertex(v(px - 1, py), v(px, py), v(px + 1, py));
  const double y = py + vertex(v(px, py - 1), v(px, py), v(px, py + 1));
  *dx = x > n / 2 ? x - n : x;
  *dy = y > n / 2 ? y - n : y;
}

#ifdef QV_HAVE_OPENCV
// The displacement of the peak of a window pair's cross-correlation, to a tenth of a pixel
// or so by a parabola through the peak and its two neighbours on each axis.
struct FftWindows {
  cv::Mat a, b, fa, fb, prod, corr;
  explicit FftWindows(int32_t n) : a(n, n, CV_32F), b(n, n, CV_32F) {}

  static void Load(const CImgBuff& pic, int32_t x0, int32_t y0, cv::Mat* out)
  {
    const int32_t n = out->rows;
    const uint8_t* p = static_cast<const uint8_t*>(pic.record->pixels);
    const int64_t stride = pic.record->width;  // 8-bit gray, rows packed
    double sum = 0;
    for (int32_t y = 0; y < n; ++y) {
      float* d = out->ptr<float>(y);
      const uint8_t* s = p + (y0 + y) * stride + x0;
      for (int32_t x = 0; x < n; ++x) sum += d[x] = float(s[x]);
    }
    *out -= cv::Scalar(sum / (double(n) * n));
  }

  void Displacement(const CImgBuff& prev, const CImgBuff& cur, int32_t x0, int32_t y0, double* dx, double* dy)
  {
    const int32_t n = a.rows;
    Load(prev, x0, y0, &a);
    Load(cur, x0, y0, &b);
    cv::dft(a, fa);
    cv::dft(b, fb);
    cv::mulSpectrums(fb, fa, prod, 0, true);
    cv::dft(prod, corr, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT);
    cv::Point at;
    cv::minMaxLoc(corr, nullptr, nullptr, nullptr, &at);
    auto at2 = [&](int32_t x, int32_t y) { return double(corr.at<float>((y + n) % n, (x + n) % n)); };
    PeakDisplacement(n, at.x, at.y, at2, dx, dy);
  }
};

void BM_FftPiv(benchmark::State& state)
{
  UseWorkers(state, state.range(0));
  const Frames& f = TheFrames();
  const FftGrid g(state);
  std::vector<double> dx(size_t(g.nx) * g.ny), dy(dx.size());
  for (auto _ : state) {
    cv::parallel_for_(cv::Range(0, g.nx * g.ny), [&](const cv::Range& r) {
      FftWindows w(g.window);
      for (int32_t k = r.start; k < r.end; ++k)
        w.Displacement(f.a, f.b, g.X0(k), g.Y0(k), &dx[size_t(k)], &dy[size_t(k)]);
    });
  }
  int64_t right = 0;
  for (size_t k = 0; k < dx.size(); ++k) right += std::fabs(dx[k] - kShiftX) < 0.5 && std::fabs(dy[k] - kShiftY) < 0.5;
  CountRight(state, right, int64_t(g.nx) * g.ny);
}
BENCHMARK(BM_FftPiv)
    ->ArgsProduct({{1, 8}, {32, 16, 8}, {0, 1}})
    ->ArgNames({"workers", "cell", "setup"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

#if defined(QV_HAVE_FFTW) && defined(QV_HAVE_OPENCV)
// The same correlation with FFTW: two real-to-complex transforms, the product with the
// conjugate, one complex-to-real inverse.  Plans are made once on the calling thread (FFTW's
// planner is not thread-safe) and run by each of OpenCV's threads on arrays of its own, which
// the new-array execute functions allow for arrays of the plans' alignment.
struct FftwPlans {
  int32_t n;
  fftw_plan forward, inverse;
  explicit FftwPlans(int32_t side) : n(side)
  {
    double* r = fftw_alloc_real(size_t(n) * n);
    fftw_complex* c = fftw_alloc_complex(size_t(n) * (n / 2 + 1));
    forward = fftw_plan_dft_r2c_2d(n, n, r, c, FFTW_MEASURE);
    inverse = fftw_plan_dft_c2r_2d(n, n, c, r, FFTW_MEASURE);
    fftw_free(r);
    fftw_free(c);
  }
  ~FftwPlans()
  {
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
  }
};

struct FftwWindows {
  const FftwPlans& plans;
  double *a, *b;
  fftw_complex *fa, *fb;
  explicit FftwWindows(const FftwPlans& p) : plans(p)
  {
    const size_t n = size_t(p.n);
    a = fftw_alloc_real(n * n);
    b = fftw_alloc_real(n * n);
    fa = fftw_alloc_complex(n * (n / 2 + 1));
    fb = fftw_alloc_complex(n * (n / 2 + 1));
  }
  ~FftwWindows()
  {
    fftw_free(a);
    fftw_free(b);
    fftw_free(fa);
    fftw_free(fb);
  }
  void Load(const CImgBuff& pic, int32_t x0, int32_t y0, double* out) const
  {
    const int32_t n = plans.n;
    const uint8_t* p = static_cast<const uint8_t*>(pic.record->pixels);
    const int64_t stride = pic.record->width;
    double sum = 0;
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < n; ++x) sum += out[y * n + x] = double(p[(y0 + y) * stride + x0 + x]);
    const double mean = sum / (double(n) * n);
    for (int32_t i = 0; i < n * n; ++i) out[i] -= mean;
  }
  void Displacement(const CImgBuff& prev, const CImgBuff& cur, int32_t x0, int32_t y0, double* dx, double* dy)
  {
    const int32_t n = plans.n, half = n / 2 + 1;
    Load(prev, x0, y0, a);
    Load(cur, x0, y0, b);
    fftw_execute_dft_r2c(plans.forward, a, fa);
    fftw_execute_dft_r2c(plans.forward, b, fb);
    for (int32_t i = 0; i < n * half; ++i) {  // fb x conj(fa)
      const double re = fb[i][0] * fa[i][0] + fb[i][1] * fa[i][1];
      const double im = fb[i][1] * fa[i][0] - fb[i][0] * fa[i][1];
      fb[i][0] = re;
      fb[i][1] = im;
    }
    fftw_execute_dft_c2r(plans.inverse, fb, a);
    int32_t best = 0;
    for (int32_t i = 1; i < n * n; ++i)
      if (a[i] > a[best]) best = i;
    PeakDisplacement(n, best % n, best / n, [&](int32_t x, int32_t y) { return a[((y + n) % n) * n + (x + n) % n]; },
                     dx, dy);
  }
};

void BM_FftwPiv(benchmark::State& state)
{
  UseWorkers(state, state.range(0));
  const Frames& f = TheFrames();
  const FftGrid g(state);
  const FftwPlans plans(g.window);
  std::vector<double> dx(size_t(g.nx) * g.ny), dy(dx.size());
  for (auto _ : state) {
    cv::parallel_for_(cv::Range(0, g.nx * g.ny), [&](const cv::Range& r) {
      FftwWindows w(plans);
      for (int32_t k = r.start; k < r.end; ++k)
        w.Displacement(f.a, f.b, g.X0(k), g.Y0(k), &dx[size_t(k)], &dy[size_t(k)]);
    });
  }
  int64_t right = 0;
  for (size_t k = 0; k < dx.size(); ++k) right += std::fabs(dx[k] - kShiftX) < 0.5 && std::fabs(dy[k] - kShiftY) < 0.5;
  CountRight(state, right, int64_t(g.nx) * g.ny);
}
BENCHMARK(BM_FftwPiv)
    ->ArgsProduct({{1, 8}, {32, 16, 8}, {0, 1}})
    ->ArgNames({"workers", "cell", "setup"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace
