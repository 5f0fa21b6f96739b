// special_files.h - what the open-a-special-file tests share: a FIFO and a link to /dev/zero
// under a test folder, and a call run on a thread of its own whose wait only catches a hang.
//
//   MakeSpecialFiles  path of a FIFO and of a link to /dev/zero, each with a given name
//   FinishesInTime    runs a call on a thread; false when it is still running after the limit
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qvtest {

// 1 when both were made: folder/fifo<name> is a FIFO, folder/zero<name> a link to /dev/zero.
inline int MakeSpecialFiles(const std::string& fifo, const std::string& zero) {
  return mkfifo(fifo.c_str(), 0644) == 0 && symlink("/dev/zero", zero.c_str()) == 0;
}

// Runs call on a thread and waits for it, up to limitSeconds: a limit far beyond any
// ordinary run, so only a hang fails.  *outResult is what call returned.  When the call
// does not come back and release names a FIFO, its other end is opened and closed, which
// frees a reader blocked on it, so that the test can report the hang and go on; a thread
// that stays stuck after that ends the test program (a hang, not a result).
inline bool FinishesInTime(const std::function<int()>& call, int* outResult,
                           const std::string& release = std::string(), int limitSeconds = 60) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int result = 0;
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, call] {
    const int r = call();
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->result = r;
    shared->finished = true;
    shared->done.notify_all();
  });
  std::unique_lock<std::mutex> hold(shared->lock);
  const bool inTime = shared->done.wait_for(hold, std::chrono::seconds(limitSeconds),
                                            [&] { return shared->finished; });
  if (!inTime && !release.empty()) {
    hold.unlock();
    const int fd = open(release.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    hold.lock();
    shared->done.wait_for(hold, std::chrono::seconds(limitSeconds), [&] { return shared->finished; });
  }
  if (!shared->finished) {
    fprintf(stderr, "a call on a special file never returned\n");
    std::abort();
  }
  hold.unlock();
  worker.join();
  if (outResult) *outResult = shared->result;
  return inTime;
}

}  // namespace qvtest
