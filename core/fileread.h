// fileread.h - opening a user-named file for reading without waiting on a special file.
// A FIFO named like a picture, a link to /dev/zero or a terminal would block a plain
// open() or feed a reader for ever; these helpers open without blocking, look at what
// was opened, and hand back only a regular file.
//
//   OpenRegularFile       path -> descriptor of a regular file opened for reading, or -1
//   OpenRegularFileStream path -> FILE* ("rb") over such a descriptor, or null
//   IsRegularFile         1 when path names a regular file this process can open to read
//   ReadRegularFile       a whole regular file of at most maxBytes, into a malloc'ed block
#pragma once

#include <cstdint>
#include <cstdio>

// -1 when the file cannot be opened or is not a regular file (FIFO, device, folder,
// socket); the descriptor is close-on-exec and blocking again.
int OpenRegularFile(const char* path);
FILE* OpenRegularFileStream(const char* path);
int IsRegularFile(const char* path);
// 1 with *outData (malloc'ed, one NUL byte past the end so text can be read in place, free
// it) and *outSize; 0 (nothing to free) when the file is not a regular file, cannot be
// read, or holds more than maxBytes.
int ReadRegularFile(const char* path, uint64_t maxBytes, uint8_t** outData, uint64_t* outSize);
