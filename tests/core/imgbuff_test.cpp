// imgbuff_test.cpp - pixel formats, the pixel allocator and its cache of large blocks, and the
// life of records and handles (a handle takes nothing from the heap when made).
#include "core/imgbuff.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "tests/hang_limit.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_ASAN 1
#endif
#endif
#ifdef QV_TEST_ASAN
#include <sanitizer/asan_interface.h>
#define QV_NO_ADDRESS_CHECK __attribute__((no_sanitize("address")))
#else
#define QV_NO_ADDRESS_CHECK
#endif

namespace {

bool AllZero(const void* p, uint64_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (uint64_t i = 0; i < n; i++) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The header is poisoned in sanitizer builds; the test reads it past the sanitizer.
QV_NO_ADDRESS_CHECK uint64_t HeaderOf(const void* pixels) {
  return *reinterpret_cast<const volatile uint64_t*>(static_cast<const unsigned char*>(pixels) - 8);
}

#ifdef QV_TEST_ASAN
// Writes one byte at offset `at` from the pixel pointer (negative: before the first pixel).
void Poke(void* pixels, int64_t at) {
  static_cast<volatile unsigned char*>(pixels)[at] = 0x5A;
}
#endif

}  // namespace

// A freed block of some megabytes waits for an allocation of its size and comes back to it
// (zeroed again where the allocation asks for zeros); one of another size or a small one
// does not take it; after about a second the trimming thread gives every waiting block back.
TEST(ImgBuff, LargeFreedBlocksAreTakenAgainThenGivenBack) {
  const uint64_t count = uint64_t(3) << 20, bpp = 3;
  const uint64_t size = (count * bpp + 8 + 4095) / 4096 * 4096;
  void* a = AllocPixelsUncleared(count, bpp);
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x5A, count * bpp);
  const uint64_t before = CachedPixelBytes();
  FreePixels(a);
  EXPECT_EQ(CachedPixelBytes(), before + size);

  void* other = AllocPixelsUncleared(count + 4096, bpp);  // one page more: not the same size
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, a);
  void* small = AllocPixels(1000, 1);
  ASSERT_NE(small, nullptr);
  EXPECT_NE(small, a);
  FreePixels(small);

  void* again = AllocPixels(count, bpp);
  EXPECT_EQ(again, a) << "the waiting block of this size";
  EXPECT_EQ(PixelBlockSize(again), size);
  EXPECT_TRUE(AllZero(again, count * bpp));
  FreePixels(again);
  FreePixels(other);

  // The trimmer gives them back after about a second; the limit only catches a trimmer that
  // never does.
  const auto deadline = std::chrono::steady_clock::now() + qvtest::kHangLimit;
  while (CachedPixelBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(CachedPixelBytes(), 0u);
}

// Allocations and frees on several threads while the trimming thread gives back a block that
// has waited its second: every block a thread holds stays its own (the pattern written in it
// is still there when it is freed), and once the threads stop the trimmer empties the cache.
// The thread build runs this against the trimmer (scripts/test-tsan).
TEST(ImgBuff, AllocationsRaceTheTrimmer) {
  // Each thread churns one size of whole mebibytes; the waiting block is one page more than
  // 4 MiB, so the cached bytes leave a remainder of 4096 exactly while it waits.
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  constexpr int32_t kThreads = 3;
  // Blocks an earlier test of this process left go back first.
  const auto deadline = std::chrono::steady_clock::now() + qvtest::kHangLimit;
  while (CachedPixelBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(CachedPixelBytes(), 0u);
  void* waiting = AllocPixelsUncleared(4 * kMiB + 4096 - 8, 1);
  ASSERT_NE(waiting, nullptr);
  ASSERT_EQ(PixelBlockSize(waiting), 4 * kMiB + 4096);
  FreePixels(waiting);
  ASSERT_EQ(CachedPixelBytes() % kMiB, 4096u);

  std::atomic<bool> stop{false};
  std::atomic<int32_t> faults{0};
  std::atomic<uint64_t> rounds{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint64_t count = uint64_t(5 + t) * kMiB - 8;
      const unsigned char mark = static_cast<unsigned char>(0x40 + t);
      while (!stop.load()) {
        unsigned char* p = static_cast<unsigned char*>(AllocPixelsUncleared(count, 1));
        if (!p) {
          faults.fetch_add(1);
          return;
        }
        p[0] = mark;
        p[count / 2] = mark;
        p[count - 1] = mark;
        if (PixelBlockSize(p) != (5 + t) * kMiB || p[0] != mark || p[count / 2] != mark ||
            p[count - 1] != mark) {
          faults.fetch_add(1);
        }
        FreePixels(p);
        rounds.fetch_add(1);
      }
    });
  }
  // The trimmer takes the waiting block while the threads allocate; the limit only catches a
  // trimmer that never does.
  while (CachedPixelBytes() % kMiB != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool trimmed = CachedPixelBytes() % kMiB == 0;
  stop.store(true);
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(trimmed) << "the waiting block was never given back";
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(rounds.load(), 0u);
  while (CachedPixelBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(CachedPixelBytes(), 0u);
}

// Sizes whose last pixel ends inside a shadow granule, on one, just before the page rounding,
// exactly at the block's end (no slack at all), and in a large block that goes through the
// cache of freed blocks and comes back from it.
struct GuardCase {
  uint64_t count, bpp;
};
const GuardCase kGuardCases[] = {
    {640 * 480, 3},       // 4088 bytes of slack behind the last pixel
    {1, 1},               // ends after the first byte of a granule
    {7, 1},               // one byte short of a granule
    {16, 1},              // on a granule boundary
    {4087, 1},            // one byte of slack
    {4088, 1},            // header and pixels fill the page: nothing behind
    {5, 24},              // 8-byte samples
    {uint64_t(3) << 20, 3},  // a cached size: taken again below
};

// In every build: the pixels are there to be written whole, the header holds the block's size
// and the block is the page-granular one.  In a sanitizer build also: the header and every
// byte past the last pixel are poisoned, each pixel byte is not.
TEST(ImgBuff, BlockGuardsAroundPixels) {
  for (int pass = 0; pass < 2; ++pass) {  // the second pass takes the large block from the cache
    for (const GuardCase& c : kGuardCases) {
      SCOPED_TRACE(testing::Message() << c.count << " x " << c.bpp << " pass " << pass);
      const uint64_t n = c.count * c.bpp;
      const uint64_t size = (n + 8 + 4095) / 4096 * 4096;
      unsigned char* p = static_cast<unsigned char*>(AllocPixels(c.count, c.bpp));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(HeaderOf(p), size);
      EXPECT_EQ(PixelBlockSize(p), size);
      EXPECT_TRUE(AllZero(p, n));
      std::memset(p, 0xA5, n);
#ifdef QV_TEST_ASAN
      EXPECT_EQ(__asan_region_is_poisoned(p, n), nullptr) << "a pixel byte is poisoned";
      for (int64_t i = -8; i < 0; ++i) EXPECT_TRUE(__asan_address_is_poisoned(p + i)) << i;
      const uint64_t slack = size - 8 - n;
      if (slack) {
        EXPECT_EQ(__asan_region_is_poisoned(p + n, slack), p + n) << "the slack is open";
      }
#endif
      FreePixels(p);
    }
  }
}

#ifdef QV_TEST_ASAN
// The sanitizer build reports a write one byte past the last pixel and one byte before the
// first, whether slack follows the pixels or the block ends right behind them.
TEST(ImgBuffDeathTest, OneByteOutsideThePixelsIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the worker pool runs
  const char* report = "heap-buffer-overflow|use-after-poison";
  for (const GuardCase& c : kGuardCases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.bpp);
    const int64_t n = int64_t(c.count * c.bpp);
    void* p = AllocPixels(c.count, c.bpp);
    ASSERT_NE(p, nullptr);
    Poke(p, 0);
    Poke(p, n - 1);  // the first and the last pixel byte are fine
    EXPECT_DEATH(Poke(p, n), report);
    EXPECT_DEATH(Poke(p, -1), report);
    FreePixels(p);
  }
}
#else
// Without the sanitizer nothing can report a stray byte inside the block's page rounding:
// the block is the same, and BlockGuardsAroundPixels checks its layout.  CI runs the
// sanitizer build, where the death test above is compiled.
#endif

TEST(ImgBuff, BytesPerPixelTable) {
  const int32_t expected[ImgFormatCount] = {0, 1, 2, 4, 3, 6, 12, 24, 6, 4};
  for (int32_t f = 0; f < ImgFormatCount; f++) EXPECT_EQ(ImgBytesPerPixel[f], expected[f]) << f;
}

TEST(ImgBuff, AllocPixels) {
  struct Case {
    uint64_t count, bpp, blockSize;
  };
  const Case cases[] = {
      {640 * 480, 3, 925696},  // 921,608 rounded up to a multiple of 4096
      {0, 1, 4096},
      {4088, 1, 4096},  // exactly one page with the header
      {4089, 1, 8192},
      {1, 24, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    void* p = AllocPixels(c.count, c.bpp);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeaderOf(p), c.blockSize);
    EXPECT_EQ(PixelBlockSize(p), c.blockSize);
    EXPECT_TRUE(AllZero(p, c.count * c.bpp));
    FreePixels(p);
  }
  // Sizes whose product or rounding overflows are refused, not wrapped into a small block.
  EXPECT_EQ(AllocPixels(UINT64_MAX, 2), nullptr);
  EXPECT_EQ(AllocPixels(UINT64_MAX / 3 + 1, 3), nullptr);
  EXPECT_EQ(AllocPixels(UINT64_MAX - 10, 1), nullptr);
  EXPECT_EQ(AllocPixels(UINT64_MAX - 5000, 1), nullptr);
  FreePixels(nullptr);
}

TEST(ImgBuff, AllocateWorkedExample) {
  C_ImgBuff img;
  ASSERT_EQ(img.Allocate(640, 480, ImgFormatRgb24), 1);
  EXPECT_EQ(img.format, ImgFormatRgb24);
  EXPECT_EQ(img.width, 640);
  EXPECT_EQ(img.height, 480);
  EXPECT_TRUE(AllZero(img.pixels, 921600));
  EXPECT_EQ(HeaderOf(img.pixels), 925696u);

  // Same geometry: the block stays and is zeroed again.
  void* before = img.pixels;
  std::memset(img.pixels, 0x5A, 921600);
  ASSERT_EQ(img.Allocate(640, 480, ImgFormatRgb24), 1);
  EXPECT_EQ(img.pixels, before);
  EXPECT_TRUE(AllZero(img.pixels, 921600));

  // A large picture is zeroed by the pool; same geometry clears it the same way.
  ASSERT_EQ(img.Allocate(2048, 1024, ImgFormatGray8), 1);
  std::memset(img.pixels, 0xFF, 2048 * 1024);
  img.Clear();
  EXPECT_TRUE(AllZero(img.pixels, 2048 * 1024));
}

TEST(ImgBuff, AllocateRefusals) {
  struct Case {
    const char* name;
    int32_t w, h, f;
  };
  const Case cases[] = {
      {"zero size", 0, 0, 0},
      {"bad format 10", 10, 10, 10},
      {"negative format", 10, 10, -1},
      {"format 0", 10, 10, 0},
      {"negative width", -1, 5, 1},
      {"zero height", 5, 0, 1},
      {"2^31 bytes", 65536, 32768, ImgFormatGray8},
      {"just over 2^31 bytes", 46341, 46341, ImgFormatGray8},
      {"2^31 bytes of XYZ", 9460, 9460, ImgFormatXyz},
      {"largest sides", INT_MAX, INT_MAX, ImgFormatXyz},
      {"largest width", INT_MAX, 1, ImgFormatRgb24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C_ImgBuff img;
    ASSERT_EQ(img.Allocate(4, 4, ImgFormatGray16), 1);
    EXPECT_EQ(img.Allocate(c.w, c.h, c.f), 0);
    EXPECT_EQ(img.format, 0);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.pixels, nullptr);
  }
  // On an empty record, (0, 0, 0) is its own geometry: 1, still empty.
  C_ImgBuff empty;
  EXPECT_EQ(empty.Allocate(0, 0, 0), 1);
  EXPECT_EQ(empty.pixels, nullptr);
  empty.Clear();
}

TEST(ImgBuff, Contains) {
  C_ImgBuff img;
  ASSERT_EQ(img.Allocate(7, 5, ImgFormatGray8), 1);
  struct Case {
    int32_t x, y, inside;
  };
  const Case cases[] = {{0, 0, 1},  {6, 4, 1},  {-1, 0, 0},     {0, -1, 0},     {7, 0, 0},
                        {0, 5, 0},  {7, 5, 0},  {INT_MIN, 0, 0}, {0, INT_MAX, 0}, {3, 2, 1}};
  for (const Case& c : cases) EXPECT_EQ(img.Contains(c.x, c.y), c.inside) << c.x << "," << c.y;
  C_ImgBuff empty;
  EXPECT_EQ(empty.Contains(0, 0), 0);
}

TEST(ImgBuff, Handle) {
  CImgBuff h;
  ASSERT_NE(h.record, nullptr);
  C_ImgBuff* record = h.record;
  EXPECT_EQ(h.Is8BitPerChannel(), 0);
  ASSERT_EQ(h.Allocate(3, 2, ImgFormatCmyk32), 1);
  EXPECT_EQ(h.Format(), ImgFormatCmyk32);
  EXPECT_EQ(h.Width(), 3);
  EXPECT_EQ(h.Height(), 2);
  h.Free();
  EXPECT_EQ(h.record, record) << "the handle keeps its record";
  EXPECT_EQ(h.Pixels(), nullptr);
  EXPECT_EQ(h.Format(), 0);
  h.Free();  // twice is harmless

  for (int32_t f = -1; f <= 10; f++) {
    h.record->format = f;  // the test only reads the code
    EXPECT_EQ(h.Is8BitPerChannel(), (f == 1 || f == 4 || f == 9) ? 1 : 0) << f;
  }
  h.record->format = 0;
}

// The blocks the heap hands out from now on, counted by the sanitizers' allocator hooks or, in
// other builds, by the C library's own tally of bytes in use.
#if defined(QV_TEST_ASAN) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*taken)(const volatile void*, size_t),
                                                        void (*given)(const volatile void*));
struct HeapTaken {
  static inline std::atomic<int64_t> blocks{0};
  static void Taken(const volatile void*, size_t) { blocks.fetch_add(1); }
  static void Given(const volatile void*) {}
  HeapTaken() {
    static const int installed = __sanitizer_install_malloc_and_free_hooks(Taken, Given);
    EXPECT_NE(installed, 0);
    start = blocks.load();
  }
  int64_t Since() const { return blocks.load() - start; }
  int64_t start = 0;
};
#else
struct HeapTaken {
  HeapTaken() : start(int64_t(mallinfo2().uordblks)) {}
  int64_t Since() const { return int64_t(mallinfo2().uordblks) - start; }
  int64_t start;
};
#endif

// Handles are made in the middle of every operation, many on the worker pool's threads, and
// some where memory has run out: making one takes nothing from the heap, so it cannot fail
// there.  Before, each took its record from the heap, and where that failed the exception
// ended the program in the middle of a PIV pair.
TEST(ImgBuff, MakingAHandleTakesNothingFromTheHeap) {
  { CImgBuff first; }  // the pool the first picture brings up is the pool's, not the handle's
  HeapTaken heap;
  {
    CImgBuff a, b[3];
    C_ImgBuff* records[] = {a.record, b[0].record, b[1].record, b[2].record};
    EXPECT_EQ(heap.Since(), 0);
    for (C_ImgBuff* r : records) {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->format, 0);
      EXPECT_EQ(r->pixels, nullptr);
    }
  }
  EXPECT_EQ(heap.Since(), 0);
}

TEST(ImgBuff, FirstPictureStartsThePool) {
  while (WorkerPoolReferenceCount() > 0) StopWorkerPool();
  ASSERT_EQ(SetProcessorCountForTesting(4), 1);
  {
    C_ImgBuff first;
    EXPECT_EQ(WorkerPoolReferenceCount(), 1u);
    C_ImgBuff second;
    EXPECT_EQ(WorkerPoolReferenceCount(), 1u) << "only while the count is 0";
  }
  StopWorkerPool();

  // One processor: every construction asks and nothing starts.
  ASSERT_EQ(SetProcessorCountForTesting(1), 1);
  {
    C_ImgBuff a, b;
    EXPECT_EQ(WorkerPoolReferenceCount(), 0u);
    EXPECT_EQ(WorkerPoolLiveThreads(), 0u);
    ASSERT_EQ(a.Allocate(1024, 1024, ImgFormatRgb24), 1);  // zeroed inline
    EXPECT_TRUE(AllZero(a.pixels, 1024 * 1024 * 3));
  }
  ASSERT_EQ(SetProcessorCountForTesting(0), 1);
}
