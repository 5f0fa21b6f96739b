// media_saves.h - whole saves of every media kind (and a CSV through the safe file) of a
// seeded pattern, for the tests of saves over existing files: killed, failed, refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/safefile.h"
#include "media/media_file.h"

namespace mediatest {

enum class Kind { Avi, Mp4, Tiff, Csv, Png, Jpeg, Bmp };

struct KindCase {
  Kind kind;
  const char* ext;
  uint64_t frames;  // frames (pages) of the large save
};

// A pattern that differs with the seed everywhere, so an old and a new file never share a
// long run of bytes that could hide a torn file.
inline std::vector<uint8_t> Frame(int w, int h, int n, int seed) {
  std::vector<uint8_t> f(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x * 3 + n * 7 + seed * 40);
      p[1] = uint8_t(y * 5 + n * 3 + seed * 90);
      p[2] = uint8_t((x + y) + seed * 17);
    }
  return f;
}

constexpr int kWidth = 320, kHeight = 240;

// One whole save of `frames` frames of the seed's pattern to path; 1 when the handle (or
// the safe file) reported success.
inline int Save(Kind kind, const std::string& path, uint64_t frames, int seed) {
  if (kind == Kind::Csv) {
    SafeFile out;
    if (!SafeFileOpen(&out, path.c_str())) return 0;
    char line[128];
    for (uint64_t r = 0; r < frames; ++r) {
      snprintf(line, sizeof line, "%llu,%d,%llu.%03d,\"label %d\"\r\n", (unsigned long long)r, seed,
               (unsigned long long)(r * 37 + seed), seed * 11 % 1000, seed);
      fputs(line, out.stream);
    }
    return SafeFileCommit(&out);
  }
  const int video = kind == Kind::Avi || kind == Kind::Mp4;
  MediaInfo info{0, 1, frames, 3, kWidth, kHeight, video ? 40000u : 0u};
  MediaWriteOptions options{};
  options.jpegQuality = 90;
  options.h264QualityPct = 90;
  std::wstring wide(path.begin(), path.end());
  MediaFile* file = MediaCreate(wide.c_str(), &info, &options);
  if (!file) return 0;
  int ok = 1;
  for (uint64_t i = 0; i < frames && ok; ++i) {
    const std::vector<uint8_t> f = Frame(kWidth, kHeight, int(i), seed);
    ok = MediaWriteFrame(file, 0, 0, f.data());
  }
  const int closed = MediaClose(file);
  return ok && closed;
}

}  // namespace mediatest
