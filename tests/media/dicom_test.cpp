// dicom_test.cpp - the DICOM reader on built files (both VR forms, colour modes, sequences,
// refusals), on files made by dcmtk's img2dcm and dcmconv, and on signed and MONOCHROME1
// files of pydicom's test data and of our own against values worked out from pydicom's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "media/dicom.h"
#include "media/media.h"
#include "media_fixtures.h"

using namespace fixtures;

namespace {

const char* kExplicit = "1.2.840.10008.1.2.1";
const char* kImplicit = "1.2.840.10008.1.2";

struct Opened {
  MediaFile file{};
  int ok = 0;
  explicit Opened(const Bytes& b) { ok = DicomOpenMemory(&file, b.data(), b.size()); }
  ~Opened() { DicomFree(file.dicom); }
  Bytes Frame(uint64_t n) {
    Bytes out(file.info.width * file.info.height * file.info.bytesPerPixel, 0xEE);
    EXPECT_EQ(DicomReadFrames(&file, 0, n, 1, out.data()), 1);
    return out;
  }
};

Bytes Ramp(size_t n, int step = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * step);
  return b;
}

DicomWriter Start(const char* syntax) {
  DicomWriter w;
  w.Meta(syntax);
  w.implicit = syntax == kImplicit;
  return w;
}

}  // namespace

TEST(DicomReader, GrayInBothVrForms) {
  for (const char* syntax : {kExplicit, kImplicit}) {
    DicomWriter w = Start(syntax);
    w.Text(0x8, 0x60, "CS", "OT");
    w.Geometry(2, 3, 8);
    w.Frames(2);
    w.Pixels(Ramp(12, 5));
    Opened o(w.b);
    ASSERT_TRUE(o.ok) << syntax;
    EXPECT_EQ(o.file.info.frameCount, 2u);
    EXPECT_EQ(o.file.info.bytesPerPixel, 1u);
    EXPECT_EQ(o.file.info.width, 3u);
    EXPECT_EQ(o.Frame(1), (Bytes{30, 35, 40, 45, 50, 55}));
  }
}

TEST(DicomReader, SixteenBitsStoredShiftUp) {
  DicomWriter w = Start(kExplicit);
  w.U16(0x28, 2, 1);
  w.U16(0x28, 0x10, 1);
  w.U16(0x28, 0x11, 2);
  w.U16(0x28, 0x100, 16);
  w.U16(0x28, 0x101, 12);
  w.Pixels({0xFF, 0x0F, 0x01, 0x00});
  Opened o(w.b);
  ASSERT_TRUE(o.ok);
  Bytes f = o.Frame(0);
  uint16_t v[2];
  std::memcpy(v, f.data(), 4);
  EXPECT_EQ(v[0], 65520);
  EXPECT_EQ(v[1], 16);
}

TEST(DicomReader, ColourModesFromSamplesAndPlanarConfiguration) {
  // Planar: all red, then green, then blue.
  DicomWriter p = Start(kExplicit);
  p.Geometry(1, 2, 8, 3);
  p.U16(0x28, 6, 1);
  p.Pixels({1, 2, 3, 4, 5, 6});
  Opened planar(p.b);
  ASSERT_TRUE(planar.ok);
  EXPECT_EQ(planar.file.info.bytesPerPixel, 3u);
  EXPECT_EQ(planar.Frame(0), (Bytes{1, 3, 5, 2, 4, 6}));
  // A gray image carrying a planar-configuration element stays gray.
  DicomWriter g = Start(kExplicit);
  g.Geometry(1, 2, 8, 1);
  g.U16(0x28, 6, 0);
  g.Pixels({7, 8});
  Opened gray(g.b);
  ASSERT_TRUE(gray.ok);
  EXPECT_EQ(gray.file.info.bytesPerPixel, 1u);
  EXPECT_EQ(gray.Frame(0), (Bytes{7, 8}));
  // 16-bit planar colour.
  DicomWriter c = Start(kImplicit);
  c.Geometry(1, 1, 16, 3);
  c.U16(0x28, 6, 1);
  c.Pixels({1, 0, 2, 0, 3, 0});
  Opened c16(c.b);
  ASSERT_TRUE(c16.ok);
  EXPECT_EQ(c16.file.info.bytesPerPixel, 6u);
  Bytes f = c16.Frame(0);
  uint16_t v[3];
  std::memcpy(v, f.data(), 6);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);
}

TEST(DicomReader, FramesSequencesAndLongForms) {
  DicomWriter w = Start(kExplicit);
  // A text element in the 32-bit length form, then nested undefined-length sequences whose
  // items hold a rows element and bytes that look like a delimiter: none of it is used.
  w.Header(0x8, 0x2111, "UT", 4);
  w.b.insert(w.b.end(), {'a', 'b', 'c', 'd'});
  w.Header(0x8, 0x1140, "SQ", 0xFFFFFFFF);
  w.Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
  w.U16(0x28, 0x10, 99);
  w.Header(0x8, 0x1150, "SQ", 0xFFFFFFFF);
  w.Header(0xFFFE, 0xE000, "", 4);
  w.b.insert(w.b.end(), {0xFE, 0xFF, 0xDD, 0xE0});
  w.Header(0xFFFE, 0xE0DD, "", 0);  // ends the inner sequence only
  w.Header(0xFFFE, 0xE00D, "", 0);
  w.Header(0xFFFE, 0xE0DD, "", 0);
  w.Geometry(2, 2, 8);
  w.Frames(3);
  w.Pixels(Ramp(14));  // 3.5 frames: the half after the third is no frame
  w.Text(0x7FE1, 0x10, "LO", "after");
  Opened o(w.b);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.file.info.height, 2u);
  EXPECT_EQ(o.file.info.frameCount, 3u);
  EXPECT_EQ(o.Frame(2), (Bytes{8, 9, 10, 11}));
  Bytes all(12);
  EXPECT_EQ(DicomReadFrames(&o.file, 0, 0, 3, all.data()), 1);
  EXPECT_EQ(all, Ramp(12));
  EXPECT_EQ(DicomReadFrames(&o.file, 0, 2, 2, all.data()), 0);
  EXPECT_EQ(DicomReadFrames(&o.file, 0, 3, 0, all.data()), 1);
}

// Number of Frames in both VR forms and in the ways writers pad it: the count, not the pixel
// data's length, says how many frames there are.
TEST(DicomReader, FramesAsNumberOfFramesCountsThem) {
  struct Case {
    const char* name;
    const char* syntax;
    Bytes count;  // the value of Number of Frames; empty: no such element
    uint64_t frames;
  } const cases[] = {
      {"no count: one frame of three", kExplicit, {}, 1},
      {"no count, implicit VR", kImplicit, {}, 1},
      {"3", kExplicit, {'3', ' '}, 3},
      {"3, implicit VR", kImplicit, {'3', ' '}, 3},
      {"2 of 3", kExplicit, {'2', ' '}, 2},
      {"NUL after the digits", kExplicit, {'3', 0}, 3},
      {"blanks around, leading zeros", kExplicit, {' ', '0', '3', ' '}, 3},
      {"an empty value: not given", kExplicit, {' ', ' '}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DicomWriter w = Start(c.syntax);
    w.Geometry(1, 2, 8);
    if (!c.count.empty()) w.Element(0x28, 8, "IS", c.count);
    w.Pixels(Ramp(6, 3));
    Opened o(w.b);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.file.info.frameCount, c.frames);
    const uint8_t last = uint8_t(6 * (c.frames - 1));  // the ramp's value at the last frame's start
    EXPECT_EQ(o.Frame(c.frames - 1), (Bytes{last, uint8_t(last + 3)}));
    Bytes past(2);
    EXPECT_EQ(DicomReadFrames(&o.file, 0, c.frames, 1, past.data()), 0);
  }
}

TEST(DicomReader, Refusals) {
  auto file = [](const char* syntax, auto change) {
    DicomWriter w = Start(syntax);
    change(w);
    return w.b;
  };
  auto plain = [](DicomWriter& w) {
    w.Geometry(2, 2, 8);
    w.Pixels(Ramp(4));
  };
  // One gray pixel of `allocated` bits with the stored bits and high bit given (-1: none).
  auto bits = [](DicomWriter& w, uint16_t allocated, uint16_t stored, int highBit) {
    w.U16(0x28, 0x10, 1);
    w.U16(0x28, 0x11, 1);
    w.U16(0x28, 0x100, allocated);
    w.U16(0x28, 0x101, stored);
    if (highBit >= 0) w.U16(0x28, 0x102, uint16_t(highBit));
    w.Pixels(Ramp(allocated / 8));
  };
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"no DICM", [&] { Bytes b = file(kExplicit, plain); b[128] = 'X'; return b; }()},
      {"big endian", file("1.2.840.10008.1.2.2", plain)},
      {"deflated", file("1.2.840.10008.1.2.1.99", plain)},
      {"JPEG baseline, defined length", file("1.2.840.10008.1.2.4.50", plain)},
      {"encapsulated pixels",
       file(kExplicit, [](DicomWriter& w) {
         w.Geometry(2, 2, 8);
         w.Header(0x7FE0, 0x10, "OB", 0xFFFFFFFF);
         w.Header(0xFFFE, 0xE000, "", 0);
         w.Header(0xFFFE, 0xE0DD, "", 0);
       })},
      {"samples per pixel 2", file(kExplicit, [](DicomWriter& w) { w.Geometry(2, 2, 8, 2); w.Pixels(Ramp(8)); })},
      {"planar 2", file(kExplicit, [](DicomWriter& w) { w.U16(0x28, 6, 2); w.Geometry(2, 2, 8); w.Pixels(Ramp(4)); })},
      {"bits allocated 12", file(kExplicit, [](DicomWriter& w) { w.Geometry(2, 2, 12); w.Pixels(Ramp(8)); })},
      {"bits allocated 32", file(kExplicit, [](DicomWriter& w) { w.Geometry(1, 1, 32); w.Pixels(Ramp(8)); })},
      {"bits allocated 1", file(kExplicit, [](DicomWriter& w) { w.Geometry(8, 8, 1); w.Pixels(Ramp(8)); })},
      {"bits stored 0", file(kExplicit, [&](DicomWriter& w) { bits(w, 16, 0, -1); })},
      {"bits stored 7", file(kExplicit, [&](DicomWriter& w) { bits(w, 8, 7, -1); })},
      {"bits stored above allocated", file(kExplicit, [&](DicomWriter& w) { bits(w, 8, 12, -1); })},
      {"high bit at the top of 12 stored", file(kExplicit, [&](DicomWriter& w) { bits(w, 16, 12, 15); })},
      {"high bit 0", file(kExplicit, [&](DicomWriter& w) { bits(w, 16, 12, 0); })},
      {"pixel representation 2", file(kExplicit, [&](DicomWriter& w) { w.U16(0x28, 0x103, 2); plain(w); })},
      // Two frames of 4:2:2 fill exactly one R,G,B frame of the same size.
      {"YBR_FULL_422",
       file(kExplicit, [](DicomWriter& w) { w.Text(0x28, 4, "CS", "YBR_FULL_422"); w.Geometry(2, 2, 8, 3); w.Pixels(Ramp(16)); })},
      {"YBR_PARTIAL_420",
       file(kExplicit, [](DicomWriter& w) { w.Text(0x28, 4, "CS", "YBR_PARTIAL_420"); w.Geometry(2, 2, 8, 3); w.Pixels(Ramp(12)); })},
      {"MONOCHROME1 in colour",
       file(kExplicit, [](DicomWriter& w) { w.Text(0x28, 4, "CS", "MONOCHROME1"); w.Geometry(2, 2, 8, 3); w.Pixels(Ramp(12)); })},
      {"second rows differ", file(kExplicit, [](DicomWriter& w) { w.Geometry(2, 2, 8); w.U16(0x28, 0x10, 3); w.Pixels(Ramp(6)); })},
      {"pixels before the size", file(kExplicit, [](DicomWriter& w) { w.Pixels(Ramp(4)); w.Geometry(2, 2, 8); })},
      {"less than one frame", file(kExplicit, [](DicomWriter& w) { w.Geometry(2, 2, 8); w.Pixels(Ramp(3)); })},
      {"fewer frames than counted", file(kImplicit, [](DicomWriter& w) { w.Geometry(2, 2, 8); w.Frames(3); w.Pixels(Ramp(10)); })},
      {"a second, different count",
       file(kExplicit, [](DicomWriter& w) { w.Frames(1); w.Frames(2); w.Geometry(1, 1, 8); w.Pixels(Ramp(2)); })},
      {"a second pixel data", file(kExplicit, [&](DicomWriter& w) { plain(w); w.Pixels(Ramp(4)); })},
      {"pixels cut short", [&] { Bytes b = file(kExplicit, plain); b.erase(b.end() - 1); return b; }()},
      {"only the preamble", Bytes(132, 0)},
  };
  for (const Case& c : cases) EXPECT_FALSE(Opened(c.file).ok) << c.name;
}

TEST(DicomMedia, OpensThroughTheHandleAndRefusesToWrite) {
  DicomWriter w = Start(kExplicit);
  w.Geometry(3, 2, 8, 3);
  w.Pixels(Ramp(18));
  const std::string path = OutPath("dicom_media.dcm");
  ASSERT_TRUE(WriteFile(path, w.b));
  MediaFile* in = MediaOpen(Wide(path).c_str(), nullptr, nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->info.bytesPerPixel, 3u);
  Bytes f(18);
  EXPECT_EQ(MediaReadFrame(in, 0, 0, 0, f.data()), 1);
  EXPECT_EQ(f, Ramp(18));
  EXPECT_EQ(MediaClose(in), 1);
  MediaInfo info{MediaKindStill, 1, 1, 1, 2, 2, 0};
  EXPECT_EQ(MediaCreate(Wide(OutPath("x.dcm")).c_str(), &info, nullptr), nullptr);
}

TEST(DicomTools, Img2dcmAndDcmconv) {
  ASSERT_TRUE(HaveTool("/usr/bin/img2dcm") && HaveTool("/usr/bin/dcmconv") && HaveTool("/usr/bin/convert"))
      << "dcmtk or ImageMagick not installed (scripts/install-deps installs it)";
  const uint64_t w = 11, h = 6;
  Bytes rgb(w * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13 + 5);
  const std::string raw = OutPath("dcm_src.rgb"), bmp = OutPath("dcm_src.bmp"), dcm = OutPath("dcm_img2dcm.dcm");
  ASSERT_TRUE(WriteFile(raw, rgb));
  ASSERT_EQ(Shell("/usr/bin/convert -size 11x6 -depth 8 rgb:" + raw + " -type TrueColor BMP3:" + bmp), 0);
  ASSERT_EQ(Shell("/usr/bin/img2dcm -i BMP " + bmp + " " + dcm), 0);
  struct Case {
    const char* name;
    const char* option;  // dcmconv's transfer syntax option; empty: img2dcm's file itself
    bool opens;
  } cases[] = {
      {"dcm_img2dcm.dcm", "", true},
      {"dcm_explicit.dcm", "+te", true},
      {"dcm_implicit.dcm", "+ti", true},
      {"dcm_bigendian.dcm", "+tb", false},
  };
  for (const Case& c : cases) {
    std::string path = OutPath(c.name);
    if (*c.option) {
      ASSERT_EQ(Shell(std::string("/usr/bin/dcmconv ") + c.option + " " + dcm + " " + path), 0) << c.option;
    }
    MediaFile f{};
    int ok = DicomOpenRead(&f, path.c_str());
    EXPECT_EQ(ok, c.opens) << c.name;
    if (ok) {
      EXPECT_EQ(f.info.width, w);
      EXPECT_EQ(f.info.height, h);
      ASSERT_EQ(f.info.bytesPerPixel, 3u);
      Bytes back(rgb.size());
      EXPECT_EQ(DicomReadFrames(&f, 0, 0, 1, back.data()), 1);
      EXPECT_EQ(back, rgb) << c.name;
    }
    DicomFree(f.dicom);
  }
}

// Frames as the file counts them, in files of dcmtk and pydicom: an 8-bit 1 x 1 picture's
// pixel data is padded to two bytes and three frames of it to four, and the pad is no frame;
// without Number of Frames there is one; a count the pixel data cannot hold, or one that is
// no count, refuses the file.
TEST(DicomTools, FramesAsTheFileCountsThem) {
  const std::string one = OutPath("dcm_frames_one.dcm"), three = OutPath("dcm_frames_three.dcm");
  // dcmtk writes a single frame from a dump, no Number of Frames in it.
  const std::string dump = OutPath("dcm_frames_one.dump");
  ASSERT_TRUE(WriteFile(dump, [] {
    const std::string text =
        "(0002,0010) UI =LittleEndianExplicit\n"
        "(0008,0016) UI =SecondaryCaptureImageStorage\n"
        "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.1]\n"
        "(0028,0002) US 1\n"
        "(0028,0004) CS [MONOCHROME2]\n"
        "(0028,0010) US 1\n"
        "(0028,0011) US 1\n"
        "(0028,0100) US 8\n"
        "(0028,0101) US 8\n"
        "(0028,0102) US 7\n"
        "(0028,0103) US 0\n"
        "(7fe0,0010) OB 4d\n";
    return Bytes(text.begin(), text.end());
  }()));
  ASSERT_EQ(Shell("/usr/bin/dump2dcm " + dump + " " + one), 0);
  ASSERT_EQ(Shell("/usr/bin/python3 '" QV_TEST_DATA_DIR "/media/dicom_frames.py' " + three + " 10 200 77"), 0);
  // The files as the tools wrote them: pixel data padded to two and to four bytes.
  auto pixelData = [](const std::string& path) {
    return RunCapture("/usr/bin/dcmdump +P 7fe0,0010 " + path);
  };
  ASSERT_NE(pixelData(one).find("OB 4d\\00 "), std::string::npos) << pixelData(one);
  ASSERT_NE(pixelData(three).find("OB 0a\\c8\\4d\\00 "), std::string::npos) << pixelData(three);
  struct Case {
    const char* name;
    const char* source;
    const char* change;  // dcmtk's change to the source: dcmconv's or dcmodify's options
    Bytes frames;        // empty: refused
  } cases[] = {
      {"one", "", "", {77}},
      {"three", "three", "", {10, 200, 77}},
      {"three, implicit VR", "three", "dcmconv +ti", {10, 200, 77}},
      {"three without Number of Frames", "three", "dcmodify -nb -e '(0028,0008)'", {10}},
      {"three with a plus sign", "three", "dcmodify -nb -m '(0028,0008)=+3'", {10, 200, 77}},
      {"three after a blank", "three", "dcmodify -nb -m '(0028,0008)= 3'", {10, 200, 77}},
      {"two of three", "three", "dcmodify -nb -m '(0028,0008)=2'", {10, 200}},
      {"five, more than the pixel data holds", "three", "dcmodify -nb -m '(0028,0008)=5'", {}},
      {"zero", "three", "dcmodify -nb -m '(0028,0008)=0'", {}},
      {"negative", "three", "dcmodify -nb -m '(0028,0008)=-1'", {}},
      {"no number", "three", "dcmodify -nb -m '(0028,0008)=abc'", {}},
      {"a fraction", "three", "dcmodify -nb -m '(0028,0008)=1.5'", {}},
      {"two values", "three", "dcmodify -nb -m '(0028,0008)=3\\4'", {}},
      {"too many digits", "three", "dcmodify -nb -m '(0028,0008)=0000000000003'", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = *c.source ? three : one;
    if (*c.change) {
      const std::string changed = OutPath("dcm_frames_" + std::to_string(n++) + ".dcm");
      const std::string tool = c.change;
      if (tool.rfind("dcmconv", 0) == 0) {
        ASSERT_EQ(Shell("/usr/bin/" + tool + " " + path + " " + changed), 0);
      } else {
        ASSERT_EQ(Shell("cp " + path + " " + changed + " && /usr/bin/" + tool + " " + changed), 0);
      }
      path = changed;
    }
    MediaFile* f = MediaOpen(Wide(path).c_str(), nullptr, nullptr);
    if (c.frames.empty()) {
      EXPECT_EQ(f, nullptr);
      if (f) MediaClose(f);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->info.width, 1u);
    EXPECT_EQ(f->info.height, 1u);
    EXPECT_EQ(f->info.bytesPerPixel, 1u);
    EXPECT_EQ(f->info.frameCount, c.frames.size());
    Bytes got(c.frames.size(), 0xEE);
    for (size_t i = 0; i < got.size() && i < f->info.frameCount; ++i)
      EXPECT_EQ(MediaReadFrame(f, 0, i, 0, &got[i]), 1) << i;
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(MediaClose(f), 1);
  }
}

// pydicom's three MONOCHROME1 radiographs and a signed CT slice, and files of our own made
// with pydicom: signed 16, 12 and 8 bits with values down to the most negative, sign bits and
// garbage above the high bit, signed MONOCHROME1 and signed colour.  The script writes each
// file's frames as pydicom reads them under the same rules; a missing file fails the script.
TEST(DicomReader, SignedAndMonochrome1AsPydicomReadsThem) {
  const std::string dir = OutPath("dicom_samples");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(Shell("/usr/bin/python3 '" QV_TEST_DATA_DIR "/media/dicom_samples.py' '" + dir + "'"), 0);
  std::ifstream list(dir + "/list.txt");
  std::string name, path;
  uint64_t w, h, bpp, frames;
  std::set<std::string> seen;
  while (list >> name >> path >> w >> h >> bpp >> frames) {
    SCOPED_TRACE(name);
    seen.insert(name);
    MediaFile f{};
    ASSERT_EQ(DicomOpenRead(&f, path.c_str()), 1);
    EXPECT_EQ(f.info.width, w);
    EXPECT_EQ(f.info.height, h);
    EXPECT_EQ(f.info.bytesPerPixel, bpp);
    EXPECT_EQ(f.info.frameCount, frames);
    Bytes got(w * h * bpp * frames, 0xEE);
    EXPECT_EQ(DicomReadFrames(&f, 0, 0, frames, got.data()), 1);
    DicomFree(f.dicom);
    EXPECT_EQ(got, ReadFile(dir + "/" + name + ".raw"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"cr1", "cr2", "cr3", "ct_small", "signed16", "signed12", "signed12_extended",
                                         "signed12_garbage", "signed12_monochrome1", "unsigned12_garbage", "signed8",
                                         "unsigned8_monochrome1", "signed14_rgb"}));
}
