// own_x_server.h - an X server of a test's own, for tests that drive the one pointer of a
// display with real input (XTest).  Pointer clicks land on whatever window is on top or
// holds a grab, so other window tests sharing the display (a popup menu's grab, a window
// mapped over the test's) could take them; such tests get a server nobody else uses.
//
//   OwnXServer::Start   starts Xvfb and points DISPLAY at it; Stop ends it and puts DISPLAY back
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/app/program_test_util.h"
#include "tests/temp_folder.h"

extern char** environ;

namespace qvtest {

class OwnXServer {
 public:
  OwnXServer() = default;
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  ~OwnXServer() { Stop(); }

  // Its display number is its own choice, away from the low numbers other servers take, and
  // guarded by the server's lock file (a server started with -displayfd takes none, so
  // another one may claim its number).  -noreset: the readiness probe is the server's last
  // client, and a server resetting as it leaves refuses the connection the test opens next.
  // True when the server is up and DISPLAY names it; problem() says why not.
  bool Start(const char* screen = "1280x1024x24") {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      problem_ = "/usr/bin/Xvfb is not installed";
      return false;
    }
    problem_ = "Xvfb did not come up on any of 40 display numbers";
    const int first = 400 + int(getpid() % 400);
    for (int n = first; n < first + 40 && pid_ <= 0; ++n) {
      // Built by appending: GCC 12 warns falsely (-Wrestrict) on ":" + std::string at -O2.
      std::string display = ":";
      display += std::to_string(n);
      char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>(display.c_str()),
                      const_cast<char*>("-screen"), const_cast<char*>("0"),
                      const_cast<char*>(screen), const_cast<char*>("-nolisten"),
                      const_cast<char*>("tcp"), const_cast<char*>("-noreset"), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      const int rc = posix_spawn(&pid, "/usr/bin/Xvfb", &actions, nullptr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
        problem_ = "Xvfb could not be started";
        return false;
      }
      // Up once the lock is its own and it takes connections; a server that finds the number
      // taken ends.  The limit only catches a server that hangs: a loaded machine under the
      // sanitizers may take many seconds to start one.
      bool up = false, ended = false;
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!up && !ended && std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        if (!ended && std::atol(ReadWholeFile(lock).c_str()) == long(pid)) {
          const std::string probe = "/usr/bin/xdpyinfo -display " + display + " >/dev/null 2>&1";
          up = std::system(probe.c_str()) == 0;
        }
        if (!up && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!up) {
        if (!ended) {
          kill(pid, SIGTERM);
          Reap(pid);
        }
        continue;
      }
      pid_ = pid;
      const char* previous = getenv("DISPLAY");
      hadDisplay_ = previous != nullptr;
      if (previous) previous_ = previous;
      setenv("DISPLAY", display.c_str(), 1);
    }
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    Reap(pid_);
    pid_ = -1;
    if (hadDisplay_) setenv("DISPLAY", previous_.c_str(), 1);
    else unsetenv("DISPLAY");
  }
  bool running() const { return pid_ > 0; }
  const std::string& problem() const { return problem_; }

 private:
  // Waits up to 5 s for the server to end, then kills it.
  static void Reap(pid_t pid) {
    if (WaitExit(pid, 5000) >= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  pid_t pid_ = -1;
  std::string previous_;
  bool hadDisplay_ = false;
  std::string problem_;
};

}  // namespace qvtest
