// thread_state.h - what a test sees of another thread of its own process: whether it is
// blocked, and in which system call.  Tests use it to act once a thread waits (a lock, a
// condition, a poll) instead of guessing how long it takes to get there.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qvtest {

// The number of the system call thread tid of this process sleeps in (a futex for a lock or
// a condition, a poll for a message loop); -1 while it runs or when it cannot be read.
inline long BlockedSyscall(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream statFile(task + "/stat");
  std::stringstream stat;
  stat << statFile.rdbuf();
  const std::string s = stat.str();
  const size_t close = s.rfind(')');
  if (close == std::string::npos || close + 2 >= s.size() || (s[close + 2] != 'S' && s[close + 2] != 'D'))
    return -1;
  std::ifstream syscallFile(task + "/syscall");
  std::string first;
  if (!(syscallFile >> first) || first.empty() || first[0] < '0' || first[0] > '9') return -1;
  return std::strtol(first.c_str(), nullptr, 10);
}

// Whether thread tid sleeps on a lock, a condition or an event.
inline bool BlockedOnLock(pid_t tid) { return BlockedSyscall(tid) == SYS_futex; }

// Whether thread tid sleeps in a poll (a message loop waiting for messages).
inline bool BlockedInPoll(pid_t tid) {
  const long n = BlockedSyscall(tid);
#ifdef SYS_poll
  if (n == SYS_poll) return true;
#endif
  return n == SYS_ppoll;
}

}  // namespace qvtest
