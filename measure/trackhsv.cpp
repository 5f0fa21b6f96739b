// trackhsv.cpp - the colour tracker (window test, binarisation, island choice, preview)
// and its panel (layout, bars, picking with undo).
// Inside: window and tint - CTrackHSV - panel construction and layout - panel values and
//         undo - panel operations - panel callbacks
#include "measure/trackhsv.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "app/filter.h"
#include "core/colour.h"
#include "core/imgbuff.h"
#include "engine/islands.h"
#include "engine/morphology.h"
#include "engine/range.h"
#include "engine/small_islands.h"
#include "filters/common/scaffold.h"
#include "measure/track_alloc.h"
#include "toolkit/screen.h"

// ---- window and tint --------------------------------------------------------------------

bool ColourWindowContains(const ColourWindow& w, uint16_t h, uint16_t s, uint16_t v)
{
  // Both ends of each range count as inside. A range whose low end lies above its high end admits
  // nothing.
  if (v < w.valLow || v > w.valHigh || s < w.satLow || s > w.satHigh) return false;
  // This case must be caught before the ends are computed: at 32768 both ends wrap to the same
  // value (hue 0 gives 32768 and 32768), and the test below would admit a single hue instead of
  // all of them.
  if (w.halfWidth >= 32768) return true;
  // The casts wrap modulo 65536, which is how the window crosses 0. Hue 100 with half width 300
  // gives low 65336 and high 400; low is then above high, so a hue passes at or above 65336 or at
  // or below 400.
  const uint16_t low = uint16_t(w.hue - w.halfWidth);
  const uint16_t high = uint16_t(w.hue + w.halfWidth);
  return low <= high ? (h >= low && h <= high) : (h >= low || h <= high);
}

void TintPixel(CImgBuff* picture, int32_t x, int32_t y, const uint8_t c[3], const uint8_t tint[3])
{
  // Squares of 4 x 4 pixels alternate: at y 0, x 0 to 3 is light and x 4 to 7 is dark.
  const bool light = ((x / 4 + y / 4) & 1) == 0;
  const bool black = tint[0] == 0 && tint[1] == 0 && tint[2] == 0;
  uint8_t out[3];
  // Only whether a tint channel is zero matters, not its strength: 1 and 255 give the same result.
  // With a channel value of 200 and a non-zero tint, a light square yields (200 + 192) / 2 = 196
  // and a dark one (200 + 64) / 2 = 132.
  for (int i = 0; i < 3; ++i) {
    // A black tint would vanish on dark pictures: it is drawn as a gray checkerboard.
    const int t = black ? (light ? 127 : 0) : tint[i] ? (light ? 192 : 64) : 0;
    out[i] = uint8_t((c[i] + t) / 2);
  }
  picture->SetRGB8(x, y, out[0], out[1], out[2]);
}

void TintOutsideWindow(CImgBuff* picture, const ColourWindow& window, const uint8_t tint[3])
{
  if (!picture || !picture->Pixels()) return;
  const C_ImgBuff* rec = picture->record;
  for (int32_t y = 0; y < picture->Height(); ++y) {
    for (int32_t x = 0; x < picture->Width(); ++x) {
      uint16_t h, s, v;
      // Each pixel is read before it is overwritten and no neighbour is consulted, so the picture
      // can be changed in place.
      rec->GetHSV16(x, y, &h, &s, &v);
      if (ColourWindowContains(window, h, s, v)) continue;
      uint16_t r, g, b;
      Hsv16ToRgb16(h, s, v, &r, &g, &b);
      const uint8_t c[3] = {uint8_t(r >> 8), uint8_t(g >> 8), uint8_t(b >> 8)};
      TintPixel(picture, x, y, c, tint);
    }
  }
}

// ---- CTrackHSV ----------------------------------------------------------------------------

CTrackHSV::CTrackHSV() { kind = TrackKindColour; }
CTrackHSV::~CTrackHSV() = default;
// The source's window is read through GetWindow, under the source's lock; the copy starts with a
// lock of its own.
CTrackHSV::CTrackHSV(const CTrackHSV& other) : CTrack(other), m_window(other.GetWindow()) {}

// Answers null when the object cannot be allocated, so a caller has to test the result.
CTrack* CTrackHSV::Clone() const { return new (std::nothrow) CTrackHSV(*this); }

ColourWindow CTrackHSV::GetWindow() const
{
  PlatformLockHold hold(m_lock);
  return m_window;
}

void CTrackHSV::SetWindow(const ColourWindow& window)
{
  PlatformLockHold hold(m_lock);
  m_window = window;
}

TrackBinarySettings CTrackHSV::Settings() const
{
  // The owner's chain run writes the connectivity (see track.h).
  PlatformLockHold hold(FgDrawLock());
  // The settings are copied while the lock is held, so callers work on their own copy and the slow
  // image steps run after this lock is released.
  return owner ? owner->binary : TrackBinarySettings{};
}

// The window comes in as a parameter and m_window is never read here, so the method takes no lock:
// Locate calls it with m_lock held, DrawPreview with a copy. A result of 1 means the steps ran,
// not that any object is left.
int32_t CTrackHSV::Binarize(CImgBuff* crop, const ColourWindow& w, const TrackBinarySettings& s) const
{
  if (!crop || !crop->Pixels()) return 0;
  if (!ExtractHsvRange(crop, w.hue, w.halfWidth, w.satLow, w.satHigh, w.valLow, w.valHigh, 0, 1, 1, nullptr))
    return 0;
  // Holes are filled before the size filter, so an island is judged by its area with the holes
  // closed.
  if (s.holeFill) FillHoles(crop, s.connect, 1, nullptr);
  int64_t lower = 0, upper = 0;
  // A 200 x 100 box gives bounds of 200 and 10000 pixels. The upper bound is kept at 1 or more
  // because 0 would switch it off: a 1 x 1 box has area / 2 = 0.
  if (s.noiseAuto) {
    // From the target's box, not the crop, which is smaller at the picture's edge.
    const int64_t area = int64_t(this->w) * int64_t(this->h);
    lower = area / 100;
    upper = std::max<int64_t>(area / 2, 1);
  } else {
    // A bound that is not enabled becomes 0, which means no bound; with both at 0 the size filter
    // is skipped altogether.
    lower = s.noiseEnableL ? s.noiseL : 0;
    upper = s.noiseEnableH ? s.noiseH : 0;
  }
  // A bound below 0 (a hand-edited pack) means no bound; one beyond 32 bits can never be met
  // by a crop, whose pixel count stays below 2^31.
  lower = std::clamp<int64_t>(lower, 0, INT32_MAX);
  // After the clamp both bounds fit the narrower types they are cast to in the call below.
  upper = std::clamp<int64_t>(upper, 0, INT32_MAX);
  if (lower > 0 || upper > 0) RemoveSmallIslands(crop, uint32_t(lower), int32_t(upper), s.connect, 1, nullptr);
  if (s.windowCut) WindowCutClearBorder(crop, 1, 1, 1, 1, s.connect, 1, nullptr);
  return 1;
}

// Answers 1 and writes the position only when an island was chosen; otherwise x and y keep their
// old values. Either pointer may be null. The crop is left binarised, so a caller that still needs
// its colours must keep a copy.
int32_t CTrackHSV::Locate(CImgBuff* crop, double* x, double* y)
{
  if (!crop || !crop->Pixels()) return 0;
  const int32_t W = crop->Width(), H = crop->Height();
  // Fetched before m_lock is taken, so the lock inside Settings is already released and this
  // method does not nest the two.
  const TrackBinarySettings s = Settings();
  {
    // Held through the whole binarisation, so a SetWindow from elsewhere waits until it is done.
    PlatformLockHold hold(m_lock);
    if (!Binarize(crop, m_window, s)) return 0;
  }
  IslandParams params = {crop, 1, s.connect, 0, 1, 1.0, 1, nullptr, nullptr};
  // The first call, without a record buffer, only supplies the count that sizes the allocation;
  // the second call fills the records.
  const int32_t count = ExtractIslands(&params, nullptr, nullptr, 0, nullptr);
  if (count < 1) return 0;
  auto* records = static_cast<IslandRecord*>(TrackAlloc(size_t(count) * sizeof(IslandRecord)));
  if (!records) return 0;
  // The smaller of the two counts keeps the loops below inside the allocated records.
  const int32_t measured = std::min(count, ExtractIslands(&params, nullptr, records, count, nullptr));
  // Stays -1 when several islands remain and multiSelect is neither 1 nor 2: the target then
  // counts as not found rather than being guessed.
  int32_t chosen = -1;
  if (measured == 1) {
    chosen = 0;
  } else if (measured > 1 && s.multiSelect == 1) {
    // Squared distances order the islands just as real ones would, so no root is needed. In a 40 x
    // 40 crop the centre is (20, 20): an island at (18, 20) scores 4 and wins over one at (20, 26)
    // with 36.
    const double cx = W * 0.5, cy = H * 0.5;
    double best = 0.0;
    for (int32_t i = 0; i < measured; ++i) {
      const double dx = records[i].gravityX - cx, dy = records[i].gravityY - cy;
      const double d = dx * dx + dy * dy;
      if (chosen < 0 || d < best) {  // strictly nearer: the first of equals stays
        chosen = i;
        best = d;
      }
    }
  } else if (measured > 1 && s.multiSelect == 2) {
    // The largest area wins; the comparison is strict, so the first of equals stays.
    for (int32_t i = 0; i < measured; ++i)
      if (chosen < 0 || records[i].area > records[chosen].area) chosen = i;
  }
  int32_t found = 0;
  if (chosen >= 0) {
    if (x) *x = records[chosen].gravityX;
    if (y) *y = records[chosen].gravityY;
    found = 1;
  }
  free(records);
  return found;
}

void CTrackHSV::DrawPreview(CImgBuff* crop)
{
  if (!crop || !crop->Pixels()) return;
  const TrackBinarySettings s = Settings();
  // A target without an owner is previewed in white.
  const uint8_t tint[3] = {owner ? owner->colourR : uint8_t(255), owner ? owner->colourG : uint8_t(255),
                           owner ? owner->colourB : uint8_t(255)};
  const ColourWindow window = GetWindow();
  // With the preview setting off, only the bare colour window is shown, without hole filling,
  // noise limits or border cut.
  if (!s.preview) {
    TintOutsideWindow(crop, window, tint);
    return;
  }
  CImgBuff binary;
  // Binarize overwrites its picture, while the blend below still needs the original colours, so
  // the steps run on a copy.
  binary.CopyFrom(*crop);
  // If the copy has no pixels or the window is refused, the crop stays untinted.
  if (!binary.Pixels() || !Binarize(&binary, window, s)) return;
  const C_ImgBuff* src = crop->record;
  const C_ImgBuff* bin = binary.record;
  for (int32_t y = 0; y < crop->Height(); ++y) {
    for (int32_t x = 0; x < crop->Width(); ++x) {
      uint16_t g;
      bin->GetGray16(x, y, &g);
      if (g == 0) continue;  // an object after every step
      uint8_t c[3];
      src->GetRGB8(x, y, &c[0], &c[1], &c[2]);
      TintPixel(crop, x, y, c, tint);
    }
  }
}

// ---- panel construction and layout ----------------------------------------------------------

CPanelHSV::CPanelHSV()
{
  m_hueBar.m_kind = FgBarHorizontal;
  m_hueBar.SetRange(0, 65535, 1, 0);
  m_widthBar.m_kind = FgBarHorizontal;
  // The range ends at 32768, the half width that admits every hue, and the bar starts there to
  // agree with the default window.
  m_widthBar.SetRange(0, 32768, 1, 32768);
  for (CFgUIRangeBar* bar : {&m_satBar, &m_valBar}) {
    bar->m_kind = FgBarHorizontal;
    bar->m_minimum = 0;
    bar->m_maximum = 65535;
    bar->m_low = 0;
    bar->m_high = 65535;
    bar->m_user = this;
  }
  // The handlers are static and cast the user pointer back to CPanelHSV, so each control needs
  // m_user set to this panel; the two range bars got theirs in the loop above.
  m_hueBar.m_callback = OnHueBar;
  m_hueBar.m_user = this;
  m_widthBar.m_callback = OnWidthBar;
  m_widthBar.m_user = this;
  m_satBar.m_callback = OnSatBar;
  m_valBar.m_callback = OnValBar;
  m_setBox.m_callback = OnSetBox;
  m_setBox.m_user = this;
  m_addBox.m_callback = OnAddBox;
  m_addBox.m_user = this;
  m_option.m_callback = OnOption;
  m_option.m_user = this;
  CFgUIObj* controls[] = {&m_option, &m_hueLabel, &m_widthLabel, &m_satLabel, &m_valLabel, &m_hueBar,
                          &m_widthBar, &m_satBar, &m_valBar, &m_setBox, &m_addBox};
  // The controls stay hidden until Build is called with show set.
  for (CFgUIObj* c : controls) c->m_visible = 0;
}

CPanelHSV::~CPanelHSV() { ClearUndo(); }

void CPanelHSV::Attach(CFgUIDialog* host)
{
  if (!host) return;
  m_host = host;
  CFgUIObj* controls[] = {&m_option, &m_hueLabel, &m_widthLabel, &m_satLabel, &m_valLabel, &m_hueBar,
                          &m_widthBar, &m_satBar, &m_valBar, &m_setBox, &m_addBox};
  for (CFgUIObj* c : controls) host->AddChild(c);
}

void CPanelHSV::Build(int32_t show, int32_t x0, int32_t y0, int32_t x1, int32_t, const wchar_t* language)
{
  CFgUIObj* controls[] = {&m_option, &m_hueLabel, &m_widthLabel, &m_satLabel, &m_valLabel, &m_hueBar,
                          &m_widthBar, &m_satBar, &m_valBar, &m_setBox, &m_addBox};
  // Hiding leaves texts and rectangles alone; a later call with show set lays everything out
  // again.
  if (!show) {
    for (CFgUIObj* c : controls) c->Show(0);
    return;
  }
  const int32_t ja = IsJapanese(language);
  struct Item {
    CFgUIObj* control;
    wchar_t* text;  // null: no text
    const wchar_t *ja, *en;
    int32_t xJa, yJa, wJa, xEn, yEn, wEn;
  } items[] = {
      {&m_hueLabel, m_hueLabel.m_text, L"色相(中心)", L"H center", 8, 8, 72, 8, 8, 56},
      {&m_widthLabel, m_widthLabel.m_text, L"色相(幅)", L"H width", 8, 28, 56, 9, 28, 48},
      {&m_satLabel, m_satLabel.m_text, L"彩度", L"S", 8, 48, 32, 9, 48, 8},
      {&m_valLabel, m_valLabel.m_text, L"輝度", L"V", 8, 68, 32, 8, 68, 8},
      {&m_option, m_option.m_text, L"オプション", L"OPTION", 8, 96, 80, 8, 96, 64},
      {&m_setBox, m_setBox.m_text, L"色選択", L"color set", 96, 96, 96, 80, 96, 96},
      {&m_addBox, m_addBox.m_text, L"色追加", L"color add", 176, 96, 96, 174, 96, 96},
  };
  for (const Item& it : items) {
    FgSetWidgetText(it.text, ja ? it.ja : it.en);
    it.control->SetRect(x0 + (ja ? it.xJa : it.xEn), y0 + (ja ? it.yJa : it.yEn), ja ? it.wJa : it.wEn, 20);
  }
  // The subtraction is done in 64 bits so that extreme coordinates cannot overflow. In English, x0
  // = 10 and x1 = 400 give a width of 302: the bars run from 90 to 392, which leaves a margin of
  // 8.
  const int64_t W = int64_t(x1) - x0 - (ja ? 104 : 88);
  // When the panel is too narrow the bars keep their previous rectangles, yet they are still shown
  // below.
  if (W >= 1 && W <= INT32_MAX) {
    const int32_t bx = x0 + (ja ? 96 : 80);
    m_hueBar.SetRect(bx, y0 + 8, int32_t(W), 20);
    m_widthBar.SetRect(bx, y0 + 28, int32_t(W), 20);
    m_satBar.SetRect(bx, y0 + 48, int32_t(W), 20);
    m_valBar.SetRect(bx, y0 + 68, int32_t(W), 20);
  }
  for (CFgUIObj* c : controls) c->Show(1);
}

// ---- panel values and undo ------------------------------------------------------------------

ColourWindow CPanelHSV::GetWindow() const
{
  PlatformLockHold hold(m_lock);
  return m_window;
}

void CPanelHSV::SetWindowValues(const ColourWindow& window)
{
  PlatformLockHold hold(m_lock);
  m_window = window;
}

void CPanelHSV::MoveBars(const ColourWindow& w)
{
  // The fields are assigned directly, so no bar handler runs and picking is not ended. A value the
  // bar refuses leaves that bar where it was, although the window keeps the value.
  if (m_hueBar.IsValidPosition(w.hue)) m_hueBar.m_position = w.hue;
  if (m_widthBar.IsValidPosition(w.halfWidth)) m_widthBar.m_position = w.halfWidth;
  if (m_satBar.IsValid(w.satLow, w.satHigh)) {
    m_satBar.m_low = w.satLow;
    m_satBar.m_high = w.satHigh;
  }
  if (m_valBar.IsValid(w.valLow, w.valHigh)) {
    m_valBar.m_low = w.valLow;
    m_valBar.m_high = w.valHigh;
  }
}

void CPanelHSV::PushUndo(const ColourWindow& window)
{
  // Without memory the pick goes on without an undo step.
  auto* grown = static_cast<ColourWindow*>(TrackRealloc(m_undo, size_t(m_undoCount + 1) * sizeof(ColourWindow)));
  if (!grown) return;
  // The member is replaced only after the growth succeeded, so a failure leaves the existing list
  // and its count in place.
  m_undo = grown;
  m_undo[m_undoCount++] = window;
}

int32_t CPanelHSV::PopUndo(ColourWindow* window)
{
  // On an empty list the caller's window is not written.
  if (m_undoCount == 0) return 0;
  *window = m_undo[--m_undoCount];
  // The entry has already been copied out, so the block can be released with the last step. Until
  // then it keeps its size, and the next push resizes it to the count it needs.
  if (m_undoCount == 0) ClearUndo();
  return 1;
}

void CPanelHSV::ClearUndo()
{
  // Freeing null is harmless, so this may be called repeatedly. Pointer and count are reset
  // together, because the next push grows from whatever they say.
  free(m_undo);
  m_undo = nullptr;
  m_undoCount = 0;
}

void CPanelHSV::RedrawHost()
{
  if (m_host) m_host->Redraw();
}

void CPanelHSV::Changed()
{
  if (m_onChange) m_onChange(m_changeUser, this);
}

// ---- panel operations -------------------------------------------------------------------

void CPanelHSV::DrawPreview(CImgBuff* picture) { TintOutsideWindow(picture, GetWindow(), m_tint); }

CTrack* CPanelHSV::CreateTrack()
{
  auto* track = new (std::nothrow) CTrackHSV;
  if (track) track->SetWindow(GetWindow());
  return track;
}

void CPanelHSV::LoadFromTrack(CTrack* target)
{
  // The kind test is what makes the downcast below valid; a target of another kind is ignored.
  if (!target || target->kind != TrackKindColour) return;
  const ColourWindow w = static_cast<CTrackHSV*>(target)->GetWindow();
  // Values and bars follow the target, but Changed is not called, so the owner gets no
  // notification from a load.
  SetWindowValues(w);
  MoveBars(w);
  RedrawHost();
}

void CPanelHSV::StoreToTrack(CTrack* target)
{
  if (!target || target->kind != TrackKindColour) return;
  static_cast<CTrackHSV*>(target)->SetWindow(GetWindow());
}

void CPanelHSV::ResetPicking()
{
  // Ends picking and drops its history; the window values and m_pickMode stay as they are.
  m_setBox.m_checked = 0;
  m_addBox.m_checked = 0;
  m_pickPending = 0;
  ClearUndo();
}

int32_t CPanelHSV::OnProcess(CImgBuff* picture, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, int32_t, int32_t)
{
  // Tested before the pending flag is taken, so a run without a picture does not use up the pick.
  if (!picture || !picture->Pixels()) return 1;
  // Taken once: a run that was already under way when the pick came takes it, and the run
  // the UI thread waits for then finds none (a pick taken twice would leave two undo steps).
  if (!m_pickPending.exchange(0)) return 1;
  const int64_t px = m_pickX.load(), py = m_pickY.load();
  // The box is clipped to the picture itself: clipping to the size of a processing
  // rectangle that does not start at 0, 0 would cut it short or empty it.
  const int64_t x0 = std::max<int64_t>(px - 2, 0), y0 = std::max<int64_t>(py - 2, 0);
  // The box is at most 5 x 5 pixels around the point. In a picture 100 wide, px = 1 gives columns
  // 0 to 3, while px = 105 gives 103 to 99: empty, so the pick ends without an undo step or a
  // change of mode.
  const int64_t x1 = std::min<int64_t>(px + 2, picture->Width() - 1);
  const int64_t y1 = std::min<int64_t>(py + 2, picture->Height() - 1);
  if (x0 > x1 || y0 > y1) return 1;
  const C_ImgBuff* rec = picture->record;
  const ColourWindow before = GetWindow();
  ColourWindow w = before;
  // A fresh set starts from one pixel of the box with zero hue width, because the loop below only
  // ever widens: starting from the old window could never narrow it. In add mode the old window is
  // the start.
  if (m_pickMode == 0) {
    uint16_t h, s, v;
    rec->GetHSV16(int32_t(x0), int32_t(y0), &h, &s, &v);
    w = {h, 0, s, s, v, v};
  }
  for (int64_t y = y0; y <= y1; ++y) {
    for (int64_t x = x0; x <= x1; ++x) {
      uint16_t h, s, v;
      rec->GetHSV16(int32_t(x), int32_t(y), &h, &s, &v);
      // Each call continues from the interval the previous pixel left, so centre and half width
      // move together.
      AdjustHueInterval(w.hue, w.halfWidth, h, &w.hue, &w.halfWidth);
      w.satLow = std::min(w.satLow, s);
      w.satHigh = std::max(w.satHigh, s);
      w.valLow = std::min(w.valLow, v);
      w.valHigh = std::max(w.valHigh, v);
    }
  }
  // The UI thread waits for this run (a pick is pending only during its wait), and shows the
  // window values and the mode on the controls when the run is done.
  PushUndo(before);
  SetWindowValues(w);
  // After the first successful set the mode becomes add, so further clicks widen the new window
  // instead of replacing it.
  if (m_pickMode == 0) m_pickMode = 1;
  return 1;
}

// While picking, 0 tells the caller that the panel took the event; the pick itself waits for the
// button's release.
int32_t CPanelHSV::OnLButtonDown(int32_t, int32_t, uint32_t) { return Picking() ? 0 : 1; }

int32_t CPanelHSV::OnLButtonUp(int32_t x, int32_t y)
{
  if (!Picking()) return 1;
  // The point is stored before the flag, so a run that sees the flag set also sees this point.
  m_pickX = x;
  m_pickY = y;
  m_pickPending = 1;
  Changed();  // the owner runs the chain and waits: the pick happens in OnProcess
  // If no run took the pick, it is withdrawn here; otherwise a later run would apply an old click.
  m_pickPending = 0;
  // The worker took the pick into the window values and the mode; the bars and the boxes are
  // this thread's (a pick that did not happen leaves the mode, and so the boxes, as they were).
  MoveBars(GetWindow());
  m_setBox.m_checked = m_pickMode == 0;
  m_addBox.m_checked = m_pickMode == 1;
  RedrawHost();
  return 0;
}

int32_t CPanelHSV::Undo(int32_t moveBars)
{
  if (!Picking()) return 1;
  ColourWindow w;
  // With nothing to undo the event still counts as taken, but nothing is redrawn or reported.
  if (!PopUndo(&w)) return 0;
  SetWindowValues(w);
  if (moveBars) {
    MoveBars(w);
    RedrawHost();
  }
  Changed();
  return 0;
}

int32_t CPanelHSV::OnRButtonDown(int32_t, int32_t) { return Undo(1); }
int32_t CPanelHSV::OnRButtonUp(int32_t, int32_t) { return Undo(0); }

// ---- panel callbacks --------------------------------------------------------------------

void CPanelHSV::EndPickingByBar()
{
  // Outside picking this does nothing, so an ordinary bar movement causes no extra redraw here.
  if (!Picking()) return;
  m_setBox.m_checked = 0;
  m_addBox.m_checked = 0;
  m_pickPending = 0;
  RedrawHost();
}

void CPanelHSV::OnHueBar(CFgUIScrollBar*, void* user, int32_t position)
{
  auto* self = static_cast<CPanelHSV*>(user);
  self->EndPickingByBar();
  ColourWindow w = self->GetWindow();
  // Clamping comes before the narrowing cast: a position of 70000 would otherwise wrap to 4464
  // instead of stopping at 65535.
  w.hue = uint16_t(std::clamp(position, 0, 65535));
  self->SetWindowValues(w);
  self->Changed();
}

void CPanelHSV::OnWidthBar(CFgUIScrollBar*, void* user, int32_t position)
{
  auto* self = static_cast<CPanelHSV*>(user);
  self->EndPickingByBar();
  ColourWindow w = self->GetWindow();
  // Capped at 32768 rather than 65535, since that half width already covers the whole hue circle.
  w.halfWidth = uint16_t(std::clamp(position, 0, 32768));
  self->SetWindowValues(w);
  self->Changed();
}

void CPanelHSV::OnSatBar(CFgUIRangeBar*, void* user, int32_t low, int32_t high)
{
  auto* self = static_cast<CPanelHSV*>(user);
  self->EndPickingByBar();
  ColourWindow w = self->GetWindow();
  w.satLow = uint16_t(std::clamp(low, 0, 65535));
  // The floor is the low end just clamped, so the range cannot be inverted: low 500 with high 300
  // becomes 500 to 500.
  w.satHigh = uint16_t(std::clamp(high, int32_t(w.satLow), 65535));
  self->SetWindowValues(w);
  self->Changed();
}

void CPanelHSV::OnValBar(CFgUIRangeBar*, void* user, int32_t low, int32_t high)
{
  auto* self = static_cast<CPanelHSV*>(user);
  self->EndPickingByBar();
  ColourWindow w = self->GetWindow();
  w.valLow = uint16_t(std::clamp(low, 0, 65535));
  // Same order as for saturation, low end first: low -20 and high 70000 become 0 and 65535.
  w.valHigh = uint16_t(std::clamp(high, int32_t(w.valLow), 65535));
  self->SetWindowValues(w);
  self->Changed();
}

void CPanelHSV::OnSetBox(CFgUIChkButton* box, void* user)
{
  auto* self = static_cast<CPanelHSV*>(user);
  // Unticking the box ends picking and discards the undo steps; the window picked so far stays.
  if (!box->m_checked) {
    self->ClearUndo();
    return;
  }
  self->m_pickMode = 0;
  // The two boxes exclude each other, and m_pickMode has to agree with the one that is ticked.
  self->m_addBox.m_checked = 0;
  // Saved before the reset below, so that undoing can bring back the window from before the box
  // was ticked.
  self->PushUndo(self->GetWindow());
  // The default member values admit every colour, so DrawPreview tints nothing until the first
  // pick narrows the window.
  const ColourWindow whole;
  self->SetWindowValues(whole);
  self->MoveBars(whole);
  self->RedrawHost();
  self->Changed();
}

void CPanelHSV::OnAddBox(CFgUIChkButton* box, void* user)
{
  auto* self = static_cast<CPanelHSV*>(user);
  if (!box->m_checked) {
    self->ClearUndo();
    return;
  }
  // Adding keeps the current window, so there is no undo step to save and no change to report
  // here; OnProcess pushes one with each pick it takes.
  self->m_pickMode = 1;
  self->m_setBox.m_checked = 0;
  self->RedrawHost();
}

void CPanelHSV::OnOption(CFgUIButton*, void* user)
{
  auto* self = static_cast<CPanelHSV*>(user);
  if (self->m_owner) self->m_owner->OpenOptions();
}
