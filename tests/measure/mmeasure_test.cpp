// mmeasure_test.cpp - manual measurement without a display: the result line for one to four
// points in both languages, clicks on the test host (fifth click, right click, CLS, switching
// off and on), the window's place shared by the class, and clicks while frames are processed.
#include "measure/mmeasure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "core/imgbuff.h"
#include "platform/window.h"
#include "tests/app/testhost.h"
#include "tests/toolkit/click_util.h"
#include "tests/filters/filter_test_util.h"

namespace {

// Checks the path from clicks to the text in the tool's window. FormatManualResult turns the
// points into the line and is tested alone first; the other tests put a CLfMmeasure into a
// CTestHost and call its handlers directly. Clicks change the label at once, whereas a new
// calibration arrives with a processed frame. The initialiser here turns headless mode on before
// main starts, so it is in force before any window is made. The window place is static in the
// class and outlives a test, so the test that changes it must reset it.
const int g_headless = (PlatTestSetHeadless(1), 0);

std::wstring Line(std::vector<MmeasurePoint> points, int32_t japanese = 0, double scale = 1.0,
                  int32_t axisY = 1, uint64_t height = 100, const wchar_t* unit = L"") {
  wchar_t out[256];
  FormatManualResult(out, 256, points.data(), points.size(), japanese, scale, axisY, height,
                     unit);
  return out;
}

TEST(ManualMeasure, ResultLines) {
  (void)g_headless;
  const struct {
    const char* name;
    // The number of points picks the result: one gives a position, two a length, three the angle
    // at the second point, and four the angle between the segments first-second and third-fourth.
    std::vector<MmeasurePoint> points;
    int32_t japanese;
    // Scale and unit apply to lengths only: (0, 0) to (3, 4) is 5 pixels, times 2.0 gives 10 mm,
    // while a position stays in pixels. With 1e308 the product 5e308 exceeds a double and prints
    // as inf.
    double scale;
    // With -1 the y axis points up from the bottom row: at height 100, y = 20 becomes 99 - 20 =
    // 79.
    int32_t axisY;
    const wchar_t* unit;
    const wchar_t* expected;
  } cases[] = {
      {"none", {}, 0, 1, 1, L"", L""},
      {"position", {{10, 20}}, 0, 1, 1, L"", L"pos(10, 20)"},
      {"position, y up", {{10, 20}}, 0, 1, -1, L"", L"pos(10, 79)"},
      {"position, not calibrated", {{10, 20}}, 1, 3.0, 1, L"mm", L"座標(10, 20)"},
      {"length", {{0, 0}, {3, 4}}, 0, 2.0, 1, L"mm", L"length:10.000000mm"},
      {"length, Japanese", {{3, 4}, {0, 0}}, 1, 0.5, -1, L"mm", L"距離:2.500000mm"},
      {"length of coinciding points", {{5, 5}, {5, 5}}, 0, 1, 1, L"", L"length:0.000000"},
      {"length beyond a double", {{0, 0}, {3, 4}}, 0, 1e308, 1, L"mm", L"length:infmm"},
      {"right angle", {{10, 0}, {0, 0}, {0, 10}}, 0, 1, 1, L"", L"angle:1.570796rad"},
      {"right angle, Japanese", {{10, 0}, {0, 0}, {0, 10}}, 1, 1, 1, L"", L"内積:1.570796rad"},
      {"straight on", {{0, 0}, {5, 5}, {10, 10}}, 0, 1, 1, L"", L"angle:3.141593rad"},
      {"same direction", {{0, 0}, {7, 0}, {0, 3}, {9, 3}}, 0, 1, 1, L"", L"angle:0.000000rad"},
      {"opposite segments", {{0, 0}, {7, 7}, {9, 9}, {2, 2}}, 0, 1, 1, L"",
       L"angle:3.141593rad"},
      {"first equals second", {{4, 4}, {4, 4}, {9, 1}}, 0, 1, 1, L"", L"angle:---"},
      {"third equals second", {{1, 4}, {4, 4}, {4, 4}}, 1, 1, 1, L"", L"内積:---"},
      {"empty second segment", {{0, 0}, {1, 0}, {6, 6}, {6, 6}}, 0, 1, 1, L"", L"angle:---"},
      {"45 degrees, four points", {{0, 0}, {10, 0}, {50, 50}, {60, 60}}, 0, 1, 1, L"",
       L"angle:0.785398rad"},
      {"far corners", {{0, 0}, {32767, 0}, {0, 32767}}, 0, 1, 1, L"", L"angle:0.785398rad"},
  };
  // An arm of length zero has no direction, so those cases expect "---" and not a number. In "far
  // corners" the squared arm lengths are 1073676289 and 2147352578; their product does not fit in
  // 32 bits.
  for (const auto& k : cases)
    EXPECT_EQ(std::wstring(k.expected), Line(k.points, k.japanese, k.scale, k.axisY, 100, k.unit))
        << k.name;
  // A unit too long for the line is cut, the number stays.
  std::wstring unit(400, L'u');
  std::wstring line = Line({{0, 0}, {3, 4}}, 0, 1, 1, 100, unit.c_str());
  // The buffer of 256 keeps one place for the terminator. "length:5.000000" takes 15 characters,
  // so 240 of the 400 unit letters remain.
  EXPECT_EQ(255u, line.size());
  EXPECT_EQ(0u, line.find(L"length:5.000000uuu"));
  // A small buffer holds what fits.
  wchar_t small[4];
  MmeasurePoint p{10, 20};
  FormatManualResult(small, 4, &p, 1, 0, 1, 1, 100, L"");
  EXPECT_STREQ(L"pos", small);
}

// Puts a filter into a host with a still picture 100 rows high, which is why y-up positions below
// count from 99. The checks are EXPECT because a constructor cannot use ASSERT, which returns from
// the function.
struct Rig {
  CTestHost host;
  CLfMmeasure* f = new CLfMmeasure;
  explicit Rig(const wchar_t* language = L"en") {
    CImgBuff picture;
    EXPECT_EQ(1, picture.Allocate(200, 100, ImgFormatGray8));
    host.SetLanguage(language);
    host.SetStill(picture);
    EXPECT_EQ(1, host.AddFilter(f, nullptr));
  }
};

TEST(ManualMeasure, ClicksRightClickAndClear) {
  Rig rig;
  CLfMmeasure* f = rig.f;
  EXPECT_STREQ(L"Manual measurement", f->GetName(L"en"));
  EXPECT_STREQ(L"マニュアル計測", f->GetName(L"jp"));
  EXPECT_STREQ(L"manual_measurement", f->GetKey());
  EXPECT_STREQ(L"CLS", f->m_clear.m_text);
  // The layout across is 8 + 184 = 192 for the label, a gap of 8, then the button from 200 to 248,
  // which leaves 8 at the right edge.
  EXPECT_EQ(256u, f->m_clientWidth);
  EXPECT_EQ(48u, f->m_clientHeight);
  EXPECT_EQ(8, f->m_result.m_x);
  EXPECT_EQ(184, f->m_result.m_width);
  EXPECT_EQ(200, f->m_clear.m_x);
  EXPECT_EQ(48, f->m_clear.m_width);
  rig.host.SetScale(2.0, 1, L"mm");
  const uint64_t redraws = rig.host.m_redrawCount.load();
  f->OnLButtonDown(0, 0, 0);
  EXPECT_STREQ(L"pos(0, 0)", f->m_result.m_text);
  EXPECT_GT(rig.host.m_redrawCount.load(), redraws);  // the overlay follows
  f->OnLButtonDown(3, 4, 0);
  EXPECT_STREQ(L"length:10.000000mm", f->m_result.m_text);
  // The three points lie on one line, so the arms from (3, 4) point in opposite directions and the
  // angle is pi.
  f->OnLButtonDown(6, 8, 0);
  EXPECT_STREQ(L"angle:3.141593rad", f->m_result.m_text);
  f->OnLButtonDown(50, 50, 0);
  f->OnLButtonDown(99, 99, 0);  // a fifth click is ignored
  EXPECT_EQ(4u, f->PointCount());
  EXPECT_EQ(50u, f->m_points[3].x);
  f->OnRButtonDown(0, 0, 0);
  f->OnRButtonDown(0, 0, 0);  // after three points: back to the length line
  EXPECT_STREQ(L"length:10.000000mm", f->m_result.m_text);
  // The calibration reaches the line with the next frame.
  rig.host.ApplyCalibration(1.0, -1, L"cm");
  // Without delivering the posted update the label would still show the old calibration. The same
  // two points now give 5 * 1.0 cm.
  filtertest::ShowPosted();  // the window update of that frame's run
  EXPECT_STREQ(L"length:5.000000cm", f->m_result.m_text);
  f->OnRButtonDown(0, 0, 0);
  EXPECT_STREQ(L"pos(0, 99)", f->m_result.m_text);
  // Off: the line is empty, the points stay; on: the line is back.
  f->m_filterEnabled = 0;
  // The flag is set by hand first because OnEnable is called directly here, without the host.
  f->OnEnable(0);
  EXPECT_STREQ(L"", f->m_result.m_text);
  EXPECT_EQ(0, f->m_clear.m_enabled);
  f->m_filterEnabled = 1;
  f->OnEnable(1);
  EXPECT_STREQ(L"pos(0, 99)", f->m_result.m_text);
  EXPECT_EQ(1, f->m_clear.m_enabled);
  CLfMmeasure::OnClear(&f->m_clear, f);
  EXPECT_EQ(0u, f->PointCount());
  EXPECT_STREQ(L"", f->m_result.m_text);
  // The count is unsigned, so taking one from zero would wrap to a huge number.
  f->OnRButtonDown(0, 0, 0);  // nothing left to forget
  EXPECT_EQ(0u, f->PointCount());
  rig.host.RequestProcess(0);
  EXPECT_STREQ(L"", f->m_result.m_text);
  // Japanese after a language change.
  rig.host.SetLanguage(L"jp");
  EXPECT_STREQ(L"クリア", f->m_clear.m_text);
  f->OnLButtonDown(10, 20, 0);
  // The calibration with y up is still in force after the clear and the language change: 99 - 20 =
  // 79.
  EXPECT_STREQ(L"座標(10, 79)", f->m_result.m_text);
}

TEST(ManualMeasure, ANewFilterOpensWhereTheLastWindowClosed) {
  CTestHost host;
  CImgBuff picture;
  ASSERT_EQ(1, picture.Allocate(20, 10, ImgFormatGray8));
  host.SetStill(picture);
  auto* first = new CLfMmeasure;
  ASSERT_EQ(1, host.AddFilter(first, nullptr));
  ASSERT_NE(nullptr, first->GetWindow());
  // Moved, then closed by its close box.
  first->m_x = 123;
  first->m_y = 77;
  toolkittest::CloseBox(first);
  EXPECT_EQ(0u, first->m_dialogVisible);
  EXPECT_EQ(1u, CLfMmeasure::s_classPlace.kept);
  EXPECT_EQ(123, CLfMmeasure::s_classPlace.x);
  auto* second = new CLfMmeasure;
  ASSERT_EQ(1, host.AddFilter(second, nullptr));
  EXPECT_EQ(123, second->m_x);
  EXPECT_EQ(77, second->m_y);
  // Left as it is, the stored place would move the windows of filters that later tests create in
  // this process.
  CLfMmeasure::s_classPlace = FilterWindowPlace{};
}

TEST(ManualMeasure, ClicksWhileFramesAreProcessed) {
  Rig rig;
  CLfMmeasure* f = rig.f;
  std::atomic<bool> stop{false};
  // Frames run on this thread as fast as they can while the main thread adds, removes and clears
  // points, so both reach the points and the line at the same time.
  std::thread feeder([&] {
    while (!stop.load()) rig.host.RequestProcess(0);
  });
  for (int i = 0; i < 300; ++i) {
    f->OnLButtonDown(i % 7, i % 5, 0);
    if (i % 3 == 0) f->OnRButtonDown(0, 0, 0);
    // The last clear comes at i = 250. The clicks after it outnumber the right clicks three to
    // one, so the run ends with all four points set.
    if (i % 50 == 0) CLfMmeasure::OnClear(&f->m_clear, f);
  }
  stop.store(true);
  // The points may be read without a race only once the feeder has ended. One more frame then
  // runs, and the label must match a line formatted afresh from the final points, however the
  // threads interleaved.
  feeder.join();
  rig.host.RequestProcess(0);
  wchar_t expected[256];
  FormatManualResult(expected, 256, f->m_points, f->PointCount(), 0, 1.0, 1, 100, L"");
  EXPECT_STREQ(expected, f->m_result.m_text);
}

}  // namespace
