// testhost.cpp - the scripted host and the scripted dialogs of the filter tests.
#include "tests/app/testhost.h"

#include <cwchar>
#include <thread>

#include "toolkit/filesel.h"
#include "toolkit/msgbox.h"

// ---------------------------------------------------------------------------------------
// CTestHost
CTestHost::CTestHost() = default;

CTestHost::~CTestHost() {
  // The worker may be calling OnProcessed: it must be gone before this part is.
  Shutdown();
  ClearFrames();
}

// Deletes the owned copies and leaves the list empty. SetStill and SetVideo call it with the chain
// lock held; the destructor calls it without the lock, once Shutdown has returned.
void CTestHost::ClearFrames() {
  for (CImgBuff* f : m_frames) delete f;
  m_frames.clear();
}

// Passes the source's size, bytes per pixel and scene count to the base class. A video of 3 frames
// reports 3 scenes, a still 1, and a source without a format 0 bytes per pixel and 0 scenes.
void CTestHost::TellSource() {
  uint64_t bpp = m_source.Format() ? uint64_t(ImgBytesPerPixel[m_source.Format()]) : 0;
  uint64_t scenes = m_isVideo ? m_frames.size() : (m_source.Format() ? 1 : 0);
  SetImageInfo(uint64_t(m_source.Width()), uint64_t(m_source.Height()), bpp, scenes);
}

void CTestHost::SetStill(const CImgBuff& picture) {
  {
    PlatformLockHold hold(ChainLock());
    ClearFrames();
    m_isVideo = 0;
    m_position = 0;
    m_intervalUs = 0;
    m_source.CopyFrom(picture);
  }
  TellSource();
}

// The list repeats one pointer count times. SetVideo makes a separate copy for each entry, so the
// local frame may go when this returns.
int32_t CTestHost::SetBlankVideo(int32_t count, int32_t width, int32_t height, uint64_t intervalUs) {
  if (count < 1) return 0;
  CImgBuff frame;
  if (frame.Allocate(width, height, ImgFormatGray8) != 1) return 0;
  return SetVideo(std::vector<const CImgBuff*>(size_t(count), &frame), intervalUs);
}

// The copies are made before the lock is taken and before anything is replaced. If one fails,
// those made so far are deleted, 0 is returned and the previous source stays as it was.
int32_t CTestHost::SetVideo(const std::vector<const CImgBuff*>& frames, uint64_t intervalUs) {
  if (frames.empty()) return 0;
  std::vector<CImgBuff*> copies;
  for (const CImgBuff* f : frames) {
    CImgBuff* c = new CImgBuff;
    if (!f || !c->CopyFrom(*f)->Format()) {
      delete c;
      for (CImgBuff* d : copies) delete d;
      return 0;
    }
    copies.push_back(c);
  }
  {
    PlatformLockHold hold(ChainLock());
    ClearFrames();
    // The pointers' ownership passes to m_frames here; ClearFrames deletes them later.
    m_frames = copies;
    m_isVideo = 1;
    m_position = 0;
    m_intervalUs = intervalUs;
    m_source.CopyFrom(*m_frames[0]);
  }
  TellSource();
  return 1;
}

// With first 10 and step 5, position 3 is handed to the chain as scene 25.
void CTestHost::SetPlayRange(uint64_t first, uint64_t step) {
  m_rangeFirst = first;
  m_rangeStep = step;
}

int32_t CTestHost::Reprocess(uint32_t async) {
  // The position is read under the lock it is written under: a test's processed hook asks
  // again from the chain's worker while the test thread changes the source.
  uint64_t scene;
  {
    PlatformLockHold hold(ChainLock());
    if (!m_source.Format()) return 0;
    scene = SceneOf(m_position);
  }
  Request(&m_display, &m_source, scene, int32_t(async));
  return 1;
}

// The finished count and the round are read before the request. Read after it, a run that had
// already ended would be missed, and the wait would spin until another change or stop.
void CTestHost::RequestFramesBackToBack(const std::atomic<int>& stop, const std::atomic<int>* turn) {
  while (!stop) {
    const uint64_t finished = m_processedCount.load();
    const int round = turn ? turn->load() : 0;
    if (!Reprocess(1)) return;
    // Without the chain lock meanwhile: whoever waits for it takes it now.
    while (!stop && m_processedCount.load() == finished) std::this_thread::yield();
    while (!stop && turn && turn->load() == round) std::this_thread::yield();
  }
}

void CTestHost::OnDialogClosed() {
  m_dialogClosedCount++;
  m_redrawCount++;
}

void CTestHost::EnableOnly(uint32_t solo, CImgFilter* filter) {
  m_enableOnlyCalls.emplace_back(solo, filter);
  CFilterCtrl::EnableOnly(solo, filter);
}

// SeekFrame and OpenAsNewImage call Reprocess directly, so they go without this extra OnProcessed.
void CTestHost::RequestProcess(uint32_t async) {
  // The panel shows the frame once more on the calling thread after a waiting request.
  if (Reprocess(async) && !async) OnProcessed();
}

void CTestHost::OnProcessed() {
  {
    // As the main screen uploads the display picture to the view under the chain lock.
    PlatformLockHold hold(ChainLock());
    m_processedCount++;
    m_redrawCount++;
  }
  // Runs after the chain lock's scope has ended, on whichever thread called OnProcessed. A hook
  // that makes a waiting RequestProcess comes back here through it, so it needs its own end
  // condition.
  if (m_onProcessedHook) m_onProcessedHook();
}

void CTestHost::Redraw() {
  m_redrawCount++;
  if (m_onRedraw) m_onRedraw();
}

// Refused seeks are counted too. With 3 frames, positions 0 to 2 are accepted.
int32_t CTestHost::SeekFrame(uint64_t position) {
  m_seekCount++;
  if (!m_isVideo) {
    // A still accepts position 0, and the chain runs on it.
    if (position != 0) return 0;
    Reprocess(0);
    return 1;
  }
  if (position >= m_frames.size()) return 0;
  {
    // Position and picture change under one hold, so Reprocess cannot read the new position while
    // the old picture is still in place.
    PlatformLockHold hold(ChainLock());
    m_position = position;
    CopyPictureReusing(&m_source, m_frames[position]);
  }
  Reprocess(0);
  return 1;
}

// This is the plain position, not the number SceneOf gives the chain.
uint64_t CTestHost::GetCurrentScene() { return m_isVideo ? m_position : 0; }
// Whole milliseconds, the rest cut off: 33366 microseconds give 33.
uint64_t CTestHost::GetSourceFrameTime() { return m_isVideo ? m_intervalUs / 1000 : 0; }
uint64_t CTestHost::GetSourceFrameIntervalUs() { return m_isVideo ? m_intervalUs : 0; }
uint64_t CTestHost::GetSceneFrameStep() { return m_isVideo && m_rangeStep > 0 ? m_rangeStep : 1; }
uint64_t CTestHost::GetPlaybackInterval() { return m_playbackMs; }
void CTestHost::EnableImageInput(uint32_t enable) { m_imageInput = enable != 0; }

void CTestHost::ApplyCalibration(double scale, int32_t axisY, const wchar_t* unit) {
  m_calibrationCount++;
  SetScale(scale, axisY, unit);
  RequestProcess(0);
}

void CTestHost::OpenAsNewImage(CImgBuff* picture) {
  if (!picture) return;
  m_newImageCount++;
  SetStill(*picture);
  Reprocess(0);
}

void CTestHost::OpenResultImage(CImgBuff* picture, uint32_t) { OpenAsNewImage(picture); }

int32_t CTestHost::GetSourceImage(CImgBuff* out) {
  if (!out) return 0;
  PlatformLockHold hold(ChainLock());
  return out->CopyFrom(m_source)->Format() ? 1 : 0;
}

int32_t CTestHost::GetOutputImage(CImgBuff* out) {
  if (!out) return 0;
  PlatformLockHold hold(ChainLock());
  return out->CopyFrom(m_display)->Format() ? 1 : 0;
}

// The quality passes only when the mode is exactly 1, the key interval with any nonzero switch.
// The zeros go into the caller's copy; m_encode keeps its values.
void CTestHost::GetEncodeSettings(MediaWriteOptions* out) {
  if (!out) return;
  *out = m_encode;
  if (m_encodeQualityMode != 1) out->h264QualityPct = 0;
  if (!m_encodeKeySwitch) out->h264KeyInterval = 0;
}

// ---------------------------------------------------------------------------------------
// CScriptedDialogs
namespace {

// The override functions have no object parameter, so they find the live script through this
// pointer.
CScriptedDialogs* g_script = nullptr;

std::wstring Text(const wchar_t* t) { return t ? std::wstring(t) : std::wstring(); }

int32_t ScriptedBox(const wchar_t* text, const wchar_t* caption, int32_t kind, CFgScreen*) {
  if (!g_script) return 0;
  g_script->m_shown.push_back({Text(text), Text(caption), kind});
  if (g_script->m_answers.empty()) return 0;
  int32_t a = g_script->m_answers.front();
  g_script->m_answers.pop_front();
  return a;
}

// A path is used up even when it is refused. An empty one scripts a cancel between other answers,
// and one that leaves no room for the terminator also cancels: a size of 4 takes at most 3
// characters.
int32_t ScriptedChooser(wchar_t* buffer, uint64_t size, const FileSelectOptions* options,
                        CFgScreen*) {
  if (!g_script) return 0;
  g_script->m_asked.push_back({Text(options ? options->title : nullptr),
                               Text(options ? options->startPath : nullptr),
                               Text(options ? options->extensions : nullptr)});
  if (g_script->m_paths.empty()) return 0;
  std::wstring path = g_script->m_paths.front();
  g_script->m_paths.pop_front();
  if (path.empty() || path.size() >= size) return 0;
  wmemcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}

}  // namespace

CScriptedDialogs::CScriptedDialogs() {
  g_script = this;
  FgSetMessageBoxOverride(&ScriptedBox);
  FgSetSelectFileOverride(&ScriptedChooser);
}

CScriptedDialogs::~CScriptedDialogs() {
  FgSetMessageBoxOverride(nullptr);
  FgSetSelectFileOverride(nullptr);
  g_script = nullptr;
}
