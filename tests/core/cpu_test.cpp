// cpu_test.cpp - the one instruction-level decision: the test switch, its clamping to the
// processor, and "QV_BASELINE" from the environment.
#include "core/cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Every level asked for, in turn: the fast paths take it where the processor has it, never a
// wider one, and the baseline turns every wider set off.
TEST(Cpu, SwitchLowersTheLevelAndIsClampedToTheProcessor) {
  const int32_t processor = ProcessorCpuLevel();
  ASSERT_GE(processor, CpuLevelBaseline);
  ASSERT_LE(processor, CpuLevelAvx2);
  struct Case {
    int32_t asked, ssse3, avx2;
  };
  const Case cases[] = {
      {CpuLevelBaseline, 0, 0},
      {CpuLevelSsse3, processor >= CpuLevelSsse3, 0},
      {CpuLevelAvx2, processor >= CpuLevelSsse3, processor >= CpuLevelAvx2},
      {-5, 0, 0},                                                              // below: baseline
      {99, processor >= CpuLevelSsse3, processor >= CpuLevelAvx2},             // above: widest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    SetFastPathLevel(c.asked);
    EXPECT_LE(FastPathLevel(), processor);
    EXPECT_EQ(FastSsse3(), c.ssse3);
    EXPECT_EQ(FastAvx2(), c.avx2);
  }
  ResetFastPathLevel();
}

// A process started with QV_BASELINE=1 runs the baseline from its first question on, with
// QV_BASELINE=ssse3 at most SSSE3; without it, or with another value, the processor's level.  Each case runs in a fresh process, since
// the environment is read once.
TEST(CpuDeathTest, EnvironmentChoosesTheStartLevel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* had = std::getenv("QV_BASELINE");
  const std::string saved = had ? had : "";
  struct Case {
    const char* value;  // null: not set
    int32_t level;  // asked; clamped to the processor's
  };
  const Case cases[] = {{"1", CpuLevelBaseline}, {"ssse3", CpuLevelSsse3}, {nullptr, CpuLevelAvx2},
                        {"0", CpuLevelAvx2},     {"yes", CpuLevelAvx2},     {"SSSE3", CpuLevelAvx2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv("QV_BASELINE", c.value, 1);
    else unsetenv("QV_BASELINE");
    const int32_t want = c.level < ProcessorCpuLevel() ? c.level : ProcessorCpuLevel();
    EXPECT_EXIT(std::exit(FastPathLevel() == want ? 0 : 1), testing::ExitedWithCode(0), "");
  }
  if (had) setenv("QV_BASELINE", saved.c_str(), 1);
  else unsetenv("QV_BASELINE");
}
