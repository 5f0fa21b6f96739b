// as_user.h - running part of a test as an ordinary user.  CI runs the tests as root, who
// may write any file and folder; a case about what an ordinary user may do runs in a
// forked child that drops to nobody and reports through its exit status.  Run by an
// ordinary user already, the child simply stays that user.
#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace qvtest {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The uid the child runs as: nobody under root, else the user itself.
inline uid_t ChildUid() { return geteuid() == 0 ? kNobody : geteuid(); }
inline gid_t ChildGid() { return geteuid() == 0 ? kNoGroup : getegid(); }

// Runs body() in a child as nobody (or as the ordinary user running the test); returns
// body's result (0 for success by convention, a step number for the step that failed), or
// 250 and above when the child could not drop its rights or did not end normally.
template <class Body>
int RunAsUser(Body body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return 255;
  if (child == 0) {
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) _exit(251);
    }
    const int result = body();
    fflush(nullptr);
    _exit(result);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 254;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 253;
}

}  // namespace qvtest
