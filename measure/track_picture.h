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
  // At the pass's end, key its state, goesOn whether work is left: the picture as drawn is kept.
  void Keep(uint64_t key, bool goesOn);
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
  // How long ago the picture kept was drawn anew (the largest duration when none is kept).
  Clock::duration Age() const { return m_valid ? Clock::now() - m_drawnAt : Clock::duration::max(); }

 private:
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
