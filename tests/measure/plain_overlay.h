// plain_overlay.h - a tracking tool's planned overlay pass against the same marks drawn one by
// one, pixel for pixel, for the overlay tests of the 2D and particle trackers and of the auto
// measurement; an item of the ID list clicked; the process's address space held to a little
// more than it has mapped, in a death test's child that reports its failures.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/app/overlay_target.h"
#include "tests/toolkit/click_util.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/list.h"
#include "toolkit/screen.h"

namespace qvtest {

// The pass over target of the 60 x 40 picture shown at (10, 20) from (originX, originY) at
// zoom (below -1: shrunk by -zoom), read back top row first.
inline std::vector<uint8_t> ViewPass(MainWindowTarget& target, CFilterCtrl& host, int32_t zoom, int32_t originX,
                                     int32_t originY) {
  const int32_t z = zoom, x0 = originX, y0 = originY;
  auto size = [&](int32_t n) { return z < -1 ? n / -z : n * z; };
  return target.Pass(host, target.Screen().m_font, 10, 20, 10 + size(60 - x0) - 1, 20 + size(40 - y0) - 1, x0, y0,
                     59, 39, z, true);
}

// Tool: a tracker whose pass can also be drawn the plain way (plain: every mark and number in
// ID order; numberless: the IDs whose numbers that leaves out).  Its pass over target, the
// 60 x 40 picture shown at (10, 20) from (originX, originY) at zoom, must give the plain
// drawing without the numbers in numberless, every pixel; where it leaves a number out, the
// plain drawing with that number must differ.  The pass is written to png in the tests' folder.
template <typename Tool>
void ExpectPassAsDrawnOneByOne(MainWindowTarget& target, CFilterCtrl& host, Tool* tool, int32_t zoom,
                               int32_t originX, int32_t originY, const std::vector<int32_t>& numberless,
                               const std::string& png) {
  auto pass = [&] { return ViewPass(target, host, zoom, originX, originY); };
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

// A track of a far-points test: from image point (x, y) of the 60 x 40 picture by whole steps
// (a, b) to its far point.
struct FarRay {
  int32_t x, y, a, b;
};

// 256 of them from even pixels (a view shrunk by 2 maps an even number of steps exactly),
// steps within [-6, 6], or [0, 6] where points cannot be negative.
inline std::vector<FarRay> FarRays(uint32_t seed, bool nonNegative) {
  std::mt19937 rng(seed);
  std::vector<FarRay> rays;
  while (rays.size() < 256) {
    FarRay r{2 * int32_t(rng() % 30), 2 * int32_t(rng() % 20), 0, 0};
    r.a = nonNegative ? int32_t(rng() % 7) : int32_t(rng() % 13) - 6;
    r.b = nonNegative ? int32_t(rng() % 7) : int32_t(rng() % 13) - 6;
    if (r.a != 0 || r.b != 0) rays.push_back(r);
  }
  return rays;
}

// The far point of r about out image pixels from it along its longer axis: an even number of
// steps, every coordinate below limit (where the tool takes a position).
inline void FarPoint(const FarRay& r, double out, int64_t limit, int32_t* x, int32_t* y) {
  const int64_t step = std::max(std::abs(r.a), std::abs(r.b));
  int64_t n = int64_t(std::ceil(out / double(step)));
  n += n % 2;
  while (std::max(std::abs(r.x + n * r.a), std::abs(r.y + n * r.b)) >= limit) n -= 2;
  *x = int32_t(r.x + n * r.a);
  *y = int32_t(r.y + n * r.b);
}

// For ends 10^3, 10^6 and farthest image pixels out, store(out) gives tool its tracks to their
// far points (FarPoint): its pass at zoom from (originX, originY), planned and drawn one by one
// (plain), must give the picture of the planned pass to the nearest ends, every pixel.  Lines
// along the same courses are one line: drawn to ends however far, it lights the same pixels.
template <typename Tool, typename Store>
void ExpectFarLinesAsNear(MainWindowTarget& target, CFilterCtrl& host, Tool* tool, int32_t zoom, int32_t originX,
                          int32_t originY, double farthest, Store store, const std::string& png) {
  std::vector<uint8_t> first;
  for (double out : {1e3, 1e6, farthest}) {
    SCOPED_TRACE(std::to_string(int64_t(out)) + " image pixels out");
    ASSERT_NO_FATAL_FAILURE(store(out));
    for (bool plain : {false, true}) {
      tool->plain = plain;
      const std::vector<uint8_t> got = ViewPass(target, host, zoom, originX, originY);
      tool->plain = false;
      ASSERT_FALSE(got.empty());
      if (first.empty()) {
        first = got;
        int64_t lit = 0;
        for (size_t i = 0; i < got.size(); i += 3) lit += got[i] > 100;
        EXPECT_GT(lit, 500) << "nothing drawn";
      }
      int64_t differ = 0, at = -1;
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != first[i] && differ++ == 0) at = int64_t(i / 3);
      const int64_t w = int64_t(target.Width());
      EXPECT_EQ(differ, 0) << (plain ? "drawn one by one" : "planned")
                           << ": bytes that differ from the lines to the nearest ends, the first at pixel " << at % w
                           << "," << at / w;
    }
  }
  toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/" + png, first, int(target.Width()), int(target.Height()));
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
