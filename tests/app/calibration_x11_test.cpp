// calibration_x11_test.cpp - the calibration dialog over the real main window, driven by X
// input: two clicks on the image and a typed length commit a scale to every filter, refused
// lengths in both languages, the calibration in force on opening, the Y axis, the marks over
// the view read back as pixels, and the language switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/calibration.h"
#include "app/mainscreen.h"
#include "main_window_test_util.h"
#include "testhost.h"
#include "tests/toolkit/click_util.h"

namespace {

using apptest::RecordingFilter;

class CalibrationTest : public mwtest::MainWindowTest {
 protected:
  void OpenWithFilters() {
    Open();
    screen_->ShowSidePanel();
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(Panel().AddFilter(new RecordingFilter(&log_, "f" + std::to_string(i))), 1);
  }
  CCalibrationUI& Dialog() { return screen_->m_calibration; }
  void OpenDialog() {
    ASSERT_EQ(Dialog().Build(screen_), 1);
    ASSERT_TRUE(toolkittest::PumpUntil(
        [&] { return PlatIsWindowMapped(Dialog().GetWindow()) != 0; }));
  }
  void ClickImage(int32_t ix, int32_t iy) {
    int32_t x, y;
    ASSERT_TRUE(WindowPointOf(ix, iy, &x, &y));
    Click(x, y);
  }
  void ClickInDialog(const CFgUIObj& w) {
    filtertest::ClickControl(&Dialog(), w);
    filtertest::Settle();
  }
  // Empties the box with Backspace and Delete, then types text into it, with real keys.
  void Type(CFgUIEdit& edit, const std::wstring& text) {
    ClickInDialog(edit);
    const size_t old = edit.GetText() ? wcslen(edit.GetText()) : 0;
    for (size_t i = 0; i < old; ++i) {
      filtertest::SendKey(&Dialog(), 0xFF08);  // BackSpace
      filtertest::SendKey(&Dialog(), 0xFFFF);  // Delete
    }
    ASSERT_EQ(edit.GetText() ? wcslen(edit.GetText()) : 0, 0u) << "the box did not empty";
    for (wchar_t c : text) filtertest::SendKey(&Dialog(), uint32_t(c));
  }
  // The window manager's close request, as a click on the dialog's close box sends it.
  void CloseDialog() {
    const uint64_t window = PlatTestFindWindowByTitle(Dialog().m_title, getpid());
    ASSERT_NE(window, 0u);
    ASSERT_EQ(PlatTestRequestClose(window), 1);
    ASSERT_TRUE(toolkittest::PumpUntil([&] { return !Dialog().IsOpen(); }));
  }
  // The dialog and the still it measures on, at zoom 1.
  void Measuring() {
    OpenWithFilters();
    ShowStill(64, 48);
    screen_->m_view.SetZoom(1);
    screen_->m_view.Layout();
    OpenDialog();
    Calls();
  }
};

TEST_F(CalibrationTest, TwoClicksAndALengthCommitTheScaleToEveryFilter) {
  Measuring();
  EXPECT_STREQ(Dialog().m_pixelsEdit.GetText(), L"1");
  EXPECT_STREQ(Dialog().m_lengthEdit.GetText(), L"1");
  ClickImage(10, 10);
  EXPECT_EQ(Dialog().m_pointCount, 1);
  ClickImage(13, 14);
  EXPECT_EQ(Dialog().m_pointCount, 2);
  EXPECT_STREQ(Dialog().m_pixelsEdit.GetText(), L"5");
  // A third click changes nothing.
  ClickImage(40, 30);
  EXPECT_EQ(Dialog().m_pointCount, 2);
  EXPECT_EQ(Dialog().m_pointX[1], 13);
  EXPECT_STREQ(Dialog().m_pixelsEdit.GetText(), L"5");
  // The clicks reached no filter.
  EXPECT_TRUE(Calls().empty());
  Type(Dialog().m_lengthEdit, L"2.5");
  Type(Dialog().m_unitEdit, L"mm");
  ClickInDialog(Dialog().m_set);
  EXPECT_EQ(Dialog().m_scale, 0.5);
  EXPECT_STREQ(Dialog().m_unit, L"mm");
  EXPECT_EQ(Panel().m_scale, 0.5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Panel().FilterAt(i)->m_scale, 0.5);
    EXPECT_STREQ(Panel().FilterAt(i)->m_unit, L"mm");
  }
  std::vector<std::string> lines = Calls();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "f0:OnScaleChanged"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "f1:Process(0)"), lines.end());
  // The window stays open; closed and opened again, a new measurement starts.
  EXPECT_TRUE(Dialog().IsOpen());
  CloseDialog();
  OpenDialog();
  EXPECT_EQ(Dialog().m_pointCount, 0);
  EXPECT_STREQ(Dialog().m_pixelsEdit.GetText(), L"1");
  EXPECT_STREQ(Dialog().m_lengthEdit.GetText(), L"0.5");
  EXPECT_STREQ(Dialog().m_unitEdit.GetText(), L"mm");
}

// SET pressed while a run is under way (one a bar or a playing video asked for without
// waiting): the filters' calibration, which their runs read without a lock, changes only
// once that run is over, so it finishes with the calibration it started with; the frame SET
// waits for has the new one.  Typing and the press enter through the window's input path.
TEST_F(CalibrationTest, SetWhileARunGoesOnWaitsForItToEnd) {
  Measuring();
  auto* gate = new apptest::StandingFilter;
  std::mutex m;
  std::vector<std::pair<double, std::wstring>> seen;  // each run's scale and unit
  gate->after = [gate, &m, &seen](CImgBuff*) {
    std::lock_guard<std::mutex> hold(m);
    seen.emplace_back(gate->m_scale, gate->m_unit);
  };
  ASSERT_EQ(Panel().AddFilter(gate), 1);
  toolkittest::TypeInto(Dialog().m_lengthEdit, L"2.5");
  toolkittest::TypeInto(Dialog().m_unitEdit, L"mm");
  Panel().WaitIdle();
  {
    std::lock_guard<std::mutex> hold(m);
    seen.clear();
  }
  apptest::WhileARunStands(
      gate, [&] { screen_->Reprocess(1); }, [&] { toolkittest::Click(Dialog().m_set); });
  EXPECT_EQ(Panel().m_scale, 2.5);
  std::lock_guard<std::mutex> hold(m);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(1.0, std::wstring()));
  EXPECT_EQ(seen[1], std::make_pair(2.5, std::wstring(L"mm")));
}

TEST_F(CalibrationTest, RefusedLengthsInBothLanguages) {
  Measuring();
  Dialog().m_scale = 2.0;
  CScriptedDialogs dialogs;
  struct Case {
    const wchar_t* length;
    const wchar_t* pixels;
  } const cases[] = {
      {L"abc", L"1"},       {L"1", L"0"},  {L"inf", L"1"},        {L"nan", L"1"},
      {L"-3", L"1"},        {L"1", L"-0"}, {L"1e308", L"1e-308"},  // the quotient overflows
      {L"1e-320", L"1e10"},                                        // or vanishes
  };
  for (const wchar_t* language : {L"jp", L"en"}) {
    screen_->SetLanguage(language);
    const bool jp = std::wstring(language) == L"jp";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.length, c.length + wcslen(c.length)) + " / " +
                   std::string(c.pixels, c.pixels + wcslen(c.pixels)));
      Type(Dialog().m_lengthEdit, c.length);
      Type(Dialog().m_pixelsEdit, c.pixels);
      dialogs.m_shown.clear();
      ClickInDialog(Dialog().m_set);
      ASSERT_EQ(dialogs.m_shown.size(), 1u);
      EXPECT_EQ(dialogs.m_shown[0].text,
                jp ? L"長さの値が間違っています" : L"the length value is incorrect");
      EXPECT_EQ(dialogs.m_shown[0].caption, jp ? L"エラー" : L"error");
      EXPECT_EQ(dialogs.m_shown[0].kind, 1);
      EXPECT_EQ(Dialog().m_scale, 2.0);
    }
  }
  // Leading blanks and an exponent read as the C library reads them.
  Type(Dialog().m_lengthEdit, L"  2e-1xyz");
  Type(Dialog().m_pixelsEdit, L"4");
  dialogs.m_shown.clear();
  ClickInDialog(Dialog().m_set);
  EXPECT_TRUE(dialogs.m_shown.empty());
  EXPECT_DOUBLE_EQ(Dialog().m_scale, 0.05);
}

TEST_F(CalibrationTest, OpensWithTheCalibrationInForceAndKeepsItOnSet) {
  OpenWithFilters();
  struct Case {
    double scale;
    const wchar_t* shown;
  } const cases[] = {
      {0.05, L"0.05"}, {0.0000001, L"0.0000001"}, {1234.5, L"1234.5"}, {1.0 / 3, nullptr}};
  for (const Case& c : cases) {
    Dialog().m_scale = c.scale;
    wcscpy(Dialog().m_unit, L"mm");
    OpenDialog();
    EXPECT_STREQ(Dialog().m_pixelsEdit.GetText(), L"1");
    if (c.shown) {
      EXPECT_STREQ(Dialog().m_lengthEdit.GetText(), c.shown);
    }
    EXPECT_STREQ(Dialog().m_unitEdit.GetText(), L"mm");
    ClickInDialog(Dialog().m_set);
    EXPECT_EQ(Dialog().m_scale, c.scale);
    EXPECT_EQ(Panel().FilterAt(0)->m_scale, c.scale);
    CloseDialog();
  }
  // "Y axis up" and SET: -1 for the filters, with the scale.
  OpenDialog();
  EXPECT_EQ(Dialog().m_axisDown.m_checked, 1);
  ClickInDialog(Dialog().m_axisUp);
  ClickInDialog(Dialog().m_set);
  EXPECT_EQ(Dialog().m_axisY, -1);
  EXPECT_EQ(Panel().FilterAt(1)->m_axisY, -1);
  CloseDialog();
  OpenDialog();
  EXPECT_EQ(Dialog().m_axisUp.m_checked, 1);
  // A calibration handed over while open shows in the boxes.
  Dialog().SetCalibration(0.25, 1, L"km");
  EXPECT_STREQ(Dialog().m_lengthEdit.GetText(), L"0.25");
  EXPECT_STREQ(Dialog().m_unitEdit.GetText(), L"km");
  EXPECT_EQ(Dialog().m_axisDown.m_checked, 1);
  // The place is remembered for the next opening.
  const int32_t x = Dialog().m_x, y = Dialog().m_y;
  CloseDialog();
  EXPECT_EQ(g_calibrationPlace.placed, 1);
  EXPECT_EQ(g_calibrationPlace.x, x);
  EXPECT_EQ(g_calibrationPlace.y, y);
}

TEST_F(CalibrationTest, MarksOverTheViewInTheGuideColour) {
  Open();
  OpenDialog();
  struct View {
    int32_t zoom;
  } view{4};
  screen_->m_overlayHook = [&] { Dialog().DrawMarks(100, 100, 499, 399, 0, 0, 99, 74, view.zoom); };
  auto red = [&](int x, int y) {
    const uint8_t* p = screen_->At(x, y);
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
  };
  // No point: nothing.
  Picture();
  EXPECT_FALSE(red(114, 122));
  // One point at zoom 4: (3, 5) is drawn at the middle of its magnified pixel, view (14, 22),
  // as a cross 10 pixels each way.
  Dialog().AddPoint(3, 5);
  Picture();
  for (int x = 110; x <= 119; ++x) EXPECT_TRUE(red(x, 122)) << x;
  EXPECT_FALSE(red(109, 122));
  EXPECT_FALSE(red(120, 122));
  for (int y = 118; y <= 127; ++y) EXPECT_TRUE(red(114, y)) << y;
  EXPECT_FALSE(red(114, 117));
  EXPECT_FALSE(red(114, 128));
  // Zoom 1 and -2 map without the half pixel; the guide colour follows the setting.
  struct Case {
    int32_t zoom, x, y;
  } const cases[] = {{1, 103, 105}, {-2, 101, 102}};
  for (const Case& c : cases) {
    view.zoom = c.zoom;
    Picture();
    EXPECT_TRUE(red(c.x, c.y)) << c.zoom;
    EXPECT_TRUE(red(c.x - 4, c.y)) << c.zoom;
  }
  // Two points: a line from the first to the second, the second included.
  view.zoom = 4;
  Dialog().AddPoint(6, 5);
  Picture();
  for (int x = 114; x <= 126; ++x) EXPECT_TRUE(red(x, 122)) << x;
  EXPECT_FALSE(red(110, 122));
  EXPECT_FALSE(red(127, 122));
  Save("calibration_marks.png");
  screen_->SetGuideColor(2);
  Picture();
  const uint8_t* p = screen_->At(120, 122);
  EXPECT_TRUE(p[1] > 200 && p[0] < 60);
  // Closed: no marks.
  Dialog().Destroy();
  Picture();
  EXPECT_FALSE(red(120, 122));
  const uint8_t* q = screen_->At(120, 122);
  EXPECT_FALSE(q[1] > 200 && q[0] < 60);
  screen_->m_overlayHook = nullptr;
}

// Two clicks at a high zoom may lie millions of pixels apart, the view scrolled between them:
// the line between them crosses the window with its ends far off.  Lines through a point of
// the view along several courses, their ends 10^3, 10^6 and 10^8 view pixels out both ways,
// draw one picture per course, at zoom 1 and at 1600 %.
TEST_F(CalibrationTest, ALineToFarClicksDrawsAsToNearOnes) {
  Open();
  OpenDialog();
  int32_t zoom = 1;
  screen_->m_overlayHook = [&] { Dialog().DrawMarks(100, 100, 499, 399, 0, 0, 99, 74, zoom); };
  struct Course {
    int32_t x, y;    // an image pixel the line passes, within the view
    int32_t dx, dy;  // its step in image pixels
  };
  // Near the view's middle at 1600 % (view pixels about 300, 250 of the 640 x 500 window), so
  // that 1,000 pixels out lies beyond the window and half its size again.
  const Course courses[] = {{12, 9, 3, 2}, {8, 6, -5, 1}, {16, 11, 1, -4}, {10, 12, 7, 3}, {14, 5, 2, 9}};
  for (int32_t z : {1, 16}) {
    zoom = z;
    for (const Course& c : courses) {
      SCOPED_TRACE("zoom " + std::to_string(z) + ", step " + std::to_string(c.dx) + "," + std::to_string(c.dy));
      std::vector<uint8_t> first;
      for (double out : {1e3, 1e6, 1e8}) {
        SCOPED_TRACE(std::to_string(int64_t(out)) + " pixels out");
        const int32_t steps = int32_t(std::ceil(out / (double(z) * std::max(std::abs(c.dx), std::abs(c.dy)))));
        Dialog().m_pointCount = 0;
        Dialog().AddPoint(c.x - steps * c.dx, c.y - steps * c.dy);
        Dialog().AddPoint(c.x + steps * c.dx, c.y + steps * c.dy);
        const std::vector<uint8_t> got = Picture();
        ASSERT_FALSE(got.empty());
        if (first.empty()) {
          first = got;
          int red = 0;
          for (size_t i = 0; i + 2 < got.size(); i += 3) red += got[i] > 200 && got[i + 1] < 60 && got[i + 2] < 60;
          EXPECT_GT(red, 100) << "no line across the window";
          if (&c == courses && z == 16) Save("calibration_far_line.png");
          continue;
        }
        int64_t differ = 0;
        for (size_t i = 0; i < got.size() && i < first.size(); ++i) differ += got[i] != first[i];
        EXPECT_EQ(got.size(), first.size());
        EXPECT_EQ(differ, 0) << "bytes that differ from the line with its ends 1,000 pixels out";
      }
    }
  }
  screen_->m_overlayHook = nullptr;
}

TEST_F(CalibrationTest, TextsOfBothLanguagesAndTheSwitchReopens) {
  Open();
  OpenDialog();
  EXPECT_STREQ(Dialog().m_title, L"キャリブレーション設定");
  EXPECT_STREQ(Dialog().m_axisDown.m_text, L"Y軸下向き");
  EXPECT_STREQ(Dialog().m_axisUp.m_text, L"Y軸上向き");
  EXPECT_STREQ(Dialog().m_pixelsLabel.m_text, L"ピクセル距離");
  EXPECT_STREQ(Dialog().m_lengthLabel.m_text, L"実距離");
  EXPECT_STREQ(Dialog().m_unitLabel.m_text, L"単位");
  EXPECT_STREQ(Dialog().m_set.m_text, L"設定");
  EXPECT_EQ(Dialog().m_clientWidth, 280u);
  EXPECT_EQ(Dialog().m_clientHeight, 176u);
  screen_->SetLanguage(L"en");
  ASSERT_TRUE(Dialog().IsOpen());
  EXPECT_STREQ(Dialog().m_title, L"Calibration");
  EXPECT_STREQ(Dialog().m_axisDown.m_text, L"Y axis down");
  EXPECT_STREQ(Dialog().m_axisUp.m_text, L"Y axis up");
  EXPECT_STREQ(Dialog().m_pixelsLabel.m_text, L"pixels");
  EXPECT_STREQ(Dialog().m_lengthLabel.m_text, L"length");
  EXPECT_STREQ(Dialog().m_unitLabel.m_text, L"unit");
  EXPECT_STREQ(Dialog().m_set.m_text, L"SET");
  EXPECT_EQ(Dialog().m_set.m_y, 140);
  EXPECT_EQ(Dialog().m_set.m_width, 264);
  // A window of its own, for its picture: the calibration in force, then two clicks.
  {
    filtertest::ShotWindow<CCalibrationUI> shot;
    shot.m_mainScreen = screen_;
    shot.m_english = 1;
    shot.m_scale = 0.05;
    wcscpy(shot.m_unit, L"mm");
    ASSERT_EQ(shot.Build(screen_), 1);
    shot.AddPoint(10, 10);
    shot.AddPoint(13, 14);
    EXPECT_STREQ(shot.m_pixelsEdit.GetText(), L"5");
    filtertest::SaveShot(&shot, "calibration_en.png");
    shot.m_english = 0;
    shot.Destroy();
    ASSERT_EQ(shot.Build(screen_), 1);
    filtertest::SaveShot(&shot, "calibration_jp.png");
    shot.Destroy();
  }
  // Closed, the switch only changes the language.
  CloseDialog();
  screen_->SetLanguage(L"jp");
  EXPECT_FALSE(Dialog().IsOpen());
  EXPECT_EQ(Dialog().m_english, 0u);
}

}  // namespace
