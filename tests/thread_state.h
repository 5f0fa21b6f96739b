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

// The state letter of the thread or process whose folder under /proc is task ('R' running,
// 'S' or 'D' sleeping, 'T' stopped); 0 when it cannot be read.  The letter follows the name,
// which is in parentheses and may hold any character.
inline char TaskState(const std::string& task) {
  std::ifstream statFile(task + "/stat");
  std::stringstream stat;
  stat << statFile.rdbuf();
  const std::string s = stat.str();
  const size_t close = s.rfind(')');
  return close == std::string::npos || close + 2 >= s.size() ? 0 : s[close + 2];
}

// The number of the system call the thread whose folder under /proc is task sleeps in; -1
// while it runs or when it cannot be read.
inline long BlockedSyscallAt(const std::string& task) {
  const char state = TaskState(task);
  if (state != 'S' && state != 'D') return -1;
  std::ifstream syscallFile(task + "/syscall");
  std::string first;
  if (!(syscallFile >> first) || first.empty() || first[0] < '0' || first[0] > '9') return -1;
  return std::strtol(first.c_str(), nullptr, 10);
}

// The number of the system call thread tid of this process sleeps in (a futex for a lock or
// a condition, a poll for a message loop); -1 while it runs or when it cannot be read.
inline long BlockedSyscall(pid_t tid) { return BlockedSyscallAt("/proc/self/task/" + std::to_string(tid)); }

inline bool IsPoll(long n) {
#ifdef SYS_poll
  if (n == SYS_poll) return true;
#endif
  return n == SYS_ppoll;
}

// Whether thread tid sleeps on a lock, a condition or an event.
inline bool BlockedOnLock(pid_t tid) { return BlockedSyscall(tid) == SYS_futex; }

// Whether thread tid sleeps in a poll (a message loop waiting for messages).
inline bool BlockedInPoll(pid_t tid) { return IsPoll(BlockedSyscall(tid)); }

// Whether process pid (a child of this one) is stopped by a signal: it reads nothing until it
// is let go on.
inline bool ProcessStopped(pid_t pid) { return TaskState("/proc/" + std::to_string(pid)) == 'T'; }

// How many descriptors the first thread of process pid (a child of this one, whose system
// calls it may read) waits on while it sleeps in a poll; -1 while it runs or sleeps elsewhere.
// A thread woken by input reads as running until it sleeps again.
inline long ProcessPollCount(pid_t pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  if (!IsPoll(BlockedSyscallAt(task))) return -1;
  // "number fds count ...": the arguments in hexadecimal.
  std::ifstream syscallFile(task + "/syscall");
  std::string number, fds, count;
  if (!(syscallFile >> number >> fds >> count) || !IsPoll(std::strtol(number.c_str(), nullptr, 10))) return -1;
  return std::strtol(count.c_str(), nullptr, 16);
}

}  // namespace qvtest
