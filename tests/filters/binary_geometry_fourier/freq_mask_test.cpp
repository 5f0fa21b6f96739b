// freq_mask_test.cpp - the frequency mask on the test host: radius indexes at N 128, the
// ranges that clear nothing and the mean, the band-stop and band-pass against numpy, the
// shown spectrum blackened, the mask alone and with a rectangle that is gone, and its packs.
#include "filters/binary_geometry_fourier/freq_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/cfgfile.h"
#include "app/spectrum.h"
#include "core/imgbuff.h"
#include "filters/binary_geometry_fourier/fourier.h"
#include "filters/colour_pixel/rect.h"
#include "tests/app/app_test_util.h"
#include "tests/app/testhost.h"
#include "tests/filters/binary_geometry_fourier/bgf_test_util.h"
#include "tests/filters/filter_test_util.h"
#include "tests/temp_folder.h"
#include "tests/test_files.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::WheelRange;
using toolkittest::ClickToCheck;
using apptest::SamePixels;
using filtertest::PackLines;

// Callers index the result as one packed Gray8 run (128 x 128, or 100 x 60 for the numpy input),
// so they depend on rows that follow each other without padding.
const uint8_t* Bytes(const CImgBuff& img) { return static_cast<const uint8_t*>(img.Pixels()); }

// The range bar turned by the wheel to low..high.
void SetRange(CLfFreqMask* f, int32_t low, int32_t high) {
  EXPECT_TRUE(WheelRange(f->m_rangeBar, low, high)) << low << ".." << high;
}

// Only the listed items go into the pack, so a case can leave a key out and see what LoadParams
// makes of its absence.
void Load(CLfFreqMask* f, std::vector<std::pair<const wchar_t*, const wchar_t*>> items) {
  CCfgPack pack;
  for (auto& kv : items) pack.AddItem(kv.first, kv.second);
  f->LoadParams(&pack);
}

TEST(FreqMask, NameKeyAndDefaults) {
  CLfFreqMask f;
  EXPECT_STREQ(L"Frequency mask", f.GetName(L"en"));
  EXPECT_STREQ(L"\u5468\u6CE2\u6570\u30DE\u30B9\u30AF", f.GetName(L"jp"));
  EXPECT_STREQ(L"frequency_mask", f.GetKey());
  EXPECT_EQ(1, f.HasDialog());
  CCfgPack pack;
  f.SaveParams(&pack);
  EXPECT_EQ(PackLines(&pack),
            (std::vector<std::wstring>{L"if_enable 0", L"if_visible 0", L"range_min 179",
                                       L"range_max 179", L"revers 0"}));
}

TEST(FreqMask, RadiusIndexes) {
  // N 128: the centre (63.5, 63.5) lies between the four middle coefficients.
  for (int32_t y : {63, 64})
    for (int32_t x : {63, 64}) EXPECT_EQ(1, FreqMaskRadiusIndex(128, x, y));
  // The expected values fit twice the distance from the centre, cut to a whole number: a corner
  // gives 2 * 63.5 * sqrt(2) = 179.6, so 179, and a middle coefficient 2 * 0.707 = 1.41, so 1.
  EXPECT_EQ(179, FreqMaskRadiusIndex(128, 0, 0));
  EXPECT_EQ(179, FreqMaskRadiusIndex(128, 127, 127));
  EXPECT_EQ(179, FreqMaskRadiusIndex(128, 0, 127));
  // With N 1 the centre falls on the single coefficient itself, which gives the index 0 that N 128
  // has nowhere.
  EXPECT_EQ(0, FreqMaskRadiusIndex(1, 0, 0));
}

TEST(FreqMask, PacksTakeOnlyAGoodPair) {
  // The range is taken or refused as a pair: both ends must lie in 0..179 with low not above high,
  // and a refused pair leaves 179..179. For "revers", an empty text and "2" both count as on; "0"
  // is off.
  struct Case {
    std::vector<std::pair<const wchar_t*, const wchar_t*>> items;
    int32_t low, high;
    uint32_t revers;
  } cases[] = {
      {{{L"range_min", L"5"}, {L"range_max", L"10"}}, 5, 10, 0},
      {{{L"range_min", L"10"}, {L"range_max", L"5"}}, 179, 179, 0},
      {{{L"range_min", L"-1"}, {L"range_max", L"5"}}, 179, 179, 0},
      {{{L"range_min", L"0"}, {L"range_max", L"180"}}, 179, 179, 0},
      {{{L"range_min", L"10"}}, 10, 179, 0},  // the missing one is the bar's
      {{{L"range_max", L"5"}}, 179, 179, 0},  // 179 > 5: refused
      {{{L"revers", L""}}, 179, 179, 1},
      {{{L"revers", L"2"}}, 179, 179, 1},
      {{{L"revers", L"0"}}, 179, 179, 0},
  };
  for (const Case& c : cases) {
    // A new filter for each case, so that a refused pair is seen against the untouched 179..179
    // and not against the case before.
    CLfFreqMask f;
    Load(&f, c.items);
    const CLfFreqMask::Settings s = f.GetSettings();
    EXPECT_EQ(c.low, s.rangeMin);
    EXPECT_EQ(c.high, s.rangeMax);
    // The controls have to follow the settings, or the next turn of the wheel would start from a
    // stale range.
    EXPECT_EQ(c.low, f.m_rangeBar.m_low);
    EXPECT_EQ(c.revers, s.revers);
    EXPECT_EQ(int32_t(c.revers), f.m_reversBox.m_checked);
  }
  CLfFreqMask f;
  Load(&f, {{L"range_min", L"0"}, {L"range_max", L"0"}});
  // A lone "range_max" is paired with the low end the bar holds. That is 0 after the first load,
  // so 0..7 is a good pair; on a new filter the same kind of pack was refused because the bar
  // stood at 179.
  Load(&f, {{L"range_max", L"7"}});
  EXPECT_EQ(7, f.GetSettings().rangeMax);
  EXPECT_EQ(0, f.GetSettings().rangeMin);
}

// The tests never delete rect and mask and use them only while host is alive.
struct Chain {
  CTestHost host;
  CLfRect* rect = nullptr;
  CLfFreqMask* mask = nullptr;
};

// FFT, mask and (with inverse) IFFT over the rectangle (x0, y0)-(x1, y1).
void Build(Chain& c, const CImgBuff& src, int32_t inverse) {
  c.host.SetStill(src);
  c.rect = new CLfRect;
  c.mask = new CLfFreqMask;
  // The order matters: the FFT puts its spectrum on the shared stack, the mask takes it, changes
  // it and puts it back, and the inverse takes it last. A failed ASSERT leaves Build alone, not
  // the test that called it.
  ASSERT_EQ(1, c.host.AddFilter(c.rect, nullptr));
  ASSERT_EQ(1, c.host.AddFilter(new CLfFFT, nullptr));
  ASSERT_EQ(1, c.host.AddFilter(c.mask, nullptr));
  if (inverse) {
    ASSERT_EQ(1, c.host.AddFilter(new CLfIFFT, nullptr));
  }
}

TEST(FreqMask, RangeZeroToZeroClearsNothingZeroToOneTheMean) {
  CImgBuff src;
  ASSERT_EQ(1, src.Allocate(128, 128, ImgFormatGray8));
  // A flat picture has all its energy in the mean, so clearing that one coefficient must turn
  // every pixel from 90 to 0.
  std::memset(src.Pixels(), 90, 128 * 128);
  Chain c;
  Build(c, src, 1);
  SetRange(c.mask, 0, 0);
  EXPECT_TRUE(SamePixels(src, c.host.m_display));
  // At N 128 no coefficient has index 0, so 0..0 had nothing to clear. Index 1 belongs to the four
  // middle ones, and the mean at (64, 64) is among them.
  SetRange(c.mask, 0, 1);
  for (int i = 0; i < 128 * 128; ++i) ASSERT_EQ(0, Bytes(c.host.m_display)[i]) << i;
}

TEST(FreqMask, ShownSpectrumBlackWhereCleared) {
  CImgBuff src;
  apptest::MakePicture(src, 160, 90, ImgFormatRgb24, 3);
  Chain c;
  Build(c, src, 0);
  SetRange(c.mask, 0, 20);
  bgftest::Draw(c.rect, 20, 10, 119, 69);  // 100 x 60: N 128, shown from (14, 34)
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      // The shown part is the middle of the 128 x 128 spectrum: (128 - 100) / 2 = 14 columns and
      // (128 - 60) / 2 = 34 rows are cut off before it. The pixel for x, y stands at (20 + x, 10 +
      // y) in the picture.
      const bool cleared = FreqMaskRadiusIndex(128, x + 14, y + 34) <= 20;
      uint8_t r, g, b;
      c.host.m_display.GetRGB8(20 + x, 10 + y, &r, &g, &b);
      if (cleared) {
        ASSERT_EQ(0, r + g + b) << x << "," << y;
      } else {
        ASSERT_GT(r, 0) << x << "," << y;
      }
    }
  // The changed entry went back on the stack for an inverse to take.
  ASSERT_EQ(1u, SpectrumStackCount());
  SpectrumStackEntry e{};
  ASSERT_EQ(1, PopSpectrum(&e));
  for (int ch = 0; ch < 3; ++ch) {
    // Row 64, column 64 is the mean, inside the cleared 0..20. Entry 0 is the corner with index
    // 179 and must survive; its squares are summed because either part alone may be 0.
    EXPECT_EQ(0.0, e.record.re[ch][64 * 128 + 64]);
    EXPECT_NE(0.0, e.record.re[ch][0] * e.record.re[ch][0] + e.record.im[ch][0] * e.record.im[ch][0]);
  }
  // Popping hands the record's block to the test, which has to free it.
  FftFree(&e.record);
}

TEST(FreqMask, AloneOrWithItsRectangleGoneChangesNothing) {
  CImgBuff src;
  apptest::MakePicture(src, 40, 30, ImgFormatGray8, 3);
  {
    CTestHost host;
    host.SetStill(src);
    // No FFT runs before the mask here, so it finds no entry to work on.
    ASSERT_EQ(1, host.AddFilter(new CLfFreqMask, nullptr));
    ASSERT_EQ(1, host.Reprocess(0));
    EXPECT_TRUE(SamePixels(src, host.m_display));
  }
  // An entry whose rectangle no longer lies in the picture is dropped and its block freed
  // (the sanitizer's leak check sees the rest).
  CLfFreqMask mask;
  SpectrumStackEntry e{};
  CImgBuff piece;
  ASSERT_EQ(1, src.Crop(piece, 0, 0, 15, 15));
  ASSERT_EQ(1, FftForward(&e.record, &piece));
  // The entry keeps the 16 x 16 size of the piece, but 45 and 35 lie beyond the last column 39 and
  // the last row 29 of the 40 x 30 picture.
  e.x0 = 30;
  e.y0 = 20;
  e.x1 = 45;
  e.y1 = 35;
  // Emptied first, so that the count of 0 at the end speaks of this entry alone. After the push
  // the block is no longer the test's to free.
  EmptySpectrumStack();
  ASSERT_EQ(1, PushSpectrum(&e));
  CImgBuff pic;
  pic.CopyFrom(src);
  mask.Process(&pic, 0, 0, 0, 40, 30, 8, 0);
  EXPECT_EQ(0u, SpectrumStackCount());
  EXPECT_TRUE(SamePixels(src, pic));
}

TEST(FreqMask, CountsAmongTheStacksOwners) {
  {
    CImgBuff src;
    apptest::MakePicture(src, 32, 32, ImgFormatGray8, 3);
    Chain c;
    Build(c, src, 0);
    ASSERT_EQ(1, c.host.Reprocess(0));
    // The chain holds three filters but two owners: the rectangle does not count, the FFT and the
    // mask do.
    EXPECT_EQ(2u, SpectrumStackInstances());
    EXPECT_EQ(1u, SpectrumStackCount()) << "the masked entry waits for an inverse";
  }
  // The chain, its host and its filters went out of scope with the block above, which is why the
  // picture and the chain are declared inside it.
  EXPECT_EQ(0u, SpectrumStackInstances());
  EXPECT_EQ(0u, SpectrumStackCapacity()) << "the last owner freed the stack";
}

// ---- numpy ---------------------------------------------------------------------------------
bool HaveNumpy() { return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0; }

// FFT, mask, IFFT of a 100 x 60 rectangle against numpy's band-stop and band-pass.
TEST(FreqMask, BandStopAndBandPassMatchNumpy) {
  ASSERT_TRUE(HaveNumpy()) << "python3 without numpy (scripts/install-deps installs it)";
  CImgBuff src;
  ASSERT_EQ(1, src.Allocate(120, 80, ImgFormatGray8));
  // The waves stay within 128 - 110 = 18 and 128 + 110 = 238, so the cast to 8 bits never wraps.
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 120; ++x)
      src.SetGray8(x, y, uint8_t(128 + 60 * std::sin(x * 0.9) + 50 * std::cos(y * 0.13)));
  // With revers 0 the ring low..high is cleared (band-stop); with 1 it is what remains
  // (band-pass).
  struct Case {
    int32_t low, high;
    uint32_t revers;
  } cases[] = {{5, 40, 0}, {0, 10, 1}, {30, 179, 0}};
  // A folder of its own: the fast-path runs start this test at two levels at once.
  const qvtest::TempFolder folder("freq_mask_numpy");
  ASSERT_TRUE(folder.ok());
  const std::string inPath = folder.File("in.bin"), outPath = folder.File("out.bin");
  const std::string script = QV_TEST_DATA_DIR "/filters/freq_mask_reference.py";
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.low << ".." << k.high << " revers " << k.revers);
    Chain c;
    Build(c, src, 1);
    // The box of a new mask is off, so a click is needed just for the band-pass case.
    if (k.revers) {
      EXPECT_TRUE(ClickToCheck(c.mask->m_reversBox, 1));
    }
    SetRange(c.mask, k.low, k.high);
    bgftest::Draw(c.rect, 10, 12, 109, 71);
    CImgBuff piece;
    ASSERT_EQ(1, src.Crop(piece, 10, 12, 109, 71));
    std::vector<uint8_t> in(20);
    // The script's input is five 32-bit integers (20 bytes) followed by the 100 * 60 = 6000 grey
    // bytes of the piece, row by row.
    const int32_t head[5] = {100, 60, k.low, k.high, int32_t(k.revers)};
    std::memcpy(in.data(), head, 20);
    in.insert(in.end(), Bytes(piece), Bytes(piece) + 6000);
    ASSERT_TRUE(testfiles::WriteFile(inPath, in));
    ASSERT_EQ(0, std::system(("/usr/bin/python3 '" + script + "' '" + inPath + "' '" + outPath + "'").c_str()));
    const std::vector<uint8_t> out = testfiles::ReadFile(outPath);
    // The answer is one double per pixel, 48000 bytes; the size is checked before the bytes are
    // read as doubles.
    ASSERT_EQ(6000u * 8, out.size());
    const double* want = reinterpret_cast<const double*>(out.data());
    for (int32_t y = 0; y < 80; ++y)
      for (int32_t x = 0; x < 120; ++x) {
        uint8_t got = 0;
        c.host.m_display.GetGray8(x, y, &got);
        // Outside the rectangle the picture must stay exactly as it was, with no tolerance.
        if (x < 10 || x > 109 || y < 12 || y > 71) {
          uint8_t s = 0;
          src.GetGray8(x, y, &s);
          ASSERT_EQ(s, got);
          continue;
        }
        // numpy's result is not limited to 8 bits, so it is clamped before the comparison: 262.4
        // is compared as 255. The tolerance of 1 lets 100.7 match either 100 or 101.
        const double v = std::fmin(255.0, std::fmax(0.0, want[(y - 12) * 100 + (x - 10)]));
        ASSERT_LE(std::fabs(v - got), 1.0) << x << "," << y << " numpy " << v;
      }
  }
}

}  // namespace
