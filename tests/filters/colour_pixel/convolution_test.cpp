// convolution_test.cpp - the convolution filter without a window: its defaults and pack, the
// pending set reaching the frames only at "set", the settings readings, and the frames equal
// to direct engine calls on the test host.
#include "filters/colour_pixel/convolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cfgfile.h"
#include "core/imgbuff.h"
#include "engine/convolve.h"
#include "tests/app/app_test_util.h"
#include "tests/app/testhost.h"
#include "tests/filters/filter_test_util.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::Click;
using toolkittest::ClickToCheck;
using apptest::MakePicture;
using apptest::SamePixels;
using filtertest::PackLines;

// The grid list of an untouched filter: 81 cells row by row, all 0 but index 40, which is row 40 /
// 9 = 4, column 40 % 9 = 4, the centre of the 9 x 9 grid.
std::wstring Identity() {
  std::wstring s;
  for (int i = 0; i < 81; ++i) s += std::wstring(i ? L"," : L"") + (i == 40 ? L"1" : L"0");
  return s;
}

// A lone centre 1 over divisor 1 gives each pixel back as it was, so a filter nobody has set must
// save exactly these items and leave the picture alone in each of the six formats tried.
TEST(Convolution, DefaultsLeavePicturesUnchanged) {
  CLfFilter f;
  EXPECT_STREQ(L"Filter", f.GetName(L"en"));
  EXPECT_STREQ(L"\x30D5\x30A3\x30EB\x30BF\x30FC", f.GetName(L"jp"));
  EXPECT_STREQ(L"filter", f.GetKey());
  EXPECT_EQ(1, f.m_grid.m_values[4][4]);
  EXPECT_STREQ(L"1", f.m_divEdit.GetText());
  EXPECT_EQ(0, f.m_setButton.m_enabled);
  EXPECT_EQ(1, f.m_autoDivBox.m_checked);
  CCfgPack pack;
  pack.SetName(L"filter");
  f.SaveParams(&pack);
  EXPECT_EQ((std::vector<std::wstring>{L"if_enable 0", L"if_visible 0", L"size 3",
                                       L"filter_array " + Identity(), L"div 1", L"auto_div 1",
                                       L"type 0"}),
            PackLines(&pack));
  for (int32_t format : {1, 2, 3, 4, 5, 6}) {
    CImgBuff img, ref;
    MakePicture(img, 13, 7, format);
    MakePicture(ref, 13, 7, format);
    f.Process(&img, 0, 0, 0, 13, 7, 8, 0);
    EXPECT_TRUE(SamePixels(ref, img)) << format;
  }
}

// Edits collect in the pending set and Process reads only the applied one, so the test calls
// Process before and after Apply. The filter is never enabled here: Process, called directly, does
// its work regardless of that flag.
TEST(Convolution, PendingReachesFramesOnlyAtSet) {
  CLfFilter f;
  // The size buttons run 3, 5, 7 from index 0, so index 1 asks for 5 x 5.
  Click(f.m_sizeRadio[1]);
  // x 60 and y 40 fall in column 60 / 30 = 2, row 40 / 20 = 2. The 5 x 5 block covers rows and
  // columns 2 to 6 of the grid, so this is its first cell, and the click turns its 0 into 1.
  f.m_grid.OnLButtonDown(2 * 30, 2 * 20);  // a cell of the 5 x 5 block
  EXPECT_EQ(1, f.m_setButton.m_enabled);
  EXPECT_EQ(3u, f.GetApplied().size);
  CImgBuff img, ref;
  MakePicture(img, 16, 9, ImgFormatGray8);
  MakePicture(ref, 16, 9, ImgFormatGray8);
  // Still the applied 3 x 3 identity, so img comes out unchanged and can serve as the source of
  // the second Process below without being made again.
  f.Process(&img, 0, 0, 0, 16, 9, 8, 0);
  EXPECT_TRUE(SamePixels(ref, img));
  f.Apply();
  EXPECT_EQ(0, f.m_setButton.m_enabled);
  CLfFilter::Applied a = f.GetApplied();
  EXPECT_EQ(5u, a.size);
  EXPECT_EQ(1, a.kernel[0]);
  // Index 12 is the centre of a 5 x 5 kernel (2 * 5 + 2): the default 1 is still there beside the
  // clicked cell.
  EXPECT_EQ(1, a.kernel[12]);
  f.Process(&img, 0, 0, 0, 16, 9, 8, 0);
  // Both ends of the rectangle are inclusive: a 16 x 9 picture ends at 15 and 8.
  RoiRect roi{0, 0, 15, 8};
  ASSERT_EQ(1, ConvolveInt(&ref, 5, a.kernel, 1, 1, &roi));
  EXPECT_TRUE(SamePixels(ref, img));
  // Median disables the grid, the divisor and "auto div"; only the size counts.
  EXPECT_TRUE(ClickToCheck(f.m_medianBox, 1));
  EXPECT_EQ(0, f.m_grid.m_enabled);
  EXPECT_EQ(0, f.m_divEdit.m_enabled);
  EXPECT_EQ(0, f.m_autoDivBox.m_enabled);
  f.Apply();
  // Both pictures hold the convolved result by now, so they are made afresh before the median is
  // compared.
  MakePicture(img, 16, 9, ImgFormatGray8);
  MakePicture(ref, 16, 9, ImgFormatGray8);
  f.Process(&img, 0, 0, 0, 16, 9, 8, 0);
  ASSERT_EQ(1, MedianFilter(&ref, 5, &roi));
  EXPECT_TRUE(SamePixels(ref, img));
}

// A divisor must be a whole number from 1 to 2147483647; other text shows 1, and 2.5 is not cut to
// 2. Each case has a new filter, whose divisor is already 1. The value is checked in the pending
// set, since nothing is applied here.
TEST(Convolution, DivisorBox) {
  struct Case {
    const wchar_t *typed, *shown;
    int32_t div;
  } cases[] = {{L"24", L"24", 24},   {L"0", L"1", 1},     {L"-3", L"1", 1},
               {L"2.5", L"1", 1},    {L"", L"1", 1},      {L"2147483647", L"2147483647", 2147483647},
               {L"2147483648", L"1", 1}};
  for (const Case& c : cases) {
    CLfFilter f;
    EXPECT_TRUE(toolkittest::ClickToCheck(f.m_autoDivBox, 0));  // the divisor box takes keys
    toolkittest::TypeInto(f.m_divEdit, c.typed);
    EXPECT_STREQ(c.shown, f.m_divEdit.GetText()) << c.typed;
    EXPECT_EQ(c.div, f.m_pendingDiv) << c.typed;
  }
}

// Size and list are taken only together: "5" without a list leaves size 3, and the refused size
// "4" drops its list too, so cell 0 stays 0. A short list overwrites just the cells it names. A
// bad divisor leaves the 1 of the new filter.
TEST(Convolution, LoadParamsReadings) {
  struct Case {
    const wchar_t *size, *list, *div;  // null: key missing
    uint64_t expectSize;
    int32_t expectDiv;
    int32_t cell0, cell40, cell80;
  } cases[] = {
      {nullptr, nullptr, L"24", 3, 24, 0, 1, 0},
      {nullptr, nullptr, L"2.5", 3, 1, 0, 1, 0},
      {nullptr, nullptr, L"-3", 3, 1, 0, 1, 0},
      {nullptr, nullptr, L"0", 3, 1, 0, 1, 0},
      {nullptr, nullptr, L"4294967297", 3, 1, 0, 1, 0},
      {nullptr, nullptr, L"2147483648", 3, 1, 0, 1, 0},
      {L"4", L"5,5,5", nullptr, 3, 1, 0, 1, 0},
      {L"5", nullptr, nullptr, 3, 1, 0, 1, 0},
      {L"5", L"7,8", nullptr, 5, 1, 7, 1, 0},  // short: the rest kept
      {L"9", L"9,x,4294967296", nullptr, 9, 1, 9, 1, 0},
  };
  for (const Case& c : cases) {
    CLfFilter f;
    CCfgPack pack;
    pack.SetName(L"filter");
    if (c.size) pack.AddItem(L"size", c.size);
    if (c.list) pack.AddItem(L"filter_array", c.list);
    if (c.div) pack.AddItem(L"div", c.div);
    f.LoadParams(&pack);
    CLfFilter::Applied a = f.GetApplied();
    SCOPED_TRACE(testing::Message() << (c.size ? "size" : "") << " " << (c.div ? "div" : ""));
    EXPECT_EQ(c.expectSize, a.size);
    EXPECT_EQ(c.expectDiv, a.div);
    EXPECT_EQ(c.cell0, a.matrix[0][0]);
    EXPECT_EQ(c.cell40, a.matrix[4][4]);
    EXPECT_EQ(c.cell80, a.matrix[8][8]);
    // A load goes straight to the applied set, so nothing is left waiting for "set".
    EXPECT_EQ(0, f.m_setButton.m_enabled);
  }
  // A long list: only 81 elements are read; a full round trip of a changed filter.
  std::wstring longList;
  // 90 values from -40 to 49. Element 80 is 40 and lands in the last cell, [8][8]; elements 81 to
  // 89 (41 to 49) have no cell and must not reach the grid.
  for (int i = 0; i < 90; ++i) longList += std::wstring(i ? L"," : L"") + std::to_wstring(i - 40);
  CLfFilter f;
  CCfgPack in;
  in.SetName(L"filter");
  in.AddItem(L"size", L"7");
  in.AddItem(L"filter_array", longList.c_str());
  in.AddItem(L"div", L"13");
  in.AddItem(L"auto_div", L"0");
  in.AddItem(L"type", L"1");
  f.LoadParams(&in);
  CLfFilter::Applied a = f.GetApplied();
  EXPECT_EQ(-40, a.matrix[0][0]);
  EXPECT_EQ(40, a.matrix[8][8]);
  EXPECT_EQ(1u, a.type);
  EXPECT_EQ(0u, a.autoDiv);
  EXPECT_EQ(1, f.m_medianBox.m_checked);
  // Button index 2 stands for size 7.
  EXPECT_EQ(2, CFgUIChkButton::GetGroupSelection(&f.m_sizeRadio[0]));
  CCfgPack out;
  out.SetName(L"filter");
  f.SaveParams(&out);
  std::wstring first81;
  // The saved list has all 81 cells although size 7 uses only the inner 49, so the cells outside
  // the block survive a save.
  for (int i = 0; i < 81; ++i) first81 += std::wstring(i ? L"," : L"") + std::to_wstring(i - 40);
  EXPECT_EQ((std::vector<std::wstring>{L"if_enable 0", L"if_visible 0", L"size 7",
                                       L"filter_array " + first81, L"div 13", L"auto_div 0",
                                       L"type 1"}),
            PackLines(&out));
}

TEST(Convolution, SmoothOnTheHostEqualsTheEngine) {
  CTestHost host;
  CImgBuff src;
  MakePicture(src, 20, 12, ImgFormatRgb24);
  host.SetStill(src);
  auto* f = new CLfFilter;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  // Set before the load, so that the load has an enabled filter to process the frame with.
  f->m_filterEnabled = 1;
  CCfgPack pack;
  pack.SetName(L"filter");
  std::wstring list;
  for (int i = 0; i < 81; ++i) {
    int r = i / 9, c = i % 9, v = 0;
    // Only rows and columns 3 to 5 are filled: index 30 is (3,3) and gets 1, 31 is (3,4) and gets
    // 2, 40 is the centre and gets 12. The sum 4 * 1 + 4 * 2 + 12 = 24 equals the divisor, so a
    // flat area of 100 gives 2400 / 24 = 100.
    if (r >= 3 && r <= 5 && c >= 3 && c <= 5) v = (r == 4 && c == 4) ? 12 : (r == 4 || c == 4) ? 2 : 1;
    list += std::wstring(i ? L"," : L"") + std::to_wstring(v);
  }
  pack.AddItem(L"size", L"3");
  pack.AddItem(L"filter_array", list.c_str());
  pack.AddItem(L"div", L"24");
  pack.AddItem(L"auto_div", L"0");
  f->LoadParams(&pack);  // applies and processes the frame
  const int32_t kernel[9] = {1, 2, 1, 2, 12, 2, 1, 2, 1};
  CImgBuff ref;
  MakePicture(ref, 20, 12, ImgFormatRgb24);
  RoiRect roi{0, 0, 19, 11};
  // The 0 and 24 repeat the pack's "auto_div" and "div"; the two sides are comparable only while
  // these and the kernel agree with the pack.
  ASSERT_EQ(1, ConvolveInt(&ref, 3, kernel, 0, 24, &roi));
  EXPECT_TRUE(SamePixels(ref, host.m_display));
}

}  // namespace
