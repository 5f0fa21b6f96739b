// leftover_csv_e2e_x11_test.cpp - a killed save's leftover temporary beside the tables a user
// saves, through the real program driven with XTest: automatic measurement's File > Save CSV
// (a chooser with no extension filter, as VECTOR DATA's and TRACK DATA's) does not list the
// leftover; its name typed in is refused with "saving failed" and nothing is written; the
// next save in the folder still sweeps the leftover; and a table the program said it saved
// is still there byte for byte after a later save beside it.  Screenshots:
// test_out/e2e_leftover_chooser.png (the listing), e2e_leftover_refused.png (the message).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/safefile.h"
#include "tests/killed_save.h"
#include "tests/measure/shapes_fixture.h"

namespace {

using namespace e2e;

#if QV_HAVE_XTEST
constexpr const wchar_t* kChooserTitle = L"\x30D5\x30A1\x30A4\x30EB\x9078\x629E";  // ファイル選択
constexpr const wchar_t* kSavedCaption = L"\x78BA\x8A8D";                          // 確認
constexpr const wchar_t* kErrorCaption = L"\x30A8\x30E9\x30FC";                    // エラー
// The chooser's file list: row r's middle (14 pixels a row from 1 below the list's top).
constexpr int kFileRowX = 280;
int FileRowY(int row) { return 16 + 1 + 7 + 14 * row; }
#endif

class LeftoverCsvEndToEnd : public ShapesTest {
 protected:
  LeftoverCsvEndToEnd() : ShapesTest("leftover_e2e") {}
#if QV_HAVE_XTEST
  // The auto measurement table's File > Save CSV; the chooser, drawn.
  uint64_t OpenCsvChooser() {
    const uint64_t table = x_.WaitWindow(kAutoMeasurementTitle, pid_, 30000);
    if (!table) return 0;
    Menu(kFileMenuX, kItemY0, 40, table);
    if (HasFatalFailure()) return 0;
    const uint64_t chooser = x_.WaitWindow(kChooserTitle, pid_);
    return chooser && WaitChooserDrawn(chooser) ? chooser : 0;
  }
  // Whether row r of the chooser's file list shows text.
  bool RowShowsText(uint64_t chooser, int row) {
    int ink = 0;
    for (uint32_t c : x_.Pixels(chooser, 252, FileRowY(row) - 6, 200, 12)) ink += Red(c) < 0x60;
    return ink > 20;
  }
  // The regular files of the folder as a user would expect them listed (no temporary of a
  // save), in the chooser's order.
  std::vector<std::string> UserFiles() const {
    std::vector<std::string> files;
    for (const std::string& n : qvtest::Listing(dir_)) {
      struct stat st;
      if (n.rfind(".qvsave-", 0) != 0 && stat((dir_ + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        files.push_back(n);
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
#endif
};

TEST_F(LeftoverCsvEndToEnd, ALeftoverIsNotListedNotSavedOverAndStillSweptAndASavedTableStays) {
#if QV_HAVE_XTEST
  ASSERT_NO_FATAL_FAILURE(OpenShapes());
  ASSERT_NO_FATAL_FAILURE(AutoMeasurement());
  qvtest::WriteWholeFile(dir_ + "/a.csv", "the user's old table\n");

  // A save of a table killed after its last byte, before its rename: its temporary stays.
  ASSERT_TRUE(qvtest::SaveKilledAt(SafeFileStepWritten, [&] {
    return SafeFileSave((dir_ + "/killed.csv").c_str(),
                        [](FILE* f, void*) { return fputs("1,2,3\r\n4,5,6\r\n", f) >= 0 ? 1 : 0; }, nullptr);
  }));
  const std::vector<std::string> left = qvtest::Temporaries(dir_);
  ASSERT_EQ(left.size(), 1u);
  const std::string leftover = dir_ + "/" + left[0];
  const std::string leftoverBytes = qvtest::ReadWholeFile(leftover);
  ASSERT_EQ(leftoverBytes, "1,2,3\r\n4,5,6\r\n");

  // The chooser lists the user's files, the first ("a.csv") in the first row, and no more:
  // the leftover, whose name sorts before every one of them, is not among its rows.
  uint64_t chooser = OpenCsvChooser();
  ASSERT_NE(chooser, 0u) << Stderr();
  const std::vector<std::string> files = UserFiles();
  ASSERT_EQ(files.front(), "a.csv");
  ASSERT_LT(files.size(), 9u);  // all in view
  ASSERT_TRUE(WaitUntil([&] { return RowShowsText(chooser, int(files.size()) - 1); }, 60000))
      << "the chooser never listed the folder";
  EXPECT_TRUE(x_.ShotRoot("e2e_leftover_chooser.png"));
  EXPECT_FALSE(RowShowsText(chooser, int(files.size()))) << "a row more than the user's " << files.size() << " files";

  // Its name typed in: "saving failed" with the reason, and nothing written or swept.
  const std::vector<std::string> before = Sorted(qvtest::Listing(dir_));
  x_.Click(chooser, kNameBoxX, kNameBoxY);
  ASSERT_TRUE(x_.Type(leftover));
  x_.Click(chooser, kOkX, kOkY);
  ASSERT_TRUE(x_.WaitGone(kChooserTitle, pid_, 60000)) << "the chooser took no OK";
  const uint64_t box = x_.WaitWindow(kErrorCaption, pid_, 60000);
  ASSERT_NE(box, 0u) << Stderr();
  int bw = 0, bh = 0;
  ASSERT_TRUE(x_.Size(box, &bw, &bh));
  // The shot once the box shows its face and its button too (its "OK" under the text).
  EXPECT_TRUE(WaitDrawn(box)) << "the box was never drawn";
  EXPECT_TRUE(WaitUntil([&] {
    int ink = 0;
    for (uint32_t c : x_.Pixels(box, bw / 2 - 40, bh - 30, 80, 24)) ink += Red(c) < 0x60;
    return ink > 10;
  }, 60000)) << "the box never showed its button";
  EXPECT_TRUE(x_.ShotRoot("e2e_leftover_refused.png"));
  ASSERT_NO_FATAL_FAILURE(Acknowledge(kErrorCaption));
  EXPECT_EQ(qvtest::ReadWholeFile(leftover), leftoverBytes);
  EXPECT_EQ(Sorted(qvtest::Listing(dir_)), before);

  // The first row picked: "a.csv" is saved ("saved"), and the save sweeps the leftover.
  chooser = OpenCsvChooser();
  ASSERT_NE(chooser, 0u) << Stderr();
  ASSERT_TRUE(WaitUntil([&] { return RowShowsText(chooser, 0); }, 60000));
  x_.Click(chooser, kFileRowX, FileRowY(0));
  x_.Click(chooser, kOkX, kOkY);  // taken after the row's click, whenever it is read
  ASSERT_TRUE(x_.WaitGone(kChooserTitle, pid_, 60000)) << "the chooser took no OK";
  ASSERT_NO_FATAL_FAILURE(Acknowledge(kSavedCaption));
  const std::string saved = qvtest::ReadWholeFile(dir_ + "/a.csv");
  ExpectIslandTable(ReadCsv(dir_ + "/a.csv"), truth_, 1.0, "");
  EXPECT_TRUE(qvtest::Temporaries(dir_).empty()) << "the leftover was not swept";

  // The next save in the folder: the table said saved is still there byte for byte.
  ASSERT_NO_FATAL_FAILURE(SaveTable(kAutoMeasurementTitle, dir_ + "/other.csv"));
  EXPECT_EQ(qvtest::ReadWholeFile(dir_ + "/a.csv"), saved);
  EXPECT_EQ(qvtest::ReadWholeFile(dir_ + "/other.csv"), saved);  // the same frame's table
  EXPECT_TRUE(qvtest::Temporaries(dir_).empty());

  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
