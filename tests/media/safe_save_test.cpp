// safe_save_test.cpp - media saves over an existing file: a save killed at any moment leaves
// the whole old file up to the rename and the whole new file after it, a save that fails
// part way leaves the old file and no temporary, and the temporaries a killed save left are
// swept by the next save there.  (Their refusals are in measure/save_rules_test.cpp, in one
// table with the text kinds.)
// Inside: helpers - killed saves - failed saves - numbered sequences
#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/safefile.h"
#include "media/media_file.h"
#include "tests/killed_save.h"
#include "tests/media/media_saves.h"
#include "tests/temp_folder.h"

namespace {

// ---------------------------------------------------------------------------------------
// Helpers

using mediatest::Frame;
using mediatest::Kind;
using mediatest::KindCase;
using mediatest::kHeight;
using mediatest::kWidth;
using mediatest::Save;

// ---------------------------------------------------------------------------------------
// Killed saves

class KilledSave : public ::testing::TestWithParam<KindCase> {};

// The child saves the new file over the old one and is killed at each moment of the save it
// reports: the target is the whole old file up to the rename and the whole new file after
// it, and the next save in that folder sweeps the temporaries the kills left.
TEST_P(KilledSave, TargetIsTheWholeOldFileUpToTheRenameAndTheWholeNewFileAfter) {
  const KindCase c = GetParam();
  qvtest::TempFolder ref("safe_ref"), work("safe_kill");
  ASSERT_TRUE(ref.ok() && work.ok());
  const std::string oldPath = ref.File(std::string("old.") + c.ext), newPath = ref.File(std::string("new.") + c.ext);
  ASSERT_EQ(Save(c.kind, oldPath, c.frames, 1), 1);
  ASSERT_EQ(Save(c.kind, newPath, c.frames, 2), 1);
  const std::string oldBytes = qvtest::ReadWholeFile(oldPath), newBytes = qvtest::ReadWholeFile(newPath);
  ASSERT_GT(newBytes.size(), 100000u);
  const std::string target = work.File(std::string("target.") + c.ext);
  qvtest::ExpectKillsLeaveOneWholeFile(work.path(), target, oldBytes, newBytes,
                                       [&] { return Save(c.kind, target, c.frames, 2); });
  ASSERT_EQ(Save(c.kind, work.File(std::string("other.") + c.ext), 1, 3), 1);
  EXPECT_TRUE(qvtest::Temporaries(work.path()).empty()) << qvtest::Temporaries(work.path()).size() << " left";
}

INSTANTIATE_TEST_SUITE_P(Formats, KilledSave,
                         ::testing::Values(KindCase{Kind::Avi, "avi", 60}, KindCase{Kind::Mp4, "mp4", 40},
                                           KindCase{Kind::Tiff, "tif", 60}, KindCase{Kind::Csv, "csv", 300000}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.ext);
                         });

// ---------------------------------------------------------------------------------------
// Failed saves

// A write that runs out of room part way (the file-size limit, as a full disk would):
// the save reports failure, the old file stays byte for byte and no temporary is left.
TEST(FailedSave, OldFileStaysAndNoTemporary) {
  const KindCase cases[] = {{Kind::Avi, "avi", 30}, {Kind::Mp4, "mp4", 30}, {Kind::Tiff, "tif", 30},
                            {Kind::Csv, "csv", 100000}, {Kind::Png, "png", 1}, {Kind::Jpeg, "jpg", 1},
                            {Kind::Bmp, "bmp", 1}};
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.ext);
    qvtest::TempFolder work("safe_fail");
    ASSERT_TRUE(work.ok());
    const std::string target = work.File(std::string("target.") + c.ext);
    // The limit is half the new file's size, found by a save without it; the old file is
    // larger than the limit: only the new one's writes meet it.
    const std::string probe = work.File(std::string("probe.") + c.ext);
    ASSERT_EQ(Save(c.kind, probe, c.frames, 2), 1);
    const size_t full = qvtest::ReadWholeFile(probe).size();
    ASSERT_EQ(unlink(probe.c_str()), 0);
    const std::string oldBytes(full + 1000, 'o');
    qvtest::WriteWholeFile(target, oldBytes);

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = full / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int ok = Save(c.kind, target, c.frames, 2);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(qvtest::ReadWholeFile(target) == oldBytes);
    EXPECT_TRUE(qvtest::Temporaries(work.path()).empty());
  }
}

// A frame refused part way through a video (here a write that fails mid-file) makes the
// close report failure even though the writer could finish its headers: a file with a
// frame missing must not replace the old one.
TEST(FailedSave, CloseAfterAFailedFrameKeepsTheOldFile) {
  qvtest::TempFolder work("safe_frame");
  ASSERT_TRUE(work.ok());
  const std::string target = work.File("clip.avi");
  const std::string oldBytes = "old video bytes";
  qvtest::WriteWholeFile(target, oldBytes);
  MediaInfo info{0, 1, 3, 3, kWidth, kHeight, 40000};
  MediaFile* file = MediaCreate(qvtest::Utf8Wide(target).c_str(), &info, nullptr);
  ASSERT_NE(file, nullptr);
  const std::vector<uint8_t> f = Frame(kWidth, kHeight, 0, 1);
  ASSERT_EQ(MediaWriteFrame(file, 0, 0, f.data()), 1);
  EXPECT_EQ(qvtest::ReadWholeFile(target), oldBytes);  // nothing visible before the close

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 300000;  // the second frame crosses it
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int second = MediaWriteFrame(file, 0, 0, f.data());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(MediaClose(file), 0);
  EXPECT_EQ(qvtest::ReadWholeFile(target), oldBytes);
  EXPECT_TRUE(qvtest::Temporaries(work.path()).empty());
}

// The whole life of a save: the target keeps the old bytes until the close, the temporary
// keeps the old file's permission bits, and a create refused by the writer leaves nothing.
TEST(SafeMediaSave, TargetChangesOnlyAtTheClose) {
  qvtest::TempFolder work("safe_life");
  ASSERT_TRUE(work.ok());
  const std::string target = work.File("still.png");
  qvtest::WriteWholeFile(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  MediaInfo info{0, 1, 1, 3, 8, 8, 0};
  MediaFile* file = MediaCreate(qvtest::Utf8Wide(target).c_str(), &info, nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(qvtest::Temporaries(work.path()).size(), 1u);
  const std::vector<uint8_t> f = Frame(8, 8, 0, 1);
  ASSERT_EQ(MediaWriteFrame(file, 0, 0, f.data()), 1);
  EXPECT_EQ(qvtest::ReadWholeFile(target), "old");
  ASSERT_EQ(MediaClose(file), 1);
  EXPECT_EQ(qvtest::ReadWholeFile(target).substr(1, 3), "PNG");
  EXPECT_TRUE(qvtest::Temporaries(work.path()).empty());
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // An MP4 of 2 bytes per pixel is refused by its writer after the temporary was made.
  const std::string movie = work.File("clip.mp4");
  qvtest::WriteWholeFile(movie, "old movie");
  MediaInfo gray16{0, 1, 2, 2, 16, 16, 40000};
  EXPECT_EQ(MediaCreate(qvtest::Utf8Wide(movie).c_str(), &gray16, nullptr), nullptr);
  EXPECT_EQ(qvtest::ReadWholeFile(movie), "old movie");
  EXPECT_TRUE(qvtest::Temporaries(work.path()).empty());
}

// Every writer writes the temporary through the stream the reservation hands it: the
// temporary is opened once, where it is made, and never again by its name (seen through
// the system's record of opens in the folder, inotify).  A writer that opened it by name
// would fail on a read-only temporary, or write whatever the name had come to mean.
TEST(SafeMediaSave, TheTemporaryIsOpenedOnlyWhereItIsMade) {
  qvtest::TempFolder work("safe_opens");
  ASSERT_TRUE(work.ok());
  const KindCase kinds[] = {{Kind::Avi, "avi", 2}, {Kind::Mp4, "mp4", 2}, {Kind::Tiff, "tif", 2},
                            {Kind::Png, "png", 1}, {Kind::Jpeg, "jpg", 1},  {Kind::Bmp, "bmp", 1},
                            {Kind::Csv, "csv", 10}};
  for (const KindCase& c : kinds) {
    SCOPED_TRACE(c.ext);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, work.path().c_str(), IN_OPEN), 0);
    const std::string target = work.File(std::string("target.") + c.ext);
    qvtest::WriteWholeFile(target, "old");
    ASSERT_EQ(Save(c.kind, target, c.frames, 2), 1);
    const int opens = qvtest::CountWatchedNamed(watch, ".qvsave-");
    close(watch);
    EXPECT_EQ(opens, 1);
    EXPECT_NE(qvtest::ReadWholeFile(target), "old");
  }
}

// ---------------------------------------------------------------------------------------
// Numbered sequences

// Each file of a numbered sequence is its own save: a failure at the third file leaves the
// two before it saved, the third's old file whole, and no temporary.
TEST(SafeMediaSave, NumberedSequenceSavesEachFileOnItsOwn) {
  qvtest::TempFolder work("safe_seq");
  ASSERT_TRUE(work.ok());
  for (int i = 1; i <= 3; ++i) qvtest::WriteWholeFile(work.File("f0" + std::to_string(i) + ".bmp"), "old");
  MediaInfo info{0, 1, 3, 3, kWidth, kHeight, 0};
  MediaFile* seq = MediaCreateSequence(qvtest::Utf8Wide(work.File("f01.bmp")).c_str(), &info, nullptr);
  ASSERT_NE(seq, nullptr);
  const std::vector<uint8_t> f = Frame(kWidth, kHeight, 0, 1);
  ASSERT_EQ(MediaWriteFrame(seq, 0, 0, f.data()), 1);
  ASSERT_EQ(MediaWriteFrame(seq, 0, 0, f.data()), 1);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int third = MediaWriteFrame(seq, 0, 0, f.data());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(third, 0);
  EXPECT_EQ(MediaClose(seq), 1);  // the handle itself holds no file
  EXPECT_EQ(qvtest::ReadWholeFile(work.File("f01.bmp")).substr(0, 2), "BM");
  EXPECT_EQ(qvtest::ReadWholeFile(work.File("f02.bmp")).substr(0, 2), "BM");
  EXPECT_EQ(qvtest::ReadWholeFile(work.File("f03.bmp")), "old");
  EXPECT_TRUE(qvtest::Temporaries(work.path()).empty());
}

}  // namespace
