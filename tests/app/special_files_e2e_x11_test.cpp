// special_files_e2e_x11_test.cpp - the program with files that are not what they seem, as a
// user meets them: a FIFO or a link to /dev/zero in the settings file's place beside the
// program (the window still appears, the close ends the program, and the thing is left as
// it was); File > Open of a FIFO named like a picture ("loading failed", the program goes
// on); a picture wider than the graphics card's largest texture (one message, captioned as a
// limitation, instead of a silent empty view).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/app/program_e2e.h"

namespace {

#if QV_HAVE_XTEST
using namespace e2e;  // the layout constants and helpers
#endif

class SpecialFilesEndToEndTest : public e2e::ProgramTest {};

TEST_F(SpecialFilesEndToEndTest, SettingsFileThatIsAFifoOrDevZero) {
#if QV_HAVE_XTEST
  const std::string settings = dir_ + "/quorvix_duvu.cfg";
  struct Case {
    const char* name;
    bool fifo;
  } cases[] = {{"FIFO", true}, {"link to /dev/zero", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(settings.c_str());
    ASSERT_EQ(c.fifo ? mkfifo(settings.c_str(), 0644) : symlink("/dev/zero", settings.c_str()), 0);
    ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
    EXPECT_EQ(Close(), 0) << Stderr();
    // Not replaced at exit: the start could not read it, so it was never the program's.
    struct stat st;
    ASSERT_EQ(lstat(settings.c_str(), &st), 0);
    EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
  }
#endif
}

TEST_F(SpecialFilesEndToEndTest, OpeningAFifoSaysLoadingFailed) {
#if QV_HAVE_XTEST
  const std::string fifo = dir_ + "/pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_TRUE(Run("/usr/bin/convert -size 40x30 xc:red '" + dir_ + "/pic.png'"));
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40));
  ASSERT_NO_FATAL_FAILURE(Choose(L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E", fifo));  // ファイルを選択
  // エラー: "loading failed", once (as for any file that does not load): the open says it,
  // and the empty scene it leaves says nothing more.  One click on its OK.
  const std::wstring error = L"\x30A8\x30E9\x30FC";
  ASSERT_NO_FATAL_FAILURE(ShotBox(error, "quorvix_mini_e2e_fifo_loading_failed.png"));
  ASSERT_NO_FATAL_FAILURE(Acknowledge(error));
  // Still answering, and no second box in the way: the menu and the chooser of the next open
  // take their clicks (a second box, modal, would drop them), and an ordinary picture opens.
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/pic.png"));
  EXPECT_EQ(PlatTestFindWindowByTitle(error.c_str(), pid_), 0u) << "a second box";
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

TEST_F(SpecialFilesEndToEndTest, PictureTooLargeToShowSaysSo) {
#if QV_HAVE_XTEST
  // Xvfb's software renderer offers textures of 16384 pixels a side; 32769 is past that and
  // past a 32768 limit too (the view pads a side to the next power of two), and costs a
  // few kilobytes.  A red picture shown first must not stay in the view as if it were this.
  ASSERT_TRUE(Run("/usr/bin/convert -size 40x30 xc:red '" + dir_ + "/red.png'"));
  // ImageMagick's policy refuses that width: Python's zlib writes the PNG.
  ASSERT_EQ(Python(R"(
import struct, sys, zlib
w, h = 32769, 1
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
rows = b''.join(b'\0' + b'\0\0\xff' * w for _ in range(h))
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
)", "'" + dir_ + "/wide.png'"), "");
  ASSERT_NE(StartAndWaitMain(), 0u) << Stderr();
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/red.png"));
  EXPECT_TRUE(WaitMain(60, 60, 1, 1, [](const std::vector<uint32_t>& p) { return e2e::Red(p[0]) > 0xC0; }));
  ASSERT_NO_FATAL_FAILURE(OpenFile(dir_ + "/wide.png"));
  ASSERT_NO_FATAL_FAILURE(ShotBox(L"\x5236\x9650\x4E8B\x9805", "quorvix_mini_too_large.png"));  // 制限事項
  ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x5236\x9650\x4E8B\x9805"));
  EXPECT_TRUE(WaitMain(60, 60, 1, 1, [](const std::vector<uint32_t>& p) {
    return !(e2e::Red(p[0]) > 0xC0 && e2e::Green(p[0]) < 0x40);
  }));
  // One message, not a second one at the next redraw: watched for 1.5 s, as an absence
  // cannot be waited for.
  EXPECT_EQ(x_.WaitWindow(L"\x5236\x9650\x4E8B\x9805", pid_, 1500), 0u);
  EXPECT_EQ(Close(), 0) << Stderr();
#endif
}

}  // namespace
