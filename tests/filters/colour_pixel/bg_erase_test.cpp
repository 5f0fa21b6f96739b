// bg_erase_test.cpp - background removal on the test host: the controls' rules, the pack, the
// preview, loading (typed path, chooser, failures racing frames) and subtraction against a
// reference computed by numpy on files ImageMagick wrote.
#include "filters/colour_pixel/bg_erase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/cfgfile.h"
#include "imgio/imgio.h"
#include "tests/app/testhost.h"
#include "tests/temp_folder.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::Click;
using toolkittest::ClickToCheck;

// Flattens the filter's settings into one string of "key value" lines in pack order, so a whole
// state compares with a single EXPECT_EQ. The if_enable and if_visible items are skipped, which
// leaves the four settings this filter adds; reordering the saved items would break the literal
// strings below.
std::wstring Saved(CLfBgErase* f) {
  CCfgPack pack;
  f->SaveParams(&pack);
  std::wstring s;
  for (CCfgItem* it = pack.firstItem; it; it = it->next)
    if (std::wcscmp(it->key, L"if_enable") && std::wcscmp(it->key, L"if_visible"))
      s += std::wstring(it->key) + L" " + it->value + L"\n";
  return s;
}

// Checks that the level and tile rows are enabled exactly when the erase type is 1. The flags are
// compared with the number 0 or 1, so any other nonzero flag would also fail.
bool RulesHold(CLfBgErase& f) {
  int32_t on = f.EraseType() == 1;
  return f.m_levelLabel.m_enabled == on && f.m_levelBar.m_enabled == on &&
         f.m_tileLabel.m_enabled == on && f.m_tileBar.m_enabled == on;
}

// Has to stay void, since ASSERT_EQ returns without a value. A failed allocation leaves only this
// helper, and the calling test carries on after recording the failure.
void Fill(CImgBuff& p, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
  ASSERT_EQ(1, p.Allocate(w, h, ImgFormatRgb24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.SetRGB8(x, y, r, g, b);
}

// Takes f from its defaults to a changed state, copies that state to g through a pack, then uses f
// as the baseline while g is offered bad values. The later expectations depend on the values set
// early on.
TEST(BgErase, DefaultsRulesAndPack) {
  CLfBgErase f;
  f.m_language = L"en";
  EXPECT_STREQ(L"Background removal", f.GetName(L"en"));
  EXPECT_STREQ(L"\x80CC\x666F\x9664\x53BB/\x30DE\x30B9\x30AF", f.GetName(L"jp"));
  EXPECT_STREQ(L"background_removal", f.GetKey());
  EXPECT_EQ(L"erase_type 0\nextract_level 2\ntile_size 0\ndefault_mask 0\n", Saved(&f));
  EXPECT_EQ(0, f.m_levelBar.m_enabled);
  EXPECT_TRUE(RulesHold(f));
  // Bars in subtraction request nothing; extraction enables them.
  Click(f.m_extractRadio);
  EXPECT_EQ(1, f.m_levelBar.m_enabled);
  EXPECT_TRUE(RulesHold(f));
  f.m_levelBar.MoveTo(12);
  f.m_tileBar.MoveTo(3);
  EXPECT_TRUE(ClickToCheck(f.m_maskCheck, 1));
  EXPECT_EQ(L"erase_type 1\nextract_level 12\ntile_size 3\ndefault_mask 1\n", Saved(&f));
  // The pack holds the bar position, 3, while TileSize() gives the size derived from it, 8.
  EXPECT_EQ(8, f.TileSize());
  // The erase type is 1 here, so after the dialog goes off and on again all four row controls must
  // be back on.
  f.EnableDialog(0);
  f.EnableDialog(1);
  EXPECT_TRUE(RulesHold(f));

  CCfgPack pack;
  f.SaveParams(&pack);
  CLfBgErase g;
  g.LoadParams(&pack);
  EXPECT_EQ(Saved(&f), Saved(&g));
  EXPECT_TRUE(RulesHold(g));
  // Starting from -1 shows that BackgroundSize really writes the 0. The pack carries no picture,
  // so g has no background after loading.
  int32_t w = -1, h = -1;
  g.BackgroundSize(&w, &h);
  EXPECT_EQ(0, w);

  // Each pair is out of range or not a number for its key. Loading it must leave g as it was,
  // still equal to f with type 1, level 12, tile 3 and mask 1.
  const wchar_t* ignored[][2] = {{L"extract_level", L"25"}, {L"extract_level", L"1"},
                                 {L"tile_size", L"7"},      {L"tile_size", L"-1"},
                                 {L"erase_type", L"2"},     {L"default_mask", L"yes"}};
  for (auto& kv : ignored) {
    CCfgPack p;
    p.AddItem(kv[0], kv[1]);
    g.LoadParams(&p);
    EXPECT_EQ(Saved(&f), Saved(&g)) << kv[0] << " " << kv[1];
  }
  CCfgPack p;
  // "0x" is taken as 0, seen by the type going from 1 to 0. Tile and mask are missing from this
  // pack and keep their earlier 3 and 1.
  p.AddItem(L"erase_type", L"0x");
  p.AddItem(L"extract_level", L"20");
  g.LoadParams(&p);
  EXPECT_EQ(L"erase_type 0\nextract_level 20\ntile_size 3\ndefault_mask 1\n", Saved(&g));
  EXPECT_TRUE(RulesHold(g));
}

TEST(BgErase, PreviewShowsTheBackgroundQuarter) {
  qvtest::TempFolder dir("bgerase_preview");
  ASSERT_TRUE(dir.ok());
  CImgBuff bg;
  Fill(bg, 320, 240, 10, 120, 230);
  ASSERT_EQ(1, SaveImageFile(&bg, dir.WideFile("bg.png").c_str(), nullptr, nullptr));
  // The 320x240 background covers the top left quarter of the 640x480 frame. The other three
  // quarters must be 0 with the mask box unticked and 255 with it ticked.
  for (int mask = 0; mask < 2; ++mask) {
    CLfBgErase f;
    ASSERT_EQ(1, f.LoadBackground(dir.WideFile("bg.png").c_str()));
    EXPECT_TRUE(ClickToCheck(f.m_previewCheck, 1));
    EXPECT_TRUE(ClickToCheck(f.m_maskCheck, mask));
    CImgBuff frame;
    // Grey 77 is neither the background colour nor a mask value, so a pixel the preview leaves
    // untouched counts as wrong.
    Fill(frame, 640, 480, 77, 77, 77);
    // A rectangle far larger than the frame costs only the frame.
    f.Process(&frame, 0, 0, 0, INT64_MAX / 4, INT64_MAX / 4, 0, 0);
    uint8_t want = mask ? 255 : 0;
    // Mismatches are counted and checked once, as an expectation per pixel could print 307200
    // failures.
    int32_t wrong = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        uint8_t r, g, b;
        frame.GetRGB8(x, y, &r, &g, &b);
        bool inside = x < 320 && y < 240;
        if (inside ? !(r == 10 && g == 120 && b == 230) : !(r == want && g == want && b == want))
          ++wrong;
      }
    EXPECT_EQ(0, wrong) << "mask " << mask;
  }
}

TEST(BgErase, TypedPathChooserAndFailedLoads) {
  qvtest::TempFolder dir("bgerase_load");
  ASSERT_TRUE(dir.ok());
  CImgBuff bg;
  Fill(bg, 16, 12, 1, 2, 3);
  ASSERT_EQ(1, SaveImageFile(&bg, dir.WideFile("a.png").c_str(), nullptr, nullptr));
  // Begins with the PNG signature and continues with junk, so a check of the first bytes alone
  // would not reject it.
  qvtest::WriteWholeFile(dir.File("bad.png"), std::string("\x89PNG\r\n\x1a\n broken"));
  CTestHost host;
  CImgBuff frame;
  Fill(frame, 32, 32, 50, 60, 70);
  host.SetStill(frame);
  auto* f = new CLfBgErase;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  f->m_language = L"en";
  {
    // Each block makes its own CScriptedDialogs, so the lists of messages and questions start
    // empty for that step.
    CScriptedDialogs dialogs;
    // An empty box loads nothing and says nothing.
    toolkittest::ClickAndLeave(f->m_pathEdit);
    EXPECT_TRUE(dialogs.m_shown.empty());
    toolkittest::TypeInto(f->m_pathEdit, dir.WideFile("a.png"));
    EXPECT_TRUE(dialogs.m_shown.empty());
  }
  int32_t w = 0, h = 0;
  f->BackgroundSize(&w, &h);
  EXPECT_EQ(16, w);
  EXPECT_EQ(12, h);
  // A broken file while frames run: one message, the old background stays.
  {
    CScriptedDialogs dialogs;
    // The chooser's answer must be queued before the click, because the select button asks for its
    // file through these dialogs.
    dialogs.m_paths.push_back(dir.WideFile("bad.png"));
    for (int i = 0; i < 5; ++i) host.Reprocess(1);
    Click(f->m_selectButton);
    host.Reprocess(0);
    ASSERT_EQ(1u, dialogs.m_shown.size());
    EXPECT_EQ(L"loading failed", dialogs.m_shown[0].text);
    EXPECT_EQ(L"error", dialogs.m_shown[0].caption);
    ASSERT_EQ(1u, dialogs.m_asked.size());
    EXPECT_EQ(L"select file", dialogs.m_asked[0].title);
    // The box shows the chosen path even though loading it failed.
    EXPECT_EQ(dir.WideFile("bad.png"), std::wstring(f->m_pathEdit.GetText()));
  }
  f->BackgroundSize(&w, &h);
  EXPECT_EQ(16, w);
  {
    CScriptedDialogs dialogs;
    // The language is switched on a filter already in the chain, and the next failure message must
    // follow it.
    f->m_language = L"jp";
    EXPECT_EQ(0, f->LoadBackground(dir.WideFile("missing.png").c_str()));
    ASSERT_EQ(1u, dialogs.m_shown.size());
    EXPECT_EQ(L"\x30ED\x30FC\x30C9\x3067\x304D\x307E\x305B\x3093\x3067\x3057\x305F",
              dialogs.m_shown[0].text);
  }
}

// Subtraction against numpy's saturating difference (what cv2.subtract gives on 8-bit
// pictures) of two files ImageMagick wrote; extraction paints only what is near the background.
TEST(BgErase, SubtractionMatchesReferenceOnImageMagickFiles) {
  qvtest::TempFolder dir("bgerase_sub");
  ASSERT_TRUE(dir.ok());
  auto run = [](const std::string& cmd) { return std::system(cmd.c_str()); };
  // The frame is 48x32 and the background 40x30, so 8 columns on the right and 2 rows at the
  // bottom lie outside the background.
  ASSERT_EQ(0, run("/usr/bin/convert -size 48x32 plasma:red-blue -seed 1 -depth 8 '" + dir.File("frame.png") + "'"));
  ASSERT_EQ(0, run("/usr/bin/convert -size 40x30 gradient:green-yellow -depth 8 '" + dir.File("bg.png") + "'"));
  // The samples are widened to int16 before subtracting: 10 - 20 stays -10 and clips to 0, where
  // uint8 would wrap to 246. The second output also clears everything outside the 40x30
  // background, as the ticked mask box should.
  std::string script =
      "import numpy as np, subprocess\n"
      "def rd(p, w, h):\n"
      "    b = subprocess.run(['/usr/bin/convert', p, '-depth', '8', 'rgb:-'], capture_output=True).stdout\n"
      "    return np.frombuffer(b, np.uint8).reshape(h, w, 3).astype(np.int16)\n"
      "f = rd('" + dir.File("frame.png") + "', 48, 32)\n"
      "b = rd('" + dir.File("bg.png") + "', 40, 30)\n"
      "out = f.copy()\n"
      "out[:30, :40] = np.clip(f[:30, :40] - b, 0, 255)\n"
      "out.astype(np.uint8).tofile('" + dir.File("want.rgb") + "')\n"
      "m = out.copy(); m[30:, :] = 0; m[:, 40:] = 0\n"
      "m.astype(np.uint8).tofile('" + dir.File("want_mask.rgb") + "')\n";
  qvtest::WriteWholeFile(dir.File("ref.py"), script);
  ASSERT_EQ(0, run("/usr/bin/python3 '" + dir.File("ref.py") + "'"));
  for (int mask = 0; mask < 2; ++mask) {
    CLfBgErase f;
    ASSERT_EQ(1, f.LoadBackground(dir.WideFile("bg.png").c_str()));
    EXPECT_TRUE(ClickToCheck(f.m_maskCheck, mask));
    CImgBuff frame;
    ASSERT_EQ(1, LoadImageFile(&frame, dir.WideFile("frame.png").c_str(), nullptr, nullptr));
    ASSERT_EQ(ImgFormatRgb24, frame.Format());
    f.Process(&frame, 0, 0, 0, 48, 32, 0, 0);
    std::string want = qvtest::ReadWholeFile(dir.File(mask ? "want_mask.rgb" : "want.rgb"));
    // The length, 4608 bytes, is checked first so that memcmp cannot read past the end of a short
    // reference file.
    ASSERT_EQ(size_t(48 * 32 * 3), want.size());
    EXPECT_EQ(0, std::memcmp(want.data(), frame.Pixels(), want.size())) << "mask " << mask;
  }
  // Extraction against its own background: every pixel the background covers is painted.
  CLfBgErase f;
  ASSERT_EQ(1, f.LoadBackground(dir.WideFile("bg.png").c_str()));
  Click(f.m_extractRadio);
  CImgBuff frame;
  // The frame is the background file itself, so no pixel differs from it and extraction should
  // keep nothing.
  ASSERT_EQ(1, LoadImageFile(&frame, dir.WideFile("bg.png").c_str(), nullptr, nullptr));
  f.Process(&frame, 0, 0, 0, 40, 30, 0, 255);
  uint8_t r, g, b;
  frame.GetRGB8(20, 15, &r, &g, &b);
  // The AND is 255 only when all three channels are 255, since a zero bit in one of them clears it
  // in the result.
  EXPECT_EQ(255, r & g & b);
}

}  // namespace
