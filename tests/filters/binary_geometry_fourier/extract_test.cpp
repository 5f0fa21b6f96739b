// extract_test.cpp - colour extraction on the test host: the pack and the defaults, the hue
// window across 0, the gray path, picks with their undo steps, picks at the corner and off
// the picture, the tinted preview, the bars that end picking, a cross-check with OpenCV where
// it is installed, and the worker and the UI thread at the same time.
#include "filters/binary_geometry_fourier/extract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "app/cfgfile.h"
#include "core/imgbuff.h"
#include "engine/range.h"
#include "filters/colour_pixel/rect.h"
#include "tests/app/app_test_util.h"
#include "tests/app/testhost.h"
#include "tests/filters/binary_geometry_fourier/bgf_test_util.h"
#include "tests/filters/filter_test_util.h"
#include "tests/toolkit/click_util.h"
#include "tests/hang_limit.h"

#ifdef QV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using toolkittest::WheelRange;
using toolkittest::Wheel;
using toolkittest::Click;
using apptest::SamePixels;
using filtertest::PackLines;

// Puts the pairs into a pack in the order given and loads it in one call. Keys left out of the
// list are absent from the pack, so a test names only the settings it changes.
void Load(CLfExtract* f, std::vector<std::pair<const wchar_t*, const wchar_t*>> items) {
  CCfgPack pack;
  for (auto& kv : items) pack.AddItem(kv.first, kv.second);
  f->LoadParams(&pack);
}

// Arguments run hue centre, half width, saturation low and high, value low and high. The hue part
// is a centre with a reach to both sides, while the other two are plain low and high bounds.
ExtractRange Range(uint16_t hc, uint16_t hw, uint16_t s0, uint16_t s1, uint16_t v0,
                   uint16_t v1) {
  ExtractRange r;
  r.hue = hc;
  r.halfWidth = hw;
  r.satLow = s0;
  r.satHigh = s1;
  r.valLow = v0;
  r.valHigh = v1;
  return r;
}

// Two 8 x 8 patches side by side on a 16 x 8 picture: red left, blue right.
void Patches(CImgBuff& img) {
  // A fatal assertion in a helper returns from the helper only, so the calling test would go on
  // with an unfilled picture.
  ASSERT_EQ(1, img.Allocate(16, 8, ImgFormatRgb24));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x)
      x < 8 ? img.SetRGB8(x, y, 200, 40, 30) : img.SetRGB8(x, y, 30, 60, 190);
}

// The window a pick of one flat colour must give: half width 0, and low equal to high for
// saturation and value. The colour goes through a real RGB pixel and GetHSV16, so the expected
// numbers carry the same rounding as the picture's own conversion.
ExtractRange WindowOf(uint8_t r, uint8_t g, uint8_t b) {
  CImgBuff one;
  one.Allocate(1, 1, ImgFormatRgb24);
  one.SetRGB8(0, 0, r, g, b);
  uint16_t h, s, v;
  one.record->GetHSV16(0, 0, &h, &s, &v);
  return Range(h, 0, s, s, v, v);
}

TEST(Extract, NameKeyDefaultsAndTheirPack) {
  CLfExtract f;
  EXPECT_STREQ(L"Extraction", f.GetName(L"en"));
  EXPECT_STREQ(L"\u62BD\u51FA", f.GetName(L"jp"));
  EXPECT_STREQ(L"extraction", f.GetKey());
  EXPECT_EQ(1, f.HasDialog());
  CCfgPack pack;
  f.SaveParams(&pack);
  // The lines are compared in order, so the order of writing is checked as well as the values.
  // Half width 32768 around centre 0 reaches half of the 65536 hues to each side, which is the
  // whole circle.
  EXPECT_EQ(PackLines(&pack),
            (std::vector<std::wstring>{L"if_enable 0", L"if_visible 0", L"reverse 0", L"fill 0",
                                       L"gray 0", L"hc 0", L"hw 32768", L"s 0,65535",
                                       L"v 0,65535"}));
  EXPECT_EQ(32768, f.m_toleranceBar.m_maximum);
  EXPECT_EQ(32768, f.m_toleranceBar.m_position);
  EXPECT_EQ(256, f.m_hueBar.m_wheelStep);
  EXPECT_EQ(65535, f.m_valBar.m_high);
}

// Covers both ends of the default window: it keeps every pixel, so the run is an identity, and
// with fill on every pixel becomes foreground. The click alone has to bring about the second run,
// as no Reprocess follows it.
TEST(Extract, DefaultsChangeNothingAndFillMakesAWholeColourPictureGray) {
  CImgBuff src;
  apptest::MakePicture(src, 24, 16, ImgFormatRgb24, 5);
  CTestHost host;
  host.SetStill(src);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  ASSERT_EQ(1, host.Reprocess(0));
  EXPECT_TRUE(SamePixels(src, host.m_display));
  Click(f->m_fillBox);
  ASSERT_EQ(ImgFormatGray8, host.m_display.Format());
  // The controller's background is white, so the foreground is black.
  for (int32_t i = 0; i < 24 * 16; ++i)
    ASSERT_EQ(0, static_cast<const uint8_t*>(host.m_display.Pixels())[i]);
}

// Here the rectangle limits the extraction to part of the picture. The pixels outside must keep
// their colours, so the result cannot become 8-bit gray as it does for a whole picture.
TEST(Extract, FillInsideASmallerRectangleKeepsTheColourPicture) {
  CImgBuff src;
  apptest::MakePicture(src, 24, 16, ImgFormatRgb48, 5);
  CTestHost host;
  host.SetStill(src);
  auto* rect = new CLfRect;
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(rect, nullptr));
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  Click(f->m_fillBox);
  bgftest::Draw(rect, 2, 2, 9, 9);
  ASSERT_EQ(ImgFormatRgb48, host.m_display.Format());
  uint16_t r, g, b;
  ASSERT_EQ(1, host.m_display.GetRGB16(5, 5, &r, &g, &b));
  // The point (5, 5) lies inside the drawn rectangle and the default window keeps it, so fill
  // paints it in the black foreground. The channels are unsigned, so a sum of 0 means that each
  // one is 0.
  EXPECT_EQ(0, r + g + b);
}

TEST(Extract, PackReadingAcceptsOnlyWhatTheBarsCanShow) {
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
    ExtractRange want;
  };
  // The default range, which is the whole window. A refused value must leave it untouched, so d is
  // also the expected result of each refused case.
  const ExtractRange d;
  // Leading digits count and the rest is dropped, so 12abc reads as 12. Numbers beyond a bar's end
  // are refused rather than clamped: 65536 for the hue, 32769 for the half width. A pair needs
  // both numbers, with the low one not above the high one; equal ends such as 5,5 are fine.
  const Case cases[] = {
      {L"hc", L"65535", Range(65535, 32768, 0, 65535, 0, 65535)},
      {L"hc", L"65536", d},
      {L"hc", L"12abc", Range(12, 32768, 0, 65535, 0, 65535)},
      {L"hc", L"-1", d},
      {L"hw", L"32768", d},
      {L"hw", L"32769", d},
      {L"hw", L"7", Range(0, 7, 0, 65535, 0, 65535)},
      {L"s", L"10,20", Range(0, 32768, 10, 20, 0, 65535)},
      {L"s", L"20,10", d},
      {L"s", L"10", d},
      {L"s", L"0,65536", d},
      {L"v", L"x,5", Range(0, 32768, 0, 65535, 0, 5)},  // no digits read as 0
      {L"v", L"5,5", Range(0, 32768, 0, 65535, 5, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << "=" << c.value);
    // A new filter for each case, so that a refused value is seen against the defaults and not
    // against what an earlier case loaded.
    CLfExtract f;
    Load(&f, {{c.key, c.value}});
    // Compares the whole range, so a key that disturbed a field other than its own would fail too.
    EXPECT_TRUE(f.GetRange() == c.want);
  }
  CLfExtract f;
  // A switch takes 1 as on, while the 2 given for fill leaves the box unticked. The gray switch is
  // loaded together with colour settings to show that these are still stored.
  Load(&f, {{L"reverse", L"1"}, {L"fill", L"2"}, {L"gray", L"1"}, {L"hc", L"100"},
            {L"s", L"1,2"}});
  EXPECT_EQ(1, f.m_reverseBox.m_checked);
  EXPECT_EQ(0, f.m_fillBox.m_checked);
  EXPECT_EQ(1, f.m_grayBox.m_checked);
  EXPECT_EQ(100, f.m_hueBar.m_position);
  EXPECT_EQ(1, f.m_satBar.m_low);
  EXPECT_EQ(2, f.m_satBar.m_high);
  EXPECT_EQ(0, f.m_hueBar.m_enabled) << "gray on: the colour bars are off";
  EXPECT_EQ(0, f.m_satBar.m_enabled);
  EXPECT_EQ(1, f.m_valBar.m_enabled);
  // Bars that gray has switched off still save their values, so the colour window survives a save
  // made while gray is on.
  CCfgPack pack;
  f.SaveParams(&pack);
  EXPECT_STREQ(L"1", pack.FindItem(L"gray")->value);
  EXPECT_STREQ(L"1,2", pack.FindItem(L"s")->value);
}

// Every hue once on an H, S, V picture: centre 1000 with half width 3000 keeps 63536 to
// 65535 and 0 to 4000; everything else gets the background.
TEST(Extract, HueWindowCrossingZero) {
  // 256 x 256 pixels give exactly one pixel for each 16-bit hue, so both edges of the window are
  // checked to the single step.
  CImgBuff src;
  ASSERT_EQ(1, src.Allocate(256, 256, ImgFormatHsv48));
  auto* p = static_cast<uint16_t*>(src.Pixels());
  for (uint32_t i = 0; i < 65536; ++i) {
    p[i * 3] = uint16_t(i);
    // Full saturation and value keep the colour well defined; with the default windows for these
    // two, the hue alone decides.
    p[i * 3 + 1] = 65535;
    p[i * 3 + 2] = 65535;
  }
  CTestHost host;
  host.SetStill(src);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  // 1000 - 3000 is -2000, which wraps to 63536, and 1000 + 3000 is 4000. Both ends are included,
  // so 2000 + 4001 = 6001 hues are kept.
  Load(f, {{L"hc", L"1000"}, {L"hw", L"3000"}});
  ASSERT_EQ(1, host.Reprocess(0));
  CImgBuff removed;
  // The expected background pixel is made by writing white into an H, S, V picture of the same
  // format, so the test does not spell out how white is stored there.
  ASSERT_EQ(1, removed.Allocate(1, 1, ImgFormatHsv48));
  removed.record->SetGray16(0, 0, 65535);  // white background
  const uint16_t* bgPixel = static_cast<const uint16_t*>(removed.Pixels());
  const uint16_t* out = static_cast<const uint16_t*>(host.m_display.Pixels());
  for (uint32_t i = 0; i < 65536; ++i) {
    const bool kept = i >= 63536 || i <= 4000;
    const uint16_t* want = kept ? &p[i * 3] : bgPixel;
    // Six bytes are one pixel of three 16-bit channels. A kept pixel must come through unchanged
    // to the bit.
    ASSERT_EQ(0, std::memcmp(want, &out[i * 3], 6)) << "hue " << i;
  }
}

// "grayscale" on 8-bit colour: luma against the high bytes of the value window.
TEST(Extract, GrayscaleComparesLumaWithTheValueWindow) {
  // Three rows with different relations between luma and colour: a neutral ramp, a red to blue
  // blend, and full red with rising green.
  CImgBuff src;
  ASSERT_EQ(1, src.Allocate(256, 3, ImgFormatRgb24));
  for (int32_t x = 0; x < 256; ++x) {
    src.SetRGB8(x, 0, uint8_t(x), uint8_t(x), uint8_t(x));
    src.SetRGB8(x, 1, uint8_t(x), 0, uint8_t(255 - x));
    src.SetRGB8(x, 2, 255, uint8_t(x), 0);
  }
  CTestHost host;
  host.m_background = 0;
  host.SetStill(src);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  // The saturation window would reject the whole neutral ramp of row 0, whose saturation is 0. Its
  // bright half must be kept all the same, which shows that gray mode ignores saturation. The low
  // value 32768 is 0x8000, and its high byte 128 is the luma limit used below.
  Load(f, {{L"gray", L"1"}, {L"v", L"32768,65535"}, {L"s", L"60000,65535"}});
  ASSERT_EQ(1, host.Reprocess(0));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      uint8_t luma = 0, r, g, b, r0, g0, b0;
      src.GetGray8(x, y, &luma);
      src.GetRGB8(x, y, &r0, &g0, &b0);
      host.m_display.GetRGB8(x, y, &r, &g, &b);
      if (luma >= 128) {
        EXPECT_TRUE(r == r0 && g == g0 && b == b0) << x << "," << y;
      } else {
        EXPECT_TRUE(r == 0 && g == 0 && b == 0) << x << "," << y;
      }
    }
}

// A gray picture is judged by value even with a saturation window that no gray pixel meets.
TEST(Extract, GrayPictureByValueOnly) {
  CImgBuff src;
  ASSERT_EQ(1, src.Allocate(256, 1, ImgFormatGray16));
  // Multiplying by 257 spreads 0 to 255 evenly over 0 to 65535.
  for (int32_t x = 0; x < 256; ++x) src.SetGray16(x, 0, uint16_t(x * 257));
  CTestHost host;
  host.m_background = 0;
  host.SetStill(src);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  // With reverse on, the pixels inside the value window are the ones dropped. 1000 to 30000 covers
  // x = 4 (1028) to x = 116 (29812), and these turn to the background 0.
  Load(f, {{L"s", L"100,200"}, {L"v", L"1000,30000"}, {L"reverse", L"1"}});
  ASSERT_EQ(1, host.Reprocess(0));
  for (int32_t x = 0; x < 256; ++x) {
    uint16_t v = 0;
    host.m_display.GetGray16(x, 0, &v);
    const bool inside = x * 257 >= 1000 && x * 257 <= 30000;
    EXPECT_EQ(inside ? 0 : x * 257, v) << x;
  }
}

// "pickup and set", two clicks, then right clicks: the first click's window, the whole
// window, the window before, and then nothing.
TEST(Extract, PicksAndTheirUndoSteps) {
  CImgBuff src;
  Patches(src);
  CTestHost host;
  host.SetStill(src);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  const ExtractRange before = Range(100, 50, 10, 20, 30, 40);
  // An odd, narrow window to start from, so that the last undo step can be told apart from the
  // defaults.
  Load(f, {{L"hc", L"100"}, {L"hw", L"50"}, {L"s", L"10,20"}, {L"v", L"30,40"}});
  f->OnLButtonDown(3, 3, 0);  // mode none: nothing
  EXPECT_EQ(0u, f->GetUndoCount());

  // Ticking this box opens the window fully and records the range it replaces, so one undo step
  // exists before the first pick.
  Click(f->m_pickSetBox);
  EXPECT_EQ(uint32_t(CLfExtract::PickSet), f->GetPickMode());
  EXPECT_TRUE(f->GetRange() == ExtractRange{});
  EXPECT_EQ(1u, f->GetUndoCount());
  // The sampled box reaches two pixels to each side, here 1 to 5 both ways, which lies wholly in
  // the red patch. The window therefore shrinks to that single colour, and the mode moves on to
  // adding so that the next click widens it.
  f->OnLButtonDown(3, 3, 0);
  const ExtractRange first = WindowOf(200, 40, 30);
  EXPECT_TRUE(f->GetRange() == first);
  EXPECT_EQ(uint32_t(CLfExtract::PickAdd), f->GetPickMode());
  // The run took the pick; the boxes and bars follow in the window update it posted.
  filtertest::ShowPosted();
  EXPECT_EQ(0, f->m_pickSetBox.m_checked);
  EXPECT_EQ(1, f->m_pickAddBox.m_checked);
  EXPECT_EQ(first.hue, f->m_hueBar.m_position);
  EXPECT_EQ(0, f->m_toleranceBar.m_position);
  // Only the red patch is kept; the blue one is white (the background).
  uint8_t r, g, b;
  host.m_display.GetRGB8(2, 2, &r, &g, &b);
  EXPECT_EQ(200, r);
  host.m_display.GetRGB8(12, 2, &r, &g, &b);
  // Only the red channel is compared, since g and b are multiplied by 0. The blue patch has red
  // 30, so 255 can only come from the white background.
  EXPECT_EQ(255, r + 0 * g * b);

  // In add mode the pick widens the window until it holds the blue patch as well as the red one.
  // The three records are now the loaded range, the whole window and the red window.
  f->OnLButtonDown(12, 4, 0);
  const ExtractRange second = f->GetRange();
  EXPECT_GT(second.halfWidth, 0);
  EXPECT_EQ(3u, f->GetUndoCount());
  EXPECT_TRUE(SamePixels(src, host.m_display)) << "both patches kept";

  // Records come back last in, first out, one for each right click.
  f->OnRButtonDown(0, 0, 0);
  EXPECT_TRUE(f->GetRange() == first);
  f->OnRButtonDown(0, 0, 0);
  EXPECT_TRUE(f->GetRange() == ExtractRange{});
  f->OnRButtonDown(0, 0, 0);
  EXPECT_TRUE(f->GetRange() == before);
  EXPECT_EQ(0u, f->GetUndoCount());
  // With no record left, a right click changes nothing.
  f->OnRButtonDown(0, 0, 0);
  EXPECT_TRUE(f->GetRange() == before);
  EXPECT_EQ(uint32_t(CLfExtract::PickAdd), f->GetPickMode()) << "undo leaves the mode";
}

TEST(Extract, AddFromTheWholeWindowChangesNothingButRecords) {
  CImgBuff src;
  Patches(src);
  CTestHost host;
  host.SetStill(src);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  // Unlike the set box, ticking this one neither opens the window nor records a step: the count
  // below is 2 after two picks, not 3.
  Click(f->m_pickAddBox);
  f->OnLButtonDown(3, 3, 0);
  f->OnLButtonDown(12, 3, 0);
  EXPECT_TRUE(f->GetRange() == ExtractRange{});
  EXPECT_EQ(2u, f->GetUndoCount());
  // Unticking forgets the list.
  Click(f->m_pickAddBox);
  EXPECT_EQ(0u, f->GetUndoCount());
  EXPECT_EQ(uint32_t(CLfExtract::PickNone), f->GetPickMode());
}

TEST(Extract, MovingABarEndsPicking) {
  CImgBuff src;
  Patches(src);
  CTestHost host;
  host.SetStill(src);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  Click(f->m_pickSetBox);
  // Leaves two records, one from ticking the box and one from the pick, so the test can see that
  // the list is really emptied.
  f->OnLButtonDown(3, 3, 0);
  ASSERT_EQ(2u, f->GetUndoCount());
  // The low value one notch of the wheel down (up from the bottom).
  const int32_t low = f->m_valBar.m_low >= 256 ? f->m_valBar.m_low - 256 : f->m_valBar.m_low + 256;
  // A range set by hand replaces the picked one, so the mode, its tick and the undo list all have
  // to go together.
  ASSERT_TRUE(WheelRange(f->m_valBar, low, f->m_valBar.m_high));
  EXPECT_EQ(uint32_t(CLfExtract::PickNone), f->GetPickMode());
  EXPECT_EQ(0u, f->GetUndoCount());
  EXPECT_EQ(0, f->m_pickAddBox.m_checked);
  EXPECT_EQ(low, f->GetRange().valLow);
  // A right click after that finds no record and must not bring back the range from before the
  // wheel.
  f->OnRButtonDown(0, 0, 0);
  EXPECT_EQ(low, f->GetRange().valLow);
}

// A corner pick samples the part of its box inside the picture; a pick off the picture
// (a chain that shrank it) is dropped without a record.
TEST(Extract, CornerAndOffPicturePicks) {
  CImgBuff src;
  ASSERT_EQ(1, src.Allocate(6, 6, ImgFormatRgb24));
  // Red changes with x and green with y, so a sample box of the wrong size or place would give
  // other bounds.
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x)
      src.SetRGB8(x, y, uint8_t(100 + x * 20), uint8_t(50 + y * 10), 40);
  CTestHost host;
  host.SetStill(src);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  Click(f->m_pickSetBox);
  f->OnLButtonDown(0, 0, 0);
  filtertest::ShowPosted();  // "pickup and add" ticked, as the user sees it before clicking on
  // Repeats the pick by hand: start from the clicked pixel's window, then widen it by each pixel
  // of the box. Around (0, 0) the box of five by five is cut to the three by three pixels from 0
  // to 2.
  ExtractRange want = WindowOf(100, 50, 40);
  for (int32_t y = 0; y <= 2; ++y)
    for (int32_t x = 0; x <= 2; ++x) {
      uint16_t h, s, v;
      src.record->GetHSV16(x, y, &h, &s, &v);
      // Hue lies on a circle, so minimum and maximum do not work for it. The interval is widened
      // through its centre and half width instead, while saturation and value use plain bounds.
      AdjustHueInterval(want.hue, want.halfWidth, h, &want.hue, &want.halfWidth);
      want.satLow = std::min(want.satLow, s);
      want.satHigh = std::max(want.satHigh, s);
      want.valLow = std::min(want.valLow, v);
      want.valHigh = std::max(want.valHigh, v);
    }
  EXPECT_TRUE(f->GetRange() == want);
  ASSERT_EQ(2u, f->GetUndoCount());
  // The last valid coordinate is 5, so 6 is just outside on either axis. INT64_MIN is there for
  // the box arithmetic: taking 2 from it does not fit in 64 bits.
  const int64_t points[][2] = {{6, 0}, {0, 6}, {-1, 2}, {100000, 100000}, {INT64_MIN, 3}};
  for (const auto& pt : points) {
    f->OnLButtonDown(pt[0], pt[1], 0);
    EXPECT_TRUE(f->GetRange() == want) << pt[0] << "," << pt[1];
    EXPECT_EQ(2u, f->GetUndoCount());
    EXPECT_EQ(uint32_t(CLfExtract::PickAdd), f->GetPickMode());
  }
  // A set pick off the picture leaves set mode as it was.
  Click(f->m_pickSetBox);
  // Ticking the set box has opened the window again, and the dropped pick leaves it that way. The
  // mode stays on set, so the next click inside the picture still starts a new window.
  f->OnLButtonDown(9, 9, 0);
  EXPECT_EQ(uint32_t(CLfExtract::PickSet), f->GetPickMode());
  EXPECT_TRUE(f->GetRange() == ExtractRange{});
}

// Dropped pixels show a checkerboard of a light and a dark tint made from the guide colour.
// Channels that the tint does not raise come out at 50, half of the picture's 100. A black guide
// still gives a visible pattern, as its light squares are raised to 113 in all channels.
TEST(Extract, PreviewTintsTheDroppedPixelsOfAGrayPicture) {
  struct Case {
    double guide[3];
    uint8_t light[3], dark[3];
  } cases[] = {
      {{1, 0, 0}, {146, 50, 50}, {82, 50, 50}},
      {{0, 0, 0}, {113, 113, 113}, {50, 50, 50}},
      {{0, 1, 1}, {50, 146, 146}, {50, 82, 82}},
  };
  for (const Case& c : cases) {
    CImgBuff src;
    ASSERT_EQ(1, src.Allocate(12, 10, ImgFormatGray8));
    std::memset(src.Pixels(), 100, 120);
    CTestHost host;
    host.SetStill(src);
    host.SetOverlayColor(c.guide[0], c.guide[1], c.guide[2]);
    auto* rect = new CLfRect;
    auto* f = new CLfExtract;
    ASSERT_EQ(1, host.AddFilter(rect, nullptr));
    ASSERT_EQ(1, host.AddFilter(f, nullptr));
    Load(f, {{L"v", L"0,50000"}, {L"reverse", L"1"}});  // 100 x 257 lies inside: dropped
    Click(f->m_previewBox);
    bgftest::Draw(rect, 1, 1, 10, 8);
    ASSERT_EQ(ImgFormatRgb24, host.m_display.Format()) << "made colour for the rest of the chain";
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        uint8_t px[3];
        host.m_display.GetRGB8(x, y, &px[0], &px[1], &px[2]);
        const bool inside = x >= 1 && x <= 10 && y >= 1 && y <= 8;
        // The squares are 4 pixels wide and counted from the rectangle's corner (1, 1), not from
        // the picture's. So (1, 1) is light, (5, 1) is dark and (5, 5) is light again. The value
        // is used for inside pixels only.
        const bool light = (((x - 1) / 4 + (y - 1) / 4) & 1) == 0;
        for (int ch = 0; ch < 3; ++ch) {
          const uint8_t want = !inside ? 100 : (light ? c.light[ch] : c.dark[ch]);
          ASSERT_EQ(want, px[ch]) << x << "," << y << " channel " << ch;
        }
      }
  }
}

// The fast 8-bit rows equal the accessor rows on every format's reading.
TEST(Extract, PreviewRowsFastPathEqualsTheAccessors) {
  // The fixed seed makes each run use the same picture and mask.
  std::mt19937 rng(7);
  CImgBuff pic, mask;
  ASSERT_EQ(1, pic.Allocate(37, 11, ImgFormatRgb24));
  ASSERT_EQ(1, mask.Allocate(37, 11, ImgFormatRgb24));
  auto* p = static_cast<uint8_t*>(pic.Pixels());
  for (int i = 0; i < 37 * 11 * 3; ++i) p[i] = uint8_t(rng());
  for (int i = 0; i < 37 * 11; ++i) {
    // The mask is either 0 or 255 in all three channels of a pixel, never a value between.
    const uint8_t m = (rng() & 1) ? 255 : 0;
    std::memset(static_cast<uint8_t*>(mask.Pixels()) + i * 3, m, 3);
  }
  CImgBuff viaAccessors, mask48;
  viaAccessors.record->CopyFrom(*pic.record);
  ASSERT_EQ(1, viaAccessors.record->ConvertTo(ImgFormatCmyk32));  // not the fast path
  mask48.record->CopyFrom(*mask.record);
  ASSERT_EQ(1, mask48.record->ConvertTo(ImgFormatRgb48));
  const uint8_t tint[3] = {255, 0, 40};
  ExtractPreviewJob fast{&pic, &mask, 3, 1, 34, 9, {}, {}};
  // The tints must be filled in before the job is copied, so that both paths work with the same
  // light and dark colours and only the formats differ.
  ExtractPreviewTint(tint, fast.light, fast.dark);
  ExtractPreviewJob slow = fast;
  slow.picture = &viaAccessors;
  slow.mask = &mask48;
  CLfExtract::PreviewRows(&fast, 0, 9);
  CLfExtract::PreviewRows(&slow, 0, 9);
  // Compares the whole picture and not just the part the job covers, so a write outside it by one
  // path alone would show up.
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 37; ++x) {
      uint8_t a[3], b[3];
      pic.GetRGB8(x, y, &a[0], &a[1], &a[2]);
      viaAccessors.GetRGB8(x, y, &b[0], &b[1], &b[2]);
      ASSERT_EQ(0, std::memcmp(a, b, 3)) << x << "," << y;
    }
}

TEST(Extract, TintFollowsTheGuideColour) {
  CTestHost host;
  host.SetOverlayColor(0.5, 1.0, 0.0);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  uint8_t t[3];
  f->GetTint(t);
  // 0.5 x 255 is 127.5, and the fraction is cut off rather than rounded up.
  EXPECT_EQ(127, t[0]);
  EXPECT_EQ(255, t[1]);
  EXPECT_EQ(0, t[2]);
}

#ifdef QV_HAVE_OPENCV
// The colour path against OpenCV's HSV on the float picture (degrees, S = delta / max,
// V = max) and inRange, on random pixels and a hue wheel.  Pixels within 4 hue or 2 S/V
// units of a bound differ by rounding only and are left out.
TEST(Extract, ColourPathMatchesOpenCv) {
  const int w = 360, h = 200;
  cv::Mat rgb(h, w, CV_8UC3);
  std::mt19937 rng(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
      if (y < 100) {
        p = cv::Vec3b(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
      } else {  // hue wheel
        // One column for each degree of hue at saturation 0.85, with the value rising from 0.4 to
        // 0.895 down the rows. Random pixels alone would not cover the circle this evenly.
        cv::Mat one(1, 1, CV_32FC3, cv::Scalar(x, 0.85, 0.4 + 0.005 * (y - 100)));
        cv::Mat back;
        cv::cvtColor(one, back, cv::COLOR_HSV2RGB);
        cv::Vec3f c = back.at<cv::Vec3f>(0, 0);
        p = cv::Vec3b(uint8_t(c[0] * 255), uint8_t(c[1] * 255), uint8_t(c[2] * 255));
      }
    }
  // On float pictures OpenCV gives hue in degrees from 0 to 360 and S and V from 0 to 1. Its 8-bit
  // form has only 180 hue steps, too coarse for 16-bit bounds.
  cv::Mat f32;
  rgb.convertTo(f32, CV_32FC3, 1.0 / 255);
  cv::Mat hsv;
  cv::cvtColor(f32, hsv, cv::COLOR_RGB2HSV);
  struct Case {
    uint16_t hc, hw, s0, s1, v0, v1;
  } cases[] = {{0, 3000, 20000, 65535, 10000, 65535},     // red, across 0
               {21844, 5000, 0, 40000, 30000, 60000},     // green
               {50000, 12000, 30000, 65535, 0, 65535},
               {60000, 8000, 0, 65535, 20000, 50000}};
  // Turns a 16-bit hue into degrees: 21844 is 2 x 10922 and gives 120. From 54613, which is 65535
  // - 10922 or 300 degrees, it counts back from 360, so 62536 gives about 343.5.
  auto deg = [](uint32_t hv) {
    // The red sector below 0 is wrapped at 65535, the others count from 0 by 10922 per 60.
    return hv >= 54613 ? 360.0 - (65535.0 - hv) * 60.0 / 10922.0 : hv * 60.0 / 10922.0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre " << c.hc);
    CImgBuff src;
    ASSERT_EQ(1, src.Allocate(w, h, ImgFormatRgb24));
    std::memcpy(src.Pixels(), rgb.data, size_t(w) * h * 3);
    CTestHost host;
    host.m_background = 0;
    host.SetStill(src);
    auto* f = new CLfExtract;
    ASSERT_EQ(1, host.AddFilter(f, nullptr));
    const std::wstring hc = std::to_wstring(c.hc), hw = std::to_wstring(c.hw);
    const std::wstring sr = std::to_wstring(c.s0) + L"," + std::to_wstring(c.s1);
    const std::wstring vr = std::to_wstring(c.v0) + L"," + std::to_wstring(c.v1);
    Load(f, {{L"hc", hc.c_str()}, {L"hw", hw.c_str()}, {L"s", sr.c_str()}, {L"v", vr.c_str()},
             {L"fill", L"1"}});
    ASSERT_EQ(1, host.Reprocess(0));
    // A whole colour picture with fill becomes 8-bit gray: kept pixels white on black.
    const CImgBuff& pic = host.m_display;
    ASSERT_EQ(ImgFormatGray8, pic.Format());
    // The casts wrap the bounds round the circle: 0 - 3000 becomes 62536, and 60000 + 8000 becomes
    // 2464. A window across 0 therefore has its low bound above its high one, and inRange needs
    // two calls for it.
    const uint16_t lo = uint16_t(c.hc - c.hw), hi = uint16_t(c.hc + c.hw);
    const double dlo = deg(lo), dhi = deg(hi);
    cv::Mat in1, in2, inside;
    const double s0 = c.s0 / 65534.0, s1 = c.s1 / 65534.0, v0 = c.v0 / 65535.0, v1 = c.v1 / 65535.0;
    if (dlo <= dhi) {
      cv::inRange(hsv, cv::Scalar(dlo, s0, v0), cv::Scalar(dhi, s1, v1), inside);
    } else {  // across 0: two windows OR-ed
      cv::inRange(hsv, cv::Scalar(dlo, s0, v0), cv::Scalar(360, s1, v1), in1);
      cv::inRange(hsv, cv::Scalar(0, s0, v0), cv::Scalar(dhi, s1, v1), in2);
      cv::bitwise_or(in1, in2, inside);
    }
    int compared = 0, differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const cv::Vec3f v = hsv.at<cv::Vec3f>(y, x);
        // The reverse of deg, with the same change of formula at 300 degrees.
        const double hue16 = v[0] >= 300 ? 65535.0 - (360 - v[0]) * 10922.0 / 60 : v[0] * 10922.0 / 60;
        auto nearHue = [&](uint16_t b) {
          double d = std::fabs(hue16 - b);
          // Takes the shorter way round the circle: 65534 and 1 differ by 65533 directly but by
          // only 3 across 0.
          return std::min(d, 65536 - d) <= 4;
        };
        // A pixel without saturation has no real hue, so being near a hue bound is no reason to
        // leave it out.
        if (v[1] > 0 && (nearHue(lo) || nearHue(hi))) continue;
        if (std::fabs(v[1] * 65534 - c.s0) <= 2 || std::fabs(v[1] * 65534 - c.s1) <= 2) continue;
        if (std::fabs(v[2] * 65535 - c.v0) <= 2 || std::fabs(v[2] * 65535 - c.v1) <= 2) continue;
        ++compared;
        uint8_t g = 0;
        pic.GetGray8(x, y, &g);
        if ((g == 255) != (inside.at<uint8_t>(y, x) != 0)) ++differ;
      }
    // Guards against a test that passes because nearly everything was left out: at least 95
    // percent of the 72000 pixels, that is more than 68400, must really be compared.
    EXPECT_GT(compared, w * h * 95 / 100);
    EXPECT_EQ(0, differ);
  }
}
#endif

// The UI thread drags bars, toggles boxes and right-clicks while the worker processes gray
// and colour frames with picks pending.  A watchdog turns a hang into a failure.
TEST(Extract, LockStress) {
  CImgBuff colour, gray;
  Patches(colour);
  ASSERT_EQ(1, gray.Allocate(16, 8, ImgFormatGray8));
  CTestHost host;
  host.SetStill(colour);
  auto* f = new CLfExtract;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  std::atomic<int> done{0};
  // Looks at the flag every 100 ms, so a normal end is noticed soon and the join at the end waits
  // only briefly.
  std::thread watchdog([&] {
    const auto end = std::chrono::steady_clock::now() + qvtest::kHangLimit;
    while (!done.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done.load()) {
      ADD_FAILURE() << "lock stress hung";
      // A normal return would need to join threads that are stuck. _Exit ends the process at once,
      // without destructors, and with a failing code.
      std::_Exit(1);
    }
  });
  std::atomic<int> frames{0};
  // Each finished frame asks for the next, for the first 400 calls, so the worker stays busy while
  // the loop below works the controls. The counter is atomic because it may be touched from more
  // than one thread.
  host.m_onProcessedHook = [&] {
    if (frames.fetch_add(1) < 400) host.RequestProcess(1);
  };
  // The eight actions take turns, so picks, undo, bar moves and format changes keep meeting each
  // other in new states. The left click alternates between x = 1 and x = 9, the wheel turns by -3
  // to 3 notches, and the still picture switches between gray and colour.
  for (int i = 0; i < 300; ++i) {
    switch (i % 8) {
      case 0: Click(f->m_pickSetBox); break;
      case 1: f->OnLButtonDown(i % 16, i % 8, 0); break;
      case 2: Wheel(f->m_hueBar, i % 7 - 3); break;
      case 3: Click(f->m_pickAddBox); f->OnLButtonDown(3, 3, 0); break;
      case 4: f->OnRButtonDown(0, 0, 0); break;
      case 5: Click(f->m_grayBox); break;
      case 6: Click(f->m_previewBox); break;
      case 7: host.SetStill(i % 16 == 7 ? gray : colour); host.RequestProcess(1); break;
    }
  }
  // After all this one more run must still succeed. The flag is set only afterwards, so the
  // watchdog covers this run too.
  ASSERT_EQ(1, host.Reprocess(0));
  done.store(1);
  watchdog.join();
  // The hook refers to the local counter, which is declared after the host and so is destroyed
  // before it. Clearing the hook keeps a late frame from reaching a dead variable.
  host.m_onProcessedHook = nullptr;
}

}  // namespace
