// click_util.h - a user's mouse and keys on a window's controls, with or without an X server:
// a click at a control's centre, a check box clicked into a state, a tab page's title clicked,
// a range bar or slider turned by the wheel, text typed into a box and the box left by Enter.
//
// Every helper enters where the window's mouse and key messages enter.  A window that exists
// (on a display or headless) is handed the platform's message for a move, a press, a release,
// a wheel, a character or a key release, through the platform's dispatch to the window's
// handler (FgScreenWndProc); a dialog that was never shown has no window, and gets the same
// calls of its screen's input slots that handler makes.  So the window's hit test, the enabled
// state, capture, focus, radio groups, check toggling and the handler the control carries all
// take part, and a hidden, disabled or covered control does what it does under a user's
// pointer: nothing.  Dialogs are laid out when they are made, so this works before they are
// shown.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/window.h"
#include "toolkit/button.h"
#include "toolkit/edit.h"
#include "toolkit/scrollbar.h"
#include "toolkit/tab.h"
#include "toolkit/uiobj.h"

namespace toolkittest {

// The window whose mouse input reaches control; a test failure when it belongs to none.
inline CFgScreen* WindowOf(const CFgUIObj& control) {
  CFgScreen* s = control.GetScreen();
  if (!s) ADD_FAILURE() << "the control belongs to no window";
  return s;
}

// One mouse message of kind (move, left press or release) at (x, y) of the window's client
// area, or a wheel of notches there (positive: toward a bar's maximum).
inline void Deliver(CFgScreen* window, int kind, int32_t x, int32_t y, int32_t notches = 0) {
  if (!window) return;
  if (PlatWindow* w = window->GetWindow()) {
    PlatMsg msg;
    msg.kind = kind;
    msg.window = w;
    msg.x = x;
    msg.y = y;
    if (kind == PlatMsgWheel) {
      // The wheel's message gives the desktop point and 120 units a notch away from the user.
      msg.x = window->m_x + x;
      msg.y = window->m_y + y;
      msg.wheelDelta = -notches * 120;
    }
    PlatDispatchMessage(msg);
    return;
  }
  switch (kind) {
    case PlatMsgMouseMove: window->OnMouseMove(x, y); break;
    case PlatMsgLButtonDown: window->OnLButtonDown(x, y); break;
    case PlatMsgLButtonUp: window->OnLButtonUp(x, y); break;
    case PlatMsgWheel: window->OnMouseWheel(x, y, notches); break;
    default: ADD_FAILURE() << "no such mouse message: " << kind;
  }
}

// The pointer moves to (x, y) of the window's client area, and the left button goes down and
// up there.
inline void ClickAt(CFgScreen* window, int32_t x, int32_t y) {
  Deliver(window, PlatMsgMouseMove, x, y);
  Deliver(window, PlatMsgLButtonDown, x, y);
  Deliver(window, PlatMsgLButtonUp, x, y);
}

// A left click at the centre of control.
inline void Click(const CFgUIObj& control) {
  ClickAt(WindowOf(control), control.m_x + control.m_width / 2,
          control.m_y + control.m_height / 2);
}

// Clicks box when it is not in state on (0 or 1); true when it is in that state afterwards
// (false for a box a click could not reach).
inline bool ClickToCheck(const CFgUIChkButton& box, int32_t on) {
  if ((box.m_checked != 0) != (on != 0)) Click(box);
  return (box.m_checked != 0) == (on != 0);
}

// Clicks the title of the tab's page; true when that page is the current one afterwards.
inline bool ClickTab(const CFgUITab& tab, int32_t page) {
  if (page < 0 || page >= tab.m_pageCount) {
    ADD_FAILURE() << "the tab has no page " << page;
    return false;
  }
  const TabPage& p = tab.m_pages[page];
  ClickAt(WindowOf(tab), tab.m_x + (p.x0 + p.x1) / 2, tab.m_y + (p.y0 + p.y1) / 2);
  return tab.m_currentPage == page;
}

// The wheel turned by notches (positive: toward a bar's maximum) with the pointer at (x, y)
// of the window: one message a turn of at most 200 notches, as the message's 16-bit wheel
// delta holds no more.
inline void WheelAt(CFgScreen* window, int32_t x, int32_t y, int64_t notches) {
  Deliver(window, PlatMsgMouseMove, x, y);
  while (notches != 0) {
    const int32_t turn = int32_t(notches > 200 ? 200 : notches < -200 ? -200 : notches);
    Deliver(window, PlatMsgWheel, x, y, turn);
    notches -= turn;
  }
}

// The wheel turned by notches with the pointer at the centre of control.
inline void Wheel(const CFgUIObj& control, int64_t notches) {
  WheelAt(WindowOf(control), control.m_x + control.m_width / 2,
          control.m_y + control.m_height / 2, notches);
}

// Turns the wheel over the range bar's outer parts until it holds low..high: over the part
// before the low grip for the low value, past the high grip for the high one (the high first
// when the range moves up, so that low never passes high).  True when the bar holds low..high
// afterwards.
inline bool WheelRange(const CFgUIRangeBar& bar, int32_t low, int32_t high) {
  CFgScreen* s = WindowOf(bar);
  if (!s || bar.m_wheelStep < 1) return false;
  const bool vertical = bar.m_kind == FgBarVertical;
  auto turn = [&](bool lowSide, int32_t target) {
    int64_t delta = int64_t(target) - (lowSide ? bar.m_low : bar.m_high);
    if (delta == 0) return;
    if (delta % bar.m_wheelStep) {
      ADD_FAILURE() << "the wheel moves the bar by " << bar.m_wheelStep << ", not by " << delta;
      return;
    }
    FgRangeGeometry g = bar.Geometry();
    // The first pixel inside the frame, or the last: outside both grips.
    int64_t along = lowSide ? g.start + 1 : g.start + g.size - 2;
    int64_t across = vertical ? bar.m_x + bar.m_width / 2 : bar.m_y + bar.m_height / 2;
    int32_t x = int32_t(vertical ? across : along), y = int32_t(vertical ? along : across);
    WheelAt(s, x, y, delta / bar.m_wheelStep);
  };
  if (low > bar.m_high) {
    turn(false, high);
    turn(true, low);
  } else {
    turn(true, low);
    turn(false, high);
  }
  return bar.m_low == low && bar.m_high == high;
}

// Turns the wheel over the slider until it stands at position (a whole number of the bar's
// wheel steps away); true when it does.
inline bool WheelTo(const CFgUIScrollBar& bar, int32_t position) {
  if (!WindowOf(bar) || bar.m_wheelStep < 1) return false;
  int64_t delta = int64_t(position) - bar.m_position;
  if (delta % bar.m_wheelStep) {
    ADD_FAILURE() << "the wheel moves the bar by " << bar.m_wheelStep << ", not by " << delta;
    return false;
  }
  Wheel(bar, delta / bar.m_wheelStep);
  return bar.m_position == position;
}

// One typed character (Enter is 10): the character's message and then its key's release, as
// a key press brings them.  The release names no key the toolkit reads (only Enter's counts:
// it moves the focus on out of a box).
inline void TypeChar(CFgScreen* window, wchar_t ch) {
  if (!window) return;
  if (PlatWindow* w = window->GetWindow()) {
    PlatMsg msg;
    msg.window = w;
    msg.kind = PlatMsgChar;
    msg.ch = uint32_t(ch == 10 ? 13 : ch);
    PlatDispatchMessage(msg);
    msg.kind = PlatMsgKeyUp;
    msg.key = ch == 10 ? 13 : 0;
    PlatDispatchMessage(msg);
    return;
  }
  window->OnChar(ch);
  window->OnKeyUp(ch == 10 ? 10 : 0);
}

// A click into the box and Enter, whose release leaves it (unless its owner takes Enter).
inline void ClickAndLeave(const CFgUIEdit& box) {
  Click(box);
  TypeChar(WindowOf(box), 10);
}

// Types text into the box as a user does: a click into it, Backspace and Delete until it is
// empty, the characters, and Enter, whose release leaves the box (unless its owner takes
// Enter).
inline void TypeInto(const CFgUIEdit& box, const std::wstring& text) {
  CFgScreen* s = WindowOf(box);
  if (!s) return;
  Click(box);
  const size_t old = box.GetText() ? std::wstring(box.GetText()).size() : 0;
  for (size_t i = 0; i < old; ++i) {
    TypeChar(s, 8);
    TypeChar(s, 127);
  }
  for (wchar_t ch : text) TypeChar(s, ch);
  TypeChar(s, 10);
}

}  // namespace toolkittest
