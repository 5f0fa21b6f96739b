// keys_typed_e2e_x11_test.cpp - keys taken as the keymap gives them, through the real program
// driven with XTest key codes, without a window manager and under one.  A small video is open.
//   the chooser's name box    Num Lock on: the keypad's digits, "-", "+" and "." type exactly
//                             those characters, keypad Enter is Return; the file is saved under the
//                             name typed, as under the same name typed on the main keys
//                             Num Lock off: the keypad's arrows and Delete edit the name as the
//                             main ones, its Up, Down, 5, Home, End, Page Up, Page Down and
//                             Insert type nothing
//   "search r" (a number box) the keypad with Num Lock on and off against the main keys, the
//                             box's pixels compared exactly
//   "prediction frame"        after a key with no key number of its own ("=" on the US layout)
//                             or keypad 5 with Num Lock on typed in "search r", one Space on
//                             the check box toggles it once
//   Shift and Ctrl            as the server gives them, whichever keys hold them: both Shift
//                             keys down and one let go of, Left selects; both Ctrl keys down and
//                             one let go of, C copies; the Caps key made Ctrl by an option set
//                             while the program runs copies and pastes as Ctrl does; the name
//                             saved as meant, never with a control character in it
// Before, Shift and Ctrl were flags set and cleared by the keys named so: Caps+C typed U+0003 into
// the name and the file was saved under it, and letting go of one Shift key dropped Shift while
// the other was held.
// Before, every key was read at its Num Lock-off meaning, so that with Num Lock on keypad 4 also
// moved the caret left (1, 4 typed "41") and "." deleted; and a key with no number of its own
// lost its release, so that the next Space was taken for its repeat and toggled a box twice.
// Screenshots: test_out/e2e_keys_typed_*.png.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/app/program_e2e.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
using Manager = qvtest::OwnXServer::Manager;

constexpr const wchar_t* kConfirm = L"\x78BA\x8A8D";                             // 確認
constexpr const wchar_t* kTracker = L"\x7C92\x5B50\x8FFD\x8DE1/PTV";            // 粒子追跡/PTV
constexpr int kSaveImageY = kItemY0 + kItemStep;                                 // File > Save image
// The particle tracker's window (390 x 276), "track" page: the "search r" box and the left of
// the "prediction frame" check box (its box), and the inside of the number box.
constexpr int kRadiusX = 122, kRadiusY = 149;
constexpr int kPredictX = 26, kPredictY = 169;
constexpr int kRadiusBoxX = 92, kRadiusBoxY = 141, kRadiusBoxW = 60, kRadiusBoxH = 16;

// Eight white scenes of 96 x 64 with a black dot.
const char kVideo[] = R"(
import sys, numpy as np, cv2
frames = []
for k in range(8):
    img = np.full((64, 96, 3), 255, np.uint8)
    cv2.circle(img, (10 + 5 * k, 30), 3, (0, 0, 0), -1)
    frames.append(img)
write_avi(sys.argv[1], frames)
)";

class KeysTypedEndToEnd : public ProgramTest {
 protected:
  KeysTypedEndToEnd() : ProgramTest("keys_typed_e2e") {}
  void TearDown() override {
    if (x_.ok()) NumLock(false);  // the server outlives the test
    if (options_) std::system("setxkbmap -layout us -option ''");
    ProgramTest::TearDown();
  }
  void Prepare(std::optional<Manager> manager) {
    ASSERT_EQ(Python(kVideo, "'" + dir_ + "/dot.avi'"), "");
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/dot.avi"));
  }
  // Num Lock locked or not, as its key leaves it.
  void NumLock(bool on) {
    Display* d = x_.display();
    const unsigned mask = XkbKeysymToModifiers(d, XK_Num_Lock);
    ASSERT_NE(mask, 0u) << "the keymap has no Num Lock";
    XkbLockModifiers(d, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(d, False);
  }
  // The key whose first level is sym, pressed and let go of by its code alone: no Shift added.
  void Tap(KeySym sym) {
    Display* d = x_.display();
    const KeyCode code = XKeysymToKeycode(d, sym);
    ASSERT_NE(code, 0) << "no key gives keysym " << sym;
    ASSERT_EQ(XkbKeycodeToKeysym(d, code, 0, 0), sym) << "keysym " << sym << " is not on a key's first level";
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
  }
  // The key whose first level is sym pressed (down) or let go of, by its code alone.
  void Hold(KeySym sym, bool down) {
    Display* d = x_.display();
    const KeyCode code = XKeysymToKeycode(d, sym);
    ASSERT_NE(code, 0) << "no key gives keysym " << sym;
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XSync(d, False);
  }
  // sym typed with modifier held: modifier down, sym's key, modifier up.
  void With(KeySym modifier, KeySym sym) {
    ASSERT_NO_FATAL_FAILURE(Hold(modifier, true));
    ASSERT_NO_FATAL_FAILURE(Tap(sym));
    ASSERT_NO_FATAL_FAILURE(Hold(modifier, false));
  }
  // The keys of the keypad that bear the characters of keys, "\n" its Enter, each by its
  // code: the keys whose first level (Num Lock off) is KP_Insert for 0, KP_End for 1 and so on
  // (a keymap may have keys of their own giving KP_Decimal or a digit, not the keypad's).
  void TypeKeypad(const std::string& keys) {
    static const std::pair<char, KeySym> kKeys[] = {
        {'0', XK_KP_Insert}, {'1', XK_KP_End},   {'2', XK_KP_Down},     {'3', XK_KP_Next},
        {'4', XK_KP_Left},   {'5', XK_KP_Begin}, {'6', XK_KP_Right},    {'7', XK_KP_Home},
        {'8', XK_KP_Up},     {'9', XK_KP_Prior}, {'.', XK_KP_Delete},   {'-', XK_KP_Subtract},
        {'+', XK_KP_Add},    {'*', XK_KP_Multiply}, {'/', XK_KP_Divide}, {'\n', XK_KP_Enter}};
    for (char c : keys) {
      KeySym sym = NoSymbol;
      for (const auto& k : kKeys)
        if (k.first == c) sym = k.second;
      ASSERT_NE(sym, KeySym(NoSymbol)) << c;
      ASSERT_NO_FATAL_FAILURE(Tap(sym));
    }
  }
  // File > Save image; in the chooser's name box start typed, then whatever keys(), which end
  // with the chooser's OK; the one file that appeared in the folder.
  std::string SaveTyped(const std::string& start, const std::function<void()>& keys) {
    return SaveImageTyped(start, [&](uint64_t) { keys(); });
  }

  // Num Lock on: the keypad's characters, keypad Enter as Return.
  void ChooserName(std::optional<Manager> manager) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager));
    ASSERT_NO_FATAL_FAILURE(NumLock(true));
    const std::string keypad = SaveTyped("kp", [&] {
      TypeKeypad("1234567890-+.");
      ASSERT_TRUE(x_.Type("png"));
      TypeKeypad("\n\n");
    });
    ASSERT_NO_FATAL_FAILURE(NumLock(false));
    const std::string main = SaveTyped("mk", [&] {
      ASSERT_TRUE(x_.Type("1234567890-+.png"));
      ASSERT_TRUE(x_.Key(XK_Return));
      ASSERT_TRUE(x_.Key(XK_Return));
    });
    EXPECT_EQ(keypad, "kp1234567890-+.png") << "main keys: " << main;
    EXPECT_EQ(main, "mk1234567890-+.png");
    EXPECT_TRUE(x_.Shot(main_, "e2e_keys_typed_chooser_" + NameOf(manager) + ".png"));
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  // Num Lock off: the keypad's keys as the main ones (the same keys, by their codes).
  void ChooserNameWithoutNumLock(std::optional<Manager> manager) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager));
    const std::string keypadOff = SaveTyped("qrst", [&] {
      TypeKeypad("44.825");  // Left, Left, Delete, Up, Down, the keypad's middle
      ASSERT_TRUE(x_.Type("Z"));
      TypeKeypad("6");  // Right
      ASSERT_TRUE(x_.Type("-kp.png"));
      TypeKeypad("71930\n\n");  // Home, End, Page Up, Page Down, Insert; Enter
    });
    const std::string mainOff = SaveTyped("qrst", [&] {
      for (KeySym s : {XK_Left, XK_Left, XK_Delete, XK_Up, XK_Down}) ASSERT_TRUE(x_.Key(s));
      ASSERT_TRUE(x_.Type("Z"));
      ASSERT_TRUE(x_.Key(XK_Right));
      ASSERT_TRUE(x_.Type("-mk.png"));
      for (KeySym s : {XK_Home, XK_End, XK_Prior, XK_Next, XK_Insert}) ASSERT_TRUE(x_.Key(s));
      ASSERT_TRUE(x_.Key(XK_Return));
      ASSERT_TRUE(x_.Key(XK_Return));
    });
    EXPECT_EQ(keypadOff, "qrZt-kp.png") << "main keys: " << mainOff;
    EXPECT_EQ(mainOff, "qrZt-mk.png");
    EXPECT_TRUE(x_.Shot(main_, "e2e_keys_typed_chooser_off_" + NameOf(manager) + ".png"));
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  // In the chooser's name box: Shift and Ctrl held by two keys at once, by the Caps key made a
  // Ctrl (an option set with the program running: the modifier map changes under it) and by the
  // Super key added to the map's Control.  Each name
  // ends typed ".png" and Return twice.
  void Modifiers(std::optional<Manager> manager) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager));
    auto end = [&] {
      ASSERT_TRUE(x_.Type(".png"));
      ASSERT_TRUE(x_.Key(XK_Return));
      ASSERT_TRUE(x_.Key(XK_Return));
    };
    // The last three characters selected from their start, the caret at the end.
    auto selectLast3 = [&] {
      for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Tap(XK_Left));
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Shift_L, true));
      for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Tap(XK_Right));
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Shift_L, false));
    };
    // Both Shift keys, the right one let go of: Left twice still selects "bc", "x" replaces it.
    const std::string shifts = SaveTyped("shabc", [&] {
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Shift_L, true));
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Shift_R, true));
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Shift_R, false));
      ASSERT_NO_FATAL_FAILURE(Tap(XK_Left));
      ASSERT_NO_FATAL_FAILURE(Tap(XK_Left));
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Shift_L, false));
      ASSERT_TRUE(x_.Type("x"));
      end();
    });
    EXPECT_EQ(shifts, "shax.png");
    // Both Ctrl keys, the right one let go of: C copies "abc", pasted after it.
    const std::string ctrls = SaveTyped("ctabc", [&] {
      selectLast3();
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Control_L, true));
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Control_R, true));
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Control_R, false));
      ASSERT_NO_FATAL_FAILURE(Tap(XK_c));
      ASSERT_NO_FATAL_FAILURE(Hold(XK_Control_L, false));
      ASSERT_NO_FATAL_FAILURE(Tap(XK_Right));
      ASSERT_NO_FATAL_FAILURE(With(XK_Control_L, XK_v));
      end();
    });
    EXPECT_EQ(ctrls, "ctabcabc.png");
    // The Caps key as a Ctrl: its keysym stays Caps_Lock.
    options_ = true;
    ASSERT_EQ(std::system("setxkbmap -layout us -option caps:ctrl_modifier"), 0)
        << "setxkbmap (x11-xkb-utils) is needed";
    const std::string caps = SaveTyped("capsabc", [&] {
      selectLast3();
      ASSERT_NO_FATAL_FAILURE(With(XK_Caps_Lock, XK_c));
      ASSERT_NO_FATAL_FAILURE(Tap(XK_Right));
      ASSERT_NO_FATAL_FAILURE(With(XK_Caps_Lock, XK_v));
      end();
    });
    EXPECT_EQ(caps, "capsabcabc.png");
    // A Ctrl added to the modifier map (as xmodmap -e 'add control = Super_L' does, Super_L
    // taken from Mod4 first): the Super key keeps its keysym and gives the Control modifier.
    ASSERT_EQ(std::system("setxkbmap -layout us -option ''"), 0);
    {
      Display* d = x_.display();
      const KeyCode super = XKeysymToKeycode(d, XK_Super_L);
      ASSERT_NE(super, 0) << "no Super_L key";
      XModifierKeymap* map = XGetModifierMapping(d);
      // A key gives one modifier: Super_L's own (Mod4) goes.
      for (int m = 0; m < 8; ++m) map = XDeleteModifiermapEntry(map, super, m);
      map = XInsertModifiermapEntry(map, super, ControlMapIndex);
      ASSERT_EQ(XSetModifierMapping(d, map), MappingSuccess);
      XFreeModifiermap(map);
      XSync(d, False);
    }
    const std::string super = SaveTyped("supabc", [&] {
      selectLast3();
      ASSERT_NO_FATAL_FAILURE(With(XK_Super_L, XK_c));
      ASSERT_NO_FATAL_FAILURE(Tap(XK_Right));
      ASSERT_NO_FATAL_FAILURE(With(XK_Super_L, XK_v));
      end();
    });
    EXPECT_EQ(super, "supabcabc.png");
    EXPECT_TRUE(x_.Shot(main_, "e2e_keys_typed_modifiers_" + NameOf(manager) + ".png"));
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  // Tool > particle tracking: its window, drawn, at a place of the screen of its own.
  void OpenTracker(uint64_t* tool) {
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 5 * kItemStep, kToolMenuX + 20));  // 粒子追跡/PTV
    *tool = x_.WaitWindow(kTracker, pid_);
    ASSERT_NE(*tool, 0u) << Stderr();
    x_.MoveWindow(*tool, 1280 - 390 - 4, 1024 - 276 - 4);
    ASSERT_TRUE(WaitDrawn(*tool));
  }
  // "search r" emptied (the caret to its end, then its characters rubbed out) and keys() typed
  // in it; the box's inside once the program has read them and the screen shows what it drew
  // (metacity composites: a read at once showed the box one character short, now and then).
  std::vector<uint32_t> RadiusAfter(uint64_t tool, const std::function<void()>& keys) {
    x_.Click(tool, kRadiusX, kRadiusY);
    EXPECT_TRUE(x_.WaitPointerFree());
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(x_.Key(XK_Right));
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(x_.Key(XK_BackSpace));
    keys();
    EXPECT_TRUE(ProgramReadAll(tool)) << "the program never came to rest after the keys";
    std::vector<uint32_t> shown;
    EXPECT_TRUE(x_.WaitShown(tool, kRadiusBoxX, kRadiusBoxY, kRadiusBoxW, kRadiusBoxH, &shown))
        << "the screen never showed the box as the program drew it";
    return shown;
  }

  void NumberBox(std::optional<Manager> manager) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager));
    uint64_t tool = 0;
    ASSERT_NO_FATAL_FAILURE(OpenTracker(&tool));
    struct Case {
      const char* main;
    } cases[] = {{"14.5"}, {"2036"}, {"789-+"}};
    for (const Case& c : cases) {
      const std::vector<uint32_t> typed = RadiusAfter(tool, [&] { ASSERT_TRUE(x_.Type(c.main)); });
      ASSERT_FALSE(typed.empty());
      ASSERT_NO_FATAL_FAILURE(NumLock(true));
      const std::vector<uint32_t> keypad = RadiusAfter(tool, [&] { TypeKeypad(c.main); });
      EXPECT_EQ(keypad, typed) << "the keypad with Num Lock did not type \"" << c.main << "\"";
      if (keypad != typed) {
        EXPECT_TRUE(x_.Shot(tool, std::string("e2e_keys_typed_box_") + c.main + ".png"));
      }
      ASSERT_NO_FATAL_FAILURE(NumLock(false));
    }
    // Num Lock off: 1245, Left, Left, Delete, Right, 9 gives 1259 on both.
    const std::vector<uint32_t> typed = RadiusAfter(tool, [&] {
      ASSERT_TRUE(x_.Type("1245"));
      for (KeySym s : {XK_Left, XK_Left, XK_Delete, XK_Right}) ASSERT_TRUE(x_.Key(s));
      ASSERT_TRUE(x_.Type("9"));
    });
    const std::vector<uint32_t> keypad = RadiusAfter(tool, [&] {
      ASSERT_TRUE(x_.Type("1245"));
      TypeKeypad("44.6");
      ASSERT_TRUE(x_.Type("9"));
    });
    EXPECT_EQ(keypad, typed) << "the keypad without Num Lock did not edit as the main keys";
    const std::vector<uint32_t> plain = RadiusAfter(tool, [&] { ASSERT_TRUE(x_.Type("1259")); });
    EXPECT_EQ(typed, plain);
    EXPECT_TRUE(x_.Shot(tool, "e2e_keys_typed_box_" + NameOf(manager) + ".png"));
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  // In "search r" a key with no number of its own, typed by its code (the US "=", or keypad 5
  // with Num Lock); a click on "prediction frame" toggles it and gives it the keys; one Space
  // toggles it back, the next once more.
  void SpaceAfterAKeyWithoutANumber(std::optional<Manager> manager) {
    ASSERT_NO_FATAL_FAILURE(Prepare(manager));
    uint64_t tool = 0;
    ASSERT_NO_FATAL_FAILURE(OpenTracker(&tool));
    auto box = [&] {
      std::vector<uint32_t> shown;
      EXPECT_TRUE(x_.WaitShown(tool, kPredictX - 6, kPredictY - 6, 13, 13, &shown))
          << "the screen never showed the check box as the program drew it";
      return shown;
    };
    for (KeySym key : {KeySym(XK_equal), KeySym(XK_KP_Begin)}) {
      const bool keypad = key == XK_KP_Begin;
      x_.Click(tool, kRadiusX, kRadiusY);
      ASSERT_TRUE(x_.WaitPointerFree());
      if (keypad) {
        ASSERT_NO_FATAL_FAILURE(NumLock(true));
      }
      ASSERT_NO_FATAL_FAILURE(Tap(key));
      if (keypad) {
        ASSERT_NO_FATAL_FAILURE(NumLock(false));
      }
      ASSERT_TRUE(ClickToChange(tool, kPredictX, kPredictY)) << "the check box took no click";
      ASSERT_TRUE(ProgramReadAll(tool));
      const std::vector<uint32_t> clicked = box();
      ASSERT_TRUE(x_.Key(XK_space));
      ASSERT_TRUE(ProgramReadAll(tool)) << "the program never came to rest after Space";
      const std::vector<uint32_t> once = box();
      EXPECT_NE(once, clicked) << "one Space after " << (keypad ? "keypad 5" : "\"=\"") << " did not toggle the box";
      ASSERT_TRUE(x_.Key(XK_space));
      ASSERT_TRUE(ProgramReadAll(tool)) << "the program never came to rest after Space";
      EXPECT_EQ(box(), clicked) << "a second Space did not toggle the box back";
    }
    EXPECT_TRUE(x_.Shot(tool, "e2e_keys_typed_space_" + NameOf(manager) + ".png"));
    EXPECT_EQ(Close(), 0) << Stderr();
  }

  bool options_ = false;  // a keyboard option set, to be cleared
};

TEST_F(KeysTypedEndToEnd, TheKeypadTypesANameAsTheMainKeysWithoutAManager) { ChooserName(std::nullopt); }
TEST_F(KeysTypedEndToEnd, TheKeypadTypesANameAsTheMainKeysUnderOpenbox) { ChooserName(Manager::kOpenbox); }
TEST_F(KeysTypedEndToEnd, TheKeypadWithoutNumLockEditsANameAsTheMainKeysWithoutAManager) {
  ChooserNameWithoutNumLock(std::nullopt);
}
TEST_F(KeysTypedEndToEnd, TheKeypadWithoutNumLockEditsANameAsTheMainKeysUnderOpenbox) {
  ChooserNameWithoutNumLock(Manager::kOpenbox);
}
TEST_F(KeysTypedEndToEnd, TheKeypadTypesANumberAsTheMainKeysWithoutAManager) { NumberBox(std::nullopt); }
TEST_F(KeysTypedEndToEnd, TheKeypadTypesANumberAsTheMainKeysUnderMetacity) { NumberBox(Manager::kMetacity); }
TEST_F(KeysTypedEndToEnd, OneSpaceAfterAKeyWithoutANumberTogglesOnceWithoutAManager) {
  SpaceAfterAKeyWithoutANumber(std::nullopt);
}
TEST_F(KeysTypedEndToEnd, OneSpaceAfterAKeyWithoutANumberTogglesOnceUnderOpenbox) {
  SpaceAfterAKeyWithoutANumber(Manager::kOpenbox);
}
TEST_F(KeysTypedEndToEnd, ShiftAndCtrlAreTheServersWithoutAManager) { Modifiers(std::nullopt); }
TEST_F(KeysTypedEndToEnd, ShiftAndCtrlAreTheServersUnderXfwm4) { Modifiers(Manager::kXfwm4); }
#endif

}  // namespace
