// modal_e2e_x11_test.cpp - a message box shown inside a press on the file chooser's OK, through
// the real program driven with XTest, without a window manager and under one.  A video of ten
// scenes (numpy, written losslessly by ffmpeg) is open; File > Save image's chooser gets
// "/nonexistent-q/x/y.png" typed into its name box and OK clicked: the press on OK takes the
// focus from the name box, whose leaving shows "アクセスできません" over the chooser, inside the
// press.
//  - The box answered by its OK: the chooser's OK is drawn raised and the program holds no
//    pointer grab; Cancel then closes the chooser, with no box and nothing saved.  With a good
//    name typed after the box (Shift+Tab to the name box), Cancel saves nothing either and no
//    "saved" box shows, through Save image and through Save multi file.
//  - The main window's close request while the box shows: the box, the chooser and the main
//    window go and the program ends.
// Before, the press on OK went on after the box, whose loop had dropped its release: OK stayed
// pressed and held the pointer, and the next click anywhere in the chooser acted as OK (Cancel
// brought the box back, or saved the good name: all ten numbered files through Save multi file);
// and the close left the program running with the chooser on the screen until it was cancelled.
// Screenshots: test_out/e2e_modal_*.png.
#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/program_e2e.h"
#include "tests/hang_limit.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
using Manager = qvtest::OwnXServer::Manager;

constexpr const wchar_t* kBoxCaption = L"\x30D5\x30A1\x30A4\x30EB\x9078\x629E";  // ファイル選択
constexpr const wchar_t* kConfirm = L"\x78BA\x8A8D";                              // 確認
// File > Save image (its second item) and Save multi file (its sixth).
constexpr int kSaveImageY = kItemY0 + kItemStep, kSaveMultiY = kItemY0 + 5 * kItemStep;
// The chooser's "キャンセル" (226 x 32 at 250, 182), and the pixel one inside OK's top left corner
// (OK is 226 x 32 at 16, 182): white while OK is drawn raised, the frame's grey while pressed.
constexpr int kCancelX = 363, kCancelY = 197;
constexpr int kOkEdgeX = 17, kOkEdgeY = 183;

// Ten scenes of 64 x 48, each a grey level of its own.
const char kVideo[] = R"(
import sys, numpy as np
write_avi(sys.argv[1], [np.full((48, 64, 3), 20 * k + 10, np.uint8) for k in range(10)])
)";

class ModalEndToEnd : public ProgramTest {
 protected:
  ModalEndToEnd() : ProgramTest("modal_e2e") {}
  static int Hang() { return int(std::chrono::milliseconds(qvtest::kHangLimit).count()); }

  // The program under the manager with the video open.
  void Prepare(std::optional<Manager> manager) {
    ASSERT_EQ(Python(kVideo, "'" + dir_ + "/scenes.avi'"), "");
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/scenes.avi"));
  }
  // File's item at itemY: its chooser, the path that cannot be gone to typed, OK clicked; the
  // chooser, with the box shown and drawn over it.
  void BoxOverChooser(int itemY, uint64_t* chooser) {
    *chooser = 0;
    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, itemY, 40));
    uint64_t c = 0;
    ASSERT_NO_FATAL_FAILURE(TypeInChooser(kSaveChooser, "/nonexistent-q/x/y.png", &c));
    x_.Click(c, kOkX, kOkY);
    const uint64_t box = x_.WaitWindow(kBoxCaption, pid_, 60000);
    ASSERT_NE(box, 0u) << "no box over the chooser\n" << Stderr();
    ASSERT_TRUE(WaitDrawn(box)) << "the box was never drawn";
    *chooser = c;
  }
  // The box answered by its OK; once the program has read everything, OK is drawn raised and no
  // grab holds the pointer.
  void AnswerTheBox(uint64_t chooser, const std::string& shot) {
    ASSERT_NO_FATAL_FAILURE(Acknowledge(kBoxCaption));
    ASSERT_TRUE(ProgramReadAll(chooser)) << "the program never came to rest after the box";
    EXPECT_TRUE(x_.ShotRoot(shot));
    EXPECT_EQ(x_.Pixel(chooser, kOkEdgeX, kOkEdgeY), 0xFFFFFFu) << "the chooser's OK is drawn pressed";
    EXPECT_TRUE(x_.WaitPointerFree()) << "the program holds the pointer after the box";
  }
  // Shift+Tab to the name box (the keyboard given to the chooser, as a manager gives it back to
  // the window the box belonged to), the path there deleted and path typed.
  void TypeIntoTheNameBox(uint64_t chooser, const std::string& path) {
    x_.FocusOnClick(chooser, kNameBoxX, kNameBoxY);  // the keyboard only: no click
    Display* d = x_.display();
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    XTestFakeKeyEvent(d, shift, True, CurrentTime);
    ASSERT_TRUE(x_.Key(XK_Tab));
    XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(x_.Key(XK_BackSpace));
    ASSERT_TRUE(x_.Type(path));
  }
  // Cancel clicked: the chooser goes (not the box comes back), and once the program has read
  // everything no "saved" box shows and no file whose name starts with stem is in the folder.
  void CancelSavesNothing(uint64_t chooser, const std::string& stem) {
    x_.Click(chooser, kCancelX, kCancelY);
    ASSERT_TRUE(WaitUntil([&] {
      return !PlatTestFindWindowByTitle(kSaveChooser, pid_) || PlatTestFindWindowByTitle(kBoxCaption, pid_);
    }, 60000)) << "the chooser took no Cancel";
    ASSERT_EQ(PlatTestFindWindowByTitle(kBoxCaption, pid_), 0u) << "Cancel brought the box back";
    ASSERT_TRUE(ProgramReadAll()) << "the program never came to rest after Cancel";
    EXPECT_EQ(FilesStartingWith(stem), 0) << "Cancel saved";
    ASSERT_EQ(PlatTestFindWindowByTitle(kConfirm, pid_), 0u) << "a box tells of a save after Cancel";
  }
  int FilesStartingWith(const std::string& stem) {
    int n = 0;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) n += std::string(e->d_name).rfind(stem, 0) == 0;
    if (d) closedir(d);
    return n;
  }

  void CancelAfterTheBox(std::optional<Manager> manager) {
    const std::string name = NameOf(manager);
    ASSERT_NO_FATAL_FAILURE(Prepare(manager));
    uint64_t chooser = 0;
    // A good name typed after the box, then Cancel: Save image, then Save multi file.
    struct Save {
      int itemY;
      const char* stem;
    } const saves[] = {{kSaveImageY, "good"}, {kSaveMultiY, "many"}};
    for (const Save& s : saves) {
      SCOPED_TRACE(s.stem);
      ASSERT_NO_FATAL_FAILURE(BoxOverChooser(s.itemY, &chooser));
      ASSERT_NO_FATAL_FAILURE(AnswerTheBox(chooser, std::string("e2e_modal_") + s.stem + "_" + name + ".png"));
      ASSERT_NO_FATAL_FAILURE(TypeIntoTheNameBox(chooser, dir_ + "/" + s.stem + ".png"));
      ASSERT_NO_FATAL_FAILURE(CancelSavesNothing(chooser, s.stem));
    }
    // Cancel right after the box.
    ASSERT_NO_FATAL_FAILURE(BoxOverChooser(kSaveImageY, &chooser));
    ASSERT_NO_FATAL_FAILURE(AnswerTheBox(chooser, "e2e_modal_after_box_" + name + ".png"));
    ASSERT_NO_FATAL_FAILURE(CancelSavesNothing(chooser, "y"));
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  void CloseMainWhileTheBoxShows(std::optional<Manager> manager) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager));
    uint64_t chooser = 0;
    ASSERT_NO_FATAL_FAILURE(BoxOverChooser(kSaveImageY, &chooser));
    EXPECT_TRUE(x_.ShotRoot("e2e_modal_close_" + NameOf(manager) + ".png"));
    EXPECT_EQ(Close(Hang()), 0) << "the main window's close request left the program running\n" << Stderr();
  }
};

TEST_F(ModalEndToEnd, CancelAfterABoxInsideThePressOnOkSavesNothingWithoutAManager) {
  CancelAfterTheBox(std::nullopt);
}
TEST_F(ModalEndToEnd, CancelAfterABoxInsideThePressOnOkSavesNothingUnderOpenbox) {
  CancelAfterTheBox(Manager::kOpenbox);
}
TEST_F(ModalEndToEnd, TheMainWindowClosedWhileABoxShowsOverTheChooserEndsTheProgramWithoutAManager) {
  CloseMainWhileTheBoxShows(std::nullopt);
}
TEST_F(ModalEndToEnd, TheMainWindowClosedWhileABoxShowsOverTheChooserEndsTheProgramUnderXfwm4) {
  CloseMainWhileTheBoxShows(Manager::kXfwm4);
}
#endif

}  // namespace
