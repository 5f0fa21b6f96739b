// separation_test.cpp - the separation filter on the test host: two discs joined by a neck
// split, the gray-level mode against the engine, rectangles reaching beyond the picture,
// the box and its pack value.
#include "filters/binary_geometry_fourier/separation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cfgfile.h"
#include "core/imgbuff.h"
#include "engine/separate.h"
#include "tests/app/app_test_util.h"
#include "tests/app/testhost.h"
#include "tests/filters/binary_geometry_fourier/binary_art.h"
#include "tests/filters/filter_test_util.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::Click;
using apptest::SamePixels;
using binarytest::Art;
using binarytest::Blank;
using binarytest::CountIslands;
using binarytest::FromArt;
using binarytest::ToArt;

// Two discs of radius 7 whose centres are 16 apart, joined by a neck 3 pixels wide.
Art Dumbbell() {
  // Both pictures are indexed row first, a[y][x], so this blank holds 20 rows of 36 characters.
  Art a = Blank(36, 20);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 36; ++x) {
      // Squared distances keep the test in integers; 49 is the radius 7 squared. On row 10 the
      // left disc ends at x = 16 and the right one starts at x = 18, so the neck shows only in
      // columns 16 to 18, and column 17 is joined by nothing else.
      const int32_t d1 = (x - 9) * (x - 9) + (y - 10) * (y - 10);
      const int32_t d2 = (x - 25) * (x - 25) + (y - 10) * (y - 10);
      if (d1 <= 49 || d2 <= 49 || (x > 9 && x < 25 && y >= 9 && y <= 11))
        a[size_t(y)][size_t(x)] = '#';
    }
  return a;
}

TEST(Separation, NameKeyAndPack) {
  CLfSeparation f;
  EXPECT_STREQ(L"Separation", f.GetName(L"en"));
  EXPECT_STREQ(L"\x7269\x4F53\x306E\x5206\x96E2", f.GetName(L"jp"));
  EXPECT_STREQ(L"separation", f.GetKey());
  EXPECT_EQ(0, f.m_grayBox.m_checked);
  CCfgPack pack;
  f.SaveParams(&pack);
  EXPECT_EQ((std::vector<std::wstring>{L"if_enable 0", L"if_visible 0", L"gray 0"}),
            filtertest::PackLines(&pack));
}

TEST(Separation, TwoDiscsJoinedByANeckBecomeTwoObjects) {
  // Both polarities are run. The same value goes to FromArt, the host and ToArt, since a mismatch
  // would make the ground count as the object.
  for (uint32_t bg = 0; bg <= 1; ++bg) {
    SCOPED_TRACE(testing::Message() << "bg " << bg);
    CTestHost host;
    CImgBuff src;
    FromArt(src, Dumbbell(), ImgFormatGray8, bg);
    // Precondition: the drawing is a single island under 8-connectivity, so the count of 2 below
    // can only come from the filter.
    ASSERT_EQ(1, CountIslands(Dumbbell(), 8));
    host.SetStill(src);
    host.m_background = bg;
    auto* f = new CLfSeparation;
    ASSERT_EQ(1, host.AddFilter(f, nullptr));
    ASSERT_EQ(1, host.Reprocess(0));
    const Art out = ToArt(host.m_display, bg);
    EXPECT_EQ(2, CountIslands(out, 8));
    // Only the split is cleared: the discs' middles stay.
    EXPECT_EQ('#', out[10][9]);
    // Row 10, column 25 is the centre of the right disc.
    EXPECT_EQ('#', out[10][25]);
  }
}

TEST(Separation, GrayBoxChoosesTheLevelsAndAsksForTheFrame) {
  CTestHost host;
  CImgBuff src;
  apptest::MakePicture(src, 30, 20, ImgFormatGray8, 3);
  host.SetStill(src);
  host.m_background = 0;
  auto* f = new CLfSeparation;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  // The counter is read before the click, because the click itself must cause the new pass.
  const uint64_t before = host.m_processedCount.load();
  Click(f->m_grayBox);
  EXPECT_EQ(1u, f->Gray());
  EXPECT_GT(host.m_processedCount.load(), before);
  CImgBuff want;
  want.CopyFrom(src);
  // RoiRect holds inclusive corners, so 29 and 19 cover the whole 30 x 20 picture, while Process
  // below takes a width and a height.
  RoiRect all{0, 0, 29, 19};
  ASSERT_EQ(1, SeparateParticles(&want, 1, 8, 0, &all));
  // Guards the next check: if the engine left the picture as it was, an unfiltered display would
  // match too.
  EXPECT_FALSE(SamePixels(src, want));
  EXPECT_TRUE(SamePixels(want, host.m_display));
  // A disabled filter only stores.
  f->m_filterEnabled = 0;
  // Read again because the first click has already raised the count; from here it must stand still
  // while the box value still changes.
  const uint64_t now = host.m_processedCount.load();
  Click(f->m_grayBox);
  EXPECT_EQ(0u, f->Gray());
  EXPECT_EQ(now, host.m_processedCount.load());
}

// Unlike most operations the split does not clip: a rectangle partly outside changes
// nothing; one inside splits only there.
TEST(Separation, RectangleBeyondThePictureChangesNothing) {
  CImgBuff picture;
  FromArt(picture, Dumbbell(), ImgFormatGray8, 0);
  CImgBuff original;
  original.CopyFrom(picture);
  CLfSeparation f;
  // The three rectangles miss the 36 x 20 picture in different ways: one column too wide, a start
  // at -1, and an end at 40 x 25. They share one buffer, so a single comparison afterwards catches
  // a change by any of them.
  f.Process(&picture, 0, 0, 0, 37, 20, 8, 0);
  f.Process(&picture, 0, -1, 0, 36, 20, 8, 0);
  f.Process(&picture, 0, 30, 15, 10, 10, 8, 0);
  EXPECT_TRUE(SamePixels(original, picture));
  // The exact full rectangle does split, which shows that the calls above had no effect because of
  // their bounds and not because of the picture.
  f.Process(&picture, 0, 0, 0, 36, 20, 8, 0);
  EXPECT_FALSE(SamePixels(original, picture));
  f.Process(&picture, 0, 0, 0, 36, 20, 5, 0);  // another connectivity: refused
}

TEST(Separation, PackValueOtherThanZeroTicks) {
  struct Case {
    const wchar_t* value;
    int32_t start, want;
  };
  // The text L" 0" ticks the box although a number parser that skips blanks would read it as 0, so
  // only the exact text L"0" clears it. A null value stands for a missing entry, which must keep
  // the state the box already had.
  const Case cases[] = {{L"2", 0, 1}, {L"", 0, 1}, {L"1", 0, 1}, {L"0", 1, 0}, {L" 0", 0, 1},
                        {nullptr, 1, 1}, {nullptr, 0, 0}};
  for (const Case& c : cases) {
    CLfSeparation f;
    // A new filter starts with the box clear, so one click gives the ticked start state.
    if (c.start) Click(f.m_grayBox);
    CCfgPack p;
    if (c.value) p.AddItem(L"gray", c.value);
    f.LoadParams(&p);
    EXPECT_EQ(c.want, f.m_grayBox.m_checked) << (c.value ? c.value : L"(none)");
    EXPECT_EQ(uint32_t(c.want), f.Gray());
    CCfgPack out;
    f.SaveParams(&out);
    // Saving writes the state of the box and not the text that was loaded: L"2" comes back as
    // L"1".
    EXPECT_STREQ(c.want ? L"1" : L"0", out.FindItem(L"gray")->value);
  }
}

TEST(Separation, LabelInBothLanguages) {
  CLfSeparation f;
  uint64_t w = 0, h = 0;
  // The layout is applied twice to one filter, so the second language has to replace the text left
  // by the first.
  ApplyFilterLayout(f.m_layout, L"jp", &w, &h);
  EXPECT_STREQ(L"\x8F1D\x5EA6\x753B\x50CF", f.m_grayBox.m_text);
  EXPECT_EQ(112u, w);
  EXPECT_EQ(36u, h);
  ApplyFilterLayout(f.m_layout, L"en", &w, &h);
  EXPECT_STREQ(L"gray scale", f.m_grayBox.m_text);
  EXPECT_EQ(8, f.m_grayBox.m_x);
  EXPECT_EQ(96, f.m_grayBox.m_width);
}

}  // namespace
