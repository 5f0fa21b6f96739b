// file_names_e2e_x11_test.cpp - the program with a file whose name is not UTF-8 (a Latin-1
// byte), as a user meets it: the chooser lists it with a visible stand-in for the byte, File >
// Open image opens it, File > Save image saves over it under its own bytes after the overwrite
// question, and no second file appears beside it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>

#include <set>
#include <string>

#include "tests/app/program_e2e.h"

namespace {

#if QV_HAVE_XTEST
using namespace e2e;  // the layout constants and helpers

// The chooser's file list: its first row, 14 pixels high from 1 below the list's top.
constexpr int kFileRowX = 280, kFileRowY = 16 + 1 + 7;
constexpr int kSaveImageY = kItemY0 + kItemStep;

// The names in a folder, as the kernel holds them.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) names.insert(e->d_name);
  if (d) closedir(d);
  return names;
}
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

}  // namespace
