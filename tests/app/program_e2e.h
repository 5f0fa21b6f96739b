// program_e2e.h - what the end-to-end program tests share: a copy of quorvix-mini in a
// temporary folder on an X server of its own, driven only by synthetic X input (XTest pointer
// and keys) and read back through the window pixels the server holds.
//
//   e2e::Driver        the test's own X connection: clicks, drags, keys, window pixels, waits
//   e2e::ProgramTest   the fixture: own Xvfb, the program's copy, start, and the steps every
//                      tool test takes (menus, the file chooser, message boxes, saving a table)
//
// Every step waits for what it needs (a window title, pixels, a file) with generous deadlines:
// under the sanitizers on a loaded machine a menu can take seconds to draw.  Each click is
// made once: the program takes a click whenever it comes, however late it reads it (a click
// it lost would be its fault, and the test's to show).  Input needs no pause either: once the
// send's round trip returns, the server has queued it for the program in order.  What the
// program drew is in its window once it has read all (ReadAll), but a compositing manager
// (metacity) puts it on the screen only at its next paint: a single read of the screen after
// ReadAll waits for it (WaitShown); a wait for pixels needs nothing more.  There is no
// window manager: windows sit where the program puts them, and the driver does the two things
// one would do for the user: it gives the keyboard to a window clicked on, and it sends the
// close request.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "tests/app/program_test_util.h"
#include "tests/own_x_server.h"
#include "tests/temp_folder.h"
#include "tests/thread_state.h"
#include "tests/toolkit/x11_test_util.h"
#include "tests/window_manager_util.h"

#if QV_HAVE_XTEST
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

extern char** environ;

namespace e2e {

inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using qvtest::WaitUntil;

// A file that exists and has stopped growing (a save reports before the test reads it).
inline bool WaitFile(const std::string& path, int ms) {
  off_t last = -1;
  return WaitUntil([&] {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return false;
    const bool steady = st.st_size == last;
    last = st.st_size;
    return steady;
  }, ms);
}

// A comma-separated file as rows of cells; a cell in double quotes may hold commas (the
// tables quote a text such as "1,1"), and "" in it stands for one quote.
inline std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  const std::string text = qvtest::ReadWholeFile(path);
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cells.back() += text[++i];
      else if (c == '"') quoted = false;
      else cells.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c == '\n') {
      rows.push_back(cells);
      cells.assign(1, std::string());
    } else if (c != '\r') {
      cells.back() += c;
    }
  }
  if (cells.size() > 1 || !cells[0].empty()) rows.push_back(cells);
  return rows;
}

// Rows of whole numbers as one argument for a fixture program: "1,2,3;4,5,6".
inline std::string Tuples(const std::vector<std::vector<int>>& rows) {
  std::string out;
  for (const std::vector<int>& row : rows) {
    if (!out.empty()) out += ';';
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + std::to_string(row[i]);
  }
  return out;
}

// Packed 0xRRGGBB helpers.
inline int Red(uint32_t c) { return int(c >> 16 & 0xFF); }
inline int Green(uint32_t c) { return int(c >> 8 & 0xFF); }
inline int Blue(uint32_t c) { return int(c & 0xFF); }
// The guide colour of a first start (red), as the view draws it over any picture.
inline bool IsGuideRed(uint32_t c) { return Red(c) > 200 && Green(c) < 80 && Blue(c) < 80; }

#if QV_HAVE_XTEST

// The test's own X connection: synthetic input and reading back window pixels.
class Driver {
 public:
  Driver() = default;
  ~Driver() {
    if (d_) XCloseDisplay(d_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  // To the display DISPLAY names now (the fixture's own server once it runs).
  bool Connect() {
    if (!d_) d_ = XOpenDisplay(nullptr);
    return d_ != nullptr;
  }
  bool ok() const { return d_ != nullptr; }
  Display* display() const { return d_; }
  // Before the server goes: a connection it breaks ends the process.
  void Disconnect() {
    if (d_) XCloseDisplay(d_);
    d_ = nullptr;
    probe_ = 0;
  }

  // Waits (up to ms) for the program's top-level window with exactly this title, shown on the
  // screen (clicks go to whatever is under the pointer, so an unmapped one cannot take them).
  uint64_t WaitWindow(const std::wstring& title, pid_t pid, int ms = 30000) {
    uint64_t w = 0;
    WaitUntil([&] {
      w = PlatTestFindWindowByTitle(title.c_str(), pid);
      return w && Viewable(w);
    }, ms);
    return w && Viewable(w) ? w : 0;
  }
  // Until (up to ms) no window of that title is left.
  bool WaitGone(const std::wstring& title, pid_t pid, int ms = 30000) {
    return WaitUntil([&] { return !PlatTestFindWindowByTitle(title.c_str(), pid); }, ms);
  }
  bool Viewable(uint64_t w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, Window(w), &a) && a.map_state == IsViewable;
  }
  // Whether a popup (an override-redirect window on the screen) covers (x, y) of window w;
  // with w 0, whether any popup is shown at all.  Only the program's own popups count (they name
  // its process): a window manager keeps override-redirect windows of its own on the screen,
  // and metacity's name the manager's process.
  bool Popup(uint64_t w = 0, int x = 0, int y = 0) { return Popups(w, x, y, true) > 0; }
  // How many popups are shown (a menu and each of its open submenus is one).
  int PopupCount() { return Popups(0, 0, 0, false); }
  // Whether (x, y) of window w is w's to take (wmtest::OnTop).
  bool OnTop(uint64_t w, int x, int y) { return wmtest::OnTop(d_, w, x, y); }
  // Whether window w names a process (_NET_WM_PID), the program's once it is known (Own).
  bool HasPid(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False,
                                        AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
                     data && n == 1 && format == 32 &&
                     (program_ <= 0 || *reinterpret_cast<long*>(data) == long(program_));
    if (data) XFree(data);
    return has;
  }
  // The program's process: only its popups count from here on.
  void Own(pid_t pid) { program_ = pid; }
  // Until the program has read and handled every event the server sent it so far (up to ms).
  // A probe follows them to window w: a selection request, which the program answers with a
  // refusal as its loop reads it, in the order the server sent it; then the loop sleeps in its
  // poll of two descriptors (the display's and its own wake-up), which it does only once every
  // message it read is handled.  The poll alone does not tell: a drawing thread's round trip
  // reads events into Xlib's queue while the loop sleeps, and wakes it only afterwards.  The
  // layer's short waits for the server poll the display alone.  A wait that gone() ends (the
  // program has ended) fails at once.
  bool ReadAll(uint64_t w, int ms, const std::function<bool()>& gone = nullptr) {
    auto over = [&] { return gone && gone(); };
    return Probe(w, ms, gone) && WaitUntil([&] { return over() || qvtest::ProcessPollCount(program_) == 2; }, ms) &&
           !over();
  }
  // Until the program has read every event the server sent it so far (up to ms), whether or not
  // it then sleeps: ReadAll's probe alone, for a program that works on between its reads (a
  // loop of a long work that pumps its messages).
  bool Probe(uint64_t w, int ms, const std::function<bool()>& gone = nullptr) {
    const Window root = DefaultRootWindow(d_);
    if (!probe_) probe_ = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    XSelectionRequestEvent& r = ev.xselectionrequest;
    r.type = SelectionRequest;
    r.owner = Window(w);
    r.requestor = probe_;
    r.selection = XInternAtom(d_, "QV_TEST_PROBE", False);
    r.target = XA_STRING;
    r.property = r.selection;
    r.time = CurrentTime;
    if (!XSendEvent(d_, Window(w), False, NoEventMask, &ev)) return false;
    XSync(d_, False);
    XEvent answer;
    auto over = [&] { return gone && gone(); };
    return WaitUntil([&] { return over() || XCheckTypedWindowEvent(d_, probe_, SelectionNotify, &answer) != 0; },
                     ms) &&
           !over();
  }
  // The screen's size.
  bool ScreenSize(int* width, int* height) {
    if (!d_) return false;
    *width = DisplayWidth(d_, DefaultScreen(d_));
    *height = DisplayHeight(d_, DefaultScreen(d_));
    return true;
  }
  // The window's client size.
  bool Size(uint64_t w, int* width, int* height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, Window(w), &a)) return false;
    *width = a.width;
    *height = a.height;
    return true;
  }

  // Moves top-level window w to (x, y) of the screen, as a window manager would for the user
  // (to keep it clear of windows that open later: a window uncovered draws itself again).
  void MoveWindow(uint64_t w, int x, int y) {
    XMoveWindow(d_, Window(w), x, y);
    XSync(d_, False);
  }
  // Gives top-level window w a client area of width x height, as a window manager would for the
  // user who drags its frame.
  void ResizeWindow(uint64_t w, int width, int height) {
    XResizeWindow(d_, Window(w), unsigned(width), unsigned(height));
    XSync(d_, False);
  }
  // The pointer to (x, y) inside window w.
  void MoveTo(uint64_t w, int x, int y) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d_, Window(w), DefaultRootWindow(d_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d_, DefaultScreen(d_), rx, ry, CurrentTime);
    XSync(d_, False);
  }
  // A press or release of the button, carried out delayMs after the one before (a double
  // click's pace).
  // Whether the server has the pointer at (x, y) inside window w: where it has handed on the
  // pointer's input up to (a manager's grab that holds the input back holds this back too).
  bool PointerAt(uint64_t w, int x, int y) {
    int rx = 0, ry = 0, px = 0, py = 0, wx = 0, wy = 0;
    Window child = 0, root = 0;
    unsigned int mask = 0;
    return XTranslateCoordinates(d_, Window(w), DefaultRootWindow(d_), x, y, &rx, &ry, &child) &&
           XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &px, &py, &wx, &wy, &mask) && px == rx &&
           py == ry;
  }
  void Button(unsigned button, bool down, unsigned long delayMs = CurrentTime) {
    XTestFakeButtonEvent(d_, button, down ? True : False, delayMs);
    XSync(d_, False);
  }
  // The keyboard to window w, as a click-to-focus window manager gives it on a click: without
  // one, a tool window opened from a menu never gets it (the menu hands it back to the main
  // window).  Not for a click into a popup, which holds the keyboard itself.
  void FocusOnClick(uint64_t w, int x, int y) {
    if (Popup(w, x, y)) return;
    XSetInputFocus(d_, Window(w), RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  // Until no client holds the pointer (up to ms).  A manager that takes the clicks in its
  // windows through a grab of its own (openbox, to raise the window clicked) hands a click on
  // only once it has read it, and keys sent meanwhile reach the window before the click.
  bool WaitPointerFree(int ms = 30000) {
    return WaitUntil([&] { return PointerFree(); }, ms);
  }
  // Whether no client holds the pointer now.
  bool PointerFree() {
    const int rc =
        XGrabPointer(d_, DefaultRootWindow(d_), False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (rc != GrabSuccess) return false;
    XUngrabPointer(d_, CurrentTime);
    XSync(d_, False);
    return true;
  }
  // Until the pointer's input sent so far has come through to whoever takes it (up to ms): a
  // manager that takes the clicks in its clients' windows through a grab of its own (openbox, to
  // focus and raise the window clicked) holds the pointer's input back until it has read the
  // press, and a probe, a key or a look at the pixels meanwhile comes ahead of the click.  A
  // move to (x, y) of window w, sent behind that input, shows in the pointer's place only once
  // the server has handed on what came before it; the pointer must stand elsewhere before.
  // Unlike WaitPointerFree, it serves where the program keeps the pointer afterwards too (a
  // popup, a capture's grab).
  bool InputThrough(uint64_t w, int x, int y, int ms = 30000) {
    MoveTo(w, x, y);
    return WaitUntil([&] { return PointerAt(w, x, y); }, ms);
  }
  // A click of button (1 left, 3 right) at (x, y) inside window w.
  void Click(uint64_t w, int x, int y, unsigned button = 1) {
    MoveTo(w, x, y);
    FocusOnClick(w, x, y);
    Button(button, true);
    Button(button, false);
  }
  // Left press at (x0, y0), a few moves on the way, release at (x1, y1).
  void Drag(uint64_t w, int x0, int y0, int x1, int y1) {
    MoveTo(w, x0, y0);
    FocusOnClick(w, x0, y0);
    Button(1, true);
    for (int i = 1; i <= 4; ++i) MoveTo(w, x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
    Button(1, false);
  }
  // One key by keysym, with Shift where the keyboard map needs it; false when no key makes it.
  bool Key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    if (!code) return false;
    const bool shift = XkbKeycodeToKeysym(d_, code, 0, 0) != sym;
    const KeyCode shiftCode = XKeysymToKeycode(d_, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d_, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d_, shiftCode, False, CurrentTime);
    XSync(d_, False);
    return true;
  }
  bool Type(const std::string& text) {
    for (char c : text)
      if (!Key(KeySym(static_cast<unsigned char>(c)))) return false;  // ASCII keysyms are the characters
    return true;
  }

  // What the screen shows over the window's rectangle (x, y, width, height), other windows
  // on top included (as the user sees it), as packed 0xRRGGBB row by row; empty when the
  // window is gone or the rectangle leaves the screen.
  std::vector<uint32_t> Pixels(uint64_t w, int x, int y, int width, int height) {
    std::vector<uint32_t> out;
    int rx = 0, ry = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d_, Window(w), DefaultRootWindow(d_), x, y, &rx, &ry, &child))
      return out;
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), rx, ry, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(size_t(width) * size_t(height));
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) out.push_back(uint32_t(XGetPixel(image, i, j)) & 0xFFFFFFu);
    XDestroyImage(image);
    return out;
  }
  // What window w itself holds over the rectangle (x, y, width, height), whatever covers it,
  // as Pixels gives it; empty when the window is not shown or the rectangle leaves it.  Under a
  // compositing manager (metacity) this is the picture the program drew last, which reaches the
  // screen only when the manager paints the screen again.
  std::vector<uint32_t> OwnPixels(uint64_t w, int x, int y, int width, int height) {
    std::vector<uint32_t> out;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, Window(w), &a) || a.map_state != IsViewable || x < 0 || y < 0 ||
        width <= 0 || height <= 0 || x + width > a.width || y + height > a.height)
      return out;
    XImage* image = XGetImage(d_, Window(w), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(size_t(width) * size_t(height));
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) out.push_back(uint32_t(XGetPixel(image, i, j)) & 0xFFFFFFu);
    XDestroyImage(image);
    return out;
  }
  // Until (up to ms) the screen shows over the rectangle what window w holds there, *shown what
  // it shows then; false when it never does.  Once the program has drawn and read all
  // (ReadAll), its window holds the new picture, but a compositing manager (metacity) puts it
  // on the screen only at its next paint, and on a crowded machine a read of the screen just
  // after shows the picture before (a number box one character short).  For a rectangle that
  // no other window covers.
  bool WaitShown(uint64_t w, int x, int y, int width, int height, std::vector<uint32_t>* shown,
                 int ms = 60000) {
    return WaitUntil([&] {
      const std::vector<uint32_t> own = OwnPixels(w, x, y, width, height);
      *shown = Pixels(w, x, y, width, height);
      return !own.empty() && *shown == own;
    }, ms);
  }
  uint32_t Pixel(uint64_t w, int x, int y) {
    const std::vector<uint32_t> p = Pixels(w, x, y, 1, 1);
    return p.empty() ? 0 : p[0];
  }
  // The whole screen into test_out/name (PNG).
  bool ShotRoot(const std::string& name) {
    Window root = DefaultRootWindow(d_);
    return Shot(uint64_t(root), name);
  }
  // The whole window into test_out/name (PNG).
  bool Shot(uint64_t w, const std::string& name) {
    int width = 0, height = 0;
    if (!Size(w, &width, &height)) return false;
    const std::vector<uint32_t> p = Pixels(w, 0, 0, width, height);
    if (p.empty()) return false;
    std::vector<uint8_t> rgb;
    rgb.reserve(p.size() * 3);
    for (uint32_t c : p) {
      rgb.push_back(uint8_t(Red(c)));
      rgb.push_back(uint8_t(Green(c)));
      rgb.push_back(uint8_t(Blue(c)));
    }
    return toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/" + name, rgb, width, height) != 0;
  }

 private:
  // The program's popups shown (covering (x, y) of window w, when w is given); the first alone
  // when firstOnly.
  int Popups(uint64_t w, int x, int y, bool firstOnly) {
    int rx = 0, ry = 0;
    Window child = 0, root = DefaultRootWindow(d_), parent = 0, *children = nullptr;
    if (w && !XTranslateCoordinates(d_, Window(w), root, x, y, &rx, &ry, &child)) return 0;
    unsigned int count = 0;
    if (!XQueryTree(d_, root, &root, &parent, &children, &count)) return 0;
    int found = 0;
    for (unsigned int i = 0; i < count && !(firstOnly && found); ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable || !a.override_redirect ||
          !HasPid(children[i]))
        continue;
      found += !w || (rx >= a.x && ry >= a.y && rx < a.x + a.width && ry < a.y + a.height);
    }
    if (children) XFree(children);
    return found;
  }

  Display* d_ = nullptr;
  pid_t program_ = -1;
  Window probe_ = 0;  // the requestor of ReadAll's probes
};

// Where things are in the program's windows (Japanese, the language of a first start).
// The main window: the menu titles in the bar, the items of an open popup.
constexpr int kMenuY = 10;
constexpr int kFileMenuX = 35, kViewMenuX = 92, kConfigMenuX = 134, kMeasureMenuX = 218,
              kToolMenuX = 267;
constexpr int kItemY0 = 31, kItemStep = 16;  // the first item's middle; one item further down
constexpr int kViewTop = 22;                 // the image view's top edge (under the menu strip)
constexpr int kBackgroundSubX = 310;         // Config > Background's submenu: black, white
// Config > Language in each bar: Config's title, the Language submenu's items (日本語, English)
// beside its fifth item, and the columns where only the English bar has text ("Tool").
constexpr int kConfigJa = kConfigMenuX, kConfigEn = 113;
constexpr int kLanguageSubJa = kBackgroundSubX, kLanguageSubEn = 262;
constexpr int kLanguageY = kItemY0 + 5 * kItemStep;
constexpr int kEnglishOnlyX = 298, kEnglishOnlyWidth = 20;
// The file chooser: its name box and "OK".
constexpr int kNameBoxX = 246, kNameBoxY = 163;
constexpr int kOkX = 128, kOkY = 197;

#endif  // QV_HAVE_XTEST

// The fixture: an X server of its own (where Xvfb is installed) and a copy of the program.
// The title of the chooser File > Save image and the tools' SAVE open: 保存するファイル名を選択.
constexpr const wchar_t* kSaveChooser =
    L"\x4FDD\x5B58\x3059\x308B\x30D5\x30A1\x30A4\x30EB\x540D\x3092\x9078\x629E";

// The manager's name in screenshots' names and messages ("none" without one).
inline std::string NameOf(std::optional<qvtest::OwnXServer::Manager> manager) {
  return manager ? qvtest::OwnXServer::Name(*manager) : "none";
}

class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(const char* tag = "program_e2e") : folder_(tag) {}

  // One server for all the program's tests in this process, from the first suite's start to
  // the process's end: this process's own display connection, opened by the first test, stays
  // with the server it first reached, and a server per suite or per test would cut it (the
  // next suite's first request ended the process with an I/O error).
  static void SetUpTestSuite() {
    if (!server_.running()) server_.Start();
  }
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
#if !QV_HAVE_XTEST
    GTEST_FAIL() << "built without the XTest extension library (libxtst-dev): the program cannot be driven";
#else
    // Never a skip: a run without the program's own server would pass without testing it.
    ASSERT_TRUE(server_.running() || access("/usr/bin/Xvfb", X_OK) != 0) << server_.problem();
    ASSERT_TRUE(PlatHasDisplay()) << "no X display: " << server_.problem();
    ASSERT_TRUE(x_.Connect()) << "the test cannot reach its display";
#endif
    ASSERT_EQ(std::system(("cp '" QV_PROGRAM "' '" + dir_ + "/quorvix-mini'").c_str()), 0);
  }
  void TearDown() override {
#if QV_HAVE_XTEST
    if (HasFailure() && x_.ok())  // the screen as the failure left it, to see why
      x_.ShotRoot(std::string("e2e_failure_") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
#endif
    if (pid_ > 0) {  // a step failed before the close: end the copy, held or not
      kill(pid_, SIGCONT);
      kill(pid_, SIGKILL);
      qvtest::WaitExit(pid_, 5000);
    }
#if QV_HAVE_XTEST
    x_.Disconnect();  // before the process's end takes the server away
#endif
    server_.StopWindowManager();  // the one a test started (StartUnder)
  }
  // The copy, its standard error into the folder.
  pid_t Start() {
    pid_ = qvtest::SpawnProgram(dir_ + "/quorvix-mini", dir_ + "/stderr.txt", environ);
#if QV_HAVE_XTEST
    x_.Own(pid_);
#endif
    return pid_;
  }
  std::string Stderr() const { return qvtest::ReadWholeFile(dir_ + "/stderr.txt"); }
  // The main window's title before a file is open.
  static std::wstring BaseTitle() {
    return L"quorvix mini 1.9.2 - " + std::to_wstring(qvtest::ProgramProcessorCount()) + L"core";
  }
  // Runs a command of the outside tools; true on success (its output goes to the log).
  static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
  // Runs a Python program (numpy, OpenCV) with the arguments; what it printed, or "" when it
  // failed.  The program may call write_avi(path, frames): H x W x 3 BGR arrays into an
  // uncompressed AVI at 10 frames a second, written by ffmpeg.
  std::string Python(const std::string& program, const std::string& arguments) {
    const std::string path = dir_ + "/fixture.py";
    static const char kPrelude[] = R"(
import subprocess
def write_avi(path, frames):
    h, w = frames[0].shape[:2]
    cmd = ['ffmpeg', '-loglevel', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'bgr24', '-s', f'{w}x{h}',
           '-r', '10', '-i', '-', '-c:v', 'rawvideo', '-pix_fmt', 'bgr24', path]
    subprocess.run(cmd, input=b''.join(f.tobytes() for f in frames), check=True)
)";
    qvtest::WriteWholeFile(path, kPrelude + program);
    const std::string out = qvtest::Capture("/usr/bin/python3 '" + path + "' " + arguments + " && echo ok");
    const size_t tail = out.rfind("ok\n");
    return tail != std::string::npos && tail + 3 == out.size() ? out.substr(0, tail) : "";
  }

#if QV_HAVE_XTEST
  // Until window w shows its face (the dialog grey) along most of its top edge: built and
  // drawn, so that a shot or a pixel read sees its controls.  Input needs no such wait (the
  // program reads it whenever it comes); false after ms.
  bool WaitDrawn(uint64_t w, int ms = 60000) {
    return WaitUntil([&] {
      int width = 0, height = 0;
      if (!x_.Size(w, &width, &height) || width <= 0) return false;
      int face = 0;
      for (uint32_t c : x_.Pixels(w, 0, 2, width, 1)) face += c == 0xE6E6E6u;
      return face >= width / 2;
    }, ms);
  }
  // Until a file chooser shows its lists: the face alone can be a chooser laid out before its
  // widgets were drawn (seen under a reparenting manager), and a screenshot of it shows nothing.
  // Its folder list is white below the first rows.
  bool WaitChooserDrawn(uint64_t chooser, int ms = 60000) {
    return WaitDrawn(chooser, ms) && WaitUntil([&] {
      int white = 0;
      for (uint32_t c : x_.Pixels(chooser, 20, 100, 200, 1)) white += c == 0xFFFFFFu;
      return white >= 150;
    }, ms);
  }
  // Starts the copy and waits for its main window, shown and drawn; 0 when it does not come.
  uint64_t StartAndWaitMain() {
    if (Start() <= 0) return 0;
    main_ = x_.WaitWindow(BaseTitle(), pid_, 60000);
    if (main_ && !WaitDrawn(main_)) return 0;
    return main_;
  }
  // The program started afresh under the manager (none: with no manager running), its settings
  // of a start before gone; the main window once shown, 0 when it does not come.  A copy still
  // running (a step before failed) is ended first.
  uint64_t StartUnder(std::optional<qvtest::OwnXServer::Manager> manager) {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      qvtest::WaitExit(pid_, 5000);
      pid_ = -1;
    }
    server_.StopWindowManager();
    if (manager && !server_.StartWindowManager(*manager)) return 0;
    unlink((dir_ + "/quorvix_duvu.cfg").c_str());
    return StartAndWaitMain();
  }
  // Holds the program still (it reads nothing) or lets it go on; true once it is so.
  bool HoldProgram(bool hold) {
    if (kill(pid_, hold ? SIGSTOP : SIGCONT) != 0) return false;
    return WaitUntil([&] { return qvtest::ProcessStopped(pid_) == hold; }, 30000);
  }
  // Until the program has read and handled every event the server sent it so far, to window w
  // (the main window unless said) included (Driver::ReadAll); false after ms, or once gone()
  // says the program has ended.
  bool ProgramReadAll(uint64_t w = 0, int ms = 60000, const std::function<bool()>& gone = nullptr) {
    return x_.ReadAll(w ? w : main_, ms, gone);
  }
  // Until a popup menu covers (x, y) of window w and shows its face there: a popup is a
  // window of its own, and a click made before the server maps it lands on the window below.
  bool WaitPopup(uint64_t w, int x, int y, int ms = 30000) {
    return WaitUntil([&] {
      if (!x_.Popup(w, x, y)) return false;
      int face = 0;
      for (uint32_t c : x_.Pixels(w, x - 8, y - 1, 16, 3)) face += c == 0xE6E6E6u;
      return face >= 8;
    }, ms);
  }
  // Until every popup is gone: while one is up it holds the pointer, and a click meant for a
  // window goes to it instead.
  bool WaitNoPopup(int ms = 30000) {
    return WaitUntil([&] { return !x_.Popup(); }, ms);
  }
  // Clicks the item of an open popup at (x, y) of window w, once; true when the popups have
  // closed.
  bool ChooseItem(uint64_t w, int x, int y) {
    x_.Click(w, x, y);
    return WaitNoPopup();
  }
  // A menu of window w (the main window unless told): its title at titleX, then the item at
  // (itemX, itemY), relative to the window.
  void Menu(int titleX, int itemY, int itemX, uint64_t w = 0) {
    if (!w) w = main_;
    ASSERT_TRUE(WaitNoPopup());
    x_.Click(w, titleX, kMenuY);
    ASSERT_TRUE(WaitPopup(w, itemX, itemY)) << "menu at " << titleX;
    ASSERT_TRUE(ChooseItem(w, itemX, itemY)) << "menu at " << titleX << " still open";
  }
  // An item of a submenu of the main window: the parent item at (itemX, itemY), then the
  // submenu's item at (subX, subY).
  void SubMenu(int titleX, int itemX, int itemY, int subX, int subY) {
    ASSERT_TRUE(WaitNoPopup());
    x_.Click(main_, titleX, kMenuY);
    ASSERT_TRUE(WaitPopup(main_, itemX, itemY)) << "menu at " << titleX;
    x_.Click(main_, itemX, itemY);
    ASSERT_TRUE(WaitPopup(main_, subX, subY)) << "submenu at " << itemY;
    ASSERT_TRUE(ChooseItem(main_, subX, subY)) << "menu at " << titleX << " still open";
  }
  // The chooser titled title, once drawn (its window in *chooser): the typed path in its name
  // box over whatever it proposed.
  void TypeInChooser(const std::wstring& title, const std::string& typed, uint64_t* chooser) {
    *chooser = x_.WaitWindow(title, pid_);
    ASSERT_NE(*chooser, 0u) << Stderr();
    ASSERT_TRUE(WaitChooserDrawn(*chooser)) << "the chooser was never drawn";
    x_.Click(*chooser, kNameBoxX, kNameBoxY);  // the keys queue behind it, once it has come
    ASSERT_TRUE(x_.WaitPointerFree()) << "the click on the name box never came through";
    ASSERT_TRUE(x_.Key(XK_End));
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(x_.Key(XK_BackSpace));
    ASSERT_TRUE(x_.Type(typed)) << typed;
  }
  // File > Save image, its chooser's name box holding the test's folder and start typed; then
  // keys(chooser), which end with the chooser's OK (Return in the name box gives OK the keys, a
  // second Return presses it); the saved box acknowledged; the one file that appeared in the
  // folder ("" when none did).
  std::string SaveImageTyped(const std::string& start, const std::function<void(uint64_t chooser)>& keys) {
    const wchar_t* const chooserTitle = kSaveChooser;
    auto files = [&] {
      std::set<std::string> out;
      if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d)) out.insert(e->d_name);
        closedir(d);
      }
      return out;
    };
    const std::set<std::string> before = files();
    EXPECT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0 + kItemStep, 40));
    uint64_t chooser = 0;
    EXPECT_NO_FATAL_FAILURE(TypeInChooser(chooserTitle, dir_ + "/" + start, &chooser));
    if (HasFatalFailure()) return "";
    keys(chooser);
    if (HasFatalFailure()) return "";
    if (!x_.WaitGone(chooserTitle, pid_, 60000)) {
      ADD_FAILURE() << "the chooser took no OK";
      return "";
    }
    EXPECT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D"));  // 確認: "セーブしました"
    std::set<std::string> added;
    WaitUntil([&] {
      added.clear();
      for (const std::string& f : files())
        if (!before.count(f)) added.insert(f);
      return !added.empty();
    }, 30000);
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? "" : *added.begin();
  }
  // The chooser titled title: the typed path over whatever the name box proposed, then OK.
  void Choose(const std::wstring& title, const std::string& typed) {
    uint64_t chooser = 0;
    ASSERT_NO_FATAL_FAILURE(TypeInChooser(title, typed, &chooser));
    x_.Click(chooser, kOkX, kOkY);  // after the keys in the program's queue, whenever it reads them
    ASSERT_TRUE(x_.WaitGone(title, pid_, 60000)) << "the chooser took no OK";
  }
  // File > Open image with the typed path; waits for the title that names the file.
  void OpenFile(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40));
    ASSERT_NO_FATAL_FAILURE(Choose(L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E", path));  // ファイルを選択
    const std::string name = path.substr(path.rfind('/') + 1);
    ASSERT_NE(x_.WaitWindow(BaseTitle() + L"  " + qvtest::Utf8Wide(name), pid_, 60000), 0u)
        << Stderr();
  }
  // File > Open multi file with its first and last files (in one folder); waits for the title
  // that names the first.
  void OpenNumberedSequence(const std::string& first, const std::string& last) {
    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0 + 4 * kItemStep, 40));  // 連番画像を開く
    ASSERT_NO_FATAL_FAILURE(Choose(L"\x6700\x521D\x306E\x9023\x756A\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E",
                                   first));  // 最初の連番ファイルを選択
    ASSERT_NO_FATAL_FAILURE(Choose(L"\x6700\x5F8C\x306E\x9023\x756A\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E",
                                   last));  // 最後の連番ファイルを選択
    const std::string name = first.substr(first.rfind('/') + 1);
    ASSERT_NE(x_.WaitWindow(BaseTitle() + L"  " + qvtest::Utf8Wide(name), pid_, 60000), 0u)
        << Stderr();
  }
  // Config > Background > black: white objects on black.
  void BlackBackground() {
    SubMenu(kConfigMenuX, kConfigMenuX + 20, kItemY0 + kItemStep, kBackgroundSubX, kItemY0 + kItemStep);
  }
  // View > Zoom > 100%: image pixel (x, y) at window pixel (x, kViewTop + y).
  void Zoom100() {
    SubMenu(kViewMenuX, kViewMenuX + 20, kItemY0 + 3 * kItemStep, kZoomSubX, kItemY0 + 6 * kItemStep);
  }
  // The whole screen into test_out/name once the message box captioned caption is up and
  // drawn (its face along its top edge), for a look at its text.
  void ShotBox(const std::wstring& caption, const std::string& name) {
    const uint64_t box = x_.WaitWindow(caption, pid_, 60000);
    ASSERT_NE(box, 0u) << Stderr();
    EXPECT_TRUE(WaitDrawn(box)) << "the box was never drawn";
    EXPECT_TRUE(x_.ShotRoot(name));
  }
  // Answers the message box captioned caption by the button below its text at dx from the
  // middle: a one-button box's OK is centred, a question's OK sits left of it (dx -48).
  void Acknowledge(const std::wstring& caption, int dx = 0) {
    const uint64_t box = x_.WaitWindow(caption, pid_, 60000);
    ASSERT_NE(box, 0u) << Stderr();
    int w = 0, h = 0;
    ASSERT_TRUE(x_.Size(box, &w, &h));
    x_.Click(box, w / 2 + dx, h - 20);
    ASSERT_TRUE(x_.WaitGone(caption, pid_, 60000)) << "the box took no click";
  }
  // A result table window titled title: its File > Save CSV into path, the chooser and the
  // confirmation answered; waits for the file.  A table that may be empty (mayBeEmpty) writes
  // an empty file: it is there once the confirmation has been answered.
  void SaveTable(const std::wstring& title, const std::string& path, bool mayBeEmpty = false) {
    const uint64_t table = x_.WaitWindow(title, pid_, 30000);
    ASSERT_NE(table, 0u) << Stderr();
    ASSERT_NO_FATAL_FAILURE(Menu(kFileMenuX, kItemY0, 40, table));
    ASSERT_NO_FATAL_FAILURE(Choose(L"\x30D5\x30A1\x30A4\x30EB\x9078\x629E", path));  // ファイル選択
    ASSERT_NO_FATAL_FAILURE(Acknowledge(L"\x78BA\x8A8D"));                          // 確認
    struct stat st;
    if (mayBeEmpty) ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    else ASSERT_TRUE(WaitFile(path, 30000)) << path;
  }
  // Until the main window shows what pred accepts in the rectangle (up to ms); the pixels are
  // handed over row by row.
  bool WaitMain(int x, int y, int width, int height,
                const std::function<bool(const std::vector<uint32_t>&)>& pred, int ms = 60000) {
    return WaitUntil([&] {
      const std::vector<uint32_t> p = x_.Pixels(main_, x, y, width, height);
      return !p.empty() && pred(p);
    }, ms);
  }
  // Config > Language > English or 日本語, from the other language; waits for the menu bar of
  // the new one (the open windows are laid out anew before it is drawn).
  void SwitchTo(bool english) {
    ASSERT_NO_FATAL_FAILURE(english ? SubMenu(kConfigJa, kConfigJa + 20, kLanguageY, kLanguageSubJa,
                                              kLanguageY + kItemStep)
                                    : SubMenu(kConfigEn, kConfigEn + 20, kLanguageY, kLanguageSubEn,
                                              kLanguageY));
    ASSERT_TRUE(WaitMain(kEnglishOnlyX, 4, kEnglishOnlyWidth, 13, [&](const std::vector<uint32_t>& p) {
      int dark = 0;
      for (uint32_t c : p) dark += Red(c) < 100 && Green(c) < 100 && Blue(c) < 100;
      return (dark > 0) == english;
    })) << "the menu bar never turned " << (english ? "English" : "Japanese");
  }
  // A click at (x, y) of window w, then until the 9 x 9 pixels around it change (a check box
  // ticked or unticked, a tab page shown).
  bool ClickToChange(uint64_t w, int x, int y) {
    const std::vector<uint32_t> before = x_.Pixels(w, x - 4, y - 4, 9, 9);
    x_.Click(w, x, y);
    return WaitUntil([&] { return x_.Pixels(w, x - 4, y - 4, 9, 9) != before; }, 60000);
  }
  // A click at (x, y) of window w, then until a window titled title shows; the window, or 0.
  uint64_t ClickForWindow(uint64_t w, int x, int y, const std::wstring& title) {
    x_.Click(w, x, y);
    return x_.WaitWindow(title, pid_, 60000);
  }
  // Until the main window shows a cross in the guide colour at (x, y): arms of arm pixels each
  // way, two pixels of them allowed to miss (line ends).
  bool WaitCross(int x, int y, int arm, int ms = 60000) {
    const int side = 2 * arm + 1;
    return WaitMain(x - arm, y - arm, side, side, [&](const std::vector<uint32_t>& p) {
      int lit = 0;
      for (int d = 0; d < side; ++d)
        lit += IsGuideRed(p[size_t(arm * side + d)]) + IsGuideRed(p[size_t(d * side + arm)]);
      return lit >= 2 * side - 2;
    }, ms);
  }
  // Until the main window shows the segment (x0, y0)-(x1, y1) in the guide colour: each of
  // 19 points along it within a pixel of a lit one.
  bool WaitLine(int x0, int y0, int x1, int y1, int ms = 60000) {
    const int minX = std::min(x0, x1) - 1, minY = std::min(y0, y1) - 1;
    const int width = std::abs(x1 - x0) + 3, height = std::abs(y1 - y0) + 3;
    return WaitMain(minX, minY, width, height, [&](const std::vector<uint32_t>& p) {
      for (int i = 1; i < 20; ++i) {
        const double t = i / 20.0;
        const int cx = int(std::lround(x0 + t * (x1 - x0))) - minX;
        const int cy = int(std::lround(y0 + t * (y1 - y0))) - minY;
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) near = IsGuideRed(p[size_t((cy + dy) * width + cx + dx)]);
        if (!near) return false;
      }
      return true;
    }, ms);
  }
  // Closes the program the way a window manager asks it to; its exit status (-1 when it has
  // not ended within ms).  Any crash
  // fails, LeakSanitizer's own included: the program is started with the option that keeps
  // its exit-time tracer from crashing (qvtest::kAsanTlsOption).
  int Close(int ms = 30000) {
    if (PlatTestRequestClose(main_) != 1) return -2;
    int status = qvtest::WaitExit(pid_, ms);
    if (status >= 0) pid_ = -1;
    return status;
  }
  static constexpr int kZoomSubX = 250;  // the zoom submenu's items

  Driver x_;
  uint64_t main_ = 0;
#endif

  qvtest::TempFolder folder_;
  const std::string& dir_ = folder_.path();
  pid_t pid_ = -1;
  // Other window tests sharing the display could cover the program's windows or hold the
  // pointer: where Xvfb is installed the tests get a server of their own.
  static inline qvtest::OwnXServer server_;
};

}  // namespace e2e
