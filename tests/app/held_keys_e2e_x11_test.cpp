// held_keys_e2e_x11_test.cpp - keys let go of while a box opens or closes, through the real
// program driven with XTest, without a window manager and under one.  The program is held still
// (SIGSTOP) while the keys go down and up: every release is then the server's before the program
// reads the first press, sent to the window that had the keyboard then, and read by the box's
// loop (which drops the input of the windows under the box) or after the box has gone.  A
// sequence of ten PNG scenes, each a grey of its own, is open.
//   place                        keys                          after the box
//   scene bar (scene 3 damaged)  Right at scene 2: エラー, OK  Left, Left: scene 1
//   the chooser's folder list    Down in a folder removed      Up at the list's top leaves the
//                                meanwhile: アクセスできません   chooser where it is; Down
//                                                              then goes up to ".."
//   the chooser's name box       Shift+Escape on a path that   OK, Cancel; Right on the scene
//                                cannot be gone to: the box    bar shows scene 2
//                                at Escape's release
//   the box itself               Shift+Return on its OK: the   Cancel; Right on the scene bar
//                                box goes before Shift's       shows scene 2
//                                release is read
// Before, a dropped release left its key held: Left with Right held stepped forward, twice a
// Left (3 to 5 to 7); Up with Down held went down to ".." and the chooser to the folder above;
// Right with Shift held was Play, and the whole sequence played to scene 10.  Shift's release
// read after its box had gone was dropped with the box's messages, with the same end.
// Screenshots: test_out/e2e_held_keys_*.png.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/program_e2e.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
using Manager = qvtest::OwnXServer::Manager;

constexpr const wchar_t* kError = L"\x30A8\x30E9\x30FC";  // エラー
constexpr const wchar_t* kSaveChooser =
    L"\x4FDD\x5B58\x3059\x308B\x30D5\x30A1\x30A4\x30EB\x540D\x3092\x9078\x629E";  // 保存するファイル名を選択
constexpr const wchar_t* kChooserBox = L"\x30D5\x30A1\x30A4\x30EB\x9078\x629E";  // ファイル選択
constexpr int kSaveImageY = kItemY0 + kItemStep;                                // File > Save image
// The chooser: its two lists side by side (226 x 130 each at 16, 16 and 250, 16), a point of
// the folder list below the rows of a folder without folders ("." and ".."; a click there gives
// the list the keys and chooses no row), and "キャンセル".
constexpr int kListsX = 16, kListsY = 16, kListsW = 460, kListsH = 130;
constexpr int kBelowRowsX = 100, kBelowRowsY = 120;
constexpr int kCancelX = 363, kCancelY = 197;
// The scene bar's track, 20 pixels above the window's bottom, clear of the thumb over the first
// four scenes: a click there gives the bar the keys and does nothing else.
constexpr int kTrackX = 200, kBarFromBottom = 20;
// A point of the view inside the scene's picture, clear of the readouts.
constexpr int kSceneX = 240, kSceneY = 240;
constexpr int kScenes = 10;

int GreyOf(int scene) { return 20 * scene + 20; }

class HeldKeysEndToEnd : public ProgramTest {
 protected:
  HeldKeysEndToEnd() : ProgramTest("held_keys_e2e") {}
  static std::string NameOf(std::optional<Manager> manager) {
    return manager ? qvtest::OwnXServer::Name(*manager) : "none";
  }

  // The program under the manager with scene01.png ... scene10.png open, the first shown;
  // scene 3 damaged (its signature, then nothing a reader takes) when asked.
  void Prepare(std::optional<Manager> manager, bool damageThird) {
    std::string make = "for k in $(seq 1 " + std::to_string(kScenes) + "); do /usr/bin/convert -size 64x48 " +
                       "xc:\"rgb($((20 * k + 20)),$((20 * k + 20)),$((20 * k + 20)))\" -depth 8 " +
                       "PNG24:'" + dir_ + "'/scene$(printf %02d $k).png || exit 1; done";
    ASSERT_TRUE(Run(make));
    if (damageThird) qvtest::WriteWholeFile(dir_ + "/scene03.png", std::string("\x89PNG\r\n\x1A\ndamaged", 15));
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenNumberedSequence(dir_ + "/scene01.png", dir_ + "/scene10.png"));
    ASSERT_TRUE(WaitUntil([&] { return SceneShown() == 1; }, 60000)) << "the first scene was never shown";
  }
  // The scene whose grey the view shows, 0 for none.
  int SceneShown() {
    const uint32_t c = x_.Pixel(main_, kSceneX, kSceneY);
    for (int k = 1; k <= kScenes; ++k)
      if (std::abs(Red(c) - GreyOf(k)) <= 3 && std::abs(Green(c) - GreyOf(k)) <= 3 &&
          std::abs(Blue(c) - GreyOf(k)) <= 3)
        return k;
    return 0;
  }
  int BarY() {
    int w = 0, h = 0;
    return x_.Size(main_, &w, &h) ? h - kBarFromBottom : 0;
  }
  // The whole screen into test_out/name once the box captioned caption is up and the program
  // has drawn it and come to rest.
  void BoxShot(const std::wstring& caption, const std::string& name) {
    const uint64_t box = x_.WaitWindow(caption, pid_, 60000);
    ASSERT_NE(box, 0u) << Stderr();
    ASSERT_TRUE(WaitDrawn(box)) << "the box was never drawn";
    ASSERT_TRUE(ProgramReadAll(box)) << "the program never came to rest with the box";
    EXPECT_TRUE(x_.ShotRoot(name));
  }
  // A click on the scene bar's track: the bar has the keys.
  void KeysToTheSceneBar() {
    x_.Click(main_, kTrackX, BarY());
    ASSERT_TRUE(x_.WaitPointerFree()) << "the click on the scene bar never came through";
  }
  // The keys pressed in turn, then let go of in the opposite order, all while the program is
  // held: the server has sent every release to the window with the keyboard before the program
  // reads the first press.
  void KeysWhileHeld(std::initializer_list<KeySym> syms) {
    Display* d = x_.display();
    ASSERT_TRUE(HoldProgram(true));
    std::vector<KeyCode> codes;
    for (KeySym sym : syms) {
      codes.push_back(XKeysymToKeycode(d, sym));
      ASSERT_NE(codes.back(), 0);
      XTestFakeKeyEvent(d, codes.back(), True, CurrentTime);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(HoldProgram(false));
  }
  // The keyboard back to window w after a box, as a manager hands it back to the window the box
  // belonged to (no click).
  void KeyboardBackTo(uint64_t w, int x, int y) { x_.FocusOnClick(w, x, y); }

  // Right to scene 2; Right onto the damaged scene 3: "loading failed", OK; Left, Left: scene 1
  // (the view still shows scene 2 after the box: one Left would show nothing new).
  void SceneBar(std::optional<Manager> manager) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager, true));
    ASSERT_NO_FATAL_FAILURE(KeysToTheSceneBar());
    ASSERT_TRUE(x_.Key(XK_Right));
    ASSERT_TRUE(WaitUntil([&] { return SceneShown() == 2; }, 60000)) << "Right never showed scene 2";
    ASSERT_NO_FATAL_FAILURE(KeysWhileHeld({XK_Right}));
    ASSERT_NO_FATAL_FAILURE(BoxShot(kError, "e2e_held_keys_scene_box_" + NameOf(manager) + ".png"));
    ASSERT_NO_FATAL_FAILURE(Acknowledge(kError));
    KeyboardBackTo(main_, kTrackX, BarY());
    ASSERT_TRUE(x_.Key(XK_Left));
    ASSERT_TRUE(x_.Key(XK_Left));
    ASSERT_TRUE(ProgramReadAll()) << "the program never came to rest after Left";
    EXPECT_TRUE(x_.Shot(main_, "e2e_held_keys_scene_" + NameOf(manager) + ".png"));
    EXPECT_EQ(SceneShown(), 1) << "two Lefts after the box did not step back from the failed scene 3";
    EXPECT_EQ(PlatTestFindWindowByTitle(kError, pid_), 0u) << "another scene failed";
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  // File > Save image; the chooser in the folder "gone", its folder list with the keys; the
  // folder removed; Down: "アクセスできません", OK; Up: the lists stay as they were.
  void FolderList(std::optional<Manager> manager) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager, false));
    const std::string gone = dir_ + "/gone";
    // A folder beside it: the folder above lists it, "gone" does not.
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/other").c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kSaveImageY, 40));
    uint64_t chooser = 0;
    ASSERT_NO_FATAL_FAILURE(TypeInChooser(kSaveChooser, gone + "/", &chooser));
    // The name box left for the folder list: the chooser goes to "gone", the list has the keys.
    x_.Click(chooser, kBelowRowsX, kBelowRowsY);
    ASSERT_TRUE(ProgramReadAll(chooser)) << "the program never came to rest in the chooser";
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(KeysWhileHeld({XK_Down}));
    ASSERT_NO_FATAL_FAILURE(BoxShot(kChooserBox, "e2e_held_keys_folder_box_" + NameOf(manager) + ".png"));
    ASSERT_NO_FATAL_FAILURE(Acknowledge(kChooserBox));
    KeyboardBackTo(chooser, kBelowRowsX, kBelowRowsY);
    ASSERT_TRUE(ProgramReadAll(chooser)) << "the program never came to rest after the box";
    const std::vector<uint32_t> before = x_.Pixels(chooser, kListsX, kListsY, kListsW, kListsH);
    ASSERT_TRUE(x_.Key(XK_Up));
    ASSERT_TRUE(ProgramReadAll(chooser)) << "the program never came to rest after Up";
    EXPECT_TRUE(x_.Shot(chooser, "e2e_held_keys_folder_" + NameOf(manager) + ".png"));
    const std::vector<uint32_t> after = x_.Pixels(chooser, kListsX, kListsY, kListsW, kListsH);
    ASSERT_EQ(after.size(), before.size());
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
    EXPECT_EQ(changed, 0) << "Up at the top of the folder list changed the lists (the chooser left the folder)";
    EXPECT_EQ(PlatTestFindWindowByTitle(kChooserBox, pid_), 0u) << "Up brought a box";
    // The list had the keys all along: Down goes to "..", the folder above, listed.
    ASSERT_TRUE(x_.Key(XK_Down));
    ASSERT_TRUE(ProgramReadAll(chooser)) << "the program never came to rest after Down";
    EXPECT_NE(x_.Pixels(chooser, kListsX, kListsY, kListsW, kListsH), after) << "Down did not go up to \"..\"";
    x_.Click(chooser, kCancelX, kCancelY);
    ASSERT_TRUE(x_.WaitGone(kSaveChooser, pid_, 60000)) << "the chooser took no Cancel";
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  // The program prepared under the manager, File > Save image, and a path that cannot be gone
  // to typed in the chooser's name box; the chooser.
  void PathThatCannotBeGoneTo(std::optional<Manager> manager, uint64_t* chooser) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager, false));
    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kSaveImageY, 40));
    ASSERT_NO_FATAL_FAILURE(TypeInChooser(kSaveChooser, "/nonexistent-q/x/y.png", chooser));
  }

  // File > Save image, a path that cannot be gone to typed, Shift+Escape: the box at Escape's
  // release; OK, Cancel; Right on the scene bar: scene 2.
  void ShiftInTheNameBox(std::optional<Manager> manager) {
    uint64_t chooser = 0;
    ASSERT_NO_FATAL_FAILURE(PathThatCannotBeGoneTo(manager, &chooser));
    ASSERT_NO_FATAL_FAILURE(KeysWhileHeld({XK_Shift_L, XK_Escape}));
    ASSERT_NO_FATAL_FAILURE(BoxShot(kChooserBox, "e2e_held_keys_shift_box_" + NameOf(manager) + ".png"));
    ASSERT_NO_FATAL_FAILURE(Acknowledge(kChooserBox));
    x_.Click(chooser, kCancelX, kCancelY);
    ASSERT_TRUE(x_.WaitGone(kSaveChooser, pid_, 60000)) << "the chooser took no Cancel";
    ASSERT_NO_FATAL_FAILURE(KeysToTheSceneBar());
    ASSERT_TRUE(x_.Key(XK_Right));
    ASSERT_TRUE(ProgramReadAll()) << "the program never came to rest after Right";
    EXPECT_TRUE(x_.Shot(main_, "e2e_held_keys_shift_" + NameOf(manager) + ".png"));
    EXPECT_EQ(SceneShown(), 2) << "Right after the box did not show the next scene (Shift held: Play)";
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  // File > Save image, a path that cannot be gone to typed, Return: the box at Return's
  // release; the box's OK taken by Shift+Return, its release the box's own; Cancel; Right on the
  // scene bar: scene 2.
  void ShiftReturnOnTheBox(std::optional<Manager> manager) {
    uint64_t chooser = 0;
    ASSERT_NO_FATAL_FAILURE(PathThatCannotBeGoneTo(manager, &chooser));
    ASSERT_TRUE(x_.Key(XK_Return));
    ASSERT_NO_FATAL_FAILURE(BoxShot(kChooserBox, "e2e_held_keys_return_box_" + NameOf(manager) + ".png"));
    const uint64_t box = x_.WaitWindow(kChooserBox, pid_, 60000);
    ASSERT_NE(box, 0u);
    KeyboardBackTo(box, 10, 10);  // the keyboard the box's for certain, whoever gives it
    ASSERT_NO_FATAL_FAILURE(KeysWhileHeld({XK_Shift_L, XK_Return}));
    ASSERT_TRUE(x_.WaitGone(kChooserBox, pid_, 60000)) << "the box took no Return";
    x_.Click(chooser, kCancelX, kCancelY);
    ASSERT_TRUE(x_.WaitGone(kSaveChooser, pid_, 60000)) << "the chooser took no Cancel";
    ASSERT_NO_FATAL_FAILURE(KeysToTheSceneBar());
    ASSERT_TRUE(x_.Key(XK_Right));
    ASSERT_TRUE(ProgramReadAll()) << "the program never came to rest after Right";
    EXPECT_TRUE(x_.Shot(main_, "e2e_held_keys_return_" + NameOf(manager) + ".png"));
    EXPECT_EQ(SceneShown(), 2) << "Right after the box did not show the next scene (Shift held: Play)";
    EXPECT_EQ(Close(), 0) << Stderr();
  }
};

TEST_F(HeldKeysEndToEnd, LeftAfterTheBoxOfAFailedSceneStepsBackWithoutAManager) { SceneBar(std::nullopt); }
TEST_F(HeldKeysEndToEnd, LeftAfterTheBoxOfAFailedSceneStepsBackUnderMetacity) { SceneBar(Manager::kMetacity); }
TEST_F(HeldKeysEndToEnd, UpAfterTheBoxOfAFolderGoneStaysInTheFolderWithoutAManager) { FolderList(std::nullopt); }
TEST_F(HeldKeysEndToEnd, UpAfterTheBoxOfAFolderGoneStaysInTheFolderUnderOpenbox) { FolderList(Manager::kOpenbox); }
TEST_F(HeldKeysEndToEnd, RightAfterShiftEscapeOpenedABoxStepsOneSceneWithoutAManager) {
  ShiftInTheNameBox(std::nullopt);
}
TEST_F(HeldKeysEndToEnd, RightAfterShiftEscapeOpenedABoxStepsOneSceneUnderXfwm4) {
  ShiftInTheNameBox(Manager::kXfwm4);
}
TEST_F(HeldKeysEndToEnd, RightAfterShiftReturnClosedABoxStepsOneSceneWithoutAManager) {
  ShiftReturnOnTheBox(std::nullopt);
}
TEST_F(HeldKeysEndToEnd, RightAfterShiftReturnClosedABoxStepsOneSceneUnderIcewm) {
  ShiftReturnOnTheBox(Manager::kIcewm);
}
#endif

}  // namespace
