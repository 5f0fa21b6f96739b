// track2d_x11_test.cpp - the 2D tracking window on a real X server in both languages: the
// window and its colour panel (screenshots in test_out/), OPTION clicked for real opening
// the binary tracking settings centred on it, a language switch relabelling both, the hue
// bar moved with real mouse events changing the selected target's window, and the
// processed picture with the tint inside the selected box only.  LOAD clicked for a track
// file at the header's cap of IDs, with the window and the main window's overlay usable
// afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/imgbuff.h"
#include "measure/p2d.h"
#include "measure/track2d.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/filters/filter_x11_util.h"
#include "tests/temp_folder.h"
#include "tests/toolkit/x11_test_util.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::ClickTab;
using toolkittest::PumpUntil;

// A 120 x 90 gray picture with a red block from (40, 30) to (55, 45).
void Picture(CImgBuff& pic)
{
  ASSERT_EQ(1, pic.Allocate(120, 90, ImgFormatRgb24));
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) pic.SetRGB8(x, y, 90, 90, 90);
  for (int32_t y = 30; y <= 45; ++y)
    for (int32_t x = 40; x <= 55; ++x) pic.SetRGB8(x, y, 230, 20, 10);
}

std::vector<uint8_t> Rgb(const CImgBuff& pic)
{
  std::vector<uint8_t> out(size_t(pic.Width()) * size_t(pic.Height()) * 3);
  for (int32_t y = 0; y < pic.Height(); ++y)
    for (int32_t x = 0; x < pic.Width(); ++x) {
      uint8_t* p = &out[(size_t(y) * size_t(pic.Width()) + size_t(x)) * 3];
      pic.GetRGB8(x, y, &p[0], &p[1], &p[2]);
    }
  return out;
}

class Track2dX11 : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  std::string Name(const char* stem, const wchar_t* language) const
  {
    return std::string(stem) + (IsJapanese(language) ? "_jp.png" : "_en.png");
  }
};

TEST_P(Track2dX11, WindowPanelOptionAndPreview)
{
  REQUIRE_DISPLAY();
  const wchar_t* lang = GetParam();
  const wchar_t* other = IsJapanese(lang) ? L"en" : L"jp";
  const bool ja = IsJapanese(lang);
  CImgBuff pic;
  Picture(pic);
  CTestHost host;
  host.SetLanguage(lang);
  host.SetStill(pic);
  auto* f = new filtertest::ShotFilter<CLfTrack2d>;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  ASSERT_NE(nullptr, f->GetWindow());
  EXPECT_EQ(390u, f->m_clientWidth);
  EXPECT_EQ(292u, f->m_clientHeight);
  EXPECT_STREQ(ja ? L"2D追跡" : L"2D tracking", f->m_title);

  // A colour target around the block, selected, its window in the panel.
  auto* t = static_cast<CTrackHSV*>(f->m_panel.CreateTrack());
  ColourWindow red;
  red.halfWidth = 2000;
  red.satLow = 30000;
  red.valLow = 30000;
  t->SetWindow(red);
  t->x = 30;
  t->y = 20;
  t->w = t->h = 36;
  ASSERT_EQ(0, f->AddTrack(t));
  f->m_selected = 0;
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageTrack));
  ASSERT_TRUE(ClickTab(f->m_tab, CLfTrack2d::kPageRegist));
  f->Save(Name("track2d_window", lang));
  ASSERT_FALSE(f->pixels.empty());
  EXPECT_STREQ(ja ? L"色相(中心)" : L"H center", f->m_panel.m_hueLabel.m_text);
  EXPECT_STREQ(ja ? L"色選択" : L"color set", f->m_panel.m_setBox.m_text);
  int32_t x0, y0, x1, y1;
  f->m_tab.GetPageRect(&x0, &y0, &x1, &y1);
  EXPECT_EQ(x0 + (ja ? 96 : 80), f->m_panel.m_satBar.m_x);
  EXPECT_EQ(x1 - x0 - (ja ? 104 : 88), f->m_panel.m_satBar.m_width);

  // OPTION with a real click: the binary settings open centred on the window.
  filtertest::ClickControl(f, f->m_panel.m_option);
  CTrack2ValOptUI& d = f->m_options;
  ASSERT_TRUE(PumpUntil([&] { return d.GetWindow() != nullptr; }));
  EXPECT_STREQ(ja ? L"2値化追跡設定" : L"Binary tracking settings", d.m_title);
  EXPECT_EQ(232u, d.m_clientWidth);
  EXPECT_EQ(262u, d.m_clientHeight);
  EXPECT_EQ(f->m_x + (390 - 232) / 2, d.m_x);
  EXPECT_EQ(f->m_y + (292 - 262) / 2, d.m_y);
  {
    // The same dialog as a picture of its own (the member keeps no picture of its redraws).
    filtertest::ShotWindow<CTrack2ValOptUI> shot;
    shot.Build(lang);
    TrackBinarySettings s;
    ASSERT_EQ(1, shot.Open(&s, f));
    filtertest::SaveShot(&shot, Name("track2d_options", lang));
  }

  // A language switch while both are open relabels both.
  host.SetLanguage(other);
  filtertest::Settle();
  ASSERT_NE(nullptr, d.GetWindow());
  EXPECT_STREQ(ja ? L"Binary tracking settings" : L"2値化追跡設定", d.m_title);
  EXPECT_STREQ(ja ? L"SET" : L"設定", d.m_set.m_text);
  EXPECT_STREQ(ja ? L"2D tracking" : L"2D追跡", f->m_title);
  EXPECT_STREQ(ja ? L"OPTION" : L"オプション", f->m_panel.m_option.m_text);
  f->Save(Name("track2d_window_switched", lang));
  toolkittest::CloseBox(&d);
  ASSERT_EQ(nullptr, d.GetWindow());
  host.SetLanguage(lang);
  filtertest::Settle();

  // The hue bar moved by a real click on its track right of the thumb (the test input
  // sends presses and releases, no pointer motion, so a drag cannot be sent).
  CFgUIScrollBar& bar = f->m_panel.m_hueBar;
  const FgScrollGeometry g = bar.Geometry();
  ASSERT_EQ(1, g.valid);
  const int32_t gx = int32_t(g.thumbStart + g.thumbLength + 10);
  ASSERT_LT(gx, g.innerEnd - 15);
  const int32_t gy = bar.m_y + bar.m_height / 2;
  const int32_t before = bar.m_position;
  ASSERT_EQ(1, PlatTestSendInput(f->GetWindow(), 0, 1, gx, gy));
  ASSERT_EQ(1, PlatTestSendInput(f->GetWindow(), 1, 1, gx, gy));
  ASSERT_TRUE(PumpUntil([&] { return bar.m_position != before; }));
  EXPECT_GT(bar.m_position, before);
  EXPECT_EQ(bar.m_position, t->GetWindow().hue);  // the selected target took it
  EXPECT_EQ(2000, t->GetWindow().halfWidth);
  t->SetWindow(red);
  f->m_panel.LoadFromTrack(t);

  // The processed picture: tinted inside the box around the block, unchanged elsewhere.
  ASSERT_EQ(1, host.Reprocess(0));
  const CImgBuff& out = host.m_display;
  int32_t tinted = 0;
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      uint8_t r, gg, b, r0, g0, b0;
      out.GetRGB8(x, y, &r, &gg, &b);
      pic.GetRGB8(x, y, &r0, &g0, &b0);
      const bool inBox = x >= 30 && x <= 65 && y >= 20 && y <= 55;
      const bool object = x >= 40 && x <= 55 && y >= 30 && y <= 45;
      const bool changed = r != r0 || gg != g0 || b != b0;
      EXPECT_EQ(inBox && !object, changed) << x << "," << y;
      tinted += changed;
    }
  EXPECT_EQ(36 * 36 - 16 * 16, tinted);
  EXPECT_TRUE(toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/" + Name("track2d_preview", lang), Rgb(out),
                                    120, 90));
}

INSTANTIATE_TEST_SUITE_P(Languages, Track2dX11, ::testing::Values(L"jp", L"en"));

// LOAD clicked, the chooser answered with a track file of 40 bytes that declares the header's
// cap of 2^20 IDs and no scene: every ID becomes a target on the box at (-5, -5), with its
// item in the ID list.  The program stays usable: the window answers real clicks ("id"
// unticked and ticked again, each state seen in a redraw of its picture), and the main window's
// overlay pass (the view at (10, 20), zoom 1) shows the box's outline and beside it the
// number of the newest target of the pile alone: the pixels of the pass with every other
// target but the selected first one lost.
TEST(Track2dLoadX11, TheLargestIdCountLeavesTheWindowsUsable)
{
  REQUIRE_DISPLAY();
  qvtest::TempFolder dir("track2d_cap");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("cap.p2d");
  {
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    const P2dHeader header = {{'P', '2', 'D', 0}, P2dByteOrderNative, P2dVersion, P2dMaxCount, 0};
    const P2dCalibration calibration = {1.0, 1, {}};
    EXPECT_EQ(1, WriteP2dHeader(out, &header));
    EXPECT_EQ(1, WriteP2dCalibration(out, &calibration));
    ASSERT_EQ(0, fclose(out));
  }
  qvtest::MainWindowTarget target;
  ASSERT_TRUE(target.Open(220, 160, L"2D tracking at the cap"));
  CTestHost host;
  host.SetLanguage(L"en");
  host.SetOverlayColor(1, 0.5, 0);
  CImgBuff picture;
  ASSERT_EQ(1, picture.Allocate(60, 40, ImgFormatGray8));
  host.SetStill(picture);
  auto* f = new filtertest::ShotFilter<CLfTrack2d>;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  ASSERT_NE(nullptr, f->GetWindow());
  ASSERT_EQ(1, f->m_dispId.m_checked);  // ID numbers on, as in a first start

  const int32_t cap = int32_t(P2dMaxCount);
  CScriptedDialogs dialogs;
  dialogs.m_paths.push_back(dir.WideFile("cap.p2d"));
  filtertest::ClickControl(f, f->m_loadButton);
  ASSERT_TRUE(toolkittest::PumpUntil([&] { return f->trackCount == cap; }));
  EXPECT_EQ(1u, dialogs.m_asked.size());
  EXPECT_TRUE(dialogs.m_shown.empty()) << "a message after the load";
  ASSERT_EQ(cap + 1, f->m_idList.m_count);
  EXPECT_STREQ(L"1048576", f->m_idList.m_items[cap].text);
  EXPECT_EQ(uint32_t(cap - 1), f->m_idList.m_items[cap].userValue);
  EXPECT_EQ(0, f->m_selected);
  EXPECT_EQ(-5, f->tracks[cap - 1]->x);
  EXPECT_EQ(-5, f->tracks[cap - 1]->y);

  // The window answers: each real click on "id" flips it, and a redraw asked for afterwards
  // shows the tick as it is now.
  const CFgUIObj& box = f->m_dispId;
  auto tickArea = [&] {
    std::vector<uint8_t> area;
    for (int32_t y = box.m_y; y < box.m_y + box.m_height; ++y)
      for (int32_t x = box.m_x; x < box.m_x + 20; ++x)
        for (int c = 0; c < 3; ++c) area.push_back(f->pixels[(size_t(y) * f->m_clientWidth + size_t(x)) * 3 + c]);
    return area;
  };
  std::vector<uint8_t> ticked, unticked;
  for (int32_t want : {0, 1}) {
    filtertest::ClickControl(f, f->m_dispId);
    ASSERT_TRUE(toolkittest::PumpUntil([&] { return f->m_dispId.m_checked == want; }));
    f->pixels.clear();
    f->CFgUICtrl::Redraw();
    ASSERT_TRUE(toolkittest::PumpUntil([&] { return !f->pixels.empty(); }));
    (want ? ticked : unticked) = tickArea();
  }
  EXPECT_NE(ticked, unticked);

  // The main window's overlay: the box from view (5, 15) to (15, 25), the numbers from 4
  // pixels right of it; the selected first target has a second outline 2 pixels out.
  const int w = int(target.Width());
  auto lit = [&](const std::vector<uint8_t>& px, int x, int y) { return px[size_t((y * w + x) * 3)] > 100; };
  const std::vector<uint8_t> all = target.Pass(host, target.Screen().m_font, 10, 20, 69, 59, 0, 0, 59, 39, 1, true);
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(lit(all, 15, 20)) << "the box's right edge";
  EXPECT_TRUE(lit(all, 17, 20)) << "the selected target's second outline";
  int numbers = 0;
  for (int y = 15; y < 15 + 14; ++y)
    for (int x = 19; x < 19 + 7 * 7; ++x) numbers += lit(all, x, y);
  EXPECT_GT(numbers, 20);
  toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/track2d_cap_overlay.png", all, w, int(target.Height()));
  // The selected first target stays (its second outline); of the others only the newest.
  for (int32_t t = 1; t < cap - 1; ++t) f->tracks[t]->lost = 1;
  EXPECT_EQ(all, target.Pass(host, target.Screen().m_font, 10, 20, 69, 59, 0, 0, 59, 39, 1, true));
}

}  // namespace

// The TRACK DATA table and the binary settings take no part in a run: the host's lock (a save,
// another tool's run, this tool's own) reaches them, while the tool's window stays usable during
// its own run.  Unlocked, the settings' noise rule holds again.  Before, both stayed usable, and
// a menu or chooser opened from them held the work that pumped the messages.
TEST(Track2dLockX11, TheTableAndTheBinarySettingsAreLockedWithTheOtherWindows)
{
  REQUIRE_DISPLAY();
  CImgBuff pic;
  Picture(pic);
  CTestHost host;
  host.SetLanguage(L"en");
  host.SetStill(pic);
  auto* f = new filtertest::ShotFilter<CLfTrack2d>;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  filtertest::ClickControl(f, f->m_panel.m_option);
  CTrack2ValOptUI& d = f->m_options;
  ASSERT_TRUE(PumpUntil([&] { return d.GetWindow() != nullptr; }));
  f->ShowTrackData(0, 0, 0, 0);
  ASSERT_NE(nullptr, f->m_table.GetWindow());
  const int32_t low = d.m_lowEdit.m_enabled;
  for (const uint32_t running : {0u, 1u}) {
    SCOPED_TRACE(running ? "during the tool's run" : "during other work");
    f->m_running = running;
    f->EnableDialog(0);
    EXPECT_EQ(f->m_table.m_menuBar.m_enabled, 0);
    EXPECT_EQ(f->m_table.m_closeAllowed, 0);
    EXPECT_EQ(d.m_set.m_enabled, 0);
    EXPECT_EQ(d.m_noiseAuto.m_enabled, 0);
    EXPECT_EQ(f->CFgUICtrl::m_enabled, running ? 1 : 0);
    f->m_running = 0;
    f->EnableDialog(1);
    EXPECT_EQ(f->m_table.m_menuBar.m_enabled, 1);
    EXPECT_EQ(d.m_set.m_enabled, 1);
    EXPECT_EQ(d.m_lowEdit.m_enabled, low);
    EXPECT_EQ(f->CFgUICtrl::m_enabled, 1);
  }
  toolkittest::CloseBox(&d);
}
