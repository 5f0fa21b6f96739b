// piv_window.cpp - the PIV settings window: the "measure" and "result" pages, their
// controls and enable rules, and the settings keys of filter lists.
// Inside: construction - filter slots - layout and enable rules - control callbacks - settings
#include "measure/piv.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "app/cfgfile.h"
#include "app/filterctrl.h"
#include "toolkit/screen.h"

namespace {

FilterWindowPlace g_classPlace;  // where the last PIV window was closed

const wchar_t* Text(const wchar_t* language, const wchar_t* jp, const wchar_t* en)
{
  return IsJapanese(language) ? jp : en;
}

// An optional "-" and decimal digits; 1 with the value, 0 for any other text (read as 0
// by the callers) or a number beyond 32 bits.
int32_t ReadNumber(const wchar_t* text, int64_t* value)
{
  *value = 0;
  // The value is already 0 here, so a caller that ignores the return code still reads a defined
  // number.
  if (!text) return 0;
  const wchar_t* p = text;
  const bool minus = *p == L'-';
  if (minus) ++p;
  if (!*p) return 0;
  int64_t v = 0;
  for (; *p; ++p) {
    // One foreign character rejects the whole text: "12a" gives 0, not 12.
    if (*p < L'0' || *p > L'9') return 0;
    v = v * 10 + (*p - L'0');
    // Testing after every digit keeps v below about 4.3e10 at its largest, so the 64-bit product
    // cannot overflow however long the text is.
    if (v > 0xFFFFFFFFll) {
      *value = INT64_MAX;  // outside every range
      return 1;
    }
  }
  *value = minus ? -v : v;
  return 1;
}

const wchar_t* Value(CCfgPack* pack, const wchar_t* key)
{
  // A missing key and an item without a value both give null, which LoadParams takes as "leave
  // this setting alone".
  CCfgItem* item = pack->FindItem(key);
  return item && item->value ? item->value : nullptr;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------

CLfPiv::CLfPiv()
{
  // The table fetches its texts through this callback, so it needs the tool as its user pointer
  // before anything is drawn.
  m_table.m_cell.m_textFn = VectorCellText;
  m_table.m_cell.m_user = this;
  m_tab.AddPage(L"measure");
  m_tab.AddPage(L"result");
  m_tab.m_callback = OnTab;
  m_tab.m_user = this;
  CFgUIChkButton* radios[4] = {&m_cell8, &m_cell16, &m_cell32, &m_cell64};
  const wchar_t* sizes[4] = {L"8", L"16", L"32", L"64"};
  for (int32_t i = 0; i < 4; ++i) {
    radios[i]->SetText(sizes[i]);
    radios[i]->m_callback = OnCellRadio;
    radios[i]->m_user = this;
    // The first button leads the group, and the order of joining makes the group index 0 to 3
    // stand for 8, 16, 32 and 64.
    if (i > 0) CFgUIChkButton::AddToGroup(&m_cell8, radios[i]);
  }
  // Index 2 is the 32 pixel cell and must agree with the initial m_planCell, or the grid shown
  // would not match the button.
  CFgUIChkButton::SetGroupSelection(&m_cell8, 2, 0);
  m_method.SetRange(0, 2, 1, 1);
  m_method.m_callback = OnMethodBar;
  m_fast.m_checked = 1;
  m_fast.m_callback = OnRefreshBox;
  m_large.m_checked = 1;
  m_large.m_callback = OnRefreshBox;
  m_search.SetRange(0, 2, 1, 1);
  m_search.m_callback = OnSearchBar;
  m_exec.m_callback = ExecutePressed;
  m_grid.m_checked = 1;
  m_grid.m_callback = OnGridBox;
  m_cells.m_checked = 0;
  m_cells.m_callback = OnCellsBox;
  // This bar counts in tenths, as the length bar below does: 10 to 100 stands for x1.0 to x10.0.
  m_zoom.SetRange(10, 100, 1, 30);
  m_zoom.m_callback = OnZoomBar;
  m_color.SetRange(1, 32, 1, 2);
  m_color.m_callback = OnColorBar;
  m_eraseDir.m_checked = 1;
  m_eraseDir.m_callback = OnEraseBox;
  // The direction limit is in whole degrees; OnDirBar turns it into radians for the field.
  m_dirBar.SetRange(30, 120, 1, 45);
  m_dirBar.m_callback = OnDirBar;
  m_eraseLen.m_checked = 1;
  m_eraseLen.m_callback = OnEraseBox;
  m_lenBar.SetRange(15, 30, 1, 20);
  m_lenBar.m_callback = OnLenBar;
  m_data.m_callback = OnVectorDataButton;
  // Without a kind a bar draws only its frame and ignores the mouse.
  for (CFgUIScrollBar* bar : {&m_method, &m_search, &m_zoom, &m_color, &m_dirBar, &m_lenBar})
    bar->m_kind = FgBarHorizontal;
  CFgUIObj* users[] = {&m_fast, &m_large, &m_search, &m_exec, &m_grid, &m_cells, &m_zoom, &m_color,
                       &m_eraseDir, &m_dirBar, &m_eraseLen, &m_lenBar, &m_data, &m_method};
  // The callbacks cast the user pointer to CLfPiv without testing it, so every control with a
  // callback needs one. The tab and the size buttons received theirs above.
  m_fast.m_user = m_large.m_user = m_grid.m_user = m_cells.m_user = m_eraseDir.m_user = m_eraseLen.m_user = this;
  m_search.m_user = m_zoom.m_user = m_color.m_user = m_dirBar.m_user = m_lenBar.m_user = m_method.m_user = this;
  m_exec.m_user = m_data.m_user = this;
  (void)users;
  CFgUIObj* measure[] = {&m_cell8, &m_cell16, &m_cell32, &m_cell64, &m_methodLabel, &m_method, &m_fast,
                         &m_large, &m_searchLabel, &m_search, &m_exec};
  CFgUIObj* result[] = {&m_grid,  &m_cells,    &m_zoomLabel, &m_zoom,     &m_colorLabel, &m_color,
                        &m_eraseDir, &m_dirBar, &m_eraseLen, &m_lenBar, &m_data};
  AddChild(&m_tab);
  // Each control is registered twice: with the tab under its page number and with the window as a
  // child.
  for (CFgUIObj* w : measure) {
    m_tab.AddWidget(0, w);
    // The method is chosen only through the settings key: its bar is never shown.
    if (w != &m_methodLabel && w != &m_method) AddChild(w);
  }
  for (CFgUIObj* w : result) {
    m_tab.AddWidget(1, w);
    AddChild(w);
  }
  m_exec.SetText(L"EXEC");
  m_data.SetText(L"DATA");
  // The labels quote the bar positions, so this comes after all the ranges are set.
  UpdateLabels();
  RefreshDialog();
}

CLfPiv::~CLfPiv()
{
  // The windows go first: nothing draws the controls or the table once they are gone.
  m_table.Destroy();
  Destroy();
}

// ---- filter slots ---------------------------------------------------------------------

const wchar_t* CLfPiv::GetName(const wchar_t*) { return L"PIV"; }

void CLfPiv::EnableDialog(int32_t enable)
{
  // The table takes no part in a run: it is locked with the program's other windows, during
  // this tool's own run too (its menu or chooser runs inside the run's message pump and holds
  // the run until it closes).
  m_table.EnableAll(enable);
  // During a run the settings window is left as it is, so that the CANCEL button keeps working.
  if (Running()) return;
  FilterDialogEnable(this, enable);
}

// Enabling everything at once would override the rules for single controls, so they are applied
// again.
void CLfPiv::OnEnableAll() { RefreshDialog(); }

int32_t CLfPiv::OnClose()
{
  if (Running()) return 0;
  return FilterDialogClose(this, this);
}

void CLfPiv::LayOut()
{
  // ShowDialog calls this before every showing, which is how a changed language reaches the
  // controls.
  const wchar_t* lang = m_language;
  m_tab.SetPageTitle(0, Text(lang, L"計測", L"measure"));
  m_tab.SetPageTitle(1, Text(lang, L"結果", L"result"));
  m_fast.SetText(Text(lang, L"高速処理をする", L"fast processing"));
  m_large.SetText(Text(lang, L"大きなパターンで検索", L"look at big pattern"));
  m_grid.SetText(Text(lang, L"グリッド表示", L"grid on"));
  m_cells.SetText(Text(lang, L"セルを着色する", L"coloring cells"));
  // The caption follows the run state, so a window laid out during a run still offers CANCEL.
  m_exec.SetText(Running() ? Text(lang, L"中止", L"CANCEL") : Text(lang, L"実行", L"EXEC"));
  m_data.SetText(Text(lang, L"データ", L"DATA"));
  UpdateLabels();
  m_tab.SetRect(8, 8, 208, 328);
  int32_t x0 = 0, y0 = 0, x1 = 0;
  m_tab.GetPageRect(&x0, &y0, &x1, nullptr);
  // Controls start 8 pixels inside the page, so taking off 15 leaves 7 at the right: a page 200
  // wide gives controls of 185, from 8 to 193.
  const int32_t w = x1 - x0 - 15;
  struct Place {
    CFgUIObj* control;
    int32_t x, y, w, h;
  };
  // Positions are relative to the page area. Controls of the two pages may share a place, as
  // m_exec and m_data do, because they belong to different pages.
  const Place places[] = {
      {&m_cell8, 8, 8, 40, 20},      {&m_cell16, 58, 8, 40, 20},     {&m_cell32, 108, 8, 40, 20},
      {&m_cell64, 158, 8, 40, 20},   {&m_fast, 8, 36, w, 20},        {&m_large, 8, 56, w, 20},
      {&m_searchLabel, 8, 84, w, 20}, {&m_search, 8, 104, w, 20},    {&m_exec, 8, 254, w, 40},
      {&m_methodLabel, 8, 132, w, 20}, {&m_method, 8, 152, w, 20},   {&m_grid, 8, 8, w, 20},
      {&m_cells, 8, 28, w, 20},      {&m_zoomLabel, 8, 56, w, 20},   {&m_zoom, 8, 76, w, 20},
      {&m_colorLabel, 8, 104, w, 20}, {&m_color, 8, 124, w, 20},     {&m_eraseDir, 8, 152, w, 20},
      {&m_dirBar, 8, 172, w, 20},    {&m_eraseLen, 8, 200, w, 20},   {&m_lenBar, 8, 220, w, 20},
      {&m_data, 8, 254, w, 40},
  };
  for (const Place& p : places) p.control->SetRect(x0 + p.x, y0 + p.y, p.w, p.h);
}

void CLfPiv::ShowDialog(int32_t show, CFgScreen* parent)
{
  if (!show) {
    // Hiding the settings window destroys the table too; it returns with the next showing only if
    // its place was kept.
    m_table.Destroy();
    FilterDialogShow(this, &m_place, &g_classPlace, 0, parent, 224, 344, L"PIV");
    return;
  }
  LayOut();
  FilterDialogShow(this, &m_place, &g_classPlace, 1, parent, 224, 344, L"PIV");
  RefreshDialog();
  // Set by OnLanguageChanged when the table was open. The mark is cleared first, so the table is
  // reopened once and later showings leave it closed.
  if (m_tablePlaceKept) {
    m_tablePlaceKept = 0;
    ShowVectorData(m_tableX, m_tableY, m_tableWidth, m_tableHeight);
  }
}

void CLfPiv::OnLanguageChanged(const wchar_t* language)
{
  // The place is read while the window still exists and before the base class handles the change,
  // since a hide through ShowDialog destroys the table.
  if (m_table.GetWindow()) {
    char lang[8] = {};
    // A null language counts as English.
    if (language && IsJapanese(language)) strcpy(lang, "jp");
    else strcpy(lang, "en");
    m_table.SetLanguage(lang);
    m_table.SetTitle(m_table.m_english ? L"VECTOR DATA" : L"ベクトルデータ");
    m_tablePlaceKept = 1;
    m_table.GetPlace(&m_tableX, &m_tableY, &m_tableWidth, &m_tableHeight);
  }
  CImgFilter::OnLanguageChanged(language);
}

// ---- layout and enable rules ------------------------------------------------------------

void CLfPiv::RefreshDialog()
{
  // Every state is worked out afresh from the run, the cell size and the method, so this can be
  // called after any change, in any order.
  const int32_t idle = Running() ? 0 : 1;
  const int32_t cell = CellSize();
  struct Rule {
    CFgUIObj* control;
    int32_t enabled;
  };
  // "Fast processing" is disabled for 8 pixel cells without the large pattern; ticking the large
  // pattern enables it again through OnRefreshBox. The large pattern has no use under method 2.
  // EXEC stays enabled because it is also CANCEL. Disabling a box leaves its tick alone, so
  // SaveParams still writes it.
  const Rule rules[] = {
      {&m_cell8, idle},
      {&m_cell16, idle},
      {&m_cell32, idle},
      {&m_cell64, idle},
      {&m_fast, idle && !(cell == 8 && !m_large.m_checked)},
      {&m_large, idle && m_method.m_position != 2},
      {&m_searchLabel, idle},
      {&m_search, idle},
      {&m_exec, 1},
      {&m_grid, idle},
      {&m_cells, idle},
      {&m_zoom, idle},
      {&m_color, idle},
      {&m_eraseDir, idle},
      {&m_dirBar, idle},
      {&m_eraseLen, idle},
      {&m_lenBar, idle},
      {&m_data, idle},
  };
  for (const Rule& r : rules) {
    // The focus moves on before the control is disabled, so that the keyboard is not left on a
    // dead control.
    if (!r.enabled && m_focusChild == r.control) FocusNext();
    r.control->m_enabled = r.enabled;
  }
  CFgUICtrl::Redraw();
}

void CLfPiv::UpdateLabels()
{
  const wchar_t* lang = m_language;
  const bool ja = IsJapanese(lang) != 0;
  static const wchar_t* kSearchJa[3] = {L"±グリッド/2", L"±グリッド", L"±グリッドx2"};
  static const wchar_t* kSearchEn[3] = {L"grid size / 2", L"grid size", L"grid size x 2"};
  // The position indexes the text arrays below; anything outside 0 to 2 falls back to the middle
  // entry.
  const int32_t sp = m_search.m_position >= 0 && m_search.m_position <= 2 ? m_search.m_position : 1;
  m_searchLabel.SetText(ja ? kSearchJa[sp] : kSearchEn[sp]);
  wchar_t text[64];
  // The bars hold whole numbers, so tenths are divided out here: position 25 reads x2.5.
  swprintf(text, 64, ja ? L"ベクトルの表示倍率(x%.1f)" : L"zoom(x%.1f)", m_zoom.m_position / 10.0);
  m_zoomLabel.SetText(text);
  swprintf(text, 64, ja ? L"色の変化(%ldpixel/frame毎)" : L"color(every %ldpixel/frame)", long(m_color.m_position));
  m_colorLabel.SetText(text);
  swprintf(text, 64, ja ? L"削除目安%ld度以上異なる" : L"del more than %ld deg", long(m_dirBar.m_position));
  m_eraseDir.SetText(text);
  swprintf(text, 64, ja ? L"削除目安%.1f倍以上長い" : L"del more than %.1f times", m_lenBar.m_position / 10.0);
  m_eraseLen.SetText(text);
  // Any position other than 0 or 1 is labelled as hierarchical.
  const int32_t mp = m_method.m_position;
  m_methodLabel.SetText(mp == 0   ? (ja ? L"高速相互相関" : L"fast cross correlation")
                        : mp == 1 ? (ja ? L"相互相関" : L"cross correlation")
                                  : (ja ? L"階層相関" : L"hierarchical correlation"));
}

void CLfPiv::RedrawHost()
{
  if (m_filterEnabled && m_host) m_host->Redraw();
}

void CLfPiv::LimitsChanged()
{
  {
    // The flags were judged by the old limits, so they are dropped under the draw lock. The lock
    // is released before the redraws are asked for.
    PlatformLockHold hold(FgDrawLock());
    m_field.ClearFlags();
  }
  UpdateLabels();
  CFgUICtrl::Redraw();
  RedrawHost();
  if (m_table.GetWindow()) m_table.Redraw();
}

// ---- control callbacks ----------------------------------------------------------------

void CLfPiv::OnTab(CFgUITab*, void* user, int32_t, int32_t) { static_cast<CLfPiv*>(user)->RedrawHost(); }

void CLfPiv::OnCellRadio(CFgUIChkButton*, void* user)
{
  CLfPiv* self = static_cast<CLfPiv*>(user);
  const int32_t s = self->CellSize();
  // Pressing the size already planned does not plan the grid again.
  if (s != self->m_planCell) {
    self->m_planCell = s;
    self->PlanGrid();
  }
  // Needed even when the size is unchanged in the plan, because the rule for "fast processing"
  // depends on the selected button.
  self->RefreshDialog();
}

void CLfPiv::OnRefreshBox(CFgUIChkButton*, void* user) { static_cast<CLfPiv*>(user)->RefreshDialog(); }

void CLfPiv::OnMethodBar(CFgUIScrollBar*, void* user, int32_t)
{
  CLfPiv* self = static_cast<CLfPiv*>(user);
  self->UpdateLabels();
  self->RefreshDialog();
}

void CLfPiv::OnSearchBar(CFgUIScrollBar*, void* user, int32_t)
{
  CLfPiv* self = static_cast<CLfPiv*>(user);
  self->UpdateLabels();
  self->CFgUICtrl::Redraw();
  if (self->m_table.GetWindow()) self->m_table.Redraw();
}

void CLfPiv::OnEraseBox(CFgUIChkButton*, void* user)
{
  CLfPiv* self = static_cast<CLfPiv*>(user);
  // The flags are kept here: the limits have not changed, and Draw is handed the state of both
  // boxes each time.
  self->RedrawHost();
  if (self->m_table.GetWindow()) self->m_table.Redraw();
}

void CLfPiv::OnDirBar(CFgUIScrollBar*, void* user, int32_t position)
{
  CLfPiv* self = static_cast<CLfPiv*>(user);
  // 45 degrees become 0.785 radians.
  const double limit = position * 3.14159265358979323846 / 180.0;
  // The limit is stored only when both limits would be usable together, an angle above 0 and a
  // ratio above 1. The lock ends with this block, before LimitsChanged takes it again.
  if (limit > 0 && self->m_field.lengthRatio > 1) {
    PlatformLockHold hold(FgDrawLock());
    self->m_field.angleLimit = limit;
  }
  self->LimitsChanged();
}

void CLfPiv::OnLenBar(CFgUIScrollBar*, void* user, int32_t position)
{
  CLfPiv* self = static_cast<CLfPiv*>(user);
  // Position 20 means a ratio of 2.0. A ratio of 1 or less is not stored, and the field then keeps
  // its former one.
  const double ratio = position / 10.0;
  if (ratio > 1 && self->m_field.angleLimit > 0) {
    PlatformLockHold hold(FgDrawLock());
    self->m_field.lengthRatio = ratio;
  }
  self->LimitsChanged();
}

void CLfPiv::OnGridBox(CFgUIChkButton* box, void* user)
{
  CLfPiv* self = static_cast<CLfPiv*>(user);
  self->m_field.showGrid = box->m_checked ? 1 : 0;
  self->RedrawHost();
}

void CLfPiv::OnCellsBox(CFgUIChkButton*, void* user) { static_cast<CLfPiv*>(user)->RedrawHost(); }

void CLfPiv::OnZoomBar(CFgUIScrollBar*, void* user, int32_t)
{
  // Nothing is copied to the field: DrawOverlay reads the bar position itself, so a redraw applies
  // the new zoom.
  CLfPiv* self = static_cast<CLfPiv*>(user);
  self->UpdateLabels();
  self->CFgUICtrl::Redraw();
  self->RedrawHost();
}

void CLfPiv::OnColorBar(CFgUIScrollBar*, void* user, int32_t position)
{
  CLfPiv* self = static_cast<CLfPiv*>(user);
  {
    // Both values change under one lock, so a drawing cannot combine the old base with the new
    // step.
    PlatformLockHold hold(FgDrawLock());
    self->m_field.colorBase = position;
    self->m_field.colorStep = position;
  }
  self->UpdateLabels();
  self->CFgUICtrl::Redraw();
  self->RedrawHost();
}

// ---- settings ---------------------------------------------------------------------------

void CLfPiv::SaveParams(CCfgPack* pack)
{
  if (!pack) return;
  CImgFilter::SaveParams(pack);
  wchar_t text[16];
  const int32_t sel = CFgUIChkButton::GetGroupSelection(&m_cell8);
  // The group index is saved, not the size: 16 pixels are written as "1". Without a selection the
  // index of 32 pixels is written.
  swprintf(text, 16, L"%d", sel >= 0 && sel <= 3 ? sel : 2);
  pack->AddItem(L"cell_size", text);
  pack->AddItem(L"large_pattern", m_large.m_checked ? L"1" : L"0");
  pack->AddItem(L"fast_scan", m_fast.m_checked ? L"1" : L"0");
  // Bars are saved as raw positions, so an arrow zoom of x3.0 is written as "30" and LoadParams
  // needs no conversion.
  swprintf(text, 16, L"%d", m_search.m_position);
  pack->AddItem(L"search_size", text);
  pack->AddItem(L"grid", m_grid.m_checked ? L"1" : L"0");
  pack->AddItem(L"cell", m_cells.m_checked ? L"1" : L"0");
  swprintf(text, 16, L"%d", m_zoom.m_position);
  pack->AddItem(L"arrow_zoom", text);
  swprintf(text, 16, L"%d", m_color.m_position);
  pack->AddItem(L"color_bar", text);
  pack->AddItem(L"erase_r", m_eraseDir.m_checked ? L"1" : L"0");
  swprintf(text, 16, L"%d", m_dirBar.m_position);
  pack->AddItem(L"erase_r_val", text);
  pack->AddItem(L"erase_l", m_eraseLen.m_checked ? L"1" : L"0");
  swprintf(text, 16, L"%d", m_lenBar.m_position);
  pack->AddItem(L"erase_l_val", text);
}

void CLfPiv::LoadParams(CCfgPack* pack)
{
  if (!pack) return;
  CImgFilter::LoadParams(pack);
  int64_t v;
  if (const wchar_t* t = Value(pack, L"cell_size")) {
    // The return code is not used: unreadable text counts as 0, which is in range here and selects
    // the 8 pixel cell. A number outside 0 to 3 changes nothing.
    ReadNumber(t, &v);
    if (v >= 0 && v <= 3) {
      CFgUIChkButton::SetGroupSelection(&m_cell8, int32_t(v), 0);
      static const int32_t kSizes[4] = {8, 16, 32, 64};
      // The plan is brought up to date here directly, with the cell size set before the grid is
      // planned.
      m_planCell = kSizes[v];
      PlanGrid();
    }
  }
  if (const wchar_t* t = Value(pack, L"level")) {
    ReadNumber(t, &v);
    if (v >= 0 && v <= 2) {
      // The position is set without running the bar's callback, so the labels are renewed here and
      // the enable rules at the end.
      m_method.m_position = int32_t(v);
      UpdateLabels();
    }
  }
  auto flag = [&](const wchar_t* key, CFgUIChkButton* box) {
    // Only the exact text "0" clears a box; any other text ticks it, and a missing key leaves it
    // as it was.
    if (const wchar_t* t = Value(pack, key)) box->m_checked = wcscmp(t, L"0") == 0 ? 0 : 1;
  };
  // Running the callback carries the value on to the field and the labels: "90" for erase_r_val
  // sets the angle limit to 1.57 radians. A value outside the bar's range, such as "20" there, is
  // ignored and the callback is not run.
  auto bar = [&](const wchar_t* key, CFgUIScrollBar* b) {
    if (const wchar_t* t = Value(pack, key)) {
      ReadNumber(t, &v);
      if (v >= b->m_minimum && v <= b->m_maximum) {
        b->m_position = int32_t(v);
        if (b->m_callback) b->m_callback(b, b->m_user, b->m_position);
      }
    }
  };
  flag(L"large_pattern", &m_large);
  flag(L"fast_scan", &m_fast);
  bar(L"search_size", &m_search);
  flag(L"grid", &m_grid);
  // Loading a box does not run its callback, so the field's own copy of the grid setting is
  // updated by hand.
  m_field.showGrid = m_grid.m_checked ? 1 : 0;
  flag(L"cell", &m_cells);
  bar(L"arrow_zoom", &m_zoom);
  bar(L"color_bar", &m_color);
  flag(L"erase_r", &m_eraseDir);
  bar(L"erase_r_val", &m_dirBar);
  flag(L"erase_l", &m_eraseLen);
  bar(L"erase_l_val", &m_lenBar);
  // The boxes were changed without their callbacks, so the enable rules are applied once all
  // settings are in place.
  RefreshDialog();
}
