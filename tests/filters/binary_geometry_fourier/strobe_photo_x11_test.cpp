// strobe_photo_x11_test.cpp - the strobe tool on the test host: the threshold bar, the messages
// in both languages, the mask painted by dragging and its shading, capturing the background,
// a whole EXEC with OPEN and SAVE, a cancelled and a failed run, and the enabled states.
#include "filters/binary_geometry_fourier/strobe_photo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "app/cfgfile.h"
#include "imgio/imgio.h"
#include "media/media.h"
#include "tests/app/overlay_target.h"
#include "tests/app/testhost.h"
#include "tests/filters/filter_test_util.h"
#include "tests/temp_folder.h"
#include "tests/toolkit/click_util.h"

namespace {

using toolkittest::ClickToCheck;
using Frames = std::vector<std::unique_ptr<CImgBuff>>;

// The null check makes an empty result compare as different, so a tool that composed nothing
// cannot pass as equal. The byte count is computed after size and format are known to agree.
bool SamePixels(const CImgBuff& a, const CImgBuff& b) {
  if (!a.Pixels() || a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format())
    return false;
  return std::memcmp(a.Pixels(), b.Pixels(),
                     size_t(a.Width()) * a.Height() * ImgBytesPerPixel[a.Format()]) == 0;
}

// A filter placed in front of the tool that cancels the tool's walk when a chosen scene passes
// through. This stops a run from inside at a known frame, without timing or threads in the test.
class CancelAt : public CImgFilter {
 public:
  CancelAt(CLfStrobePhoto* tool, uint64_t at) : tool_(tool), at_(at) {}
  void Process(CImgBuff*, uint64_t scene, int64_t, int64_t, int64_t, int64_t, uint32_t,
               uint32_t) override {
    // The Busy check limits the cancel to a run; frames processed for ordinary display pass
    // without effect.
    if (scene == at_ && tool_->Busy()) tool_->m_walk.Cancel();
  }

 private:
  CLfStrobePhoto* tool_;
  uint64_t at_;
};

// Six scenes: a textured background with a saturated 12 x 12 square at a new place in each.
struct Squares {
  // want starts as the background and collects each square, so it is the expected composite, while
  // each frame holds only its own square.
  CImgBuff background, want;
  Frames frames;
  Squares() {
    const int w = 64, h = 48;
    // EXPECT is used because ASSERT cannot be used in a constructor.
    EXPECT_EQ(1, background.Allocate(w, h, ImgFormatRgb24));
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Red and green are 100 to 104 and blue 130 to 134, far from the pure red squares, so
        // texture noise is not taken for motion.
        const uint8_t v = uint8_t(100 + rng() % 5);
        background.SetRGB8(x, y, v, v, uint8_t(v + 30));
      }
    want.CopyFrom(background);
    // Each place is a multiple of 4 and each square 12 wide, so the squares fill whole blocks, and
    // none overlaps another.
    const int places[6][2] = {{4, 4}, {24, 4}, {44, 4}, {4, 28}, {24, 28}, {44, 28}};
    for (const auto& p : places) {
      frames.push_back(std::make_unique<CImgBuff>());
      frames.back()->CopyFrom(background);
      for (int y = p[1]; y < p[1] + 12; ++y)
        for (int x = p[0]; x < p[0] + 12; ++x) {
          frames.back()->SetRGB8(x, y, 255, 0, 0);
          want.SetRGB8(x, y, 255, 0, 0);
        }
    }
  }
};

// Sets up a host with the tool and scripted dialogs. A single frame is shown as a still and
// several as a video, which decides whether the tool may run. An optional filter goes in first, so
// it sits at index 0 and the tool at index 1.
struct Rig {
  CTestHost host;
  CLfStrobePhoto* tool = new CLfStrobePhoto;
  CScriptedDialogs dialogs;
  explicit Rig(const Frames& frames, const wchar_t* language = L"en", CImgFilter* before = nullptr) {
    std::vector<const CImgBuff*> list;
    for (const auto& f : frames) list.push_back(f.get());
    if (list.size() == 1) {
      host.SetStill(*list[0]);
    } else {
      EXPECT_EQ(1, host.SetVideo(list, 33333));
    }
    if (before) host.AddFilter(before, nullptr);
    host.AddFilter(tool, nullptr);
    // The language is set after the filters are added, so that it reaches them.
    host.SetLanguage(language);
  }
  // Joins text and caption of each message shown, in order, so one comparison checks the wording,
  // the number and the sequence.
  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> t;
    for (const auto& s : dialogs.m_shown) t.push_back(s.text + L" / " + s.caption);
    return t;
  }
};

TEST(StrobePhoto, NameKeyAndOnlyTheBaseKeys) {
  CLfStrobePhoto f;
  EXPECT_STREQ(L"Strobe photo", f.GetName(L"en"));
  EXPECT_STREQ(L"ストロボ写真の合成", f.GetName(L"jp"));
  EXPECT_STREQ(L"strobe_photo", f.GetKey());
  CCfgPack pack;
  f.SaveParams(&pack);
  // The threshold bar and the set-background box leave no entry, so the pack does not carry them.
  EXPECT_EQ((std::vector<std::wstring>{L"if_enable 0", L"if_visible 0"}), filtertest::PackLines(&pack));
}

TEST(StrobePhoto, ThresholdFollowsTheBar) {
  CLfStrobePhoto f;
  // The threshold is 48 + 16 * position: position 0 gives 48 and position 9 gives 48 + 144 = 192.
  const int32_t want[10] = {48, 64, 80, 96, 112, 128, 144, 160, 176, 192};
  for (int32_t p = 0; p < 10; ++p) {
    f.m_extract.m_position = p;
    EXPECT_EQ(want[p], f.Threshold());
  }
}

TEST(StrobePhoto, MessagesInBothLanguages) {
  for (const wchar_t* language : {L"en", L"jp"}) {
    const bool jp = std::wstring(language) == L"jp";
    Frames one;
    one.push_back(std::make_unique<CImgBuff>());
    ASSERT_EQ(1, one[0]->Allocate(8, 8, ImgFormatGray8));
    {
      Rig rig(one, language);
      rig.tool->Execute();       // a still
      rig.tool->OnMaskStart();   // no background yet
      rig.tool->SaveImage();     // nothing composed
      rig.tool->OnOpenResult();  // nothing, silently
      // Four calls give three messages, since opening a missing result stays silent.
      EXPECT_EQ((std::vector<std::wstring>{
                    jp ? L"2フレーム以上の画像が必要です / エラー" : L"need an image of 2 frames or more / error",
                    jp ? L"背景画像が未設定です / エラー" : L"no BG image / error",
                    jp ? L"画像がありません / 確認" : L"there is no image / confirmation"}),
                rig.Texts());
      EXPECT_EQ(0u, rig.host.m_newImageCount);
    }
    Squares sq;
    {
      // Six scenes pass the frame count check, so the refusal here comes from the ticked
      // background box with no background captured.
      Rig rig(sq.frames, language);
      EXPECT_TRUE(ClickToCheck(rig.tool->m_setBg, 1));
      rig.tool->Execute();
      EXPECT_EQ((std::vector<std::wstring>{jp ? L"背景画像が未設定です / エラー" : L"no BG image / error"}),
                rig.Texts());
    }
  }
}

TEST(StrobePhoto, ExecComposesOpensAndSaves) {
  Squares sq;
  Rig rig(sq.frames);
  // Execute returns only when the run is over, so the results can be read at once without pumping
  // events.
  rig.tool->Execute();
  EXPECT_TRUE(rig.dialogs.m_shown.empty());
  CImgBuff result, last;
  rig.tool->CopyComposite(&result);
  rig.tool->CopyLastBackground(&last);
  EXPECT_TRUE(SamePixels(sq.want, result));
  EXPECT_TRUE(SamePixels(sq.background, last));
  // The button text must be back to EXEC after the run.
  EXPECT_EQ(std::wstring(L"EXEC"), rig.tool->m_exec.m_text);
  EXPECT_EQ(0, rig.tool->Busy());
  // A run makes exactly two of these calls, first with 1 and then with 0, so what it switches on
  // at the start is taken back at the end.
  ASSERT_EQ(2u, rig.host.m_enableOnlyCalls.size());
  EXPECT_EQ(1u, rig.host.m_enableOnlyCalls[0].first);
  EXPECT_EQ(0u, rig.host.m_enableOnlyCalls[1].first);

  rig.tool->OnOpenResult();
  EXPECT_EQ(1u, rig.host.m_newImageCount);

  qvtest::TempFolder dir("strobe");
  // The path has to be queued before SaveImage, because the scripted dialog answers from this
  // list.
  rig.dialogs.m_paths.push_back(dir.WideFile("result.png"));
  rig.tool->SaveImage();
  CImgBuff saved;
  // PNG is lossless, so the file read back must equal the composite byte for byte.
  ASSERT_EQ(1, LoadImageFile(&saved, dir.WideFile("result.png").c_str(), nullptr, nullptr));
  EXPECT_TRUE(SamePixels(sq.want, saved));

  // CURRENT BG takes the run's background; the mask and the result are emptied.
  rig.tool->OnCurrentBg();
  // A new capture invalidates what was composed on the old background, hence the empty result
  // below.
  CImgBuff bg;
  rig.tool->CopyBackground(&bg);
  EXPECT_TRUE(SamePixels(sq.background, bg));
  rig.tool->CopyComposite(&result);
  EXPECT_EQ(nullptr, result.Pixels());
}

TEST(StrobePhoto, CancelledAndFailedRunsKeepTheOldResult) {
  Squares sq;
  // Created before the rig because the canceller needs the pointer; the rig has already made a
  // tool of its own, which is replaced below.
  CLfStrobePhoto* tool = new CLfStrobePhoto;
  // Scene 5 is the last of the six, so the cancel comes late in a walk.
  Rig rig(sq.frames, L"en", new CancelAt(tool, 5));
  // the rig's own tool stands after the canceller; use it for the first, good run
  rig.host.RemoveFilter(1);
  // Added after the canceller again, so frames reach the canceller first. The language is then set
  // once more for the new tool.
  rig.host.AddFilter(tool, nullptr);
  rig.host.SetLanguage(L"en");
  // First a good run with the canceller switched off.
  rig.host.FilterAt(0)->m_filterEnabled = 0;
  tool->Execute();
  // Kept as the reference: both runs below must leave exactly these pixels in place.
  CImgBuff good;
  tool->CopyComposite(&good);
  ASSERT_TRUE(SamePixels(sq.want, good));
  rig.host.FilterAt(0)->m_filterEnabled = 1;
  tool->m_extract.m_position = 9;
  tool->Execute();
  // Exactly one message in total, so the good run before it showed none.
  ASSERT_EQ(1u, rig.dialogs.m_shown.size());
  EXPECT_EQ(L"canceled", rig.dialogs.m_shown[0].text);
  CImgBuff after;
  tool->CopyComposite(&after);
  EXPECT_TRUE(SamePixels(good, after));
  EXPECT_EQ(std::wstring(L"EXEC"), tool->m_exec.m_text);
  // Switched off: no frame, "failed", the result stays.
  rig.host.FilterAt(0)->m_filterEnabled = 0;
  // With the canceller off as well, the run ends because the disabled tool gets no frames, and
  // that is reported as a failure and not as a cancel.
  tool->m_filterEnabled = 0;
  tool->Execute();
  ASSERT_EQ(2u, rig.dialogs.m_shown.size());
  EXPECT_EQ(L"failed", rig.dialogs.m_shown[1].text);
  EXPECT_EQ(L"error", rig.dialogs.m_shown[1].caption);
  tool->CopyComposite(&after);
  EXPECT_TRUE(SamePixels(good, after));
}

TEST(StrobePhoto, DraggingPaintsWholeBlocks) {
  struct Case {
    int x0, y0, x1, y1;
    int bx0, by0, bx1, by1;  // painted pixels, inclusive
  };
  // The corners of a drag may come in any order and are widened to whole 4 x 4 blocks. From (13,
  // 9) to (2, 30), x covers 2 to 13 and becomes 0 to 15, and y covers 9 to 30 and becomes 8 to 31.
  // The second case swaps the ends and expects the same.
  const Case cases[] = {
      {13, 9, 2, 30, 0, 8, 15, 31},
      {2, 30, 13, 9, 0, 8, 15, 31},
      {21, 6, 21, 6, 20, 4, 23, 7},  // a click: the block under it
      {60, 44, 90, 90, 60, 44, 63, 47},  // cut to the mask
  };
  Squares sq;
  for (const Case& c : cases) {
    Rig rig(sq.frames);
    EXPECT_TRUE(ClickToCheck(rig.tool->m_setBg, 1));
    // Captures the displayed frame, here scene 0 with its square, as the background. Mask editing
    // needs one: without it OnMaskStart only shows a message.
    rig.tool->OnCurrentFrame();
    CImgBuff bg;
    rig.tool->CopyBackground(&bg);
    ASSERT_TRUE(SamePixels(*sq.frames[0], bg));
    rig.tool->OnLButtonDown(c.x0, c.y0, 0);  // not editing: ignored
    rig.tool->OnLButtonUp(c.x0, c.y0, 0);
    CImgBuff mask;
    rig.tool->CopyMask(&mask);
    // A press and release outside mask editing must not even create the mask.
    EXPECT_EQ(nullptr, mask.Pixels());
    rig.tool->OnMaskStart();
    EXPECT_EQ(1, rig.tool->MaskEditing());
    rig.tool->OnLButtonDown(c.x0, c.y0, 0);
    rig.tool->OnMouseMove(c.x1, c.y1, 0);
    rig.tool->OnLButtonUp(c.x1, c.y1, 0);
    rig.tool->CopyMask(&mask);
    // The mask takes the size of the frame, and the loops below rely on that.
    ASSERT_EQ(64, mask.Width());
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t v = 0;
        mask.GetGray8(x, y, &v);
        const bool in = x >= c.bx0 && x <= c.bx1 && y >= c.by0 && y <= c.by1;
        ASSERT_EQ(in ? 255 : 0, v) << x << "," << y;
      }
    // The view shows the background with the mask shaded.
    CImgBuff view;
    // The view is copied before OnMaskClear, which would remove the shading from it.
    view.CopyFrom(rig.host.m_display);
    CImgBuff shaded;
    shaded.CopyFrom(bg);
    CLfStrobePhoto::ShadeMask(&shaded, mask, rig.tool->m_guide);
    EXPECT_TRUE(SamePixels(shaded, view));
    rig.tool->OnMaskClear();
    rig.tool->CopyMask(&mask);
    // Clearing drops the mask altogether; it does not leave a buffer of zeros.
    EXPECT_EQ(nullptr, mask.Pixels());
    rig.tool->OnMaskEnd();
    EXPECT_EQ(0, rig.tool->MaskEditing());
  }
}

// The view of 64 x 48 pixels over a window of that size: a pixel's middle in GL.
double GlX(int32_t x) { return (x + 0.5) / 32.0 - 1.0; }
// GL's y axis points up, so rows are flipped: row 0 lands at about 0.979 and row 47 at about
// -0.979. 24 is half the height of 48.
double GlY(int32_t y) { return 1.0 - (y + 0.5) / 24.0; }

// A mask drag whose press the host ends without its release (a box took it) paints nothing and
// leaves no rectangle over the view; the next drag paints its own blocks.
TEST(StrobePhoto, ACancelledDragPaintsNothing) {
  Squares sq;
  Rig rig(sq.frames);
  EXPECT_TRUE(ClickToCheck(rig.tool->m_setBg, 1));
  rig.tool->OnCurrentFrame();
  rig.tool->OnMaskStart();
  CFgScreen view;
  // The window has the size of the picture, so one picture pixel is one screen pixel and the GL
  // mapping above holds.
  ASSERT_EQ(1, view.Create(10, 10, 64, 48, L"strobe overlay", FgStyleDialog, nullptr));
  // Draws only the overlay and counts the nonzero entries, so any trace of the drag rectangle
  // gives more than 0.
  auto lit = [&] {
    const std::vector<uint8_t> top = qvtest::DrawnPass(view, [&] {
      rig.tool->DrawOverlay(GlX, GlY, &view, nullptr, 0, 0, 63, 47, 0, 0, 63, 47, 1);
    });
    int n = 0;
    for (uint8_t c : top) n += c != 0;
    return n;
  };
  rig.tool->OnLButtonDown(13, 9, 0);
  rig.tool->OnMouseMove(2, 30, 0);
  // Shows first that the rectangle is drawn at all; without this the zero after the cancel would
  // prove nothing.
  EXPECT_GT(lit(), 0) << "the drag's rectangle is not drawn";
  rig.tool->OnPressCancelled();
  EXPECT_EQ(lit(), 0) << "the cancelled drag's rectangle is still drawn";
  // A click without movement must paint only its own block, which shows that no start point is
  // left over from the cancelled drag.
  rig.tool->OnLButtonDown(21, 6, 0);
  rig.tool->OnLButtonUp(21, 6, 0);
  CImgBuff mask;
  rig.tool->CopyMask(&mask);
  ASSERT_EQ(64, mask.Width());
  int painted = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t v = 0;
      mask.GetGray8(x, y, &v);
      painted += v == 255;
    }
  // One 4 x 4 block is 16 pixels. The cancelled drag would have covered 16 x 24 = 384 more, so a
  // leftover would give 400.
  EXPECT_EQ(16, painted) << "the cancelled drag painted its blocks";
  rig.tool->OnMaskEnd();
}

TEST(StrobePhoto, ShadingCells) {
  struct Case {
    double guide[3];
    uint8_t even[3], odd[3];
  };
  // The shade halves the frame's 100 to 50 and adds a tint that alternates between cells. A
  // channel with a nonzero guide gains 96 in even cells and 32 in odd ones, and 0.5 counts the
  // same as 1. An all-zero guide adds 63 to each channel in even cells and nothing in odd ones, so
  // the mask stays visible with a black guide.
  const Case cases[] = {
      {{1, 0, 0}, {146, 50, 50}, {82, 50, 50}},
      {{0, 0, 0}, {113, 113, 113}, {50, 50, 50}},
      {{0.5, 1, 0}, {146, 146, 50}, {82, 82, 50}},
  };
  for (const Case& c : cases) {
    CImgBuff frame, mask;
    ASSERT_EQ(1, frame.Allocate(8, 8, ImgFormatRgb24));
    ASSERT_EQ(1, mask.Allocate(8, 8, ImgFormatGray8));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        frame.SetRGB8(x, y, 100, 100, 100);
        // The last row stays unmasked, to show that pixels outside the mask keep their 100 even
        // inside a shaded cell.
        if (y < 7) mask.SetGray8(x, y, 255);
      }
    CLfStrobePhoto::ShadeMask(&frame, mask, c.guide);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        uint8_t p[3];
        frame.GetRGB8(x, y, &p[0], &p[1], &p[2]);
        // Cells are 4 x 4 and alternate like a chessboard: pixel (5, 2) gives 1 + 0 = 1, an odd
        // cell. Null marks the unmasked row.
        const uint8_t* want = y == 7 ? nullptr : ((x / 4 + y / 4) % 2 ? c.odd : c.even);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(want ? want[k] : 100, p[k]) << x << "," << y;
      }
  }
}

TEST(StrobePhoto, EnabledStates) {
  CLfStrobePhoto f;
  // The states are computed by RefreshDialog, so it is called here and again after the click. The
  // tool stands on no host in this test.
  f.RefreshDialog();
  EXPECT_TRUE(f.m_setBg.m_enabled);
  EXPECT_FALSE(f.m_currentFrame.m_enabled);
  EXPECT_FALSE(f.m_maskLabel.m_enabled);
  EXPECT_TRUE(f.m_exec.m_enabled);
  // Save stays enabled with nothing composed; pressing it then answers with a message.
  EXPECT_TRUE(f.m_save.m_enabled);
  EXPECT_TRUE(ClickToCheck(f.m_setBg, 1));
  f.RefreshDialog();
  EXPECT_TRUE(f.m_currentFrame.m_enabled);
  EXPECT_TRUE(f.m_start.m_enabled);
  // END belongs to mask editing, which has not been started, so it stays off while START is
  // already on.
  EXPECT_FALSE(f.m_end.m_enabled);
  EXPECT_TRUE(f.m_maskLabel.m_enabled);
}

}  // namespace
