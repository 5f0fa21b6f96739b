// ptv_keypad_e2e_x11_test.cpp - the particle tracker's "edit" page typed on the keypad with
// Num Lock on, through the real program driven with XTest key codes, without a window manager
// and under one: a track file of three IDs over 50 scenes LOADed, ID 1 and scenes 14 to 14
// typed on the keypad, DATA ERASE, SAVE; the saved file holds every point of the loaded one but
// ID 1's of scene 14 (scene 41 kept).  Before, keypad 4 also moved the caret left, so "14"
// typed "41" and the point of scene 41 went.  Screenshot: test_out/e2e_ptv_keypad_*.png.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "measure/p2d.h"
#include "tests/app/program_e2e.h"
#include "tests/measure/track_file_fixture.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
using Manager = qvtest::OwnXServer::Manager;

constexpr int kIds = 3, kScenes = 50;
constexpr const wchar_t* kTracker = L"\x7C92\x5B50\x8FFD\x8DE1/PTV";  // 粒子追跡/PTV
constexpr const wchar_t* kOpenChooser = L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E";  // ファイルを選択
// The tool's window (390 x 276): the "edit" tab; on its page the ID box, the first and last
// scene boxes and DATA ERASE; LOAD and SAVE under the tab.
constexpr int kEditTabX = 57, kTabY = 120;
constexpr int kIdX = 66, kFirstX = 178, kLastX = 242, kEraseX = 326, kEditRowY = 151;
constexpr int kLoadX = 277, kSaveX = 349, kButtonsY = 257;

// The points of a track file, scene after scene (each scene's IDs in turn); empty when it
// cannot be read.
std::vector<P2dPoint> ReadTracks(const std::string& path) {
  std::vector<P2dPoint> points;
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return points;
  P2dHeader header;
  P2dCalibration calibration;
  if (ReadP2dHeader(in, &header) && ReadP2dCalibration(in, &calibration, header.byteOrder)) {
    points.resize(size_t(header.ids) * header.scenes);
    if (!ReadP2dPoints(in, points.size(), points.data(), header.byteOrder)) points.clear();
  }
  fclose(in);
  return points;
}

class PtvKeypadEndToEnd : public ProgramTest {
 protected:
  PtvKeypadEndToEnd() : ProgramTest("ptv_keypad_e2e") {}
  void TearDown() override {
    if (x_.ok()) {  // Num Lock off again: the server outlives the test
      Display* d = x_.display();
      XkbLockModifiers(d, XkbUseCoreKbd, XkbKeysymToModifiers(d, XK_Num_Lock), 0);
      XSync(d, False);
    }
    ProgramTest::TearDown();
  }
  // The box at (x, y) of window w emptied and the keypad's keys for digits typed in it, each
  // by its code (the key whose first level is KP_End for 1, KP_Left for 4 ...).
  void KeypadInto(uint64_t w, int x, int y, const std::string& digits) {
    static const KeySym kKeys[10] = {XK_KP_Insert, XK_KP_End,   XK_KP_Down, XK_KP_Next,  XK_KP_Left,
                                     XK_KP_Begin,  XK_KP_Right, XK_KP_Home, XK_KP_Up,    XK_KP_Prior};
    x_.Click(w, x, y);
    ASSERT_TRUE(x_.WaitPointerFree());
    Display* d = x_.display();
    const unsigned numLock = XkbKeysymToModifiers(d, XK_Num_Lock);
    ASSERT_NE(numLock, 0u) << "the keymap has no Num Lock";
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(x_.Key(XK_Right));  // main keys: Num Lock off
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(x_.Key(XK_BackSpace));
    XkbLockModifiers(d, XkbUseCoreKbd, numLock, numLock);
    for (char c : digits) {
      ASSERT_TRUE(c >= '0' && c <= '9');
      const KeyCode code = XKeysymToKeycode(d, kKeys[c - '0']);
      ASSERT_NE(code, 0);
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XkbLockModifiers(d, XkbUseCoreKbd, numLock, 0);
    XSync(d, False);
  }

  void EraseTypedScene(std::optional<Manager> manager) {
    std::vector<P2dPoint> points(size_t(kIds) * kScenes);
    for (int s = 0; s < kScenes; ++s)
      for (int id = 0; id < kIds; ++id) points[size_t(s) * kIds + size_t(id)] = {10.0 + s, 10.0 + 20 * id};
    ASSERT_TRUE(qvtest::WriteTrackFile(dir_ + "/tracks.p2d", points, kScenes));
    // A video of as many scenes as the tracks: they are taken at the source's range.
    ASSERT_EQ(Python("import sys, numpy as np\nwrite_avi(sys.argv[1], [np.full((80, 100, 3), 50, np.uint8)] * " +
                         std::to_string(kScenes) + ")\n",
                     "'" + dir_ + "/grey.avi'"),
              "");
    ASSERT_NE(StartUnder(manager), 0u) << server_.problem() << Stderr();
    ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/grey.avi"));
    ASSERT_NO_FATAL_FAILURE(Menu(kToolMenuX, kItemY0 + 5 * kItemStep, kToolMenuX + 20));  // 粒子追跡/PTV
    const uint64_t tool = x_.WaitWindow(kTracker, pid_);
    ASSERT_NE(tool, 0u) << Stderr();
    x_.MoveWindow(tool, 1280 - 390 - 4, 1024 - 276 - 4);
    ASSERT_TRUE(WaitDrawn(tool));
    x_.Click(tool, kLoadX, kButtonsY);
    ASSERT_NO_FATAL_FAILURE(Choose(kOpenChooser, dir_ + "/tracks.p2d"));
    ASSERT_TRUE(ProgramReadAll(tool)) << "the program never came to rest after LOAD";
    ASSERT_TRUE(ClickToChange(tool, kEditTabX, kTabY)) << "the \"edit\" page never showed";

    ASSERT_NO_FATAL_FAILURE(KeypadInto(tool, kIdX, kEditRowY, "1"));
    ASSERT_NO_FATAL_FAILURE(KeypadInto(tool, kFirstX, kEditRowY, "14"));
    ASSERT_NO_FATAL_FAILURE(KeypadInto(tool, kLastX, kEditRowY, "14"));
    ASSERT_TRUE(ProgramReadAll(tool));
    EXPECT_TRUE(x_.Shot(tool, "e2e_ptv_keypad_" + NameOf(manager) + ".png"));
    x_.Click(tool, kEraseX, kEditRowY);
    // Through the manager before the probe (a box it brought would otherwise come after the look).
    ASSERT_TRUE(x_.InputThrough(tool, kEraseX + 1, kEditRowY)) << "the click on DATA ERASE never came through";
    ASSERT_TRUE(ProgramReadAll(tool)) << "the program never came to rest after DATA ERASE";
    // "The input content is incorrect" would say the scenes typed were not 14.
    ASSERT_EQ(PlatTestFindWindowByTitle(L"\x30A8\x30E9\x30FC", pid_), 0u) << "DATA ERASE refused the typed scenes";

    x_.Click(tool, kSaveX, kButtonsY);
    const std::string saved = dir_ + "/erased.p2d";
    ASSERT_NO_FATAL_FAILURE(Choose(kSaveChooser, saved));
    ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D"));  // 確認: "セーブしました"
    ASSERT_TRUE(WaitFile(saved, 30000)) << "nothing saved";
    const std::vector<P2dPoint> after = ReadTracks(saved);
    ASSERT_EQ(after.size(), points.size());
    for (int s = 0; s < kScenes; ++s)
      for (int id = 0; id < kIds; ++id) {
        const P2dPoint& a = after[size_t(s) * kIds + size_t(id)];
        const P2dPoint& p = points[size_t(s) * kIds + size_t(id)];
        const bool same = a.x == p.x && a.y == p.y;
        if (id == 0 && s == 13)
          EXPECT_FALSE(same) << "ID 1's point of scene 14 was not erased";
        else
          EXPECT_TRUE(same) << "ID " << id + 1 << "'s point of scene " << s + 1 << " changed: " << a.x << "," << a.y;
      }
    EXPECT_EQ(Close(), 0) << Stderr();
  }
};

TEST_F(PtvKeypadEndToEnd, DataEraseOfScenesTypedOnTheKeypadErasesThatSceneWithoutAManager) {
  EraseTypedScene(std::nullopt);
}
TEST_F(PtvKeypadEndToEnd, DataEraseOfScenesTypedOnTheKeypadErasesThatSceneUnderOpenbox) {
  EraseTypedScene(Manager::kOpenbox);
}
#endif

}  // namespace
