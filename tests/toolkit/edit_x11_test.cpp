// edit_x11_test.cpp - an edit box on a display server: a long clipboard text pasted and
// drawn without overflow, and characters typed through the server's key events.
#include "toolkit/edit.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/x11_test_util.h"
#include "toolkit/textcol.h"

namespace {

class EditX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    ASSERT_EQ(dlg.Create(-1, -1, 320, 80, L"edit", FgStyleDialog, nullptr), 1);
    box.SetRect(10, 20, 300, 22);
    dlg.AddChild(&box);
    dlg.SetFocus(&box);
    dlg.SetKeyFlags(0);
  }
  void TearDown() override { dlg.SetKeyFlags(0); }
  CFgUIDialog dlg;
  CFgUIEdit box;
};

TEST_F(EditX11, LongPasteFromTheClipboard) {
  // Half-width, full-width, Latin-1, tabs and CR LF, 200000 units.
  std::wstring text;
  const std::wstring chunk = L"ab\x3042\x00e9\t12\r\n";
  while (text.size() < 200000) text += chunk;
  std::wstring want;
  for (wchar_t c : text)
    if (c != L'\r' && c != L'\n' && c != L'\t') want += c;

  // Own the selection right before reading it; the paste reads it at once.
  ASSERT_EQ(SetClipboardText(text.c_str()), 1);
  dlg.SetKeyFlags(FgKeyCtrl);
  box.OnChar(L'v');
  dlg.SetKeyFlags(0);
  // Still ours afterwards: nobody replaced it in between, so the text must be exactly it.
  wchar_t probe[8] = {};
  GetClipboardText(probe, 8);
  std::wstring got = box.GetText();
  EXPECT_LE(box.m_length, kFgEditMaxUnits);
  EXPECT_EQ(box.m_length, int64_t(got.size()));
  EXPECT_EQ(box.m_textWidth, int32_t(TextColumns(got.c_str(), 0)));
  EXPECT_LE(box.m_caretColumn - box.m_scrollColumn + 1, box.VisibleColumns());
  if (std::wstring(probe) == text.substr(0, 7)) {
    EXPECT_TRUE(got == want);
  }
  // Drawing the long text, selected in part, stays inside the box.
  box.SetSelection(0, 3, 0, 40);
  dlg.Redraw();
  box.SetCaret(0, 0);
  dlg.Redraw();
}

TEST_F(EditX11, TypedKeysReachTheBox) {
  for (const char* p = "ab1"; *p; ++p) {
    ASSERT_EQ(PlatTestSendInput(dlg.GetWindow(), 2, uint32_t(*p), 0, 0), 1);
    ASSERT_EQ(PlatTestSendInput(dlg.GetWindow(), 3, uint32_t(*p), 0, 0), 1);
  }
  EXPECT_TRUE(toolkittest::PumpUntil([&] { return box.m_length >= 3; }));
  EXPECT_STREQ(box.GetText(), L"ab1");
}

}  // namespace

namespace {

// Boxes over a white field, the picture read back before each swap (top row first).
class ShownBoxes : public CFgUIDialog {
 public:
  void DrawOverlay() override {
    toolkittest::ReadBackTopDown(m_clientWidth, m_clientHeight, &pixels);
  }
  bool Dark(int x, int y) const {
    return pixels[(size_t(y) * m_clientWidth + size_t(x)) * 3] < 128;
  }
  int Ink(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += Dark(x, y);
    return n;
  }
  std::vector<uint8_t> pixels;
};

// Every unit of a box's text is in sight: a line feed, a tab and the other control codes as
// a framed cell where the font has nothing to draw, the characters after a line feed drawn
// on, and blanks that end the text marked, so that "t.csv", "t.csv" with a line feed and
// "t.csv" with a blank never look alike.  Screenshot: test_out/edit_control_codes.png.
TEST(EditX11Drawing, EveryUnitOfTheTextIsInSight) {
  REQUIRE_DISPLAY();
  const wchar_t* texts[] = {L"new\nline.png", L"t.csv",  L"t.csv\n", L"t.csv ",
                            L"a\t\r\x7f" L"c", L"x\ny",   L"\x3042\x3000"};
  constexpr int kBoxes = 7;
  ShownBoxes d;
  CFgUIEdit boxes[kBoxes];
  for (int i = 0; i < kBoxes; ++i) {
    boxes[i].SetRect(10, 10 + 30 * i, 200, 22);
    d.AddChild(&boxes[i]);
    ASSERT_EQ(boxes[i].SetText(texts[i]), 1);
  }
  boxes[5].SetSelection(0, 1, 0, 1);  // the line feed of x, line feed, y selected
  ASSERT_TRUE(d.Create(-1, -1, 220, 10 + 30 * kBoxes, L"edit", FgStyleDialog, nullptr));
  d.Redraw();
  ASSERT_EQ(d.pixels.size(), size_t(d.m_clientWidth * d.m_clientHeight * 3));
  EXPECT_TRUE(toolkittest::WritePng(std::string(QV_TEST_OUT_DIR) + "/edit_control_codes.png",
                                    d.pixels, int(d.m_clientWidth), int(d.m_clientHeight)));
  // The text of a 22-pixel box: columns 7 pixels wide from x + 2, a 14-pixel cell from the
  // middle of the text area less 7.
  auto cellX = [](int column) { return 10 + 2 + 7 * column; };
  auto top = [](int box) {
    const int y0 = 10 + 30 * box + 2, y1 = 10 + 30 * box + 22 - 3;
    return (y0 + y1) / 2 - 7;
  };
  // A framed cell over columns first..last: the frame dark, its inside not (inverted for
  // a selected one).
  auto framed = [&](int box, int first, int last, bool selected) {
    const int x0 = cellX(first), x1 = cellX(last + 1) - 2, y0 = top(box) + 1, y1 = top(box) + 12;
    for (int x = x0; x <= x1; ++x) {
      EXPECT_NE(d.Dark(x, y0), selected) << "box " << box << " top edge at " << x;
      EXPECT_NE(d.Dark(x, y1), selected) << "box " << box << " bottom edge at " << x;
    }
    for (int y = y0; y <= y1; ++y) {
      EXPECT_NE(d.Dark(x0, y), selected) << "box " << box << " left edge at " << y;
      EXPECT_NE(d.Dark(x1, y), selected) << "box " << box << " right edge at " << y;
    }
    const int inside = d.Ink(x0 + 1, y0 + 1, x1 - 1, y1 - 1);
    const int area = (x1 - x0 - 1) * (y1 - y0 - 1);
    EXPECT_EQ(inside, selected ? area : 0) << "box " << box << " inside the frame";
  };
  auto inkIn = [&](int box, int column) { return d.Ink(cellX(column), top(box), cellX(column) + 6, top(box) + 13); };

  // new, line feed, line.png: the frame at column 3, and every character after it drawn.
  framed(0, 3, 3, false);
  for (int column = 4; column < 12; ++column) EXPECT_GT(inkIn(0, column), 0) << column;
  // t.csv ends at column 5; a line feed there is framed, a blank there marked on the base
  // line (an open box: the line and its two ends), and plain t.csv has nothing there.
  EXPECT_EQ(inkIn(1, 5), 0);
  framed(2, 5, 5, false);
  const int base = top(3) + 11;
  for (int x = cellX(5) + 1; x <= cellX(5) + 5; ++x) EXPECT_TRUE(d.Dark(x, base)) << x;
  EXPECT_TRUE(d.Dark(cellX(5) + 1, base - 2));
  EXPECT_TRUE(d.Dark(cellX(5) + 5, base - 2));
  EXPECT_FALSE(d.Dark(cellX(5) + 3, base - 2));
  EXPECT_EQ(d.Ink(cellX(5), top(3), cellX(5) + 6, base - 3), 0) << "nothing above the mark";
  // a, tab, CR, DEL, c: the tab's frame reaches its stop (columns 1 to 3), then one cell
  // each, and c after them.
  framed(4, 1, 3, false);
  framed(4, 4, 4, false);
  framed(4, 5, 5, false);
  EXPECT_GT(inkIn(4, 6), 0);
  // A selected line feed: a dark cell with the frame in the field's colour, y after it.
  framed(5, 1, 1, true);
  EXPECT_GT(inkIn(5, 2), 0);
  // A full-width blank at the end: its mark spans its two columns.
  for (int x = cellX(2) + 1; x <= cellX(4) - 2; ++x) EXPECT_TRUE(d.Dark(x, top(6) + 11)) << x;
}

}  // namespace
