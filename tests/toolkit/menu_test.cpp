// menu_test.cpp - menu templates, popup sizes and popup input logic, menu bar layout and
// keys, without a display (the window layer's headless mode).
#include "toolkit/menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

const int g_headless = (PlatTestSetHeadless(1), 0);

// A message of the window's own input, as the program reads it.
void PostTo(PlatWindow* window, int kind, int32_t x, int32_t y, uint16_t key, uint32_t ch) {
  PlatMsg m;
  m.kind = kind;
  m.window = window;
  m.x = x;
  m.y = y;
  m.key = key;
  m.ch = ch;
  PlatPostMessage(m);
}

// A "File" menu of items A (2) and B (3) whose template comes from a provider asked each time
// the menu opens; *opened counts the asks.
int32_t AddCountedFile(CFgUIMenuBar* bar, int* opened) {
  return bar->AddMenu(L"File", nullptr,
                      [](void* count) -> const wchar_t* {
                        ++*static_cast<int*>(count);
                        return L"A\t2\nB\t3\n";
                      },
                      opened);
}

std::wstring Describe(const CFgUIMenu& m) {
  std::wstring s;
  for (uint64_t i = 0; i < m.m_count; ++i) {
    s += m.m_items[i].label;
    s += L"=" + std::to_wstring(m.m_items[i].id);
    if (m.m_items[i].submenu) s += L"{" + Describe(*m.m_items[i].submenu) + L"}";
    s += L";";
  }
  return s;
}

TEST(MenuTest, Templates) {
  (void)g_headless;
  struct Case {
    const wchar_t* text;
    int ok;
    const wchar_t* items;
    int64_t widest;
  } cases[] = {
      {L"A\t1\nB\t{C\t2\n}\n", 1, L"A=1;B=-1{C=2;};", 2},
      {L"Save image\t1\n", 1, L"Save image=1;", 10},
      {L"A\t1", 0, L"", 0},
      {L"A\t", 0, L"", 0},
      {L"A\t{B\t1\n", 0, L"", 0},
      {L"A\t{B\t1\n}", 0, L"", 0},
      {L"A\t{B\t{C\t3\n}x\n}junk\nD\t4\n", 1, L"A=-1{B=-1{C=3;};};D=4;", 2},
      {L"Off\t-5\nOn\t7 trailing\n", 1, L"Off=-2;On=7;", 3},
      {L"A\t1\nrest without a tab", 1, L"A=1;", 1},
      {L"A\t1\n}B\t2\n", 1, L"A=1;", 1},
      {L"", 1, L"", 0},
      {L"日本語\t3\n", 1, L"日本語=3;", 6},
      {L"X\tabc\n", 1, L"X=0;", 1},
      {L"Big\t99999999999999999999\n", 1, L"Big=2147483647;", 3},
  };
  for (const Case& c : cases) {
    CFgUIMenuCtrl root;
    CFgUIMenu m(&root, nullptr);
    EXPECT_EQ(m.Parse(c.text, nullptr), c.ok) << c.text;
    EXPECT_EQ(Describe(m), c.items) << c.text;
    EXPECT_EQ(m.m_widest, c.widest) << c.text;
  }
  CFgUIMenuCtrl root;
  CFgUIMenu m(&root, nullptr);
  EXPECT_EQ(m.Parse(nullptr, nullptr), 0);
  EXPECT_EQ(FgPopupMenu(L"A\t1", 10, 10, nullptr, nullptr, 0), -1);
}

TEST(MenuTest, PopupSize) {
  CFgUIMenuCtrl root;
  CFgUIMenu m(&root, nullptr);
  ASSERT_EQ(m.Parse(L"abcdef\t1\nab\t2\nabc\t3\n", nullptr), 1);
  m.Measure();
  EXPECT_EQ(m.m_width, 52);
  EXPECT_EQ(m.m_height, 56);
  struct Hit {
    int x, y, item;
  } hits[] = {{2, 2, 0}, {49, 17, 0}, {10, 18, -1}, {10, 19, -1}, {10, 20, 1},
              {10, 53, 2}, {10, 54, -1}, {1, 5, -1}, {50, 5, -1}};
  for (const Hit& h : hits) EXPECT_EQ(m.ItemAt(h.x, h.y), h.item) << h.x << "," << h.y;
}

// Drives a shown menu tree directly: the popup input without the message loop.
TEST(MenuTest, PopupInput) {
  CFgUIMenuCtrl root;
  CFgUIMenu* top = new CFgUIMenu(&root, nullptr);
  root.m_top = top;
  root.m_upCloses = 1;
  ASSERT_EQ(top->Parse(L"A\t1\nB\t{C\t2\nD\t-1\n}\nE\t-3\n", nullptr), 1);
  ASSERT_EQ(top->Show(100, 100, nullptr, -1), 1);
  root.m_active = top;
  CFgUIMenu* sub = top->m_items[1].submenu;
  int p = top->m_pitch;

  top->SetKeyFlags(FgKeyDown);
  top->OnKeyStateChanged();
  EXPECT_EQ(top->m_highlight, 0);
  EXPECT_EQ(root.m_chosen, 1);
  top->OnKeyStateChanged();
  EXPECT_EQ(root.m_chosen, -1);  // a submenu item chooses nothing
  top->SetKeyFlags(FgKeyRight);
  top->OnKeyStateChanged();
  EXPECT_EQ(top->GetKeyFlags() & FgKeyRight, 0);
  EXPECT_EQ(root.m_active, sub);
  EXPECT_EQ(sub->m_highlight, 0);
  EXPECT_EQ(root.m_chosen, 2);
  top->SetKeyFlags(FgKeyLeft);
  sub->OnKeyStateChanged();
  EXPECT_EQ(root.m_active, top);
  EXPECT_EQ(root.m_chosen, -1);
  EXPECT_EQ(sub->m_visible, 0);

  // Mouse: the disabled item E highlights but cannot be chosen.
  top->OnMouseMove(5, 2 + 2 * p + 3);
  EXPECT_EQ(top->m_highlight, 2);
  EXPECT_EQ(root.m_chosen, -1);
  top->OnLButtonUp(5, 2 + 2 * p + 3);
  EXPECT_EQ(root.m_done, 0);
  // Release on B opens the submenu with nothing highlighted; D is disabled.
  top->OnMouseMove(5, 2 + p + 3);
  top->OnLButtonUp(5, 2 + p + 3);
  EXPECT_EQ(root.m_active, sub);
  EXPECT_EQ(sub->m_highlight, -1);
  sub->OnMouseMove(5, 2 + p + 3);
  EXPECT_EQ(root.m_chosen, -1);
  sub->OnChar(10);
  EXPECT_EQ(root.m_done, 0);
  // A press inside the parent menu leaves everything open; its release goes to the parent.
  int32_t px = int32_t(top->m_x - sub->m_x + 5), py = int32_t(top->m_y - sub->m_y + 3);
  sub->OnLButtonDown(px, py);
  EXPECT_EQ(root.m_done, 0);
  sub->OnLButtonUp(px, py);
  EXPECT_EQ(root.m_active, top);
  EXPECT_EQ(root.m_done, 1);
  EXPECT_EQ(root.m_chosen, 1);

  // Up at the first item of the top menu closes with -1; so does Escape and a click
  // outside every menu.
  const char* closers[] = {"up", "escape", "outside"};
  for (const char* how : closers) {
    root.m_done = 0;
    top->Show(100, 100, nullptr, 0);
    root.m_active = top;
    root.m_chosen = 1;
    if (std::string(how) == "up") {
      top->SetKeyFlags(FgKeyUp);
      top->OnKeyStateChanged();
    } else if (std::string(how) == "escape") {
      top->OnChar(27);
    } else {
      top->OnLButtonDown(-30, 5);
    }
    EXPECT_EQ(root.m_done, 1) << how;
    EXPECT_EQ(root.m_chosen, -1) << how;
    EXPECT_EQ(top->m_visible, 0) << how;
  }
  top->SetKeyFlags(0);
  delete top;
}

// A click needs no move before it: the pointer may have come to rest on the item before the
// menu opened, or its move may have been reported to the parent menu, whose grab was still
// in force while the submenu was being shown.  Such input reaches the active menu at the
// same desktop point, and a press or release on an item highlights it first.
TEST(MenuTest, AClickChoosesTheItemUnderItWhereverTheMovesWent) {
  CFgUIMenuCtrl root;
  CFgUIMenu* top = new CFgUIMenu(&root, nullptr);
  root.m_top = top;
  ASSERT_EQ(top->Parse(L"A\t1\nB\t{C\t2\nD\t3\n}\n", nullptr), 1);
  ASSERT_EQ(top->Show(100, 100, nullptr, -1), 1);
  root.m_active = top;
  CFgUIMenu* sub = top->m_items[1].submenu;
  const int p = top->m_pitch;

  // B clicked with no move: its submenu opens.
  top->OnLButtonDown(5, 2 + p + 3);
  top->OnLButtonUp(5, 2 + p + 3);
  ASSERT_EQ(root.m_active, sub);
  ASSERT_EQ(root.m_done, 0);
  // D clicked while the moves and the click were still reported to the top menu.
  const int32_t x = int32_t(sub->m_x - top->m_x + 5), y = int32_t(sub->m_y - top->m_y + 2 + p + 3);
  top->OnMouseMove(x, y);
  EXPECT_EQ(sub->m_highlight, 1);
  top->OnLButtonDown(x, y);
  top->OnLButtonUp(x, y);
  EXPECT_EQ(root.m_done, 1);
  EXPECT_EQ(root.m_chosen, 3);
  delete top;
}

// While a menu runs, input the program read for another window (queued before the popup took
// the pointer and the keyboard: the next clicks of a quick user, keys typed at once) is the
// run's, at the same desktop point; a close request for another window ends the run and is
// carried out after it.  A click that closes the menu on its title opens nothing with its
// release, whether the pointer moved between the two or not.  Each row posts its messages for
// the bar's window, a click on the title first, and pumps them all: one run at a time reads
// them, and the pump ends.
//
// The pump only peeks, so the one loop that waits for messages here is a run's: a run about to
// wait has taken every message posted (they come from nowhere else) and is still open.  It
// would wait for ever; the test fails at once, closes it and wakes its loop.
CFgUIMenuCtrl* g_run = nullptr;  // the run under way, given by the hook as its popup shows

void RunWaitsWithAllTaken() {
  ADD_FAILURE() << "a menu stayed open after all the input";
  if (g_run) g_run->m_top->CloseAll();
  PlatMsg wake;
  wake.kind = PlatMsgUser;
  PlatPostMessage(wake);
}

TEST(MenuTest, TheRunTakesWhatTheProgramReadForItsOtherWindows) {
  FgSetPopupMenuHook([](CFgUIMenuCtrl* root) { g_run = root; });
  PlatTestSetBeforeWait(RunWaitsWithAllTaken);
  // A title click whose release lies a pixel or two from its press: the pointer moves between.
  // kBesideClick: a click on the bar right of every title; kDownHeld: Down pressed (again: the
  // key's repeat), kDownReleased: let go.
  enum Step { kTitleClick, kTitleClickMoving, kTitleClickMovingDown, kItemClick, kBesideClick, kDown, kDownHeld,
              kDownReleased, kRight, kEnter, kSpace, kEscape, kCloseRequest };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int opened;                   // how many times the menu opened
    std::vector<int32_t> chosen;  // what reached the bar's callback, in order
    bool closed;                  // the bar's window is gone at the end
    bool barFocused = false;      // the bar has the keyboard at the start (its first title lit)
  } cases[] = {
      {"a click on an item read for the window chooses it", {kTitleClick, kItemClick}, 1, {2}, false},
      {"a second click on the title closes the menu, a third opens it", {kTitleClick, kTitleClick, kTitleClick, kEscape},
       2, {}, false},
      {"keys read for the window drive the menu", {kTitleClick, kDown, kDown, kEnter}, 1, {3}, false},
      {"a click, its menu closed, then a click on an item of nothing",
       {kTitleClick, kTitleClick, kItemClick, kTitleClick, kItemClick}, 2, {2}, false},
      {"a close request ends the menu, then closes the window", {kTitleClick, kCloseRequest}, 1, {}, true},
      {"a closing click on the title that moves a pixel before its release opens nothing",
       {kTitleClick, kTitleClickMoving}, 1, {}, false},
      {"a closing click on the title that moves two pixels down before its release opens nothing",
       {kTitleClick, kTitleClickMovingDown}, 1, {}, false},
      {"a moving click opens the closed menu, the next moving one closes it, the third opens it",
       {kTitleClickMoving, kTitleClickMoving, kTitleClickMovingDown, kEscape}, 2, {}, false},
      {"Down on the focused bar opens the menu at its first item", {kDown, kEnter}, 1, {2}, false, true},
      {"Enter on the focused bar opens the menu at its first item", {kEnter, kDown, kEnter}, 1, {3}, false, true},
      {"Space on the focused bar opens the menu at its first item", {kSpace, kEnter}, 1, {2}, false, true},
      {"the bar gives up the keyboard once its menu has closed", {kEnter, kEscape, kEnter, kDown}, 1, {}, false, true},
      {"a held Down opens the menu at its first item and its repeat moves on",
       {kDownHeld, kDownHeld, kDownReleased, kEnter}, 1, {3}, false, true},
      {"a click on the bar beside every title takes the keyboard from it", {kBesideClick, kRight, kEnter, kDown}, 0, {},
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFgUIDialog dlg;
    CFgUIMenuBar bar;
    int opened = 0;
    ASSERT_EQ(AddCountedFile(&bar, &opened), 0);
    std::vector<int32_t> chosen;
    bar.m_user = &chosen;
    bar.m_callback = [](CFgUIMenuBar*, void* user, int32_t menu, int32_t id) {
      if (menu == 0) static_cast<std::vector<int32_t>*>(user)->push_back(id);
    };
    dlg.AddChild(&bar);
    ASSERT_EQ(dlg.Create(0, 0, 300, 200, L"bar", FgStyleDialog, nullptr), 1);
    if (c.barFocused) dlg.SetFocus(&bar);
    // The popup of "File" lies below its title: its first item's middle, in the window's pixels.
    const int32_t s = int32_t(bar.m_fontSize);
    const int32_t itemX = 8 + bar.m_menus[0].first + 5, itemY = s + 8 + 2 + s / 2;
    auto post = [&](int kind, int32_t x = 0, int32_t y = 0, uint16_t key = 0, uint32_t ch = 0) {
      PostTo(dlg.GetWindow(), kind, x, y, key, ch);
    };
    const uint64_t before = PlatMessagesTaken();
    uint64_t posted = 0;
    for (Step step : c.steps) {
      // A close request is taken twice: by the run, then by the loop that carries it out.
      posted += step == kTitleClick || step == kItemClick || step == kBesideClick ? 3
                : step == kTitleClickMoving || step == kTitleClickMovingDown ? 4
                : step == kDown || step == kRight || step == kCloseRequest   ? 2
                                                                             : 1;
      switch (step) {
        case kTitleClick:
        case kItemClick:
        case kBesideClick: {
          const int32_t x = step == kTitleClick  ? 8 + bar.m_menus[0].first + 4
                            : step == kItemClick ? itemX
                                                 : 8 + bar.m_menus[0].last + 20;
          const int32_t y = step == kItemClick ? itemY : 5;
          post(PlatMsgMouseMove, x, y);
          post(PlatMsgLButtonDown, x, y);
          post(PlatMsgLButtonUp, x, y);
          break;
        }
        case kTitleClickMoving:
        case kTitleClickMovingDown: {
          const int32_t x = 8 + bar.m_menus[0].first + 4, y = 5;
          const int32_t x1 = step == kTitleClickMoving ? x + 1 : x, y1 = step == kTitleClickMoving ? y : y + 2;
          post(PlatMsgMouseMove, x, y);
          post(PlatMsgLButtonDown, x, y);
          post(PlatMsgMouseMove, x1, y1);
          post(PlatMsgLButtonUp, x1, y1);
          break;
        }
        case kDown:
          post(PlatMsgKeyDown, 0, 0, 40);
          post(PlatMsgKeyUp, 0, 0, 40);
          break;
        case kDownHeld: post(PlatMsgKeyDown, 0, 0, 40); break;
        case kDownReleased: post(PlatMsgKeyUp, 0, 0, 40); break;
        case kRight:
          post(PlatMsgKeyDown, 0, 0, 39);
          post(PlatMsgKeyUp, 0, 0, 39);
          break;
        case kEnter: post(PlatMsgChar, 0, 0, 0, 13); break;
        case kSpace: post(PlatMsgChar, 0, 0, 0, 32); break;
        case kEscape: post(PlatMsgChar, 0, 0, 0, 27); break;
        case kCloseRequest: post(PlatMsgClose); break;
      }
    }
    EXPECT_EQ(FgPumpMessages(), 1);
    EXPECT_EQ(PlatMessagesTaken(), before + posted);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(dlg.GetWindow() == nullptr, c.closed);
    EXPECT_EQ(bar.m_pressed, 0);
    dlg.SetKeyFlags(0);
    g_run = nullptr;
  }
  PlatTestSetBeforeWait(nullptr);
  FgSetPopupMenuHook(nullptr);
}

// Keys, right clicks and clicks reported to another menu of the tree, each row on a fresh tree:
// A (1), B with the submenu C (2), D (3), E disabled, F (4).  A mouse step names the menu its
// input was reported to and the menu and item whose middle it lies on (item -1: left of every
// menu; -2: the gap below the item's row, item 0).
TEST(MenuTest, KeysAndClicksOfAShownTree) {
  enum Act { kDown, kUp, kRight, kLeft, kEnter, kSpace, kMove, kPress, kRelease, kRightRelease };
  struct Step {
    Act act;
    int to = 0, on = 0, item = 0;  // mouse: reported to menu `to` (0 top, 1 sub), at menu `on`'s item
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int done, chosen, active, topHighlight, subShown;
    uint16_t keysLeft;  // of Left and Right, what the menus left set for the next key handler
  } cases[] = {
      {"Down stops at the last item", {{kDown}, {kDown}, {kDown}, {kDown}, {kDown}}, 0, 4, 0, 3, 0, 0},
      {"Up goes back an item", {{kDown}, {kDown}, {kUp}}, 0, 1, 0, 0, 0, 0},
      {"Up at a submenu's first item leaves the run open", {{kDown}, {kDown}, {kRight}, {kUp}}, 0, 2, 1, 1, 1, 0},
      {"Left in a submenu goes back to its parent and is taken", {{kDown}, {kDown}, {kRight}, {kLeft}}, 0, -1, 0, 1,
       0, 0},
      {"Left in the top menu is left for others", {{kDown}, {kLeft}}, 0, 1, 0, 0, 0, FgKeyLeft},
      {"Right on an item without a submenu is left for others", {{kDown}, {kRight}}, 0, 1, 0, 0, 0, FgKeyRight},
      {"Enter on a submenu item opens it with nothing highlighted", {{kDown}, {kDown}, {kEnter}}, 0, -1, 1, 1, 1, 0},
      {"Space chooses as Enter does", {{kDown}, {kSpace}}, 1, 1, 0, 0, 0, 0},
      {"Enter on a disabled item does nothing", {{kDown}, {kDown}, {kDown}, {kEnter}}, 0, -1, 0, 2, 0, 0},
      {"a right click on the top menu ends the run with the item chosen so far",
       {{kDown}, {kRightRelease, 0, 0, 3}}, 1, 1, 0, -1, 0, 0},
      {"a right click on a submenu closes it alone", {{kDown}, {kDown}, {kRight}, {kRightRelease, 1, 1, 1}}, 0, -1, 0, 1,
       0, 0},
      {"a right click reported to the top menu goes to its open submenu",
       {{kDown}, {kDown}, {kRight}, {kRightRelease, 0, 1, 1}}, 0, -1, 0, 1, 0, 0},
      {"a press reported to the top menu outside every menu closes them all",
       {{kDown}, {kDown}, {kRight}, {kPress, 0, 0, -1}}, 1, -1, 1, -1, 0, 0},
      {"a press on an item and its release in the gap below choose it", {{kPress, 0, 0, 0}, {kRelease, 0, 0, -2}}, 1, 1,
       0, 0, 0, 0},
      {"a release on another item than the press chooses the release's", {{kPress, 0, 0, 0}, {kRelease, 0, 0, 3}}, 1, 4,
       0, 3, 0, 0},
      {"a release in an item's gap with nothing highlighted leaves the run open", {{kRelease, 0, 0, -2}}, 0, -1, 0, -1,
       0, 0},
      {"a release on the parent's disabled item closes the submenu and leaves the run open",
       {{kDown}, {kDown}, {kRight}, {kRelease, 1, 0, 2}}, 0, -1, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFgUIMenuCtrl root;
    CFgUIMenu* top = new CFgUIMenu(&root, nullptr);
    root.m_top = top;
    root.m_upCloses = 1;
    ASSERT_EQ(top->Parse(L"A\t1\nB\t{C\t2\nD\t3\n}\nE\t-3\nF\t4\n", nullptr), 1);
    ASSERT_EQ(top->Show(100, 100, nullptr, -1), 1);
    root.m_active = top;
    CFgUIMenu* sub = top->m_items[1].submenu;
    CFgUIMenu* menus[2] = {top, sub};
    const int p = top->m_pitch;
    for (const Step& st : c.steps) {
      uint16_t key = 0;
      switch (st.act) {
        case kDown: key = FgKeyDown; break;
        case kUp: key = FgKeyUp; break;
        case kRight: key = FgKeyRight; break;
        case kLeft: key = FgKeyLeft; break;
        default: break;
      }
      if (key) {
        top->SetKeyFlags(key);
        root.m_active->OnKeyStateChanged();
        continue;
      }
      if (st.act == kEnter || st.act == kSpace) {
        root.m_active->OnChar(st.act == kEnter ? 10 : 32);
        continue;
      }
      // The point in desktop pixels, then in the client pixels of the menu it was reported to.
      const CFgUIMenu* on = menus[st.on];
      const int64_t dx = on->m_x + (st.item == -1 ? -30 : 5);
      const int64_t dy = on->m_y + (st.item == -2 ? 2 + p - 1 : 2 + std::max(st.item, 0) * p + 3);
      CFgUIMenu* to = menus[st.to];
      const int32_t x = int32_t(dx - to->m_x), y = int32_t(dy - to->m_y);
      if (st.act == kMove) to->OnMouseMove(x, y);
      else if (st.act == kPress) to->OnLButtonDown(x, y);
      else if (st.act == kRelease) to->OnLButtonUp(x, y);
      else to->OnRButtonUp(x, y);
    }
    EXPECT_EQ(root.m_done, c.done);
    EXPECT_EQ(root.m_chosen, c.chosen);
    EXPECT_EQ(root.m_active, menus[c.active]);
    EXPECT_EQ(top->m_highlight, c.topHighlight);
    EXPECT_EQ(sub->m_visible, c.subShown);
    EXPECT_EQ(top->GetKeyFlags() & (FgKeyLeft | FgKeyRight), c.keysLeft);
    top->SetKeyFlags(0);
    delete top;
  }
}

// One run at a time: a menu asked for while one runs (from a handler the run dispatched to)
// opens nothing and gives -1 at once; a run that opened would take the input meant for the one
// under way.
TEST(MenuTest, AMenuAskedForWhileOneRunsOpensNothing) {
  static CFgUIMenuCtrl* outer = nullptr;
  static int32_t inner = 0;
  static int innerRuns = 0;
  outer = nullptr;
  innerRuns = 0;
  FgSetPopupMenuHook([](CFgUIMenuCtrl* root) {
    if (!outer) {
      outer = root;
      inner = FgPopupMenu(L"X\t9\n", 10, 10, nullptr, nullptr, 0);
      root->m_top->CloseAll();
    } else if (root != outer) {
      ++innerRuns;  // it opened: end it with its first item (9)
      root->m_done = 1;
    }
  });
  EXPECT_EQ(FgPopupMenu(L"A\t1\n", 10, 10, nullptr, nullptr, 0), -1);
  EXPECT_EQ(inner, -1);
  EXPECT_EQ(innerRuns, 0);
  FgSetPopupMenuHook(nullptr);
}

// Shift, Ctrl and the arrows pressed or let go of on the window under a popup while its run
// reads the keyboard: once the run ends, the window holds the keys as the user does.  (The
// run takes such keys for its menu, whose handlers move the held keys; none reaches the window's
// own handlers.)  Each row: the keys pressed on the window before the popup, those pressed or
// let go of while it runs, and Escape, which closes it.
TEST(MenuTest, KeysPressedOrLetGoOfDuringARunAreHeldAsTheUserHoldsThem) {
  FgSetPopupMenuHook(nullptr);
  PlatTestSetBeforeWait(RunWaitsWithAllTaken);
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint16_t>> before, during;  // (PlatMsgKeyDown or PlatMsgKeyUp, key)
    uint16_t held;
  } const cases[] = {
      {"Right let go of", {{PlatMsgKeyDown, 39}}, {{PlatMsgKeyUp, 39}}, 0},
      {"Shift let go of", {{PlatMsgKeyDown, 16}}, {{PlatMsgKeyUp, 16}}, 0},
      {"Ctrl pressed", {}, {{PlatMsgKeyDown, 17}}, FgKeyCtrl},
      {"Shift held throughout", {{PlatMsgKeyDown, 16}}, {}, FgKeyShift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFgUIDialog dlg;
    ASSERT_EQ(dlg.Create(0, 0, 300, 200, L"under a popup", FgStyleDialog, nullptr), 1);
    dlg.SetKeyFlags(0);
    for (const auto& [kind, key] : c.before) PostTo(dlg.GetWindow(), kind, 0, 0, key, 0);
    EXPECT_EQ(FgPumpMessages(), 1);
    for (const auto& [kind, key] : c.during) PostTo(dlg.GetWindow(), kind, 0, 0, key, 0);
    PostTo(dlg.GetWindow(), PlatMsgChar, 0, 0, 0, 27);
    EXPECT_EQ(FgPopupMenu(L"A\t1\nB\t2\n", 30, 30, nullptr, &dlg, 0), -1);
    EXPECT_EQ(dlg.GetKeyFlags() & (FgKeyShift | FgKeyCtrl | FgKeyLeft | FgKeyRight | FgKeyUp | FgKeyDown), c.held);
    dlg.SetKeyFlags(0);
  }
  PlatTestSetBeforeWait(nullptr);
}

// The quit message read while a menu runs ends it with nothing chosen, whatever was highlighted,
// and tells the program's loops to end.
TEST(MenuTest, TheQuitMessageEndsTheRunWithNothingChosen) {
  QuitRequested = 0;
  PlatPostQuit();
  EXPECT_EQ(FgPopupMenu(L"A\t1\nB\t2\n", 10, 10, nullptr, nullptr, 1), -1);
  EXPECT_EQ(QuitRequested, 1);
  QuitRequested = 0;
}

// A bar whose window the program locked while it works (EnableAll(0), as the main screen's lock
// does) opens nothing, whoever asks: its popup's loop would run inside the work's message pump
// and hold the work until it closed.  Input read for the locked window (a click on the title;
// Down, Enter and Space on a bar that had the keyboard) never reaches the bar, and the bar asked
// for its menu all the same, by the pointer or from the keyboard, opens nothing either.
// Unlocked, the same click opens the menu.
TEST(MenuTest, ABarLockedWithItsWindowOpensNothing) {
  // A run that opens is closed as it shows.
  FgSetPopupMenuHook([](CFgUIMenuCtrl* root) {
    g_run = root;
    root->m_top->CloseAll();
  });
  PlatTestSetBeforeWait(RunWaitsWithAllTaken);
  CFgUIDialog dlg;
  CFgUIMenuBar bar;
  int opened = 0;
  ASSERT_EQ(AddCountedFile(&bar, &opened), 0);
  dlg.AddChild(&bar);
  ASSERT_EQ(dlg.Create(0, 0, 300, 200, L"bar", FgStyleDialog, nullptr), 1);
  auto post = [&](int kind, int32_t x = 0, int32_t y = 0, uint16_t key = 0, uint32_t ch = 0) {
    PostTo(dlg.GetWindow(), kind, x, y, key, ch);
  };
  const int32_t x = 8 + bar.m_menus[0].first + 4, y = 5;
  auto titleClick = [&] {
    post(PlatMsgMouseMove, x, y);
    post(PlatMsgLButtonDown, x, y);
    post(PlatMsgLButtonUp, x, y);
  };
  dlg.SetFocus(&bar);
  dlg.EnableAll(0);
  titleClick();
  post(PlatMsgKeyDown, 0, 0, 40);
  post(PlatMsgKeyUp, 0, 0, 40);
  post(PlatMsgChar, 0, 0, 0, 13);
  post(PlatMsgChar, 0, 0, 0, 32);
  EXPECT_EQ(FgPumpMessages(), 1);
  EXPECT_EQ(opened, 0) << "input read for the locked window opened the menu";
  bar.OpenMenu(0, 0);
  bar.OpenMenu(0, 1);
  EXPECT_EQ(opened, 0) << "the locked bar opened its menu when asked";
  dlg.EnableAll(1);
  const int before = opened;
  titleClick();
  EXPECT_EQ(FgPumpMessages(), 1);
  EXPECT_EQ(opened, before + 1) << "the unlocked bar's title click opened no menu";
  g_run = nullptr;
  PlatTestSetBeforeWait(nullptr);
  FgSetPopupMenuHook(nullptr);
}

TEST(MenuTest, BarTitlesAndKeys) {
  CFgUIDialog dlg;
  CFgUIMenuBar bar;
  EXPECT_EQ(bar.AddMenu(L"", L"A\t1\n", nullptr, nullptr), -1);
  EXPECT_EQ(bar.AddMenu(nullptr, L"A\t1\n", nullptr, nullptr), -1);
  EXPECT_EQ(bar.AddMenu(L"File", L"A\t1\n", nullptr, nullptr), 0);
  EXPECT_EQ(bar.AddMenu(L"表示", nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(bar.AddMenu(L"Config", L"A\t1\n", nullptr, nullptr), 2);
  dlg.AddChild(&bar);
  ASSERT_EQ(dlg.Create(0, 0, 300, 200, L"bar", FgStyleDialog, nullptr), 1);
  // s = 14, h = 7: "File" 28, "表示" 28, "Config" 42.
  EXPECT_EQ(bar.m_barHeight, 22);
  EXPECT_STREQ(bar.m_titleLine, L"File  表示  Config");
  struct Span {
    int first, last;
  } spans[] = {{0, 27}, {42, 69}, {84, 125}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bar.m_menus[i].first, spans[i].first) << i;
    EXPECT_EQ(bar.m_menus[i].last, spans[i].last) << i;
  }
  struct Move {
    int x, y, highlight;
  } moves[] = {{8, 5, 0}, {35, 5, 0}, {36, 5, -1}, {50, 5, 1}, {133, 21, 2}, {133, 22, -1}};
  for (const Move& m : moves) {
    bar.OnMouseMove(m.x, m.y);
    EXPECT_EQ(bar.m_highlight, m.highlight) << m.x << "," << m.y;
  }
  dlg.SetFocus(&bar);
  EXPECT_EQ(bar.m_highlight, 0);
  struct Key {
    uint16_t flags;
    int highlight;
  } keys[] = {{FgKeyLeft, 2}, {FgKeyRight, 0}, {FgKeyRight, 1}, {FgKeyRight, 2}, {FgKeyRight, 0}};
  for (const Key& k : keys) {
    dlg.SetKeyFlags(k.flags);
    bar.OnKeyStateChanged();
    EXPECT_EQ(bar.m_highlight, k.highlight);
  }
  dlg.SetKeyFlags(0);
  dlg.SetFocus(nullptr);
  EXPECT_EQ(bar.m_highlight, -1);
  dlg.Redraw();
  EXPECT_EQ(bar.m_width, 300);
  EXPECT_EQ(bar.m_height, 22);
  bar.ClearMenus();
  EXPECT_EQ(bar.m_menuCount, 0);
}

// The main window's bar is rebuilt (a language switch) while the filter worker redraws the
// window: the titles and the title line the drawing reads must never be freed under it.
TEST(MenuTest, BarRebuiltWhileAnotherThreadRedraws) {
  CFgUIDialog dlg;
  CFgUIMenuBar bar;
  bar.AddMenu(L"File", L"A\t1\n", nullptr, nullptr);
  dlg.AddChild(&bar);
  ASSERT_EQ(dlg.Create(0, 0, 300, 200, L"bar", FgStyleDialog, nullptr), 1);
  std::atomic<int> stop{0};
  std::thread worker([&] {
    while (!stop.load()) dlg.Redraw();
  });
  for (int i = 0; i < 3000; ++i) {
    bar.ClearMenus();
    bar.AddMenu(i % 2 ? L"File" : L"\x30D5\x30A1\x30A4\x30EB", L"A\t1\n", nullptr, nullptr);
    bar.AddMenu(L"View", nullptr, nullptr, nullptr);
  }
  stop = 1;
  worker.join();
  EXPECT_EQ(bar.m_menuCount, 2);
  EXPECT_STREQ(bar.m_titleLine, L"File  View");
}

}  // namespace
