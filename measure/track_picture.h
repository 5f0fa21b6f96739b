// track_picture.h - a tool's picture over the view kept whole (lines, crosses, boxes and
// numbers), so that a pass with nothing changed copies it back in place of drawing it again.
//
// The trackers' pictures of tens of thousands of tracks cost up to a second to draw (every
// number's glyphs), and the view is drawn again for causes that change nothing of them: a menu
// title highlighted, a popup over the view, an expose.  A pass asks, where its own picture
// begins, whether the one kept was drawn for the same key (the tool's state as the pass would
// draw it: the view, the scene, the data, what is shown, how far the lines' plans are) over
// the same pixels (what the view drew under it) within the same clip; then it draws the kept
// pixels back, one glDrawPixels, and ends.  Otherwise it draws and keeps what it drew.
//
//   key equal, pixels under equal, clip equal     the picture kept is drawn back
//   anything else, or a pass into a texture       the pass draws; its picture is kept
//   memory short for the copy                     nothing kept (every pass draws)
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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
  // Where the pass's own picture begins, key its state: where copy (a pass that does no work)
  // and the picture kept is this very one over the same pixels, it is drawn back and true
  // (the pass is done; *goesOn set where the kept pass left work for the idle steps); false
  // when the pass is to draw (what lies under it is noted for Keep).  Draw lock held, the
  // pass's GL context current.
  bool DrawBack(uint64_t key, bool copy, bool* goesOn);
  // At the pass's end, key its state then, goesOn whether work is left: the picture as drawn
  // is kept.
  void Keep(uint64_t key, bool goesOn);
  // Nothing kept (the next pass draws).
  void Forget();

 private:
  // The pixels the pass may write (the viewport within the stencil's clip) into region; false
  // where they cannot be read (a texture's pass, memory short).
  bool ReadRegion(int32_t region[4], std::vector<uint8_t>* clip, std::vector<uint8_t>* pixels);

  // The pixels (RGBA, rows from the bottom) written at (x, y) of the window (GL: from the
  // bottom), each as it is.
  void Put(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels);

  bool m_valid = false;    // m_over holds the picture of m_key
  bool m_warmed = false;   // the draw back asked once of the driver
  bool m_noted = false;    // this pass noted what lies under it
  bool m_goesOn = false;   // the kept pass left work
  uint64_t m_key = 0;
  int32_t m_region[4] = {0, 0, 0, 0};  // x, y (GL: from the bottom), width, height
  std::vector<uint8_t> m_clip, m_under, m_over;
  std::vector<uint8_t> m_nowClip, m_now;  // this pass's reading, before it draws
  std::vector<uint8_t> m_keptClip;        // the clip read again as the picture is kept
  int32_t m_nowRegion[4] = {0, 0, 0, 0};
};

// How many passes of any tool have drawn a kept picture back so far: what a test counts to
// see a redraw copy the picture in place of drawing it again.
uint64_t TrackPicturesDrawnBack();
