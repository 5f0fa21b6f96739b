// cpu.cpp - the processor's instruction level and the level the fast paths take.
#include "core/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

int32_t StartLevel() {
  const char* v = std::getenv("QV_BASELINE");
  if (v && std::strcmp(v, "1") == 0) return CpuLevelBaseline;
  if (v && std::strcmp(v, "ssse3") == 0) return CpuLevelSsse3;
  return CpuLevelAvx2;
}

// The level allowed; the environment is read once, the first time anything asks.
std::atomic<int32_t>& Allowed() {
  static std::atomic<int32_t> allowed{StartLevel()};
  return allowed;
}

}  // namespace

int32_t ProcessorCpuLevel() {
#if defined(__x86_64__) || defined(__i386__)
  // Read once: the processor does not change under a running program.
  static const int32_t level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3")) return int32_t(CpuLevelAvx2);
    if (__builtin_cpu_supports("ssse3")) return int32_t(CpuLevelSsse3);
    return int32_t(CpuLevelBaseline);
  }();
  return level;
#else
  return CpuLevelBaseline;
#endif
}

int32_t FastPathLevel() {
  const int32_t allowed = Allowed().load(std::memory_order_relaxed);
  const int32_t processor = ProcessorCpuLevel();
  return allowed < processor ? allowed : processor;
}

void SetFastPathLevel(int32_t level) {
  Allowed().store(level < CpuLevelBaseline ? CpuLevelBaseline
                  : level > CpuLevelAvx2   ? CpuLevelAvx2
                                           : level);
}

void ResetFastPathLevel() { Allowed().store(StartLevel()); }
