// pivmem_bench.cpp - the memory of one PIV pair: a 2400 x 1800 gray pair of a texture moved by
// (2, 1) pixels at cells of 8, 16 and 32 with the big pattern and the defaults, once each (run
// one size per process, --benchmark_filter=.../cell:8, for figures of a fresh process).  Counters: the bytes the pair adds to the process's resident
// set at its peak and still holds after it, per cell and in all, beside the pictures' size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/parallel.h"
#include "measure/piv.h"
#include "tests/measure/piv_fixture.h"

namespace {

int64_t StatusBytes(const char* field) { return ProcStatusBytes("/proc/self/status", field); }

// The peak of the resident set restarts at what is resident now.
bool ResetPeak()
{
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

void BM_PivPairMemory(benchmark::State& state)
{
  StartWorkerPool();
  const int32_t w = 2400, h = 1800, cell = int32_t(state.range(0));
  CImgBuff a, b;
  PivRandomTexture(&a, w, h, 0, 0, ImgFormatGray8);
  PivRandomTexture(&b, w, h, -2, -1, ImgFormatGray8);
  CFlowData field;
  if (!field.CreateForImage(w - 1, h - 1, cell, 2)) {
    state.SkipWithError("no field");
    return;
  }
  int64_t added = 0, held = 0;
  for (auto _ : state) {
    const int64_t before = StatusBytes("VmRSS");
    if (before < 0 || !ResetPeak()) {
      state.SkipWithError("no resident set figures");
      return;
    }
    PivJob job;
    job.previous = &a;
    job.current = &b;
    job.scene = 1;
    job.method = 0;
    job.large = 1;
    job.factor = 1;
    job.field = &field;
    CLfPiv::WorkerBody(&job);
    if (job.result.load() != 1) state.SkipWithError("pair failed");
    added = StatusBytes("VmHWM") - before;
    held = StatusBytes("VmRSS") - before;
  }
  const double cells = double(field.Nx()) * double(field.Ny());
  state.counters["cells"] = cells;
  state.counters["picture_bytes"] = double(w) * h;
  state.counters["peak_added_bytes"] = double(added);
  state.counters["peak_bytes_per_cell"] = double(added) / cells;
  state.counters["held_bytes_per_cell"] = double(held) / cells;
}
// Once per size, the first pair of the process: a later one would find the memory the first
// left to the allocator.
BENCHMARK(BM_PivPairMemory)->Arg(8)->Arg(16)->Arg(32)->ArgName("cell")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
