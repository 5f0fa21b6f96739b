// pump_util.h - what the window layer's tests on a real server share: dispatching the
// layer's messages until a condition holds.
#pragma once

#include <chrono>
#include <thread>

#include "platform/window.h"
#include "tests/hang_limit.h"

namespace platformtest {

// Dispatches messages until done() holds; false when the hang limit passes without.  With a
// modal box, as the box's modal loop runs: input for the program's other windows is dropped,
// never dispatched (a press there would hand its window the keyboard).
template <typename Done>
bool PumpUntil(Done done, PlatWindow* modal = nullptr) {
  const auto until = std::chrono::steady_clock::now() + qvtest::kHangLimit;
  PlatMsg m;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!PlatPeekMessage(&m)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    else if (!modal || !PlatIsInputMsg(m.kind) || m.window == modal) PlatDispatchMessage(m);
  }
  return true;
}

}  // namespace platformtest
