// save_rules_test.cpp - the save rules through the operations the user's commands call: the
// settings file (CCfgFile), the table's CSV (the cell table the CSV viewer saves), the track
// file and a still image (SaveImageFile).  A read-only file or a folder where no temporary
// can be made refuses the save with its reason and keeps the old file byte for byte (these
// refusals for every media kind too, through the media handle); root keeps its rights and
// leaves the file its owner's; a full disk leaves the old file, and a kill -9 the whole old
// file up to the rename and the whole new file after it.  No kind saves under the name of
// a save's temporary, which the next save beside it would sweep.
// Inside: kinds - refusals - full disk - killed saves
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/cfgfile.h"
#include "core/imgbuff.h"
#include "core/parallel.h"
#include "core/safefile.h"
#include "imgio/imgio.h"
#include "measure/p2d.h"
#include "tests/as_user.h"
#include "tests/killed_save.h"
#include "tests/media/media_saves.h"
#include "tests/temp_folder.h"
#include "toolkit/cell.h"

namespace {

// The kill and refusal cases fork; a child of a process whose worker pool runs would wait
// for workers it does not have.
const int g_oneCpu = (SetProcessorCountForTesting(1), 0);

// ---------------------------------------------------------------------------------------
// Kinds

std::wstring Wide(const std::string& s) { return qvtest::Utf8Wide(s); }

int SaveSettings(const std::string& path, int size, int seed) {
  CCfgFile file;
  wchar_t name[32], value[64];
  for (int p = 0; p < size; ++p) {
    swprintf(name, 32, L"pack%d", p);
    CCfgPack* pack = file.AddPack(name);
    if (!pack) return 0;
    for (int i = 0; i < 8; ++i) {
      swprintf(name, 32, L"key%d", i);
      swprintf(value, 64, L"value %d of pack %d, seed %d", i, p, seed);
      pack->AddItem(name, value);
    }
  }
  return file.Save(Wide(path).c_str());
}

struct CsvTable {
  int seed;
  wchar_t text[64];
};

const wchar_t* CsvText(uint64_t column, uint64_t row, int32_t*, double*, double*, double*, void* user) {
  CsvTable* t = static_cast<CsvTable*>(user);
  swprintf(t->text, 64, L"%llu.%03d", (unsigned long long)(row * 7 + column), t->seed);
  return t->text;
}

int SaveCsv(const std::string& path, int size, int seed) {
  CFgUICell cell;
  CsvTable table{seed, {}};
  cell.m_textFn = CsvText;
  cell.m_user = &table;
  if (!cell.SetSize(4, uint64_t(size) * 8, 0)) return 0;
  return cell.SaveText(Wide(path).c_str());
}

int SaveTrack(const std::string& path, int size, int seed) {
  CP2dData data;
  if (!data.Create(4, uint32_t(size) * 8)) return 0;
  for (uint32_t s = 0; s < data.header.scenes; ++s)
    for (uint32_t id = 0; id < 4; ++id) data.SetPoint(id, s, P2dPoint{double(s + seed), double(id * 3 + seed)});
  return data.Save(path.c_str());
}

int SaveStill(const std::string& path, int size, int seed) {
  CImgBuff picture;
  const int side = 8 + size;
  if (!picture.Allocate(side, side, ImgFormatRgb24)) return 0;
  uint8_t* p = static_cast<uint8_t*>(picture.Pixels());
  for (int i = 0; i < side * side * 3; ++i) p[i] = uint8_t(i * 13 + seed * 71);
  return SaveImageFile(&picture, Wide(path).c_str(), nullptr, nullptr);
}

struct Kind {
  const char* name;
  const char* ext;
  std::function<int(const std::string&, int, int)> save;
  int bigSize;  // a size whose save takes a while, for the kill and full-disk cases
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"settings", "cfg", SaveSettings, 20000},
      {"csv", "csv", SaveCsv, 40000},
      {"track", "p2d", SaveTrack, 40000},
      {"still", "bmp", SaveStill, 1200},
  };
  return kinds;
}

// ---------------------------------------------------------------------------------------
// Refusals

// Every kind a user saves: the text kinds through their operations, and every media kind
// through the media handle.
struct RefusalCase {
  std::string name;
  std::string ext;
  std::function<int(const std::string&)> save;  // a small save of a new content to the path
};

std::vector<RefusalCase> RefusalCases() {
  std::vector<RefusalCase> cases;
  for (const Kind& k : Kinds())
    cases.push_back({k.name, k.ext, [save = k.save](const std::string& path) { return save(path, 1, 2); }});
  const mediatest::KindCase media[] = {{mediatest::Kind::Avi, "avi", 2}, {mediatest::Kind::Mp4, "mp4", 2},
                                       {mediatest::Kind::Tiff, "tif", 2}, {mediatest::Kind::Png, "png", 1},
                                       {mediatest::Kind::Jpeg, "jpg", 1},  {mediatest::Kind::Bmp, "bmp", 1}};
  for (const mediatest::KindCase& m : media)
    cases.push_back({std::string("media ") + m.ext, m.ext,
                     [m](const std::string& path) { return mediatest::Save(m.kind, path, m.frames, 2); }});
  return cases;
}

// An ordinary user's save over a read-only file of theirs, over a file they may write in a
// folder they may not, and of a new file in that folder: each refused, with its reason,
// the old files byte for byte and no temporary (writing in place would cost the old file
// on a full disk or a kill).  Root then replaces the read-only file, which stays read-only
// and its owner's.
TEST(SaveRules, RefusedAsThePlainWriteWouldBeAndWhereNoTemporaryCanBeMade) {
  qvtest::TempFolder work("save_rules");
  ASSERT_TRUE(work.ok());
  ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
  const uid_t user = qvtest::ChildUid();
  const gid_t group = qvtest::ChildGid();
  const std::string open = work.File("open"), closed = work.File("closed");
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
  ASSERT_EQ(chown(open.c_str(), user, group), 0);
  for (const RefusalCase& k : RefusalCases()) {
    SCOPED_TRACE(k.name);
    const std::string readOnly = open + "/old." + k.ext, inClosed = closed + "/old." + k.ext;
    const std::string fresh = closed + "/new." + k.ext;
    const std::string oldBytes = "the old " + k.name + " file";
    for (const std::string& p : {readOnly, inClosed}) {
      qvtest::WriteWholeFile(p, oldBytes);
      ASSERT_EQ(chown(p.c_str(), user, group), 0);
    }
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(chmod(inClosed.c_str(), 0644), 0);
    if (geteuid() != 0) {
      ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    }
    const int result = qvtest::RunAsUser([&] {
      SafeFileClearError();
      if (k.save(readOnly) != 0) return 1;
      if (SafeFileLastError() != SafeFileErrorTargetReadOnly) return 2;
      SafeFileClearError();
      if (k.save(inClosed) != 0) return 3;
      if (SafeFileLastError() != SafeFileErrorFolderClosed) return 4;
      if (k.save(fresh) != 0) return 5;
      return 0;
    });
    EXPECT_EQ(result, 0);
    chmod(closed.c_str(), 0755);
    EXPECT_EQ(qvtest::ReadWholeFile(readOnly), oldBytes);
    EXPECT_EQ(qvtest::ReadWholeFile(inClosed), oldBytes);
    struct stat st;
    EXPECT_NE(stat(fresh.c_str(), &st), 0);
    EXPECT_TRUE(qvtest::Temporaries(open).empty());
    EXPECT_TRUE(qvtest::Temporaries(closed).empty());
    if (geteuid() == 0) {
      ASSERT_EQ(k.save(readOnly), 1);
      EXPECT_NE(qvtest::ReadWholeFile(readOnly), oldBytes);
      ASSERT_EQ(stat(readOnly.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0444u);
      EXPECT_EQ(st.st_uid, user);
      EXPECT_EQ(st.st_gid, group);
    }
  }
}

// No kind a user saves writes under a temporary's name, which the next save in the folder
// would take for a leftover and sweep: the name itself, with a killed save's leftover there
// or none, and a name of the kind's own extension that links to one.  Each refused (the
// media kinds' names with ".tmp" already by their extension); the leftover byte for byte,
// nothing added, the link still a link; the next save in the folder still sweeps it.
TEST(SaveRules, NoKindSavesUnderATemporarysName) {
  qvtest::TempFolder work("save_rules_temporary");
  ASSERT_TRUE(work.ok());
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);  // reaped: its pid names no process
  char tag[kSafeFileTagChars + 1];
  SafeFileMachineTag(tag, sizeof tag);
  const std::string name = std::string(".qvsave-") + tag + "-" + std::to_string(gone) + "-0-0.tmp";
  const std::string leftover = work.File(name);
  const auto sorted = [&] {
    std::vector<std::string> names = qvtest::Listing(work.path());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const RefusalCase& k : RefusalCases()) {
    SCOPED_TRACE(k.name);
    const std::string link = work.File("link." + k.ext);
    ASSERT_EQ(symlink(name.c_str(), link.c_str()), 0);
    for (bool there : {false, true}) {
      if (there) qvtest::WriteWholeFile(leftover, "a killed save's bytes");
      const std::vector<std::string> before = sorted();
      EXPECT_EQ(k.save(leftover), 0);
      if (there) {
        SafeFileClearError();
        EXPECT_EQ(k.save(link), 0);
        EXPECT_EQ(SafeFileLastError(), SafeFileErrorTemporaryName);
        EXPECT_EQ(qvtest::ReadWholeFile(leftover), "a killed save's bytes");
      }
      EXPECT_EQ(sorted(), before);
    }
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(k.save(work.File("next." + k.ext)), 1);
    EXPECT_EQ(qvtest::Listing(work.path()), std::vector<std::string>{"next." + k.ext});
    ASSERT_EQ(unlink(work.File("next." + k.ext).c_str()), 0);
  }
}

// ---------------------------------------------------------------------------------------
// Full disk

// A write that runs out of room part way (the file-size limit, as a full disk or a quota
// would): the save fails, the old file stays byte for byte and no temporary is left.
TEST(SaveRules, FullDiskKeepsTheOldFile) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    qvtest::TempFolder work("save_full");
    ASSERT_TRUE(work.ok());
    const std::string probe = work.File(std::string("probe.") + k.ext);
    ASSERT_EQ(k.save(probe, k.bigSize, 2), 1);
    const size_t full = qvtest::ReadWholeFile(probe).size();
    ASSERT_EQ(unlink(probe.c_str()), 0);
    const std::string target = work.File(std::string("target.") + k.ext);
    const std::string oldBytes(full + 1000, 'o');
    qvtest::WriteWholeFile(target, oldBytes);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = full / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SafeFileClearError();
    const int ok = k.save(target, k.bigSize, 2);
    const int error = SafeFileLastError();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(error, SafeFileErrorNoSpace);
    EXPECT_TRUE(qvtest::ReadWholeFile(target) == oldBytes);
    EXPECT_TRUE(qvtest::Temporaries(work.path()).empty());
  }
}

// ---------------------------------------------------------------------------------------
// Killed saves

// The child saves the new file over the old one and is killed at each moment of the save it
// reports: the target is the whole old file up to the rename and the whole new file after
// it, and the next save there sweeps what the killed children left.
TEST(SaveRules, KilledSaveLeavesTheWholeOldFileUpToTheRenameAndTheWholeNewFileAfter) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    qvtest::TempFolder ref("save_kill_ref"), work("save_kill");
    ASSERT_TRUE(ref.ok() && work.ok());
    const std::string oldPath = ref.File(std::string("old.") + k.ext), newPath = ref.File(std::string("new.") + k.ext);
    ASSERT_EQ(k.save(oldPath, k.bigSize, 1), 1);
    ASSERT_EQ(k.save(newPath, k.bigSize, 2), 1);
    const std::string oldBytes = qvtest::ReadWholeFile(oldPath), newBytes = qvtest::ReadWholeFile(newPath);
    const std::string target = work.File(std::string("target.") + k.ext);
    qvtest::ExpectKillsLeaveOneWholeFile(work.path(), target, oldBytes, newBytes,
                                         [&] { return k.save(target, k.bigSize, 2); });
    ASSERT_EQ(k.save(work.File(std::string("other.") + k.ext), 1, 3), 1);
    EXPECT_TRUE(qvtest::Temporaries(work.path()).empty());
  }
}

}  // namespace
