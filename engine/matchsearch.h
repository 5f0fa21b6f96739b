// matchsearch.h - what the levels of the whole-pixel template search share between
// match.cpp (planning, the plain row worker, merging) and matchstretch.cpp (the row worker of
// the contrast-stretched search).
//
//   Best              a scored position with its distance to the tie centre
//   Better            the total order of positions: score, distance, y, x
//   SearchJob         one level's search: planes, window, centre, cancel, shared best
//   StretchedSearchRows  the row worker for normalised gray and R, G, B searches
//   KeptPerThread     scratch a thread keeps from one search to the next
#pragma once
#include <atomic>
#include <cstdint>
#include <new>

#include "engine/match.h"
#include "engine/regionplane.h"
#include "platform/thread.h"

struct Best {
  double score;
  double dist;
  int32_t x, y;
};

// (score, squared distance to the centre, y, x): a total order over positions, so the best
// of a level is the same however its rows were split and in whatever order they were scored.
inline bool Better(const Best& a, const Best& b) {
  if (a.score != b.score) return a.score < b.score;
  if (a.dist != b.dist) return a.dist < b.dist;
  if (a.y != b.y) return a.y < b.y;
  return a.x < b.x;
}

struct SearchJob {
  const ComparePlane* img;
  const ComparePlane* tpl;
  int32_t normalise;
  int32_t x0, x1, y0;   // clamped window (rows are counted from y0)
  int32_t px0, py0;     // level position of plane pixel (0, 0)
  int32_t cx, cy;
  MatchCancelFn cancel;
  void* user;
  PlatformLock* lock;
  // Shared, written only under the lock.
  int32_t merged;
  Best best;
  std::atomic<int32_t> cancelled;
  std::atomic<int32_t> failed;  // a piece could not get its scratch memory
  // A position of the window known to be a good candidate (the pyramid's answer): each piece
  // sums it first, so every other position is left as soon as its sum passes the seed's.
  int32_t seeded = 0, seedX = 0, seedY = 0;
};

// Offers a piece's best to the job, once, under the lock.
void MergeBest(SearchJob& job, const Best& mine);

// Candidate rows first .. first + count - 1 of a normalised gray or R, G, B search: the same
// positions and scores as the plain worker, with the extremes of every region from sliding
// windows, regions that share extremes stretched once as a block, vector sums, and positions
// left as soon as their sum passes the piece's best (from the start the seed's, when seeded).
void StretchedSearchRows(void* ctx, uint64_t first, uint64_t count);

// Scratch of type T that the calling thread keeps between searches: a PIV pass runs thousands
// of small searches on each worker, and making their planes, tables and blocks afresh cost
// more than many of the searches.  The holder takes the thread's object (or makes one when
// the slot is empty: a nested search on the same thread, such as a pool worker running
// another piece while it waits, gets its own) and gives it back on leaving, unless
// T::Keep() says it has grown too large to hold while the thread idles.  Get() is null when
// memory is short.
template <class T>
class KeptPerThread {
 public:
  KeptPerThread() : kept_(Slot()) {
    Slot() = nullptr;
    if (!kept_) kept_ = new (std::nothrow) T;
  }
  ~KeptPerThread() {
    T*& slot = Slot();
    if (kept_ && !slot && kept_->Keep() && FreedAtThreadEnd()) slot = kept_;
    else delete kept_;
  }
  KeptPerThread(const KeptPerThread&) = delete;
  KeptPerThread& operator=(const KeptPerThread&) = delete;
  T* Get() const { return kept_; }

 private:
  // A plain pointer: a thread_local with a destructor would register it with the C library at
  // its first use on each thread (a pool worker in the middle of a PIV pair), which ends the
  // process when memory is short.  The thread's end frees what it keeps through a slot of the
  // platform instead, told once per thread; a thread for which it cannot be told keeps nothing.
  static T*& Slot() {
    thread_local T* kept = nullptr;
    return kept;
  }
  static void FreeAtThreadEnd(void* slot) {
    T*& kept = *static_cast<T**>(slot);
    delete kept;
    kept = nullptr;
  }
  static bool FreedAtThreadEnd() {
    static PlatformThreadSlot end(&FreeAtThreadEnd);
    return end.Get() || end.Set(&Slot());
  }
  T* kept_;
};

// The most a thread keeps of one kind of scratch.
constexpr int64_t kKeptSearchBytes = int64_t(16) << 20;
