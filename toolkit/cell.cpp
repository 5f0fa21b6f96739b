// cell.cpp - the cell table: layout of grid and bars, hit testing and mouse, drawing of
// fixed and scrolling cells, and the CSV writer.
// Inside: sizes and layout - scrolling - mouse - drawing - CSV text
#include "toolkit/cell.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/safefile.h"
#include "core/text.h"
#include "toolkit/draw.h"
#include "toolkit/font.h"

namespace {

constexpr uint64_t kMaxCount = INT32_MAX;  // bar positions are 32-bit
constexpr uint64_t kMaxWidth = 1u << 20;   // a wider column is drawn as this wide

}  // namespace

CFgUICell::CFgUICell() {
  m_hBar.m_kind = FgBarHorizontal;
  m_vBar.m_kind = FgBarVertical;
  for (CFgUIScrollBar* b : {&m_hBar, &m_vBar}) {
    b->SetRange(0, 0, 1, 0);
    b->m_tabStop = 0;
    b->m_visible = 0;
  }
}

CFgUICell::~CFgUICell() {
  m_textFn = nullptr;
  free(m_widths);
  m_widths = nullptr;
}

// Size of the owner's font, held to 1 to 4096, and 14 while there is no owner, no font or a size
// below 1. Layout, HitTest and the drawing all take the row height as this plus 4, so 14 gives
// rows of 18 pixels.
int32_t CFgUICell::FontSize() const {
  if (m_owner && m_owner->m_font && m_owner->m_font->Size() >= 1)
    return int32_t(m_owner->m_font->Size() > 4096 ? 4096 : m_owner->m_font->Size());
  return 14;
}

// Widths are stored in half font sizes, and 4 pixels are added for the margins: the width 9 at
// size 14 gives 9 * 7 + 4 = 67. A column out of range counts as width 0 and gives 4.
int64_t CFgUICell::ColumnPixels(uint64_t column) const {
  uint64_t w = m_widths && column < m_columns ? m_widths[column] : 0;
  // Capped while still unsigned, so a huge stored width cannot turn negative or overflow in the
  // product below.
  if (w > kMaxWidth) w = kMaxWidth;
  return int64_t(w) * (FontSize() / 2) + 4;
}

// ---------------------------------------------------------------------------------------
// Sizes and layout
void CFgUICell::PlaceBars() {
  // Provisional places along the bottom and right edges, with the 16-pixel corner left free. The
  // qualified calls go straight to the base SetRect, and Layout places a bar again when it is
  // needed.
  m_hBar.CFgUIObj::SetRect(m_x, int32_t(int64_t(m_y) + m_height - 16),
                           m_width > 16 ? m_width - 16 : 1, 16);
  m_vBar.CFgUIObj::SetRect(int32_t(int64_t(m_x) + m_width - 16), m_y, 16,
                           m_height > 16 ? m_height - 16 : 1);
}

// The x passed in is not used: the table is placed at 0. When the base refuses the rectangle, bars
// and layout stay as they were.
int32_t CFgUICell::SetRect(int32_t, int32_t y, int32_t width, int32_t height) {
  if (!CFgUIObj::SetRect(0, y, width, height)) return 0;
  PlaceBars();
  Layout();
  return 1;
}

// Leaves an empty table but does not touch the bars or m_hasContent, which still describe the old
// one. The caller has to run Layout afterwards.
void CFgUICell::Clear() {
  free(m_widths);
  m_widths = nullptr;
  m_columns = m_rows = m_fixedColumns = m_fixedRows = 0;
  m_firstColumn = m_firstRow = 0;
  m_highlight = 0;
  m_highlightColumn0 = m_highlightRow0 = m_highlightColumn1 = m_highlightRow1 = 0;
}

// The old table goes first, so a refused size (zero, above kMaxCount, or no memory) returns 0 and
// leaves an empty table, not the previous one. Layout runs in either case.
int32_t CFgUICell::SetSize(uint64_t columns, uint64_t rows, int32_t redraw) {
  Clear();
  int32_t ok = 0;
  if (columns && rows && columns <= kMaxCount && rows <= kMaxCount) {
    m_widths = static_cast<uint64_t*>(malloc(size_t(columns) * sizeof(uint64_t)));
    if (m_widths) {
      for (uint64_t i = 0; i < columns; ++i) m_widths[i] = 9;
      m_columns = columns;
      m_rows = rows;
      ok = 1;
    }
  }
  Layout();
  if (redraw && m_owner) m_owner->Redraw();
  return ok;
}

void CFgUICell::Reset(int32_t redraw) {
  Clear();
  Layout();
  if (redraw && m_owner) m_owner->Redraw();
}

// Fixes one column and the first fixedRows rows; the first argument is not used. At least one
// column and one row must be left to scroll, hence the refusal of a single column or of fixedRows
// equal to the row count. The first shown cell is moved past the fixed ones if it lay among them.
int32_t CFgUICell::SelectRow(int32_t, uint64_t fixedRows, int32_t redraw) {
  if (m_columns < 2 || fixedRows >= m_rows) return 0;
  m_fixedColumns = 1;
  m_fixedRows = fixedRows;
  if (m_firstColumn == 0) m_firstColumn = 1;
  if (m_firstRow < fixedRows) m_firstRow = fixedRows;
  Layout();
  if (redraw && m_owner) m_owner->Redraw();
  return 1;
}

// A bar shows only while the table itself is visible, and Show is called only on a change.
void CFgUICell::ShowBar(CFgUIScrollBar& bar, int32_t on) {
  int32_t visible = on && m_visible;
  if (bar.m_visible != visible) bar.Show(visible);
}

// Decides which bars are needed, sets the grid rectangle beside them, and brings the bar ranges
// and the first shown row and column into agreement. It must run after a change of the table's
// rectangle, its counts, its fixed cells or the font size, since drawing and hit testing use its
// results.
void CFgUICell::Layout() {
  int64_t S = FontSize(), rowH = S + 4;
  int64_t totalW = 0;
  for (uint64_t i = 0; i < m_columns; ++i) totalW += ColumnPixels(i);
  int64_t totalH = int64_t(m_rows) * rowH;
  int64_t w = m_width, h = m_height;
  // Nothing to show: the grid takes the whole rectangle, and m_hasContent at 0 makes Draw return
  // at once.
  if (totalW == 0 || totalH == 0) {
    m_hBarOn = m_vBarOn = 0;
    ShowBar(m_hBar, 0);
    ShowBar(m_vBar, 0);
    m_hBar.SetRange(0, 0, 1, 0);
    m_vBar.SetRange(0, 0, 1, 0);
    m_hasContent = 0;
    m_gridX0 = m_x;
    m_gridY0 = m_y;
    m_gridX1 = int32_t(m_x + w - 1);
    m_gridY1 = int32_t(m_y + h - 1);
    return;
  }
  m_hasContent = 1;
  int hOn = 0, vOn = 0;
  // Each bar takes 16 pixels from the other direction, so one can call for the other. Content of
  // 300 x 290 in a table of 300 x 280 needs the vertical bar; only 284 pixels of width are then
  // left, so the horizontal one comes too.
  if (totalW > w) {
    hOn = 1;
    vOn = totalH > h - 16;
  } else if (totalH > h) {
    vOn = 1;
    hOn = totalW > w - 16;
  }
  m_hBarOn = hOn;
  m_vBarOn = vOn;
  m_gridX0 = m_x;
  m_gridY0 = m_y;
  // The grid corners are inclusive: a table 100 wide at 0 with a vertical bar ends at 83, which
  // makes 84 pixels.
  m_gridX1 = int32_t(m_x + w - 1 - (vOn ? 16 : 0));
  m_gridY1 = int32_t(m_y + h - 1 - (hOn ? 16 : 0));
  int64_t gridW = int64_t(m_gridX1) - m_gridX0 + 1, gridH = int64_t(m_gridY1) - m_gridY0 + 1;
  if (hOn) m_hBar.CFgUIObj::SetRect(m_x, m_gridY1 + 1, int32_t(gridW < 1 ? 1 : gridW), 16);
  if (vOn) m_vBar.CFgUIObj::SetRect(m_gridX1 + 1, m_y, 16, int32_t(gridH < 1 ? 1 : gridH));

  if (vOn) {
    int64_t fixedH = int64_t(m_fixedRows) * rowH;
    // The fixed rows already fill the grid, so there is nothing to scroll and the bar gets an
    // empty range.
    if (fixedH >= gridH) {
      m_vBar.SetRange(0, 0, 1, 0);
    } else {
      // Only whole rows count, but at least one. With a grid 200 high, rows of 18 and one fixed
      // row, (200 - 18) / 18 gives 10; of 100 rows the first shown one may then be 1 to 90, and 90
      // puts row 99 at the bottom.
      int64_t shown = (gridH - fixedH) / rowH;
      if (shown < 1) shown = 1;
      int64_t lo = int64_t(m_fixedRows), hi = int64_t(m_rows) - shown;
      if (hi < lo) hi = lo;
      int64_t first = int64_t(m_firstRow);
      if (first < lo) first = lo;
      if (first > hi) first = hi;
      m_firstRow = uint64_t(first);
      // The maximum is the last row, not the last scroll position; OnMouseWheel works that
      // position out from the maximum and the page.
      m_vBar.SetRange(int32_t(lo), int32_t(m_rows - 1), int32_t(shown), int32_t(first));
    }
    ShowBar(m_vBar, 1);
  } else {
    // Everything fits now, so a scrolled table goes back to its first scrolling row. The bar's
    // position is read before the range is reset below.
    if (m_vBar.m_position != 0) m_firstRow = m_fixedRows;
    ShowBar(m_vBar, 0);
    m_vBar.SetRange(0, 0, 1, 0);
  }

  if (!hOn) {
    if (m_hBar.m_position != 0) m_firstColumn = m_fixedColumns;
    ShowBar(m_hBar, 0);
    m_hBar.SetRange(0, 0, 1, 0);
  } else {
    int64_t fixedW = 0;
    for (uint64_t i = 0; i < m_fixedColumns && i < m_columns; ++i) fixedW += ColumnPixels(i);
    if (fixedW >= gridW) {
      m_hBar.SetRange(0, 0, 1, 0);
    } else {
      int64_t remaining = gridW - fixedW, used = 0, page = 0;
      // Columns differ in width, so the page is counted back from the last column: how many whole
      // ones fit at the far end. With 200 pixels left and columns of 67, the third would reach
      // 201, so the page is 2 and ten columns scroll no further than column 8.
      for (uint64_t i = m_columns; i > m_fixedColumns; --i) {
        used += ColumnPixels(i - 1);
        if (used > remaining) break;
        ++page;
      }
      if (page < 1) page = 1;
      int64_t lo = int64_t(m_fixedColumns), hi = int64_t(m_columns) - page;
      if (hi < lo) hi = lo;
      int64_t first = int64_t(m_firstColumn);
      if (first < lo) first = lo;
      if (first > hi) first = hi;
      m_firstColumn = uint64_t(first);
      m_hBar.SetRange(int32_t(lo), int32_t(m_columns - 1), int32_t(page), int32_t(first));
    }
    ShowBar(m_hBar, 1);
  }
}

// ---------------------------------------------------------------------------------------
// Scrolling
int32_t CFgUICell::SetCurrentCell(uint64_t column, uint64_t row) {
  // Scrolls so that this cell is the first one after the fixed cells. Fixed cells and cells
  // outside the table are refused, and Layout may pull the place back so that the last page stays
  // full.
  if (column >= m_columns || row >= m_rows || column < m_fixedColumns || row < m_fixedRows)
    return 0;
  // Stored before the bars move: should a move call OnHBar or OnVBar, the position equals the
  // stored index and the handler returns without a redraw of its own.
  m_firstColumn = column;
  m_firstRow = row;
  // A bar that is in the middle of its own callback is not moved again from inside it.
  if (m_vBar.IsValidPosition(int64_t(row)) && !m_vBar.m_inCallback) m_vBar.MoveTo(int32_t(row));
  if (m_hBar.IsValidPosition(int64_t(column)) && !m_hBar.m_inCallback)
    m_hBar.MoveTo(int32_t(column));
  Layout();
  if (m_owner) m_owner->Redraw();
  return 1;
}

// The user pointer is the table, set in OnAttach. A negative position is refused before the casts,
// which would make it a huge index. Only the first column changes, so a redraw is enough and
// Layout is not needed.
void CFgUICell::OnHBar(CFgUIScrollBar*, void* user, int32_t p) {
  CFgUICell* c = static_cast<CFgUICell*>(user);
  if (p < 0 || uint64_t(p) == c->m_firstColumn || uint64_t(p) >= c->m_columns ||
      uint64_t(p) < c->m_fixedColumns || c->m_firstRow < c->m_fixedRows ||
      c->m_firstRow >= c->m_rows)
    return;
  c->m_firstColumn = uint64_t(p);
  if (c->m_owner) c->m_owner->Redraw();
}

void CFgUICell::OnVBar(CFgUIScrollBar*, void* user, int32_t p) {
  CFgUICell* c = static_cast<CFgUICell*>(user);
  if (p < 0 || uint64_t(p) == c->m_firstRow || uint64_t(p) >= c->m_rows ||
      uint64_t(p) < c->m_fixedRows || c->m_firstColumn < c->m_fixedColumns ||
      c->m_firstColumn >= c->m_columns)
    return;
  c->m_firstRow = uint64_t(p);
  if (c->m_owner) c->m_owner->Redraw();
}

// ---------------------------------------------------------------------------------------
// Mouse
int32_t CFgUICell::HitTest(int32_t x, int32_t y, uint64_t* outColumn, uint64_t* outRow) const {
  // x and y count from the grid's top left corner. Returns 0 with both outputs untouched for a
  // point outside the grid or past the last column or row. The columns are walked in the order
  // Draw lays them out, fixed ones first and then from m_firstColumn, so the two must change
  // together.
  int64_t gridW = int64_t(m_gridX1) - m_gridX0 + 1, gridH = int64_t(m_gridY1) - m_gridY0 + 1;
  if (x < 0 || y < 0 || x >= gridW || y >= gridH || !m_columns || !m_rows) return 0;
  int64_t left = 0;
  uint64_t column = UINT64_MAX;
  for (uint64_t i = 0; i < m_fixedColumns && i < m_columns && column == UINT64_MAX; ++i) {
    int64_t w = ColumnPixels(i);
    if (x < left + w) column = i;
    left += w;
  }
  for (uint64_t i = m_firstColumn; i < m_columns && column == UINT64_MAX && left <= x; ++i) {
    int64_t w = ColumnPixels(i);
    if (x < left + w) column = i;
    left += w;
  }
  if (column == UINT64_MAX) return 0;
  uint64_t rowH = uint64_t(FontSize()) + 4;
  uint64_t row = uint64_t(y) / rowH;
  // Below the fixed rows the screen row is shifted by the scrolling: with one fixed row, first row
  // 40 and rows of 18, y = 50 is screen row 2 and table row 2 + 40 - 1 = 41.
  if (row >= m_fixedRows) row = row + m_firstRow - m_fixedRows;
  if (row >= m_rows) return 0;
  *outColumn = column;
  *outRow = row;
  return 1;
}

void CFgUICell::OnLButtonDown(int32_t x, int32_t y) {
  uint64_t c, r;
  if (m_pressed || !HitTest(x, y, &c, &r)) return;
  m_pressed = 1;
  // Held as a press is, so that a box or the user's let-go where the grid never hears it ends
  // the press (OnCaptureLost): before, the grid stayed pressed and took no press again.
  CaptureMouse();
  // Remembered so that OnMouseMove reports only a change of cell. The pressed cell itself is
  // reported twice here, as a press and then as the first move.
  m_lastColumn = c;
  m_lastRow = r;
  if (m_onPress) m_onPress(c, r, m_user);
  if (m_onMove) m_onMove(c, r, m_user);
}

void CFgUICell::OnMouseMove(int32_t x, int32_t y) {
  uint64_t c, r;
  if (!m_pressed || !HitTest(x, y, &c, &r)) return;
  if (c == m_lastColumn && r == m_lastRow) return;
  m_lastColumn = c;
  m_lastRow = r;
  if (m_onMove) m_onMove(c, r, m_user);
}

void CFgUICell::OnLButtonUp(int32_t x, int32_t y) {
  uint64_t c, r;
  // The button is up wherever it is: the capture goes (a release off the cells leaves the press
  // on, as ever, until a release over one).
  ReleaseMouse();
  if (!m_pressed || !HitTest(x, y, &c, &r)) return;
  // Cleared before the callback, so the handler finds the press already over.
  m_pressed = 0;
  m_lastColumn = m_lastRow = 0;
  if (m_onRelease) m_onRelease(c, r, m_user);
}

// The press ends without m_onRelease, so a caller that began something in m_onPress hears nothing
// of the end here.
void CFgUICell::OnCaptureLost() {
  m_pressed = 0;
  m_lastColumn = m_lastRow = 0;
}

void CFgUICell::OnMouseWheel(int32_t, int32_t, int32_t notches) {
  if (!m_columns || !m_rows) return;
  int64_t first = int64_t(m_firstRow);
  // Negative notches go up. Without a bar the minimum is 0, and with fixed rows SetCurrentCell
  // then refuses the target, so the table stays put.
  if (notches < 0 && first > m_vBar.m_minimum) {
    int64_t next = first + notches;
    if (next < m_vBar.m_minimum) next = m_vBar.m_minimum;  // stop at the top
    SetCurrentCell(m_firstColumn, uint64_t(next));
  } else if (notches > 0 && first + m_vBar.m_page - 1 < m_vBar.m_maximum) {
    // The last position that still fills the page: a maximum of 99 and a page of 10 give 90, so
    // three notches down from 88 stop at 90, not 91.
    int64_t last = int64_t(m_vBar.m_maximum) - m_vBar.m_page + 1;
    int64_t next = first + notches < last ? first + notches : last;
    SetCurrentCell(m_firstColumn, uint64_t(next));
  }
}

// Needs m_owner. The bars are added as children of the owner, beside the table and not under it;
// m_user leads their static callbacks back to this table. Layout comes last and replaces the empty
// ranges set here.
void CFgUICell::OnAttach() {
  PlaceBars();
  m_hBar.m_kind = FgBarHorizontal;
  m_vBar.m_kind = FgBarVertical;
  for (CFgUIScrollBar* b : {&m_hBar, &m_vBar}) {
    b->SetRange(0, 0, 1, 0);
    b->m_tabStop = 0;
    b->m_user = this;
  }
  m_hBar.m_callback = OnHBar;
  m_vBar.m_callback = OnVBar;
  m_owner->AddChild(&m_hBar);
  m_owner->AddChild(&m_vBar);
  Layout();
}

// As children of the owner the bars are shown and hidden here along with the table; on showing,
// only those that Layout found necessary come back.
void CFgUICell::OnShow(int32_t shown, intptr_t) {
  ShowBar(m_hBar, shown && m_hBarOn);
  ShowBar(m_vBar, shown && m_vBarOn);
}

// ---------------------------------------------------------------------------------------
// Drawing
void CFgUICell::DrawCell(CFgScreen* screen, CFgFont* font, uint64_t column, uint64_t row,
                         int32_t x, int32_t y, int32_t fixed) {
  const double(*c)[3] = m_owner->m_colors;
  int32_t S = FontSize();
  int32_t w = int32_t(ColumnPixels(column)), h = S + 4;
  int32_t x1 = x + w - 1, y1 = y + h - 1;
  // The highlight is a rectangle of cells with both ends included.
  int inHighlight = m_highlight && column >= m_highlightColumn0 && column <= m_highlightColumn1 &&
                    row >= m_highlightRow0 && row <= m_highlightRow1;
  const double* face;
  double text[3];
  if (fixed) {
    // A highlighted fixed cell takes the disabled text colour as its face and the normal face
    // colour for its text.
    face = c[inHighlight ? FgColorDisabledText : FgColorFace];
    const double* t = c[inHighlight ? FgColorFace : FgColorFieldText];
    if (!m_enabled) t = c[FgColorDisabledText];
    for (int k = 0; k < 3; ++k) text[k] = t[k];
  } else {
    face = c[inHighlight ? FgColorFieldHighlight : FgColorFieldWhite];
    const double* t = c[m_enabled ? FgColorFieldText : FgColorDisabledText];
    for (int k = 0; k < 3; ++k) text[k] = t[k];
  }
  // Cells at the right and bottom edges may be cut off; the clip keeps them from running over the
  // bars.
  screen->SetClipRect(m_gridX0, m_gridY0, m_gridX1, m_gridY1);
  if (fixed) {
    FgFillRect(screen, x, y, x1, y1, face[0], face[1], face[2]);
    // White top and left edges, then black bottom and right ones, give a raised look. The black
    // comes later and so takes the two corners they share.
    FgFillRect(screen, x, y, x1, y, 1, 1, 1);
    FgFillRect(screen, x, y, x, y1, 1, 1, 1);
    FgFillRect(screen, x, y1, x1, y1, 0, 0, 0);
    FgFillRect(screen, x1, y, x1, y1, 0, 0, 0);
  } else {
    const double* line = c[FgColorFace];
    // The whole cell is filled in the line colour and the face is laid over all but the last pixel
    // column and row, which leaves the grid line at the right and bottom.
    FgFillRect(screen, x, y, x1, y1, line[0], line[1], line[2]);
    FgFillRect(screen, x, y, x1 - 1, y1 - 1, face[0], face[1], face[2]);
  }
  int32_t align = 0;
  double r = c[FgColorFieldText][0], g = c[FgColorFieldText][1], b = c[FgColorFieldText][2];
  // The text function may change the alignment and the colour. That colour counts only for
  // scrolling cells of an enabled table; with no text the cell keeps just its background.
  const wchar_t* s = m_textFn ? m_textFn(column, row, &align, &r, &g, &b, m_user) : nullptr;
  if (!s || !*s || !font) return;
  if (!fixed && m_enabled) {
    text[0] = r;
    text[1] = g;
    text[2] = b;
  }
  int64_t tw = FgTextWidth(s, uint64_t(S));
  // Negative aligns left, positive right, zero centres. A text of 40 pixels in a cell of 67 starts
  // 2, 25 or 13 pixels from the cell's left edge.
  int64_t tx = align < 0 ? x + 2 : align > 0 ? x1 - 1 - tw : x + (w - tw) / 2;
  // The text stays inside the cell less one pixel, and inside the grid.
  int32_t cx0 = x + 1 > m_gridX0 ? x + 1 : m_gridX0, cy0 = y + 1 > m_gridY0 ? y + 1 : m_gridY0;
  int32_t cx1 = x1 - 1 < m_gridX1 ? x1 - 1 : m_gridX1, cy1 = y1 - 1 < m_gridY1 ? y1 - 1 : m_gridY1;
  // Nothing is left for text when, for instance, only the first pixel column of the cell lies
  // inside the grid.
  if (cx0 > cx1 || cy0 > cy1) return;
  screen->SetClipRect(cx0, cy0, cx1, cy1);
  glColor3d(text[0], text[1], text[2]);
  font->DrawText(double(tx), double(y) + 2, s);
}

void CFgUICell::Draw(CFgScreen* screen, CFgFont* font) {
  if (!screen || !m_owner || !m_hasContent) return;
  int32_t rowH = FontSize() + 4;
  // Left edges of the fixed and the shown scrolling columns; tops of the rows likewise.
  struct Span {
    uint64_t index;
    int32_t at;
  };
  // Fixed entries come first in both lists: those below nfc and nfr are fixed, the rest scroll.
  // The loops stop past the grid's edge, so the cost depends on what is visible and not on the
  // size of the table.
  std::vector<Span> cols, rows;
  int nc = 0, nr = 0, nfc = 0, nfr = 0;
  int64_t x = m_gridX0;
  for (uint64_t i = 0; i < m_fixedColumns && i < m_columns && x <= m_gridX1; ++i, ++nfc, ++nc) {
    cols.push_back({i, int32_t(x)});
    x += ColumnPixels(i);
  }
  for (uint64_t i = m_firstColumn; i < m_columns && x <= m_gridX1; ++i, ++nc) {
    cols.push_back({i, int32_t(x)});
    x += ColumnPixels(i);
  }
  int64_t y = m_gridY0;
  for (uint64_t i = 0; i < m_fixedRows && i < m_rows && y <= m_gridY1; ++i, ++nfr, ++nr) {
    rows.push_back({i, int32_t(y)});
    y += rowH;
  }
  for (uint64_t i = m_firstRow; i < m_rows && y <= m_gridY1; ++i, ++nr) {
    rows.push_back({i, int32_t(y)});
    y += rowH;
  }
  // Fixed corner, fixed rows, fixed column, then the scrolling cells.
  for (int r = 0; r < nfr; ++r)
    for (int k = 0; k < nfc; ++k) DrawCell(screen, font, cols[k].index, rows[r].index, cols[k].at, rows[r].at, 1);
  for (int r = 0; r < nfr; ++r)
    for (int k = nfc; k < nc; ++k) DrawCell(screen, font, cols[k].index, rows[r].index, cols[k].at, rows[r].at, 1);
  for (int r = nfr; r < nr; ++r)
    for (int k = 0; k < nfc; ++k) DrawCell(screen, font, cols[k].index, rows[r].index, cols[k].at, rows[r].at, 1);
  for (int r = nfr; r < nr; ++r)
    for (int k = nfc; k < nc; ++k) DrawCell(screen, font, cols[k].index, rows[r].index, cols[k].at, rows[r].at, 0);
  // DrawCell sets a clip for each cell; the stencil test goes off at the end, as in the buttons'
  // drawing, so that it does not act on what is drawn next.
  glDisable(GL_STENCIL_TEST);
}

// ---------------------------------------------------------------------------------------
// CSV text
namespace {

// One field of the CSV text. RFC 4180 quoting for a text holding a comma, a quote or a line
// break: a header such as "12,40" would otherwise add a field and shift every column after
// it. Every line feed of the file is CR LF, those inside a text as well.
int32_t WriteField(FILE* f, const char* bytes) {
  int32_t quote = strpbrk(bytes, ",\"\r\n") != nullptr;
  if (quote && fputc('"', f) == EOF) return 0;
  for (const char* p = bytes; *p; ++p) {
    if (*p == '\n') {
      if (fwrite("\r\n", 1, 2, f) != 2) return 0;
    } else if (*p == '"') {
      // A quote inside a text is doubled, and its presence has already put the field in quotes:
      // a"b is written as "a""b".
      if (fwrite("\"\"", 1, 2, f) != 2) return 0;
    } else if (fputc(*p, f) == EOF) {
      return 0;
    }
  }
  if (quote && fputc('"', f) == EOF) return 0;
  return 1;
}

}  // namespace

namespace {

// The grid's rows as CSV onto the save's stream; 0 for a text that cannot be converted
// (never an empty cell in place of one) or a failed write.
int WriteGrid(FILE* f, void* user) {
  const CFgUICell* cell = static_cast<const CFgUICell*>(user);
  double textColor[3] = {0, 0, 0};
  if (cell->m_owner)
    for (int k = 0; k < 3; ++k) textColor[k] = cell->m_owner->m_colors[FgColorFieldText][k];
  // Every row and column is written, the fixed ones included, whatever the scroll position.
  for (uint64_t r = 0; r < cell->m_rows; ++r) {
    for (uint64_t c = 0; c < cell->m_columns; ++c) {
      int32_t align = 0;
      // Set afresh for each cell because the text function may write to them; the colours and the
      // alignment are not used in the file.
      double red = textColor[0], green = textColor[1], blue = textColor[2];
      const wchar_t* s =
          cell->m_textFn ? cell->m_textFn(c, r, &align, &red, &green, &blue, cell->m_user) : nullptr;
      if (s && *s) {
        char* bytes = WideToUtf8(s);
        if (!bytes) return 0;
        const int32_t ok = WriteField(f, bytes);
        // Freed before the result is tested, so a failed write does not leak the converted text.
        free(bytes);
        if (!ok) return 0;
      }
      // A comma between fields and CR LF after each row, the last one too. An empty cell adds only
      // its separator, so each row has the same number of fields.
      const char* sep = c + 1 < cell->m_columns ? "," : "\r\n";
      size_t n = c + 1 < cell->m_columns ? 1 : 2;
      if (fwrite(sep, 1, n, f) != n) return 0;
    }
  }
  return 1;
}

}  // namespace

// Returns 0 for a null or empty path, else the result of the save. The text function is asked for
// cells that may never have been on the screen, so it must answer for the whole table.
int32_t CFgUICell::SaveText(const wchar_t* path) {
  if (!path || !*path) return 0;
  // Written beside the target and renamed over it after a good close: a failed write
  // keeps the old table.  Binary mode: the line ends are written as CR LF here.
  return SafeFileSaveWide(path, WriteGrid, this);
}
