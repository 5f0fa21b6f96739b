// pivmem_bench.cpp - the memory of one PIV pair: a 2400 x 1800 gray pair of a texture moved by
// (2, 1) pixels at cells of 8, 16 and 32 with the big pattern and the defaults, once each (run
// one size per process, --benchmark_filter=.../cell:8, for figures of a fresh process).
// Counters: the bytes the pair adds to the process's resident set at its peak and still holds
// after it, per cell and in all, beside the pictures' size.  And the time of a 1024 x 768 pair
// at cell 8 in a fresh process under address-space limits of 250 MB down to 60 MB, against none.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// One pair through the worker as EXEC gives it: direct method, large patterns, a cell's reach.
bool RunPair(CImgBuff* a, CImgBuff* b, CFlowData* field)
{
  PivJob job;
  job.previous = a;
  job.current = b;
  job.scene = 1;
  job.method = 0;
  job.large = 1;
  job.factor = 1;
  job.field = field;
  CLfPiv::WorkerBody(&job);
  return job.result.load() == 1;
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
    if (!RunPair(&a, &b, &field)) state.SkipWithError("pair failed");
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

// ---- a pair under an address-space limit ----

constexpr char kLimitVariable[] = "QV_PIVMEM_BENCH_LIMIT_MB";

// The copy of this program a limit runs in: one 1024 x 768 gray pair at cell 8 with the big
// pattern; exit 0 when the pair was computed, 1 when it failed, 2 when its field or pictures
// could not be had (an error of memory, as much as a failed pair).
[[noreturn]] void PairUnderTheLimit(uint64_t megabytes)
{
  if (megabytes) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = rlim_t(megabytes << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
  }
  StartWorkerPool();
  const int32_t w = 1024, h = 768;
  CImgBuff a, b;
  if (!a.Allocate(w, h, ImgFormatGray8) || !b.Allocate(w, h, ImgFormatGray8)) _exit(2);
  PivRandomTexture(&a, w, h, 0, 0, ImgFormatGray8);
  PivRandomTexture(&b, w, h, -2, -1, ImgFormatGray8);
  CFlowData field;
  if (!field.CreateForImage(w - 1, h - 1, 8, 2)) _exit(2);
  _exit(RunPair(&a, &b, &field) ? 0 : 1);
}

// The time a fresh process takes for that pair under the limit (0: none), start and end
// included; counters: whether the pair was computed (1) or ended in its error (0).  A pool that
// could not start all its workers once started and ended them again at every picture, and
// scratch made afresh per cell took a round of failing system calls each time the heap had no
// room left: seconds to minutes where the pair takes a tenth of a second without a limit.
void BM_PivPairUnderAddressSpaceLimit(benchmark::State& state)
{
  if (const char* child = getenv(kLimitVariable)) PairUnderTheLimit(strtoull(child, nullptr, 10));
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    state.SkipWithError("no /proc/self/exe");
    return;
  }
  exe[n] = 0;
  const std::string filter =
      "--benchmark_filter=^BM_PivPairUnderAddressSpaceLimit/limit_mb:" + std::to_string(state.range(0)) + "/";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(std::string(kLimitVariable) + "=" + std::to_string(state.range(0)));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
  int computed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) != 0 || waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("the copy did not run");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 2) {
      state.SkipWithError("the copy crashed");
      return;
    }
    computed = WEXITSTATUS(status) == 0;
  }
  state.counters["computed"] = computed;
}
BENCHMARK(BM_PivPairUnderAddressSpaceLimit)
    ->Arg(0)->Arg(250)->Arg(160)->Arg(120)->Arg(100)->Arg(80)->Arg(60)
    ->ArgName("limit_mb")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
