// avi_test.cpp - AVI writer and reader: byte layout of the header area and indexes, round
// trips of every codec through the media handle, OpenDML parts, hand-patched files for the
// reader's edge cases, and interoperability with ffmpeg in both directions.
#include "media/avi.h"
#include "media/alloc_util.h"
#include "media/media.h"
#include "media/media_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <csignal>
#include <sys/resource.h>
#include <iterator>
#include <string>
#include <vector>

#include "tests/media/media_fixtures.h"

#ifdef QV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace {

using fixtures::HaveFfmpeg;
using fixtures::RunCapture;
using fixtures::Wide;

using Bytes = std::vector<uint8_t>;

std::string OutPath(const std::string& name) { return std::string(QV_TEST_OUT_DIR) + "/avi_" + name; }

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
uint32_t Get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
std::string Id(const Bytes& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b[at]), 4); }
size_t Find(const Bytes& b, const char* tag, size_t from = 0) {
  for (size_t i = from; i + 4 <= b.size(); ++i)
    if (memcmp(&b[i], tag, 4) == 0) return i;
  return std::string::npos;
}

// Noise for the lossless codecs, smooth ramps for MJPG (whose error is judged by tolerance).
Bytes Pattern(uint32_t w, uint32_t h, uint32_t bpp, uint32_t frame, bool smooth) {
  Bytes p(size_t(w) * h * bpp);
  uint32_t s = 2463534242u + frame * 977u;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < bpp; ++c) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        uint8_t v = smooth ? uint8_t(20 + x * 150 / (w > 1 ? w - 1 : 1) + y * (30 + 20 * c) / (h > 1 ? h - 1 : 1) + frame * 5)
                           : uint8_t(s);
        p[(size_t(y) * w + x) * bpp + c] = v;
      }
  return p;
}

struct Diff {
  double mean;
  int max;
};
Diff Compare(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return {1e9, 1 << 20};
  double sum = 0;
  int mx = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int d = std::abs(int(a[i]) - int(b[i]));
    sum += d;
    mx = std::max(mx, d);
  }
  return {sum / double(a.size()), mx};
}

struct WriteSpec {
  uint32_t width, height, bpp, interval, codec, frames;
  uint32_t quality = 90;
};

// Writes `frames` pattern frames through the media handle; returns the frames written.
std::vector<Bytes> WriteVideo(const std::string& path, const WriteSpec& s, uint64_t partLimit = 0, int* closeResult = nullptr) {
  MediaInfo info{MediaKindVideo, 1, s.frames, s.bpp, s.width, s.height, s.interval};
  MediaWriteOptions opt{s.quality, s.codec, 0, 0, 0, 0};
  MediaFile* f = MediaCreate(Wide(path).c_str(), &info, &opt);
  std::vector<Bytes> written;
  EXPECT_NE(f, nullptr) << path;
  if (!f) return written;
  if (partLimit) AviWriterSetPartLimit(f->aviWriter, partLimit);
  for (uint32_t i = 0; i < s.frames; ++i) {
    Bytes p = Pattern(s.width, s.height, s.bpp, i, s.codec == AviCodecMjpg);
    if (!MediaWriteFrame(f, 0, 0, p.data())) break;
    written.push_back(p);
  }
  int r = MediaClose(f);
  if (closeResult)
    *closeResult = r;
  else
    EXPECT_EQ(r, 1);
  return written;
}

struct ReadBack {
  bool opened = false;
  MediaInfo info{};
  std::vector<Bytes> frames;
  bool allRead = true;
};

ReadBack ReadVideo(const std::string& path) {
  ReadBack r;
  MediaFile* f = MediaOpen(Wide(path).c_str(), nullptr, nullptr);
  if (!f) return r;
  r.opened = true;
  r.info = f->info;
  for (uint64_t i = 0; i < r.info.frameCount; ++i) {
    Bytes b(r.info.width * r.info.height * r.info.bytesPerPixel);
    if (!MediaReadFrame(f, 0, i, 0, b.data())) r.allRead = false;
    r.frames.push_back(b);
  }
  MediaClose(f);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Layout written

TEST(AviWriter, TwoFrameDibMatchesWorkedExample) {
  std::string path = OutPath("worked.avi");
  auto frames = WriteVideo(path, {3, 2, 3, 40000, AviCodecDib, 2});
  Bytes b = ReadAll(path);
  ASSERT_EQ(b.size(), 2164u);
  EXPECT_EQ(Id(b, 0), "RIFF");
  EXPECT_EQ(Get32(b, 4), 2156u);
  EXPECT_EQ(Get32(b, 16), 214u);     // hdrl
  EXPECT_EQ(Get32(b, 32), 40000u);   // interval
  EXPECT_EQ(Get32(b, 36), 25u * 3 * 2 * 3);
  EXPECT_EQ(Get32(b, 48), 2u);       // avih total frames
  EXPECT_EQ(Get32(b, 92), 138u);     // strl
  EXPECT_EQ(Id(b, 112), "DIB ");
  EXPECT_EQ(Get32(b, 128), 1u);
  EXPECT_EQ(Get32(b, 132), 25u);
  EXPECT_EQ(Get32(b, 140), 2u);      // strh length
  EXPECT_EQ(Get32(b, 200), 24u);     // image size = stride 12 x 2
  EXPECT_EQ(Id(b, 234), "JUNK");
  EXPECT_EQ(Get32(b, 238), 1814u - 8);
  EXPECT_EQ(Id(b, 2048), "LIST");
  EXPECT_EQ(Get32(b, 2052), 68u);
  EXPECT_EQ(Id(b, 2060), "00db");
  EXPECT_EQ(Get32(b, 2064), 24u);
  EXPECT_EQ(Id(b, 2124), "idx1");
  EXPECT_EQ(Get32(b, 2128), 32u);
  EXPECT_EQ(Get32(b, 2132 + 8), 4u);
  EXPECT_EQ(Get32(b, 2132 + 12), 24u);  // the data size, as other readers expect it
  EXPECT_EQ(Get32(b, 2148 + 8), 36u);
  EXPECT_EQ(Get32(b, 2148 + 12), 24u);
  // Bottom-up B,G,R rows: the first stored pixel is the bottom-left pixel of frame 0.
  EXPECT_EQ(b[2068], frames[0][3 * 3 + 2]);
  EXPECT_EQ(b[2070], frames[0][3 * 3 + 0]);
  EXPECT_EQ(b[2068 + 9], 0);  // row pad

  ReadBack r = ReadVideo(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.info.frameCount, 2u);
  EXPECT_EQ(r.info.frameIntervalUs, 40000u);
  EXPECT_EQ(r.info.bytesPerPixel, 3u);
  EXPECT_TRUE(r.allRead);
  EXPECT_EQ(r.frames, frames);
}

TEST(AviWriter, EightBitHeaderHasGrayPaletteAndShorterJunk) {
  std::string path = OutPath("gray8.avi");
  WriteVideo(path, {5, 3, 1, 40000, AviCodecDib, 1});
  Bytes b = ReadAll(path);
  EXPECT_EQ(Get32(b, 16), 214u + 1024);
  EXPECT_EQ(Get32(b, 176), 40u + 1024);
  EXPECT_EQ(Get32(b, 212), 256u);
  for (uint32_t i = 0; i < 256; i += 51) {
    EXPECT_EQ(b[220 + 4 * i], i);
    EXPECT_EQ(b[222 + 4 * i], i);
    EXPECT_EQ(b[223 + 4 * i], 0);
  }
  EXPECT_EQ(Id(b, 1244), "strn");
  EXPECT_EQ(Id(b, 1258), "JUNK");
  EXPECT_EQ(Get32(b, 1262) + 8, 790u);
  EXPECT_EQ(Id(b, 2048), "LIST");
  EXPECT_EQ(Id(b, 2056), "movi");
}

TEST(AviWriter, EmptyFileKeepsIndexAndMoviSizes) {
  std::string path = OutPath("empty.avi");
  WriteVideo(path, {4, 4, 3, 40000, AviCodecDib, 0});
  Bytes b = ReadAll(path);
  ASSERT_EQ(b.size(), 2068u);
  EXPECT_EQ(Get32(b, 2052), 4u);
  EXPECT_EQ(Id(b, 2060), "idx1");
  EXPECT_EQ(Get32(b, 2064), 0u);
}

TEST(AviWriter, OddMjpegFramesArePaddedAndIndexedPastThePad) {
  std::string path = OutPath("oddpad.avi");
  WriteVideo(path, {9, 7, 3, 40000, AviCodecMjpg, 6});
  Bytes b = ReadAll(path);
  size_t idx = Find(b, "idx1", 2060);
  ASSERT_NE(idx, std::string::npos);
  uint32_t n = Get32(b, idx + 4) / 16;
  ASSERT_EQ(n, 6u);
  bool sawOdd = false;
  for (uint32_t k = 0; k < n; ++k) {
    size_t e = idx + 8 + 16 * k;
    size_t chunk = 2056 + Get32(b, e + 8);
    EXPECT_EQ(Id(b, chunk), "00dc");
    EXPECT_EQ(Get32(b, chunk + 4), Get32(b, e + 12));
    if (Get32(b, e + 12) & 1) {
      sawOdd = true;
      EXPECT_EQ(b[chunk + 8 + Get32(b, e + 12)], 0);
    }
  }
  EXPECT_TRUE(sawOdd) << "pattern should give at least one odd-sized JPEG";
}

// "strh" holds a rate whose interval is that of "avih" exactly: whole frames a second, else
// the NTSC family over 1001, else the interval itself over a million (never a rate of 0).
TEST(AviWriter, IntervalsRoundTripWithoutRateZero) {
  struct Case {
    uint32_t interval, scale, rate;
  } cases[] = {
      {40000, 1, 25},           {33333, 1, 30},       {33367, 1001, 30000},     {41708, 1001, 24000},
      {16683, 1001, 60001},     {41667, 1, 24},       {1000000, 1, 1},          {2500000, 2500000, 1000000},
      {34482, 1001, 29030},     {4000000000u, 4000000000u, 1000000},
  };
  for (const Case& c : cases) {
    std::string path = OutPath("interval.avi");
    WriteVideo(path, {2, 2, 1, c.interval, AviCodecDib, 1});
    Bytes b = ReadAll(path);
    EXPECT_EQ(Get32(b, 32), c.interval);
    EXPECT_EQ(Get32(b, 128), c.scale) << c.interval;
    EXPECT_EQ(Get32(b, 132), c.rate) << c.interval;
    ReadBack r = ReadVideo(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.info.frameIntervalUs, c.interval);
  }
}

// The reader's interval is the exact ratio to the nearest microsecond, "avih" aside.
TEST(AviReader, IntervalIsTheRateRounded) {
  struct Case {
    uint32_t scale, rate, interval;
  } cases[] = {
      {1001, 30000, 33367}, {1001, 24000, 41708}, {1, 25, 40000},   {2, 1, 2000000},
      {1, 30, 33333},       {1001, 60000, 16683}, {1, 3000000, 1},  {3, 2000000, 2},
  };
  std::string path = OutPath("rate.avi");
  WriteVideo(path, {2, 2, 1, 40000, AviCodecDib, 1});
  Bytes b = ReadAll(path);
  for (const Case& c : cases) {
    Set32(b, 128, c.scale);
    Set32(b, 132, c.rate);
    WriteAll(path, b);
    ReadBack r = ReadVideo(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.info.frameIntervalUs, c.interval) << c.scale << "/" << c.rate;
  }
}

// The stream header names the frame codec as other writers do.
TEST(AviWriter, HandlerNamesTheCodec) {
  struct Case {
    uint32_t codec;
    const char* handler;
    const char* compression;
  } cases[] = {{AviCodecDib, "DIB ", ""}, {AviCodecMjpg, "MJPG", "MJPG"}, {AviCodecPng, "MPNG", "png "}};
  for (const Case& c : cases) {
    std::string path = OutPath("handler.avi");
    WriteVideo(path, {8, 8, 3, 40000, c.codec, 1});
    Bytes b = ReadAll(path);
    EXPECT_EQ(Id(b, 112), c.handler);
    if (c.codec != AviCodecDib) {
      EXPECT_EQ(Id(b, 196), c.compression);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Round trips through the media handle

TEST(AviRoundTrip, EveryCodecAndDepth) {
  struct Case {
    uint32_t codec, bpp, w, h;
  } cases[] = {
      {AviCodecDib, 3, 7, 5}, {AviCodecDib, 1, 7, 5}, {AviCodecDib, 3, 64, 48}, {AviCodecDib, 1, 1, 1},
      {AviCodecPng, 3, 13, 9}, {AviCodecPng, 1, 13, 9}, {AviCodecPng, 3, 1, 1},
      {AviCodecMjpg, 3, 33, 17}, {AviCodecMjpg, 1, 33, 17}, {AviCodecMjpg, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("codec " + std::to_string(c.codec) + " bpp " + std::to_string(c.bpp) + " " +
                 std::to_string(c.w) + "x" + std::to_string(c.h));
    std::string path = OutPath("roundtrip.avi");
    auto frames = WriteVideo(path, {c.w, c.h, c.bpp, 33333, c.codec, 4});
    ASSERT_EQ(frames.size(), 4u);
    ReadBack r = ReadVideo(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.info.frameCount, 4u);
    EXPECT_EQ(r.info.bytesPerPixel, c.bpp);
    EXPECT_EQ(r.info.width, c.w);
    EXPECT_EQ(r.info.height, c.h);
    EXPECT_TRUE(r.allRead);
    for (size_t i = 0; i < frames.size() && i < r.frames.size(); ++i) {
      Diff d = Compare(frames[i], r.frames[i]);
      if (c.codec == AviCodecMjpg) {
        EXPECT_LT(d.mean, 4.0) << i;
        EXPECT_LT(d.max, 64) << i;
      } else {
        EXPECT_EQ(d.max, 0) << i;
      }
    }
  }
}

TEST(AviRoundTrip, ReaderRefusesMismatchedRequests) {
  std::string path = OutPath("refuse.avi");
  WriteVideo(path, {4, 3, 3, 40000, AviCodecDib, 2});
  MediaFile* f = MediaOpen(Wide(path).c_str(), nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  Bytes b(4 * 3 * 3 * 2);
  EXPECT_EQ(AviReadFrames(f, 1, 0, 1, b.data()), 0);  // plane 1
  EXPECT_EQ(AviReadFrames(f, 0, 1, 2, b.data()), 0);  // past the end
  EXPECT_EQ(AviReadFrames(f, 0, 2, 0, b.data()), 1);  // nothing asked
  EXPECT_EQ(AviReadFrames(f, 0, 0, 2, b.data()), 1);
  EXPECT_EQ(MediaReadFrame(f, 0, 2, 0, b.data()), 0);
  MediaClose(f);

  MediaInfo bad{MediaKindVideo, 1, 1, 2, 4, 3, 40000};  // 16-bit gray has no AVI form
  EXPECT_EQ(MediaCreate(Wide(OutPath("bad.avi")).c_str(), &bad, nullptr), nullptr);
  MediaWriteOptions codec3{75, 3, 0, 0, 0, 0};
  MediaInfo ok{MediaKindVideo, 1, 1, 3, 4, 3, 40000};
  EXPECT_EQ(MediaCreate(Wide(OutPath("bad.avi")).c_str(), &ok, &codec3), nullptr);
  EXPECT_EQ(AviReaderOpen(""), nullptr);
  EXPECT_EQ(AviReaderOpen(OutPath("does_not_exist.avi").c_str()), nullptr);
}

TEST(AviRoundTrip, CloseReportsFailedWrites) {
  ASSERT_EQ(access("/dev/full", W_OK), 0) << "no /dev/full, the device every write to fails on";
  // The header area (2 KB) fits the stream's buffer, so the open cannot see the full device
  // yet; the frame (12 KB, more than the buffer) meets it, and the close must say so.
  AviFile* avi = AviWriterOpen("/dev/full", 64, 64, 24, 40000, AviCodecDib, 75);
  ASSERT_NE(avi, nullptr);
  Bytes p = Pattern(64, 64, 3, 0, false);
  EXPECT_EQ(AviWriteFrame(avi, p.data()), 0);
  EXPECT_EQ(AviWriterClose(avi), 0);
}

// A write that fails part way (here the file-size limit, as on a full disk) fails its frame
// and the close, but the frames written before it stay readable: close still writes their
// headers and index.
TEST(AviRoundTrip, FramesBeforeAFailedWriteStayReadable) {
  std::string path = OutPath("cut_short.avi");
  const uint32_t w = 64, h = 64, frameBytes = w * h * 3;
  AviFile* avi = AviWriterOpen(path.c_str(), w, h, 24, 40000, AviCodecDib, 75);
  ASSERT_NE(avi, nullptr);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  // Room for three frames and part of the fourth.
  rlimit cut{2060 + 3 * (8 + frameBytes) + 5000, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
  std::vector<Bytes> written;
  for (uint32_t i = 0; i < 6; ++i) {
    Bytes p = Pattern(w, h, 3, i, false);
    if (!AviWriteFrame(avi, p.data())) break;
    written.push_back(p);
  }
  int closed = AviWriterClose(avi);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(closed, 0);
  ReadBack r = ReadVideo(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.info.frameCount, written.size());
  EXPECT_TRUE(r.allRead);
  EXPECT_EQ(r.frames, written);
}

// ---------------------------------------------------------------------------------------------
// OpenDML

TEST(AviOpenDml, PartsPastTheLimitReadBackEveryFrame) {
  std::string path = OutPath("odml.avi");
  const uint64_t limit = 1 << 20;
  auto frames = WriteVideo(path, {160, 120, 3, 40000, AviCodecDib, 40}, limit);  // 57.6 KB frames
  ASSERT_EQ(frames.size(), 40u);
  Bytes b = ReadAll(path);
  // Every part stays inside the limit; the first keeps its idx1 and gains an ix00.
  size_t riffCount = 0;
  for (size_t at = 0; at + 8 <= b.size();) {
    ASSERT_EQ(Id(b, at), "RIFF");
    EXPECT_LT(uint64_t(Get32(b, at + 4)) + 8, limit);
    EXPECT_EQ(Id(b, at + 8), riffCount == 0 ? "AVI " : "AVIX");
    riffCount++;
    at += 8 + Get32(b, at + 4);
  }
  EXPECT_GE(riffCount, 3u);
  size_t idx1 = Find(b, "idx1");
  ASSERT_NE(idx1, std::string::npos);
  EXPECT_LT(idx1, Get32(b, 4) + 8u);
  EXPECT_NE(Find(b, "ix00"), std::string::npos);
  size_t dmlh = Find(b, "dmlh");
  ASSERT_NE(dmlh, std::string::npos);
  EXPECT_EQ(Get32(b, dmlh + 8), 40u);
  EXPECT_LT(Get32(b, 48), 40u);  // avih counts the first part only
  EXPECT_EQ(Get32(b, 140), 40u);

  ReadBack r = ReadVideo(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.info.frameCount, 40u);
  EXPECT_TRUE(r.allRead);
  EXPECT_EQ(r.frames, frames);

  // Without its super index the file cannot be read, even though idx1 is there.
  size_t indx = Find(b, "indx");
  ASSERT_NE(indx, std::string::npos);
  Bytes broken = b;
  memcpy(&broken[indx], "indy", 4);
  EXPECT_EQ(AviReaderOpenMemory(broken.data(), broken.size()), nullptr);
}

// The header "JUNK" holds the super index and "dmlh"; a frame that would need a part the room
// cannot index is refused, and the file still closes whole with "dmlh".
TEST(AviOpenDml, PartsBeyondHeaderRoomAreRefusedCleanly) {
  std::string path = OutPath("odml_room.avi");
  int closed = 0;
  auto frames = WriteVideo(path, {40, 30, 1, 40000, AviCodecDib, 60}, 4200, &closed);
  EXPECT_EQ(closed, 1);
  // 8-bit files keep 790 bytes of JUNK: (N + 2) x 16 + 276 gives room for 30 parts.
  ASSERT_GT(frames.size(), 10u);
  ASSERT_LT(frames.size(), 60u);
  Bytes b = ReadAll(path);
  size_t dmlh = Find(b, "dmlh");
  ASSERT_NE(dmlh, std::string::npos);
  EXPECT_EQ(Get32(b, dmlh + 8), frames.size());
  ReadBack r = ReadVideo(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.info.frameCount, frames.size());
  EXPECT_TRUE(r.allRead);
  EXPECT_EQ(r.frames, frames);
}

// ---------------------------------------------------------------------------------------------
// Reader edge cases on patched files

TEST(AviReader, PatchedFiles) {
  std::string base = OutPath("patch_base.avi");
  auto frames = WriteVideo(base, {6, 4, 1, 40000, AviCodecDib, 3});
  const Bytes b = ReadAll(base);
  const size_t strf = 172, idx1 = Find(b, "idx1", 2060);

  auto open = [](const Bytes& file, MediaInfo* info) {
    AviFile* avi = AviReaderOpenMemory(file.data(), file.size());
    if (!avi) return false;
    AviReaderGetInfo(avi, info);
    AviReaderFree(avi);
    return true;
  };
  MediaInfo info{};
  ASSERT_TRUE(open(b, &info));
  EXPECT_EQ(info.bytesPerPixel, 1u);

  {  // one coloured palette entry: frames come as R,G,B through the palette
    Bytes p = b;
    p[strf + 8 + 40 + 4 * 7 + 2] = 200;
    ASSERT_TRUE(open(p, &info));
    EXPECT_EQ(info.bytesPerPixel, 3u);
    AviFile* avi = AviReaderOpenMemory(p.data(), p.size());
    Bytes rgb(6 * 4 * 3);
    ASSERT_EQ(AviReadFramesDirect(avi, 0, 1, rgb.data()), 1);
    for (size_t i = 0; i < 24; ++i) {
      uint8_t v = frames[0][i];
      EXPECT_EQ(rgb[3 * i], v == 7 ? 200 : v);
      EXPECT_EQ(rgb[3 * i + 1], v);
    }
    AviReaderFree(avi);
  }
  {  // a negative height marks rows stored top row first
    Bytes p = b;
    Set32(p, strf + 8 + 8, uint32_t(-4));
    AviFile* avi = AviReaderOpenMemory(p.data(), p.size());
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(avi->height, 4u);
    Bytes g(24);
    ASSERT_EQ(AviReadFramesDirect(avi, 0, 1, g.data()), 1);
    for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(memcmp(&g[y * 6], &frames[0][(3 - y) * 6], 6), 0);
    AviReaderFree(avi);
  }
  {  // index sizes that count the 8-byte chunk header still read
    Bytes p = b;
    for (int k = 0; k < 3; ++k) Set32(p, idx1 + 8 + 16 * k + 12, Get32(p, idx1 + 8 + 16 * k + 12) + 8);
    AviFile* avi = AviReaderOpenMemory(p.data(), p.size());
    ASSERT_NE(avi, nullptr);
    Bytes g(24);
    EXPECT_EQ(AviReadFramesDirect(avi, 2, 1, g.data()), 1);
    EXPECT_EQ(g, frames[2]);
    AviReaderFree(avi);
    // ...but a size that fits neither convention fails that frame only
    Set32(p, idx1 + 8 + 16 * 1 + 12, 5);
    avi = AviReaderOpenMemory(p.data(), p.size());
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(AviReadFramesDirect(avi, 1, 1, g.data()), 0);
    EXPECT_EQ(AviReadFramesDirect(avi, 2, 1, g.data()), 1);
    AviReaderFree(avi);
  }
  {  // no idx1: the movi list is scanned
    Bytes p = b;
    memcpy(&p[idx1], "JUNK", 4);
    AviFile* avi = AviReaderOpenMemory(p.data(), p.size());
    ASSERT_NE(avi, nullptr);
    Bytes g(24);
    EXPECT_EQ(AviReadFramesDirect(avi, 1, 1, g.data()), 1);
    EXPECT_EQ(g, frames[1]);
    AviReaderFree(avi);
  }
  struct Refused {
    const char* name;
    size_t at;
    uint32_t value;
    int bytes;
  } refused[] = {
      {"rate 0", 132, 0, 4}, {"scale 0", 128, 0, 4}, {"width 0", strf + 12, 0, 4}, {"height 0", strf + 16, 0, 4},
      {"16-bit DIB", strf + 8 + 14, 16, 2}, {"unknown codec", strf + 8 + 16, 0x34363248, 4},
      {"huge width", strf + 12, 1u << 30, 4}, {"riff inside list", 1258, 0x46464952, 4},
      {"no vids stream", 108, 0x73647561, 4},
  };
  for (const Refused& r : refused) {
    Bytes p = b;
    for (int i = 0; i < r.bytes; ++i) p[r.at + size_t(i)] = uint8_t(r.value >> (8 * i));
    EXPECT_FALSE(open(p, &info)) << r.name;
  }
  {  // a palette of more than 256 colours is clipped to the table
    Bytes p = b;
    Set32(p, strf + 8 + 32, 100000);
    EXPECT_TRUE(open(p, &info));
  }
  {  // an empty LIST cannot be opened; the same LIST holding a chunk can
    Bytes p = b;
    const size_t junk = 1258;
    uint32_t junkData = Get32(p, junk + 4);
    memcpy(&p[junk], "LIST", 4);
    Set32(p, junk + 4, 4);
    memcpy(&p[junk + 8], "INFO", 4);
    memcpy(&p[junk + 12], "JUNK", 4);
    Set32(p, junk + 16, junkData - 12);
    EXPECT_FALSE(open(p, &info));
    Set32(p, junk + 4, 12);
    Set32(p, junk + 16, 0);
    memcpy(&p[junk + 20], "JUNK", 4);
    Set32(p, junk + 24, junkData - 20);
    EXPECT_TRUE(open(p, &info));
  }
  {  // bytes after the last RIFF that start no RIFF are ignored
    Bytes p = b;
    for (int i = 0; i < 37; ++i) p.push_back(uint8_t(i * 7));
    EXPECT_TRUE(open(p, &info));
  }
  {  // a cut idx1 gives way to the movi scan; a cut movi list is refused
    Bytes t(b.begin(), b.end() - 20);
    AviFile* avi = AviReaderOpenMemory(t.data(), t.size());
    ASSERT_NE(avi, nullptr);
    Bytes g(24);
    EXPECT_EQ(AviReadFramesDirect(avi, 2, 1, g.data()), 1);
    EXPECT_EQ(g, frames[2]);
    AviReaderFree(avi);
    Bytes m(b.begin(), b.begin() + long(idx1) - 10);
    EXPECT_FALSE(open(m, &info));
  }
}

// An MJPG stream takes its depth from the first frame; a colour frame in a gray stream fails.
TEST(AviReader, MjpegDepthComesFromTheFirstFrame) {
  std::string gray = OutPath("mj_gray.avi"), rgb = OutPath("mj_rgb.avi");
  WriteVideo(gray, {16, 16, 1, 40000, AviCodecMjpg, 2});
  WriteVideo(rgb, {16, 16, 3, 40000, AviCodecMjpg, 1});
  ReadBack g = ReadVideo(gray);
  ASSERT_TRUE(g.opened);
  EXPECT_EQ(g.info.bytesPerPixel, 1u);
  // Put the colour JPEG in place of the second gray frame (the chunk sizes may differ, so
  // rebuild the chunk and index by hand on a one-frame basis: same size is not needed when the
  // colour frame goes last and the index is patched).
  Bytes gb = ReadAll(gray), cb = ReadAll(rgb);
  uint32_t colourSize = Get32(cb, 2060 + 1024 * 0 + 4);
  Bytes colour(cb.begin() + 2068, cb.begin() + 2068 + colourSize);
  size_t first = 2060, second = first + 8 + Get32(gb, first + 4) + (Get32(gb, first + 4) & 1);
  Bytes p(gb.begin(), gb.begin() + long(second));
  Bytes head(8);
  memcpy(&head[0], "00dc", 4);
  Set32(head, 4, colourSize);
  p.insert(p.end(), head.begin(), head.end());
  p.insert(p.end(), colour.begin(), colour.end());
  if (colourSize & 1) p.push_back(0);
  Set32(p, 2052, uint32_t(p.size() - 2056));
  Set32(p, 4, uint32_t(p.size() - 8));
  Set32(p, 48, 2);
  AviFile* avi = AviReaderOpenMemory(p.data(), p.size());  // no idx1: the movi scan finds both
  ASSERT_NE(avi, nullptr);
  EXPECT_EQ(AviOutputBytesPerPixel(avi), 1u);
  Bytes out(16 * 16);
  EXPECT_EQ(AviReadFramesDirect(avi, 0, 1, out.data()), 1);
  EXPECT_EQ(AviReadFramesDirect(avi, 1, 1, out.data()), 0);
  AviReaderFree(avi);
}

// ---------------------------------------------------------------------------------------------
// ffmpeg interoperability

struct FfmpegCase {
  const char* name;
  const char* inFormat;   // pixel format of the raw input
  const char* codecArgs;  // ffmpeg output options
  const char* decodeAs;   // pixel format ffmpeg decodes the AVI to
  uint32_t w, h, bpp;
  bool lossy;
};

TEST(AviInterop, FilesWrittenByFfmpegOpenWithTheirPixels) {
  ASSERT_TRUE(HaveFfmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
  const FfmpegCase cases[] = {
      {"bgr24", "rgb24", "-c:v rawvideo -pix_fmt bgr24", "rgb24", 7, 5, 3, false},
      {"bgr24_even", "rgb24", "-c:v rawvideo -pix_fmt bgr24", "rgb24", 16, 8, 3, false},
      {"gray", "gray", "-c:v rawvideo -pix_fmt gray", "gray", 7, 5, 1, false},
      {"pal8", "gray", "-c:v rawvideo -pix_fmt pal8", "rgb24", 9, 3, 3, false},
      {"png_rgb", "rgb24", "-c:v png", "rgb24", 11, 7, 3, false},
      {"png_gray", "gray", "-c:v png", "gray", 11, 7, 1, false},
      {"mjpeg", "rgb24", "-c:v mjpeg -q:v 2", "rgb24", 33, 19, 3, true},
  };
  for (const FfmpegCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = OutPath(std::string("ff_") + c.name + ".raw"), avi = OutPath(std::string("ff_") + c.name + ".avi"),
                dec = OutPath(std::string("ff_") + c.name + ".dec");
    uint32_t inBpp = std::string(c.inFormat) == "gray" ? 1 : 3;
    Bytes in;
    for (uint32_t i = 0; i < 3; ++i) {
      Bytes p = Pattern(c.w, c.h, inBpp, i, c.lossy);
      in.insert(in.end(), p.begin(), p.end());
    }
    WriteAll(raw, in);
    std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt " + std::string(c.inFormat) + " -s " + std::to_string(c.w) +
                      "x" + std::to_string(c.h) + " -r 30000/1001 -i " + raw + " " + c.codecArgs + " " + avi;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    cmd = "ffmpeg -v error -y -i " + avi + " -f rawvideo -pix_fmt " + c.decodeAs + " " + dec;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    Bytes expect = ReadAll(dec);
    ReadBack r = ReadVideo(avi);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.info.frameCount, 3u);
    EXPECT_EQ(r.info.frameIntervalUs, 33367u);
    EXPECT_EQ(r.info.bytesPerPixel, c.bpp);
    EXPECT_TRUE(r.allRead);
    Bytes got;
    for (const Bytes& f : r.frames) got.insert(got.end(), f.begin(), f.end());
    Diff d = Compare(got, expect);
    if (c.lossy) {
      EXPECT_LT(d.mean, 3.0);
      EXPECT_LT(d.max, 48);
    } else {
      EXPECT_EQ(d.max, 0);
    }
  }
}

// Rates as ffmpeg stores them read as the exact interval to the microsecond.
TEST(AviInterop, FfmpegRatesReadExactly) {
  ASSERT_TRUE(HaveFfmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
  const struct {
    const char* rate;
    uint64_t interval;
  } cases[] = {{"30000/1001", 33367}, {"24000/1001", 41708}, {"25/1", 40000}, {"1/2", 2000000}};
  for (const auto& c : cases) {
    const std::string avi = OutPath("ffrate.avi");
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i color=c=gray:size=8x8:rate=") + c.rate +
                            " -frames:v 2 -c:v rawvideo -pix_fmt bgr24 " + avi;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    ReadBack r = ReadVideo(avi);
    ASSERT_TRUE(r.opened) << c.rate;
    EXPECT_EQ(r.info.frameIntervalUs, c.interval) << c.rate;
    unlink(avi.c_str());
  }
}

#ifdef QV_HAVE_OPENCV
// OpenCV's own AVI reader takes MJPG streams only under an "MJPG" handler; its ffmpeg
// reader takes them too.  Every frame comes out, as we read it ourselves.
TEST(AviInterop, OpenCvReadsOurMjpgFiles) {
  const uint32_t w = 32, h = 24, frames = 5;
  for (uint32_t bpp : {3u, 1u}) {
    SCOPED_TRACE(bpp);
    const std::string avi = OutPath("opencv.avi");
    auto written = WriteVideo(avi, {w, h, bpp, 40000, AviCodecMjpg, frames});
    ASSERT_EQ(written.size(), frames);
    // The same JPEG frames as we read them.
    const ReadBack ours = ReadVideo(avi);
    ASSERT_TRUE(ours.opened && ours.allRead);
    for (int api : {int(cv::CAP_OPENCV_MJPEG), int(cv::CAP_FFMPEG)}) {
      SCOPED_TRACE(api);
      cv::VideoCapture capture(avi, api);
      if (api == cv::CAP_FFMPEG && !capture.isOpened()) continue;  // a build without its ffmpeg reader
      ASSERT_TRUE(capture.isOpened());
      uint32_t count = 0;
      cv::Mat frame;
      while (capture.read(frame)) {
        ASSERT_LT(count, frames);
        ASSERT_EQ(frame.cols, int(w));
        ASSERT_EQ(frame.rows, int(h));
        ASSERT_EQ(frame.type(), CV_8UC3);
        // OpenCV hands out B,G,R.
        Bytes got(size_t(w) * h * bpp);
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x) {
            const cv::Vec3b p = frame.at<cv::Vec3b>(int(y), int(x));
            uint8_t* d = &got[(size_t(y) * w + x) * bpp];
            if (bpp == 1) {
              d[0] = p[1];
            } else {
              d[0] = p[2];
              d[1] = p[1];
              d[2] = p[0];
            }
          }
        const Diff d = Compare(got, ours.frames[count]);
        EXPECT_LT(d.mean, 1.5) << count;
        // ffmpeg's JPEG decoder rounds its own way on fine detail (tens of levels at a few
        // pixels); OpenCV's own reader decodes as libjpeg does, like ours.
        if (api == cv::CAP_OPENCV_MJPEG) {
          EXPECT_LE(d.max, 4) << count;
        }
        ++count;
      }
      EXPECT_EQ(count, frames);
    }
    unlink(avi.c_str());
  }
}
#endif

TEST(AviInterop, FilesWrittenHereReadBackInFfmpeg) {
  ASSERT_TRUE(HaveFfmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
  struct Case {
    const char* name;
    uint32_t codec, bpp, w, h, interval, frames;
    uint64_t partLimit;
    const char* rate;
  } cases[] = {
      {"dib24", AviCodecDib, 3, 7, 5, 40000, 3, 0, "25/1"},
      {"dib8", AviCodecDib, 1, 9, 4, 33333, 3, 0, "30/1"},
      {"ntsc", AviCodecDib, 3, 8, 4, 33367, 3, 0, "30000/1001"},
      {"film", AviCodecMjpg, 3, 16, 8, 41708, 3, 0, "24000/1001"},
      {"png24", AviCodecPng, 3, 11, 6, 40000, 3, 0, "25/1"},
      {"png8", AviCodecPng, 1, 11, 6, 40000, 3, 0, "25/1"},
      {"mjpg24", AviCodecMjpg, 3, 31, 17, 40000, 3, 0, "25/1"},
      {"mjpg8", AviCodecMjpg, 1, 31, 17, 40000, 3, 0, "25/1"},
      {"slow", AviCodecDib, 3, 4, 4, 2000000, 2, 0, "1/2"},
      {"odml", AviCodecDib, 3, 160, 120, 40000, 30, 1 << 20, "25/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string avi = OutPath(std::string("ours_") + c.name + ".avi"), dec = OutPath(std::string("ours_") + c.name + ".dec");
    auto frames = WriteVideo(avi, {c.w, c.h, c.bpp, c.interval, c.codec, c.frames}, c.partLimit);
    ReadBack back = ReadVideo(avi);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.info.frameIntervalUs, c.interval);
    std::string probe = RunCapture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames,r_frame_rate,width,height -of default=nw=1 " + avi);
    EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(c.frames)), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=" + std::string(c.rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=" + std::to_string(c.w)), std::string::npos) << probe;
    // ffmpeg sees a paletted DIB as pal8, whose conversion to gray rounds: take R,G,B.
    bool viaRgb = c.bpp == 1 && c.codec == AviCodecDib;
    std::string cmd = "ffmpeg -v error -y -i " + avi + " -f rawvideo -pix_fmt " + (c.bpp == 1 && !viaRgb ? "gray " : "rgb24 ") + dec;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    Bytes got = ReadAll(dec), want;
    for (const Bytes& f : frames)
      for (uint8_t v : f)
        for (int k = 0; k < (viaRgb ? 3 : 1); ++k) want.push_back(v);
    Diff d = Compare(got, want);
    if (c.codec == AviCodecMjpg) {
      EXPECT_LT(d.mean, 3.0);
      EXPECT_LT(d.max, 48);
    } else {
      EXPECT_EQ(d.max, 0);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Memory running out

namespace {

// Each growth of the reader's tables fails in turn: the open then returns null, or (where
// another index can stand in) a handle that reads the same frames; never an abort or a leak.
TEST(AviReader, EveryFailedAllocationFailsTheOpenCleanly) {
  std::string path = OutPath("alloc_fail.avi");
  const uint32_t w = 16, h = 8;
  AviFile* out = AviWriterOpen(path.c_str(), w, h, 24, 40000, AviCodecDib, 75);
  ASSERT_NE(out, nullptr);
  std::vector<Bytes> written;
  for (uint32_t i = 0; i < 3; ++i) {
    written.push_back(Pattern(w, h, 3, i, false));
    ASSERT_EQ(AviWriteFrame(out, written.back().data()), 1);
  }
  ASSERT_EQ(AviWriterClose(out), 1);
  Bytes file = ReadAll(path);
  auto readsAll = [&](AviFile* avi) {
    for (uint32_t i = 0; i < written.size(); ++i) {
      Bytes b(size_t(w) * h * 3);
      if (AviReadFramesDirect(avi, i, 1, b.data()) != 1 || b != written[i]) return false;
    }
    return true;
  };
  int refused = 0;
  bool clean = false;
  for (long n = 1; n < 10000 && !clean; ++n) {
    g_mediaAllocFailAt = n;
    AviFile* avi = AviReaderOpenMemory(file.data(), file.size());
    clean = g_mediaAllocFailAt != 0;  // the open needed fewer than n growths
    g_mediaAllocFailAt = 0;
    if (!avi) {
      EXPECT_FALSE(clean) << n;
      ++refused;
      continue;
    }
    EXPECT_TRUE(readsAll(avi)) << n;
    AviReaderFree(avi);
  }
  EXPECT_TRUE(clean);
  EXPECT_GT(refused, 0);

  // A frame buffer that cannot grow fails that read only.
  AviFile* avi = AviReaderOpenMemory(file.data(), file.size());
  ASSERT_NE(avi, nullptr);
  Bytes b(size_t(w) * h * 3);
  g_mediaAllocFailAt = 1;
  EXPECT_EQ(AviReadFramesDirect(avi, 0, 1, b.data()), 0);
  EXPECT_EQ(g_mediaAllocFailAt, 0);
  g_mediaAllocFailAt = 0;
  EXPECT_TRUE(readsAll(avi));
  AviReaderFree(avi);
}

}  // namespace
