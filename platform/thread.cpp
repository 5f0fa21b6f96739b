// thread.cpp - auto-reset events, sleeps, tick counter, processor count, detached thread
// start, values kept per thread and page-aligned fixed memory blocks on POSIX.
// Inside: events - time - processors - threads - thread slots - words to sleep on - memory
#include "platform/thread.h"

#include <pthread.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

// ---- events ----

void PlatformEvent::Set() {
  {
    std::lock_guard<std::mutex> hold(m_);
    set_ = true;
  }
  cv_.notify_one();
}

void PlatformEvent::Reset() {
  std::lock_guard<std::mutex> hold(m_);
  set_ = false;
}

int32_t PlatformEvent::Wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(m_);
  if (milliseconds == PlatformInfinite) {
    cv_.wait(hold, [this] { return set_; });
  } else if (!cv_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return set_; })) {
    return 0;
  }
  set_ = false;  // auto-reset: this wait consumed the signal
  return 1;
}

// ---- time ----

void PlatformSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
    // interrupted by a signal: sleep the rest
  }
}

void PlatformYield() { sched_yield(); }

uint64_t PlatformTickCount64() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t PlatformTickCount() { return static_cast<uint32_t>(PlatformTickCount64()); }

// ---- processors ----

namespace {
std::atomic<uint64_t> g_processorOverride{0};
}

// The processors this program may run on, not all the machine has: under taskset or a
// container's processor set, a worker per processor of the machine would only queue behind
// the others, and the pool's workers poll before they sleep, so the extra ones take time
// from those doing the work.
// The mask is the process's (that of its main thread, whose id is the process id), not the
// caller's: affinity belongs to a thread, and the pool keeps the count its first reader got,
// so a thread narrowed to one processor asking first would have left the pool without
// workers for the whole run.
uint64_t PlatformProcessorCount() {
  uint64_t over = g_processorOverride.load(std::memory_order_relaxed);
  if (over != 0) return over;
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(getpid(), sizeof(allowed), &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n >= 1) return static_cast<uint64_t>(n);
  }
  // A machine of more processors than a cpu_set_t holds refuses the call: count them all.
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<uint64_t>(n);
}

void PlatformSetProcessorCountOverride(uint64_t n) {
  g_processorOverride.store(n, std::memory_order_relaxed);
}

// ---- threads ----

namespace {
struct ThreadLaunch {
  PlatformThreadEntry entry;
  void* arg;
};

void* ThreadLaunchMain(void* p) {
  ThreadLaunch launch = *static_cast<ThreadLaunch*>(p);
  delete static_cast<ThreadLaunch*>(p);
  launch.entry(launch.arg);
  return nullptr;
}
}  // namespace

int32_t PlatformStartThread(PlatformThreadEntry entry, void* arg) {
  if (!entry) return 0;
  ThreadLaunch* launch = new (std::nothrow) ThreadLaunch{entry, arg};
  if (!launch) return 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete launch;
    return 0;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadLaunchMain, launch);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete launch;
    return 0;
  }
  return 1;
}

// ---- thread slots ----

static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "a key fits the slot's field");

PlatformThreadSlot::PlatformThreadSlot(void (*atThreadEnd)(void* value)) {
  pthread_key_t key;
  if (pthread_key_create(&key, atThreadEnd) != 0) return;  // every key of the process taken
  key_ = uint32_t(key);
  made_ = 1;
}

void* PlatformThreadSlot::Get() const { return made_ ? pthread_getspecific(pthread_key_t(key_)) : nullptr; }

int32_t PlatformThreadSlot::Set(void* value) {
  return made_ && pthread_setspecific(pthread_key_t(key_), value) == 0 ? 1 : 0;
}

// ---- words to sleep on ----

void PlatformWaitWord(std::atomic<uint32_t>* word, uint32_t expected) {
#if defined(__linux__)
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
  word->wait(expected);
#endif
}

void PlatformWakeWord(std::atomic<uint32_t>* word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
  word->notify_one();
#endif
}

// ---- memory ----

// No single block beyond 1 TiB: no machine this runs on can give one, and asking the
// allocator for an absurd size aborts under the address sanitizer instead of failing.
constexpr uint64_t kMaxFixedBlock = uint64_t(1) << 40;

void* PlatformAllocFixed(uint64_t size) {
  if (size == 0 || size > kMaxFixedBlock) return nullptr;
  // aligned_alloc wants a multiple of the alignment.
  uint64_t rounded = (size + PlatformPageSize - 1) / PlatformPageSize * PlatformPageSize;
  if (rounded > SIZE_MAX) return nullptr;
  return std::aligned_alloc(PlatformPageSize, static_cast<size_t>(rounded));
}

void PlatformFreeFixed(void* block) { std::free(block); }
