// thread_test.cpp - locks, condition variables, auto-reset events, tick counter, processor
// count (the processors the program may run on) and its override, thread start, values kept
// per thread and fixed memory blocks.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <thread>

TEST(PlatformThread, LockIsRecursive) {
  PlatformLock lock;
  lock.Enter();
  lock.Enter();  // the same thread again
  std::atomic<int32_t> other{-1};
  std::thread t([&] { other = lock.TryEnter(); });
  t.join();
  EXPECT_EQ(other.load(), 0);
  lock.Leave();
  lock.Leave();
  std::thread t2([&] {
    other = lock.TryEnter();
    if (other) lock.Leave();
  });
  t2.join();
  EXPECT_EQ(other.load(), 1);
}

TEST(PlatformThread, ConditionWaitsForItsPredicate) {
  PlatformLock lock;
  PlatformCondVar cv;
  int32_t stage = 0;
  std::thread t([&] {
    PlatformLockHold hold(lock);
    stage = 1;
    cv.WakeAll();  // a wake-up that does not satisfy the waiter
    cv.Wait(lock, [&] { return stage == 2; });
    stage = 3;
    cv.WakeAll();
  });
  {
    PlatformLockHold hold(lock);
    cv.Wait(lock, [&] { return stage == 1; });
    stage = 2;
    cv.WakeAll();
    cv.Wait(lock, [&] { return stage == 3; });
  }
  t.join();
  EXPECT_EQ(stage, 3);

  PlatformLockHold hold(lock);
  EXPECT_EQ(cv.WaitFor(lock, 1, [] { return false; }), 0);
  EXPECT_EQ(cv.WaitFor(lock, 1, [] { return true; }), 1);
}

TEST(PlatformThread, AutoResetEvent) {
  PlatformEvent ev;
  EXPECT_EQ(ev.Wait(0), 0);
  ev.Set();
  ev.Set();  // a second Set before any wait is the same single signal
  EXPECT_EQ(ev.Wait(0), 1);
  EXPECT_EQ(ev.Wait(1), 0) << "the wait consumed the signal";

  PlatformEvent initially(1);
  EXPECT_EQ(initially.Wait(0), 1);
  initially.Set();
  initially.Reset();
  EXPECT_EQ(initially.Wait(0), 0);

  // Set from another thread releases a waiting one exactly once.
  std::atomic<int> woken{0};
  std::thread t([&] {
    if (ev.Wait(PlatformInfinite)) woken++;
  });
  ev.Set();
  t.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(PlatformThread, TickCounterAndSleep) {
  uint64_t t0 = PlatformTickCount64();
  PlatformSleep(30);
  uint64_t t1 = PlatformTickCount64();
  EXPECT_GE(t1 - t0, 29u);  // the counter truncates to whole milliseconds
  // The 32-bit form is the low part: it lies between two 64-bit reads taken around it,
  // however long this thread is held between them.
  const uint64_t before = PlatformTickCount64();
  const uint32_t low = PlatformTickCount();
  const uint64_t after = PlatformTickCount64();
  EXPECT_LE(low - static_cast<uint32_t>(before), static_cast<uint32_t>(after - before))
      << "the 32-bit form is the low part";
  PlatformSleep(0);
  PlatformYield();
}

TEST(PlatformThread, ProcessorCountOverride) {
  uint64_t real = PlatformProcessorCount();
  EXPECT_GE(real, 1u);
  PlatformSetProcessorCountOverride(8);
  EXPECT_EQ(PlatformProcessorCount(), 8u);
  PlatformSetProcessorCountOverride(0);
  EXPECT_EQ(PlatformProcessorCount(), real);
}

// Under taskset or a container's processor set the pool must not start a worker for every
// processor of the machine: the count is that of the processors the program may run on.
// Affinity belongs to a thread, and the count is the process's whichever thread asks: a
// thread narrowed to one processor gets the same count as the main thread.
TEST(PlatformThread, ProcessorCountIsThatOfTheProcessorsTheProgramMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  const uint64_t all = uint64_t(CPU_COUNT(&allowed));
  EXPECT_EQ(PlatformProcessorCount(), all);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) first++;
  // A thread of its own narrows its mask, and the test's stays whole.
  uint64_t narrowed = 0;
  int set = -1, own = 0;
  std::thread t([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    set = sched_setaffinity(0, sizeof(one), &one);
    cpu_set_t now;
    if (sched_getaffinity(0, sizeof(now), &now) == 0) own = CPU_COUNT(&now);
    narrowed = PlatformProcessorCount();
  });
  t.join();
  ASSERT_EQ(set, 0);
  ASSERT_EQ(own, 1) << "the thread really runs on one processor";
  EXPECT_EQ(narrowed, all) << "the narrowed thread counts the process's processors, not its own";
  EXPECT_EQ(PlatformProcessorCount(), all);
}

TEST(PlatformThread, StartThread) {
  std::atomic<int> value{0};
  ASSERT_EQ(PlatformStartThread(
                [](void* arg) -> uint32_t {
                  static_cast<std::atomic<int>*>(arg)->store(5);
                  return 0;
                },
                &value),
            1);
  while (value.load() != 5) PlatformYield();
  EXPECT_EQ(PlatformStartThread(nullptr, nullptr), 0);
}

// Each thread's value goes to the slot's function when that thread ends, once; a thread that
// set none, or set it back to none, hands nothing over; the values of threads still running
// stay theirs.
TEST(PlatformThread, ThreadSlotHandsEachThreadsValueOverAtItsEnd) {
  static std::atomic<int> handed[4];
  for (std::atomic<int>& h : handed) h.store(0);
  static PlatformThreadSlot slot([](void* value) { static_cast<std::atomic<int>*>(value)->fetch_add(1); });
  EXPECT_EQ(slot.Get(), nullptr);
  ASSERT_EQ(slot.Set(&handed[3]), 1);
  EXPECT_EQ(slot.Get(), &handed[3]);
  std::atomic<int> wrong{0};
  auto run = [&](int i) {
    if (slot.Get() != nullptr) wrong.fetch_add(1);  // not the main thread's
    if (i == 1) return;
    if (slot.Set(&handed[i]) != 1 || slot.Get() != &handed[i]) wrong.fetch_add(1);
    if (i == 2 && slot.Set(nullptr) != 1) wrong.fetch_add(1);
  };
  std::thread a(run, 0), b(run, 1), c(run, 2);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(handed[0].load(), 1);
  EXPECT_EQ(handed[1].load(), 0);
  EXPECT_EQ(handed[2].load(), 0);
  EXPECT_EQ(handed[3].load(), 0) << "the main thread runs on";
  EXPECT_EQ(slot.Get(), &handed[3]);
  ASSERT_EQ(slot.Set(nullptr), 1);
}

TEST(PlatformThread, FixedBlocks) {
  for (uint64_t size : {uint64_t(1), uint64_t(4096), uint64_t(4097), uint64_t(1) << 20}) {
    void* p = PlatformAllocFixed(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % PlatformPageSize, 0u);
    static_cast<unsigned char*>(p)[size - 1] = 1;  // the whole size is usable
    PlatformFreeFixed(p);
  }
  EXPECT_EQ(PlatformAllocFixed(0), nullptr);
  EXPECT_EQ(PlatformAllocFixed(UINT64_MAX), nullptr);
  EXPECT_EQ(PlatformAllocFixed(UINT64_MAX - 100), nullptr);
  PlatformFreeFixed(nullptr);
}
