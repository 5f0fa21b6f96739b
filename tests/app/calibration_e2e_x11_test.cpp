// calibration_e2e_x11_test.cpp - the calibration through the real program, as a user drives it
// with XTest: the shapes picture (OpenCV), Config > Calibration, two clicks on the picture
// 150 pixels apart (a cross at the first, then the line to the second on the main window),
// "75" typed as the length and "mm" as the unit, SET; after closing the dialog the auto
// measurement table saved as CSV reads "単位:mm" with OpenCV's centroids at half a millimetre a
// pixel.  Screenshot: test_out/e2e_calibration.png.  A unit typed with a blank at its end
// ("mm ") is stored and shown as "mm", and a filter list saved after it holds "mm" and loads
// again.  Screenshot: test_out/e2e_calibration_unit_trimmed.png.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/measure/shapes_fixture.h"

namespace {

using namespace e2e;

// The dialog's boxes and button (window pixels of the dialog).
constexpr int kEditX = 200, kLengthY = 94, kUnitY = 122;
constexpr int kSetX = 140, kSetY = 154;
constexpr const wchar_t* kTitle = L"\x30AD\x30E3\x30EA\x30D6\x30EC\x30FC\x30B7\x30E7\x30F3\x8A2D\x5B9A";

class CalibrationEndToEnd : public ShapesTest {
 protected:
  CalibrationEndToEnd() : ShapesTest("calibration_e2e") {}
#if QV_HAVE_XTEST
  // Config > Calibration, and the dialog once it is up.
  void OpenDialog(uint64_t* dialog) {
    ASSERT_NO_FATAL_FAILURE(Menu(kConfigMenuX, kItemY0 + 6 * kItemStep, kConfigMenuX + 60));
    *dialog = x_.WaitWindow(kTitle, pid_);
    ASSERT_NE(*dialog, 0u) << Stderr();
  }
  // Until the unit box shows "mm" typed into it, the last of the keys, drawn (for the shot):
  // the two m's darken 11 columns, one m and the caret 7 or so.
  bool WaitUnitMm(uint64_t dialog) {
    return WaitUntil([&] {
      constexpr int kW = 120, kH = 12;
      const std::vector<uint32_t> p = x_.Pixels(dialog, kEditX - 54, kUnitY - 6, kW, kH);
      if (p.size() != size_t(kW * kH)) return false;
      int columns = 0;
      for (int x = 0; x < kW; ++x) {
        bool dark = false;
        for (int y = 0; y < kH && !dark; ++y) dark = Red(p[size_t(y * kW + x)]) < 100 && Green(p[size_t(y * kW + x)]) < 100;
        columns += dark;
      }
      return columns >= 10;
    }, 60000);
  }
#endif
  // A click into the dialog's box at y, its text replaced by typed.
  void Retype(uint64_t dialog, int y, const std::string& typed) {
    x_.Click(dialog, kEditX, y);
    ASSERT_TRUE(x_.Key(XK_End));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(x_.Key(XK_BackSpace));
    ASSERT_TRUE(x_.Type(typed));
  }
};

TEST_F(CalibrationEndToEnd, MarksOnThePictureAndTheTablesUnitFollows) {
#if QV_HAVE_XTEST
  ASSERT_NO_FATAL_FAILURE(OpenShapes());

  // Config > Calibration: the dialog takes the clicks on the picture.
  uint64_t dialog = 0;
  ASSERT_NO_FATAL_FAILURE(OpenDialog(&dialog));
  // Image points (10, 8) and (130, 98): 120 across, 90 down, 150 apart.
  x_.Click(main_, 10, kViewTop + 8);
  EXPECT_TRUE(WaitCross(10, kViewTop + 8, 4)) << "no cross at the first point";
  x_.Click(main_, 130, kViewTop + 98);
  EXPECT_TRUE(WaitLine(10, kViewTop + 8, 130, kViewTop + 98)) << "no line to the second point";
  EXPECT_TRUE(x_.Shot(main_, "e2e_calibration.png"));

  // 75 mm over the 150 pixels: half a millimetre a pixel.
  ASSERT_NO_FATAL_FAILURE(Retype(dialog, kLengthY, "75"));
  ASSERT_NO_FATAL_FAILURE(Retype(dialog, kUnitY, "mm"));
  x_.Click(dialog, kSetX, kSetY);
  EXPECT_TRUE(WaitUnitMm(dialog)) << "the unit box never showed its text";
  EXPECT_TRUE(x_.Shot(dialog, "e2e_calibration_dialog.png"));
  // The close request comes after the click through the same server: the program takes the
  // setting first.
  ASSERT_EQ(PlatTestRequestClose(dialog), 1);  // the window manager's close
  ASSERT_TRUE(x_.WaitGone(kTitle, pid_));

  // The auto measurement table in millimetres; its crosses stay on the islands.
  ASSERT_NO_FATAL_FAILURE(AutoMeasurement());
  const std::string csv = dir_ + "/islands_mm.csv";
  ASSERT_NO_FATAL_FAILURE(SaveTable(kAutoMeasurementTitle, csv));
  ExpectIslandTable(ReadCsv(csv), truth_, 0.5, "\xE5\x8D\x98\xE4\xBD\x8D:mm");  // 単位:mm

  EXPECT_EQ(Close(), 0) << Stderr();
  // The calibration outlives the program in its settings.
  const std::string settings = qvtest::ReadWholeFile(dir_ + "/quorvix_duvu.cfg");
  EXPECT_NE(settings.find("\n scale 0.5\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\n unit mm\n"), std::string::npos) << settings;
#endif
}

// Before, "mm " went into the calibration as typed; the filter list could then not be saved
// at all (every later save failed without a reason) and the settings file lost the unit.
TEST_F(CalibrationEndToEnd, AUnitTypedWithABlankIsStoredWithoutItAndListsStillSave) {
#if QV_HAVE_XTEST
  ASSERT_NO_FATAL_FAILURE(OpenShapes());
  uint64_t dialog = 0;
  ASSERT_NO_FATAL_FAILURE(OpenDialog(&dialog));
  ASSERT_NO_FATAL_FAILURE(Retype(dialog, kLengthY, "2"));
  ASSERT_NO_FATAL_FAILURE(Retype(dialog, kUnitY, "mm "));
  x_.Click(dialog, kSetX, kSetY);
  EXPECT_TRUE(WaitUnitMm(dialog)) << "the unit box never showed its text";
  EXPECT_TRUE(x_.Shot(dialog, "e2e_calibration_unit_trimmed.png"));
  ASSERT_EQ(PlatTestRequestClose(dialog), 1);
  ASSERT_TRUE(x_.WaitGone(kTitle, pid_));

  // File > Save filter list into a new file: "saved" (セーブしました, captioned 確認).
  const std::string list = dir_ + "/unit.ifl";
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0 + 8 * kItemStep, 40));
  ASSERT_NO_FATAL_FAILURE(Choose(L"\x4FDD\x5B58\x3059\x308B\x30D5\x30A1\x30A4\x30EB\x540D\x3092\x9078\x629E",
                                 list));  // 保存するファイル名を選択
  ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D"));
  ASSERT_TRUE(WaitFile(list, 30000)) << list;
  const std::string bytes = qvtest::ReadWholeFile(list);
  EXPECT_NE(bytes.find("\n scale 2\n unit mm\n}\n"), std::string::npos) << bytes;

  // Read back through the program: File > Open filter list, no message; the unit it took
  // is the one the settings file keeps at exit.
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0 + 7 * kItemStep, 40));
  ASSERT_NO_FATAL_FAILURE(Choose(L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E", list));  // ファイルを選択
  EXPECT_EQ(Close(), 0) << Stderr();
  const std::string settings = qvtest::ReadWholeFile(dir_ + "/quorvix_duvu.cfg");
  EXPECT_NE(settings.find("\n scale 2\n unit mm\n"), std::string::npos) << settings;
#endif
}

}  // namespace
