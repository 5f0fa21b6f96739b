// file_names_e2e_x11_test.cpp - the program with odd file names, as a user meets them:
//   - a name that is not UTF-8 (a Latin-1 byte): the chooser lists it with a visible stand-in
//     for the byte, File > Open image opens it, File > Save image saves over it under its own
//     bytes after the overwrite question, and no second file appears beside it;
//   - names holding a line feed: the chooser's name box shows all of a proposed name, a name
//     typed over it is the whole name saved or opened, and a picked row is saved under that
//     row's own name by every kind of save (image, filter list, LUT, a table's CSV), every
//     other file of the folder left byte for byte.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/app/program_e2e.h"

namespace {

#if QV_HAVE_XTEST
using namespace e2e;  // the layout constants and helpers

// The chooser's file list: its first row, 14 pixels high from 1 below the list's top.
constexpr int kFileRowX = 280, kFileRowY = 16 + 1 + 7;
constexpr int kSaveImageY = kItemY0 + kItemStep;
// The Processing menu's title, and the submenu of its "Pixel processing" item.
constexpr int kProcessingMenuX = 176, kPixelSubX = 330;

// The names in a folder, as the kernel holds them.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) names.insert(e->d_name);
  if (d) closedir(d);
  return names;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& n : Names(dir)) {
    struct stat st;
    if (stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files[n] = qvtest::ReadWholeFile(dir + "/" + n);
  }
  return files;
}

// The row of name in the chooser's list of folder: its folders ("." and ".." first) or its
// files whose extension (after the last dot, any case) is one of extensions (all when empty),
// in the order of their bytes; -1 when it is not listed.
int Row(const std::string& dir, const std::string& name, bool folders,
        const std::vector<std::string>& extensions = {}) {
  std::vector<std::string> rows;
  for (const std::string& n : Names(dir)) {
    struct stat st;
    if (stat((dir + "/" + n).c_str(), &st) != 0 || S_ISDIR(st.st_mode) != folders) continue;
    std::string ext;
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos) ext = n.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (folders || extensions.empty() ||
        std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      rows.push_back(n);
  }
  std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
    const int ra = a == "." ? 0 : a == ".." ? 1 : 2, rb = b == "." ? 0 : b == ".." ? 1 : 2;
    return ra != rb ? ra < rb : a < b;
  });
  const auto at = std::find(rows.begin(), rows.end(), name);
  return at == rows.end() ? -1 : int(at - rows.begin());
}

constexpr int kFolderRowX = 16 + 30;
int RowY(int row) { return 16 + 1 + 7 + 14 * row; }
#endif

class FileNamesEndToEndTest : public e2e::ProgramTest {
 protected:
  FileNamesEndToEndTest() : ProgramTest("file_names_e2e") {}
#if QV_HAVE_XTEST
  // The chooser titled title, once it lists the file in its first row: the row clicked (the
  // name goes to the name box as listed), then OK.  shot: a picture of the screen before.
  void PickFirstFile(const std::wstring& title, const std::string& shot) {
    const uint64_t chooser = x_.WaitWindow(title, pid_);
    ASSERT_NE(chooser, 0u) << Stderr();
    // Drawn: dark text in the first row of the file list.
    ASSERT_TRUE(WaitUntil([&] {
      int ink = 0;
      for (uint32_t c : x_.Pixels(chooser, 252, 17, 200, 14)) ink += Red(c) < 0x60;
      return ink > 20;
    }, 60000)) << "the chooser never listed the file";
    EXPECT_TRUE(x_.ShotRoot(shot));
    x_.Click(chooser, kFileRowX, kFileRowY);
    x_.Click(chooser, kOkX, kOkY);  // taken after the row's click, whenever it is read
    ASSERT_TRUE(x_.WaitGone(title, pid_, 60000)) << "the chooser took no OK";
  }
  // Whether the chooser's name box shows a framed cell (a line feed) at column: its frame
  // dark, its inside light.
  bool FramedCell(uint64_t chooser, int column) {
    const int x0 = 16 + 2 + 7 * column, x1 = x0 + 5, y0 = 157, y1 = 168;  // the 20-pixel box at 154
    const std::vector<uint32_t> p = x_.Pixels(chooser, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    if (p.empty()) return false;
    const int w = x1 - x0 + 1;
    for (int y = 0; y <= y1 - y0; ++y)
      for (int x = 0; x < w; ++x) {
        const bool edge = x == 0 || x == w - 1 || y == 0 || y == y1 - y0;
        if ((Red(p[size_t(y * w + x)]) < 0x60) != edge) return false;
      }
    return true;
  }
  // The chooser titled title, drawn: a click on the folder row folderRow when it is not -1
  // (the folder's listing then comes), a click on the file row fileRow, then OK.  Before OK,
  // when lineFeed is not -1, the name box shows the row's line feed as a framed cell at that
  // column, and shot (unless empty) is taken of the screen.
  void PickRow(const std::wstring& title, int folderRow, int fileRow, int lineFeed,
               const std::string& shot) {
    const uint64_t chooser = x_.WaitWindow(title, pid_);
    ASSERT_NE(chooser, 0u) << Stderr();
    ASSERT_TRUE(WaitChooserDrawn(chooser)) << "the chooser was never drawn";
    ASSERT_GE(fileRow, 0) << "the file is not listed";
    if (folderRow >= 0) x_.Click(chooser, kFolderRowX, RowY(folderRow));
    x_.Click(chooser, kFileRowX, RowY(fileRow));
    if (lineFeed >= 0) {
      EXPECT_TRUE(WaitUntil([&] { return FramedCell(chooser, lineFeed); }, 60000))
          << "the name box shows no line feed at column " << lineFeed;
      if (!shot.empty()) EXPECT_TRUE(x_.ShotRoot(shot));
    }
    x_.Click(chooser, kOkX, kOkY);
    ASSERT_TRUE(x_.WaitGone(title, pid_, 60000)) << "the chooser took no OK";
  }
  // The chooser titled title, drawn, proposing new, line feed, line.png whole: the line feed
  // framed at column 3 and ink up to the twelfth column.  shot: a picture of the screen then.
  void ExpectWholeNameProposed(const std::wstring& title, const std::string& shot) {
    const uint64_t chooser = x_.WaitWindow(title, pid_);
    ASSERT_NE(chooser, 0u) << Stderr();
    ASSERT_TRUE(WaitChooserDrawn(chooser)) << "the chooser was never drawn";
    EXPECT_TRUE(WaitUntil([&] {
      int ink = 0;
      for (uint32_t c : x_.Pixels(chooser, 16 + 2 + 7 * 10, 156, 14, 16)) ink += Red(c) < 0x60;
      return ink > 5 && FramedCell(chooser, 3);
    }, 60000)) << "the name box does not show the whole name";
    EXPECT_TRUE(x_.ShotRoot(shot));
  }
  // The question captioned 確認 answered by its OK, then "セーブしました" under the same
  // caption acknowledged.
  void OverwriteAndSaved() {
    const std::wstring confirm = L"\x78BA\x8A8D";
    const uint64_t question = x_.WaitWindow(confirm, pid_, 60000);
    ASSERT_NE(question, 0u) << Stderr();
    int w = 0, h = 0;
    ASSERT_TRUE(x_.Size(question, &w, &h));
    x_.Click(question, w / 2 - 48, h - 20);
    ASSERT_TRUE(WaitUntil([&] { return PlatTestFindWindowByTitle(confirm.c_str(), pid_) != question; }, 60000))
        << "the question took no click";
    ASSERT_NO_FATAL_FAILURE(Acknowledge(confirm));
  }
  // The folder's files after a save: exactly the one named changed (or appeared), the rest
  // byte for byte as before and no other name new.
  void ExpectOnlyChanged(const std::map<std::string, std::string>& before,
                         const std::string& folder, const std::string& name) {
    const std::map<std::string, std::string> after = Contents(folder);
    std::set<std::string> names;
    for (const auto& f : before) names.insert(f.first);
    names.insert(name);
    std::set<std::string> got;
    for (const auto& f : after) got.insert(f.first);
    EXPECT_EQ(got, names);
    for (const auto& f : before)
      if (f.first != name) EXPECT_EQ(after.at(f.first), f.second) << "changed: " << f.first;
    ASSERT_EQ(after.count(name), 1u) << name;
    EXPECT_NE(after.at(name), before.count(name) ? before.at(name) : std::string()) << name;
  }
#endif
};

TEST_F(FileNamesEndToEndTest, ALatin1NameIsListedOpenedAndSavedOver) {
#if QV_HAVE_XTEST
  const std::string name = "caf\xE9.png";  // e acute in Latin-1: no UTF-8
  const std::string file = dir_ + "/" + name;
  // Made by an independent tool under an ASCII name, then given its bytes.
  ASSERT_TRUE(Run("/usr/bin/convert -size 40x30 xc:red '" + dir_ + "/red.png'"));
  ASSERT_EQ(rename((dir_ + "/red.png").c_str(), file.c_str()), 0);
  // The chooser starts in the folder the settings remember.
  qvtest::WriteWholeFile(dir_ + "/quorvix_duvu.cfg", "[quorvix] {\n cfg_ver 1\n last_dir " + dir_ + "\n}\n");
  const std::string before = qvtest::ReadWholeFile(file);

  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  // File > Open image: the title names the file, its byte drawn as U+FFFD by the title's text.
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40));
  ASSERT_NO_FATAL_FAILURE(PickFirstFile(L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E",  // ファイルを選択
                                        "quorvix_mini_latin1_name_open.png"));
  ASSERT_NE(x_.WaitWindow(BaseTitle() + L"  caf\uFFFD.png", pid_, 60000), 0u) << Stderr();
  EXPECT_TRUE(WaitMain(60, 60, 1, 1, [](const std::vector<uint32_t>& p) { return Red(p[0]) > 0xC0; }));
  // No エラー box: a failed open or scene says so before the picture can show.
  EXPECT_EQ(PlatTestFindWindowByTitle(L"\x30A8\x30E9\x30FC", pid_), 0u);

  // File > Save image over it: asked, answered, saved under the same bytes.
  const std::set<std::string> names = Names(dir_);
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kSaveImageY, 40));
  ASSERT_NO_FATAL_FAILURE(PickFirstFile(
      L"\x4FDD\x5B58\x3059\x308B\x30D5\x30A1\x30A4\x30EB\x540D\x3092\x9078\x629E",  // 保存するファイル名を選択
      "quorvix_mini_latin1_name_save.png"));
  // 確認: "上書き保存しますか？", its "OK" left of the middle (beside "Cancel").  The save is
  // quick, and "セーブしました" comes under the same caption: the question is gone when the
  // window of that caption is another one.
  const std::wstring confirm = L"\x78BA\x8A8D";
  ASSERT_NO_FATAL_FAILURE(ShotBox(confirm, "quorvix_mini_latin1_name_overwrite.png"));
  const uint64_t question = x_.WaitWindow(confirm, pid_, 60000);
  ASSERT_NE(question, 0u);
  int w = 0, h = 0;
  ASSERT_TRUE(x_.Size(question, &w, &h));
  x_.Click(question, w / 2 - 48, h - 20);
  ASSERT_TRUE(WaitUntil([&] { return PlatTestFindWindowByTitle(confirm.c_str(), pid_) != question; }, 60000))
      << "the question took no click";
  ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D"));  // 確認: "セーブしました"
  EXPECT_TRUE(WaitUntil([&] { return qvtest::ReadWholeFile(file) != before; }, 30000))
      << "the file's own bytes were not written";
  EXPECT_EQ(Names(dir_), names) << "a second file appeared";
  EXPECT_TRUE(qvtest::Temporaries(dir_).empty());
  // What was written is the picture: a PNG the independent tool reads as 40 x 30.
  EXPECT_EQ(qvtest::Capture("/usr/bin/identify -format '%w %h' '" + file + "'"), "40 30");
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

// Names holding a line feed: the chooser's name box shows all of a name (once it showed only
// the part before the line feed, and a pick lost a final one), and the chooser acts on the
// name shown and no other.
TEST_F(FileNamesEndToEndTest, NamesHoldingALineFeedAreSavedAndOpenedAsShown) {
#if QV_HAVE_XTEST
  const std::string folder = dir_ + "/names";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string odd = "new\nline.png";
  ASSERT_TRUE(Run("/usr/bin/convert -size 40x30 xc:red '" + folder + "/red.png'"));
  ASSERT_EQ(rename((folder + "/red.png").c_str(), (folder + "/" + odd).c_str()), 0);
  ASSERT_TRUE(Run("/usr/bin/convert -size 40x30 xc:blue '" + folder + "/plain.png'"));
  qvtest::WriteWholeFile(folder + "/t.csv", "keep,this\r\n");
  qvtest::WriteWholeFile(folder + "/t.csv\n", "old,table\r\n");
  qvtest::WriteWholeFile(folder + "/a\nb.ifl", "old list\n");
  qvtest::WriteWholeFile(folder + "/a\nb.lut", "old lut\n");
  qvtest::WriteWholeFile(dir_ + "/quorvix_duvu.cfg", "[quorvix] {\n cfg_ver 1\n last_dir " + folder + "\n}\n");
  const std::wstring openTitle = L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E";  // ファイルを選択
  const std::wstring saveTitle =  // 保存するファイル名を選択
      L"\x4FDD\x5B58\x3059\x308B\x30D5\x30A1\x30A4\x30EB\x540D\x3092\x9078\x629E";
  const std::vector<std::string> images = {"jpg", "jpeg", "tif", "tiff", "png", "bmp"};
  const int namesRow = Row(dir_, "names", true);

  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  // File > Open image on the row of new, line feed, line.png: the title names it whole.
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40));
  ASSERT_NO_FATAL_FAILURE(PickRow(openTitle, -1, Row(folder, odd, false, images), 3, ""));
  ASSERT_NE(x_.WaitWindow(BaseTitle() + L"  new\nline.png", pid_, 60000), 0u) << Stderr();
  EXPECT_TRUE(WaitMain(20, kViewTop + 15, 1, 1, [](const std::vector<uint32_t>& p) { return Red(p[0]) > 0xC0; }));

  // File > Open image: the name box proposes that name, all of it (a framed cell for the line
  // feed); plain.png typed over it opens.
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40));
  ASSERT_NO_FATAL_FAILURE(ExpectWholeNameProposed(openTitle, "quorvix_mini_line_feed_open_proposed.png"));
  ASSERT_NO_FATAL_FAILURE(Choose(openTitle, "plain.png"));
  ASSERT_NE(x_.WaitWindow(BaseTitle() + L"  plain.png", pid_, 60000), 0u) << Stderr();
  EXPECT_TRUE(WaitMain(20, kViewTop + 15, 1, 1, [](const std::vector<uint32_t>& p) { return Blue(p[0]) > 0xC0 && Red(p[0]) < 0x40; }));
  EXPECT_EQ(PlatTestFindWindowByTitle(L"\x30A8\x30E9\x30FC", pid_), 0u);  // no エラー box

  // File > Save image on the picked row of the name with a line feed: asked, then written
  // under that name (now the blue picture), nothing else touched.
  std::map<std::string, std::string> before = Contents(folder);
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kSaveImageY, 40));
  ASSERT_NO_FATAL_FAILURE(PickRow(saveTitle, -1, Row(folder, odd, false, images), 3, ""));
  ASSERT_NO_FATAL_FAILURE(OverwriteAndSaved());
  ExpectOnlyChanged(before, folder, odd);
  const std::string blue = "0,255";  // red and blue of a pixel
  auto redBlue = [](const std::string& path) {
    return qvtest::Capture("/usr/bin/convert '" + path +
                           "' -format '%[fx:round(255*p{5,5}.r)],%[fx:round(255*p{5,5}.b)]' info:");
  };
  EXPECT_EQ(redBlue(folder + "/" + odd), blue);

  // File > Save image again: the saved name proposed whole; result.png typed over it is
  // written, exactly that name and nothing else.
  before = Contents(folder);
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kSaveImageY, 40));
  ASSERT_NO_FATAL_FAILURE(ExpectWholeNameProposed(saveTitle, "quorvix_mini_line_feed_name_proposed.png"));
  ASSERT_NO_FATAL_FAILURE(Choose(saveTitle, "result.png"));
  ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D"));  // 確認: "セーブしました"
  ExpectOnlyChanged(before, folder, "result.png");
  EXPECT_EQ(qvtest::Capture("/usr/bin/identify -format '%w %h' '" + folder + "/result.png'"), "40 30");
  EXPECT_EQ(redBlue(folder + "/result.png"), blue);

  // Processing > Pixel processing > Pseudo-color: its window, then LUT > Save LUT on the row
  // of a, line feed, b.lut (the chooser starts in the program's folder: names first).
  ASSERT_NO_FATAL_FAILURE(SubMenu(kProcessingMenuX, kProcessingMenuX + 20, kItemY0 + 5 * kItemStep,
                                  kPixelSubX, kItemY0 + 5 * kItemStep));
  const uint64_t lut = x_.WaitWindow(L"\x7591\x4F3C\x30AB\x30E9\x30FC", pid_, 60000);  // 疑似カラー
  ASSERT_NE(lut, 0u) << Stderr();
  ASSERT_TRUE(WaitDrawn(lut));
  x_.MoveWindow(lut, 700, 0);
  before = Contents(folder);
  ASSERT_NO_FATAL_FAILURE(Menu(12, kItemY0 + kItemStep, 30, lut));
  ASSERT_NO_FATAL_FAILURE(PickRow(saveTitle, namesRow, Row(folder, "a\nb.lut", false, {"lut"}), 1,
                                  "quorvix_mini_line_feed_lut_row.png"));
  ASSERT_NO_FATAL_FAILURE(OverwriteAndSaved());
  ExpectOnlyChanged(before, folder, "a\nb.lut");
  EXPECT_NE(qvtest::ReadWholeFile(folder + "/a\nb.lut").find("lut_ver"), std::string::npos);

  // File > Save filter list on the row of a, line feed, b.ifl: the list with the filter.
  before = Contents(folder);
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0 + 8 * kItemStep, 40));
  ASSERT_NO_FATAL_FAILURE(PickRow(saveTitle, namesRow, Row(folder, "a\nb.ifl", false, {"ifl"}), 1, ""));
  ASSERT_NO_FATAL_FAILURE(OverwriteAndSaved());
  ExpectOnlyChanged(before, folder, "a\nb.ifl");
  EXPECT_NE(qvtest::ReadWholeFile(folder + "/a\nb.ifl").find("pseudo-color"), std::string::npos);

  // Measure > auto measurement, its File > Save CSV on the row of t.csv with a line feed
  // (no question: a table's save asks none): that file holds the table, t.csv is untouched.
  ASSERT_NO_FATAL_FAILURE(Menu(kMeasureMenuX, kItemY0, kMeasureMenuX + 20));
  const uint64_t table = x_.WaitWindow(L"\x81EA\x52D5\x8A08\x6E2C", pid_, 60000);  // 自動計測
  ASSERT_NE(table, 0u) << Stderr();
  before = Contents(folder);
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40, table));
  ASSERT_NO_FATAL_FAILURE(PickRow(L"\x30D5\x30A1\x30A4\x30EB\x9078\x629E", -1,  // ファイル選択
                                  Row(folder, "t.csv\n", false), 5, "quorvix_mini_line_feed_csv_row.png"));
  ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D"));  // 確認: "セーブしました"
  ExpectOnlyChanged(before, folder, "t.csv\n");
  const std::vector<std::vector<std::string>> rows = ReadCsv(folder + "/t.csv\n");
  ASSERT_FALSE(rows.empty());
  EXPECT_GT(rows[0].size(), 1u);
  EXPECT_EQ(qvtest::ReadWholeFile(folder + "/t.csv"), "keep,this\r\n");

  EXPECT_TRUE(qvtest::Temporaries(folder).empty());
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
