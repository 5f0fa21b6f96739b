// fileread.cpp - opening a user-named file for reading without waiting on a special file.
// Inside: opening - whole files
#include "core/fileread.h"

#include "platform/dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// ---- opening --------------------------------------------------------------------------

int OpenRegularFile(const char* path) { return PlatOpenRegularFile(path); }

FILE* OpenRegularFileStream(const char* path)
{
    const int fd = OpenRegularFile(path);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "rb");
    if (!stream) close(fd);
    return stream;
}

int IsRegularFile(const char* path)
{
    const int fd = OpenRegularFile(path);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

// ---- whole files ----------------------------------------------------------------------

int ReadRegularFile(const char* path, uint64_t maxBytes, uint8_t** outData, uint64_t* outSize)
{
    if (!outData || !outSize) return 0;
    *outData = nullptr;
    *outSize = 0;
    const int fd = OpenRegularFile(path);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > maxBytes) {
        close(fd);
        return 0;
    }
    // The size is only a hint (the file may grow while read): the read stops one byte past
    // the bound, which tells a file that grew too large from one that fits.
    uint64_t capacity = uint64_t(st.st_size) + 1;
    if (capacity > maxBytes + 1) capacity = maxBytes + 1;
    auto data = static_cast<uint8_t*>(malloc(size_t(capacity) + 1));
    if (!data) {
        close(fd);
        return 0;
    }
    uint64_t size = 0;
    int ok = 1;
    for (;;) {
        if (size == capacity) {
            if (capacity > maxBytes) break;
            uint64_t grown = capacity * 2;
            if (grown > maxBytes + 1) grown = maxBytes + 1;
            auto bigger = static_cast<uint8_t*>(realloc(data, size_t(grown) + 1));
            if (!bigger) {
                ok = 0;
                break;
            }
            data = bigger;
            capacity = grown;
        }
        const ssize_t n = read(fd, data + size, size_t(capacity - size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = 0;
            break;
        }
        if (n == 0) break;
        size += uint64_t(n);
    }
    close(fd);
    if (!ok || size > maxBytes) {
        free(data);
        return 0;
    }
    data[size] = 0;
    *outData = data;
    *outSize = size;
    return 1;
}
