// thread_kept_test.cpp - the scratch a thread keeps from one call to the next (work blocks,
// pictures, the template search's planes): kept on the thread that made it, and given up when
// that thread ends without anything registered for it with the C library, which ends the
// process when it finds no memory for such a record.
#include "engine/thread_kept.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "core/parallel.h"
#include "engine/match.h"
#include "tests/engine/engine_test_util.h"

// Every thread_local object with a destructor registers it here at its first use on a
// thread (the compiler calls it; the C library's own does the work).  Counted per thread.
namespace {
thread_local int t_registered = 0;
}

extern "C" int __cxa_thread_atexit(void (*fn)(void*), void* object, void* dso) {
  using Real = int (*)(void (*)(void*), void*, void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_thread_atexit"));
  ++t_registered;
  return real ? real(fn, object, dso) : -1;
}

namespace {

struct BlockTag {};
struct PictureTag {};

struct Seen {
  void* block[2] = {};
  CImgBuff* picture[2] = {};
  int32_t matched = 0;
  int registered = -1;
};

// Two rounds of each kind of scratch on the calling thread, and a template search, which keeps
// its planes.
void UseScratch(Seen* seen) {
  CImgBuff image, pattern;
  enginetest::FillRandom(image, 64, 48, ImgFormatGray8, 5);
  ASSERT_EQ(1, image.Crop(pattern, 20, 10, 35, 25));
  const int before = t_registered;
  for (int round = 0; round < 2; ++round) {
    KeptBlock<BlockTag> block;
    seen->block[round] = block.Take(1000);
    KeptPicture<PictureTag> picture;
    seen->picture[round] = picture.Get();
    if (picture.Get()) picture.Get()->Allocate(16, 16, ImgFormatGray8);
    int32_t x = -1, y = -1;
    double score = 0;
    seen->matched += MatchTemplateSeeded(&image, &pattern, 20, 10, 12, 2, 28, 18, 20, 10, &x, &y, 1, 0, &score,
                                         nullptr, nullptr) == 1 &&
                     x == 20 && y == 10;
  }
  seen->registered = t_registered - before;
}

}  // namespace

// A thread that ends gives its scratch up (LeakSanitizer, which runs at every test's end,
// reports a block a thread kept past its end); the threads here end one after the other, each
// keeping its own.
TEST(ThreadKept, EachThreadKeepsItsScratchAndRegistersNothingForItsEnd) {
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(testing::Message() << "thread " << t);
    Seen seen;
    std::thread worker([&seen] { UseScratch(&seen); });
    worker.join();
    ASSERT_NE(seen.block[0], nullptr);
    EXPECT_EQ(seen.block[1], seen.block[0]) << "the second call takes the block the first one kept";
    ASSERT_NE(seen.picture[0], nullptr);
    EXPECT_EQ(seen.picture[1], seen.picture[0]);
    EXPECT_EQ(seen.matched, 2);
    EXPECT_EQ(seen.registered, 0);
  }
}
