// track2valopt_test.cpp - the "Binary tracking settings" window without a display: the
// settings shown by Open, the enable rule, the typed bounds and their check on focus loss,
// SET (and closing without it), and the relabelling by language.
#include "measure/track2valopt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/window.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::Click;
using toolkittest::ClickToCheck;

// The comma expression runs PlatTestSetHeadless(1) during static initialisation, before a test
// body can create a window, and then yields 0. The call is what matters, not the value.
const int g_headless = (PlatTestSetHeadless(1), 0);

// Holds the parent window, the dialog and the settings that SET writes into. The dialog's callback
// keeps a raw pointer to this object, so a Rig must stay where it was built while its dialog is in
// use.
struct Rig {
  CFgUIDialog parent;
  CTrack2ValOptUI dialog;
  TrackBinarySettings settings;
  // -1 is neither of the preview box's states, so a 0 or 1 found here must have come from the
  // callback.
  int32_t calls = 0, lastPreview = -1;

  Rig()
  {
    (void)g_headless;
    // The size matters: the centring test computes the dialog's place from 390 x 292.
    EXPECT_EQ(1, parent.Create(-1, -1, 390, 292, L"2D tracking", FgStyleDialog, nullptr));
    // The lambda captures nothing. It finds its Rig again through the user pointer, which
    // m_changeUser supplies.
    dialog.m_onChange = [](void* user, int32_t preview, CTrack2ValOptUI*) {
      auto* r = static_cast<Rig*>(user);
      ++r->calls;
      r->lastPreview = preview;
    };
    dialog.m_changeUser = this;
  }
  // Types text into a box and moves the focus away, as leaving the box does.
  void Type(CFgUIEdit& box, const wchar_t* text)
  {
    // The box has to hold the focus first, or leaving it would not run the check. A failure here
    // returns from Type only, and the calling test goes on.
    ASSERT_EQ(1, dialog.SetFocus(&box));
    box.SetLine(0, text);
    // SET merely receives the focus and is not clicked, so the typed value becomes pending without
    // being stored.
    dialog.SetFocus(&dialog.m_set);
  }
};

TEST(Track2ValOpt, OpenShowsTheSettingsCentredOnTheParent)
{
  Rig rig;
  // Null settings are refused: Open returns 0 and no window is created.
  EXPECT_EQ(0, rig.dialog.Open(nullptr, &rig.parent));
  EXPECT_EQ(nullptr, rig.dialog.m_window);
  // noiseH is deliberately absent from these assignments, so the 1000 expected in the upper box is
  // the default of TrackBinarySettings.
  rig.settings.multiSelect = 2;
  rig.settings.noiseAuto = 0;
  rig.settings.noiseEnableL = 1;
  rig.settings.windowCut = 1;
  rig.settings.holeFill = 0;
  rig.settings.preview = 0;
  rig.settings.noiseL = 7;
  ASSERT_EQ(1, rig.dialog.Open(&rig.settings, &rig.parent));
  EXPECT_EQ(232u, rig.dialog.m_clientWidth);
  EXPECT_EQ(262u, rig.dialog.m_clientHeight);
  // The offsets work out to 79 pixels right and 15 down from the parent's corner.
  EXPECT_EQ(rig.parent.m_x + (390 - 232) / 2, rig.dialog.m_x);
  EXPECT_EQ(rig.parent.m_y + (292 - 262) / 2, rig.dialog.m_y);
  EXPECT_STREQ(L"2値化追跡設定", rig.dialog.m_title);  // "jp" until told otherwise
  EXPECT_EQ(2, CFgUIChkButton::GetGroupSelection(&rig.dialog.m_select[0]));
  EXPECT_EQ(0, rig.dialog.m_noiseAuto.m_checked);
  EXPECT_EQ(1, rig.dialog.m_noiseLess.m_checked);
  EXPECT_EQ(0, rig.dialog.m_noiseMore.m_checked);
  EXPECT_EQ(1, rig.dialog.m_windowCut.m_checked);
  EXPECT_EQ(0, rig.dialog.m_holeFill.m_checked);
  EXPECT_EQ(0, rig.dialog.m_preview.m_checked);
  EXPECT_STREQ(L"7", rig.dialog.m_lowEdit.GetText());
  EXPECT_STREQ(L"1000", rig.dialog.m_highEdit.GetText());
  // Manual noise: the "less" box is on, so only its number box is enabled.
  EXPECT_EQ(1, rig.dialog.m_noiseLess.m_enabled);
  EXPECT_EQ(1, rig.dialog.m_lowEdit.m_enabled);
  EXPECT_EQ(0, rig.dialog.m_highEdit.m_enabled);
  // Filling the controls from the settings must not count as a change.
  EXPECT_EQ(0, rig.calls);
}

TEST(Track2ValOpt, EnableRuleFollowsTheNoiseBoxes)
{
  Rig rig;
  ASSERT_EQ(1, rig.dialog.Open(&rig.settings, &rig.parent));
  CTrack2ValOptUI& d = rig.dialog;
  // With auto on, all four controls are disabled whatever the ticks say. With it off, both tick
  // boxes are enabled and each number box follows its own tick: {0, 0, 1} enables the upper number
  // box and leaves the lower one disabled.
  struct {
    int32_t autoOn, less, more;
    int32_t lessEnabled, lowEnabled, moreEnabled, highEnabled;
  } cases[] = {{1, 1, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 1, 0},
               {0, 1, 0, 1, 1, 1, 0}, {0, 0, 1, 1, 0, 1, 1}, {0, 1, 1, 1, 1, 1, 1}};
  for (const auto& k : cases) {
    // The two boxes take clicks only while "auto" is off.
    EXPECT_TRUE(ClickToCheck(d.m_noiseAuto, 0));
    EXPECT_TRUE(ClickToCheck(d.m_noiseLess, k.less));
    EXPECT_TRUE(ClickToCheck(d.m_noiseMore, k.more));
    // Auto goes last because turning it on disables the two boxes just clicked.
    EXPECT_TRUE(ClickToCheck(d.m_noiseAuto, k.autoOn));
    EXPECT_EQ(k.lessEnabled, d.m_noiseLess.m_enabled) << k.autoOn << k.less << k.more;
    EXPECT_EQ(k.lowEnabled, d.m_lowEdit.m_enabled) << k.autoOn << k.less << k.more;
    EXPECT_EQ(k.moreEnabled, d.m_noiseMore.m_enabled) << k.autoOn << k.less << k.more;
    EXPECT_EQ(k.highEnabled, d.m_highEdit.m_enabled) << k.autoOn << k.less << k.more;
  }
  // A box that holds the focus when it is disabled passes it on.  A click would take the
  // focus to the clicked box first, so the rule is run by its handler here.
  ASSERT_EQ(0, d.m_noiseAuto.m_checked);
  // This relies on the table's last case, {0, 1, 1}, which leaves the lower number box enabled and
  // able to take the focus.
  ASSERT_EQ(1, d.SetFocus(&d.m_lowEdit));
  d.m_noiseAuto.m_checked = 1;
  d.m_noiseAuto.m_callback(&d.m_noiseAuto, d.m_noiseAuto.m_user);
  EXPECT_NE(&d.m_lowEdit, d.m_focusChild);
  EXPECT_EQ(0, d.m_lowEdit.m_focused);
}

TEST(Track2ValOpt, TypedBoundsAreCheckedWhenTheBoxIsLeft)
{
  Rig rig;
  rig.settings.noiseAuto = 0;
  rig.settings.noiseEnableL = 1;
  rig.settings.noiseEnableH = 1;
  ASSERT_EQ(1, rig.dialog.Open(&rig.settings, &rig.parent));
  // The cases form a chain, since refused text brings back the last accepted number. "0012" is
  // accepted as 12 and stays as typed, then "-5" is refused and the box shows "12", rebuilt from
  // the number. 4294967296 is 2^32, which would wrap to 0 in 32 bits, and the 23-digit text
  // exceeds even 64 bits.
  struct {
    const wchar_t* typed;
    const wchar_t* shown;
    uint32_t pending;
  } cases[] = {
      {L"0", L"10", 10},          {L"12a", L"10", 10},         {L"", L"10", 10},
      {L"0012", L"0012", 12},     {L"-5", L"12", 12},          {L"2147483647", L"2147483647", 2147483647u},
      {L"2147483648", L"2147483647", 2147483647u},             {L"4294967296", L"2147483647", 2147483647u},
      {L"99999999999999999999999", L"2147483647", 2147483647u}, {L"1", L"1", 1},
  };
  for (const auto& k : cases) {
    rig.Type(rig.dialog.m_lowEdit, k.typed);
    EXPECT_STREQ(k.shown, rig.dialog.m_lowEdit.GetText()) << std::wstring(k.typed).size();
    EXPECT_EQ(k.pending, rig.dialog.m_pendingLow);
  }
  // The upper box falls back on its own pending value, still the 1000 that Open loaded, not on the
  // lower box's.
  rig.Type(rig.dialog.m_highEdit, L"12a");
  EXPECT_STREQ(L"1000", rig.dialog.m_highEdit.GetText());
  rig.Type(rig.dialog.m_highEdit, L"500");
  EXPECT_EQ(500u, rig.dialog.m_pendingHigh);
  // Nothing reaches the settings before SET.
  EXPECT_EQ(10, rig.settings.noiseL);
  EXPECT_EQ(1000, rig.settings.noiseH);
}

TEST(Track2ValOpt, SetStoresEverythingButConnectEvenPendingBoundsUnderAuto)
{
  Rig rig;
  ASSERT_EQ(1, rig.dialog.Open(&rig.settings, &rig.parent));
  CTrack2ValOptUI& d = rig.dialog;
  // With auto on the boxes are disabled; values set before (or by Open) are still stored.
  EXPECT_TRUE(ClickToCheck(d.m_noiseAuto, 0));
  EXPECT_TRUE(ClickToCheck(d.m_noiseLess, 1));
  EXPECT_TRUE(ClickToCheck(d.m_noiseMore, 1));
  d.UpdateControls();
  // Typing has to happen while auto is off and both ticks are on, because only then are the number
  // boxes enabled. The pending 3 and 4000 outlast the later switch to auto.
  rig.Type(d.m_lowEdit, L"3");
  rig.Type(d.m_highEdit, L"4000");
  EXPECT_TRUE(ClickToCheck(d.m_noiseAuto, 1));
  d.UpdateControls();
  EXPECT_EQ(0, d.m_lowEdit.m_enabled);
  Click(d.m_select[0]);
  EXPECT_TRUE(ClickToCheck(d.m_windowCut, 1));
  EXPECT_TRUE(ClickToCheck(d.m_holeFill, 0));
  EXPECT_TRUE(ClickToCheck(d.m_preview, 0));
  // Changed after Open, so SET would lose the 4 if it wrote back a copy of the whole structure
  // taken when the window opened.
  rig.settings.connect = 4;
  Click(d.m_set);
  EXPECT_EQ(0, rig.settings.multiSelect);
  EXPECT_EQ(1, rig.settings.noiseAuto);
  EXPECT_EQ(1, rig.settings.noiseEnableL);
  EXPECT_EQ(1, rig.settings.noiseEnableH);
  EXPECT_EQ(3, rig.settings.noiseL);
  EXPECT_EQ(4000, rig.settings.noiseH);
  EXPECT_EQ(1, rig.settings.windowCut);
  EXPECT_EQ(0, rig.settings.holeFill);
  EXPECT_EQ(0, rig.settings.preview);
  EXPECT_EQ(4, rig.settings.connect);
  // One SET gives one callback; the clicks before it gave none.
  EXPECT_EQ(1, rig.calls);
  EXPECT_EQ(0, rig.lastPreview);
  // No radio selected: -1, as the group says.
  CFgUIChkButton::SetGroupSelection(&d.m_select[0], -1, 0);
  // Called directly, without a click on SET, to show that the -1 is stored as it is.
  d.Apply();
  EXPECT_EQ(-1, rig.settings.multiSelect);
}

TEST(Track2ValOpt, ClosingWithoutSetChangesNothingAndTheNextOpenShowsTheSettings)
{
  Rig rig;
  ASSERT_EQ(1, rig.dialog.Open(&rig.settings, &rig.parent));
  // A copy to compare with after closing, covering fields that have no control here, such as
  // connect.
  const TrackBinarySettings before = rig.settings;
  CTrack2ValOptUI& d = rig.dialog;
  EXPECT_TRUE(ClickToCheck(d.m_preview, 0));
  EXPECT_TRUE(ClickToCheck(d.m_holeFill, 0));
  Click(d.m_select[2]);
  toolkittest::CloseBox(&d);
  EXPECT_EQ(nullptr, d.m_window);
  EXPECT_EQ(0, memcmp(&before, &rig.settings, sizeof before));
  EXPECT_EQ(0, rig.calls);
  ASSERT_EQ(1, d.Open(&rig.settings, &rig.parent));
  // These are the values still in the settings, not the 0, 0 and 2 clicked before closing, so Open
  // reloads each control instead of keeping its old state.
  EXPECT_EQ(1, d.m_preview.m_checked);
  EXPECT_EQ(1, d.m_holeFill.m_checked);
  EXPECT_EQ(1, CFgUIChkButton::GetGroupSelection(&d.m_select[0]));
}

TEST(Track2ValOpt, LanguageRetitlesAndRelabelsEveryControl)
{
  Rig rig;
  CTrack2ValOptUI& d = rig.dialog;
  // The language can be set before the window exists, and Open keeps it.
  d.Build(L"en");
  ASSERT_EQ(1, d.Open(&rig.settings, &rig.parent));
  EXPECT_STREQ(L"Binary tracking settings", d.m_title);
  EXPECT_STREQ(L"select from multiple", d.m_group.m_title);
  EXPECT_STREQ(L"choice by prediction X,Y", d.m_select[1].m_text);
  EXPECT_STREQ(L"delete one that on the edge", d.m_windowCut.m_text);
  EXPECT_STREQ(L"SET", d.m_set.m_text);
  d.Build(nullptr);  // nothing
  d.Build(L"");
  EXPECT_STREQ(L"Binary tracking settings", d.m_title);
  d.Build(L"jp");
  EXPECT_STREQ(L"2値化追跡設定", d.m_title);
  EXPECT_STREQ(L"複数候補時処理", d.m_group.m_title);
  EXPECT_STREQ(L"マニュアル入力", d.m_select[0].m_text);
  EXPECT_STREQ(L"ノイズ除去(以上)", d.m_noiseMore.m_text);
  EXPECT_STREQ(L"穴埋め", d.m_holeFill.m_text);
  EXPECT_STREQ(L"プレビューに反映", d.m_preview.m_text);
  EXPECT_STREQ(L"設定", d.m_set.m_text);
  // Places are the same in both languages.
  EXPECT_EQ(168, d.m_highEdit.m_x);
  EXPECT_EQ(136, d.m_highEdit.m_y);
  EXPECT_EQ(224, d.m_set.m_y);
  EXPECT_EQ(30, d.m_set.m_height);
}

}  // namespace
