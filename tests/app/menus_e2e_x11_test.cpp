// menus_e2e_x11_test.cpp - the main window's menus under quick and queued clicks, driven as a
// user would with XTest, without a window manager and under metacity and openbox:
//  - a double click on a menu title, 40 ms between the clicks, leaves no menu: the second
//    click closes the one the first opened (test_out/e2e_menu_double_click_<manager>.png);
//  - clicks and keys on a title that queue up while the program is busy (held still) are
//    taken in turn by one menu at a time: a click on the title of the open menu closes it, the
//    next opens it again, and Escape closes it (e2e_menu_queued_clicks_<manager>.png);
//    under a manager, which may keep a quick click for itself, there is never more than one;
//  - the main window's close request while a menu is open ends the menu and the program;
//  - a closing click on the open menu's title whose release lies a pixel or two from its press
//    (the pointer moved between) leaves no menu: the release opens nothing;
//  - a close request for a tool window (its own menu open, or the main window's) ends the menu
//    and closes the window, and the main window's after it ends the program.
// The program has read what the server sent it once it answers a probe sent after it (a
// selection request, answered in order) and sleeps in its wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "tests/app/program_e2e.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
using Manager = qvtest::OwnXServer::Manager;

class MenusEndToEnd : public ProgramTest {
 protected:
  MenusEndToEnd() : ProgramTest("menus_e2e") {}
  // Until the clicks sent so far have come through to the program's queue: a manager that
  // takes the clicks through a grab of its own (openbox) holds the pointer's input until it has
  // read each click, and a key or a probe sent meanwhile would overtake them.  A move sent after
  // the clicks shows in the pointer's place (what the server has handed on) only once they have
  // gone through; it stays on the title.
  bool ClicksThrough() {
    x_.MoveTo(main_, kViewMenuX + 1, kMenuY);
    return WaitUntil([&] { return x_.PointerAt(main_, kViewMenuX + 1, kMenuY); }, 60000);
  }
  // One click on the View title, its press carried out delayMs after what came before (the
  // time between two clicks of a user's double click).
  void ClickTitle(unsigned long delayMs = CurrentTime) {
    x_.MoveTo(main_, kViewMenuX, kMenuY);
    x_.Button(1, true, delayMs);
    x_.Button(1, false);
  }
  void Escape() { ASSERT_TRUE(x_.Key(XK_Escape)); }
  // The menus shown once the program has read the clicks on the title: one for an odd number,
  // none for an even one, where nothing stands between the server and the program.  A manager
  // that takes the clicks through a grab of its own may keep one for itself (openbox did on a
  // crowded machine: the program never got it), so there at most one.
  void ExpectMenusAfter(int clicks, const char* what) {
    const int shown = x_.PopupCount();
    if (server_.ManagerRunning()) EXPECT_LE(shown, 1) << what;
    else EXPECT_EQ(shown, clicks % 2) << what;
  }

  void QuickAndQueuedClicks(std::optional<Manager> manager) {
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();

    // A double click at a user's pace: the second click closes the menu the first opened,
    // whether the menu had taken the pointer before it or not.
    ClickTitle();
    ClickTitle(40);
    ASSERT_TRUE(ClicksThrough());
    ASSERT_TRUE(ProgramReadAll());
    ExpectMenusAfter(2, "a double click");
    EXPECT_TRUE(x_.ShotRoot("e2e_menu_double_click_" + NameOf(manager) + ".png"));

    // Three clicks while the program is busy: open, closed, open again: one menu.
    ASSERT_TRUE(HoldProgram(true));
    for (int i = 0; i < 3; ++i) ClickTitle();
    ASSERT_TRUE(ClicksThrough());
    ASSERT_TRUE(HoldProgram(false));
    ASSERT_TRUE(ProgramReadAll());
    ExpectMenusAfter(3, "three queued clicks");
    EXPECT_TRUE(x_.ShotRoot("e2e_menu_queued_clicks_" + NameOf(manager) + ".png"));
    ASSERT_NO_FATAL_FAILURE(Escape());
    ASSERT_TRUE(ProgramReadAll());
    EXPECT_EQ(x_.PopupCount(), 0) << "a menu stayed after Escape";

    // Five clicks and an Escape queued: Escape, read last, leaves no menu.
    ASSERT_TRUE(HoldProgram(true));
    for (int i = 0; i < 5; ++i) ClickTitle();
    ASSERT_TRUE(ClicksThrough());
    ASSERT_NO_FATAL_FAILURE(Escape());
    ASSERT_TRUE(HoldProgram(false));
    ASSERT_TRUE(ProgramReadAll());
    EXPECT_EQ(x_.PopupCount(), 0) << "a menu stayed after a queued Escape";

    // The menus still work: View opens with one click and Escape closes it.
    ASSERT_TRUE(WaitNoPopup());
    x_.Click(main_, kViewMenuX, kMenuY);
    EXPECT_TRUE(WaitPopup(main_, kViewMenuX + 20, kItemY0));
    ASSERT_NO_FATAL_FAILURE(Escape());
    EXPECT_TRUE(WaitNoPopup());
    EXPECT_EQ(Close(), 0) << Stderr();
  }
  // Without a manager the menu is opened by three clicks read late (open, closed, open again),
  // the way menus inside menus were made; under one, whose grab may keep a click for itself, by
  // one.
  void CloseWithAMenuOpen(std::optional<Manager> manager) {
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    ASSERT_TRUE(HoldProgram(true));
    for (int i = 0; i < (manager ? 1 : 3); ++i) ClickTitle();
    ASSERT_TRUE(ClicksThrough());
    ASSERT_TRUE(HoldProgram(false));
    ASSERT_TRUE(WaitPopup(main_, kViewMenuX + 20, kItemY0));
    ASSERT_TRUE(ProgramReadAll());
    EXPECT_EQ(Close(), 0) << "the program outlived its main window\n" << Stderr();
  }
  // Until (x, y) of window w is w's to take: a click there reaches it.
  void InSight(uint64_t w, int x, int y) {
    ASSERT_TRUE(WaitUntil([&] { return x_.OnTop(w, x, y); }, 30000)) << "the spot to click never came in sight";
  }
  // The View menu opened by a click on its title, then a click on the title that closes it, the
  // release (dx, dy) from the press: the pointer moves there once the press has closed the menu
  // and the grab has gone with it, as a hand moves after the menu has gone.
  void CloseByAMovingClick(int dx, int dy) {
    ASSERT_TRUE(WaitNoPopup());
    x_.Click(main_, kViewMenuX, kMenuY);
    ASSERT_TRUE(WaitPopup(main_, kViewMenuX + 20, kItemY0)) << "the menu never opened";
    x_.Button(1, true);
    ASSERT_TRUE(WaitNoPopup()) << "the press on the title left the menu open";
    x_.MoveTo(main_, kViewMenuX + dx, kMenuY + dy);
    x_.Button(1, false);
    ASSERT_TRUE(ProgramReadAll());
    // A menu opened again holds the pointer: the next rows could not go on.
    ASSERT_EQ(x_.PopupCount(), 0) << "the release opened the menu again";
  }
  void MovingClicks(std::optional<Manager> manager) {
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    const struct {
      int dx, dy;
    } moves[] = {{1, 0}, {0, 2}, {-2, 1}};
    for (const auto& m : moves) {
      SCOPED_TRACE("release moved by " + std::to_string(m.dx) + ", " + std::to_string(m.dy));
      ASSERT_NO_FATAL_FAILURE(CloseByAMovingClick(m.dx, m.dy));
    }
    // A moving click on the closed menu's title opens it.
    x_.MoveTo(main_, kViewMenuX, kMenuY);
    x_.Button(1, true);
    x_.MoveTo(main_, kViewMenuX + 1, kMenuY);
    x_.Button(1, false);
    EXPECT_TRUE(WaitPopup(main_, kViewMenuX + 20, kItemY0)) << "a moving click on the closed title opened nothing";
    ASSERT_NO_FATAL_FAILURE(Escape());
    EXPECT_TRUE(WaitNoPopup());
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  // Measure > Auto measurement: a tool window with menus of its own, moved clear of the main
  // window's; *out the window, once shown and drawn.
  void OpenToolWindow(uint64_t* out) {
    *out = 0;
    ASSERT_NO_FATAL_FAILURE(Menu(kMeasureMenuX, kItemY0, kMeasureMenuX + 20));
    const uint64_t w = x_.WaitWindow(kAutoMeasurement, pid_);
    ASSERT_NE(w, 0u) << Stderr();
    x_.MoveWindow(w, 660, 40);
    ASSERT_TRUE(WaitDrawn(w)) << "the tool window was never drawn";
    *out = w;
  }
  // A close request for a tool window while a menu is open (its own, or the main window's):
  // the menu ends and the window closes; then the main window's with its menu open ends the
  // program.
  void CloseRequestsWithAMenuOpen(std::optional<Manager> manager) {
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    for (const bool ownMenu : {true, false}) {
      SCOPED_TRACE(ownMenu ? "the tool window's own menu open" : "the main window's menu open");
      uint64_t tool = 0;
      ASSERT_NO_FATAL_FAILURE(OpenToolWindow(&tool));
      const uint64_t w = ownMenu ? tool : main_;
      const int titleX = ownMenu ? kFileMenuX : kViewMenuX;
      ASSERT_NO_FATAL_FAILURE(InSight(w, titleX, kMenuY));
      x_.Click(w, titleX, kMenuY);
      ASSERT_TRUE(WaitPopup(w, titleX + 5, kItemY0)) << "the menu never opened";
      // The first item's text drawn, for the shot.
      EXPECT_TRUE(WaitUntil([&] {
        int dark = 0;
        for (uint32_t c : x_.Pixels(w, titleX - 20, kItemY0 - 4, 40, 9)) dark += Red(c) < 80 && Green(c) < 80 && Blue(c) < 80;
        return dark >= 10;
      }, 30000)) << "the menu's first item was never drawn";
      EXPECT_TRUE(x_.ShotRoot(std::string("e2e_menu_tool_close_") + (ownMenu ? "own_" : "main_") +
                              NameOf(manager) + ".png"));
      ASSERT_EQ(PlatTestRequestClose(tool), 1);
      ASSERT_TRUE(x_.WaitGone(kAutoMeasurement, pid_)) << "the close request left the tool window open";
      ASSERT_TRUE(ProgramReadAll());
      // A menu left open holds the pointer: the next steps could not go on.
      ASSERT_EQ(x_.PopupCount(), 0) << "the menu stayed open after the close request";
    }
    ASSERT_NO_FATAL_FAILURE(InSight(main_, kViewMenuX, kMenuY));
    x_.Click(main_, kViewMenuX, kMenuY);
    ASSERT_TRUE(WaitPopup(main_, kViewMenuX + 20, kItemY0)) << "the menu never opened";
    EXPECT_EQ(Close(), 0) << "the program outlived its main window\n" << Stderr();
  }
  static constexpr const wchar_t* kAutoMeasurement = L"\x81EA\x52D5\x8A08\x6E2C";  // 自動計測
};

const std::optional<Manager> kManagers[] = {std::nullopt, Manager::kMetacity, Manager::kOpenbox};

// Menus inside menus: each click read after the menu had opened (the second of a quick double
// click, any click queued while the program was busy) went to the menu bar from inside the open
// menu's run and opened a run of its own, and Escape or a click outside closed only the newest.
// Each manager's half runs on its own: a fatal failure ends only that half.
TEST_F(MenusEndToEnd, QuickAndQueuedClicksOnATitleLeaveOneMenuAtMostAndEscapeClosesIt) {
  for (const std::optional<Manager>& manager : kManagers) {
    SCOPED_TRACE("manager " + NameOf(manager));
    QuickAndQueuedClicks(manager);
  }
}

// The main window's close request read while a menu is open (opened by clicks the program read
// late) ends the menu and the program, as it does without a menu.  Before, a run of a menu
// opened inside another's took the program's end for its own and the program went on running,
// its menus on the screen and its main window gone.
TEST_F(MenusEndToEnd, TheMainWindowsCloseRequestWithAMenuOpenEndsTheProgram) {
  for (const std::optional<Manager>& manager : {std::optional<Manager>(), std::optional<Manager>(Manager::kOpenbox)}) {
    SCOPED_TRACE("manager " + NameOf(manager));
    CloseWithAMenuOpen(manager);
  }
}

// A click on the open menu's title closes it; its release, a pixel or two away where the hand
// moved, came to the bar once the menu had gone, and the bar opened the menu again: only a release
// of a press the bar took itself opens one.  One test per manager: each starts the program anew.
TEST_F(MenusEndToEnd, AClosingClickOnTheTitleThatMovesBeforeItsReleaseLeavesNoMenuWithoutAManager) {
  MovingClicks(std::nullopt);
}
TEST_F(MenusEndToEnd, AClosingClickOnTheTitleThatMovesBeforeItsReleaseLeavesNoMenuUnderMetacity) {
  MovingClicks(Manager::kMetacity);
}
TEST_F(MenusEndToEnd, AClosingClickOnTheTitleThatMovesBeforeItsReleaseLeavesNoMenuUnderOpenbox) {
  MovingClicks(Manager::kOpenbox);
}

// A tool window's close request read while a menu is open ends the menu, then closes the window,
// whichever window's menu it is.  Carried out inside the menu's run, the request closed the
// window and left the menu on the screen, holding the pointer and the keyboard.
TEST_F(MenusEndToEnd, AToolWindowsCloseRequestWithAMenuOpenEndsTheMenuAndClosesTheWindowWithoutAManager) {
  CloseRequestsWithAMenuOpen(std::nullopt);
}
TEST_F(MenusEndToEnd, AToolWindowsCloseRequestWithAMenuOpenEndsTheMenuAndClosesTheWindowUnderOpenbox) {
  CloseRequestsWithAMenuOpen(Manager::kOpenbox);
}
#endif

}  // namespace
