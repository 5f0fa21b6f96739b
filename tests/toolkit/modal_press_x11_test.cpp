// modal_press_x11_test.cpp - a box or a popup shown while a press or a key is being handled, on
// a real X server, the input sent as another program's events to the windows (their whole
// input path: routing, focus, capture, the loops):
//  - the file chooser's name box holding a path that cannot be gone to, left by a press on OK
//    (or on a folder): the box "アクセスできません" shows inside the press; once it is answered
//    nothing of the chooser is pressed or holds the pointer, Cancel cancels, OK (a name typed
//    meanwhile) chooses, and the folder clicked is not gone to;
//  - the main window's close request while that box shows: the box, the chooser and the main
//    window go, and the chooser hands back nothing;
//  - a grid whose own press shows a box: the next press is a press again;
//  - a menu bar's popup opened by Enter, its item chosen by a click: one Space on a button
//    clicks it once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/require_display.h"
#include "tests/toolkit/toolkit_test_util.h"
#include "tests/toolkit/x11_test_util.h"
#include "toolkit/button.h"
#include "toolkit/cell.h"
#include "toolkit/filesel.h"
#include "toolkit/menu.h"
#include "toolkit/msgbox.h"

namespace {

using toolkittest::PumpUntil;
using toolkittest::Wide;

constexpr uint32_t kShift = 0xFFE1, kTab = 0xFF09, kReturn = 0xFF0D, kBackSpace = 0xFF08, kSpace = 0x20;
// A path in a folder that does not exist: the chooser cannot go to it.
constexpr const char* kBadPath = "/none-q/y";

void Send(CFgScreen* s, int kind, uint32_t detail, int32_t x = 0, int32_t y = 0) {
  ASSERT_NE(s->GetWindow(), nullptr);
  ASSERT_EQ(PlatTestSendInput(s->GetWindow(), kind, detail, x, y), 1);
}
void Click(CFgScreen* s, int32_t x, int32_t y) {
  Send(s, 0, 1, x, y);
  Send(s, 1, 1, x, y);
}
void ClickWidget(CFgScreen* s, const CFgUIObj& w) { Click(s, w.m_x + w.m_width / 2, w.m_y + w.m_height / 2); }
void Key(CFgScreen* s, uint32_t sym) {
  Send(s, 2, sym);
  Send(s, 3, sym);
}
void TypeKeys(CFgScreen* s, const char* text) {
  for (const char* p = text; *p; ++p) Key(s, uint32_t(uint8_t(*p)));
}

// ---- the file chooser with a box over it ----------------------------------------------------
//
// The UI thread's alone: the hooks set them, the loops' idle hook reads them.
struct ChooserRun {
  CFgFileSelectScreen* chooser = nullptr;
  int boxes = 0;
  int expectedBoxes = 1;
  std::function<void(CMsgboxScreen*)> onBox;          // the first box's answer
  std::function<void(CFgFileSelectScreen*)> afterBox;  // at the chooser's first wait after it
  bool afterBoxDone = false;
  bool closed = false;  // the watchdog closed the chooser
};
ChooserRun* g_run = nullptr;

void ChooserHook(CFgFileSelectScreen* c) {
  g_run->chooser = c;
  g_run->closed = false;
  // The path typed into the name box, then OK: the press on OK moves the focus, and the box
  // that the name box's leaving shows comes inside that press.
  ClickWidget(c, c->m_name);
  TypeKeys(c, kBadPath);
  ClickWidget(c, c->m_ok);
}

void BoxHook(CMsgboxScreen* box) {
  ++g_run->boxes;
  if (g_run->boxes > g_run->expectedBoxes) {
    ADD_FAILURE() << "box " << g_run->boxes << " showed, " << g_run->expectedBoxes
                  << " expected (a click after the first acted as OK, or a box opened although the program is to end)";
    ClickWidget(box, box->m_first);
    return;
  }
  if (g_run->onBox) g_run->onBox(box);
}

// Where the chooser's loop comes to wait: once after the box (the test's next steps), and when
// all is sent and the chooser is still open (it took its input and stayed; or the program is to
// end and it waits all the same) the test fails and the chooser is closed, so that the run goes
// on.
// The hook's input is all in the program's queue before the chooser's loop starts (it is sent
// through the server and waited for), so the loop comes to wait only once it has taken it all,
// or inside the box it shows.
void ChooserIdle() {
  ChooserRun* r = g_run;
  if (!r || !r->chooser || r->closed) return;
  if (r->boxes == 0 || r->boxes > r->expectedBoxes || QuitRequested || r->afterBoxDone) {
    if (r->boxes == 0) ADD_FAILURE() << "no box showed";
    else if (QuitRequested) ADD_FAILURE() << "the chooser waits on although the program is to end";
    else ADD_FAILURE() << "the chooser took all its input and stayed open";
    PlatMsg msg;
    msg.kind = PlatMsgClose;
    msg.window = r->chooser->GetWindow();
    PlatPostMessage(msg);
    r->closed = true;
    return;
  }
  r->afterBoxDone = true;
  if (r->afterBox) r->afterBox(r->chooser);
}

class ChooserBox : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    std::string tmpl = std::string(QV_TEST_OUT_DIR) + "/modalpress_XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back(0);
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    root_ = b.data();
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
    LastFolder[0] = 0;
    g_run = &run_;
    FgSetFileSelectHook(ChooserHook);
    FgSetMessageBoxHook(BoxHook);
    PlatTestSetBeforeWait(ChooserIdle);
  }
  void TearDown() override {
    PlatTestSetBeforeWait(nullptr);
    FgSetFileSelectHook(nullptr);
    FgSetMessageBoxHook(nullptr);
    g_run = nullptr;
    LastFolder[0] = 0;
    if (!root_.empty()) (void)!system(("rm -rf '" + root_ + "'").c_str());
  }
  int32_t Select(std::wstring* chosen, CFgScreen* parent = nullptr) {
    const std::wstring start = Wide(root_);
    FileSelectOptions o;
    o.startPath = start.c_str();
    wchar_t buf[kFgPathUnits] = {};
    const int32_t r = FgSelectFile(buf, kFgPathUnits, &o, parent);
    run_.chooser = nullptr;
    *chosen = buf;
    return r;
  }
  std::string root_;
  ChooserRun run_;
};

// The box answered by its OK, then (at the chooser's next wait) the state checked: no button is
// pressed and no control holds the capture; then what the user does next.  Without the mend the
// press on OK went on after the box (the box's loop had dropped its release): OK stayed pressed
// and held the pointer, and the next click anywhere in the chooser acted as OK: Cancel brought
// the box back, or, with a good name typed meanwhile, chose it.
TEST_F(ChooserBox, ABoxShownInsideAPressOnOkLeavesNothingPressed) {
  struct Case {
    const char* name;
    bool goodName;   // Shift+Tab to the name box, the path deleted, "good.png" typed
    bool cancel;     // then Cancel (else OK)
    int32_t result;  // what FgSelectFile hands back
  } const cases[] = {
      {"Cancel after the box", false, true, 0},
      {"a good name typed after the box, then Cancel", true, true, 0},
      {"a good name typed after the box, then OK", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_ = ChooserRun();
    run_.onBox = [](CMsgboxScreen* box) { ClickWidget(box, box->m_first); };
    run_.afterBox = [&](CFgFileSelectScreen* ch) {
      EXPECT_EQ(ch->m_ok.m_pressed, 0) << "OK stayed pressed";
      EXPECT_EQ(ch->m_captureChild, nullptr) << "a control holds the pointer";
      EXPECT_STREQ(ch->m_name.GetText(), L"/none-q/y");
      if (c.goodName) {
        Send(ch, 2, kShift);
        Key(ch, kTab);
        Send(ch, 3, kShift);
        for (int i = 0; i < 12; ++i) Key(ch, kBackSpace);
        TypeKeys(ch, "good.png");
      }
      ClickWidget(ch, c.cancel ? ch->m_cancel : ch->m_ok);
    };
    std::wstring chosen;
    EXPECT_EQ(Select(&chosen), c.result) << "chose " << std::string(chosen.begin(), chosen.end());
    if (c.result == 1) {
      EXPECT_EQ(chosen, Wide(root_) + L"/good.png");
    }
    EXPECT_EQ(run_.boxes, 1);
    EXPECT_TRUE(run_.afterBoxDone) << "the chooser never waited after the box";
    EXPECT_EQ(QuitRequested, 0);
  }
}

// The same box shown by a press on a folder of the list (the name box left for the list): the
// press is over with the box, and the folder clicked is not gone to afterwards.
TEST_F(ChooserBox, AFolderPressThatShowedABoxIsNotGoneToAfterIt) {
  run_.onBox = [](CMsgboxScreen* box) { ClickWidget(box, box->m_first); };
  std::wstring listed;
  run_.afterBox = [&](CFgFileSelectScreen* ch) {
    listed = ch->m_folder;
    ClickWidget(ch, ch->m_cancel);
  };
  // The list shows ".", "..", "sub", a row of 14 pixels each from one below its top: "sub".
  FgSetFileSelectHook([](CFgFileSelectScreen* c) {
    g_run->chooser = c;
    g_run->closed = false;
    ClickWidget(c, c->m_name);
    TypeKeys(c, kBadPath);
    Click(c, c->m_folders.m_x + 30, c->m_folders.m_y + 1 + 2 * 14 + 7);
  });
  std::wstring chosen;
  EXPECT_EQ(Select(&chosen), 0);
  EXPECT_EQ(run_.boxes, 1);
  EXPECT_EQ(listed, Wide(root_)) << "the folder clicked was gone to after the box";
}

// The main window's close request while the box shows over the chooser: the main window goes
// and its end's quit message ends the box; the chooser ends then too, choosing nothing, and no
// loop is left waiting.  Before, the chooser's loop waited on with the main window gone, and
// only its Cancel ended the program.
TEST_F(ChooserBox, TheMainWindowClosedWhileTheBoxShowsEndsTheChooser) {
  // The main screen of the loops (its destruction posts the quit message); never destroyed
  // before the process ends, as the loops remember it.
  static CFgScreen mainScreen;
  ASSERT_EQ(mainScreen.Create(10, 10, 200, 120, L"modal press main", 0, nullptr), 1);
  QuitRequested = 1;
  FgRunMessageLoop(&mainScreen);  // only registers it: the quit flag ends the loop at once
  QuitRequested = 0;
  run_.onBox = [](CMsgboxScreen*) {
    const uint64_t xid = PlatTestFindWindowByTitle(L"modal press main", int64_t(getpid()));
    ASSERT_NE(xid, 0u);
    ASSERT_EQ(PlatTestRequestClose(xid), 1);  // the window manager's close request
  };
  run_.afterBox = [](CFgFileSelectScreen*) { ADD_FAILURE() << "the chooser waited after the box"; };
  std::wstring chosen;
  EXPECT_EQ(Select(&chosen, &mainScreen), 0);
  EXPECT_EQ(QuitRequested, 1);
  EXPECT_EQ(mainScreen.GetWindow(), nullptr) << "the main window did not close";
  EXPECT_EQ(run_.boxes, 1);
  // Nothing more waits for the user once the program is to end: neither a chooser nor a box
  // opens.
  run_.expectedBoxes = 0;
  FgSetFileSelectHook([](CFgFileSelectScreen*) { ADD_FAILURE() << "a chooser opened although the program is to end"; });
  FileSelectOptions o;
  wchar_t buf[kFgPathUnits];
  EXPECT_EQ(FgSelectFile(buf, kFgPathUnits, &o, nullptr), 0);
  EXPECT_EQ(FgMessageBox(L"saved", L"confirmation", 1, nullptr), -1);
  QuitRequested = 0;
}

// ---- a grid whose own press shows a box -----------------------------------------------------

class GridDialog : public CFgUIDialog {
 public:
  GridDialog() {
    grid.SetRect(0, 0, 300, 200);
    probe.SetRect(10, 220, 80, 24);
    probe.SetText(L"probe");
    probe.m_callback = [](CFgUIButton*, void* user) { ++static_cast<GridDialog*>(user)->probes; };
    probe.m_user = this;
    AddChild(&grid);
    AddChild(&probe);
    grid.SetSize(3, 4, 0);
  }
  CFgUICell grid;
  CFgUIButton probe;
  int presses = 0, releases = 0, probes = 0;
};

// The grid's first press asks (a box with OK); its release goes to the box's loop.  Once the box
// is answered the grid is not left pressed: the next press on it is reported as a press, and its
// release as a release.  Before, the grid stayed pressed and took no press again.
TEST(GridPress, ABoxShownByTheGridsOwnPressEndsThatPress) {
  REQUIRE_DISPLAY();
  GridDialog d;
  d.grid.m_user = &d;
  d.grid.m_onPress = [](uint64_t, uint64_t, void* user) {
    GridDialog* g = static_cast<GridDialog*>(user);
    if (++g->presses == 1) FgMessageBox(L"the cell is locked", L"grid", 1, g);
  };
  d.grid.m_onRelease = [](uint64_t, uint64_t, void* user) { ++static_cast<GridDialog*>(user)->releases; };
  ASSERT_EQ(d.Create(60, 60, 320, 260, L"grid", FgStyleDialog, nullptr), 1);
  uint64_t column = 0, row = 0;
  ASSERT_TRUE(d.grid.HitTest(40, 30, &column, &row)) << "no cell at the point clicked";
  FgSetMessageBoxHook([](CMsgboxScreen* box) { ClickWidget(box, box->m_first); });
  Click(&d, d.grid.m_x + 40, d.grid.m_y + 30);
  ASSERT_TRUE(PumpUntil([&] { return d.presses == 1; }));
  FgSetMessageBoxHook(nullptr);
  EXPECT_EQ(d.grid.m_pressed, 0) << "the grid stayed pressed after the box";
  Click(&d, d.grid.m_x + 40, d.grid.m_y + 30);
  ClickWidget(&d, d.probe);  // read after the second click: the probe's click tells it was
  ASSERT_TRUE(PumpUntil([&] { return d.probes == 1; }));
  EXPECT_EQ(d.presses, 2) << "the second press on the grid was not taken";
  EXPECT_EQ(d.releases, 1);
  EXPECT_EQ(d.grid.m_pressed, 0);
}

// ---- a popup opened by a key ------------------------------------------------------------------

class BarDialog : public CFgUIDialog {
 public:
  BarDialog() {
    bar.AddMenu(L"File", L"Open\t1\nSave\t2\n", nullptr, nullptr);
    bar.m_callback = [](CFgUIMenuBar*, void* user, int32_t, int32_t id) { static_cast<BarDialog*>(user)->chosen = id; };
    bar.m_user = this;
    button.SetRect(20, 60, 100, 26);
    button.SetText(L"Go");
    button.m_callback = [](CFgUIButton*, void* user) { ++static_cast<BarDialog*>(user)->clicks; };
    button.m_user = this;
    probe.SetRect(140, 60, 100, 26);
    probe.SetText(L"probe");
    probe.m_callback = [](CFgUIButton*, void* user) { ++static_cast<BarDialog*>(user)->probes; };
    probe.m_user = this;
    AddChild(&bar);
    AddChild(&button);
    AddChild(&probe);
  }
  CFgUIMenuBar bar;
  CFgUIButton button, probe;
  int32_t chosen = -1;
  int clicks = 0, probes = 0;
};

// Tab to the bar, Enter: its popup opens inside the Enter's character, and the popup's run takes
// the Enter's release; an item is chosen by a click.  Then the button is clicked (one click) and
// Space is pressed once on it: one more click.  Before, the window took the Space for the repeat
// of the Enter it never saw released, sent a release and a press of its own ahead of the Space's
// character, and the button was clicked twice.
TEST(KeyPopup, AKeyThatOpenedAPopupLeavesNoKeyBehind) {
  REQUIRE_DISPLAY();
  BarDialog d;
  ASSERT_EQ(d.Create(80, 80, 300, 120, L"bar", FgStyleDialog, nullptr), 1);
  static bool clicked;
  clicked = false;
  FgSetPopupMenuHook([](CFgUIMenuCtrl* root) {
    if (clicked) return;  // once: the hook comes after every message of the run
    clicked = true;
    CFgUIMenu* top = root->m_top;
    int32_t y = 0;
    while (y < top->m_height && top->ItemAt(10, y) != 1) ++y;  // "Save"
    ASSERT_LT(y, top->m_height) << "no second item";
    Click(top, 10, y + 2);
  });
  Key(&d, kTab);
  Key(&d, kReturn);
  ASSERT_TRUE(PumpUntil([&] { return d.chosen == 2; }));
  FgSetPopupMenuHook(nullptr);
  ClickWidget(&d, d.button);
  ASSERT_TRUE(PumpUntil([&] { return d.clicks == 1; }));
  ASSERT_EQ(d.m_focusChild, &d.button);
  Key(&d, kSpace);
  ClickWidget(&d, d.probe);  // read after the Space
  ASSERT_TRUE(PumpUntil([&] { return d.probes == 1; }));
  EXPECT_EQ(d.clicks, 2) << "one Space clicked the button " << d.clicks - 1 << " times";
}

// ---- a press held as a box opens on its own -------------------------------------------------
//
// The grid pressed on a cell, or the menu bar on its title, when posted work shows a box (a
// worker's error): the release goes to the box's loop.  Once it is answered nothing of the
// press is left: the grid takes its next press as a press, and a release that reaches the bar
// without a press of its own (pressed beside every control, let go of over the title) opens no
// menu.  Before, neither held the capture, the box did not end their press, and the grid took no
// press again, and the bar opened its menu.

// Shows a box from posted work; its hook sends the release of the press held to the window
// (kept from it by the box's loop), then answers it.
struct BoxOnItsOwn {
  static inline CFgScreen* window = nullptr;
  static inline int32_t x = 0, y = 0;
  static void Show(CFgScreen* w, int32_t releaseX, int32_t releaseY) {
    window = w;
    x = releaseX;
    y = releaseY;
    FgSetMessageBoxHook([](CMsgboxScreen* box) {
      Send(window, 1, 1, x, y);
      ClickWidget(box, box->m_first);
    });
    bool shown = false;
    CFgUiTask task([](void* done) {
      FgMessageBox(L"failed", L"error", 1, window);
      *static_cast<bool*>(done) = true;
    }, &shown);
    task.Post();
    EXPECT_TRUE(PumpUntil([&] { return shown; })) << "the box was never answered";
    FgSetMessageBoxHook(nullptr);
  }
};

TEST(PressHeldAsABoxOpens, TheGridTakesItsNextPress) {
  REQUIRE_DISPLAY();
  GridDialog d;
  d.grid.m_user = &d;
  d.grid.m_onPress = [](uint64_t, uint64_t, void* user) { ++static_cast<GridDialog*>(user)->presses; };
  d.grid.m_onRelease = [](uint64_t, uint64_t, void* user) { ++static_cast<GridDialog*>(user)->releases; };
  ASSERT_EQ(d.Create(60, 60, 320, 260, L"grid", FgStyleDialog, nullptr), 1);
  Send(&d, 0, 1, d.grid.m_x + 40, d.grid.m_y + 30);
  ASSERT_TRUE(PumpUntil([&] { return d.presses == 1; }));
  BoxOnItsOwn::Show(&d, d.grid.m_x + 40, d.grid.m_y + 30);
  Click(&d, d.grid.m_x + 40, d.grid.m_y + 30);
  ClickWidget(&d, d.probe);  // read after the click
  ASSERT_TRUE(PumpUntil([&] { return d.probes == 1; }));
  EXPECT_EQ(d.presses, 2) << "the grid took its next press for none (still pressed)";
  EXPECT_EQ(d.releases, 1);
}

TEST(PressHeldAsABoxOpens, TheBarOpensNoMenuAfterIt) {
  REQUIRE_DISPLAY();
  BarDialog d;
  ASSERT_EQ(d.Create(80, 80, 300, 120, L"bar", FgStyleDialog, nullptr), 1);
  d.bar.SetRect(0, 0, 300, 24);
  static int popups;
  popups = 0;
  FgSetPopupMenuHook([](CFgUIMenuCtrl* root) {
    ++popups;
    root->m_top->CloseAll();
  });
  const int32_t titleX = 8 + (d.bar.m_menus[0].first + d.bar.m_menus[0].last) / 2, titleY = d.bar.m_barHeight / 2;
  Send(&d, 0, 1, titleX, titleY);
  ASSERT_TRUE(PumpUntil([&] { return d.bar.m_highlight == 0; }));
  BoxOnItsOwn::Show(&d, titleX, titleY);
  // Pressed beside every control, let go of over the title.
  Send(&d, 0, 1, 280, 110);
  Send(&d, 1, 1, titleX, titleY);
  ClickWidget(&d, d.probe);  // read after them
  ASSERT_TRUE(PumpUntil([&] { return d.probes == 1; }));
  FgSetPopupMenuHook(nullptr);
  EXPECT_EQ(popups, 0) << "a release without its press opened the menu";
}

}  // namespace
