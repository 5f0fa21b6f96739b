// hang_limit.h - how long a test lets a stress run or a wait go on before it calls it a hang.
// Far beyond what the slowest run takes (ThreadSanitizer on two processors runs a stress test
// for minutes), and under ctest's limit of ten minutes, so that the test's own message is what
// the log shows.
#pragma once

#include <chrono>

namespace qvtest {

constexpr std::chrono::seconds kHangLimit{540};

}  // namespace qvtest
