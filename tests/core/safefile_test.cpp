// safefile_test.cpp - the replace-after-good-close save: the target changes only when every
// byte was written, and no temporary is ever left beside it.
#include "core/safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <sys/inotify.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/as_user.h"
#include "tests/killed_save.h"
#include "tests/temp_folder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    if (d) closedir(d);
    return names;
  }
  static std::string Read(const std::string& path) { return qvtest::ReadWholeFile(path); }
  static void Write(const std::string& path, const std::string& text) {
    qvtest::WriteWholeFile(path, text);
  }
  qvtest::TempFolder folder_{"safefile"};
  const std::string& dir_ = folder_.path();
};

TEST_F(SafeFileTest, CommitReplacesTheTargetAndLeavesNoTemporary) {
  const std::string path = dir_ + "/settings.cfg";
  Write(path, "old");
  SafeFile f;
  ASSERT_EQ(SafeFileOpen(&f, path.c_str()), 1);
  fputs("new contents\n", f.stream);
  EXPECT_EQ(Read(path), "old");  // nothing visible before the commit
  EXPECT_EQ(SafeFileCommit(&f), 1);
  EXPECT_EQ(f.stream, nullptr);
  EXPECT_EQ(Read(path), "new contents\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings.cfg"});
}

TEST_F(SafeFileTest, NewFileThroughTheWidePath) {
  const std::string path = dir_ + "/\u8a2d\u5b9a.cfg";
  SafeFile f;
  ASSERT_EQ(SafeFileOpenWide(&f, (std::wstring(dir_.begin(), dir_.end()) + L"/\u8a2d\u5b9a.cfg").c_str()), 1);
  fputs("x", f.stream);
  ASSERT_EQ(SafeFileCommit(&f), 1);
  EXPECT_EQ(Read(path), "x");
}

TEST_F(SafeFileTest, AbortKeepsTheOldFile) {
  const std::string path = dir_ + "/list.txt";
  Write(path, "old");
  SafeFile f;
  ASSERT_EQ(SafeFileOpen(&f, path.c_str()), 1);
  fputs("half", f.stream);
  SafeFileAbort(&f);
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"list.txt"});
  SafeFileAbort(&f);  // an empty record does nothing
}

// A write that runs out of room (here the file-size limit, as a full disk would) fails the
// commit; the old settings survive whole.
TEST_F(SafeFileTest, FailedWriteKeepsTheOldFile) {
  const std::string path = dir_ + "/table.csv";
  Write(path, "old table");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  SafeFile f;
  ASSERT_EQ(SafeFileOpen(&f, path.c_str()), 1);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(100000, 'z');
  fwrite(big.data(), 1, big.size(), f.stream);
  const int ok = SafeFileCommit(&f);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(Read(path), "old table");
  EXPECT_EQ(Entries(), std::vector<std::string>{"table.csv"});
}

TEST_F(SafeFileTest, PermissionBitsOfTheOldFileStay) {
  const std::string path = dir_ + "/track.txt";
  Write(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  SafeFile f;
  ASSERT_EQ(SafeFileOpen(&f, path.c_str()), 1);
  fputs("new", f.stream);
  ASSERT_EQ(SafeFileCommit(&f), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A link stays a link and its file gets the new text.  What is no regular file (a device,
// a pipe) is refused: a rename would swap the node away, and writing it in place could block
// on a pipe for good.  A dangling link is refused and nothing appears where it points.
TEST_F(SafeFileTest, LinksFollowedDevicesAndPipesRefused) {
  const std::string real = dir_ + "/real.cfg";
  const std::string link = dir_ + "/link.cfg";
  Write(real, "old");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  SafeFile f;
  ASSERT_EQ(SafeFileOpen(&f, link.c_str()), 1);
  fputs("new", f.stream);
  ASSERT_EQ(SafeFileCommit(&f), 1);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(real), "new");

  // A chain of relative links, one of them through a folder of its own.
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../real.cfg", (dir_ + "/sub/up.cfg").c_str()), 0);
  ASSERT_EQ(symlink("sub/up.cfg", (dir_ + "/chain.cfg").c_str()), 0);
  ASSERT_EQ(SafeFileOpen(&f, (dir_ + "/chain.cfg").c_str()), 1);
  fputs("chained", f.stream);
  ASSERT_EQ(SafeFileCommit(&f), 1);
  EXPECT_EQ(Read(real), "chained");

  const std::string fifo = dir_ + "/pipe.cfg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink((dir_ + "/gone.cfg").c_str(), (dir_ + "/dangling.cfg").c_str()), 0);
  ASSERT_EQ(symlink("loop.cfg", (dir_ + "/loop.cfg").c_str()), 0);
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"/dev/full", SafeFileErrorNotRegular},
      {"/dev/null", SafeFileErrorNotRegular},
      {fifo, SafeFileErrorNotRegular},
      {dir_ + "/sub", SafeFileErrorNotRegular},
      {dir_ + "/dangling.cfg", SafeFileErrorLink},
      {dir_ + "/loop.cfg", SafeFileErrorLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SafeFileOpen(&f, c.path.c_str()), 0);
    EXPECT_EQ(SafeFileLastError(), c.error);
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(SafeFileReserve(&f, c.path.c_str(), 1), 0);
    EXPECT_EQ(SafeFileLastError(), c.error);
  }
  EXPECT_NE(lstat((dir_ + "/gone.cfg").c_str(), &st), 0);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  for (const std::string& name : Entries()) EXPECT_NE(name.rfind(".qvsave-", 0), 0u) << name;
}

TEST_F(SafeFileTest, RefusedPaths) {
  SafeFile f;
  EXPECT_EQ(SafeFileOpen(&f, nullptr), 0);
  EXPECT_EQ(SafeFileOpen(&f, ""), 0);
  EXPECT_EQ(SafeFileOpen(&f, (dir_ + "/").c_str()), 0);
  EXPECT_EQ(SafeFileOpen(&f, (dir_ + "/missing/x.cfg").c_str()), 0);
  EXPECT_EQ(f.stream, nullptr);
  EXPECT_EQ(SafeFileOpenWide(&f, nullptr), 0);
  EXPECT_EQ(SafeFileCommit(&f), 0);
  EXPECT_TRUE(Entries().empty());
}

// A pid that names no process: a child that has ended and been reaped.
long DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return long(child);
}

// This process's machine part of a temporary's name.
std::string Tag() {
  char tag[kSafeFileTagChars + 1];
  SafeFileMachineTag(tag, sizeof tag);
  return tag;
}

// Sets a file's modification time to `age` seconds ago.
void Age(const std::string& path, time_t age) {
  const timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A save sweeps its folder of the temporaries left behind, and only of those: one made here
// (this machine, this pid namespace) whose process is gone, or one made elsewhere or by an
// earlier version (its pid says nothing here) that is more than a day old.  A name that
// merely looks alike, a live process's temporary (our own, or init's), a fresh temporary of
// another machine, a folder or a link of that name all stay.
TEST_F(SafeFileTest, SaveSweepsTemporariesLeftBehindOnly) {
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(long(getpid()));
  const std::string own = ".qvsave-" + Tag() + "-";
  const std::string other = std::string(".qvsave-") + (Tag()[0] == '0' ? "1" : "0") + Tag().substr(1) + "-";
  ASSERT_EQ(Tag().size(), kSafeFileTagChars);
  constexpr time_t kHour = 3600, kDay = 24 * kHour;
  struct Case {
    std::string name;
    time_t age;
    bool removed;
  };
  const Case cases[] = {
      {own + dead + "-0-0.tmp", 0, true},
      {own + dead + "-17-3.tmp", 0, true},
      {own + self + "-9999-0.tmp", 2 * kDay, false},  // this process: another thread may be saving
      {own + "1-0-0.tmp", 2 * kDay, false},          // init runs
      // Another machine's or namespace's: its pid may run there, whatever it names here.
      {other + dead + "-0-0.tmp", 0, false},
      {other + dead + "-0-0.tmp.x", 2 * kDay, false},
      {other + dead + "-1-0.tmp", kDay - kHour, false},
      {other + dead + "-2-0.tmp", kDay + kHour, true},
      {other + self + "-3-0.tmp", kDay + kHour, true},
      // Earlier versions' names say nothing of where they were made: the same rule.
      {".qvsave-" + dead + "-0-0.tmp", 0, false},
      {".qvsave-" + dead + "-1-0.tmp", kDay + kHour, true},
      // Names that are not ours, fresh or old.
      {".qvsave-" + dead + "-0-0.tmp.bak", 2 * kDay, false},
      {"qvsave-" + dead + "-0-0.tmp", 2 * kDay, false},
      {".qvsave-" + dead + "-0.tmp", 2 * kDay, false},
      {own + dead + "-0.tmp", 2 * kDay, false},
      {".qvsave-" + dead + "-x-0.tmp", 2 * kDay, false},
      {".qvsave-" + Tag().substr(1) + "-" + dead + "-0-0.tmp", 2 * kDay, false},  // 15 hex digits
      {".qvsave-ABCDEF0123456789-" + dead + "-0-0.tmp", 2 * kDay, false},          // upper case
      {".qvsave--0-0.tmp", 2 * kDay, false},
      {".qvsave-0-0-0.tmp", 2 * kDay, false},
      {own + "0-0-0.tmp", 2 * kDay, false},
      {".qvsave-99999999999999999999-0-0.tmp", 2 * kDay, false},
      {"notes.txt", 2 * kDay, false},
  };
  for (const Case& c : cases) {
    Write(dir_ + "/" + c.name, "left");
    Age(dir_ + "/" + c.name, c.age);
  }
  const std::string folderName = own + dead + "-1-0.tmp";
  ASSERT_EQ(mkdir((dir_ + "/" + folderName).c_str(), 0755), 0);
  const std::string linkName = own + dead + "-2-0.tmp";
  ASSERT_EQ(symlink("notes.txt", (dir_ + "/" + linkName).c_str()), 0);

  SafeFile f;
  ASSERT_EQ(SafeFileOpen(&f, (dir_ + "/settings.cfg").c_str()), 1);
  fputs("x", f.stream);
  ASSERT_EQ(SafeFileCommit(&f), 1);
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(lstat((dir_ + "/" + c.name).c_str(), &st) != 0, c.removed) << c.name;
  }
  struct stat st;
  EXPECT_EQ(lstat((dir_ + "/" + folderName).c_str(), &st), 0);
  EXPECT_EQ(lstat((dir_ + "/" + linkName).c_str(), &st), 0);
  EXPECT_EQ(Read(dir_ + "/notes.txt"), "left");

  // The sweep on its own, as the program runs it at start in its settings folder.
  Write(dir_ + "/" + own + dead + "-5-0.tmp", "left");
  SafeFileSweepWide((std::wstring(dir_.begin(), dir_.end()) + L"/settings.cfg").c_str());
  EXPECT_NE(lstat((dir_ + "/" + own + dead + "-5-0.tmp").c_str(), &st), 0);
}

// The saves' one way into a folder, for the cases below: open, write, commit; reserve and
// commit after the writer closed its own stream; the whole save; each narrow and wide.
struct SaveWay {
  const char* name;
  int (*save)(const std::string& path, const char* bytes);
};
int WriteBytes(FILE* f, void* bytes) { return fputs(static_cast<const char*>(bytes), f) >= 0; }
// As the media writers save: a stream of the writer's own on the reserved temporary.
int ReserveAndCommit(const std::string& path, const char* bytes, int sweep) {
  SafeFile f;
  if (!SafeFileReserve(&f, path.c_str(), sweep)) return 0;
  FILE* s = SafeFileWriteStream(&f, "wb");
  if (!s) {
    SafeFileAbort(&f);
    return 0;
  }
  fputs(bytes, s);
  fclose(s);
  return SafeFileCommitClosed(&f);
}
const SaveWay kSaveWays[] = {
    {"open and commit",
     [](const std::string& path, const char* bytes) {
       SafeFile f;
       if (!SafeFileOpen(&f, path.c_str())) return 0;
       fputs(bytes, f.stream);
       return SafeFileCommit(&f);
     }},
    {"wide open and commit",
     [](const std::string& path, const char* bytes) {
       SafeFile f;
       if (!SafeFileOpenWide(&f, qvtest::Utf8Wide(path).c_str())) return 0;
       fputs(bytes, f.stream);
       return SafeFileCommit(&f);
     }},
    {"reserve, the writer's stream, commit",
     [](const std::string& path, const char* bytes) { return ReserveAndCommit(path, bytes, 1); }},
    {"reserve without the sweep",
     [](const std::string& path, const char* bytes) { return ReserveAndCommit(path, bytes, 0); }},
    {"whole save",
     [](const std::string& path, const char* bytes) {
       return SafeFileSave(path.c_str(), WriteBytes, const_cast<char*>(bytes));
     }},
    {"wide whole save",
     [](const std::string& path, const char* bytes) {
       return SafeFileSaveWide(qvtest::Utf8Wide(path).c_str(), WriteBytes, const_cast<char*>(bytes));
     }},
};

// A file the program saved is never swept: a name the sweep could ever take for a temporary
// (ours of any pid, live or gone, another machine's, an earlier version's; fresh or old) is
// refused by every way of saving, with its reason, before anything is made (a file of that
// name already there stays byte for byte, nothing is added, nothing swept); any other name,
// however alike, saves, and the file is still there byte for byte after a later save in the
// folder has swept it, two days old.  The same names through a link: a link to a temporary's
// name, and a link of that name to a file of the user's, are refused too.
TEST_F(SafeFileTest, NoSaveWritesUnderATemporarysName) {
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(long(getpid()));
  const std::string own = ".qvsave-" + Tag() + "-";
  const std::string other = std::string(".qvsave-") + (Tag()[0] == '0' ? "1" : "0") + Tag().substr(1) + "-";
  constexpr time_t kDay = 24 * 3600;
  struct Case {
    std::string name;
    bool temporary;
  };
  const Case cases[] = {
      {own + dead + "-0-0.tmp", true},    // a killed save's leftover: swept at the next save
      {own + self + "-9-0.tmp", true},    // this process's: swept once it has ended
      {own + "1-0-0.tmp", true},          // init's
      {other + dead + "-0-0.tmp", true},  // another machine's: swept when a day old
      {other + self + "-0-1.tmp", true},
      {".qvsave-" + dead + "-1-0.tmp", true},  // an earlier version's
      {".qvsave-000000000000000000000000" + dead + "-1-0.tmp", true},
      {".qvsave-" + dead + "-0-0.tmp.bak", false},
      {".qvsave-" + dead + "-0-0.tmp.csv", false},
      {"qvsave-" + dead + "-0-0.tmp", false},
      {".QVSAVE-" + dead + "-0-0.tmp", false},
      {".qvsave-" + dead + "-0.tmp", false},
      {own + dead + "-0.tmp", false},
      {own + dead + "-0-0.TMP", false},
      {".qvsave-ABCDEF0123456789-" + dead + "-0-0.tmp", false},
      {".qvsave-0-0-0.tmp", false},
      {own + "0-0-0.tmp", false},
      {".qvsave-99999999999999999999-0-0.tmp", false},
      {"table.csv", false},
  };
  for (const SaveWay& way : kSaveWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.name);
      EXPECT_EQ(SafeFileIsTemporaryName(c.name.c_str()), int(c.temporary));
      EXPECT_EQ(SafeFileIsTemporaryNameWide(qvtest::Utf8Wide(c.name).c_str()), int(c.temporary));
      const std::string path = dir_ + "/" + c.name;
      // Beside it, a leftover that any save which got as far as its sweep would remove.
      const std::string leftover = dir_ + "/" + own + dead + "-77-0.tmp";
      Write(leftover, "left");
      if (c.temporary) {
        for (bool there : {false, true}) {
          if (there) Write(path, "a killed save's bytes");
          std::vector<std::string> before = Entries();
          SafeFileClearError();
          EXPECT_EQ(way.save(path, "the user's table"), 0);
          EXPECT_EQ(SafeFileLastError(), SafeFileErrorTemporaryName);
          std::vector<std::string> after = Entries();
          std::sort(before.begin(), before.end());
          std::sort(after.begin(), after.end());
          EXPECT_EQ(after, before);
          if (there) {
            EXPECT_EQ(Read(path), "a killed save's bytes");
          }
        }
        unlink(path.c_str());
      } else {
        ASSERT_EQ(way.save(path, "the user's table"), 1);
        Age(path, 2 * kDay);
        ASSERT_EQ(way.save(dir_ + "/other.csv", "next"), 1);
        SafeFileSweep(path.c_str());
        EXPECT_EQ(Read(path), "the user's table");
        unlink(path.c_str());
        unlink((dir_ + "/other.csv").c_str());
      }
      unlink(leftover.c_str());
      EXPECT_TRUE(Entries().empty());
    }
  }

  // Through links, either way round.
  const std::string temporary = own + dead + "-3-0.tmp";
  Write(dir_ + "/notes.txt", "the user's notes");
  ASSERT_EQ(symlink(temporary.c_str(), (dir_ + "/to-temporary.csv").c_str()), 0);
  ASSERT_EQ(symlink("notes.txt", (dir_ + "/" + own + dead + "-4-0.tmp").c_str()), 0);
  for (const SaveWay& way : kSaveWays) {
    for (const std::string& name : {std::string("to-temporary.csv"), own + dead + "-4-0.tmp"}) {
      SCOPED_TRACE(std::string(way.name) + ": " + name);
      for (bool there : {false, true}) {
        if (there) Write(dir_ + "/" + temporary, "a killed save's bytes");
        SafeFileClearError();
        EXPECT_EQ(way.save(dir_ + "/" + name, "the user's table"), 0);
        // A link to nothing is refused for that already.
        const bool dangling = name == "to-temporary.csv" && !there;
        EXPECT_EQ(SafeFileLastError(), dangling ? SafeFileErrorLink : SafeFileErrorTemporaryName);
        struct stat st;
        EXPECT_EQ(lstat((dir_ + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(Read(dir_ + "/notes.txt"), "the user's notes");
        EXPECT_EQ(Read(dir_ + "/" + temporary), there ? "a killed save's bytes" : "");
        EXPECT_EQ(Entries().size(), there ? 4u : 3u);
      }
      unlink((dir_ + "/" + temporary).c_str());
    }
  }
}

// The refusal names its reason under the saves' "saving failed", in either language; a
// wide name with any character beyond ASCII is never a temporary's, and no name is null.
TEST_F(SafeFileTest, ATemporarysNameIsRefusedWithItsReason) {
  const std::string name = ".qvsave-" + Tag() + "-" + std::to_string(DeadPid()) + "-0-0.tmp";
  SafeFileClearError();
  EXPECT_EQ(SafeFileSave((dir_ + "/" + name).c_str(), WriteBytes, const_cast<char*>("x")), 0);
  wchar_t message[256];
  SafeFileMessage(L"saving failed", 0, message, 256);
  EXPECT_EQ(std::wstring(message), L"saving failed\nthe name is kept for the program's temporary files");
  SafeFileMessage(L"セーブできませんでした", 1, message, 256);
  EXPECT_EQ(std::wstring(message), L"セーブできませんでした\n一時ファイル用の名前には保存できません");
  EXPECT_TRUE(Entries().empty());

  std::wstring wide = qvtest::Utf8Wide(name);
  EXPECT_EQ(SafeFileIsTemporaryNameWide(wide.c_str()), 1);
  for (wchar_t odd : {wchar_t(0xE9), wchar_t(0x3042), wchar_t(0x7F), wchar_t(0xDC2E), wchar_t(0x110000)}) {
    std::wstring w = wide;
    w[1] = odd;  // in place of the 'q'
    EXPECT_EQ(SafeFileIsTemporaryNameWide(w.c_str()), 0) << int(odd);
  }
  EXPECT_EQ(SafeFileIsTemporaryName(nullptr), 0);
  EXPECT_EQ(SafeFileIsTemporaryNameWide(nullptr), 0);
  EXPECT_EQ(SafeFileIsTemporaryName(""), 0);
}

// A real leftover, of a save killed after its last byte: no save goes over it, and the next
// save in the folder still sweeps it.
TEST_F(SafeFileTest, AKilledSavesLeftoverIsNoTargetAndIsStillSwept) {
  ASSERT_TRUE(qvtest::SaveKilledAt(SafeFileStepWritten, [&] {
    return SafeFileSave((dir_ + "/table.csv").c_str(), WriteBytes, const_cast<char*>("the killed table"));
  }));
  const std::vector<std::string> left = qvtest::Temporaries(dir_);
  ASSERT_EQ(left.size(), 1u);
  const std::string leftover = dir_ + "/" + left[0];
  EXPECT_EQ(Read(leftover), "the killed table");

  for (const SaveWay& way : kSaveWays) {
    SCOPED_TRACE(way.name);
    EXPECT_EQ(way.save(leftover, "the user's table"), 0);
    EXPECT_EQ(SafeFileLastError(), SafeFileErrorTemporaryName);
    EXPECT_EQ(Read(leftover), "the killed table");
    EXPECT_EQ(Entries(), left);
  }
  ASSERT_EQ(kSaveWays[0].save(dir_ + "/other.csv", "next"), 1);
  EXPECT_EQ(Entries(), std::vector<std::string>{"other.csv"});
}

// A child process with the given pid in its (new) pid namespace; as fork otherwise.  Falls
// back to a plain fork where the system cannot choose pids.
pid_t ForkWithPid(pid_t pid) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = uint64_t(uintptr_t(&pid));
  args.set_tid_size = 1;
  const long child = syscall(SYS_clone3, &args, sizeof args);
  return child >= 0 ? pid_t(child) : fork();
}

// The machine part is this process's own: a child in another pid namespace (as in another
// container) has another.  A save running there, under a pid that names no process here,
// keeps its temporary while a save here sweeps the same folder, and its own rename then
// completes.  Real processes in a real namespace, not a made-up name.
TEST_F(SafeFileTest, ASaveRunningInAnotherPidNamespaceIsNotSwept) {
  const std::string target = dir_ + "/shared.cfg";
  Write(target, "old");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const std::string hereTag = Tag();
  const pid_t freeHere = pid_t(DeadPid());
  const pid_t outer = fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    // The first child of a new namespace is its pid 1; its own child, which saves, is pid 2
    // or more there.  Ending them in order leaves nothing behind.
    if (unshare(CLONE_NEWPID) != 0) _exit(10);
    const pid_t init = fork();
    if (init < 0) _exit(11);
    if (init == 0) {
      const pid_t saver = ForkWithPid(freeHere);
      if (saver < 0) _exit(12);
      if (saver == 0) {
        SafeFile f;
        if (Tag() == hereTag) _exit(20);
        if (!SafeFileOpen(&f, target.c_str())) _exit(21);
        fputs("from the other namespace", f.stream);
        fflush(f.stream);
        const std::string name = strrchr(f.temporary, '/') + 1;
        const long innerPid = long(getpid());
        if (write(ready[1], name.c_str(), name.size() + 1) != ssize_t(name.size() + 1) ||
            write(ready[1], &innerPid, sizeof innerPid) != ssize_t(sizeof innerPid))
          _exit(22);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(23);
        _exit(SafeFileCommit(&f) == 1 ? 0 : 24);
      }
      int status = 0;
      waitpid(saver, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 30);
    }
    int status = 0;
    waitpid(init, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 31);
  }
  close(ready[1]);
  char name[256] = {};
  size_t got = 0;
  while (got < sizeof name && read(ready[0], name + got, 1) == 1 && name[got] != 0) ++got;
  long innerPid = 0;
  const bool told = got > 0 && read(ready[0], &innerPid, sizeof innerPid) == ssize_t(sizeof innerPid);
  if (!told) {
    close(go[1]);
    int status = 0;
    waitpid(outer, &status, 0);
    FAIL() << "the other namespace's save did not start: status " << status;
  }
  const std::string temporary = dir_ + "/" + name;
  // Its pid, as the name gives it, names no process here: only where it was made tells.
  EXPECT_NE(std::string(name).find("-" + std::to_string(innerPid) + "-"), std::string::npos) << name;
  if (innerPid == long(freeHere)) {
    EXPECT_TRUE(kill(pid_t(innerPid), 0) != 0 && errno == ESRCH) << innerPid;
  }
  EXPECT_EQ(std::string(name).rfind(".qvsave-", 0), 0u);
  EXPECT_EQ(std::string(name).find(hereTag), std::string::npos) << name;
  struct stat st;
  ASSERT_EQ(lstat(temporary.c_str(), &st), 0);

  // A save here, in the same folder, with its sweep; and the sweep on its own.
  SafeFile f;
  ASSERT_EQ(SafeFileOpen(&f, (dir_ + "/local.cfg").c_str()), 1);
  fputs("here", f.stream);
  ASSERT_EQ(SafeFileCommit(&f), 1);
  SafeFileSweep(target.c_str());
  EXPECT_EQ(lstat(temporary.c_str(), &st), 0) << name;

  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  close(ready[0]);
  close(go[0]);
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read(target), "from the other namespace");
  EXPECT_EQ(Read(dir_ + "/local.cfg"), "here");
  EXPECT_TRUE(qvtest::Temporaries(dir_).empty());
}

// Once renamed, the target holds the new file: a sync of the folder that fails after the
// rename (here made to fail by the system, for the folder's descriptor only) is no failure
// of the save, which a caller would report as the old file being kept.
TEST_F(SafeFileTest, AFolderSyncFailingAfterTheRenameIsStillASuccess) {
  const std::string path = dir_ + "/settings.cfg";
  Write(path, "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SafeFile f;
    if (!SafeFileOpen(&f, path.c_str())) _exit(1);
    fputs("new", f.stream);
    // fsync and fdatasync of the folder's descriptor fail with EIO from here on; any other
    // call, the temporary's own sync included, runs as before.
    const uint32_t folder = uint32_t(f.folder);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, folder, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter = {sizeof program / sizeof program[0], program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(2);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) _exit(3);
    // The injection reaches the folder's descriptor, and only it.
    if (fsync(int(folder)) == 0 || errno != EIO) _exit(4);
    if (fsync(fileno(f.stream)) != 0) _exit(5);
    SafeFileClearError();
    if (SafeFileCommit(&f) != 1) _exit(6);
    _exit(SafeFileLastError() == SafeFileOk ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings.cfg"});
}

// A whole save in one call: what the writer wrote replaces the target; a writer that gives
// up leaves the target byte for byte and no temporary, with a reason to show.
TEST_F(SafeFileTest, WholeSaveCommitsOnlyWhatTheWriterFinished) {
  const std::string path = dir_ + "/table.csv";
  Write(path, "old\r\n");
  struct Case {
    const char* name;
    int (*write)(FILE*, void*);
    int result;
    std::string after;
  };
  const Case cases[] = {
      {"writer finished", [](FILE* f, void*) { return fputs("a,b\r\n", f) >= 0 ? 1 : 0; }, 1, "a,b\r\n"},
      {"writer gave up after writing", [](FILE* f, void*) { fputs("half", f); return 0; }, 0, "a,b\r\n"},
      {"writer gave up at once", [](FILE*, void*) { return 0; }, 0, "a,b\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SafeFileClearError();
    EXPECT_EQ(SafeFileSaveWide(qvtest::Utf8Wide(path).c_str(), c.write, nullptr), c.result);
    EXPECT_EQ(SafeFileLastError(), c.result ? SafeFileOk : SafeFileErrorWrite);
    EXPECT_EQ(Read(path), c.after);
    EXPECT_EQ(Entries(), std::vector<std::string>{"table.csv"});
  }
  EXPECT_EQ(SafeFileSave(path.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(SafeFileSave((dir_ + "/missing/x.csv").c_str(), cases[0].write, nullptr), 0);
  EXPECT_EQ(SafeFileLastError(), SafeFileErrorMissingFolder);
  EXPECT_EQ(Read(path), "a,b\r\n");
}

// For writers that keep their own stream: the temporary's descriptor stays in the record,
// each stream the writer asks for is a duplicate of it (written from the start, read back
// as the MP4 writer does), the commit renames it; an abort removes it.
TEST_F(SafeFileTest, ReserveHandsTheWriterAStreamOnTheTemporary) {
  const std::string path = dir_ + "/clip.avi";
  Write(path, "old");
  SafeFile f;
  ASSERT_EQ(SafeFileReserve(&f, path.c_str(), 1), 1);
  ASSERT_NE(f.temporary, nullptr);
  EXPECT_EQ(f.stream, nullptr);
  EXPECT_STREQ(SafeFileWritePath(&f), f.temporary);
  FILE* out = SafeFileWriteStream(&f, "wb+");
  ASSERT_NE(out, nullptr);
  fputs("new-xx", out);
  fseek(out, 4, SEEK_SET);
  char back[2] = {};
  ASSERT_EQ(fread(back, 1, 2, out), 2u);
  EXPECT_EQ(std::string(back, 2), "xx");
  fseek(out, 3, SEEK_SET);
  fputs("!!!", out);
  ASSERT_EQ(fclose(out), 0);
  EXPECT_EQ(Read(path), "old");
  ASSERT_EQ(SafeFileCommitClosed(&f), 1);
  EXPECT_EQ(Read(path), "new!!!");
  EXPECT_EQ(Entries(), std::vector<std::string>{"clip.avi"});

  ASSERT_EQ(SafeFileReserve(&f, path.c_str(), 1), 1);
  out = SafeFileWriteStream(&f, "wb");
  fputs("half", out);
  fclose(out);
  SafeFileAbort(&f);
  EXPECT_EQ(Read(path), "new!!!");
  EXPECT_EQ(Entries(), std::vector<std::string>{"clip.avi"});
  EXPECT_EQ(SafeFileWriteStream(&f, "wb"), nullptr);

  EXPECT_EQ(SafeFileReserve(&f, (dir_ + "/missing/x.avi").c_str(), 1), 0);
  EXPECT_EQ(SafeFileLastError(), SafeFileErrorMissingFolder);
  EXPECT_EQ(SafeFileWritePath(&f), nullptr);
  EXPECT_EQ(SafeFileCommitClosed(&f), 0);
}

// The temporary is opened once, where it is made; every later stream is a duplicate of that
// descriptor.  Seen through the system's own record of opens in the folder (inotify): a
// writer that opened the temporary again by name would add an open of that name.
TEST_F(SafeFileTest, TheTemporaryIsNeverOpenedAgainByName) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_OPEN), 0);
  Write(dir_ + "/clip.avi", "old");
  SafeFile f;
  ASSERT_EQ(SafeFileReserve(&f, (dir_ + "/clip.avi").c_str(), 1), 1);
  for (int i = 0; i < 2; ++i) {
    FILE* out = SafeFileWriteStream(&f, "wb");
    ASSERT_NE(out, nullptr);
    fputs("x", out);
    fclose(out);
  }
  ASSERT_EQ(SafeFileCommitClosed(&f), 1);
  ASSERT_EQ(SafeFileOpen(&f, (dir_ + "/clip.avi").c_str()), 1);
  fputs("y", f.stream);
  ASSERT_EQ(SafeFileCommit(&f), 1);
  const int temporaryOpens = qvtest::CountWatchedNamed(watch, ".qvsave-");
  close(watch);
  EXPECT_EQ(temporaryOpens, 2);  // one create per save
  EXPECT_EQ(Read(dir_ + "/clip.avi"), "y");
}

// What a plain write by an ordinary user would be refused is refused here too, before any
// temporary is made, and the old file stays byte for byte: a file of theirs set read-only
// (0444), and a folder they may not write even where the file itself is writable (no
// temporary can be made there; writing in place would cost the old file on any failure).
// Root keeps its rights: it replaces a 0444 file, which stays 0444.
TEST_F(SafeFileTest, WhatThePlainWriteWouldRefuseIsRefused) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const uid_t user = qvtest::ChildUid();
  const gid_t group = qvtest::ChildGid();
  // A folder of the user's with a 0444 file of theirs.
  const std::string open = dir_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(chown(open.c_str(), user, group), 0);
  const std::string readOnly = open + "/settings.cfg";
  Write(readOnly, "old read-only");
  ASSERT_EQ(chown(readOnly.c_str(), user, group), 0);
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  // A folder closed to the user (root's under root; 0555 otherwise) with a file they may write.
  const std::string closed = dir_ + "/closed";
  ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
  const std::string writable = closed + "/table.csv";
  Write(writable, "old writable");
  ASSERT_EQ(chown(writable.c_str(), user, group), 0);
  ASSERT_EQ(chmod(writable.c_str(), 0644), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
  }

  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases = {
      {readOnly, SafeFileErrorTargetReadOnly},
      {writable, SafeFileErrorFolderClosed},
      {closed + "/new.csv", SafeFileErrorFolderClosed},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    const int result = qvtest::RunAsUser([&] {
      SafeFile f;
      if (SafeFileOpen(&f, c.path.c_str()) != 0) return 1;
      if (SafeFileLastError() != c.error) return 2;
      if (SafeFileReserve(&f, c.path.c_str(), 1) != 0) return 3;
      if (SafeFileLastError() != c.error) return 4;
      wchar_t message[128];
      SafeFileMessage(L"saving failed", 0, message, 128);
      if (std::wstring(message) != std::wstring(L"saving failed\n") + SafeFileErrorText(c.error, 0)) return 5;
      return 0;
    });
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(Read(readOnly), "old read-only");
  EXPECT_EQ(Read(writable), "old writable");
  chmod(closed.c_str(), 0755);
  struct stat st;
  EXPECT_NE(stat((closed + "/new.csv").c_str(), &st), 0);
  for (const std::string& folder : {open, closed}) {
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
      EXPECT_NE(strncmp(e->d_name, ".qvsave-", 8), 0) << e->d_name;
    }
    if (d) closedir(d);
  }

  if (geteuid() == 0) {
    SafeFile f;
    ASSERT_EQ(SafeFileOpen(&f, readOnly.c_str()), 1);
    fputs("root's", f.stream);
    ASSERT_EQ(SafeFileCommit(&f), 1);
    EXPECT_EQ(Read(readOnly), "root's");
    ASSERT_EQ(stat(readOnly.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, user);
  }
}

// A folder the user may write but not list (mode -wx): the temporary and the rename still
// work, so the save does; only the folder's sync is out of reach there.
TEST_F(SafeFileTest, AFolderTheUserMayWriteButNotListStillSaves) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string folder = dir_ + "/drop";
  ASSERT_EQ(mkdir(folder.c_str(), 0333), 0);
  ASSERT_EQ(chown(folder.c_str(), qvtest::ChildUid(), qvtest::ChildGid()), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0333), 0);
  const int result = qvtest::RunAsUser([&] {
    SafeFile f;
    if (!SafeFileOpen(&f, (folder + "/letter.txt").c_str())) return 1;
    fputs("dropped", f.stream);
    return SafeFileCommit(&f) == 1 ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Read(folder + "/letter.txt"), "dropped");
}

// A link in a sticky folder that everyone may write (as /tmp) is followed only when it
// belongs to the saver or to the folder's owner: a link another user planted at the name
// the user saves to must not make the save replace the user's file elsewhere.
TEST_F(SafeFileTest, LinksInStickyFoldersFollowedOnlyFromTheSaverOrTheFolderOwner) {
  if (geteuid() != 0) {
    // Links of another user can only be planted by root; an ordinary user's run checks
    // its own link is still followed.
    const std::string sticky = dir_ + "/sticky";
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    Write(dir_ + "/mine.txt", "old");
    ASSERT_EQ(symlink((dir_ + "/mine.txt").c_str(), (sticky + "/out.txt").c_str()), 0);
    SafeFile f;
    ASSERT_EQ(SafeFileOpen(&f, (sticky + "/out.txt").c_str()), 1);
    fputs("new", f.stream);
    ASSERT_EQ(SafeFileCommit(&f), 1);
    EXPECT_EQ(Read(dir_ + "/mine.txt"), "new");
    return;
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const uid_t user = qvtest::kNobody, other = 4242, folderOwner = 4343;
  // The user's own file, elsewhere.
  const std::string home = dir_ + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), user, qvtest::kNoGroup), 0);
  const std::string precious = home + "/precious.txt";
  Write(precious, "precious");
  ASSERT_EQ(chown(precious.c_str(), user, qvtest::kNoGroup), 0);
  // The shared folder, owned by a third user.
  const std::string sticky = dir_ + "/shared";
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chown(sticky.c_str(), folderOwner, folderOwner), 0);
  struct Case {
    const char* name;
    uid_t linkOwner;
    int followed;
  };
  const Case cases[] = {
      {"planted.txt", other, 0},
      {"own.txt", user, 1},
      {"folders.txt", folderOwner, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(precious, "precious");
    const std::string link = sticky + "/" + c.name;
    ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    const int result = qvtest::RunAsUser([&] {
      SafeFile f;
      if (SafeFileOpen(&f, link.c_str()) != c.followed) return 1;
      if (!c.followed) return SafeFileLastError() == SafeFileErrorLink ? 0 : 2;
      fputs("saved", f.stream);
      return SafeFileCommit(&f) == 1 ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Read(precious), c.followed ? "saved" : "precious");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// ---------------------------------------------------------------------------------------
// What the replaced file keeps

// The bytes of an access list as the system stores it (system.posix_acl_access).
std::string AclBytes(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string bytes;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF));
  };
  put(2, 4);  // version
  for (const auto& e : entries) {
    put(e[0], 2);  // tag
    put(e[1], 2);  // permissions
    put(e[2], 4);  // id
  }
  return bytes;
}

std::string GetAttribute(const std::string& path, const char* name) {
  char value[1024];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("<none>") : std::string(value, size_t(n));
}

// A folder whose file system keeps user attributes and access lists: the build tree where
// the tests run, else /dev/shm.
std::string AttributeFolderBase() {
  for (const char* base : {".", "/dev/shm", "/tmp"}) {
    char probe[256];
    snprintf(probe, sizeof probe, "%s/qv_xattr_probe_%ld", base, long(getpid()));
    FILE* f = fopen(probe, "wb");
    if (!f) continue;
    fclose(f);
    const std::string acl = AclBytes({{0x01, 6, 0xFFFFFFFF}, {0x04, 4, 0xFFFFFFFF}, {0x20, 4, 0xFFFFFFFF}});
    const int ok = setxattr(probe, "user.qv", "1", 1, 0) == 0 &&
                   setxattr(probe, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    unlink(probe);
    if (ok) return base;
  }
  return "";
}

// Root replacing a user's file leaves it the user's; a group the saver belongs to stays,
// one it does not is replaced by the saver's and gets no more than others had; attributes
// and the access list (its mask included) come back as they were; the mode never widens.
TEST(SafeFileKeeps, OwnerGroupModeAttributesAndAccessList) {
  const std::string base = AttributeFolderBase();
  // The machines the suite runs on have one; a machine without fails here rather than leave
  // what the saver keeps untested.
  ASSERT_FALSE(base.empty()) << "no file system here (the build tree, /dev/shm, /tmp) keeps user attributes "
                                "and access lists";
  qvtest::TempFolder folder("safefile_keep", base);
  ASSERT_TRUE(folder.ok());
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const uid_t user = qvtest::ChildUid();
  const gid_t group = qvtest::ChildGid();

  // user:nobody rw-, group r--, mask rw-: the mode's group bits show the mask (rw-).
  const std::string acl = AclBytes({{0x01, 6, 0xFFFFFFFF},
                                    {0x02, 6, qvtest::kNobody},
                                    {0x04, 4, 0xFFFFFFFF},
                                    {0x10, 6, 0xFFFFFFFF},
                                    {0x20, 0, 0xFFFFFFFF}});
  const std::string path = folder.File("kept.cfg");
  qvtest::WriteWholeFile(path, "old");
  ASSERT_EQ(chown(path.c_str(), user, group), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(setxattr(path.c_str(), "user.note", "keep me", 7, 0), 0);
  ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const std::string aclBefore = GetAttribute(path, "system.posix_acl_access");

  SafeFile f;
  ASSERT_EQ(SafeFileOpen(&f, path.c_str()), 1);
  fputs("new", f.stream);
  ASSERT_EQ(SafeFileCommit(&f), 1);
  EXPECT_EQ(qvtest::ReadWholeFile(path), "new");
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // really replaced
  EXPECT_EQ(after.st_uid, user);
  EXPECT_EQ(after.st_gid, group);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(GetAttribute(path, "user.note"), "keep me");
  EXPECT_EQ(GetAttribute(path, "system.posix_acl_access"), aclBefore);

  if (geteuid() != 0) return;
  // The user saves files of others in a folder of theirs.  A group they belong to (their
  // own, nogroup) stays; daemon's (1) cannot be given: their own group instead, with no
  // more than others had.
  struct Case {
    const char* name;
    gid_t oldGroup;
    mode_t oldMode;
    gid_t newGroup;
    mode_t newMode;
  };
  const Case cases[] = {
      {"member.cfg", qvtest::kNoGroup, 0662, qvtest::kNoGroup, 0662},
      {"stranger.cfg", 1, 0662, qvtest::kNoGroup, 0622},
      {"closed.cfg", 1, 0642, qvtest::kNoGroup, 0602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = folder.File(c.name);
    qvtest::WriteWholeFile(p, "old");
    ASSERT_EQ(chown(p.c_str(), 0, c.oldGroup), 0);
    ASSERT_EQ(chmod(p.c_str(), c.oldMode), 0);  // the user may write it as one of the others
    const int result = qvtest::RunAsUser([&] {
      SafeFile g;
      if (!SafeFileOpen(&g, p.c_str())) return 1;
      fputs("new", g.stream);
      return SafeFileCommit(&g) == 1 ? 0 : 2;
    });
    ASSERT_EQ(result, 0);
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, qvtest::kNobody);  // another user's ownership cannot be kept
    EXPECT_EQ(after.st_gid, c.newGroup);
    EXPECT_EQ(after.st_mode & 07777, c.newMode);
  }
}

// A new file gets the mode a plain create would (0666 less the umask), and the save never
// changes the process's umask (another thread's create at that moment would get 0).
TEST_F(SafeFileTest, NewFileModeFromTheUmaskWhichStaysAsItWas) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const int result = qvtest::RunAsUser([&] {
    umask(027);
    SafeFile f;
    if (!SafeFileOpen(&f, (dir_ + "/new.cfg").c_str())) return 1;
    // The umask as the system reports it, without setting it.
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    unsigned mask = 0777;
    while (status && fgets(line, sizeof line, status))
      if (sscanf(line, "Umask: %o", &mask) == 1) break;
    if (status) fclose(status);
    if (mask != 027) return 2;
    fputs("x", f.stream);
    return SafeFileCommit(&f) == 1 ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/new.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
