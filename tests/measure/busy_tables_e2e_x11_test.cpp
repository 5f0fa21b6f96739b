// busy_tables_e2e_x11_test.cpp - the tools' result tables while the program works, driven as a
// user would with XTest, without a window manager and under openbox and metacity.  A save
// and a PIV run pump the UI thread's messages between scenes; a table left usable meanwhile
// opened its "File" menu inside that pump, and the work stood still as long as the menu was
// open (a CANCEL clicked then only closed the menu).  The tables are locked with the
// program's other windows while the work runs:
//  - File > Save multi file of a 40-picture sequence (numpy and OpenCV) with the TRACK DATA
//    table of 2D tracking, or the VECTOR DATA table of PIV, shown; the table's "File" title
//    clicked while the save runs (the program held as the click is made, so that it reads it
//    before the last scene): every file is written and the save says so, with no menu open;
//    after the save the title opens its menu again (test_out/e2e_busy_table_save_*.png);
//  - PIV's EXEC on that sequence with the VECTOR DATA table shown, the table's "File" title
//    clicked, and once the program has read that click, CANCEL: no menu opens, and the one
//    CANCEL ends the run (test_out/e2e_busy_table_piv_*.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/app/program_e2e.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
using Manager = qvtest::OwnXServer::Manager;

// argv[2] grey noise pictures of 200 x 150 as argv[1]/seq0001.png...: noise compresses slowly,
// so each scene of a save takes a while.
const char kNoise[] = R"(
import sys, numpy as np, cv2
rng = np.random.default_rng(7)
for k in range(int(sys.argv[2])):
    cv2.imwrite('%s/seq%04d.png' % (sys.argv[1], k + 1), rng.integers(0, 256, (150, 200), np.uint8))
)";
constexpr int kScenes = 40;

// File > Save multi file (its sixth item), its chooser, its progress box and the box at the end.
constexpr int kSaveNumberedY = kItemY0 + 5 * kItemStep;
constexpr const wchar_t* kSaveChooser =
    L"\x4FDD\x5B58\x3059\x308B\x30D5\x30A1\x30A4\x30EB\x540D\x3092\x9078\x629E";  // 保存するファイル名を選択
constexpr const wchar_t* kSaving = L"\x4FDD\x5B58\x4E2D";                        // 保存中
constexpr const wchar_t* kConfirm = L"\x78BA\x8A8D";                             // 確認

// A tool with a result table: its item in the Tool menu, its window's title, the tab title to
// click before DATA (none: 0), DATA, and the table's title.
struct TableTool {
  const char* name;
  int menuItem;
  const wchar_t* window;
  int pageX, pageY;
  int dataX, dataY;
  const wchar_t* table;
};
const TableTool kTrack2d = {"track2d", 6, L"2D\x8FFD\x8DE1", 0, 0, 40, 273, L"\x8FFD\x8DE1\x30C7\x30FC\x30BF"};
// PIV: the "result" page's title, DATA on it; EXEC at the same place on the "measure" page.
const TableTool kPiv = {"piv", 4, L"PIV", 58, 18, 112, 303, L"\x30D9\x30AF\x30C8\x30EB\x30C7\x30FC\x30BF"};
constexpr int kMeasurePageX = 23, kMeasurePageY = 18;

class BusyTablesEndToEnd : public ProgramTest {
 protected:
  BusyTablesEndToEnd() : ProgramTest("busy_tables_e2e") {}
  static std::string NameOf(std::optional<Manager> manager) {
    return manager ? qvtest::OwnXServer::Name(*manager) : "none";
  }
  // The sequence of scenes pictures in the folder seq (made once).
  void MakeSequence(const std::string& seq, int scenes) {
    if (access((seq + "/seq0001.png").c_str(), F_OK) == 0) return;
    ASSERT_EQ(mkdir(seq.c_str(), 0755), 0);
    ASSERT_EQ(Python(kNoise, "'" + seq + "' " + std::to_string(scenes)), "");
  }
  // The program under the manager with the sequence open, the tool's window and its table
  // shown, the table moved to the screen's lower right, clear of the other windows, and drawn
  // with its "File" title on top; *tool and *table: the windows.
  void OpenWithTable(std::optional<Manager> manager, const std::string& seq, int scenes, const TableTool& t,
                     uint64_t* tool, uint64_t* table) {
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    char last[32];
    std::snprintf(last, sizeof last, "/seq%04d.png", scenes);
    ASSERT_NO_FATAL_FAILURE(OpenNumberedSequence(seq + "/seq0001.png", seq + last));
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + t.menuItem * kItemStep, kToolMenuX + 20));
    *tool = x_.WaitWindow(t.window, pid_);
    ASSERT_NE(*tool, 0u) << Stderr();
    ASSERT_TRUE(WaitDrawn(*tool)) << "the tool window was never drawn";
    if (t.pageX) {
      ASSERT_TRUE(ClickToChange(*tool, t.pageX, t.pageY)) << "no page with DATA";
    }
    *table = ClickForWindow(*tool, t.dataX, t.dataY, t.table);
    ASSERT_NE(*table, 0u) << Stderr();
    int w = 0, h = 0;
    ASSERT_TRUE(x_.Size(*table, &w, &h));
    x_.MoveWindow(*table, 1280 - w - 8, 1024 - h - 8);
    // Drawn by the program, not only shown: a window mapped before it draws shows what lay
    // below it (the tool's window here), face and all.  Its "File" title in black, its grid
    // empty (no scene measured yet).
    ASSERT_TRUE(WaitUntil([&] { return Ink(*table, 0, 0, 80, 20) > 20 && Ink(*table, 0, 24, w, h - 24) == 0; }, 60000))
        << "the empty table was never drawn";
    ASSERT_TRUE(WaitUntil([&] { return x_.OnTop(*table, kFileMenuX, kMenuY); }, 60000))
        << "the table's menu strip is covered";
  }
  // How many dark pixels (as of black text) window w shows in the rectangle; -1 when off the
  // screen.
  int Ink(uint64_t w, int x, int y, int width, int height) {
    const std::vector<uint32_t> p = x_.Pixels(w, x, y, width, height);
    int dark = p.empty() ? -1 : 0;
    for (uint32_t c : p) dark += Red(c) < 80 && Green(c) < 80 && Blue(c) < 80;
    return dark;
  }
  // Until every click sent so far has come through to the program's queue (a manager may hold
  // the pointer's input until it has read each click): a move sent after them shows in the
  // pointer's place only once they have gone through.
  bool ClicksThrough(uint64_t w, int x, int y) {
    x_.MoveTo(w, x + 1, y);
    return WaitUntil([&] { return x_.PointerAt(w, x + 1, y); }, 60000);
  }
  // The table's "File" title opens its menu, and Escape closes it.
  void TableMenuWorks(uint64_t table) {
    ASSERT_TRUE(WaitNoPopup());
    x_.Click(table, kFileMenuX, kMenuY);
    ASSERT_TRUE(WaitPopup(table, 40, kItemY0)) << "the table's menu did not open";
    ASSERT_TRUE(x_.Key(XK_Escape));
    ASSERT_TRUE(WaitNoPopup()) << "the table's menu stayed after Escape";
  }

  void SaveWithTable(std::optional<Manager> manager, const TableTool& t) {
    const std::string seq = dir_ + "/in", out = dir_ + "/out_" + NameOf(manager) + "_" + t.name;
    ASSERT_NO_FATAL_FAILURE(MakeSequence(seq, kScenes));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    uint64_t tool = 0, table = 0;
    ASSERT_NO_FATAL_FAILURE(OpenWithTable(manager, seq, kScenes, t, &tool, &table));

    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kSaveNumberedY, 40));
    ASSERT_NO_FATAL_FAILURE(Choose(kSaveChooser, out + "/f000.png"));
    ASSERT_NE(x_.WaitWindow(kSaving, pid_, 60000), 0u) << Stderr();
    // Held, the program reads the click after the scene it is writing, with scenes still to go.
    ASSERT_TRUE(HoldProgram(true));
    char lastName[32];
    std::snprintf(lastName, sizeof lastName, "/f%03d.png", kScenes - 1);
    ASSERT_NE(access((out + lastName).c_str(), F_OK), 0) << "the save ended before the click";
    x_.Click(table, kFileMenuX, kMenuY);
    ASSERT_TRUE(ClicksThrough(table, kFileMenuX, kMenuY));
    ASSERT_TRUE(HoldProgram(false));

    // The save's end or a menu, whichever comes: a menu open holds the save.
    uint64_t box = 0;
    ASSERT_TRUE(WaitUntil([&] {
      box = PlatTestFindWindowByTitle(kConfirm, pid_);
      return (box && x_.Viewable(box)) || x_.Popup();
    }, 180000)) << "the save neither ended nor opened a menu\n" << Stderr();
    EXPECT_FALSE(x_.Popup()) << "the table opened its menu during the save";
    ASSERT_NE(box, 0u) << "the save did not end";
    ASSERT_TRUE(WaitDrawn(box));
    ASSERT_TRUE(ProgramReadAll(box));
    EXPECT_EQ(x_.PopupCount(), 0) << "a menu is open at the save's end";
    EXPECT_TRUE(x_.ShotRoot("e2e_busy_table_save_" + std::string(t.name) + "_" + NameOf(manager) + ".png"));
    for (int i = 0; i < kScenes; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%03d.png", i);
      EXPECT_EQ(access((out + name).c_str(), F_OK), 0) << name << " was not written";
    }
    ASSERT_NO_FATAL_FAILURE(Acknowledge(kConfirm));
    ASSERT_NO_FATAL_FAILURE(TableMenuWorks(table));
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  void CancelPivWithTable(std::optional<Manager> manager) {
    const std::string seq = dir_ + "/in";
    ASSERT_NO_FATAL_FAILURE(MakeSequence(seq, kScenes));
    uint64_t tool = 0, table = 0;
    ASSERT_NO_FATAL_FAILURE(OpenWithTable(manager, seq, kScenes, kPiv, &tool, &table));
    ASSERT_TRUE(ClickToChange(tool, kMeasurePageX, kMeasurePageY)) << "no measure page";
    int tw = 0, th = 0;
    ASSERT_TRUE(x_.Size(table, &tw, &th));
    // The table is emptied as the run starts and shows the vectors once it has ended (a menu
    // open over it shows text too).
    auto numbers = [&] { return Ink(table, 0, 24, tw, th - 24) > 100 && !x_.Popup(); };
    auto boxShown = [&](uint64_t* box) {
      *box = PlatTestFindWindowByTitle(kConfirm, pid_);
      return *box && x_.Viewable(*box);
    };
    // EXEC and the table's title, queued while the program is held: it reads the table's click
    // between the first scenes of the run.
    ASSERT_TRUE(HoldProgram(true));
    x_.Click(tool, kPiv.dataX, kPiv.dataY);
    x_.Click(table, kFileMenuX, kMenuY);
    ASSERT_TRUE(ClicksThrough(table, kFileMenuX, kMenuY));
    ASSERT_TRUE(HoldProgram(false));
    ASSERT_TRUE(x_.Probe(tool, 120000)) << "the program did not read the clicks";
    // Then CANCEL, once, with the run still going.
    ASSERT_TRUE(HoldProgram(true));
    uint64_t box = 0;
    EXPECT_FALSE(x_.Popup()) << "the table opened its menu during the run";
    ASSERT_FALSE(boxShown(&box) || numbers()) << "the run ended before CANCEL";
    x_.Click(tool, kPiv.dataX, kPiv.dataY);
    ASSERT_TRUE(ClicksThrough(tool, kPiv.dataX, kPiv.dataY));
    ASSERT_TRUE(HoldProgram(false));

    // The box that says the run was cancelled, a menu, or the run's end, whichever comes.
    ASSERT_TRUE(WaitUntil([&] { return boxShown(&box) || x_.Popup() || numbers(); }, 180000))
        << "the run went on and on\n" << Stderr();
    EXPECT_FALSE(x_.Popup()) << "the table opened its menu during the run";
    ASSERT_NE(box, 0u) << "one CANCEL did not end the run";
    ASSERT_TRUE(WaitDrawn(box));
    ASSERT_TRUE(ProgramReadAll(box));
    EXPECT_EQ(x_.PopupCount(), 0) << "a menu is open at the run's end";
    EXPECT_TRUE(x_.ShotRoot("e2e_busy_table_piv_" + NameOf(manager) + ".png"));
    ASSERT_NO_FATAL_FAILURE(Acknowledge(kConfirm));
    ASSERT_NO_FATAL_FAILURE(TableMenuWorks(table));
    EXPECT_EQ(Close(), 0) << Stderr();
  }
};

const std::optional<Manager> kManagers[] = {std::nullopt, Manager::kOpenbox, Manager::kMetacity};

TEST_F(BusyTablesEndToEnd, AClickOnATablesMenuDuringASaveOpensNothingAndTheSaveEnds) {
  for (const std::optional<Manager>& manager : kManagers)
    for (const TableTool* t : {&kTrack2d, &kPiv}) {
      SCOPED_TRACE("manager " + NameOf(manager) + ", " + t->name);
      SaveWithTable(manager, *t);
    }
}

TEST_F(BusyTablesEndToEnd, AClickOnTheVectorTablesMenuDuringAPivRunOpensNothingAndOneCancelEndsIt) {
  for (const std::optional<Manager>& manager : kManagers) {
    SCOPED_TRACE("manager " + NameOf(manager));
    CancelPivWithTable(manager);
  }
}
#endif

}  // namespace
