// piv_view.cpp - what the PIV tool shows of its result: the vectors (or the planned grid)
// over the view, cell selection and deletion by mouse, and the VECTOR DATA table.
#include "measure/piv.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "app/filterctrl.h"
#include "toolkit/screen.h"

// ---- overlay --------------------------------------------------------------------------

void CLfPiv::DrawOverlay(PixelToGlFn toGlX, PixelToGlFn toGlY, CFgScreen*, CFgFont*, int32_t viewX0,
                         int32_t viewY0, int32_t viewX1, int32_t viewY1, int32_t imageX0, int32_t imageY0,
                         int32_t imageX1, int32_t imageY1, int32_t zoom)
{
  // The pair thread writes the field while a run is going on.
  if (Running()) return;
  OverlayMapping m;
  m.toGlX = toGlX;
  m.toGlY = toGlY;
  m.viewX0 = viewX0, m.viewY0 = viewY0, m.viewX1 = viewX1, m.viewY1 = viewY1;
  m.imageX0 = imageX0, m.imageY0 = imageY0, m.imageX1 = imageX1, m.imageY1 = imageY1;
  m.zoom = zoom;
  // Page 1 is the result page and shows the measured field. Page 0 shows the grid from the plan
  // members, so a new cell size is seen at once, before a run has measured anything with it.
  if (m_tab.m_currentPage == 1) {
    uint64_t scene = m_host ? m_host->GetCurrentScene() : 0;
    // A scene number that does not fit 32 bits becomes -1, since a plain cast could wrap it round
    // to the number of a real frame.
    const int32_t frame = scene > uint64_t(INT32_MAX) ? -1 : int32_t(scene);
    m_field.Draw(m_cells.m_checked, m, frame, m_zoom.m_position / 10.0, m_guide[0], m_guide[1], m_guide[2],
                 m_eraseDir.m_checked, m_eraseLen.m_checked);
  } else {
    CFlowData::DrawGrid(m_planX, m_planY, m_planCell, m_planNx, m_planNy, m, m_guide[0], m_guide[1], m_guide[2]);
  }
}

// ---- mouse ----------------------------------------------------------------------------

void CLfPiv::OnLButtonDown(int64_t x, int64_t y, uint8_t)
{
  // The step is tested here because it is the divisor below.
  if (Running() || x < 0 || y < 0 || !m_field.HasGrid() || m_field.OriginX() < 0 || m_field.OriginY() < 0 ||
      m_field.Step() < 1)
    return;
  // Integer division rounds towards zero, so without this test a click 5 pixels left of the origin
  // would give -5 / 32 = 0 and select column 0.
  if (x < m_field.OriginX() || y < m_field.OriginY()) return;
  // With origin 10 and step 32, a click at x = 80 gives 70 / 32 = 2, the third column.
  const int64_t cx = (x - m_field.OriginX()) / m_field.Step(), cy = (y - m_field.OriginY()) / m_field.Step();
  if (cx >= m_field.Nx() || cy >= m_field.Ny()) return;
  {
    PlatformLockHold hold(FgDrawLock());
    // A second click on the selected cell clears the selection; -1 in both members means that no
    // cell is selected.
    if (m_field.selectedX == cx && m_field.selectedY == cy) {
      m_field.selectedX = m_field.selectedY = -1;
    } else {
      m_field.selectedX = int32_t(cx);
      m_field.selectedY = int32_t(cy);
    }
  }
  RedrawHost();
}

// The click position is not used: the right button deletes the vector of the cell already
// selected, in the current scene only.
void CLfPiv::OnRButtonDown(int64_t, int64_t, uint8_t)
{
  if (Running() || m_field.selectedX < 0 || m_field.selectedY < 0 || !m_host) return;
  const uint64_t scene = m_host->GetCurrentScene();
  // This bound also keeps the casts of the scene to 32 bits below in range.
  if (scene >= uint64_t(m_field.Frames())) return;
  {
    PlatformLockHold hold(FgDrawLock());
    FlowVector* v = m_field.GetVector(m_field.selectedX, m_field.selectedY, int32_t(scene));
    // A zero displacement counts as nothing to delete; the selection then stays as it is.
    if (!v || (v->dx == 0 && v->dy == 0)) return;
    v->dx = v->dy = 0;
    m_field.selectedX = m_field.selectedY = -1;
    // The neighbours of the deleted vector lose one neighbour each.
    m_field.CheckFrame(int32_t(scene));
  }
  RedrawHost();
  // The table holds no copy of the vectors. It asks VectorCellText for its texts, so a redraw is
  // enough to show the deletion.
  if (m_table.GetWindow()) m_table.Redraw();
}

// ---- table ----------------------------------------------------------------------------

const wchar_t* CLfPiv::VectorCellText(uint64_t column, uint64_t row, int32_t* alignment, double*, double*,
                                      double*, void* tool)
{
  // Rows 0 and 1 are headings and each later row is one frame. Column 0 holds the frame numbers,
  // then every cell takes two columns, speed and direction. The returned text lies in m_cellText,
  // which the next call overwrites.
  CLfPiv* self = static_cast<CLfPiv*>(tool);
  if (!self) return nullptr;
  const CFlowData& f = self->m_field;
  if (!f.HasGrid()) return nullptr;
  wchar_t* text = self->m_cellText;
  const uint64_t units = sizeof(self->m_cellText) / sizeof(wchar_t);
  text[0] = 0;
  const bool ja = IsJapanese(self->m_language) != 0;
  const uint64_t cells = uint64_t(f.Nx()) * uint64_t(f.Ny());
  if (alignment) *alignment = 0;
  // The speeds are read with the frame interval and step the field was measured with, not
  // with the source as it stands now.
  if (column == 0) {
    if (row == 0) {
      f.SpeedHeader(text, units, self->m_copyUnit);
    } else if (row == 1) {
      swprintf(text, units, L"rad");
    } else {
      if (alignment) *alignment = 1;
      // Row 2 is the first frame and is numbered 1, although its index in the field is 0.
      swprintf(text, units, L"%lu", (unsigned long)(row - 1));
    }
    return text;
  }
  // With Nx = 10, column 27 gives k = 26 / 2 = 13, so cx = 3 and cy = 1, and the even remainder
  // makes it the speed column; its heading reads "4,2".
  const uint64_t k = (column - 1) / 2;
  if (k >= cells) return nullptr;
  const int32_t cx = int32_t(k % uint64_t(f.Nx())), cy = int32_t(k / uint64_t(f.Nx()));
  const bool speed = (column - 1) % 2 == 0;
  if (row == 0) {
    if (!speed) return nullptr;
    swprintf(text, units, L"%lu,%lu", (unsigned long)(cx + 1), (unsigned long)(cy + 1));
    return text;
  }
  if (row == 1) {
    swprintf(text, units, L"%ls", speed ? (ja ? L"速度" : L"speed") : (ja ? L"方位" : L"direction"));
    return text;
  }
  // Rows 0 and 1 have returned by now, so the unsigned subtraction cannot wrap.
  if (row - 2 >= uint64_t(f.Frames())) return nullptr;
  const FlowVector* v = f.GetVector(cx, cy, int32_t(row - 2));
  if (!v) return nullptr;
  if (speed) {
    // Per second with a frame time, else per source frame (the header says which).
    f.SpeedText(text, units, *v, self->m_copyScale);
  } else {
    // The field stores dy in picture rows; a calibration axis below 1 reverses its sign. For dx =
    // dy = 1 the angle is 0.79 rad, or -0.79 with the axis reversed.
    const double dy = self->m_copyAxisY < 1 ? -v->dy : v->dy;
    swprintf(text, units, L"%.2lf", std::atan2(dy, v->dx));
  }
  return text;
}

void CLfPiv::SizeVectorTable()
{
  CFgUICell& grid = m_table.m_cell;
  grid.Reset(0);
  if (m_field.HasGrid()) {
    // A grid of 20 by 15 cells over 100 frames needs 2 * 300 + 1 = 601 columns and 102 rows.
    const uint64_t columns = 2 * uint64_t(m_field.Nx()) * uint64_t(m_field.Ny()) + 1;
    const uint64_t rows = uint64_t(m_field.Frames()) + 2;
    // The selection below names column 1 and row 2, the first vector of the first frame, so both
    // must exist.
    if (grid.SetSize(columns, rows, 0) && columns >= 2 && rows >= 3) {
      FitFlowTableColumns(&grid, m_field, kResultColumnWidth);
      grid.SelectRow(0, 2, 0);
      grid.SetCurrentCell(1, 2);
    }
  }
  if (m_table.GetWindow()) grid.Layout();
}

void CLfPiv::ShowVectorData(int32_t x, int32_t y, uint64_t width, uint64_t height)
{
  {
    PlatformLockHold hold(FgDrawLock());
    SizeVectorTable();
  }
  // The place and size passed in count only when the window has to be created; a hidden table is
  // shown where it is, and an open one is just redrawn.
  if (!m_table.GetWindow()) {
    CFgScreen* parent = GetWindow() ? static_cast<CFgScreen*>(this) : m_dialogParent;
    // A size comes only with the place of a table shown before, which is its place whatever
    // its sign.
    m_table.CreateAt(width != 0, x, y, width ? width : 300, height ? height : 300,
                     m_table.m_english ? L"VECTOR DATA" : L"ベクトルデータ", 1, parent);
  } else if (!m_table.m_visible) {
    m_table.ShowWindow(1);
  }
  m_table.Redraw();
}

void CLfPiv::OnVectorDataButton(CFgUIButton*, void* tool)
{
  CLfPiv* self = static_cast<CLfPiv*>(tool);
  // The language is set before the window is made, because the title is chosen by m_english.
  self->m_table.SetLanguage(IsJapanese(self->m_language) ? "jp" : "en");
  if (self->m_table.GetWindow())
    self->ShowVectorData(self->m_table.m_x, self->m_table.m_y, self->m_table.m_clientWidth,
                         self->m_table.m_clientHeight);
  else
    self->ShowVectorData(-1, -1, 0, 0);
}
