// memory.h - blocks of memory for large arrays that are filled once and read many times.
//
//   PlatformAllocLarge / PlatformFreeLarge   a block of at least the size asked, zeroed, that
//                                            the system may back with large pages
//
// A page of the system's memory costs a fault the first time it is touched, and a virtual
// machine may take several microseconds for each: an array of 400 MB filled at once is then
// held up for seconds.  Large pages take one fault for 512 small ones.
#pragma once
#include <cstdint>

// Null when size is 0 or the system refuses.  Freed with PlatformFreeLarge and the same size.
void* PlatformAllocLarge(uint64_t size);
void PlatformFreeLarge(void* block, uint64_t size);
