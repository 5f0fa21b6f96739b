// special_file_open_test.cpp - every open of a user-named file for reading, given a FIFO
// and a link to /dev/zero: each returns its failure instead of waiting for a writer or
// reading for ever, and the special file is left as it was.  Here because this is the first
// test folder that links every reader (media, settings text, settings file, track file).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/cfgfile.h"
#include "app/config.h"
#include "measure/p2d.h"
#include "media/media.h"
#include "tests/special_files.h"
#include "tests/temp_folder.h"

#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Each opener takes a path and returns 1 for a successful open, 0 for its failure.
struct Opener {
  const char* name;
  const char* extension;
  std::function<int(const std::string&)> open;
};

int OpenMedia(const std::string& path) {
  const std::wstring wide = qvtest::Utf8Wide(path);
  MediaFile* file = MediaOpen(wide.c_str(), nullptr, nullptr);
  if (file) MediaClose(file);
  return file ? 1 : 0;
}

const Opener kOpeners[] = {
    {"PNG reader", ".png", OpenMedia},
    {"JPEG reader", ".jpg", OpenMedia},
    {"BMP reader", ".bmp", OpenMedia},
    {"TIFF reader", ".tif", OpenMedia},
    {"DICOM reader", ".dcm", OpenMedia},
    {"AVI reader", ".avi", OpenMedia},
    {"MP4 reader", ".mp4", OpenMedia},
    {"numbered sequence", "0001.png",
     [](const std::string& path) {
       // The same special file as first and last frame.
       const std::wstring wide = qvtest::Utf8Wide(path);
       MediaFile* file = MediaOpenSequence(wide.c_str(), wide.c_str());
       if (file) MediaClose(file);
       return file ? 1 : 0;
     }},
    {"MediaFileExists before a save", ".png",
     [](const std::string& path) { return MediaFileExists(qvtest::Utf8Wide(path).c_str()); }},
    {"settings file", ".cfg",
     [](const std::string& path) {
       ConfigValues v;
       uint32_t mask = 0;
       return ReadConfigFile(qvtest::Utf8Wide(path).c_str(), &v, &mask);
     }},
    // Filter lists, LUT files and ".fmx" files all read through CCfgFile::Load.
    {"settings text (filter list, LUT, .fmx)", ".ifl",
     [](const std::string& path) {
       CCfgFile file;
       return file.Load(qvtest::Utf8Wide(path).c_str());
     }},
    {"track file", ".p2d",
     [](const std::string& path) {
       CP2dData data;
       return int(data.Load(path.c_str()));
     }},
};

TEST(SpecialFileOpen, EveryOpenerRefusesAFifoAndDevZero) {
  qvtest::TempFolder folder("special_open");
  ASSERT_TRUE(folder.ok());
  for (const Opener& o : kOpeners) {
    SCOPED_TRACE(o.name);
    const std::string fifo = folder.File(std::string("fifo") + o.extension);
    const std::string zero = folder.File(std::string("zero") + o.extension);
    unlink(fifo.c_str());
    unlink(zero.c_str());
    ASSERT_TRUE(qvtest::MakeSpecialFiles(fifo, zero));
    for (const std::string& path : {fifo, zero}) {
      SCOPED_TRACE(path);
      int result = -1;
      EXPECT_TRUE(qvtest::FinishesInTime([&] { return o.open(path); }, &result, path));
      EXPECT_EQ(result, 0);
    }
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(zero.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// A sequence whose first frame is an ordinary picture and whose second is a FIFO: the open
// succeeds, reading the second frame fails, and neither waits.
TEST(SpecialFileOpen, SequenceFrameThatIsAFifo) {
  qvtest::TempFolder folder("special_seq");
  ASSERT_TRUE(folder.ok());
  const std::string first = folder.File("f0001.png"), second = folder.File("f0002.png");
  ASSERT_EQ(std::system(("/usr/bin/convert -size 3x2 xc:red '" + first + "'").c_str()), 0);
  ASSERT_EQ(mkfifo(second.c_str(), 0644), 0);
  const std::wstring w1 = qvtest::Utf8Wide(first), w2 = qvtest::Utf8Wide(second);
  MediaFile* file = MediaOpenSequence(w1.c_str(), w2.c_str());
  ASSERT_NE(file, nullptr);
  std::string pixels(64, '\0');
  int result = -1;
  EXPECT_TRUE(qvtest::FinishesInTime([&] { return MediaReadFrame(file, 0, 0, 0, pixels.data()); }, &result));
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(qvtest::FinishesInTime([&] { return MediaReadFrame(file, 0, 1, 0, pixels.data()); }, &result,
                                     second));
  EXPECT_EQ(result, 0);
  MediaClose(file);
}

}  // namespace
