// memory.cpp - large blocks straight from the system, with the advice to back them with large
// pages (honoured where the system uses them on advice, as Debian's kernels do by default).
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstddef>

void* PlatformAllocLarge(uint64_t size) {
  if (size == 0 || size > (uint64_t(1) << 46)) return nullptr;
  void* block = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Advice only: a system that cannot follow it gives small pages as ever.
  madvise(block, size_t(size), MADV_HUGEPAGE);
#endif
  return block;
}

void PlatformFreeLarge(void* block, uint64_t size) {
  if (block && size) munmap(block, size_t(size));
}
