// plain_overlay.h - a tracking tool's planned overlay pass against the same marks drawn one by
// one, pixel for pixel, for the overlay tests of the 2D and particle trackers and of the auto
// measurement.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/overlay_target.h"
#include "tests/toolkit/click_util.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/list.h"
#include "toolkit/screen.h"

namespace qvtest {

// Tool: a tracker whose pass can also be drawn the plain way (plain: every mark and number in
// ID order; numberless: the IDs whose numbers that leaves out).  Its pass over target, the
// 60 x 40 picture shown at (10, 20) from (originX, originY) at zoom, must give the plain
// drawing without the numbers in numberless, every pixel; where it leaves a number out, the
// plain drawing with that number must differ.  The pass is written to png in the tests' folder.
template <typename Tool>
void ExpectPassAsDrawnOneByOne(MainWindowTarget& target, CFilterCtrl& host, Tool* tool, int32_t zoom,
                               int32_t originX, int32_t originY, const std::vector<int32_t>& numberless,
                               const std::string& png) {
  const int32_t z = zoom, x0 = originX, y0 = originY;
  // A zoom below -1 shrinks the picture by -zoom.
  auto size = [&](int32_t n) { return z < -1 ? n / -z : n * z; };
  auto pass = [&] {
    return target.Pass(host, target.Screen().m_font, 10, 20, 10 + size(60 - x0) - 1, 20 + size(40 - y0) - 1, x0, y0,
                       59, 39, z, true);
  };
  tool->plain = false;
  const std::vector<uint8_t> got = pass();
  ASSERT_FALSE(got.empty());
  tool->plain = true;
  tool->numberless = numberless;
  const std::vector<uint8_t> want = pass();
  tool->numberless.clear();
  const std::vector<uint8_t> every = pass();
  tool->plain = false;
  const int w = int(target.Width());
  int lit = 0;
  for (size_t i = 0; i < got.size(); i += 3) lit += got[i] > 100;
  EXPECT_GT(lit, 40) << "nothing drawn";
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      ADD_FAILURE() << "first pixel that differs: " << (i / 3) % size_t(w) << "," << (i / 3) / size_t(w);
      break;
    }
  }
  if (!numberless.empty()) {
    EXPECT_NE(want, every) << "no number was under another";
  }
  toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/" + png, got, w, int(target.Height()));
}

// The ID list's choice: "ALL" (some false), or every third ID from the first (item 1, 4, ...).
inline void ChooseSomeIds(CFgUIList& list, bool some) {
  PlatformLockHold draw(FgDrawLock());  // the overlay reads the ticks on whichever thread draws
  list.SetChecked(0, some ? 0 : 1);
  for (int32_t i = 1; i < list.m_count; ++i) list.SetChecked(i, some && i % 3 == 1);
}

// The list's item index clicked as a user clicks it: the wheel turned over the list until the
// item shows, then a press on its row.  True when the item shows at the click.
inline bool ClickListItem(CFgUIList& list, int32_t index) {
  if (index < 0 || index >= list.m_count) return false;
  const int32_t first = list.m_firstShown < 0 ? 0 : list.m_firstShown;
  if (index < first || index >= first + list.RowsPerPage()) toolkittest::Wheel(list, int64_t(index) - first);
  const int32_t row = index - (list.m_firstShown < 0 ? 0 : list.m_firstShown);
  if (row < 0 || row >= list.RowsPerPage()) return false;
  const int32_t rowHeight = list.FontSize();
  toolkittest::ClickAt(toolkittest::WindowOf(list), list.m_x + 4, list.m_y + 1 + row * rowHeight + rowHeight / 2);
  return true;
}

}  // namespace qvtest
