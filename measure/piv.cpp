// piv.cpp - the PIV run: the grid plan, the scene walk, one thread per frame pair, and the
// cutting, matching and storing of the cells over the worker pool.  "Fast processing" starts
// each cell's full search from the displacement of the cell matched before it: the same
// vectors as the full search, in every cell.
// Inside: plan - run - pair thread - cells - hierarchical matching
#include "measure/piv.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "app/filterctrl.h"
#include "core/parallel.h"
#include "engine/match.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "toolkit/msgbox.h"
#include "toolkit/screen.h"

namespace {

// One PIV run at a time in the process: the cancel test of the matching reads the running
// instance, and a second run inside the first one's message dispatching would walk the same
// host at the same time.
std::atomic<CLfPiv*> g_running{nullptr};

// The pair thread posts this when its result is set, ending the wait of the UI thread.
constexpr intptr_t kPivPairDone = 0x50495644;  // "PIVD"

}  // namespace

// ---- plan -----------------------------------------------------------------------------

int32_t CLfPiv::CellSize() const
{
  switch (CFgUIChkButton::GetGroupSelection(const_cast<CFgUIChkButton*>(&m_cell8))) {
    case 0: return 8;
    case 1: return 16;
    case 3: return 64;
    default: return 32;
  }
}

int32_t CLfPiv::Method() const
{
  // The hidden method value picks the hierarchical search; otherwise "fast processing".
  if (m_method.m_position == 2) return 2;
  return m_fast.m_checked ? 0 : 1;
}

int32_t CLfPiv::Factor() const
{
  static const int32_t kFactors[3] = {-2, 1, 2};
  const int32_t p = m_search.m_position;
  return p >= 0 && p <= 2 ? kFactors[p] : 1;
}

void CLfPiv::PlanGrid()
{
  const uint64_t w = m_sourceWidth, h = m_sourceHeight;
  const int64_t s = m_planCell;
  if (s >= 1 && w <= uint64_t(INT32_MAX) && h <= uint64_t(INT32_MAX) && w >= uint64_t(s) && h >= uint64_t(s) &&
      w / uint64_t(s) >= 3 && h / uint64_t(s) >= 3) {
    const int32_t nx = int32_t(w / uint64_t(s) - 2), ny = int32_t(h / uint64_t(s) - 2);
    m_planNx = nx;
    m_planNy = ny;
    m_planScenes = m_sceneCount;
    m_planX = int32_t((int64_t(w) - s * nx) / 2);
    m_planY = int32_t((int64_t(h) - s * ny) / 2);
    RedrawHost();
    return;
  }
  // A picture too small for the cell size has no grid: a stale plan of another size would
  // lay cells outside the picture.
  m_planNx = m_planNy = 0;
  m_planX = m_planY = 0;
  RedrawHost();
}

void CLfPiv::OnSourceChanged(uint64_t, uint64_t, uint64_t, uint64_t)
{
  // A run keeps writing the field it walks; its vectors go once it has ended, since they
  // are of the source before this one.
  if (Running()) {
    m_sourceMissed = 1;
    return;
  }
  m_sourceMissed = 0;
  {
    PlatformLockHold hold(FgDrawLock());
    m_field.Clear();
    m_field.TakeTiming(m_host);
    SizeVectorTable();
  }
  // A shown table would keep the last source's numbers on the screen until something
  // else repainted it.
  if (m_table.GetWindow()) m_table.Redraw();
  PlanGrid();
}

void CLfPiv::Process(CImgBuff* picture, uint64_t, int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t)
{
  if (m_walk.Busy()) m_walk.Capture(picture);
  if (m_copyScale != m_scale || m_copyAxisY != m_axisY || wcsncmp(m_copyUnit, m_unit, kPivUnitUnits - 1) != 0) {
    {
      PlatformLockHold hold(FgDrawLock());
      m_copyScale = m_scale;
      m_copyAxisY = m_axisY;
      wcsncpy(m_copyUnit, m_unit, kPivUnitUnits - 1);
      m_copyUnit[kPivUnitUnits - 1] = 0;
    }
    // The speeds scale with the calibration: their columns follow, on the UI thread.
    m_tableUpdate.Post();
  }
}

void CLfPiv::RefitTable(void* tool)
{
  auto* self = static_cast<CLfPiv*>(tool);
  {
    PlatformLockHold hold(FgDrawLock());
    if (!self->Running() && self->m_table.m_cell.m_hasContent) {
      FitFlowTableColumns(&self->m_table.m_cell, self->m_field, kResultColumnWidth);
      self->m_table.m_cell.Layout();
    }
  }
  if (self->m_table.GetWindow()) self->m_table.Redraw();
}

// ---- run ------------------------------------------------------------------------------

uint64_t CLfPiv::RunMemory() const
{
  // The capture and the pair's two pictures of the source's size, the field of every scene,
  // and one record per cell while a pair is computed; the patterns are cut one at a time per
  // worker, a few kilobytes each.
  const uint64_t bytes = m_bytesPerPixel ? m_bytesPerPixel : 1;
  const uint64_t picture = m_sourceWidth * m_sourceHeight * bytes;
  const uint64_t cells = uint64_t(m_planNx > 0 ? m_planNx : 0) * uint64_t(m_planNy > 0 ? m_planNy : 0);
  const uint64_t field = cells * m_sceneCount * (sizeof(FlowVector) + 1) + m_sceneCount;
  return 3 * picture + field + cells * sizeof(PivCellRecord);
}

CFgScreen* CLfPiv::MessageParent() { return GetWindow() ? static_cast<CFgScreen*>(this) : m_dialogParent; }

void CLfPiv::Message(const wchar_t* jp, const wchar_t* en, int32_t error)
{
  const bool ja = IsJapanese(m_language);
  const wchar_t* caption = error ? (ja ? L"エラー" : L"error") : (ja ? L"確認" : L"confirmation");
  FgMessageBox(ja ? jp : en, caption, 1, MessageParent());
}

void CLfPiv::ExecutePressed(CFgUIButton*, void* tool) { static_cast<CLfPiv*>(tool)->Execute(); }

int32_t CLfPiv::IsCancelled(void* instance)
{
  return instance ? static_cast<CLfPiv*>(instance)->m_cancel.load() : 0;
}

void CLfPiv::Execute()
{
  if (Running()) {
    m_cancel.store(1);
    m_walk.Cancel();
    return;
  }
  if (m_sceneCount < 2) {
    Message(L"2フレーム以上の画像が必要です", L"need an image of 2 frames or more", 1);
    return;
  }
  // A run that the system cannot hold is refused before it starts: the system gives memory
  // it does not have and ends the program when the run touches it.
  if (m_sceneCount > uint64_t(INT32_MAX) || RunMemory() > PlatformAvailableMemory()) {
    Message(L"メモリー不足です", L"poor memory", 1);
    return;
  }
  CLfPiv* expected = nullptr;
  if (!g_running.compare_exchange_strong(expected, this)) return;
  const int32_t scenes = int32_t(m_sceneCount);
  int32_t created;
  {
    PlatformLockHold hold(FgDrawLock());
    SizeVectorTable();  // emptied: nothing reads the field while it is replaced and written
    created = m_field.Create(m_planX, m_planY, m_planCell, m_planNx, m_planNy, scenes);
    // The scenes are walked at the range in force now (its window is disabled during the
    // walk): the speeds and colours keep this interval and step whatever comes later.
    m_field.TakeTiming(m_host);
  }
  if (!created) {
    g_running.store(nullptr);
    Message(L"メモリー不足です", L"poor memory", 1);
    return;
  }
  {
    // Under the draw lock: an overlay drawing that saw the tool idle ends before any pair
    // writes the field.
    PlatformLockHold hold(FgDrawLock());
    m_running.store(1);
    m_cancel.store(0);
  }
  // The cause of a failure is this run's own: a run that fails before any pair, right after
  // one whose pair was short of memory, says "failed".
  m_pairNoMemory = 0;
  int32_t failed = 0, cancelled = 0;
  {
    CSceneWalkRun run(&m_walk, this, &m_exec);
    if (!run.Started()) {
      failed = 1;
    } else {
      RefreshDialog();
      PlanGrid();
      CImgBuff a, b;
      CImgBuff* previous = &a;
      CImgBuff* current = &b;
      int32_t r = m_walk.FetchScene(0, previous);
      if (r == SceneStopped) cancelled = 1;
      else if (r != SceneFetched) failed = 1;
      for (int32_t i = 1; i < scenes && !cancelled && !failed; ++i) {
        r = m_walk.FetchScene(uint64_t(i), current);
        if (r == SceneStopped) {
          cancelled = 1;
          break;
        }
        if (r != SceneFetched) {
          failed = 1;
          break;
        }
        if (!RunInThread(previous, current, i, Method(), m_large.m_checked ? 1 : 0, Factor(), &m_field)) {
          if (m_cancel.load() || QuitRequested) cancelled = 1;
          else failed = 1;
          break;
        }
        if (m_cancel.load() || QuitRequested) {
          cancelled = 1;  // the pair may have been cut short: its cells not matched stay zero
          break;
        }
        {
          PlatformLockHold hold(FgDrawLock());
          m_field.CheckFrame(i);
        }
        CImgBuff* t = previous;
        previous = current;
        current = t;
      }
    }
  }
  // A quit ends the run as a cancel does, without a word: the program is closing.
  if (cancelled && !QuitRequested) Message(L"中止しました", L"canceled", 0);
  else if (failed && !QuitRequested && m_pairNoMemory) Message(L"メモリー不足です", L"poor memory", 1);
  else if (failed && !QuitRequested) Message(L"失敗しました", L"failed", 1);
  m_running.store(0);
  m_cancel.store(0);
  g_running.store(nullptr);
  RefreshDialog();
  m_tab.SelectPage(1, 1);
  CFgUICtrl::Redraw();
  if (m_sourceMissed) {
    OnSourceChanged(m_sourceWidth, m_sourceHeight, m_bytesPerPixel, m_sceneCount);
  } else {
    {
      PlatformLockHold hold(FgDrawLock());
      SizeVectorTable();
    }
    if (m_table.GetWindow()) m_table.Redraw();
  }
  RedrawHost();
}

// ---- pair thread ----------------------------------------------------------------------

namespace {

uint32_t PairThreadEntry(void* arg)
{
  CLfPiv::WorkerBody(static_cast<PivJob*>(arg));
  return 0;
}

}  // namespace

int32_t CLfPiv::RunInThread(CImgBuff* previous, CImgBuff* current, int32_t scene, int32_t method, int32_t large,
                            int32_t factor, CFlowData* field)
{
  PivJob job;
  job.previous = previous;
  job.current = current;
  job.scene = scene;
  job.method = method;
  job.large = large;
  job.factor = factor;
  job.field = field;
  job.cancelUser = this;
  m_pairScene.store(scene);
  m_pairNoMemory = 0;
  if (!PlatformStartThread(PairThreadEntry, &job)) {
    m_pairScene.store(-1);
    return 0;
  }
  // Wait for the pair itself, dispatching window messages meanwhile: the pair thread posts
  // a message once its result is set, so a fast pair costs no fixed sleep.  After a quit
  // message nothing more is dispatched; the pair is waited for in short sleeps.  Without a
  // display no message comes, not even a posted task's wake-up: the tasks run here then.
  PlatMsg msg;
  while (job.result.load() == -1) {
    if (QuitRequested) {
      PlatformSleep(1);
      continue;
    }
    if (!PlatGetMessage(&msg)) {
      FgRunUiTasks();
      PlatformSleep(1);
      continue;
    }
    if (msg.kind == PlatMsgQuit) {
      QuitRequested = 1;
      continue;
    }
    if (msg.kind == PlatMsgUser && !msg.window && msg.param == kPivPairDone) continue;
    FgDispatchMessage(msg);
  }
  m_pairScene.store(-1);
  m_pairNoMemory = job.noMemory;
  return job.result.load();
}

void (*CLfPiv::s_pairStartHookForTesting)(CLfPiv* piv, int32_t scene) = nullptr;

void CLfPiv::WorkerBody(PivJob* job)
{
  if (s_pairStartHookForTesting)
    s_pairStartHookForTesting(static_cast<CLfPiv*>(job->cancelUser), job->scene);
  int32_t result = 0, noMemory = 0;
  CFlowData* field = job->field;
  const int32_t s = field->Step(), nx = field->Nx(), ny = field->Ny();
  PivCellRecord* cells = nullptr;
  PivMatchContext context;
  if (field->HasGrid() && job->previous && job->current && job->previous->Format() != 0 &&
      job->current->Format() != 0) {
    context.searched = job->previous;
    context.current = job->current;
    context.cellSize = s;
    context.nx = nx;
    context.ny = ny;
    context.range = job->factor == 2 ? 2 * s : job->factor == -2 ? s / 2 : s;
    context.pyramid = job->method == 0 ? 1 : 0;
    context.large = job->method == 0 || job->method == 1 ? job->large : 0;
    context.subpixel = 1;
    context.originX = field->OriginX();
    context.originY = field->OriginY();
    context.field = field;
    context.scene = job->scene;
    context.cancelUser = job->cancelUser;
    const uint64_t count = uint64_t(nx) * uint64_t(ny);
    cells = new (std::nothrow) PivCellRecord[count];
    if (!cells) {
      noMemory = 1;
    } else {
      context.cells = cells;
      ParallelFor(CutCells, &context, count);
      if (!context.failed.load()) {
        MatchHierarchical(job->previous, &context, job->method > 0 ? job->method - 1 : 0);
        // A pattern that could not be cut leaves its cell unmatched: the pair fails whole
        // rather than store a zero vector as if the cell had not matched.
        if (!context.failed.load()) {
          ParallelFor(StoreVectors, &context, uint64_t(ny));
          result = 1;
        }
      }
      noMemory = context.noMemory.load();
      delete[] cells;
    }
  }
  // Last touch of the job: the UI thread may leave RunInThread as soon as it sees this.
  job->noMemory = result ? 0 : noMemory;
  job->result.store(result);
  PlatMsg done;
  done.kind = PlatMsgUser;
  done.param = kPivPairDone;
  PlatPostMessage(done);
}

// ---- cells ----------------------------------------------------------------------------

void CLfPiv::CutCells(void* ctx, uint64_t first, uint64_t count)
{
  PivMatchContext* c = static_cast<PivMatchContext*>(ctx);
  const int32_t s = c->cellSize, grow = c->large ? s / 2 : 0;
  const int32_t w = c->current->Format() ? c->current->Width() : 0, h = c->current->Format() ? c->current->Height() : 0;
  for (uint64_t k = first; k < first + count; ++k) {
    const int32_t cx = int32_t(k % uint64_t(c->nx)), cy = int32_t(k / uint64_t(c->nx));
    const int32_t x0 = c->originX + s * cx - grow, y0 = c->originY + s * cy - grow;
    const int32_t x1 = c->originX + s * cx + s - 1 + grow, y1 = c->originY + s * cy + s - 1 + grow;
    PivCellRecord& r = c->cells[k];
    // The planned grid leaves a cell of margin, but a picture of another size than the
    // plan (a chain that resizes) is refused here rather than read outside.
    if (x0 < 0 || y0 < 0 || x1 >= w || y1 >= h) {
      c->failed.store(1);
      continue;
    }
    r.size = x1 - x0 + 1;
    r.cutX = x0;
    r.cutY = y0;
    r.x = x0;
    r.y = y0;
  }
}

namespace {

// An empty picture, or null when memory is short.
CImgBuff* NewPicture() { return new (std::nothrow) CImgBuff; }

// The pattern of cell r into pattern, which keeps its block from one cell to the next (a
// crop into a picture of the same size and format allocates nothing); part holds the crop
// when the pattern is converted.  0 when memory is short.
int32_t CutPattern(const PivMatchContext* c, const PivCellRecord& r, CImgBuff* pattern, CImgBuff* part)
{
  const int32_t x1 = r.cutX + r.size - 1, y1 = r.cutY + r.size - 1;
  if (!c->patternFormat || c->patternFormat == c->current->Format())
    return c->current->Crop(*pattern, r.cutX, r.cutY, x1, y1);
  return c->current->Crop(*part, r.cutX, r.cutY, x1, y1) &&
         pattern->record->AllocateUncleared(r.size, r.size, c->patternFormat) && pattern->Paste(*part, 0, 0);
}

}  // namespace

void CLfPiv::MatchCells(void* ctx, uint64_t first, uint64_t count)
{
  PivMatchContext* c = static_cast<PivMatchContext*>(ctx);
  int32_t haveLast = 0, lastDx = 0, lastDy = 0;
  std::unique_ptr<CImgBuff> patternHolder(NewPicture()), part(NewPicture());
  if (!patternHolder || !part) {
    c->noMemory.store(1);
    c->failed.store(1);
    return;
  }
  CImgBuff& pattern = *patternHolder;
  for (uint64_t k = first; k < first + count; ++k) {
    PivCellRecord& r = c->cells[k];
    if (r.size <= 0) continue;
    if (!CutPattern(c, r, &pattern, part.get())) {
      c->noMemory.store(1);
      c->failed.store(1);
      return;
    }
    const int32_t cx = int32_t(r.x), cy = int32_t(r.y), range = c->range;
    int32_t X = 0, Y = 0;
    double score = 0;
    // "Fast processing" used to take the half-size pyramid's answer, checked against a fixed
    // share of the scores around it.  The pyramid halves particles of a few pixels away and
    // settles on chance overlaps many pixels off in a few cells of a hundred at 8 and 16
    // pixels, and no fixed share tells them from true peaks at every pattern size; proving its
    // answer costs a full search, and the pyramid itself about as much again.  So every cell
    // takes the full search, started from the displacement of the cell this thread matched
    // before (neighbours mostly move alike): the seed's sum is taken first and the other
    // positions are left as soon as theirs pass it.  The answer is the full search's, ties
    // included, whatever the seed.
    const int32_t seeded = c->pyramid && haveLast;
    if (!MatchTemplateSeeded(c->searched, &pattern, cx, cy, cx - range, cy - range, cx + range, cy + range,
                             seeded ? cx + lastDx : INT32_MIN, seeded ? cy + lastDy : INT32_MIN, &X, &Y, 1, 0, &score,
                             IsCancelled, c->cancelUser))
      continue;
    haveLast = 1;
    lastDx = X - cx;
    lastDy = Y - cy;
    if (!c->subpixel) {
      r.x = X;
      r.y = Y;
      r.score = score;
      continue;
    }
    double fx = 0, fy = 0;
    if (MatchTemplateSubpixelRange(c->searched, &pattern, X - 1, Y - 1, X + 1, Y + 1, &fx, &fy, 1, 0, 0.5,
                                   &score, IsCancelled, c->cancelUser)) {
      r.x = fx;
      r.y = fy;
      r.score = score;
    }
  }
}

void CLfPiv::StoreVectors(void* ctx, uint64_t first, uint64_t count)
{
  PivMatchContext* c = static_cast<PivMatchContext*>(ctx);
  const int32_t s = c->cellSize;
  const double grow = c->large ? s / 2 : 0;
  for (uint64_t row = first; row < first + count; ++row) {
    const int32_t cy = int32_t(row);
    for (int32_t cx = 0; cx < c->nx; ++cx) {
      const PivCellRecord& r = c->cells[uint64_t(cy) * uint64_t(c->nx) + uint64_t(cx)];
      FlowVector* v = c->field->GetVector(cx, cy, c->scene);
      if (!v) continue;
      v->dx = double(c->originX) + double(s) * cx - (r.x + grow);
      v->dy = double(c->originY) + double(s) * cy - (r.y + grow);
    }
  }
}

// ---- hierarchical matching ------------------------------------------------------------

int32_t CLfPiv::MatchHierarchical(CImgBuff* picture, PivMatchContext* c, int32_t levels)
{
  const uint64_t count = uint64_t(c->nx) * uint64_t(c->ny);
  if (levels <= 0 || c->nx < 2 || c->ny < 2) {
    ParallelFor(MatchCells, c, count);
    return 1;
  }
  // A coarser level of cells twice the size, each holding the four fine patterns it
  // covers; its matches seed the fine cells, which then search half the range.
  const int32_t s = c->cellSize, cnx = c->nx / 2, cny = c->ny / 2;
  PivMatchContext coarse;
  coarse.searched = picture;
  coarse.cellSize = 2 * s;
  coarse.nx = cnx;
  coarse.ny = cny;
  coarse.range = c->range;
  coarse.cancelUser = c->cancelUser;
  coarse.field = nullptr;
  // A coarse pattern is the four fine patterns' own s x s corners side by side: the 2s x 2s
  // square of the current picture at the first fine cell, 8-bit gray or 24-bit colour.
  coarse.current = c->current;
  const int32_t gray = picture->Format() == ImgFormatGray8 || picture->Format() == ImgFormatGray16 ||
                       picture->Format() == ImgFormatGray32;
  coarse.patternFormat = gray ? ImgFormatGray8 : ImgFormatRgb24;
  const uint64_t coarseCount = uint64_t(cnx) * uint64_t(cny);
  PivCellRecord* cells = new (std::nothrow) PivCellRecord[coarseCount];
  if (!cells) {
    c->noMemory.store(1);
    c->failed.store(1);
    return 0;
  }
  coarse.cells = cells;
  for (int32_t cy = 0; cy < cny; ++cy) {
    for (int32_t cx = 0; cx < cnx; ++cx) {
      PivCellRecord& r = cells[uint64_t(cy) * uint64_t(cnx) + uint64_t(cx)];
      const PivCellRecord& f0 = c->cells[uint64_t(2 * cy) * uint64_t(c->nx) + uint64_t(2 * cx)];
      // The fine pattern's own s x s corner (without the large-pattern border).
      const int32_t border = (f0.size - s) / 2;
      r.size = 2 * s;
      r.cutX = f0.cutX + border;
      r.cutY = f0.cutY + border;
      r.x = f0.x + border;
      r.y = f0.y + border;
    }
  }
  int32_t ok = MatchHierarchical(picture, &coarse, levels - 1);
  if (coarse.failed.load()) {
    ok = 0;
    c->failed.store(1);
    if (coarse.noMemory.load()) c->noMemory.store(1);
  }
  if (ok) {
    for (int32_t cy = 0; cy < cny; ++cy) {
      for (int32_t cx = 0; cx < cnx; ++cx) {
        const PivCellRecord& r = cells[uint64_t(cy) * uint64_t(cnx) + uint64_t(cx)];
        for (int32_t q = 0; q < 4; ++q) {
          const int32_t fx = 2 * cx + (q & 1), fy = 2 * cy + (q >> 1);
          PivCellRecord& f = c->cells[uint64_t(fy) * uint64_t(c->nx) + uint64_t(fx)];
          const int32_t border = (f.size - s) / 2;
          f.x = std::floor(r.x) + (q & 1) * s - border;
          f.y = std::floor(r.y) + (q >> 1) * s - border;
        }
      }
    }
    if (c->range > 1) c->range /= 2;
    ParallelFor(MatchCells, c, count);
  }
  delete[] cells;
  return ok;
}
