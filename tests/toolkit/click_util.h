// click_util.h - a user's mouse and keys on a window's controls, with or without an X server:
// a click at a control's centre, a check box clicked into a state, a tab page's title clicked,
// a range bar or slider turned by the wheel, text typed into a box and the box left by Enter,
// and the window's close box.
//
// Every helper enters where the window's mouse and key messages enter.  A window that exists
// (on a display or headless) is handed the platform's message for a move, a press, a release,
// a wheel, a key's press and release and the character between, or the close box, through the
// platform's dispatch to the window's handler (FgScreenWndProc); a dialog that was never shown
// has no window, and gets the same calls of its screen's input slots that handler makes.  So
// the window's hit test, the enabled state, capture, focus, radio groups, check toggling and
// the handler the control carries all take part, and a hidden, disabled or covered control
// does what it does under a user's pointer: nothing.  Dialogs are laid out when they are made,
// so this works before they are shown.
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

// The key a character is typed with on the virtual server's keyboard (the US layout), by the
// number the platform gives it in key messages, and whether Shift is held for it.  Key 0: a
// key the platform names no number for ("=", "'"...), or no key at all (an input method's
// character): the platform sends the character alone.
struct KeyStroke {
  uint16_t key;
  bool shift;
};
inline KeyStroke KeyFor(wchar_t ch) {
  if (ch >= L'a' && ch <= L'z') return {uint16_t(ch - L'a' + 65), false};
  if (ch >= L'A' && ch <= L'Z') return {uint16_t(ch), true};
  if (ch >= L'0' && ch <= L'9') return {uint16_t(ch), false};
  static const struct {
    wchar_t ch;
    KeyStroke stroke;
  } kKeys[] = {
      {8, {8, false}},      {9, {9, false}},      {10, {13, false}},    {13, {13, false}},
      {27, {27, false}},    {L' ', {32, false}},  {127, {46, false}},   {L';', {187, false}},
      {L':', {187, true}},  {L',', {188, false}}, {L'<', {188, true}},  {L'-', {189, false}},
      {L'_', {189, true}},  {L'.', {190, false}}, {L'>', {190, true}},  {L'/', {191, false}},
      {L'?', {191, true}},  {L'[', {219, false}}, {L'{', {219, true}},  {L'\\', {220, false}},
      {L'|', {220, true}},  {L']', {221, false}}, {L'}', {221, true}},  {L')', {48, true}},
      {L'!', {49, true}},   {L'@', {50, true}},   {L'#', {51, true}},   {L'$', {52, true}},
      {L'%', {53, true}},   {L'^', {54, true}},   {L'&', {55, true}},   {L'*', {56, true}},
      {L'(', {57, true}},   {L'+', {0, true}},    {L'"', {0, true}},    {L'~', {0, true}},
  };
  for (const auto& k : kKeys)
    if (k.ch == ch) return k.stroke;
  return {0, false};
}

// A key message (key down, key up or character) through the window's input path; a dialog
// that has no window gets the calls of its screen's input slots that the window's handler
// makes for it.
inline void DeliverKey(CFgScreen* window, int kind, uint32_t value) {
  if (!window) return;
  PlatMsg msg;
  msg.kind = kind;
  if (kind == PlatMsgChar)
    msg.ch = value;
  else
    msg.key = uint16_t(value);
  if (PlatWindow* w = window->GetWindow()) {
    msg.window = w;
    PlatDispatchMessage(msg);
    return;
  }
  CFgScreen* s = window;
  constexpr uint16_t kShift = 16, kDelete = 46, kEnter = 13;
  if (kind == PlatMsgChar) {
    // Never the server's repeat of a held key (which gives the key's release and press first).
    const wchar_t ch = wchar_t(value == 13 ? 10 : value);
    s->OnChar(ch);
    s->m_lastChar = ch;
    return;
  }
  const bool down = kind == PlatMsgKeyDown;
  if (msg.key == kShift) {
    const uint16_t flags = s->GetKeyFlags();
    if (((flags & FgKeyShift) != 0) == down) return;
    s->SetKeyFlags(down ? uint16_t(flags | FgKeyShift) : uint16_t(flags & ~FgKeyShift));
    if (down)
      s->OnSpecialKeyDown(FgSpecialShift);
    else
      s->OnSpecialKeyUp(FgSpecialShift);
    s->OnKeyStateChanged();
    return;
  }
  const uint16_t key = msg.key == kEnter ? 10 : msg.key;
  if (!down) {
    s->m_lastKey = 0;
    s->m_lastChar = 0;
    s->OnKeyUp(s->TranslateKey(key));
    return;
  }
  s->m_lastKey = key;
  if (key == kDelete) {
    s->OnKeyDown(s->TranslateKey(kDelete));
    s->OnChar(127);  // the toolkit's character for Delete, which the keyboard gives none
    return;
  }
  s->OnKeyDown(s->TranslateKey(key));
}

// One typed character (Enter is 10, Delete 127), as the platform turns a key press and its
// release into messages: Shift's press when the character needs it, the key's press, the
// character (none for Delete, whose character the toolkit makes itself), the key's release
// and Shift's.
inline void TypeChar(CFgScreen* window, wchar_t ch) {
  if (!window) return;
  const KeyStroke k = KeyFor(ch);
  // A key with no number of its own (the US "=" under "+") is the unnamed key 255.
  const uint16_t key = k.key ? k.key : 255;
  if (k.shift) DeliverKey(window, PlatMsgKeyDown, 16);
  DeliverKey(window, PlatMsgKeyDown, key);
  if (key != 46) DeliverKey(window, PlatMsgChar, uint32_t(ch == 10 ? 13 : ch));
  DeliverKey(window, PlatMsgKeyUp, key);
  if (k.shift) DeliverKey(window, PlatMsgKeyUp, 16);
}

// The window's close box: the window manager's close request, which the window's handler
// passes to the screen's OnClose and, when that agrees, destroys the window.  A dialog that
// has no window has no close box: a test failure.
inline void CloseBox(CFgScreen* window) {
  if (!window) return;
  PlatWindow* w = window->GetWindow();
  if (!w) {
    ADD_FAILURE() << "the window is not there to close";
    return;
  }
  PlatMsg msg;
  msg.kind = PlatMsgClose;
  msg.window = w;
  PlatDispatchMessage(msg);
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
