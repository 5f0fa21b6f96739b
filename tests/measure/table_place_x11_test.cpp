// table_place_x11_test.cpp - the result tables of PIV, particle tracking and 2D tracking come
// back at their own place after a language switch lays their tool out anew, whatever the
// place's sign: a table the user put partly past the left edge is not centred again.
#include <gtest/gtest.h>

#include <functional>

#include "measure/piv.h"
#include "measure/ptv.h"
#include "measure/track2d.h"
#include "platform/window.h"
#include "tests/app/testhost.h"
#include "tests/toolkit/x11_test_util.h"
#include "tests/toolkit/click_util.h"

namespace {

struct Tool {
  const char* name;
  std::function<CImgFilter*()> make;
  std::function<void(CImgFilter*)> open;
  std::function<CCsvViewer*(CImgFilter*)> table;
};

TEST(ResultTableX11, ComesBackAtItsPlaceWhateverItsSignAfterALanguageSwitch) {
  REQUIRE_DISPLAY();
  const Tool tools[] = {
      {"PIV", [] { return static_cast<CImgFilter*>(new CLfPiv); },
       [](CImgFilter* f) { static_cast<CLfPiv*>(f)->ShowVectorData(-1, -1, 0, 0); },
       [](CImgFilter* f) { return &static_cast<CLfPiv*>(f)->m_table; }},
      {"particle tracking", [] { return static_cast<CImgFilter*>(new CLfPtv); },
       [](CImgFilter* f) { static_cast<CLfPtv*>(f)->OpenDataWindow(); },
       [](CImgFilter* f) { return &static_cast<CLfPtv*>(f)->m_table; }},
      {"2D tracking", [] { return static_cast<CImgFilter*>(new CLfTrack2d); },
       [](CImgFilter* f) { static_cast<CLfTrack2d*>(f)->OpenTrackData(); },
       [](CImgFilter* f) { return &static_cast<CLfTrack2d*>(f)->m_table; }},
  };
  struct Place {
    int32_t x, y;
  } places[] = {{-8, 300}, {300, 200}};
  for (const Tool& tool : tools) {
    for (const Place& place : places) {
      SCOPED_TRACE(testing::Message() << tool.name << " at " << place.x << ", " << place.y);
      CTestHost host;
      host.SetLanguage(L"en");
      CImgFilter* f = tool.make();
      ASSERT_EQ(1, host.AddFilter(f, nullptr));
      tool.open(f);
      CCsvViewer* table = tool.table(f);
      ASSERT_NE(nullptr, table->GetWindow());
      // Where the user left it (a drag ends with the window there and the layer told).
      CFgScreen* window = dynamic_cast<CFgScreen*>(f);
      ASSERT_NE(nullptr, window);
      ASSERT_NE(nullptr, window->GetWindow());
      ASSERT_EQ(1, table->CreateAt(1, place.x, place.y, 320, 240, L"VECTOR DATA", FgStyleResizable,
                                   window));
      ASSERT_TRUE(toolkittest::PumpUntil([&] { return PlatTestSwapCount(table->GetWindow()) > 0; }));
      ASSERT_EQ(place.x, table->m_x);
      ASSERT_EQ(place.y, table->m_y);
      host.SetLanguage(L"jp");
      ASSERT_NE(nullptr, table->GetWindow());
      EXPECT_TRUE(toolkittest::PumpUntil([&] { return PlatTestSwapCount(table->GetWindow()) > 0; }));
      EXPECT_EQ(place.x, table->m_x);
      EXPECT_EQ(place.y, table->m_y);
      EXPECT_EQ(320u, table->m_clientWidth);
    }
  }
}

}  // namespace
