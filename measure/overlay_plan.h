// overlay_plan.h - what a tracking tool's overlay pass over many marks leaves out: the part
// of the plan that the 2D tracker's and the particle tracker's views share.
//
//   OverlayPlanner      one pass's choices over the surface drawn on: which ID numbers and
//                       which crosses it draws, asked newest first; buffers kept from pass
//                       to pass
//   OverlayIdText       the number text "%ld" without swprintf's cost
//   OverlayLineOff      whether a line lies wholly beyond one edge of the surface
//   kOverlayLineSlack   how far past its end pixels a line may light pixels
//   OverlayLineToGl     the OpenGL ends of a line between view pixels, however far they lie
//   OverlayPolygonToGl  the same for the corners of a filled convex polygon
//
// A track file may bring 2^20 IDs spread over the picture; each drawn with its cross or box
// and its number is millions of glyph quads a redraw under the draw lock, minutes for a
// picture nobody can read.  A pass asks the planner, newest mark first, and then draws what
// it took in its own order:
//
//   what                                  drawn
//   a number no pixel of which lies       as ever: numbers whose pixels do not meet are
//   under a solid pixel of a newer        drawn as if one by one
//   number drawn
//   any other number                      not at all: the newest number on a spot stays
//                                         readable, instead of a blot of all of them
//   a cross                               at its last place in the order only, when a later
//                                         one has the same centre: the later one paints the
//                                         same opaque pixels over whatever came in between
//   anything wholly off the surface       not at all
//
// A number's pixels are those its glyphs cover at all, as the font draws them at that place;
// its solid pixels those covered to an eighth or more.  The rest is the faint edge of the
// strokes, which moves the pixel under it less than an eighth of the way to the text colour:
// two numbers whose faint edges alone meet are both drawn, as one by one.  The numbers drawn
// never share a solid pixel (a number without one on the surface takes its other pixels), so
// a pass draws at most one number per few pixels of the surface and one cross per pixel,
// whatever the number of marks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/line_cut.h"

class CFgFont;
class CFgScreen;

// Lines reach at most this far past their end pixels, whatever the converters round to.
constexpr int64_t kOverlayLineSlack = 2;
// How far the tracking views' crosses reach from their centres (TakeCross).
constexpr int64_t kOverlayCrossReach = 5;

class OverlayPlanner {
 public:
  // A new pass over a surface of width x height pixels, its numbers drawn with font (null:
  // no numbers), its crosses' lines ending at most crossReach pixels from their centres
  // along either axis; nothing taken yet.
  void Begin(int32_t width, int32_t height, CFgFont* font, int64_t crossReach = kOverlayCrossReach);
  // The same over the surface the pass draws on: the screen's client area, or the picture's
  // own texture when the view is saved with its overlay (the GL viewport then).  Whichever is
  // larger: nothing is left out that either could show.
  void Begin(CFgScreen* screen, CFgFont* font, int64_t crossReach = kOverlayCrossReach);
  // The size of that surface, as Begin takes it.
  static void SurfaceOf(CFgScreen* screen, int32_t* width, int32_t* height);
  int32_t Width() const { return int32_t(m_width); }
  int32_t Height() const { return int32_t(m_height); }

  // Whether text, drawn with the pass's font (CFgFont::DrawText) from window pixel (x, y), is
  // drawn: it shows on the surface and none of its pixels lies under a solid pixel of a
  // number taken before.  When it is, its pixels are taken.  Asked newest first.
  bool TakeNumber(int64_t x, int64_t y, const wchar_t* text);
  // The same for the text of value (OverlayIdText), formed only once its first character
  // is clear: in a crowd most numbers end at their first character.
  bool TakeNumber(int64_t x, int64_t y, int64_t value);
  // The same for prefix followed by the text of value ("ID:" and the number).
  bool TakeNumber(int64_t x, int64_t y, const wchar_t* prefix, int64_t value);
  // Whether the cross at (x, y) - its lines within the pass's cross reach of (x, y): for the
  // tracking views' reach from (x - 4, y) to (x + 5, y) and from (x, y - 4) to (x, y + 5) -
  // is drawn: it may reach the surface and no cross taken before has its centre.  When it
  // is, its centre is taken.  Asked newest first; every cross of a pass has the same shape.
  bool TakeCross(int64_t x, int64_t y);
  // The pixels the text of value (OverlayIdText) drawn from window pixel (x, y) covers at all,
  // cut to the surface: three numbers a run along a row (row, first column, last column)
  // appended to out, a run per glyph and row.
  void NumberRuns(int64_t x, int64_t y, int64_t value, std::vector<int32_t>* out);

 private:
  // The masks of one character as the pass's font draws it: a row of words per cell row,
  // bit b of word j for column 64 j + b; its pixels, then its solid pixels.
  struct Glyph {
    wchar_t ch;
    int32_t drawn;      // 0: DrawChar draws nothing and moves the pen by nothing
    int64_t advance;
    int64_t words;      // per row
    size_t at;          // the pixels' rows in m_masks, the solid pixels' rows after them
    int64_t top, bottom;  // the rows [top, bottom) hold its pixels
  };
  const Glyph* GlyphOf(wchar_t ch);
  // The words of the surface rows that mask (a glyph's pixels or solid pixels) meets with the
  // glyph's cell from window pixel (pen, y), with the mask's bits there, cut to the surface:
  // fn(surface word, bits) -> false stops.  False when fn stopped.
  template <typename Fn>
  bool Visit(const Glyph& g, const uint64_t* mask, int64_t pen, int64_t y, Fn fn);

  CFgFont* m_font = nullptr;
  int64_t m_width = 0, m_height = 0, m_rows = 0;  // surface, and the font's cell rows
  int64_t m_words = 0;                            // per surface row
  uint64_t m_lastWord = ~uint64_t(0);             // the surface's columns in its last word
  std::vector<uint64_t> m_numbers;  // surface pixels under a solid pixel of a number taken
  std::vector<uint64_t> m_crosses;  // cross centres taken, with a margin of their reach
  int64_t m_crossMargin = 0;        // the reach and the lines' slack
  int64_t m_crossWidth = 0, m_crossWords = 0, m_crossHeight = 0;
  std::vector<wchar_t> m_text;      // a prefixed number's text
  std::vector<Glyph> m_glyphs;  // the characters of this pass's numbers so far
  int32_t m_glyphAt[128] = {};  // index + 1 in m_glyphs of a character below 128, 0 none
  std::vector<uint64_t> m_masks;
  std::vector<uint8_t> m_coverage;
};

// The decimal text of value ("%ld") into text (24 units suffice).
void OverlayIdText(int64_t value, wchar_t* text);
// How far that text reaches to the right of where font draws it (its advances).
int64_t OverlayIdWidth(CFgFont* font, int64_t value);

// Whether the line from (x0, y0) to (x1, y1) lies wholly beyond one edge of a surface of
// width x height pixels, by more than a line's slack.
bool OverlayLineOff(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width, int64_t height);

// A line between view pixels (x0, y0) and (x1, y1) as the overlays give it to OpenGL: the
// converters' coordinates of its ends (out: x0, y0, x1, y1); false when no part of it lies
// near the target.  An end beyond the target and half its size again on every side (OpenGL
// coordinates within [-kOverlayLineReach, kOverlayLineReach]) is moved along the line to that
// neighbourhood's edge first, exactly, so that the line draws the same pixels whatever the
// distance of its ends (LineCutToGl, core/line_cut.h).
constexpr double kOverlayLineReach = kLineCutReach;
bool OverlayLineToGl(double (*toGlX)(int32_t), double (*toGlY)(int32_t), int32_t x0, int32_t y0, int32_t x1,
                     int32_t y1, double* out);
// The same for a filled convex polygon of n corners (3 to kPolygonCutMost): its part near the
// target, its corners' coordinates (x, y pairs, room for n + 4) into out; returns their
// number, 0 when nothing of it is left (PolygonCutToGl).
int32_t OverlayPolygonToGl(double (*toGlX)(int32_t), double (*toGlY)(int32_t), const int32_t* x, const int32_t* y,
                           int32_t n, double* out);
