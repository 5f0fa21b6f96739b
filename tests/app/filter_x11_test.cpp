// filter_x11_test.cpp - on a real X server: a filter's settings window opens when the filter
// is added, hides on its close box without being destroyed, opens again at the kept place,
// and is rebuilt for a new language.
#include <gtest/gtest.h>

#include "tests/app/testhost.h"
#include "tests/toolkit/click_util.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/uiobj.h"

namespace {

class WindowFilter : public CImgFilter, public CFgUIDialog {
 public:
  int32_t HasDialog() override { return 1; }
  void EnableDialog(int32_t enable) override { FilterDialogEnable(this, enable); }
  int32_t OnClose() override { return FilterDialogClose(this, this); }
  void ShowDialog(int32_t show, CFgScreen* parent) override {
    // The English layout is wider, as a real filter's may be.
    uint64_t width = IsJapanese(m_language) ? 200 : 240;
    FilterDialogShow(this, &m_place, &s_classPlace, show, parent, width, 100,
                     IsJapanese(m_language) ? L"\x8A2D\x5B9A" : L"Settings");
  }
  void DrawOverlay() override {}
  void DrawOverlay(PixelToGlFn, PixelToGlFn, CFgScreen*, CFgFont*, int32_t, int32_t, int32_t,
                   int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  FilterWindowPlace m_place;
  static FilterWindowPlace s_classPlace;
};
FilterWindowPlace WindowFilter::s_classPlace;

TEST(FilterWindowX11, OpensHidesReopensAtItsPlaceAndFollowsTheLanguage) {
  REQUIRE_DISPLAY();
  CTestHost host;
  WindowFilter* f = new WindowFilter;
  ASSERT_EQ(1, host.AddFilter(f, nullptr));
  ASSERT_NE(nullptr, f->GetWindow());
  EXPECT_EQ(200u, f->m_clientWidth);
  // Until it is drawn: shown and placed by the server, whatever it said of its place read.
  auto drawnAgain = [&](uint64_t before) {
    return toolkittest::PumpUntil([&] { return PlatTestSwapCount(f->GetWindow()) > before; });
  };
  ASSERT_TRUE(drawnAgain(0));
  int32_t x = f->m_x, y = f->m_y;

  toolkittest::CloseBox(f);  // hidden, told, kept
  EXPECT_EQ(0u, f->m_dialogVisible);
  ASSERT_NE(nullptr, f->GetWindow());
  EXPECT_TRUE(toolkittest::PumpUntil([&] { return PlatIsWindowMapped(f->GetWindow()) == 0; }));
  EXPECT_EQ(1u, host.m_dialogClosedCount.load());
  EXPECT_EQ(1u, f->m_place.kept);
  EXPECT_EQ(1u, WindowFilter::s_classPlace.kept);

  f->m_dialogVisible = 1;
  const uint64_t swaps = PlatTestSwapCount(f->GetWindow());
  f->ShowDialog(1, nullptr);
  ASSERT_TRUE(drawnAgain(swaps));
  EXPECT_EQ(x, f->m_x);
  EXPECT_EQ(y, f->m_y);

  host.SetLanguage(L"en");  // reopened with the wider layout at the same place
  ASSERT_TRUE(drawnAgain(0));  // a new window
  EXPECT_EQ(240u, f->m_clientWidth);
  EXPECT_EQ(std::wstring(L"Settings"), f->m_title);
  EXPECT_EQ(1u, f->m_dialogVisible);
}

// A kept place is the window's place whatever its sign: a window dragged partly past the left
// edge opens there again, and after a language switch (a new, wider window) as well; only the
// top edge is kept on the screen (no title bar above it).  (-1, -1) is a place like any other,
// not "centred".  Before, a negative kept coordinate opened the window centred.
TEST(FilterWindowX11, AKeptPlaceIsTakenWhateverItsSign) {
  REQUIRE_DISPLAY();
  struct Case {
    const char* name;
    int32_t x, y;                // kept
    int32_t openX, openY;        // where the window opens
  } cases[] = {
      {"past the left edge", -8, 300, -8, 300},
      {"past the top edge", 300, -5, 300, 0},
      {"at (-1, -1)", -1, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestHost host;
    WindowFilter* f = new WindowFilter;
    f->m_place = {1, c.x, c.y};
    ASSERT_EQ(1, host.AddFilter(f, nullptr));
    ASSERT_NE(nullptr, f->GetWindow());
    EXPECT_TRUE(toolkittest::PumpUntil([&] { return PlatTestSwapCount(f->GetWindow()) > 0; }));
    EXPECT_EQ(c.openX, f->m_x);
    EXPECT_EQ(c.openY, f->m_y);
    host.SetLanguage(L"en");  // a new, wider window at the place kept by the hide
    ASSERT_NE(nullptr, f->GetWindow());
    EXPECT_EQ(240u, f->m_clientWidth);
    EXPECT_EQ(c.openX, f->m_x);
    EXPECT_EQ(c.openY, f->m_y);
  }
  WindowFilter::s_classPlace = {};
}

}  // namespace
