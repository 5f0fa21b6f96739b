// bg_erase.cpp - CLfBgErase: loading the background, the preview, subtraction and object
// extraction, the window's controls and the settings pack.
// Inside: window - rules and callbacks - loading - processing - settings
//
// The background is decoded into a picture of its own outside the filter's lock and swapped
// in under it, so a slow or failed decode never holds up Process (which holds the filter's
// lock for its whole run) and a failure keeps the old background.  Process reads the
// controls' values from the settings copy the callbacks keep, never the controls.
#include "filters/colour_pixel/bg_erase.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <utility>

#include "app/cfgfile.h"
#include "core/imgbuff.h"
#include "engine/subtract.h"
#include "imgio/imgio.h"
#include "toolkit/filesel.h"
#include "toolkit/msgbox.h"
#include "toolkit/screen.h"

// Erases or extracts against a loaded background picture. The callbacks gather the controls'
// values through StoreSettings and then request a run; LoadBackground replaces m_background.
// Process combines both: a ticked preview paints the background itself over the rectangle,
// otherwise selection 0 goes to SubtractBackground and the other one to ExtractObjects. SaveParams
// and LoadParams carry the operation, both bar positions and the mask box through the pack. Code
// that changes a control directly must call StoreSettings afterwards, or Process keeps working
// from the old values.
FilterWindowPlace CLfBgErase::s_classPlace;

namespace {

// Indexed by the tile bar's position, each entry being 1 << index: position 3 gives 8, position 6
// gives 64.
constexpr int32_t kTileSizes[7] = {1, 2, 4, 8, 16, 32, 64};

}  // namespace

// ---------------------------------------------------------------------------------------
// Window
CLfBgErase::CLfBgErase() : CFilterWindow(&s_classPlace) {
  // "画像パス", "選択", "背景減算", "物体抽出", "抽出レベル", "タイルサイズ", "画像確認",
  // "範囲外をマスク"
  m_layoutItems[0] = {&m_pathLabel, L"image path", L"\x753B\x50CF\x30D1\x30B9", 8, 8, 8, 8, 68, 20};
  m_layoutItems[1] = {&m_pathEdit, nullptr, nullptr, 8, 28, 8, 28, 280, 20};
  // Positions come as an English pair, then a Japanese pair. The button ends 8 short of either
  // window width: 296 + 48 = 344 of 352, and 248 + 48 = 296 of 304.
  m_layoutItems[2] = {&m_selectButton, L"SEL", L"\x9078\x629E", 296, 28, 248, 28, 48, 20};
  m_layoutItems[3] = {&m_subtractRadio, L"background subtraction", L"\x80CC\x666F\x6E1B\x7B97",
                      8, 52, 8, 52, 180, 20};
  m_layoutItems[4] = {&m_extractRadio, L"object extraction", L"\x7269\x4F53\x62BD\x51FA", 8, 72,
                      8, 72, 180, 20};
  m_layoutItems[5] = {&m_levelLabel, L"extraction level", L"\x62BD\x51FA\x30EC\x30D9\x30EB", 8,
                      92, 8, 92, 112, 20};
  m_layoutItems[6] = {&m_levelBar, nullptr, nullptr, 128, 92, 104, 92, 216, 20};
  m_layoutItems[7] = {&m_tileLabel, L"tile size", L"\x30BF\x30A4\x30EB\x30B5\x30A4\x30BA", 8,
                      116, 8, 116, 80, 20};
  m_layoutItems[8] = {&m_tileBar, nullptr, nullptr, 128, 116, 104, 116, 216, 20};
  m_layoutItems[9] = {&m_previewCheck, L"preview", L"\x753B\x50CF\x78BA\x8A8D", 196, 52, 112,
                      52, 180, 20};
  m_layoutItems[10] = {&m_maskCheck, L"mask out of range",
                       L"\x7BC4\x56F2\x5916\x3092\x30DE\x30B9\x30AF", 196, 72, 112, 72, 180, 20};
  for (const FilterLayoutItem& item : m_layoutItems) AddChild(item.control);
  // The subtraction radio heads the group, so its index is 0 and extraction is 1. Process, the
  // enable rules and the "erase_type" setting all depend on this order.
  CFgUIChkButton::AddToGroup(&m_subtractRadio, &m_extractRadio);
  CFgUIChkButton::SetGroupSelection(&m_subtractRadio, 0, 0);
  m_levelBar.m_kind = FgBarHorizontal;
  m_levelBar.SetRange(2, 20, 1, 2);
  m_tileBar.m_kind = FgBarHorizontal;
  // Positions are indices into kTileSizes, not sizes. A longer table needs this range, the clamp
  // in TileSize and the bounds in LoadParams changed together.
  m_tileBar.SetRange(0, 6, 1, 0);
  for (CFgUIChkButton* radio : {&m_subtractRadio, &m_extractRadio}) {
    radio->m_callback = &CLfBgErase::OnRadio;
    radio->m_user = this;
  }
  for (CFgUIChkButton* box : {&m_previewCheck, &m_maskCheck}) {
    box->m_callback = &CLfBgErase::OnCheck;
    box->m_user = this;
  }
  for (CFgUIScrollBar* bar : {&m_levelBar, &m_tileBar}) {
    bar->m_callback = &CLfBgErase::OnBar;
    bar->m_user = this;
  }
  m_selectButton.m_callback = &CLfBgErase::OnSelect;
  m_selectButton.m_user = this;
  m_pathEdit.OnFocusLost = &CLfBgErase::OnPathLeft;
  m_pathEdit.CallbackArg = this;
  m_layout = {m_layoutItems, 11, 352, 144, 304, 144, nullptr, 0};
  ApplyFilterLayout(m_layout, m_language, nullptr, nullptr);
  ApplyEnableRules();
  // Comes last, when selection and bars have their starting values, so a run before the first
  // callback already works from what the window shows.
  StoreSettings();
}

CLfBgErase::~CLfBgErase() = default;

const wchar_t* CLfBgErase::GetName(const wchar_t* language) {
  // "背景除去/マスク"
  return IsJapanese(language) ? L"\x80CC\x666F\x9664\x53BB/\x30DE\x30B9\x30AF"
                              : L"Background removal";
}

int32_t CLfBgErase::TileSize() const {
  // Keeps the table access in bounds whatever the bar holds: a position of 9 would read entry 6,
  // which is 64.
  int32_t i = std::clamp(m_tileBar.m_position, 0, 6);
  return kTileSizes[i];
}

void CLfBgErase::StoreSettings() {
  // Filled completely before Update, so the stored copy is replaced in one step and a run cannot
  // pick up a new level with an old tile size.
  Settings s;
  s.preview = m_previewCheck.m_checked != 0;
  s.mask = m_maskCheck.m_checked != 0;
  s.type = EraseType();
  s.level = double(m_levelBar.m_position);
  s.tile = TileSize();
  m_settings.Update([&](Settings& stored) { stored = s; });
}

void CLfBgErase::BackgroundSize(int32_t* width, int32_t* height) {
  // Both values are read under one hold, so a background swapped in meanwhile cannot give the
  // width of one picture with the height of another. Either pointer may be null.
  PlatformLockHold own(m_lock);
  if (width) *width = m_background.Width();
  if (height) *height = m_background.Height();
}

// ---------------------------------------------------------------------------------------
// Rules and callbacks
void CLfBgErase::ApplyEnableRules() {
  // Level and tile size reach only ExtractObjects, so their controls are live only while
  // extraction is selected.
  const int32_t on = CFgUIChkButton::GetGroupSelection(&m_subtractRadio) != 0;
  SetControlEnabled(&m_levelLabel, on);
  SetControlEnabled(&m_levelBar, on);
  SetControlEnabled(&m_tileLabel, on);
  SetControlEnabled(&m_tileBar, on);
}

void CLfBgErase::OnRadio(CFgUIChkButton*, void* user) {
  auto* self = static_cast<CLfBgErase*>(user);
  self->ApplyEnableRules();
  self->StoreSettings();
  if (self->m_window) self->CFgUICtrl::Redraw();
  RequestIfEnabled(self, 0);
}

void CLfBgErase::OnCheck(CFgUIChkButton*, void* user) {
  auto* self = static_cast<CLfBgErase*>(user);
  // No enable rule depends on these two boxes, so storing the values is enough before the run.
  self->StoreSettings();
  RequestIfEnabled(self, 0);
}

void CLfBgErase::OnBar(CFgUIScrollBar*, void* user, int32_t) {
  auto* self = static_cast<CLfBgErase*>(user);
  self->StoreSettings();
  // Subtraction uses neither bar, so moving one then changes no result and no run is requested.
  // The value is stored all the same and applies once extraction is selected.
  if (self->EraseType() == 1) RequestIfEnabled(self, 1);
}

void CLfBgErase::OnPathLeft(CFgUIEdit* edit, void* user) {
  auto* self = static_cast<CLfBgErase*>(user);
  self->LoadBackground(edit->GetText());
  RequestIfEnabled(self, 0);
}

void CLfBgErase::OnSelect(CFgUIButton*, void* user) {
  static_cast<CLfBgErase*>(user)->SelectBackgroundImage();
}

void CLfBgErase::SelectBackgroundImage() {
  const int32_t jp = IsJapanese(m_language);
  wchar_t path[1024] = {0};
  FileSelectOptions options;
  options.title = jp ? L"\x30D5\x30A1\x30A4\x30EB\x3092\x9078\x629E" : L"select file";  // "ファイルを選択"
  options.extensions = ImageOpenExtensions();
  // A cancelled dialog or an empty path returns before anything is touched: edit text and
  // background stay as they were.
  if (FgSelectFile(path, 1023, &options, this) != 1 || !path[0]) return;
  m_pathEdit.SetLine(0, path);
  if (m_window) CFgUICtrl::Redraw();
  LoadBackground(path);
  RequestIfEnabled(this, 0);
}

// ---------------------------------------------------------------------------------------
// Loading
int32_t CLfBgErase::LoadBackground(const wchar_t* path) {
  // An empty path is not an error: leaving the edit blank shows no message and keeps the current
  // background.
  if (!path || !path[0]) return 0;
  CImgBuff loaded;
  // Success also requires a picture with a format, so a decode that reports 1 but delivers nothing
  // cannot replace the background.
  int32_t ok = LoadImageFile(&loaded, path, nullptr, nullptr) == 1 && loaded.Format() != 0;
  if (ok) {
    PlatformLockHold own(m_lock);
    C_ImgBuff* a = m_background.record;
    C_ImgBuff* b = loaded.record;
    // Exchanging the fields moves the pixels without copying them, which keeps the hold short. The
    // previous background ends up in the local picture and goes with it when the function returns,
    // after the lock is released.
    std::swap(a->format, b->format);
    std::swap(a->width, b->width);
    std::swap(a->height, b->height);
    std::swap(a->pixels, b->pixels);
  }
  // The lock is no longer held here, so a message waiting for the user does not stall Process.
  if (!ok) {
    const int32_t jp = IsJapanese(m_language);
    // "ロードできませんでした", "エラー"
    FgMessageBox(jp ? L"\x30ED\x30FC\x30C9\x3067\x304D\x307E\x305B\x3093\x3067\x3057\x305F"
                    : L"loading failed",
                 jp ? L"\x30A8\x30E9\x30FC" : L"error", 1, m_window ? this : nullptr);
  }
  return ok;
}

// ---------------------------------------------------------------------------------------
// Processing
void CLfBgErase::Process(CImgBuff* picture, uint64_t, int64_t x, int64_t y, int64_t width,
                         int64_t height, uint32_t, uint32_t background) {
  if (!picture || picture->Format() == ImgFormatNone) return;
  const Settings s = m_settings.Snapshot();
  const int32_t preview = s.preview, mask = s.mask, type = s.type, tile = s.tile;
  const double level = s.level;
  RoiRect roi = ChainRectToRoi(x, y, width, height);
  // Held to the end of the run, because the preview loop and both engine calls read m_background,
  // whose pixels LoadBackground could otherwise exchange midway.
  PlatformLockHold own(m_lock);
  if (preview) {
    // Only the part of the rectangle on the frame: a huge rectangle costs nothing extra.
    if (NormalizeRoi(&roi, picture) != 1) return;
    C_ImgBuff* frame = picture->record;
    const C_ImgBuff* bg = m_background.record;
    // Stands in wherever the background has no pixel: white with the mask ticked, black without.
    const uint16_t fill = mask ? 65535 : 0;
    for (int32_t py = roi.y0; py <= roi.y1; ++py)
      for (int32_t px = roi.x0; px <= roi.x1; ++px) {
        uint16_t r = fill, g = fill, b = fill;
        // The background may be smaller than the frame or not loaded at all. With a 640 x 480
        // background, frame pixel (700, 10) fails the width test and keeps the fill colour; with
        // no background every pixel does.
        if (bg->format && px < bg->width && py < bg->height) bg->GetRGB16(px, py, &r, &g, &b);
        frame->SetRGB16(px, py, r, g, b);
      }
    return;
  }
  // The mask choice matters only to subtraction; level, tile size and the chain's background value
  // only to extraction.
  if (type == 0) SubtractBackground(picture, &m_background, mask, &roi);
  else ExtractObjects(picture, &m_background, int32_t(background), level, tile, &roi);
}

// ---------------------------------------------------------------------------------------
// Settings
void CLfBgErase::SaveParams(CCfgPack* pack) {
  if (!pack) return;
  CImgFilter::SaveParams(pack);
  wchar_t text[32];
  pack->AddItem(L"erase_type", EraseType() == 0 ? L"0" : L"1");
  swprintf(text, 32, L"%ld", long(m_levelBar.m_position));
  pack->AddItem(L"extract_level", text);
  // Stores the bar position, not the size in use: a tile size of 16 is written as "4". The preview
  // box and the image path are not written here.
  swprintf(text, 32, L"%ld", long(m_tileBar.m_position));
  pack->AddItem(L"tile_size", text);
  pack->AddItem(L"default_mask", m_maskCheck.m_checked ? L"1" : L"0");
}

void CLfBgErase::LoadParams(CCfgPack* pack) {
  if (!pack) return;
  CImgFilter::LoadParams(pack);
  int64_t v = 0;
  // Read over the full 32-bit range and then checked, so the cast loses nothing and a value such
  // as 7 leaves the selection alone.
  if (PackReadSigned(pack, L"erase_type", INT32_MIN, INT32_MAX, &v, nullptr) == 1 &&
      (v == 0 || v == 1))
    CFgUIChkButton::SetGroupSelection(&m_subtractRadio, int32_t(v), 0);
  struct Bar {
    const wchar_t* key;
    CFgUIScrollBar* bar;
    int64_t lo, hi;
  } bars[] = {{L"extract_level", &m_levelBar, 2, 20}, {L"tile_size", &m_tileBar, 0, 6}};
  for (const Bar& b : bars) {
    if (PackReadSigned(pack, b.key, INT32_MIN, INT32_MAX, &v, nullptr) != 1) continue;
    // An out-of-range value is skipped rather than clamped: an "extract_level" of 25 leaves the
    // bar where it was.
    if (v < b.lo || v > b.hi || !b.bar->IsValidPosition(v)) continue;
    b.bar->MoveTo(int32_t(v));
  }
  // Compared as exact text, so "01" or "true" leaves the box unchanged.
  if (const CCfgItem* item = pack->FindItem(L"default_mask")) {
    if (!std::wcscmp(item->value, L"1")) m_maskCheck.m_checked = 1;
    else if (!std::wcscmp(item->value, L"0")) m_maskCheck.m_checked = 0;
  }
  // The controls were set directly above, so the enable states and the settings copy are brought
  // into line here. No run is requested.
  ApplyEnableRules();
  StoreSettings();
  if (m_window) CFgUICtrl::Redraw();
}
