// overlay_plan.cpp - the shared plan of the tracking tools' overlay passes: the numbers and
// crosses a pass draws, from the pixels the font's glyphs cover.
// Inside: surface bits - glyph masks - numbers and crosses - texts and lines
#include "measure/overlay_plan.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "core/line_cut.h"
#include "toolkit/font.h"
#include "toolkit/screen.h"

namespace {

// A glyph pixel covered to this much (of 255) or more is solid.
constexpr uint8_t kSolidCoverage = 32;

// Columns [0, n) of a word.
uint64_t LowBits(int64_t n) {
  return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

}  // namespace

// ---- surface bits ---------------------------------------------------------------------

void OverlayPlanner::Begin(int32_t width, int32_t height, CFgFont* font, int64_t crossReach) {
  m_width = std::max<int64_t>(width, 0);
  m_height = std::max<int64_t>(height, 0);
  m_words = (m_width + 63) / 64;
  m_lastWord = m_width % 64 ? LowBits(m_width % 64) : ~uint64_t(0);
  m_numbers.assign(size_t(m_words * m_height), 0);
  // A cross's lines reach their slack beyond its reach.
  m_crossMargin = std::clamp<int64_t>(crossReach, 0, 1 << 16) + kOverlayLineSlack;
  m_crossWidth = m_width + 2 * m_crossMargin;
  m_crossHeight = m_height + 2 * m_crossMargin;
  m_crossWords = (m_crossWidth + 63) / 64;
  m_crosses.assign(size_t(m_crossWords * m_crossHeight), 0);
  // The font's glyphs are read again each pass: its face or size may have changed since.
  m_font = font && font->Size() > 0 ? font : nullptr;
  m_rows = m_font ? int64_t(m_font->Size()) : 0;
  m_glyphs.clear();
  m_masks.clear();
  std::fill(std::begin(m_glyphAt), std::end(m_glyphAt), 0);
}

void OverlayPlanner::SurfaceOf(CFgScreen* screen, int32_t* width, int32_t* height) {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const int32_t clientWidth = screen ? int32_t(std::min<uint64_t>(screen->m_clientWidth, 1u << 16)) : 0;
  const int32_t clientHeight = screen ? int32_t(std::min<uint64_t>(screen->m_clientHeight, 1u << 16)) : 0;
  *width = std::min(std::max<int32_t>(viewport[2], clientWidth), 1 << 16);
  *height = std::min(std::max<int32_t>(viewport[3], clientHeight), 1 << 16);
}

void OverlayPlanner::Begin(CFgScreen* screen, CFgFont* font, int64_t crossReach) {
  int32_t width = 0, height = 0;
  SurfaceOf(screen, &width, &height);
  Begin(width, height, font, crossReach);
}

// ---- glyph masks ----------------------------------------------------------------------

const OverlayPlanner::Glyph* OverlayPlanner::GlyphOf(wchar_t ch) {
  const uint32_t code = uint32_t(ch);
  if (code < 128 && m_glyphAt[code]) return &m_glyphs[size_t(m_glyphAt[code] - 1)];
  if (code >= 128)
    for (const Glyph& g : m_glyphs)
      if (g.ch == ch) return &g;
  const int64_t width = m_font->CellWidth(ch), words = (width + 63) / 64;
  Glyph g{ch, 0, m_font->Advance(ch), words, m_masks.size(), m_rows, 0};
  m_masks.resize(m_masks.size() + size_t(2 * words * m_rows), 0);
  m_coverage.resize(size_t(width * m_rows));
  if (width > 0 && m_font->CellCoverage(ch, m_coverage.data())) {
    g.drawn = 1;
    uint64_t* pixels = m_masks.data() + g.at;
    uint64_t* solid = pixels + words * m_rows;
    for (int64_t r = 0; r < m_rows; ++r)
      for (int64_t c = 0; c < width; ++c) {
        const uint8_t v = m_coverage[size_t(r * width + c)];
        if (v == 0) continue;
        const uint64_t bit = uint64_t(1) << (c % 64);
        pixels[r * words + c / 64] |= bit;
        if (v >= kSolidCoverage) solid[r * words + c / 64] |= bit;
        g.top = std::min(g.top, r);
        g.bottom = r + 1;
      }
  }
  m_glyphs.push_back(g);
  if (code < 128) m_glyphAt[code] = int32_t(m_glyphs.size());
  return &m_glyphs.back();
}

// ---- numbers and crosses --------------------------------------------------------------

template <typename Fn>
bool OverlayPlanner::Visit(const Glyph& g, const uint64_t* mask, int64_t pen, int64_t y, Fn fn) {
  const int64_t r0 = std::max({g.top, -y, int64_t(0)}), r1 = std::min(g.bottom, m_height - y);
  for (int64_t j = 0; j < g.words; ++j) {
    const int64_t col = pen + 64 * j;
    if (col >= m_width) break;
    if (col + 64 <= 0) continue;
    // Bit b of the mask's word lands on surface column col + b: the low part of the word in
    // surface word `word`, the high part in the next; what falls off the surface is cut.
    const int64_t word = col >= 0 ? col / 64 : -((63 - col) / 64), shift = col - 64 * word;
    auto keep = [&](int64_t w) {
      return w < 0 || w >= m_words ? uint64_t(0) : w == m_words - 1 ? m_lastWord : ~uint64_t(0);
    };
    const uint64_t keepLow = keep(word), keepHigh = shift ? keep(word + 1) : 0;
    for (int64_t r = r0; r < r1; ++r) {
      const uint64_t bits = mask[r * g.words + j];
      if (!bits) continue;
      const uint64_t low = (bits << shift) & keepLow, high = shift ? (bits >> (64 - shift)) & keepHigh : 0;
      uint64_t* row = m_numbers.data() + (y + r) * m_words;
      if (low && !fn(row[word], low)) return false;
      if (high && !fn(row[word + 1], high)) return false;
    }
  }
  return true;
}

bool OverlayPlanner::TakeNumber(int64_t x, int64_t y, const wchar_t* text) {
  if (!m_font || !text || y >= m_height || y + m_rows <= 0 || x >= m_width) return false;
  // Drawn only when none of its pixels lies under a number taken, and some shows.
  bool shows = false;
  int64_t pen = x;
  for (const wchar_t* p = text; *p && pen < m_width; ++p) {
    const Glyph& g = *GlyphOf(*p);
    if (!g.drawn) continue;  // DrawChar neither draws it nor moves the pen
    const bool clear = Visit(g, m_masks.data() + g.at, pen, y, [&](uint64_t& under, uint64_t bits) {
      shows = true;
      return !(under & bits);
    });
    if (!clear) return false;
    pen += g.advance;
  }
  if (!shows) return false;
  // Taken: its solid pixels, or where none shows its other pixels, so that every number
  // drawn holds a pixel no other number drawn holds.
  bool solid = false;
  pen = x;
  for (const wchar_t* p = text; *p && pen < m_width && !solid; ++p) {
    const Glyph& g = *GlyphOf(*p);
    if (!g.drawn) continue;
    solid = !Visit(g, m_masks.data() + g.at + g.words * m_rows, pen, y, [](uint64_t&, uint64_t) { return false; });
    pen += g.advance;
  }
  pen = x;
  for (const wchar_t* p = text; *p && pen < m_width; ++p) {
    const Glyph& g = *GlyphOf(*p);
    if (!g.drawn) continue;
    Visit(g, m_masks.data() + g.at + (solid ? g.words * m_rows : 0), pen, y, [](uint64_t& under, uint64_t bits) {
      under |= bits;
      return true;
    });
    pen += g.advance;
  }
  return true;
}

bool OverlayPlanner::TakeNumber(int64_t x, int64_t y, int64_t value) {
  if (!m_font || y >= m_height || y + m_rows <= 0 || x >= m_width) return false;
  // The first character: the minus sign, or the leading digit.
  uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  if (value >= 0) {
    while (magnitude >= 10) magnitude /= 10;
  }
  const Glyph& g = *GlyphOf(value < 0 ? L'-' : wchar_t(L'0' + magnitude));
  if (g.drawn && !Visit(g, m_masks.data() + g.at, x, y, [](uint64_t& under, uint64_t bits) { return !(under & bits); }))
    return false;
  wchar_t text[24];
  OverlayIdText(value, text);
  return TakeNumber(x, y, text);
}

bool OverlayPlanner::TakeNumber(int64_t x, int64_t y, const wchar_t* prefix, int64_t value) {
  if (!prefix || !*prefix) return TakeNumber(x, y, value);
  if (!m_font || y >= m_height || y + m_rows <= 0 || x >= m_width) return false;
  // The prefix's first character, as for a plain number.
  const Glyph& g = *GlyphOf(*prefix);
  if (g.drawn && !Visit(g, m_masks.data() + g.at, x, y, [](uint64_t& under, uint64_t bits) { return !(under & bits); }))
    return false;
  wchar_t number[24];
  OverlayIdText(value, number);
  m_text.clear();
  for (const wchar_t* p = prefix; *p; ++p) m_text.push_back(*p);
  for (const wchar_t* p = number; *p; ++p) m_text.push_back(*p);
  m_text.push_back(0);
  return TakeNumber(x, y, m_text.data());
}

bool OverlayPlanner::TakeCross(int64_t x, int64_t y) {
  const int64_t cx = x + m_crossMargin, cy = y + m_crossMargin;
  if (cx < 0 || cx >= m_crossWidth || cy < 0 || cy >= m_crossHeight) return false;
  uint64_t& word = m_crosses[size_t(cy * m_crossWords + cx / 64)];
  const uint64_t bit = uint64_t(1) << (cx % 64);
  if (word & bit) return false;
  word |= bit;
  return true;
}

void OverlayPlanner::NumberRuns(int64_t x, int64_t y, int64_t value, std::vector<int32_t>* out) {
  if (!m_font || !out || y >= m_height || y + m_rows <= 0) return;
  wchar_t text[24];
  OverlayIdText(value, text);
  int64_t pen = x;
  for (const wchar_t* p = text; *p && pen < m_width; ++p) {
    const Glyph& g = *GlyphOf(*p);
    if (!g.drawn) continue;  // DrawChar neither draws it nor moves the pen
    const uint64_t* mask = m_masks.data() + g.at;
    const int64_t r0 = std::max({g.top, -y, int64_t(0)}), r1 = std::min(g.bottom, m_height - y);
    const int64_t columns = g.words * 64;
    for (int64_t r = r0; r < r1; ++r) {
      const uint64_t* row = mask + r * g.words;
      for (int64_t c = 0; c < columns;) {
        if (!(row[c / 64] >> (c % 64) & 1)) {
          ++c;
          continue;
        }
        const int64_t start = c;
        while (c < columns && (row[c / 64] >> (c % 64) & 1)) ++c;
        const int64_t a = std::max<int64_t>(pen + start, 0), b = std::min<int64_t>(pen + c - 1, m_width - 1);
        if (a <= b) out->insert(out->end(), {int32_t(y + r), int32_t(a), int32_t(b)});
      }
    }
    pen += g.advance;
  }
}

// ---- texts and lines ------------------------------------------------------------------

void OverlayIdText(int64_t value, wchar_t* text) {
  wchar_t digits[24];
  int n = 0;
  // The magnitude as unsigned, so that the most negative value has one too.
  uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    digits[n++] = wchar_t(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *text++ = L'-';
  while (n) *text++ = digits[--n];
  *text = 0;
}

int64_t OverlayIdWidth(CFgFont* font, int64_t value) {
  if (!font) return 0;
  wchar_t text[24];
  OverlayIdText(value, text);
  int64_t width = 0;
  for (const wchar_t* p = text; *p; ++p) width += font->Advance(*p);
  return width;
}

bool OverlayLineOff(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width, int64_t height) {
  const int64_t s = kOverlayLineSlack;
  return (x0 < -s && x1 < -s) || (y0 < -s && y1 < -s) || (x0 >= width + s && x1 >= width + s) ||
         (y0 >= height + s && y1 >= height + s);
}

bool OverlayLineToGl(double (*toGlX)(int32_t), double (*toGlY)(int32_t), int32_t x0, int32_t y0, int32_t x1,
                     int32_t y1, double* out) {
  return LineCutToGl(toGlX, toGlY, x0, y0, x1, y1, out);
}

int32_t OverlayPolygonToGl(double (*toGlX)(int32_t), double (*toGlY)(int32_t), const int32_t* x, const int32_t* y,
                           int32_t n, double* out) {
  return PolygonCutToGl(toGlX, toGlY, x, y, n, out);
}
