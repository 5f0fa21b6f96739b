// require_display.h - window tests need an X display, and every run of the suite gives them
// one (scripts/test starts Xvfb when there is none; by hand: xvfb-run -a -s "-screen 0
// 1600x1200x24 -noreset" ctest).  Without one a window test fails and says why: a skip would
// let a run pass that tested no window at all.
//
//   REQUIRE_DISPLAY()  in a test or a fixture's SetUp: a fatal failure, with the reason, when
//                      the display cannot be reached
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/window.h"

namespace qvtest {

// Why PlatHasDisplay() is false: no display named, or the named one refused the connection.
inline std::string NoDisplayReason() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name)
    return "no X display: DISPLAY is not set (run the window tests under a display, e.g. through "
           "scripts/test or xvfb-run)";
  return std::string("the X display \"") + name + "\" refused the connection or is not there";
}

}  // namespace qvtest

#define REQUIRE_DISPLAY() \
  if (!PlatHasDisplay()) GTEST_FAIL() << qvtest::NoDisplayReason()
