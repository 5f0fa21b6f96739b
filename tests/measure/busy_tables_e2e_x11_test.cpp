// busy_tables_e2e_x11_test.cpp - the tools' result tables while the program works, driven as a
// user would with XTest, without a window manager and under openbox and metacity.  A save
// and a PIV run pump the UI thread's messages between scenes; a table left usable meanwhile
// opened its "File" menu inside that pump, and the work stood still as long as the menu was
// open (a CANCEL clicked then only closed the menu).  The tables are locked with the
// program's other windows while the work runs:
//  - File > Save multi file (a numbered sequence) of an 8-scene video of noise (ffmpeg) with
//    the TRACK DATA table of 2D tracking, or the VECTOR DATA table of PIV, shown; the table's
//    "File" title clicked right after the chooser's OK (both queued while the program is held,
//    so that it reads the click as the save runs): every file is written and the save says
//    so, with no menu open; after the save the title opens its menu again
//    (test_out/e2e_busy_table_save_*.png);
//  - PIV's EXEC on a 40-scene video of noise with the VECTOR DATA table shown and the table's
//    "File" title clicked (queued the same way), then, once the program has read them,
//    CANCEL: no menu opens, and the one CANCEL ends the run (test_out/e2e_busy_table_piv_*.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "tests/app/program_e2e.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
using Manager = qvtest::OwnXServer::Manager;

// The save's video; PIV's, longer and larger, so that its run goes on well after the program
// has read the clicks made as it starts.
constexpr int kSaveScenes = 8, kRunScenes = 40;

// File > Save multi file (its sixth item), its chooser, its progress box and the box at the end.
constexpr int kSaveNumberedY = kItemY0 + 5 * kItemStep;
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
 public:

 protected:
  BusyTablesEndToEnd() : ProgramTest("busy_tables_e2e") {}
  // A video of noise (ffmpeg), scenes frames of width x height, uncompressed; its path.
  std::string MakeNoise(int scenes, int width, int height) {
    const std::string video = dir_ + "/noise.avi";
    EXPECT_TRUE(Run("ffmpeg -loglevel error -y -f lavfi -i 'nullsrc=s=" + std::to_string(width) + "x" +
                    std::to_string(height) + ":r=10,geq=random(1)*255:128:128' -frames:v " + std::to_string(scenes) +
                    " -c:v rawvideo -pix_fmt bgr24 '" + video + "'"));
    return video;
  }
  // The program under the manager with the source opened by open, the tool's window and its
  // table shown, the table moved to the screen's lower right, clear of the other windows, and
  // drawn with its "File" title on top; *tool and *table: the windows.
  void OpenWithTable(std::optional<Manager> manager, const std::function<void()>& open, const TableTool& t,
                     uint64_t* tool, uint64_t* table) {
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    ASSERT_NO_FATAL_FAILURE(open());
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
    const std::string video = MakeNoise(kSaveScenes, 160, 120), out = dir_ + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    uint64_t tool = 0, table = 0;
    ASSERT_NO_FATAL_FAILURE(OpenWithTable(manager, [&] { OpenFile(video); }, t, &tool, &table));

    // The chooser's OK and the table's title, queued while the program is held: it reads the
    // table's click once the save has begun, before its first scene is written.
    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kSaveNumberedY, 40));
    uint64_t chooser = 0;
    ASSERT_NO_FATAL_FAILURE(TypeInChooser(kSaveChooser, out + "/f000.png", &chooser));
    ASSERT_TRUE(HoldProgram(true));
    x_.Click(chooser, kOkX, kOkY);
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
    for (int i = 0; i < kSaveScenes; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%03d.png", i);
      EXPECT_EQ(access((out + name).c_str(), F_OK), 0) << name << " was not written";
    }
    ASSERT_NO_FATAL_FAILURE(Acknowledge(kConfirm));
    ASSERT_NO_FATAL_FAILURE(TableMenuWorks(table));
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  void CancelPivWithTable(std::optional<Manager> manager) {
    const std::string video = MakeNoise(kRunScenes, 320, 240);
    uint64_t tool = 0, table = 0;
    ASSERT_NO_FATAL_FAILURE(OpenWithTable(manager, [&] { OpenFile(video); }, kPiv, &tool, &table));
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

// Each case a test of its own (one suite: the program's server is the process's one).
struct BusyCase {
  const char* work;  // "save" or "pivrun"
  std::optional<Manager> manager;
  const TableTool* tool;
};
void PrintTo(const BusyCase& c, std::ostream* out) {
  *out << c.work << " under " << NameOf(c.manager) << " with " << c.tool->name;
}
class BusyTables : public BusyTablesEndToEnd, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyTables, AClickOnTheTablesMenuWhileTheProgramWorksOpensNothingAndTheWorkEnds) {
  const BusyCase& c = GetParam();
  if (std::string(c.work) == "save") SaveWithTable(c.manager, *c.tool);
  else CancelPivWithTable(c.manager);
}
INSTANTIATE_TEST_SUITE_P(Cases, BusyTables,
                         ::testing::Values(BusyCase{"save", std::nullopt, &kTrack2d},
                                           BusyCase{"save", Manager::kOpenbox, &kTrack2d},
                                           BusyCase{"save", Manager::kMetacity, &kPiv},
                                           BusyCase{"pivrun", std::nullopt, &kPiv},
                                           BusyCase{"pivrun", Manager::kOpenbox, &kPiv},
                                           BusyCase{"pivrun", Manager::kMetacity, &kPiv}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) {
                           return std::string(info.param.work) + "_" + NameOf(info.param.manager) +
                                  "_" + info.param.tool->name;
                         });
#endif

}  // namespace
