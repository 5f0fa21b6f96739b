// killed_save.h - a save killed at the moments it reports itself (core/safefile's step
// hook): a forked child saves, stops at each step until told to go on, and is killed where
// the test means it to be.  The target must then be the whole old file up to the rename
// and the whole new file after it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/safefile.h"
#include "tests/temp_folder.h"

namespace qvtest {

// The saving child's ends of the two pipes (set in the child only).
inline int g_stepOut = -1, g_goIn = -1;

// The child's step hook: tells the parent the step, goes on when the parent answers.
inline void HoldAtStep(int step) {
  const char told = char(step);
  if (write(g_stepOut, &told, 1) != 1) _exit(3);
  char go = 0;
  if (read(g_goIn, &go, 1) != 1) _exit(4);
}

// The parent's side of one saving child.
struct SavingChild {
  pid_t pid = -1;
  int steps = -1, go = -1;
  // The next step the child reached; 0 when it ended without reaching one, -1 after two
  // minutes (a limit that only catches a hang).
  int NextStep() {
    pollfd p{steps, POLLIN, 0};
    if (poll(&p, 1, 120000) != 1) return -1;
    char step = 0;
    return read(steps, &step, 1) == 1 ? step : 0;
  }
  bool Go() { return write(go, "g", 1) == 1; }
  // Whether the child has told a step that is not read yet (it holds there).
  bool Holding() {
    pollfd p{steps, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  int KillAndReap() {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);  // reaped: a zombie would still count as a running process
    close(steps);
    close(go);
    return status;
  }
};

// Forks a child that runs save() (its 1 the exit status 0) with the step hook set.
inline SavingChild StartHeldSave(const std::function<int()>& save) {
  int steps[2], go[2];
  SavingChild c;
  if (pipe(steps) != 0) return c;
  if (pipe(go) != 0) {
    close(steps[0]);
    close(steps[1]);
    return c;
  }
  fflush(nullptr);
  c.pid = fork();
  if (c.pid == 0) {
    close(steps[0]);
    close(go[1]);
    g_stepOut = steps[1];
    g_goIn = go[0];
    SafeFileSetStepHookForTesting(HoldAtStep);
    _exit(save() ? 0 : 1);
  }
  close(steps[1]);
  close(go[0]);
  c.steps = steps[0];
  c.go = go[1];
  return c;
}

// What a save killed at `step` leaves behind: save() runs in a child that goes on at every
// step before it and is killed there.  true when the child got there.
inline bool SaveKilledAt(int step, const std::function<int()>& save) {
  SavingChild child = StartHeldSave(save);
  if (child.pid <= 0) return false;
  int reached = 0;
  while ((reached = child.NextStep()) > 0 && reached != step && child.Go()) {
  }
  child.KillAndReap();
  return reached == step;
}

// Size of the largest temporary in the folder; -1 when there is none.
inline long long TemporarySize(const std::string& dir) {
  long long size = -1;
  for (const std::string& name : Temporaries(dir)) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > size) size = st.st_size;
  }
  return size;
}

// saveNew() writes newBytes over target (in folder dir), which holds oldBytes before each
// kill.  Killed before the write (the temporary made, empty), inside it (the temporary grown
// past a third of the new file; the child holds again after its last byte at the latest, so
// the kill lands after the temporary was made and before the sync), after the last byte
// (before the sync and the rename) and after the rename.
inline void ExpectKillsLeaveOneWholeFile(const std::string& dir, const std::string& target,
                                         const std::string& oldBytes, const std::string& newBytes,
                                         const std::function<int()>& saveNew) {
  ASSERT_NE(oldBytes, newBytes);
  const struct {
    const char* name;
    int step;       // the step the child is held at when killed
    bool midWrite;  // let go at the step, killed once the temporary has grown past a third
    bool kept;      // the old file stays (else the new one is there whole)
  } moments[] = {{"before the write", SafeFileStepMade, false, true},
                 {"inside the write", SafeFileStepMade, true, true},
                 {"after the last byte", SafeFileStepWritten, false, true},
                 {"after the rename", SafeFileStepRenamed, false, false}};
  for (const auto& m : moments) {
    SCOPED_TRACE(m.name);
    WriteWholeFile(target, oldBytes);
    SavingChild child = StartHeldSave(saveNew);
    ASSERT_GT(child.pid, 0);
    int step = 0;
    while ((step = child.NextStep()) > 0 && step != m.step) ASSERT_TRUE(child.Go());
    if (step != m.step) child.KillAndReap();
    ASSERT_EQ(step, m.step) << "the save never got there";
    if (m.midWrite) {
      ASSERT_TRUE(child.Go());
      const long long third = (long long)newBytes.size() / 3;
      int polls = 0;
      bool grown = false;
      // Polled each millisecond for two minutes at most: a limit that only catches a hang.
      while (!(grown = TemporarySize(dir) > third) && !child.Holding() && polls++ < 120000) {
        pollfd p{child.steps, POLLIN, 0};
        poll(&p, 1, 1);
      }
      EXPECT_TRUE(grown || child.Holding()) << "the temporary never grew";
    }
    const int status = child.KillAndReap();
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before the kill: " << status;
    const std::string got = ReadWholeFile(target);
    EXPECT_TRUE(got == (m.kept ? oldBytes : newBytes))
        << "target of " << got.size() << " bytes; old " << oldBytes.size() << ", new " << newBytes.size();
  }
}

}  // namespace qvtest
