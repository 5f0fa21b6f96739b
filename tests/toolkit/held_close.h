// held_close.h - the program's main window locked as during a work, for the tests of what a
// close request it has to hold does to the waits for the user's answer meanwhile.
#pragma once
#include "platform/window.h"
#include "toolkit/screen.h"

namespace toolkittest {

// While alive, the main screen of the message loops, refusing close requests (as its lock
// during a work makes it); Request() sends it one, which it then holds (FgMainCloseWanted).
class HeldClose {
 public:
  HeldClose() {
    m_main.Create(10, 10, 120, 80, L"main", 0, nullptr);
    // The main loop takes its main screen and, with the quit message met, ends at once.
    QuitRequested = 1;
    FgRunMessageLoop(&m_main);
    QuitRequested = 0;
    m_main.AllowClose(0);
  }
  ~HeldClose() {
    // The main window's end posts the quit message: taken here, and forgotten.
    m_main.Destroy();
    FgPumpMessages();
    QuitRequested = 0;
  }
  HeldClose(const HeldClose&) = delete;
  HeldClose& operator=(const HeldClose&) = delete;
  // Posts the close request; with read, reads it at once (else the next loop does).
  void Request(bool read = true) {
    PlatMsg m;
    m.kind = PlatMsgClose;
    m.window = m_main.GetWindow();
    PlatPostMessage(m);
    if (read) FgPumpMessages();
  }
  CFgScreen& Main() { return m_main; }

 private:
  CFgScreen m_main;
};

}  // namespace toolkittest
