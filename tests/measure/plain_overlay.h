// plain_overlay.h - a tracking tool's planned overlay pass against the same marks drawn one by
// one, pixel for pixel, for the overlay tests of the 2D and particle trackers and of the auto
// measurement; an item of the ID list clicked; the process's address space held to a little
// more than it has mapped, in a death test's child that reports its failures.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The bytes of address space the process has mapped (what the system holds to RLIMIT_AS); -1
// when the system does not tell.
inline int64_t MappedBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long long pages = -1;
  const int read = fscanf(f, "%lld", &pages);
  fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  return read == 1 && pages >= 0 && page > 0 ? int64_t(pages) * page : -1;
}

}  // namespace qvtest

// AddressSanitizer's allocator gives back what it holds freed (its quarantine among it); absent
// without the sanitizer.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace qvtest {

// While alive, the process may map at most room bytes of address space more than it has now:
// a larger block cannot be had, as when memory runs short, while what is mapped stays.  The
// limit holds for every thread of the process, the sanitizers' allocators as well: for a test's
// process of its own (a death test's child), with what it will need besides mapped beforehand.
// Blocks freed earlier and held by the allocator are given back first: given back later, they
// would widen the room.
class AddressSpaceRoom {
 public:
  explicit AddressSpaceRoom(uint64_t room) {
    if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
    const int64_t mapped = MappedBytes();
    if (mapped < 0 || getrlimit(RLIMIT_AS, &old_) != 0) return;
    rlimit tight = old_;
    tight.rlim_cur = rlim_t(uint64_t(mapped) + room);
    if (old_.rlim_max != RLIM_INFINITY && tight.rlim_cur > old_.rlim_max) return;
    ok_ = setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~AddressSpaceRoom() {
    if (ok_) setrlimit(RLIMIT_AS, &old_);
  }
  AddressSpaceRoom(const AddressSpaceRoom&) = delete;
  AddressSpaceRoom& operator=(const AddressSpaceRoom&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// For a death test's child: runs body, writes its failures to stderr (where the death test
// shows them) and ends the process, with status 0 when there was none.
template <typename Body>
[[noreturn]] void ExitWithFailuresOf(Body body) {
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
    body();
  }
  int failed = 0;
  for (int i = 0; i < failures.size(); ++i) {
    const testing::TestPartResult& r = failures.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failed;
    fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
  }
  fflush(stderr);
  std::_Exit(failed == 0 ? 0 : 1);
}

}  // namespace qvtest
