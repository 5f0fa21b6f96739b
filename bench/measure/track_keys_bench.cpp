// track_keys_bench.cpp - how long the UI thread goes without looking at input after a user's
// key, click and resize over the trackers' whole tracks, in the real main window: a 100-page
// TIFF of 512 x 512 open, the particle tracker or the 2D tracker (its "track" page) in the side
// panel's chain with a track file of random walks or a fan (overlay_bench.h) over the 100
// scenes, "all scene" and the numbers shown, in a main window of 640 x 500, 1000 x 800 or
// 1600 x 1200.  From a view whose work is done:
//   key_ms      Right (the next scene, into one whose points lie spread over the picture), sent
//               through the X server to the main window
//   tick_ms     a click on "all scene" in the tool's window, ticking it again (untimed untick)
//   resize_ms   the main window made 24 x 20 pixels larger by the X server, as a window manager
//               does while its frame is dragged
// each the longest stretch of the UI thread's own processor time (CLOCK_THREAD_CPUTIME_ID)
// between two of its looks at the X server's queue (XPending, XEventsQueued: the program's
// reads of its input and its checks for a message waiting), from the input sent until it is
// answered and the view's work is whole, as the program's loop runs it (every message read,
// then the idle tasks); *_handled_ms, the same up to the end of the input's own handling (its
// messages read and dispatched, before any idle task); whole_s, the time of that whole work
// after the key.  The goal: 0.2 s of
// processor time, whatever the picture costs.  Needs an X display (scripts/bench starts Xvfb
// without one) and the tests' scripted host (a tree built with the tests).
#include <benchmark/benchmark.h>

#ifdef QV_HAVE_KEYS_BENCH
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "bench/measure/overlay_bench.h"
#include "media/media_file.h"
#include "media/tiff.h"
#include "measure/ptv.h"
#include "measure/track2d.h"
#include "platform/window.h"
#include "toolkit/screen.h"
#endif

#ifdef QV_HAVE_KEYS_BENCH

// The few calls of the X library this program makes itself, declared as the library does: its
// header's names (Depth, Window...) clash with the program's own.
struct _XDisplay;
using Display = _XDisplay;
extern "C" {
Display* XOpenDisplay(const char* name);
int XCloseDisplay(Display* display);
int XResizeWindow(Display* display, unsigned long window, unsigned width, unsigned height);
int XSync(Display* display, int discard);
}

namespace {

// The UI thread's looks at its input: its processor time at the last one, and the longest
// stretch between two since the watch began.
struct Looks {
  pthread_t ui{};
  bool on = false;
  double last = 0, longest = 0;
};
Looks g_looks;

double ThreadSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Looked()
{
  if (!g_looks.on || !pthread_equal(pthread_self(), g_looks.ui)) return;
  const double now = ThreadSeconds();
  g_looks.longest = std::max(g_looks.longest, now - g_looks.last);
  g_looks.last = now;
}

}  // namespace

// The X library's looks at its queue, seen on their way: this program's own definitions come
// before the library's, which they call.
extern "C" int XPending(Display* display)
{
  static const auto real = reinterpret_cast<int (*)(Display*)>(dlsym(RTLD_NEXT, "XPending"));
  Looked();
  return real(display);
}

extern "C" int XEventsQueued(Display* display, int mode)
{
  static const auto real = reinterpret_cast<int (*)(Display*, int)>(dlsym(RTLD_NEXT, "XEventsQueued"));
  Looked();
  return real(display, mode);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSize = 512, kScenes = 100;

// The program's loop until done() holds and no idle task is left: every message read and
// dispatched, then the idle tasks (each draws the view again), as the main loop runs them when
// nothing waits.  False past a minute.
template <typename Done>
bool RunUntil(Done done)
{
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    FgPumpMessages();
    if (FgIdleTasksQueued() > 0) FgRunIdleTasks();
    else if (done()) return true;
  }
  return false;
}

// The longest stretch between looks at input from now until done() and the view's work whole
// (< 0 when that never came), and *handled, the longest until the input's own handling is done
// (the messages read and dispatched once, no idle task).
template <typename Send, typename Done>
double Watched(Send send, Done done, double* handled, double* seconds = nullptr)
{
  g_looks.ui = pthread_self();
  g_looks.last = ThreadSeconds();
  g_looks.longest = 0;
  g_looks.on = true;
  const auto start = Clock::now();
  send();
  FgPumpMessages();
  *handled = g_looks.longest;
  const bool ok = RunUntil(done);
  g_looks.on = false;
  if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? g_looks.longest : -1;
}

// A 100-page TIFF of 512 x 512 in grey 60 into path.
bool WriteScenes(const std::string& path)
{
  TiffWriter* w = TiffWriterOpen(path.c_str());
  if (!w) return false;
  std::vector<uint8_t> grey(size_t(kSize) * kSize, 60);
  bool ok = true;
  for (int32_t s = 0; s < kScenes && ok; ++s) ok = TiffWriterAddPage(w, kSize, kSize, 1, 0, grey.data()) != 0;
  return TiffWriterClose(w) != 0 && ok;
}

const int32_t kWindows[3][2] = {{640, 500}, {1000, 800}, {1600, 1200}};

// range(0) 0 the particle tracker, 1 the 2D tracker; range(1) shape (0 random walks, 6 fan);
// range(2) IDs; range(3) the window (kWindows).
void BM_TrackKeys(benchmark::State& state)
{
  const int64_t tracker = state.range(0), shape = state.range(1), window = state.range(3);
  const size_t ids = size_t(state.range(2));
  if (!PlatHasDisplay()) {
    state.SkipWithError("no X display");
    return;
  }
  overlaybench::Folder folder(overlaybench::ShapedTracks(shape, ids, kScenes, kSize), kScenes);
  const std::string scenes = folder.path + "/grey.tif";
  if (!folder.ok || !WriteScenes(scenes)) {
    state.SkipWithError("no files");
    return;
  }
  StartWorkerPool();
  const std::wstring config(folder.path.begin(), folder.path.end());
  SetConfigFilePathForTesting((config + L"/quorvix_duvu.cfg").c_str());
  const int32_t width = kWindows[window][0], height = kWindows[window][1];
  {
    CMainScreen screen;
    CImgFilter* tool = nullptr;
    CFgUIDialog* dialog = nullptr;
    CFgUIChkButton* allScene = nullptr;
    bool ok = screen.Create(0, 0, uint64_t(width), uint64_t(height), L"track keys bench", FgStyleResizable,
                            nullptr) == 1;
    if (ok) {
      screen.SetLanguage(L"en");
      screen.Layout();
      ok = RunUntil([&] { return PlatIsWindowMapped(screen.GetWindow()) != 0; });
    }
    if (ok) {
      const std::wstring path(scenes.begin(), scenes.end());
      screen.OpenImage(path.c_str());
      ok = screen.m_media != nullptr && screen.m_videoPanel.m_count == uint64_t(kScenes);
    }
    if (ok && tracker == 0) {
      auto* p = new CLfPtv;
      tool = p;
      dialog = p;
      ok = screen.AddFilter(p, 1) != 0;
      FILE* in = ok ? fopen(folder.file.c_str(), "rb") : nullptr;
      ok = in && p->ReadP2d(in);
      if (in) fclose(in);
      if (ok) {
        p->RebuildIndex();
        p->RebuildIdList();
        p->m_dispId.m_checked = 1;
        allScene = &p->m_lineAll;
      }
    } else if (ok) {
      auto* f = new CLfTrack2d;
      tool = f;
      dialog = f;
      ok = screen.AddFilter(f, 1) != 0 && f->LoadP2dPath(folder.file.c_str());
      if (ok) {
        f->m_tab.SelectPage(CLfTrack2d::kPageTrack, 1);
        f->m_dispId.m_checked = 1;
        allScene = &f->m_lineAll;
      }
    }
    if (ok && !dialog->GetWindow()) tool->ShowDialog(1, &screen);
    ok = ok && dialog->GetWindow() != nullptr;
    if (!ok) {
      state.SkipWithError("no window, or not opened or loaded");
    } else {
      PlatWindow* main = screen.GetWindow();
      // A click at the middle of a control of the tool's window, through the X server.
      auto click = [&](const CFgUIObj& c) {
        const int32_t x = c.m_x + c.m_width / 2, y = c.m_y + c.m_height / 2;
        PlatTestSendInput(dialog->GetWindow(), 0, 1, x, y);
        PlatTestSendInput(dialog->GetWindow(), 1, 1, x, y);
      };
      // "all scene" ticked and the view's work whole, at scene s.
      auto settle = [&](uint64_t s) {
        if (!allScene->m_checked) {
          click(*allScene);
          RunUntil([&] { return allScene->m_checked != 0; });
        }
        screen.SeekScene(s);
        return RunUntil([] { return true; });
      };
      Display* x = XOpenDisplay(nullptr);
      const unsigned long xwin = PlatTestFindWindowByTitle(screen.m_windowTitle, getpid());
      // The scene bar has the keyboard, as after a click on it.
      screen.SetFocus(&screen.m_videoPanel);
      double key = 0, tick = 0, resize = 0, whole = 0, count = 0, handled[3] = {0, 0, 0}, h = 0;
      for (auto _ : state) {
        // The key: from an even scene (the fan's far point) into an odd one (spread).
        if (!settle(40)) {
          state.SkipWithError("the work never ended");
          break;
        }
        double seconds = 0;
        const double k = Watched(
            [&] {
              PlatTestSendInput(main, 2, 0xff53, 0, 0);  // XK_Right
              PlatTestSendInput(main, 3, 0xff53, 0, 0);
            },
            [&] { return screen.m_videoPanel.m_position == 41; }, &h, &seconds);
        handled[0] = std::max(handled[0], h);
        // "all scene" unticked (untimed), then the tick.
        click(*allScene);
        RunUntil([&] { return allScene->m_checked == 0; });
        const double t = Watched([&] { click(*allScene); }, [&] { return allScene->m_checked != 0; }, &h);
        handled[1] = std::max(handled[1], h);
        // The window made larger, then back (untimed).
        const double r = Watched(
            [&] {
              XResizeWindow(x, xwin, unsigned(width + 24), unsigned(height + 20));
              XSync(x, 0);
            },
            [&] { return screen.m_clientWidth == uint64_t(width + 24); }, &h);
        handled[2] = std::max(handled[2], h);
        XResizeWindow(x, xwin, unsigned(width), unsigned(height));
        XSync(x, 0);
        RunUntil([&] { return screen.m_clientWidth == uint64_t(width); });
        if (k < 0 || t < 0 || r < 0) {
          state.SkipWithError("an input was never answered");
          break;
        }
        key = std::max(key, k);
        tick = std::max(tick, t);
        resize = std::max(resize, r);
        whole += seconds;
        ++count;
        state.SetIterationTime(k);
      }
      if (x) XCloseDisplay(x);
      state.counters["key_handled_ms"] = handled[0] * 1000;
      state.counters["tick_handled_ms"] = handled[1] * 1000;
      state.counters["resize_handled_ms"] = handled[2] * 1000;
      state.counters["key_ms"] = key * 1000;
      state.counters["tick_ms"] = tick * 1000;
      state.counters["resize_ms"] = resize * 1000;
      state.counters["whole_s"] = count > 0 ? whole / count : 0;
    }
  }
  SetConfigFilePathForTesting(nullptr);
  static const char* const kTools[] = {"particle tracker", "2D tracker"};
  state.SetLabel(std::string(kTools[tracker]) + ", " + overlaybench::ShapeName(shape) + ", " +
                 std::to_string(width) + " x " + std::to_string(height));
}

BENCHMARK(BM_TrackKeys)
    ->ArgsProduct({{0, 1}, {overlaybench::kRandomWalks, overlaybench::kFan}, {1 << 16, 1 << 18}, {0, 1, 2}})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif
