// cpu.h - the one decision of which instruction level the fast paths of the core and the
// engine take.
//
//   CpuLevel            baseline (what every x86-64 processor runs: SSE2), SSSE3, AVX2
//   ProcessorCpuLevel   the widest level this processor runs, read from it once
//   FastPathLevel       the level every fast path takes: the processor's, or lower where a
//                       test or the environment says so
//   SetFastPathLevel    tests: CpuLevelBaseline makes every fast path run its baseline body,
//                       what a processor without the wider sets runs; a level above the
//                       processor's is clamped to it
//   ResetFastPathLevel  tests: back to the level the process started with
//   FastSsse3/FastAvx2  1 when the fast paths take that level
//
// "QV_BASELINE" in the environment, when "1" at the first question, starts the level at the
// baseline: a whole test run then checks the baseline bodies against their references.  When
// "ssse3", it starts at SSSE3 (where the processor has it), for the SSSE3 bodies.
#pragma once
#include <cstdint>

enum CpuLevel : int32_t {
  CpuLevelBaseline = 0,
  CpuLevelSsse3 = 1,
  CpuLevelAvx2 = 2,
};

int32_t ProcessorCpuLevel();
int32_t FastPathLevel();
void SetFastPathLevel(int32_t level);
void ResetFastPathLevel();

inline int32_t FastSsse3() { return FastPathLevel() >= CpuLevelSsse3 ? 1 : 0; }
inline int32_t FastAvx2() { return FastPathLevel() >= CpuLevelAvx2 ? 1 : 0; }
