// flip_test.cpp - the flip on the test host: rows mirrored and reversed inside the chain
// rectangle, the half turn, clipping and refusal, the boxes, the packs and the library's
// registration call.
#include "filters/binary_geometry_fourier/flip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "app/cfgfile.h"
#include "core/imgbuff.h"
#include "filters/binary_geometry_fourier/binary_geometry_fourier.h"
#include "filters/colour_pixel/rect.h"
#include "tests/filters/binary_geometry_fourier/bgf_test_util.h"
#include "tests/app/app_test_util.h"
#include "tests/app/testhost.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::Click;
using toolkittest::ClickToCheck;
using apptest::MakePicture;
using apptest::SamePixels;
using bgftest::Draw;

// A gray picture whose pixel (x, y) holds y * 16 + x, so every pixel tells where it came from.
void Ramp(CImgBuff& img, int32_t w, int32_t h) {
  ASSERT_EQ(1, img.Allocate(w, h, ImgFormatGray8));
  // The rows have no padding here, so a byte index is also a pixel index. Values stay unique up to
  // 16 x 16: at (3, 2) the byte is 35, and the last pixel of a 16 x 8 ramp holds 127. A wider
  // picture would repeat values, and a swapped pixel could then go unnoticed.
  uint8_t* p = static_cast<uint8_t*>(img.Pixels());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p[y * img.record->width + x] = uint8_t(y * 16 + x);
}

// Works on 8-bit gray only, where one byte is one pixel, and does no range check, so callers keep
// x and y inside the picture.
uint8_t At(const CImgBuff& img, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(img.Pixels())[y * img.record->width + x];
}

TEST(Flip, NameKeyAndNewPack) {
  CLfFlip flip;
  EXPECT_STREQ(L"Flip", flip.GetName(L"en"));
  EXPECT_STREQ(L"\x53CD\x8EE2", flip.GetName(L"jp"));
  EXPECT_STREQ(L"flip", flip.GetKey());
  EXPECT_EQ(1, flip.HasDialog());
  CCfgPack pack;
  flip.SaveParams(&pack);
  ASSERT_NE(nullptr, pack.FindItem(L"flip_h"));
  EXPECT_STREQ(L"0", pack.FindItem(L"flip_h")->value);
  EXPECT_STREQ(L"0", pack.FindItem(L"flip_v")->value);
}

// Rectangle (2, 1)-(6, 5) of a 16 x 8 ramp: which source pixel lands at each place.
TEST(Flip, RowsMirroredAndReversedInsideTheRectangleOnly) {
  struct Case {
    int32_t h, v;
  };
  // Each box alone comes first, then both together, so a fault in one direction is not hidden by
  // the other.
  const Case cases[] = {{1, 0}, {0, 1}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "h " << c.h << " v " << c.v);
    // A new host and new filters for each case: the boxes start unchecked, so one click is enough
    // to set each one.
    CTestHost host;
    CImgBuff src;
    Ramp(src, 16, 8);
    host.SetStill(src);
    CLfRect* rect = new CLfRect;
    CLfFlip* flip = new CLfFlip;
    // The rectangle filter goes in ahead of the flip, so that its rectangle is already in force
    // when the flip's turn comes.
    ASSERT_EQ(1, host.AddFilter(rect, nullptr));
    ASSERT_EQ(1, host.AddFilter(flip, nullptr));
    if (c.h) Click(flip->m_mirrorBox);
    if (c.v) Click(flip->m_reverseBox);
    // Drawn after the clicks, so the run it causes sees the boxes as this case wants them. Both
    // corners belong to the rectangle: five columns and five rows.
    Draw(rect, 2, 1, 6, 5);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        int32_t sx = x, sy = y;
        if (x >= 2 && x <= 6 && y >= 1 && y <= 5) {
          // The two edges add up to a constant, so x = 2 reads from 6 and x = 4 stays. With both
          // boxes set, (3, 1) must show the source pixel (5, 5), which is 85.
          if (c.h) sx = 2 + 6 - x;
          if (c.v) sy = 1 + 5 - y;  // five rows: 1 and 5, 2 and 4 change places, 3 stays
        }
        // Outside the rectangle sx and sy are still x and y, so the same check also proves that
        // the surroundings were left alone.
        ASSERT_EQ(At(src, sx, sy), At(host.m_display, x, y)) << x << "," << y;
      }
  }
}

TEST(Flip, BothBoxesOnTheWholePictureGiveTheHalfTurn) {
  // One, three and six bytes to a pixel: mirroring has to move whole pixels, not single bytes.
  const int32_t formats[] = {ImgFormatGray8, ImgFormatRgb24, ImgFormatRgb48};
  for (int32_t format : formats) {
    CTestHost host;
    CImgBuff src;
    MakePicture(src, 37, 21, format, 5);
    host.SetStill(src);
    CLfFlip* flip = new CLfFlip;
    ASSERT_EQ(1, host.AddFilter(flip, nullptr));
    Click(flip->m_mirrorBox);
    Click(flip->m_reverseBox);
    // The expected picture is made again with the same arguments and then turned by the library's
    // own rotation, independently of the flip code. Both sides are odd, so a middle column and a
    // middle row are covered as well.
    CImgBuff turned;
    MakePicture(turned, 37, 21, format, 5);
    ASSERT_EQ(1, RotateImageQuarterTurns(&turned, 2));
    EXPECT_TRUE(SamePixels(turned, host.m_display)) << "format " << format;
  }
}

TEST(Flip, OneRowReversedPartlyOutsideClippedRefusedUnchanged) {
  CTestHost host;
  CImgBuff src;
  Ramp(src, 16, 8);
  host.SetStill(src);
  CLfFlip* flip = new CLfFlip;
  ASSERT_EQ(1, host.AddFilter(flip, nullptr));
  Click(flip->m_reverseBox);

  // One row: no pair to exchange.
  CImgBuff work;
  Ramp(work, 16, 8);
  // Process is called directly, without the chain. The rectangle is given here as left, top, width
  // and height, not as two corners: row 3 alone, all 16 columns.
  flip->Process(&work, 0, 0, 3, 16, 1, 0, 0);
  EXPECT_TRUE(SamePixels(src, work));

  // Entirely beyond the picture: refused, nothing changes.
  flip->Process(&work, 0, 20, 0, 5, 8, 0, 0);
  // This one covers columns and rows -10 to -6, wholly before the picture; the call above it
  // starts at column 20 of a picture 16 wide.
  flip->Process(&work, 0, -10, -10, 5, 5, 0, 0);
  EXPECT_TRUE(SamePixels(src, work));

  // Rows -3 .. 3 clip to 0 .. 3: rows 0 and 3, 1 and 2 change places.
  Click(flip->m_reverseBox);
  // The click just before unchecked the reverse box, so from here on only mirroring is active and
  // every row keeps its place.
  Click(flip->m_mirrorBox);
  flip->Process(&work, 0, 12, -3, 10, 7, 0, 0);  // columns 12 .. 21 clip to 12 .. 15
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // The mirror axis comes from the clipped columns 12 to 15: column 12 reads from 15, and 13
      // from 14. The unclipped range would pair column 12 with 21, outside the picture. Comparing
      // with src is valid because the calls above left work unchanged.
      int32_t sx = (x >= 12 && y <= 3) ? 12 + 15 - x : x;
      ASSERT_EQ(At(src, sx, y), At(work, x, y)) << x << "," << y;
    }
}

TEST(Flip, BoxOfADisabledFilterAsksForNoRun) {
  CTestHost host;
  CImgBuff src;
  Ramp(src, 16, 8);
  host.SetStill(src);
  CLfFlip* flip = new CLfFlip;
  ASSERT_EQ(1, host.AddFilter(flip, nullptr));
  flip->m_filterEnabled = 0;
  // Read after the filter was added, so that only runs caused by the click can change it.
  uint64_t before = host.m_processedCount.load();
  Click(flip->m_mirrorBox);
  EXPECT_EQ(before, host.m_processedCount.load());
  // The setting is taken even while the filter is off; only the run is left out.
  EXPECT_EQ(1u, flip->GetSettings().flipH);
  flip->m_filterEnabled = 1;
  Click(flip->m_reverseBox);
  EXPECT_GT(host.m_processedCount.load(), before);
}

TEST(Flip, PacksTakeOnlyExactZeroOrOne) {
  struct Case {
    const wchar_t* value;
    uint32_t start, expected;
  };
  // Each row is the text in the pack, the state before loading and the state after. "2" appears
  // with both starts to show that a refused value keeps the old state instead of clearing it. " 1"
  // and "01" would pass as 1 in a number parser, so they prove that the text itself is compared. A
  // null value means the keys are missing from the pack.
  const Case cases[] = {
      {L"1", 0, 1}, {L"0", 1, 0}, {L"2", 0, 0}, {L"2", 1, 1}, {L"", 1, 1}, {L"", 0, 0},
      {L" 1", 0, 0}, {L"01", 0, 0}, {nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    CLfFlip flip;
    EXPECT_TRUE(ClickToCheck(flip.m_mirrorBox, int32_t(c.start)));
    EXPECT_TRUE(ClickToCheck(flip.m_reverseBox, int32_t(c.start)));
    CCfgPack pack;
    if (c.value) {
      pack.AddItem(L"flip_h", c.value);
      pack.AddItem(L"flip_v", c.value);
    }
    flip.LoadParams(&pack);
    EXPECT_EQ(c.expected, flip.GetSettings().flipH) << (c.value ? c.value : L"(none)");
    EXPECT_EQ(c.expected, flip.GetSettings().flipV);
    // Loading must move the boxes along with the settings, or the window would show something
    // other than what is applied.
    EXPECT_EQ(int32_t(c.expected), flip.m_mirrorBox.m_checked);
    EXPECT_EQ(int32_t(c.expected), flip.m_reverseBox.m_checked);
  }
  // Saved and read back.
  CLfFlip a, b;
  CCfgPack one;
  // Only one key is given, so flip_v keeps its initial 0 and the two values differ; mixing up the
  // keys on saving or loading would show.
  one.AddItem(L"flip_h", L"1");
  a.LoadParams(&one);
  CCfgPack saved;
  a.SaveParams(&saved);
  EXPECT_STREQ(L"1", saved.FindItem(L"flip_h")->value);
  EXPECT_STREQ(L"0", saved.FindItem(L"flip_v")->value);
  b.LoadParams(&saved);
  EXPECT_EQ(1u, b.GetSettings().flipH);
  EXPECT_EQ(0u, b.GetSettings().flipV);
}

TEST(Flip, BoxLabelsAndPlacesPerLanguage) {
  // The box that sets flip_h reads "vertical" and "水平"; the one that sets flip_v
  // "horizontal" and "垂直".
  struct Case {
    const wchar_t* language;
    const wchar_t *mirror, *reverse;
    int32_t reverseX, width;
  };
  const Case cases[] = {
      {L"en", L"vertical", L"horizontal", 120, 100},
      {L"jp", L"\x6C34\x5E73", L"\x5782\x76F4", 80, 60},
  };
  for (const Case& c : cases) {
    CLfFlip flip;
    // Called directly, so the layout can be checked without a host or a window.
    flip.LayOut(c.language);
    EXPECT_STREQ(c.mirror, flip.m_mirrorBox.m_text);
    EXPECT_STREQ(c.reverse, flip.m_reverseBox.m_text);
    EXPECT_EQ(10, flip.m_mirrorBox.m_x);
    EXPECT_EQ(c.width, flip.m_mirrorBox.m_width);
    // The second box follows the first with a gap of 10: 10 + 100 + 10 = 120 in English, 10 + 60 +
    // 10 = 80 in Japanese.
    EXPECT_EQ(c.reverseX, flip.m_reverseBox.m_x);
    EXPECT_EQ(c.width, flip.m_reverseBox.m_width);
  }
}

// Registration callback: user must point to a vector of FilterClassEntry, which receives a copy of
// each entry in the order of the calls.
void Collect(const FilterClassEntry& entry, void* user) {
  static_cast<std::vector<FilterClassEntry>*>(user)->push_back(entry);
}

TEST(BinaryGeometryFourier, RegistrationHandsOnEveryClass) {
  std::vector<FilterClassEntry> entries;
  RegisterBinaryGeometryFourierFilters(&Collect, &entries);
  RegisterBinaryGeometryFourierFilters(nullptr, &entries);  // no registry: nothing happens
  struct Want {
    uint32_t id;
    const wchar_t* key;
  };
  const Want want[] = {
      {10040, L"flip"}, {10036, L"fft"}, {10037, L"ifft"}, {10039, L"ifft_ex"},
      {10034, L"change_conditions"}, {10011, L"binary_image_process"},
      {10004, L"noise_remover"}, {10005, L"window_cut"}, {10035, L"separation"},
      {10002, L"extraction"}, {10038, L"frequency_mask"}, {10008, L"zoom"},
      {10009, L"projective_transformation"},
      {10016, L"generate_bg_image"}, {10031, L"strobe_photo"},
      {10032, L"anti_shake_/_composit"},
  };
  // Must stop the test on a mismatch, because the loop indexes want by the position in entries. It
  // also shows that the call with a null callback added nothing.
  ASSERT_EQ(std::size(want), entries.size());
  for (uint64_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(want[i].id, entries[i].id);
    EXPECT_STREQ(want[i].key, entries[i].key);
    CImgFilter* made = entries[i].make();
    ASSERT_NE(nullptr, made);
    // The key in the table and the key the object reports are kept in two places and must agree.
    // The caller owns what make returns, hence the delete.
    EXPECT_STREQ(want[i].key, made->GetKey());
    delete made;
  }
}

}  // namespace
