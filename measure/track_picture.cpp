// track_picture.cpp - a tool's picture over the view kept whole (track_picture.h).
#include "measure/track_picture.h"

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "toolkit/screen.h"

TrackPictureKey& TrackPictureKey::Add(const void* data, size_t bytes)
{
  // FNV-1a, eight bytes a round where they come whole: a pass's vectors of ids and places run
  // to megabytes, hashed in about a millisecond.
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t h = m_hash;
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  m_hash = h;
  return *this;
}

namespace {

std::atomic<uint64_t> g_drawnBack{0};

bool StencilPasses(GLint func, GLint ref, GLuint mask, uint8_t s)
{
  const GLuint r = GLuint(ref) & mask, v = GLuint(s) & mask;
  switch (func) {
    case GL_NEVER: return false;
    case GL_LESS: return r < v;
    case GL_LEQUAL: return r <= v;
    case GL_GREATER: return r > v;
    case GL_GEQUAL: return r >= v;
    case GL_EQUAL: return r == v;
    case GL_NOTEQUAL: return r != v;
    default: return true;
  }
}

}  // namespace

uint64_t TrackPicturesDrawnBack() { return g_drawnBack.load(std::memory_order_relaxed); }

bool TrackPicture::ReadRegion(int32_t region[4], std::vector<uint8_t>* clip, std::vector<uint8_t>* pixels)
{
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  if (vp[2] <= 0 || vp[3] <= 0) return false;
  int32_t x0 = vp[0], y0 = vp[1], x1 = vp[0] + vp[2] - 1, y1 = vp[1] + vp[3] - 1;
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  bool ok = true;
  try {
    clip->clear();
    if (glIsEnabled(GL_STENCIL_TEST)) {
      // The view's clip (a stencil of its area): only pixels within it are the pass's, the
      // rest of the window (a menu title highlighted) is not looked at.
      GLint func = GL_ALWAYS, ref = 0, mask = 0;
      glGetIntegerv(GL_STENCIL_FUNC, &func);
      glGetIntegerv(GL_STENCIL_REF, &ref);
      glGetIntegerv(GL_STENCIL_VALUE_MASK, &mask);
      clip->resize(size_t(vp[2]) * size_t(vp[3]));
      glReadPixels(vp[0], vp[1], vp[2], vp[3], GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, clip->data());
      int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
      for (int32_t y = 0; y < vp[3]; ++y)
        for (int32_t x = 0; x < vp[2]; ++x)
          if (StencilPasses(func, ref, GLuint(mask), (*clip)[size_t(y) * size_t(vp[2]) + size_t(x)])) {
            bx0 = std::min(bx0, x);
            bx1 = std::max(bx1, x);
            by0 = std::min(by0, y);
            by1 = std::max(by1, y);
          }
      if (bx0 > bx1) {
        ok = false;  // the pass draws nothing anywhere
      } else {
        x0 = vp[0] + bx0, x1 = vp[0] + bx1, y0 = vp[1] + by0, y1 = vp[1] + by1;
      }
    }
    if (ok) {
      region[0] = x0, region[1] = y0, region[2] = x1 - x0 + 1, region[3] = y1 - y0 + 1;
      pixels->resize(size_t(region[2]) * size_t(region[3]) * 4);
      glReadPixels(region[0], region[1], region[2], region[3], GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  glPopClientAttrib();
  return ok;
}

void TrackPicture::Put(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels)
{
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  // Every pixel written as it was read: the region's pixels outside the clip are those under
  // the picture, equal to what lies there now.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_COLOR_LOGIC_OP);
  glDisable(GL_DITHER);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPixelZoom(1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // The viewport's corner, then moved to the region's: a raster position set outside the
  // viewport would be invalid.
  glRasterPos2d(-1, -1);
  glBitmap(0, 0, 0, 0, GLfloat(x - vp[0]), GLfloat(y - vp[1]), nullptr);
  glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
}

bool TrackPicture::DrawBack(uint64_t key, bool copy, bool* goesOn)
{
  m_noted = false;
  // A picture saved is drawn whole into its texture, never copied.
  if (FgGetDrawSurface().kind == 2) return false;
  if (!ReadRegion(m_nowRegion, &m_nowClip, &m_now)) return false;
  m_noted = true;
  if (!(copy && m_valid && key == m_key && std::equal(m_region, m_region + 4, m_nowRegion) && m_nowClip == m_clip &&
        m_now == m_under))
    return false;
  Put(m_region[0], m_region[1], m_region[2], m_region[3], m_over.data());
  g_drawnBack.fetch_add(1, std::memory_order_relaxed);
  if (m_goesOn) *goesOn = true;
  return true;
}

void TrackPicture::Keep(uint64_t key, bool goesOn)
{
  if (!m_noted) {
    Forget();
    return;
  }
  m_noted = false;
  int32_t region[4];
  if (!ReadRegion(region, &m_keptClip, &m_over) || !std::equal(region, region + 4, m_nowRegion)) {
    Forget();
    return;
  }
  if (!m_warmed) {
    // The software rasteriser compiles its code for each kind of drawing the first time it is
    // asked, with memory of its own that it cannot do without: the draw back is asked once
    // now, while the program has room (one pixel, as it is), not first when memory is short.
    Put(region[0], region[1], 1, 1, m_over.data());
    m_warmed = true;
  }
  m_under.swap(m_now);
  m_clip.swap(m_nowClip);
  std::copy(m_nowRegion, m_nowRegion + 4, m_region);
  m_key = key;
  m_goesOn = goesOn;
  m_valid = true;
}

void TrackPicture::Forget()
{
  m_valid = false;
  m_noted = false;
}
