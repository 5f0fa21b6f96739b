// track2d.cpp - the 2D tracking tool's window: construction, layout by language, the enable
// rules, the settings keys, the source change, the frame's panel and preview, and the
// "TRACK DATA" table.
// Inside: construction - filter slots - layout - enable rules - settings - processing -
//         track data - callbacks
#include "measure/track2d.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "app/cfgfile.h"
#include "app/filterctrl.h"
#include "core/imgbuff.h"
#include "core/text.h"
#include "toolkit/screen.h"

namespace {

// The constructor hands this one object's address to the base class, so the tool's instances share
// it.
FilterWindowPlace g_classPlace;

// The width is the tab's 374 pixels with a margin of 8 on both sides. The tab ends at 110 + 144 =
// 254, which leaves 38 pixels for the row of DATA, LOAD and SAVE: a gap of 8 and buttons 28 high.
constexpr uint64_t kWindowW = 390, kWindowH = 292;

// Returns one of the two pointers it was given and copies nothing. The callers here pass literals,
// so a result such as GetName's stays valid for the whole program.
const wchar_t* Text(const wchar_t* language, const wchar_t* jp, const wchar_t* en)
{
  return IsJapanese(language) ? jp : en;
}

void SetEnabled(CFgUIObj& control, bool on) { SetControlEnabled(&control, on ? 1 : 0); }

}  // namespace

// ---- construction -----------------------------------------------------------------------

CLfTrack2d::CLfTrack2d() : CFilterWindow(&g_classPlace)
{
  m_dispId.m_checked = 1;
  m_dispId.m_callback = OnDisplayOption;
  m_dispId.m_user = this;
  m_lineAll.m_callback = OnDisplayOption;
  m_lineAll.m_user = this;
  m_lineBar.m_kind = FgBarHorizontal;
  // LoadParams accepts "line_len" from 0 to 30, the same limits as here; change both together.
  m_lineBar.SetRange(0, 30, 1, 10);
  m_lineBar.m_callback = OnLineBar;
  m_lineBar.m_user = this;
  m_idList.Clear(2, 0);  // several IDs may be shown at once
  m_idList.m_callback = OnIdList;
  m_idList.m_user = this;
  m_tab.m_callback = OnPage;
  m_tab.m_user = this;
  // The checked state matches m_predict's initial 1. The box and the option are separate values,
  // kept equal by OnPredict and LoadParams.
  m_predictBox.m_checked = 1;
  m_predictBox.m_callback = OnPredict;
  m_predictBox.m_user = this;
  m_reversBox.m_callback = OnRevers;
  m_reversBox.m_user = this;
  // The first radio heads the group, and SaveParams and LoadParams reach the selection through it.
  // The order of the array is the meaning of m_order: index 0 is by scene, 1 by ID, 2 only the
  // selected ID.
  for (int i = 1; i < 3; ++i) CFgUIChkButton::AddToGroup(&m_orderRadio[0], &m_orderRadio[i]);
  CFgUIChkButton::SetGroupSelection(&m_orderRadio[0], 0, 0);
  for (CFgUIChkButton& r : m_orderRadio) {
    r.m_callback = OnOrder;
    r.m_user = this;
  }
  m_dataButton.m_callback = OnData;
  ConnectRunButtons();
  m_dataButton.m_user = this;
  // No cell text is stored when the grid is sized: TrackCellText makes each one from the track
  // table on request, so the texts follow the points and the calibration copy.
  m_table.m_cell.m_textFn = TrackCellText;
  m_table.m_cell.m_user = this;
  m_options.m_onChange = OnOptionsChanged;
  m_options.m_changeUser = this;

  // The widgets of the tab's pages are in this list too. AddChild gives them to the window, and
  // AddWidget further down also files them under their page.
  CFgUIObj* children[] = {&m_group,        &m_dispId,        &m_lineAll,        &m_lineLabel,
                          &m_lineBar,      &m_idList,        &m_tab,            &m_delId,
                          &m_predictBox,   &m_reversBox,     &m_orderRadio[0],  &m_orderRadio[1],
                          &m_orderRadio[2], &m_stepButton,   &m_autoButton,     &m_manualButton,
                          &m_skipButton,   &m_noDataButton,  &m_lostButton,     &m_eraseIdLabel,
                          &m_eraseIdEdit,  &m_eraseSceneLabel, &m_eraseFromEdit, &m_eraseToLabel,
                          &m_eraseToEdit,  &m_eraseButton,   &m_splitIdLabel,   &m_splitIdEdit,
                          &m_splitSceneLabel, &m_splitSceneEdit, &m_splitButton, &m_concatId1Label,
                          &m_concatId1Edit, &m_concatId2Label, &m_concatId2Edit, &m_concatButton,
                          &m_dataButton,   &m_loadButton,    &m_saveButton};
  for (CFgUIObj* child : children) AddChild(child);

  // The panel has to be attached before Layout runs, because Layout ends by building the panel
  // when the regist page is current.
  m_panel.m_owner = this;
  m_panel.m_onChange = OnPanelChanged;
  m_panel.m_changeUser = this;
  m_panel.Attach(this);

  ResetIdList();
  // The pages are added in the order of the Page enum, whose values are used as page indices from
  // here on. These titles are replaced by Layout with those of the current language.
  m_tab.AddPage(L"regist");
  m_tab.AddPage(L"track");
  m_tab.AddPage(L"edit");
  m_tab.AddWidget(kPageRegist, &m_delId);
  CFgUIObj* trackPage[] = {&m_predictBox,   &m_reversBox,   &m_orderRadio[0], &m_orderRadio[1],
                           &m_orderRadio[2], &m_stepButton, &m_autoButton,    &m_manualButton,
                           &m_skipButton,   &m_noDataButton, &m_lostButton};
  for (CFgUIObj* w : trackPage) {
    m_tab.AddWidget(kPageTrack, w);
    // The window opens on the regist page, so the widgets of the other two pages start hidden.
    w->m_visible = 0;
  }
  CFgUIObj* editPage[] = {&m_eraseIdLabel,    &m_eraseIdEdit,    &m_eraseSceneLabel, &m_eraseFromEdit,
                          &m_eraseToLabel,    &m_eraseToEdit,    &m_eraseButton,     &m_splitIdLabel,
                          &m_splitIdEdit,     &m_splitSceneLabel, &m_splitSceneEdit, &m_splitButton,
                          &m_concatId1Label,  &m_concatId1Edit,  &m_concatId2Label,  &m_concatId2Edit,
                          &m_concatButton};
  for (CFgUIObj* w : editPage) {
    m_tab.AddWidget(kPageEdit, w);
    w->m_visible = 0;
  }
  Layout();
  RefreshDialog();
  // Process reads this copy rather than the tab, so it must hold the right page before the first
  // frame; after that OnPage keeps it.
  m_processPage.store(m_tab.m_currentPage);
}

CLfTrack2d::~CLfTrack2d()
{
  // The windows go first, so that nothing draws the widgets or the table meanwhile.
  m_table.Destroy();
  m_options.Destroy();
  Destroy();
  // The hold ends with the destructor's body, before the members themselves are destroyed.
  PlatformLockHold hold(FgDrawLock());
  table.Clear();
  while (trackCount > 0) RemoveTrack(trackCount - 1);
}

// ---- filter slots -----------------------------------------------------------------------

const wchar_t* CLfTrack2d::GetName(const wchar_t* language) { return Text(language, L"2D追跡", L"2D tracking"); }

void CLfTrack2d::EnableDialog(int32_t enable)
{
  // The table and the binary settings take no part in a run: they are locked with the
  // program's other windows, during this tool's own run too (a menu, chooser or box opened
  // from them runs inside the run's message pump and holds the run until it closes).
  m_table.EnableAll(enable);
  m_options.EnableAll(enable);
  // The tool's own window stays usable during its run and its STEP's wait (SKIP, NO DATA and
  // the close box, which ends the wait like a cancel); RefreshDialog enables its controls.
  if (m_running || m_waiting) return;
  FilterDialogEnable(this, enable);
}

int32_t CLfTrack2d::OnClose()
{
  // Tested before the wait: a wait inside a manual run has m_running set too and is refused here,
  // so the wait handled below is a STEP's.
  if (m_running) return 0;
  // A STEP's wait ends like a cancel: nothing is stored for the waiting target.
  if (m_waiting) {
    // Both flags are needed: m_answered ends the wait, and m_cancel tells that it ended without an
    // answer.
    m_cancel = 1;
    m_answered = 1;
  }
  return FilterDialogClose(this, this);
}

// A blanket enable would switch on controls that the run state keeps off, such as SKIP while
// nothing waits, so the rules are applied again after it.
void CLfTrack2d::OnEnableAll() { RefreshDialog(); }

void CLfTrack2d::ShowDialog(int32_t show, CFgScreen* parent)
{
  // Hiding destroys the table window, so a caller that wants it back must have noted its place
  // first, as OnLanguageChanged does. The binary settings window survives only while m_relayout is
  // set.
  if (!show) {
    m_table.Destroy();
    if (!m_relayout) m_options.Destroy();
    FilterDialogShow(this, &m_place, m_classPlace, 0, nullptr, kWindowW, kWindowH, nullptr);
    return;
  }
  Layout();
  // The window comes up on the regist page whatever page was open before, and its panel is loaded
  // afresh from the selected target.
  m_tab.SelectPage(kPageRegist, 1);
  ShowPagePanel(kPageRegist);
  RefreshDialog();
  FilterDialogShow(this, &m_place, m_classPlace, 1, parent, kWindowW, kWindowH, GetName(m_language));
  // The request to reopen is dropped only once the tool's window exists, since the table is opened
  // over it; if showing failed, the request stays for the next time.
  if (m_tableReopen && m_window) {
    m_tableReopen = 0;
    ShowTrackData(m_tableX, m_tableY, m_tableW, m_tableH);
  }
}

void CLfTrack2d::OnLanguageChanged(const wchar_t* language)
{
  if (m_table.GetWindow()) {
    m_table.SetLanguage(IsJapanese(language) ? "jp" : "en");
    // TitleTable goes by the table's own language flag, not by m_language, so it has to follow
    // SetLanguage.
    TitleTable();
    // The place must be read before the base class is called below: closing the window goes
    // through ShowDialog(0), which destroys the table.
    m_table.GetPlace(&m_tableX, &m_tableY, &m_tableW, &m_tableH);
    m_tableReopen = 1;
  }
  if (m_options.GetWindow()) m_options.Build(language);
  m_relayout = 1;
  CImgFilter::OnLanguageChanged(language);
  m_relayout = 0;
}

void CLfTrack2d::OnSourceChanged(uint64_t, uint64_t height, uint64_t, uint64_t sceneCount)
{
  {
    PlatformLockHold hold(FgDrawLock());
    ResetIdList();
    // The table first: with no columns left, removing a target needs no smaller table, so
    // it cannot fail for want of memory.
    table.Clear();
    while (trackCount > 0) RemoveTrack(trackCount - 1);
    table.Clear();
    // The count is clamped because a plain cast would wrap: 2^32 + 1 scenes would become 1.
    table.SetFrameCount(uint32_t(std::min<uint64_t>(sceneCount, UINT32_MAX)));
    m_selected = -1;
    // TrackCellText needs the height to turn Y over when the axis points up.
    m_sourceHeightCopy = height;
  }
  // Called after the hold above has ended; it takes the draw lock itself for the sizing and
  // redraws without it.
  RefreshTrackData();
  RequestIfEnabled(this, 0);
}

void CLfTrack2d::OpenOptions()
{
  // A null or empty language falls back to English. The texts are built before the window opens,
  // and Open is given the address of the live settings, not a copy made here.
  m_options.Build(m_language && *m_language ? m_language : L"en");
  m_options.Open(&binary, this);
}

// ---- layout -------------------------------------------------------------------------------

void CLfTrack2d::Layout()
{
  // Runs again at each showing of the window, so it may only set texts and places and must not add
  // controls. Positions inside the group and the tab are offsets from their inner rectangles,
  // which are asked for after the outer ones are set.
  const wchar_t* l = m_language;
  m_group.SetTitle(Text(l, L"軌跡", L"trace"));
  m_group.SetRect(8, 8, 374, 94);
  int32_t ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
  m_group.GetInnerRect(&ix0, &iy0, &ix1, &iy1);
  m_dispId.SetText(Text(l, L"ID表示", L"id"));
  m_dispId.SetRect(ix0 + 8, iy0 + 4, 72, 20);
  m_lineAll.SetText(Text(l, L"全てのシーン", L"all scene"));
  m_lineAll.SetRect(ix0 + 8, iy0 + 24, 120, 20);
  m_lineLabel.SetText(Text(l, L"軌跡長", L"line length"));
  m_lineLabel.SetRect(ix0 + 8, iy0 + 44, 80, 20);
  const int32_t listX = ix1 - 72;
  m_idList.SetRect(listX, iy0, 66, std::max(1, iy1 - 15 - iy0));
  // The bar takes what is left between its label and the list, less a gap of 8. With an inner
  // rectangle from 12 to 378, listX is 306, the bar starts at 108 and is 190 wide. The lower bound
  // of 1 keeps the width positive if the group is made narrow.
  m_lineBar.SetRect(ix0 + 96, iy0 + 44, std::max(1, listX - 8 - (ix0 + 96)), 20);

  m_tab.SetRect(8, 110, 374, 144);
  m_tab.SetPageTitle(kPageRegist, Text(l, L"登録", L"regist"));
  m_tab.SetPageTitle(kPageTrack, Text(l, L"追跡", L"track"));
  m_tab.SetPageTitle(kPageEdit, Text(l, L"修正", L"edit"));
  int32_t x = 0, y = 0, x1 = 0, y1 = 0;
  m_tab.GetPageRect(&x, &y, &x1, &y1);

  m_delId.SetText(Text(l, L"ID削除", L"DEL ID"));
  m_delId.SetRect(x + 296, y + 96, 64, 20);

  m_predictBox.SetText(Text(l, L"予測フレーム", L"prediction frame"));
  m_predictBox.SetRect(x + 8, y + 8, 140, 20);
  m_reversBox.SetText(Text(l, L"逆方向処理", L"revers"));
  m_reversBox.SetRect(x + 8, y + 28, 140, 20);
  const wchar_t* orders[3][2] = {{L"シーン毎", L"by scene"}, {L"ID毎", L"by id"}, {L"単独ID", L"only id"}};
  for (int i = 0; i < 3; ++i) {
    m_orderRadio[i].SetText(Text(l, orders[i][0], orders[i][1]));
    m_orderRadio[i].SetRect(x + 152, y + 8 + 20 * i, 96, 20);
  }
  m_stepButton.SetText(Text(l, L"ステップ処理", L"STEP"));
  m_stepButton.SetRect(x + 244, y + 8, 120, 44);
  m_autoButton.SetText(Text(l, L"自動追跡", L"AUTO TRACK"));
  m_autoButton.SetRect(x + 244, y + 56, 120, 28);
  m_manualButton.SetText(Text(l, L"マニュアル追跡", L"MANUAL TRACK"));
  m_manualButton.SetRect(x + 244, y + 88, 120, 28);
  m_skipButton.SetText(Text(l, L"スキップ", L"SKIP"));
  m_skipButton.SetRect(x + 8, y + 56, 140, 20);
  m_noDataButton.SetText(Text(l, L"データ無し", L"NO DATA"));
  m_noDataButton.SetRect(x + 8, y + 76, 140, 20);
  m_lostButton.SetText(Text(l, L"消失", L"LOST"));
  m_lostButton.SetRect(x + 8, y + 96, 140, 20);

  m_eraseIdLabel.SetText(Text(l, L"ID", L"id"));
  m_eraseIdLabel.SetRect(x + 4, y + 10, 28, 20);
  m_eraseIdEdit.SetRect(x + 32, y + 10, 48, 20);
  m_eraseSceneLabel.SetText(Text(l, L"シーン", L"scene"));
  m_eraseSceneLabel.SetRect(x + 84, y + 10, 56, 20);
  m_eraseFromEdit.SetRect(x + 144, y + 10, 48, 20);
  m_eraseToLabel.SetText(Text(l, L"～", L"-"));
  m_eraseToLabel.SetRect(x + 192, y + 10, 16, 20);
  m_eraseToEdit.SetRect(x + 208, y + 10, 48, 20);
  m_eraseButton.SetText(Text(l, L"データ削除", L"DATA ERASE"));
  m_eraseButton.SetRect(x + 268, y + 6, 96, 28);
  m_splitIdLabel.SetText(Text(l, L"ID", L"id"));
  m_splitIdLabel.SetRect(x + 4, y + 44, 28, 20);
  m_splitIdEdit.SetRect(x + 32, y + 44, 48, 20);
  m_splitSceneLabel.SetText(Text(l, L"シーン以降", L"after the scene"));
  m_splitSceneLabel.SetRect(x + 84, y + 44, 120, 20);
  m_splitSceneEdit.SetRect(x + 208, y + 44, 48, 20);
  m_splitButton.SetText(Text(l, L"ID分割", L"SPLIT ID"));
  m_splitButton.SetRect(x + 268, y + 40, 96, 28);
  m_concatId1Label.SetText(Text(l, L"ID1", L"id1"));
  m_concatId1Label.SetRect(x + 4, y + 78, 28, 20);
  m_concatId1Edit.SetRect(x + 32, y + 78, 48, 20);
  m_concatId2Label.SetText(Text(l, L"ID2", L"id2"));
  m_concatId2Label.SetRect(x + 84, y + 78, 28, 20);
  m_concatId2Edit.SetRect(x + 112, y + 78, 48, 20);
  m_concatButton.SetText(Text(l, L"ID結合", L"CONCAT ID"));
  m_concatButton.SetRect(x + 268, y + 74, 96, 28);

  m_dataButton.SetText(Text(l, L"データ", L"DATA"));
  m_dataButton.SetRect(8, y1 + 8, 64, 28);
  m_loadButton.SetText(Text(l, L"ロード", L"LOAD"));
  m_loadButton.SetRect(245, y1 + 8, 64, 28);
  m_saveButton.SetText(Text(l, L"セーブ", L"SAVE"));
  m_saveButton.SetRect(317, y1 + 8, 64, 28);
  // The panel carries texts of its own and must be rebuilt in the new language. On the other pages
  // it is hidden, and it is built when the regist page is shown again.
  if (m_tab.m_currentPage == kPageRegist) ShowPagePanel(kPageRegist);
}

void CLfTrack2d::ShowPagePanel(int32_t page)
{
  // Regist loads the panel from the selected target, or from null when none is selected, and then
  // builds it visible. The other pages build it hidden and end a colour pick that was under way,
  // so that it does not outlast the page.
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  m_tab.GetPageRect(&x0, &y0, &x1, &y1);
  if (page == kPageRegist) {
    {
      PlatformLockHold hold(FgDrawLock());
      // The draw lock covers the lookup and the read together, because the track pointer is valid
      // only while no target can be removed.
      m_panel.LoadFromTrack(SelectedTrack());
    }
    m_panel.Build(1, x0, y0, x1, y1, m_language);
  } else {
    m_panel.Build(0, x0, y0, x1, y1, m_language);
    m_panel.ResetPicking();
  }
}

// ---- enable rules -------------------------------------------------------------------------

void CLfTrack2d::RefreshDialog()
{
  // Four states matter: idle, automatic run (R), manual run (R and M) and a STEP's wait (W without
  // R). The button of the run that is going stays enabled because it is then the cancel button.
  const bool R = m_running != 0, W = m_waiting != 0, M = m_manualRun != 0;
  const bool idle = !R && !W;
  CFgUIObj* idleControls[] = {&m_group,       &m_dispId,        &m_lineAll,       &m_idList,
                              &m_tab,         &m_predictBox,    &m_reversBox,     &m_orderRadio[0],
                              &m_orderRadio[1], &m_orderRadio[2], &m_stepButton,  &m_dataButton,
                              &m_loadButton,  &m_saveButton};
  for (CFgUIObj* c : idleControls) SetEnabled(*c, idle);
  // With the whole trace shown its length has no effect. OnDisplayOption calls this method so that
  // the two controls follow the box at once.
  SetEnabled(m_lineLabel, idle && !m_lineAll.m_checked);
  SetEnabled(m_lineBar, idle && !m_lineAll.m_checked);
  SetEnabled(m_autoButton, !M && (R || !W));  // the cancel button of an automatic run
  // Idle gives 1 here and for AUTO. An automatic run gives AUTO 1 and this 0, a manual run the
  // reverse. In a STEP's wait both are 0, because R || !W fails.
  SetEnabled(m_manualButton, (M || !R) && (R || !W));
  SetEnabled(m_skipButton, W || M);
  SetEnabled(m_noDataButton, W || M);
  // LOST also needs a run, so it stays off in a STEP's wait, where SKIP and NO DATA are on.
  SetEnabled(m_lostButton, (W || M) && R);
  // The qualified call matters: this class's own Redraw is the tracker's, which processes the
  // frame again instead of just painting the window.
  CFgUICtrl::Redraw();
}

// ---- settings -----------------------------------------------------------------------------

void CLfTrack2d::SaveParams(CCfgPack* pack)
{
  if (!pack) return;
  CImgFilter::SaveParams(pack);
  PackWriteFlag(pack, L"disp_id", m_dispId.m_checked);
  PackWriteFlag(pack, L"line_all", m_lineAll.m_checked);
  PackWriteSigned(pack, L"line_len", m_lineBar.m_position);
  PackWriteFlag(pack, L"active_scope", m_predictBox.m_checked);
  PackWriteFlag(pack, L"revers", m_reversBox.m_checked);
  // A negative selection is written as 0, so the stored value stays within the 0 to 2 that
  // LoadParams accepts.
  PackWriteSigned(pack, L"track_order", std::max(0, CFgUIChkButton::GetGroupSelection(&m_orderRadio[0])));
  // The settings are copied under the lock and written from the copy, so the lock is not held
  // while the pack is filled.
  TrackBinarySettings b;
  {
    PlatformLockHold hold(FgDrawLock());  // Process writes the connectivity
    b = binary;
  }
  PackWriteSigned(pack, L"connect", b.connect);
  PackWriteSigned(pack, L"multi_select", b.multiSelect);
  PackWriteFlag(pack, L"noise_auto", b.noiseAuto);
  PackWriteFlag(pack, L"noise_enable_l", b.noiseEnableL);
  PackWriteFlag(pack, L"noise_enable_h", b.noiseEnableH);
  PackWriteSigned(pack, L"noise_l", b.noiseL);
  PackWriteSigned(pack, L"noise_h", b.noiseH);
  PackWriteFlag(pack, L"window_cut", b.windowCut);
  // The spelling of a key is part of the stored format: LoadParams reads the same string, and
  // changing it would leave settings saved earlier unread.
  PackWriteFlag(pack, L"holl_fill", b.holeFill);
  PackWriteFlag(pack, L"preview", b.preview);
}

void CLfTrack2d::LoadParams(CCfgPack* pack)
{
  if (!pack) return;
  CImgFilter::LoadParams(pack);
  uint32_t flag;
  int64_t n;
  // A key that cannot be read leaves the box as it is. The state is set directly, without the
  // box's callback, which is why the run options are derived again at the end.
  auto box = [&](const wchar_t* key, CFgUIChkButton& b) {
    if (PackReadFlag(pack, key, &flag, nullptr)) b.m_checked = int32_t(flag);
  };
  auto setting = [&](const wchar_t* key, int32_t& field) {
    if (PackReadFlag(pack, key, &flag, nullptr)) field = int32_t(flag);
  };
  box(L"disp_id", m_dispId);
  box(L"line_all", m_lineAll);
  if (PackReadSigned(pack, L"line_len", 0, 30, &n, nullptr)) m_lineBar.m_position = int32_t(n);
  box(L"active_scope", m_predictBox);
  box(L"revers", m_reversBox);
  if (PackReadSigned(pack, L"track_order", 0, 2, &n, nullptr))
    CFgUIChkButton::SetGroupSelection(&m_orderRadio[0], int32_t(n), 0);
  // Starts from the current settings, so that a missing or refused key keeps its present value
  // when the whole structure is written back.
  TrackBinarySettings b;
  {
    PlatformLockHold hold(FgDrawLock());
    b = binary;
  }
  // The range alone would let 5, 6 and 7 through; the second test leaves just 4 and 8.
  if (PackReadSigned(pack, L"connect", 4, 8, &n, nullptr) && (n == 4 || n == 8)) b.connect = int32_t(n);
  if (PackReadSigned(pack, L"multi_select", 0, 2, &n, nullptr)) b.multiSelect = int32_t(n);
  setting(L"noise_auto", b.noiseAuto);
  setting(L"noise_enable_l", b.noiseEnableL);
  setting(L"noise_enable_h", b.noiseEnableH);
  // The same bounds as the settings window's boxes: the values land in signed 32 bits.
  if (PackReadSigned(pack, L"noise_l", 1, INT32_MAX, &n, nullptr)) b.noiseL = int32_t(n);
  if (PackReadSigned(pack, L"noise_h", 1, INT32_MAX, &n, nullptr)) b.noiseH = int32_t(n);
  setting(L"window_cut", b.windowCut);
  setting(L"holl_fill", b.holeFill);
  setting(L"preview", b.preview);
  {
    PlatformLockHold hold(FgDrawLock());  // the preview of a run reads them
    binary = b;
  }
  // The run options follow the restored controls.
  m_step = m_reversBox.m_checked ? -1 : 1;
  m_order = std::max(0, CFgUIChkButton::GetGroupSelection(&m_orderRadio[0]));
  m_predict = m_predictBox.m_checked ? 1 : 0;
  RefreshDialog();
}

// ---- processing ---------------------------------------------------------------------------

CTrack* CLfTrack2d::SelectedTrack()
{
  // The bounds test covers both "nothing selected" (-1) and an index beyond the present targets.
  return m_selected >= 0 && m_selected < trackCount ? tracks[m_selected] : nullptr;
}

void CLfTrack2d::CopyCalibration(double scale, int32_t axisY, const wchar_t* unit)
{
  {
    PlatformLockHold hold(FgDrawLock());
    // The copy is taken even when the values are refused below. With a scale of 0, Process finds
    // the copy equal to the filter's on the next frame and does not call again.
    m_copyScale = scale;
    m_copyAxisY = axisY;
    // At most 63 units are copied and the last place is always the terminator. Process compares
    // the same 63 units, so a longer unit that was cut here does not look changed on each frame.
    wcsncpy(m_copyUnit, unit ? unit : L"", kTrack2dUnitUnits - 1);
    m_copyUnit[kTrack2dUnitUnits - 1] = 0;
    // The table takes a calibration only with a positive scale and an axis of 1 or -1; otherwise
    // it keeps its old one and records an error. The comparison is also false for a NaN scale.
    if (scale > 0.0 && (axisY == 1 || axisY == -1)) {
      table.calibration.lengthPerPixel = scale;
      table.calibration.yAxis = axisY;
      P2dSetUnit(&table.calibration, m_copyUnit);
    } else {
      table.error = P2dErrorArgument;
    }
  }
  // The coordinates shown scale with the calibration: their columns follow (UI thread).
  PostWindowUpdate();
}

void CLfTrack2d::OnWindowUpdate()
{
  {
    // The columns are fitted before the grid is laid out, both under the lock because the fit
    // reads the points. The redraw follows once the lock is released.
    PlatformLockHold hold(FgDrawLock());
    if (m_table.m_cell.m_hasContent) {
      FitTrackColumns();
      m_table.m_cell.Layout();
    }
  }
  if (m_table.GetWindow()) m_table.Redraw();
}

void CLfTrack2d::Process(CImgBuff* picture, uint64_t scene, int64_t x, int64_t y, int64_t width, int64_t height,
                         uint32_t connectivity, uint32_t background)
{
  {
    PlatformLockHold hold(FgDrawLock());
    // The frame's connectivity replaces the stored one, so a value from LoadParams holds until the
    // next frame. The capture right after it comes before the panel and the preview draw on the
    // picture, so a run gets the frame without them.
    binary.connect = int32_t(connectivity);
    // The run or step waits in the host for this frame: it is the scene's picture.
    if (m_capture && picture && picture->Pixels()) m_capture->CopyFrom(*picture);
  }
  // The filter's calibration changes only while the worker is idle (the host waits).
  if (m_copyScale != m_scale || m_copyAxisY != m_axisY || wcsncmp(m_copyUnit, m_unit, kTrack2dUnitUnits - 1) != 0)
    CopyCalibration(m_scale, m_axisY, m_unit);
  // Runs on each page and before the preview, so that the preview is drawn at the box's new place.
  FollowPoints(scene);
  if (!picture || m_processPage.load() != kPageRegist) return;
  // The panel works without the draw lock held here; a zero result ends the frame with no target
  // preview.
  if (!m_panel.OnProcess(picture, scene, uint64_t(x), uint64_t(y), uint64_t(width), uint64_t(height),
                         int32_t(connectivity), int32_t(background)))
    return;
  PlatformLockHold hold(FgDrawLock());
  // Looked up only after the lock is taken, since the UI thread may have removed or changed the
  // selection while the panel worked.
  CTrack* track = SelectedTrack();
  if (!track || !picture->Pixels()) return;
  m_panel.StoreToTrack(track);
  // The box clipped to the picture; the preview goes into that crop only.
  const int64_t x0 = std::max<int64_t>(track->x, 0), y0 = std::max<int64_t>(track->y, 0);
  // The corners are inclusive. In a picture 640 wide, a box at 600 with a width of 100 ends at
  // min(699, 639) = 639. The sum is made in 64 bits so that a large position and width cannot
  // overflow.
  const int64_t x1 = std::min<int64_t>(int64_t(track->x) + track->w - 1, picture->Width() - 1);
  const int64_t y1 = std::min<int64_t>(int64_t(track->y) + track->h - 1, picture->Height() - 1);
  // A box wholly outside leaves nothing to draw: at x = 700 in that picture, x0 is 700 and x1 is
  // 639.
  if (x0 > x1 || y0 > y1) return;
  CImgBuff crop;
  if (!picture->Crop(crop, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1))) return;
  // The preview is drawn on the copy and pasted back at the clipped corner, not at the target's
  // own x and y, which may be negative. If the crop fails, the picture stays as it was.
  track->DrawPreview(&crop);
  picture->Paste(crop, int32_t(x0), int32_t(y0));
}

// ---- track data ---------------------------------------------------------------------------

void CLfTrack2d::ResetIdList()
{
  // After the clear, "ALL" is the sole item and so has index 0. OnIdList recognises it by its user
  // value, not by its position.
  m_idList.Clear(2, 0);
  m_idList.InsertItem(-1, L"ALL", kTrack2dAllIds, 0);
  m_idList.SetChecked(0, 1);
}

void CLfTrack2d::TitleTable()
{
  if (m_table.GetWindow()) m_table.SetTitle(m_table.m_english ? L"TRACK DATA" : L"追跡データ");
}

void CLfTrack2d::OpenTrackData()
{
  m_table.SetLanguage(IsJapanese(m_language) ? "jp" : "en");
  // An open table is handed its own place and size. Otherwise the zero width tells ShowTrackData
  // that no place is known and that the default size applies.
  if (m_table.GetWindow())
    ShowTrackData(m_table.m_x, m_table.m_y, m_table.m_clientWidth, m_table.m_clientHeight);
  else
    ShowTrackData(-1, -1, 0, 0);
}

void CLfTrack2d::SizeTrackTable()
{
  CFgUICell& cell = m_table.m_cell;
  // The reset comes first and also stands for an empty table, which is left without a size. Draw
  // lock held by the caller.
  cell.Reset(0);
  if (table.header.ids > 0 && table.header.scenes > 0) {
    // Two columns per ID after the scene column, and two heading rows above the scenes: 3 IDs over
    // 10 scenes give 7 columns and 12 rows. The widening to 64 bits comes before the
    // multiplication, so a large ID count does not wrap.
    cell.SetSize(2 * uint64_t(table.header.ids) + 1, uint64_t(table.header.scenes) + 2, 0);
    cell.SelectRow(0, 2, 0);
    FitTrackColumns();
  }
  cell.Layout();
}

void CLfTrack2d::FitTrackColumns()
{
  const CP2dData& t = table;
  // Held in 64 bits so that 2 * count + 1 and the point index below are not cut to 32 bits.
  const uint64_t count = t.header.ids, scenes = t.header.scenes;
  // Only a grid that could be sized has columns to fit (fewer than 2^31 of them).
  if (!t.points || !count || !scenes || 2 * count + 1 != m_table.m_cell.m_columns) return;
  TrackColumnExtremes* ids = new (std::nothrow) TrackColumnExtremes[count];
  if (!ids) return;  // the columns keep their width
  for (uint64_t scene = 0; scene < scenes; ++scene)
    for (uint64_t id = 0; id < count; ++id) {
      // The points lie scene by scene, with the IDs side by side: among 3 IDs, ID index 1 in scene
      // index 2 is point 2 * 3 + 1 = 7. Points that do not count are left out, as their cells stay
      // empty.
      const P2dPoint& p = t.points[scene * count + id];
      if (P2dPointCounts(p)) ids[id].Add(int32_t(scene), p.x, p.y);
    }
  FitTrackTableColumns(&m_table.m_cell, ids, count, kResultColumnWidth);
  delete[] ids;
}

void CLfTrack2d::RefreshTrackData()
{
  // Nothing is lost without a window: ShowTrackData sizes the grid again when the table is opened.
  if (!m_table.GetWindow()) return;
  {
    PlatformLockHold hold(FgDrawLock());
    SizeTrackTable();
  }
  m_table.Redraw();
}

void CLfTrack2d::ShowTrackData(int32_t x, int32_t y, uint64_t width, uint64_t height)
{
  {
    // Sized before the window is created or shown, so that its first drawing already finds the
    // grid matching the table.
    PlatformLockHold hold(FgDrawLock());
    SizeTrackTable();
  }
  const wchar_t* title = m_table.m_english ? L"TRACK DATA" : L"追跡データ";
  if (!m_table.GetWindow()) {
    // A size comes only with the place of a table shown before, which is its place whatever
    // its sign.
    m_table.CreateAt(width != 0, x, y, width ? width : 300, height ? height : 300, title,
                     FgStyleResizable, this);
  } else {
    m_table.SetTitle(title);
    if (!m_table.m_visible) m_table.ShowWindow(1);
    m_table.Redraw();
  }
}

const wchar_t* CLfTrack2d::TrackCellText(uint64_t c, uint64_t r, int32_t* alignment, double*, double*, double*,
                                         void* user)
{
  // The text is built in a buffer of the object that the next call overwrites, so it must be used
  // before then. The method takes no lock; the caller must hold the draw lock, since the points
  // and the calibration copy are read here. The colour pointers are left untouched.
  auto* self = static_cast<CLfTrack2d*>(user);
  wchar_t* out = self->m_cell;
  out[0] = 0;
  if (alignment) *alignment = 0;
  const CP2dData& t = self->table;
  if (c == 0) {
    if (r == 0) {
      swprintf(out, kTrack2dCellUnits, L"%ls", self->m_copyUnit[0] ? self->m_copyUnit : L"pixel");
    } else if (r >= 2) {
      // Row 2 is the first scene and shows 1. Row 1 of this column stays empty.
      swprintf(out, kTrack2dCellUnits, L"%llu", static_cast<unsigned long long>(r - 1));
      if (alignment) *alignment = 1;
    }
    return out;
  }
  // Columns 1 and 2 belong to ID index 0, 3 and 4 to index 1; the odd one holds X. An index past
  // the table gives an empty text.
  const uint64_t id = (c - 1) / 2;
  if (id >= t.header.ids) return out;
  const bool isX = (c % 2) == 1;
  if (r == 0) {
    if (isX) swprintf(out, kTrack2dCellUnits, L"%llu", static_cast<unsigned long long>(id + 1));
    return out;
  }
  if (r == 1) {
    wcscpy(out, isX ? L"X" : L"Y");
    return out;
  }
  const uint64_t scene = r - 2;
  if (scene >= t.header.scenes || !t.points) return out;
  const P2dPoint p = t.points[scene * t.header.ids + id];
  if (!P2dPointCounts(p)) return out;
  double v;
  if (isX) {
    v = p.x * self->m_copyScale;
  } else {
    // With the axis pointing up, Y is counted from the bottom row. For a height of 480, a point at
    // 100 becomes 480 - 1 - 100 = 379, and a scale of 0.5 shows 189.5.
    const double y = self->m_copyAxisY < 0 ? double(self->m_sourceHeightCopy) - 1.0 - p.y : p.y;
    v = y * self->m_copyScale;
  }
  swprintf(out, kTrack2dCellUnits, L"%.1lf", v);
  return out;
}

// ---- callbacks ----------------------------------------------------------------------------

void CLfTrack2d::OnDisplayOption(CFgUIChkButton*, void* user)
{
  // Serves both the "id" and the "all scene" box; the latter changes which controls are enabled,
  // hence the refresh before the picture is redrawn.
  auto* self = static_cast<CLfTrack2d*>(user);
  self->RefreshDialog();
  if (self->m_host) self->m_host->Redraw();
}

void CLfTrack2d::OnLineBar(CFgUIScrollBar*, void* user, int32_t)
{
  auto* self = static_cast<CLfTrack2d*>(user);
  if (self->m_filterEnabled && self->m_host) self->m_host->Redraw();
}

void CLfTrack2d::OnIdList(CFgUIList* list, void* user, int32_t index)
{
  auto* self = static_cast<CLfTrack2d*>(user);
  if (index >= 0 && index < list->m_count) {
    // "ALL" and single IDs exclude each other. With IDs 1 and 3 checked, a click on "ALL" leaves
    // "ALL" alone, and checks it even if the click had cleared it. A click on ID 2 then clears
    // "ALL" and leaves the other items as the list set them.
    if (list->m_items[index].userValue == kTrack2dAllIds) {
      for (int32_t i = 0; i < list->m_count; ++i) list->SetChecked(i, list->m_items[i].userValue == kTrack2dAllIds);
    } else {
      for (int32_t i = 0; i < list->m_count; ++i)
        if (list->m_items[i].userValue == kTrack2dAllIds) list->SetChecked(i, 0);
    }
  }
  self->RefreshDialog();
  if (self->m_host) self->m_host->Redraw();
}

void CLfTrack2d::OnPage(CFgUITab*, void* user, int32_t newPage, int32_t)
{
  auto* self = static_cast<CLfTrack2d*>(user);
  // Stored before the frame is requested, so that Process sees the new page and draws or omits the
  // preview accordingly.
  self->m_processPage.store(newPage);
  self->ShowPagePanel(newPage);
  self->CFgUICtrl::Redraw();
  RequestIfEnabled(self, 0);
}

void CLfTrack2d::OnPredict(CFgUIChkButton* box, void* user) { static_cast<CLfTrack2d*>(user)->m_predict = box->m_checked ? 1 : 0; }

void CLfTrack2d::OnRevers(CFgUIChkButton* box, void* user)
{
  auto* self = static_cast<CLfTrack2d*>(user);
  self->m_step = box->m_checked ? -1 : 1;
  // The boxes are centred according to the direction, so the frame has to be processed again for
  // them to move.
  RequestIfEnabled(self, 0);
}

void CLfTrack2d::OnOrder(CFgUIChkButton* box, void* user)
{
  static_cast<CLfTrack2d*>(user)->m_order = std::max(0, CFgUIChkButton::GetGroupSelection(box));
}

void CLfTrack2d::OnPanelChanged(void* user, CPanelHSV* panel)
{
  auto* self = static_cast<CLfTrack2d*>(user);
  {
    PlatformLockHold hold(FgDrawLock());
    CTrack* track = self->SelectedTrack();
    // The panel's values go to the selected target only if it is of the colour kind; a target of
    // another kind is left alone. The lock keeps the target from changing while it is written.
    if (track && track->kind == TrackKindColour) panel->StoreToTrack(track);
  }
  RequestIfEnabled(self, 0);
}

void CLfTrack2d::OnOptionsChanged(void* user, int32_t, CTrack2ValOptUI*) { RequestIfEnabled(static_cast<CLfTrack2d*>(user), 0); }

void CLfTrack2d::OnData(CFgUIButton*, void* user) { static_cast<CLfTrack2d*>(user)->OpenTrackData(); }
