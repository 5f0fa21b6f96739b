// track_picture.h - a tool's picture over the view kept whole (lines, crosses, boxes and
// numbers), so that a pass with nothing changed copies it back in place of drawing it again.
//
// The trackers' pictures of tens of thousands of tracks cost up to a second to draw (every
// number's glyphs), and the view is drawn again for causes that change nothing of them: a menu
// title highlighted, a popup over the view, an expose.  A pass asks, where its own picture
// begins, whether the one kept was drawn for the same key (the tool's state as the pass would
// draw it: the view, the scene, the data, what is shown) over
// the same pixels (what the view drew under it) within the same clip; then it draws the kept
// pixels back, one glDrawPixels, and ends.  Otherwise it draws and keeps what it drew.
//
//   key equal, pixels under equal, clip equal,    the picture kept is drawn back
//   no work since (or the working pass's early
//   end, which shows the work as far as kept)
//   anything else, or a pass into a texture       the pass draws; its picture is kept
//   memory short for the copy or the work         nothing kept (every pass draws)
//
// Marks.  The crosses, boxes and numbers of tens of thousands of tracks cost as much to draw as
// the lines' whole picture, and what a pass has to draw anew - the next scene after a key - is
// made in slices as the lines are: the marks are planned newest first (TrackMarkPlan) and drawn
// in order (entries 0 on), a pass for input planning and drawing at most a few of them
// (TrackMarkSlice), the pass the idle task draws as many more as its slice's time allows.  A
// picture is kept with how many entries' marks it shows, and the next working pass with nothing
// changed draws it back and goes on from there (Resume), so that a picture of every mark costs
// slices of its drawing, each of them once.
//
// Only hashes of what lay under the picture and of its clip are kept, beside the picture's own
// pixels: where memory is short the work needs it more.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measure/track_lines.h"

// A 64-bit key of what a pass draws, built from its parts.
class TrackPictureKey {
 public:
  TrackPictureKey& Add(const void* data, size_t bytes);
  template <typename T>
  TrackPictureKey& Add(const T& value)
  {
    return Add(&value, sizeof value);
  }
  template <typename T>
  TrackPictureKey& AddAll(const std::vector<T>& values)
  {
    Add(values.size());
    return values.empty() ? *this : Add(values.data(), values.size() * sizeof(T));
  }
  uint64_t Value() const { return m_hash; }

 private:
  uint64_t m_hash = 0xcbf29ce484222325ull;
};

class TrackPicture {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the pass's own picture begins: what lies under it (the view's pixels within its clip)
  // is noted, unless the pass draws into a texture or memory is short.  Draw lock held, the
  // pass's GL context current.
  void Note();
  // Where the picture kept was drawn for key over the pixels noted - and, where unworked, no
  // step of work was taken since it was drawn or last drawn back - it is drawn back and true
  // (*goesOn set where the work it shows was left to go on); false where the pass is to draw.
  bool DrawBack(uint64_t key, bool unworked, bool* goesOn);
  // At the pass's end, key its state, goesOn whether work is left (marks left to draw among it),
  // marks how many entries' marks it shows: the picture as drawn is kept.
  void Keep(uint64_t key, bool goesOn, size_t marks = 0);
  // The working pass with nothing changed since the picture kept for key was drawn (as
  // DrawBack with no work since): it is drawn back and true, *marks the entries whose marks it
  // shows; the pass then draws the marks after those and keeps the picture (Keep) - which
  // stays the picture drawn anew when it was (Age).
  bool Resume(uint64_t key, size_t* marks);
  // A tool's pass at the start of its own picture, key its state: Note, and where the pass does
  // no work (deadline TrackLineNoStep) the picture kept drawn back (DrawBack unworked): true
  // when it was, the pass is done.
  bool Begin(uint64_t key, TrackLineDeadline deadline, TrackLineStepClock& clock, bool* goesOn);
  // The same pass after its work, goesOn whether work is left: where memory was short for the
  // work (shortOfMemory) nothing is kept; where the step ended early for a message waiting and
  // its picture is not due (TrackLineStepClock::Due), the picture kept is drawn back, the work
  // as far as it shows: true, the pass is done.
  bool AfterWork(uint64_t key, TrackLineStepClock& clock, bool shortOfMemory, bool goesOn);
  // Nothing kept (the next pass draws).
  void Forget();
  // Nothing kept and its memory given back: memory is short for the work itself.
  void Release();
  // Whether the last picture a pass asked to keep was kept: where not (memory short for its
  // copy, the clip changed while it drew), the next pass draws its marks whole, not in slices
  // that no picture kept would carry on.
  bool Keeps() const { return m_keeps; }
  // How long ago the picture kept was drawn anew (the largest duration when none is kept).
  Clock::duration Age() const { return m_valid ? Clock::now() - m_drawnAt : Clock::duration::max(); }

 private:
  // Whether the picture kept was drawn for key over the pixels noted, and where unworked no
  // step of work was taken since.
  bool Serves(uint64_t key, bool unworked) const;
  // The pixels the pass may write (the viewport within the stencil's clip): their region and
  // the hash of the clip and of the pixels there; pixels, where given, gets them.  False where
  // they cannot be read (a texture's pass, memory short).
  bool ReadRegion(int32_t region[4], uint64_t* clipHash, uint64_t* pixelHash, std::vector<uint8_t>* pixels);

  // The pixels (RGBA, rows from the bottom) written at (x, y) of the window (GL: from the
  // bottom), each as it is.
  void Put(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels);

  bool m_valid = false;   // m_over holds the picture of m_key
  bool m_warmed = false;  // the draw back asked once of the driver
  bool m_noted = false;   // this pass noted what lies under it
  bool m_goesOn = false;  // the kept pass left work
  bool m_keeps = true;    // the last Keep kept its picture
  bool m_resumed = false; // this pass drew the picture kept back and goes on over it
  size_t m_marks = 0;     // the entries whose marks the picture kept shows
  uint64_t m_key = 0, m_steps = 0;
  uint64_t m_clipHash = 0, m_underHash = 0;        // of the picture kept
  uint64_t m_nowClipHash = 0, m_nowUnderHash = 0;  // this pass's, before it draws
  int32_t m_region[4] = {0, 0, 0, 0};              // x, y (GL: from the bottom), width, height
  int32_t m_nowRegion[4] = {0, 0, 0, 0};
  Clock::time_point m_drawnAt{};
  std::vector<uint8_t> m_over, m_read, m_clip;
};

// How many passes of any tool have drawn a kept picture back so far: what a test counts to
// see a redraw copy the picture in place of drawing it again.
uint64_t TrackPicturesDrawnBack();

// How many marks any tool's passes have taken to plan or draw so far (TrackMarkSlice): what a
// test counts to see a pass for input plan few of them.
uint64_t TrackMarksTaken();
void TrackMarksTakenAdd(uint64_t taken);

// How far a pass goes with its marks, planned or drawn: at most atOnce in a pass for input
// (deadline TrackLineNoStep), and in the working pass as many more as its slice's time allows
// (TrackLineStepClock::MarksDeadline; a message waiting ends it sooner, TrackLineTimeUp).
class TrackMarkSlice {
 public:
  TrackMarkSlice(TrackLineDeadline deadline, size_t atOnce) : m_deadline(deadline), m_atOnce(atOnce) {}
  TrackMarkSlice(const TrackMarkSlice&) = delete;
  TrackMarkSlice& operator=(const TrackMarkSlice&) = delete;
  ~TrackMarkSlice() { TrackMarksTakenAdd(m_taken); }
  // Before each mark: whether the pass takes it.
  bool operator()()
  {
    if (m_count < m_atOnce) {
      ++m_count;
      ++m_taken;
      return true;
    }
    if (m_late || m_deadline == TrackLineNoStep()) return false;
    // The clock read every so many marks.
    if (++m_count % 64 == 0 && TrackLineTimeUp(m_deadline)) m_late = true;
    m_taken += !m_late;
    return !m_late;
  }

 private:
  TrackLineDeadline m_deadline;
  size_t m_atOnce, m_count = 0, m_taken = 0;
  bool m_late = false;
};
// The marks a pass for input plans and draws at most: a few milliseconds of them.
constexpr size_t kTrackMarksPlannedAtOnce = 4096, kTrackMarksDrawnAtOnce = 256;

// Where the plan of a tool's marks stands from pass to pass: its entries planned newest first,
// in slices, while the key of what they are planned from (the view, the scene, the data, what is
// shown) stays the same.
class TrackMarkPlan {
 public:
  // A pass's marks key over entries: true where it is another than the last, the plan begun
  // anew (the caller clears its marks and begins its planner).
  bool For(uint64_t key, size_t entries)
  {
    if (m_valid && key == m_key && entries == m_entries) return false;
    m_valid = true;
    m_key = key;
    m_entries = entries;
    m_next = entries;
    m_numbers = m_refused = false;
    return true;
  }
  // The entries [0, Next()) are still to plan, the last of them next.
  size_t Next() const { return m_next; }
  void Planned(size_t next) { m_next = next; }
  bool Whole() const { return m_valid && m_next == 0; }
  // The numbers' levels and pixels made for the whole plan (TrackLineNumbers), or refused for
  // want of memory.
  bool NumbersMade() const { return m_numbers; }
  bool NumbersRefused() const { return m_refused; }
  void NumbersAreMade(bool refused)
  {
    m_numbers = true;
    m_refused = refused;
  }

 private:
  bool m_valid = false, m_numbers = false, m_refused = false;
  uint64_t m_key = 0;
  size_t m_entries = 0, m_next = 0;
};

// The level of the last number among the marks of entries [0, from) (each entry's marks a set
// of bits, number the bit of a number): a pass that goes on from entry from covers its numbers
// as the one that drew them all would.
inline uint32_t TrackNumbersBefore(const std::vector<uint8_t>& marks, size_t from, uint8_t number)
{
  uint32_t level = 0;
  for (size_t e = 0; e < from && e < marks.size(); ++e) level += (marks[e] & number) != 0;
  return level;
}

// How many entries' marks any tool's passes have drawn so far: what a test counts to see a
// pass draw few of them.
uint64_t TrackMarksDrawn();
void TrackMarkDrawn();
