// track2d_edit.cpp - the 2D tracking tool's mouse on the picture: targets drawn, moved and
// added by the right button on the "regist" page, targets selected on the "track" page, and
// the click that answers a manual wait.
//
// Threads: UI thread; targets, boxes and table change under the draw lock because the
// worker's Process and the overlay read them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/safefile.h"
#include "app/filterctrl.h"
#include "core/text.h"
#include "media/media.h"
#include "measure/track2d.h"
#include "toolkit/filesel.h"
#include "toolkit/msgbox.h"
#include "toolkit/screen.h"

// Turns mouse presses and edit buttons into changes of the targets, the point table and the ID
// list. A press sets m_dragMode, mouse moves act on it and the release clears it: 1 stretches a
// new box, 2 moves a box, 3 answers a manual wait. Changes to targets are made inside a short hold
// of the draw lock; page refreshes, ProcessAgain and message boxes come after it is released. IDs
// and scenes count from 0 in the table but from 1 in labels and fields, so every crossing shifts
// by one. Row 0 of the ID list is "ALL", never a target.
int32_t CLfTrack2d::AddTargetAt(int32_t x, int32_t y, int32_t w, int32_t h)
{
  CTrack* track = m_panel.CreateTrack();
  if (!track) return -1;
  // The box is filled in before the lock is taken: nothing else can reach the track until AddTrack
  // lists it.
  track->x = x;
  track->y = y;
  track->w = w;
  track->h = h;
  PlatformLockHold hold(FgDrawLock());
  const int32_t index = AddTrack(track);
  if (index < 0) {
    // AddTrack did not take the track, so it is still owned here.
    delete track;
    return -1;
  }
  wchar_t label[16];
  swprintf(label, 16, L"%d", index + 1);
  // The row carries the index as its user value, which the overlay reads back as the ID; index 0
  // is labelled "1".
  if (!m_idList.InsertItem(-1, label, uint32_t(index), 0)) {
    // Without its row the new target is taken out again, so that targets and rows stay in step.
    RemoveTrack(index);
    return -1;
  }
  m_selected = index;
  return index;
}

// On the "regist" page the panel gets the press first and a false from it ends the handling. A
// manual wait comes before whatever the page would do with the press, so a click meant as an
// answer neither selects nor adds a target.
void CLfTrack2d::OnLButtonDown(int64_t x64, int64_t y64, uint8_t flags)
{
  const int32_t x = int32_t(x64), y = int32_t(y64);
  const int32_t page = m_tab.m_currentPage;
  if (page == kPageRegist && !m_panel.OnLButtonDown(x, y, flags)) return;
  if (!m_host) return;
  if (m_waiting) {
    // The press only notes that an answer is coming; OnLButtonUp gives it, with the position of
    // the release.
    m_dragMode = 3;
    return;
  }
  const int32_t scene = int32_t(m_host->GetCurrentScene());
  if (scene < 0) return;
  if (page == kPageTrack) {
    int32_t hit = -1;
    {
      PlatformLockHold hold(FgDrawLock());
      // The loop stops at the first hit, so where boxes overlap the lowest ID wins.
      for (int32_t t = 0; t < trackCount && hit < 0; ++t) {
        P2dPoint p;
        const CTrack* b = tracks[t];
        // The target must have a point that counts in the scene shown, not just a box under the
        // mouse. Both edges belong to the box: x 10 with width 5 takes 10 to 14.
        if (table.GetPoint(t, scene, &p) && P2dPointCounts(p) && x >= b->x && x <= b->x + b->w - 1 && y >= b->y &&
            y <= b->y + b->h - 1)
          hit = t;
      }
      if (hit >= 0) m_selected = hit;
    }
    if (hit >= 0) ProcessAgain();
    return;
  }
  if (page == kPageEdit) {
    FillEditFields(x, y, (flags & 16) != 0);
    return;
  }
  if (page != kPageRegist) return;
  int32_t hit = -1;
  {
    PlatformLockHold hold(FgDrawLock());
    for (int32_t t = 0; t < trackCount && hit < 0; ++t) {
      const CTrack* b = tracks[t];
      if (x >= b->x && x <= b->x + b->w - 1 && y >= b->y && y <= b->y + b->h - 1) hit = t;
    }
  }
  if (hit < 0) {
    // A press on empty picture starts a box of one pixel, which mode 1 then stretches.
    if (AddTargetAt(x, y, 1, 1) < 0) return;
    m_dragMode = 1;
  } else {
    // The panel is loaded only when the selection changes, so a press on the target already
    // selected leaves the panel's values as they are.
    if (hit != m_selected) {
      PlatformLockHold hold(FgDrawLock());
      m_panel.LoadFromTrack(tracks[hit]);
    }
    PlatformLockHold hold(FgDrawLock());
    m_selected = hit;
    // The box's place at the press is kept beside the mouse's, so that a move can be worked out
    // from the two.
    m_boxStartX = tracks[hit]->x;
    m_boxStartY = tracks[hit]->y;
    m_dragMode = 2;
  }
  m_dragStartX = m_dragX = x;
  m_dragStartY = m_dragY = y;
  RefreshTrackData();
  CFgUICtrl::Redraw();
  ProcessAgain();
}

void CLfTrack2d::OnMouseMove(int64_t x64, int64_t y64, uint8_t)
{
  const int32_t x = int32_t(x64), y = int32_t(y64);
  if (m_tab.m_currentPage == kPageRegist && !m_panel.OnMouseMove(x, y)) return;
  // Modes 0 and 3 have nothing to drag.
  if (m_dragMode != 1 && m_dragMode != 2) return;
  {
    PlatformLockHold hold(FgDrawLock());
    // Looked up again at every move, under the lock, because the pointer is not kept from the
    // press.
    CTrack* track = SelectedTrack();
    if (!track) return;
    m_dragX = x;
    m_dragY = y;
    if (m_dragMode == 1) {
      // The smaller coordinate and the absolute difference let the box be drawn in any direction,
      // and the 1 counts both end pixels. Pressed at 50 and moved to 40, the box has x 40 and
      // width 11, so it covers 40 to 50.
      track->x = std::min(m_dragStartX, x);
      track->y = std::min(m_dragStartY, y);
      track->w = std::abs(x - m_dragStartX) + 1;
      track->h = std::abs(y - m_dragStartY) + 1;
      // The size last drawn is the one the right button gives to its next target.
      m_lastBoxW = track->w;
      m_lastBoxH = track->h;
    } else {
      // Measured from the press, not from the previous move, so steps cannot add up to a drift. A
      // box at 100 gripped at 110 stands at 115 when the mouse is at 125.
      track->x = m_boxStartX + (x - m_dragStartX);
      track->y = m_boxStartY + (y - m_dragStartY);
      const int64_t scene = m_host ? int64_t(m_host->GetCurrentScene()) : -1;
      // Moving a box also sets its point in the scene shown, but only where the table has that
      // scene and ID. The point is the centre in whole pixels: x 10 with width 5 gives 12.
      if (scene >= 0 && scene < int64_t(table.header.scenes) && m_selected < int32_t(table.header.ids))
        table.SetPoint(m_selected, scene, {double(track->x + track->w / 2), double(track->y + track->h / 2)});
    }
  }
  ProcessAgain();
}

void CLfTrack2d::OnLButtonUp(int64_t x64, int64_t y64, uint8_t)
{
  const int32_t x = int32_t(x64), y = int32_t(y64);
  if (m_tab.m_currentPage == kPageRegist) {
    if (!m_panel.OnLButtonUp(x, y)) return;
    PlatformLockHold hold(FgDrawLock());
    // The panel may have changed its values during the press; the release hands them to the
    // selected target.
    if (CTrack* track = SelectedTrack()) m_panel.StoreToTrack(track);
  }
  if (m_dragMode == 0) return;
  if (m_dragMode == 1) {
    // Carries the outcome past the end of the lock, so that ProcessAgain runs without it.
    bool moved = false;
    {
      PlatformLockHold hold(FgDrawLock());
      double px, py;
      CTrack* track = SelectedTrack();
      // A freshly drawn box is centred on the position found for the ID in this scene; without one
      // it stays as drawn.
      if (track && GetPosition(m_selected, GetCurrentScene(), m_step, &px, &py)) {
        track->CentreOn(px, py);
        moved = true;
      }
    }
    if (moved) ProcessAgain();
  }
  // The mode is read and then cleared before the answer is given, so the press is already over
  // when AnswerClick runs.
  const bool answer = m_dragMode == 3;
  m_dragMode = 0;
  if (answer) AnswerClick(x, y);
  RefreshTrackData();
}

void CLfTrack2d::OnPressCancelled()
{
  // Read and cleared in one step. A cancelled mode 3 gives no answer, and a cancelled drag leaves
  // the box where the last move put it.
  const int32_t mode = m_dragMode.exchange(0);
  if (mode == 1 || mode == 2) RefreshTrackData();
}

void CLfTrack2d::OnRButtonDown(int64_t x64, int64_t y64, uint8_t)
{
  const int32_t x = int32_t(x64), y = int32_t(y64);
  // No targets are added by this button during a run or a manual wait.
  if (m_tab.m_currentPage != kPageRegist || m_waiting || m_running) return;
  // When the panel keeps the press for itself, its values go to the selected target and no new one
  // is added.
  if (!m_panel.OnRButtonDown(x, y)) {
    PlatformLockHold hold(FgDrawLock());
    if (CTrack* track = SelectedTrack()) m_panel.StoreToTrack(track);
    return;
  }
  if (!m_host || int64_t(m_host->GetCurrentScene()) < 0) return;
  const int32_t w = m_lastBoxW, h = m_lastBoxH;
  // Centred on the mouse: with width 21 a press at 100 gives x 90, covering 90 to 110.
  const int32_t index = AddTargetAt(x - w / 2, y - h / 2, w, h);
  if (index < 0) return;
  {
    PlatformLockHold hold(FgDrawLock());
    m_boxStartX = tracks[index]->x;
    m_boxStartY = tracks[index]->y;
    // Mode 2 at once, so the moves that follow carry the new box along.
    m_dragMode = 2;
  }
  m_dragStartX = m_dragX = x;
  m_dragStartY = m_dragY = y;
  RefreshTrackData();
  CFgUICtrl::Redraw();
  ProcessAgain();
}

// ---- ID editing -------------------------------------------------------------------------------

namespace {

const wchar_t* EditText(const wchar_t* language, const wchar_t* jp, const wchar_t* en)
{
  return IsJapanese(language) ? jp : en;
}

// An unsigned decimal: blanks skipped, an optional sign, digits up to the first other
// character; a negative number wraps to a huge value, an empty field reads 0.
uint64_t ReadField(const CFgUIEdit& edit)
{
  const wchar_t* t = edit.GetText();
  if (!t) return 0;
  while (*t == L' ' || *t == L'\t') ++t;
  bool negative = false;
  if (*t == L'+' || *t == L'-') negative = *t++ == L'-';
  uint64_t v = 0;
  for (; *t >= L'0' && *t <= L'9'; ++t) v = v * 10 + uint64_t(*t - L'0');
  // The wrap lets the callers refuse a negative entry with their upper bound alone: -1 becomes the
  // largest 64-bit value.
  return negative ? uint64_t(0) - v : v;
}

void SetField(CFgUIEdit& edit, int64_t value)
{
  wchar_t text[24];
  swprintf(text, 24, L"%lld", static_cast<long long>(value));
  edit.SetLine(0, text);
}

}  // namespace

// Called with the draw lock held, since the overlay walks the same list.
void CLfTrack2d::AppendIdItem(int32_t index)
{
  wchar_t label[16];
  swprintf(label, 16, L"%d", index + 1);
  m_idList.InsertItem(-1, label, uint32_t(index), 0);
}

void CLfTrack2d::BadInput()
{
  FgMessageBox(EditText(m_language, L"入力内容が間違っています", L"The input content is incorrect"),
               EditText(m_language, L"エラー", L"error"), 1, this);
}

void CLfTrack2d::ConnectEditButtons()
{
  // A lambda without captures fits a plain function pointer, so the tool itself travels in m_user,
  // which has to be set for each button.
  m_delId.m_callback = [](CFgUIButton*, void* u) { static_cast<CLfTrack2d*>(u)->DeleteId(); };
  m_delId.m_user = this;
  m_eraseButton.m_callback = [](CFgUIButton*, void* u) { static_cast<CLfTrack2d*>(u)->EraseData(); };
  m_eraseButton.m_user = this;
  m_splitButton.m_callback = [](CFgUIButton*, void* u) { static_cast<CLfTrack2d*>(u)->SplitId(); };
  m_splitButton.m_user = this;
  m_concatButton.m_callback = [](CFgUIButton*, void* u) { static_cast<CLfTrack2d*>(u)->ConcatIds(); };
  m_concatButton.m_user = this;
  m_loadButton.m_callback = [](CFgUIButton*, void* u) { static_cast<CLfTrack2d*>(u)->LoadP2d(); };
  m_loadButton.m_user = this;
  m_saveButton.m_callback = [](CFgUIButton*, void* u) { static_cast<CLfTrack2d*>(u)->SaveP2d(); };
  m_saveButton.m_user = this;
}

// Returns the ID from 0, or -1 when no ID has a point that counts in the scene shown. The scenes
// in first and last count from 1, ready for the fields, and stay -1 when none is found.
int32_t CLfTrack2d::FindNearestId(int32_t x, int32_t y, int32_t* first, int32_t* last)
{
  *first = *last = -1;
  if (!m_host) return -1;
  const int64_t scene = int64_t(m_host->GetCurrentScene());
  const int64_t ids = table.header.ids, scenes = table.header.scenes;
  int32_t best = -1;
  double bestD = 0.0;
  P2dPoint p;
  for (int64_t i = 0; i < ids; ++i) {
    if (!table.GetPoint(int32_t(i), scene, &p) || !P2dPointCounts(p)) continue;
    // The squared distance orders the IDs just as the distance would, without a root. On a tie the
    // strict comparison below keeps the lower ID.
    const double d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
    if (best < 0 || d < bestD) {
      best = int32_t(i);
      bestD = d;
    }
  }
  if (best < 0) return -1;
  // Only scenes that both the table and the source have are searched.
  const int64_t sourceScenes = std::min<int64_t>(scenes, int64_t(m_sceneCount));
  for (int64_t s = 0; s < sourceScenes; ++s)
    if (table.GetPoint(best, s, &p) && P2dPointCounts(p)) {
      // The first hit sets the start and every hit moves the end, so gaps do not matter: points at
      // indices 2, 3 and 7 give 3 and 8.
      if (*first < 0) *first = int32_t(s + 1);
      *last = int32_t(s + 1);
    }
  return best;
}

void CLfTrack2d::DeleteId()
{
  {
    PlatformLockHold hold(FgDrawLock());
    if (m_selected < 0 || m_selected >= trackCount || !RemoveTrack(m_selected)) return;
    // Deleting the last target moves the selection down to the new last one, and deleting the only
    // target leaves -1.
    if (m_selected >= trackCount) m_selected = trackCount - 1;
    // Rows are plain running numbers, so dropping the last one fits whichever target was removed.
    // The test against 1 protects the "ALL" row.
    if (m_idList.m_count > 1) m_idList.RemoveItem(m_idList.m_count - 1);
  }
  CFgUICtrl::Redraw();
  RefreshTrackData();
  ProcessAgain();
}

void CLfTrack2d::EraseData()
{
  const uint64_t id = ReadField(m_eraseIdEdit), first = ReadField(m_eraseFromEdit), last = ReadField(m_eraseToEdit);
  // The first scene needs no upper bound of its own, as it may not exceed the last one, which is
  // checked against the table.
  if (id < 1 || id > table.header.ids || last > table.header.scenes || first > last) {
    BadInput();
    return;
  }
  {
    PlatformLockHold hold(FgDrawLock());
    // A first scene of 0 starts below the table: nothing is erased.
    if (first >= 1) ClearRange(int32_t(id - 1), int32_t(first - 1), int32_t(last - 1));
  }
  RefreshTrackData();
  ProcessAgain();
}

void CLfTrack2d::SplitId()
{
  const uint64_t id = ReadField(m_splitIdEdit), scene = ReadField(m_splitSceneEdit);
  // Scene 0 would ask for a split before the first scene: refused like any bad field.
  if (id < 1 || id > table.header.ids || scene < 1 || scene > table.header.scenes) {
    BadInput();
    return;
  }
  {
    PlatformLockHold hold(FgDrawLock());
    // Only a split that succeeds adds a row, for the ID now at the end. ID 2 at scene 5 is passed
    // on as 1 and 4.
    if (SplitTrack(int32_t(id - 1), int32_t(scene - 1))) AppendIdItem(trackCount - 1);
  }
  RefreshTrackData();
  ProcessAgain();
}

void CLfTrack2d::ConcatIds()
{
  const uint64_t a = ReadField(m_concatId1Edit), b = ReadField(m_concatId2Edit);
  // Joining an ID to itself is dropped without a message, and before the range check.
  if (a == b) return;
  if (a < 1 || a > table.header.ids || b < 1 || b > table.header.ids) {
    BadInput();
    return;
  }
  {
    PlatformLockHold hold(FgDrawLock());
    // The merge runs whatever the list holds; the row and the selection are adjusted only when it
    // succeeded, as one ID fewer is left.
    if (MergeTracks(int32_t(a - 1), int32_t(b - 1)) && m_idList.m_count > 1) {
      m_idList.RemoveItem(m_idList.m_count - 1);
      if (m_selected >= trackCount) m_selected = trackCount - 1;
    }
  }
  RefreshTrackData();
  ProcessAgain();
}

// ---- track files ------------------------------------------------------------------------------

int32_t CLfTrack2d::LoadP2dPath(const char* path)
{
  int32_t ok;
  // Taken with the load: a run's Process writes the table's calibration (and its error) when
  // the filter's calibration changed.
  P2dCalibration c{};
  bool version = false;
  {
    PlatformLockHold hold(FgDrawLock());
    ok = LoadTracks(path);
    c = table.calibration;
    version = table.error == P2dErrorVersion;
    if (ok) {
      // The rows of the previous tracks go first, so that the list is built anew for the loaded
      // IDs.
      ResetIdList();
      // Room for every ID at once: a file may bring a million of them, and the list would
      // otherwise grow eight items at a time.  Without the room only "ALL" is listed.
      if (trackCount > 0 && m_idList.Reserve(trackCount))
        for (int32_t i = 0; i < trackCount; ++i) AppendIdItem(i);
      m_selected = trackCount > 0 ? 0 : -1;
    }
  }
  if (!ok) {
    FgMessageBox(version ? EditText(m_language, L"未対応のバージョンです", L"unsupported version")
                         : EditText(m_language, L"ロードできませんでした", L"loading failed"),
                 EditText(m_language, L"エラー", L"error"), 1, this);
    return 0;
  }
  // The file's calibration only when it is one the system can use.
  if (m_filterEnabled && m_host && std::isfinite(c.lengthPerPixel) && c.lengthPerPixel > 0.0 &&
      (c.yAxis == 1 || c.yAxis == -1)) {
    // The converted text is owned here and may be null, in which case the unit is passed as empty.
    wchar_t* unit = Utf8ToWide(c.unit);
    m_host->ApplyCalibration(c.lengthPerPixel, c.yAxis, unit ? unit : L"");
    free(unit);
  }
  CFgUICtrl::Redraw();
  RefreshTrackData();
  ProcessAgain();
  return 1;
}

int32_t CLfTrack2d::SaveP2dPath(const char* path)
{
  int32_t ok;
  {
    PlatformLockHold hold(FgDrawLock());
    // Cleared right before the save, so the message below can only carry this save's reason.
    SafeFileClearError();
    ok = table.Save(path);
  }
  // With the reason when the file itself refused (read-only, no room for the temporary).
  wchar_t failed[256];
  SafeFileMessage(EditText(m_language, L"セーブできませんでした (write)", L"saving failed (write)"),
                  IsJapanese(m_language), failed, 256);
  FgMessageBox(ok ? EditText(m_language, L"セーブしました", L"saved") : failed,
               ok ? EditText(m_language, L"確認", L"confirmation") : EditText(m_language, L"エラー", L"error"), 1,
               this);
  return ok;
}

void CLfTrack2d::LoadP2d()
{
  wchar_t chosen[1024] = {};
  FileSelectOptions options;
  options.title = EditText(m_language, L"ファイルを選択", L"select file");
  options.startPath = L"temp.p2d";
  options.extensions = L"p2d";
  if (!FgSelectFile(chosen, 1024, &options, this)) return;
  // The converted path is owned here and freed on every way out once it exists.
  char* path = WideToAnsi(chosen);
  if (!path) {
    // A name without an exact byte form would name another file: not loaded, as the other
    // loads report it.
    FgMessageBox(EditText(m_language, L"ロードできませんでした", L"loading failed"),
                 EditText(m_language, L"エラー", L"error"), 1, this);
    return;
  }
  LoadP2dPath(path);
  free(path);
}

void CLfTrack2d::SaveP2d()
{
  wchar_t chosen[1024] = {};
  FileSelectOptions options;
  options.title = EditText(m_language, L"保存するファイル名を選択", L"select file name to save");
  options.startPath = L"temp.p2d";
  options.extensions = L"p2d";
  if (!FgSelectFile(chosen, 1024, &options, this)) return;
  char* path = WideToAnsi(chosen);
  if (!path) {
    // A name without an exact byte form would name another file: not saved, as the other
    // saves report it.
    FgMessageBox(EditText(m_language, L"セーブできませんでした", L"saving failed"),
                 EditText(m_language, L"エラー", L"error"), 1, this);
    return;
  }
  // Only an answer of 1 overwrites; any other leaves the existing file untouched.
  if (chosen[0] && MediaFileExists(chosen) &&
      FgMessageBox(EditText(m_language, L"上書き保存しますか？", L"Do you want to overwrite it?"),
                   EditText(m_language, L"確認", L"confirmation"), 0, this) != 1) {
    free(path);
    return;
  }
  SaveP2dPath(path);
  free(path);
}

// A plain click fills the erase and split fields and the first ID to join, a click with shift only
// the second ID. One of each therefore prepares ConcatIds without typing.
void CLfTrack2d::FillEditFields(int32_t x, int32_t y, bool shift)
{
  int32_t first, last;
  const int32_t id = FindNearestId(x, y, &first, &last);
  if (id < 0) return;
  if (shift) {
    SetField(m_concatId2Edit, id + 1);
  } else {
    SetField(m_eraseIdEdit, id + 1);
    SetField(m_splitIdEdit, id + 1);
    SetField(m_concatId1Edit, id + 1);
    // With no scene found the old range stays in the fields instead of a -1.
    if (first >= 0) {
      SetField(m_eraseFromEdit, first);
      SetField(m_eraseToEdit, last);
    }
    // An ID was found, so m_host is set: FindNearestId returns -1 without it.
    SetField(m_splitSceneEdit, int64_t(m_host->GetCurrentScene()) + 1);
  }
  CFgUICtrl::Redraw();
}
