// texture.cpp - CFgTexture (store, binding, upload, drawing, render target) and the
// picture <-> texture conversions.
// Inside: helpers - store - binding and upload - coordinates and drawing - render target -
// picture conversion
#include "toolkit/texture.h"

#include <GL/gl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/parallel.h"
#include "platform/gl.h"

// ---------------------------------------------------------------------------------------
// Helpers
namespace {

// Stays 0 until a drawing section has asked GL. Readers take 0 as "not known yet" and skip their
// size test. It is atomic because FgMaxTextureSize reads it without the draw lock.
std::atomic<uint64_t> g_maxTextureSize{0};
PlatFramebufferExt g_fbo;  // used only with the draw lock held

// Inside a drawing section: remember the implementation's largest texture side.
void NoteMaxTextureSize() {
  GLint v = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
  // A query that fails leaves v at 0, and the side learned earlier is then kept.
  if (v > 0) g_maxTextureSize.store(uint64_t(v));
}

// Errors left pending by earlier drawing are not ours to report.
void DrainGlErrors() {
  // The loop is bounded because glGetError may go on returning an error when no context is
  // current.
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Largest side a store may have: no GL implementation offers more, and the byte size
// stays far from overflow.
constexpr uint64_t kMaxBufferSide = uint64_t(1) << 16;

}  // namespace

// Reading the error also clears it, so a second call describes the next pending error, or returns
// null when there is none. The strings are literals and must not be freed.
const char* GlErrorText() {
  GLenum e = glGetError();
  switch (e) {
    case GL_NO_ERROR: return nullptr;
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "Unknown code";
  }
}

// Has to succeed before any call through g_fbo, which is why BeginRenderTarget tests it before it
// creates the buffers.
int32_t LoadFramebufferExt() { return PlatLoadFramebufferExt(&g_fbo); }

uint64_t FgMaxTextureSize() { return g_maxTextureSize.load(); }

// ---------------------------------------------------------------------------------------
// Store
CFgTexture::CFgTexture() = default;

CFgTexture::~CFgTexture() {
  ReleaseGL();
  FreeStore();
}

// Drops the pixels and geometry but keeps the GL name and the screen. Until a new store is made,
// Ready returns 0 and so nothing is drawn. m_useCurrentColor is reset too, so a caller of Create
// has to set it afterwards.
void CFgTexture::FreeStore() {
  free(m_store);
  m_store = nullptr;
  m_alpha = 0;
  m_cellWidth = m_cellHeight = m_columns = m_rows = 0;
  m_bufferWidth = m_bufferHeight = 0;
  m_storeSize = 0;
  m_useCurrentColor = 0;
  m_renderbuffer = m_framebuffer = 0;
}

// Source rows are tightly packed, while store rows are padded to the buffer width. Example: cells
// of 100 x 20 in 3 columns and 1 row without alpha give a content of 300 x 20, a buffer of 512 x
// 32 and 49152 bytes; 900 bytes are copied per row at a stride of 1536. GL is not touched, so an
// attached texture needs Upload afterwards.
int32_t CFgTexture::Create(uint64_t cellWidth, uint64_t cellHeight, uint64_t columns,
                           uint64_t rows, int64_t alpha, const void* source) {
  PlatformLockHold hold(m_lock);
  // The old store goes first, so any failure below leaves an empty texture, not the previous
  // picture.
  FreeStore();
  if (cellWidth == 0 || cellHeight == 0 || columns == 0 || rows == 0) return 0;
  // Each product is tested before it is formed.
  if (cellWidth > kMaxBufferSide || columns > kMaxBufferSide || cellHeight > kMaxBufferSide ||
      rows > kMaxBufferSide)
    return 0;
  uint64_t contentW = cellWidth * columns, contentH = cellHeight * rows;
  if (contentW > kMaxBufferSide || contentH > kMaxBufferSide) return 0;
  uint64_t bw = NextPow2(contentW), bh = NextPow2(contentH);
  uint64_t bpt = alpha ? 4 : 3;
  uint64_t size = bw * bh * bpt;
  // The zero fill matters beyond the content: Upload skips the padding when the GL copy is clean,
  // counting on it being zero here.
  uint8_t* store = static_cast<uint8_t*>(calloc(size_t(size), 1));
  if (!store) return 0;
  m_store = store;
  m_alpha = alpha ? 1 : 0;
  m_cellWidth = cellWidth;
  m_cellHeight = cellHeight;
  m_columns = columns;
  m_rows = rows;
  m_bufferWidth = bw;
  m_bufferHeight = bh;
  m_storeSize = size;
  if (source) {
    const uint8_t* src = static_cast<const uint8_t*>(source);
    size_t rowBytes = size_t(contentW * bpt);
    for (uint64_t y = 0; y < contentH; ++y)
      memcpy(m_store + y * bw * bpt, src + y * rowBytes, rowBytes);
  }
  return 1;
}

void CFgTexture::Clear() {
  PlatformLockHold hold(m_lock);
  FreeStore();
}

// Returns this in every case, so the result does not tell whether the copy worked. An empty source
// empties this texture as well. The GL binding is not copied: this texture keeps its own screen
// and name.
CFgTexture* CFgTexture::CopyFrom(CFgTexture* source) {
  if (!source || source == this) return this;
  // Draw lock first: the upload below opens a drawing section, and a drawing thread holds
  // the draw lock before any texture lock. Two copies cannot cross either, as both run
  // under the draw lock.
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  PlatformLockHold holdSource(source->m_lock);
  if (!source->m_store) {
    FreeStore();
    return this;
  }
  // Equal byte size is enough to reuse the allocation, even when the shape differs: 256 x 128 and
  // 128 x 256 take the same room. That is why all the geometry is taken over before the memcpy.
  if (m_store && m_storeSize == source->m_storeSize) {
    m_alpha = source->m_alpha;
    m_cellWidth = source->m_cellWidth;
    m_cellHeight = source->m_cellHeight;
    m_columns = source->m_columns;
    m_rows = source->m_rows;
    m_bufferWidth = source->m_bufferWidth;
    m_bufferHeight = source->m_bufferHeight;
  } else if (!Create(source->m_cellWidth, source->m_cellHeight, source->m_columns,
                     source->m_rows, source->m_alpha, nullptr)) {
    return this;
  }
  memcpy(m_store, source->m_store, size_t(m_storeSize));
  Upload();
  return this;
}

// ---------------------------------------------------------------------------------------
// Binding and upload
int32_t CFgTexture::AttachToScreen(CFgScreen* screen) {
  if (!screen) return 0;
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  // A texture belongs to one screen at a time; ReleaseGL has to detach it before another screen
  // can take it.
  if (m_screen && m_screen != screen) return 0;
  if (m_screen == screen && m_hasGlName && m_uploadGeneration == screen->m_contextGeneration)
    return 1;
  if (!m_store) return 0;
  if (!screen->BeginDraw()) return 0;
  NoteMaxTextureSize();
  uint64_t maxSide = FgMaxTextureSize();
  // Tested before a name is made, so a refused texture keeps its state. The buffer sides count
  // here, not the content: 300 columns need a side of 512.
  if (maxSide && (m_bufferWidth > maxSide || m_bufferHeight > maxSide)) {
    screen->EndDraw(0);
    return 0;
  }
  // A name from an earlier context died with it: make a new one, never delete the old.
  DrainGlErrors();
  GLuint name = 0;
  glGenTextures(1, &name);
  if (glGetError() != GL_NO_ERROR) {
    screen->EndDraw(0);
    return 0;
  }
  m_glName = name;
  // Must be set before Upload, which reports success without doing anything when there is no name.
  m_hasGlName = 1;
  // A new name has no storage yet. Zero sizes make Upload take the glTexImage2D branch, since
  // glTexSubImage2D would fail on it.
  m_glWidth = m_glHeight = 0;
  m_screen = screen;
  m_uploadGeneration = screen->m_contextGeneration;
  int32_t ok = Upload();
  // Closes only the section opened here; Upload has opened and closed its own inside it.
  screen->EndDraw(0);
  if (!ok) {
    ReleaseGL();
    return 0;
  }
  return 1;
}

// Sends the store to GL. It returns 1 when there is no name, because the pixels then go up with
// AttachToScreen. The locks are taken again by callers that already hold them, so both must be
// recursive.
int32_t CFgTexture::Upload() {
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  if (!m_hasGlName) return 1;
  if (!m_store || !m_screen || !m_screen->BeginDraw()) return 0;
  NoteMaxTextureSize();
  DrainGlErrors();
  int32_t ok = 0;
  glBindTexture(GL_TEXTURE_2D, m_glName);
  if (glGetError() == GL_NO_ERROR) {
    // RGB rows need not be a multiple of four bytes. A buffer 2 texels wide has rows of 6 bytes,
    // and the default alignment of 4 would step 8 and shear the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const GLenum format = m_alpha ? GL_RGBA : GL_RGB;
    if (m_glWidth == m_bufferWidth && m_glHeight == m_bufferHeight && m_glAlpha == m_alpha) {
      // Same storage: refill it.  With clean padding only the content rows and columns
      // change (the padding of the store is zero and stays zero).
      uint64_t w = m_bufferWidth, h = m_bufferHeight;
      // When a render target may have drawn over the padding, the whole buffer is sent instead,
      // which brings the zeros back.
      if (m_glPaddingClean) {
        w = m_cellWidth * m_columns;
        h = m_cellHeight * m_rows;
        // The rows sent are shorter than the store's rows, so GL must be told the real row length.
        // It is set back to 0 below so that other uploads are not affected.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(m_bufferWidth));
      }
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), format, GL_UNSIGNED_BYTE,
                      m_store);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, m_alpha ? GL_RGBA8 : GL_RGB8, GLsizei(m_bufferWidth),
                   GLsizei(m_bufferHeight), 0, format, GL_UNSIGNED_BYTE, m_store);
    }
    ok = glGetError() == GL_NO_ERROR;
    if (ok) {
      m_glWidth = m_bufferWidth;
      m_glHeight = m_bufferHeight;
      m_glAlpha = m_alpha;
      m_glPaddingClean = 1;
    } else {
      // The state of the GL storage is unknown after an error; zero sizes make the next Upload
      // allocate it anew.
      m_glWidth = m_glHeight = 0;
    }
    // GL's default minifying filter expects mipmaps. None are uploaded, and without this setting
    // the texture would be incomplete and not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  m_screen->EndDraw(0);
  return ok;
}

// Deletes the name when its context still lives, then forgets the binding. The store is untouched,
// so AttachToScreen can upload the same pixels again.
void CFgTexture::ReleaseGL() {
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  if (!m_screen) return;
  if (m_hasGlName) {
    if (m_screen->m_glContext) {
      if (!m_screen->BeginDraw()) return;  // cannot reach the context now: keep everything
      // Only a name of the living context is ours to delete.
      if (m_uploadGeneration == m_screen->m_contextGeneration) {
        GLuint name = m_glName;
        glDeleteTextures(1, &name);
      }
      m_screen->EndDraw(0);
    }
    // Without a context the texture died with it.
  }
  m_glName = 0;
  m_hasGlName = 0;
  m_glWidth = m_glHeight = 0;
  m_uploadGeneration = 0;
  m_screen = nullptr;
}

// Called with both locks held before any use of m_glName. When the screen's context generation has
// changed, it attaches again and refills a new name from the store, so textures come back without
// help from the caller.
int32_t CFgTexture::Ready() {
  if (!m_screen || !m_store) return 0;
  if (m_hasGlName && m_uploadGeneration == m_screen->m_contextGeneration) return 1;
  return AttachToScreen(m_screen);
}

// ---------------------------------------------------------------------------------------
// Coordinates and drawing
//   drawing into a render target: X = 2x / (W - 1) - 1, row 0 at the bottom (read back
//                                 as row 0)
//   this texture's own target:    X = (x - B/2) / (B/2) + 1/B, B the buffer side
//   a window of W x H:            X = (x - W/2) / (W/2), Y = ((H - y) - H/2) / (H/2):
//                                 pixel edges, so texels land one to one on pixels
double CFgTexture::PixelToGlX(double x) const {
  FgDrawSurface s = FgGetDrawSurface();
  if (s.kind == 2 && s.width > 1) return 2 * x / double(s.width - 1) - 1;
  if (m_renderTargetActive && m_bufferWidth) {
    double b = double(m_bufferWidth);
    return (x - b / 2) / (b / 2) + 1 / b;
  }
  double w = double(m_screen ? m_screen->m_clientWidth : s.width);
  if (w <= 0) return 0;
  return (x - w / 2) / (w / 2);
}

// Only the window case flips the axis: with a height of 600, y = 0 gives 1 (top) and y = 600 gives
// -1. In a target 256 high, y = 0 gives -1, the bottom.
double CFgTexture::PixelToGlY(double y) const {
  FgDrawSurface s = FgGetDrawSurface();
  if (s.kind == 2 && s.height > 1) return 2 * y / double(s.height - 1) - 1;
  if (m_renderTargetActive && m_bufferHeight) {
    double b = double(m_bufferHeight);
    return (y - b / 2) / (b / 2) + 1 / b;
  }
  double h = double(m_screen ? m_screen->m_clientHeight : s.height);
  if (h <= 0) return 0;
  return ((h - y) - h / 2) / (h / 2);
}

// Corners come in the order (s0, t0), (s1, t0), (s1, t1), (s0, t1), and xs and ys must follow it.
// The caller holds both locks, has seen Ready succeed and is inside a drawing section.
int32_t CFgTexture::DrawQuad(const double xs[4], const double ys[4], double s0, double t0,
                             double s1, double t1) {
  // Under GL's default texture mode the current colour multiplies the texels, so white shows them
  // unchanged. With m_useCurrentColor set, the caller's colour tints them.
  if (!m_useCurrentColor) glColor4d(1, 1, 1, 1);
  glEnable(GL_TEXTURE_2D);
  if (m_alpha) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glBindTexture(GL_TEXTURE_2D, m_glName);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBegin(GL_QUADS);
  glTexCoord2d(s0, t0);
  glVertex2d(PixelToGlX(xs[0]), PixelToGlY(ys[0]));
  glTexCoord2d(s1, t0);
  glVertex2d(PixelToGlX(xs[1]), PixelToGlY(ys[1]));
  glTexCoord2d(s1, t1);
  glVertex2d(PixelToGlX(xs[2]), PixelToGlY(ys[2]));
  glTexCoord2d(s0, t1);
  glVertex2d(PixelToGlX(xs[3]), PixelToGlY(ys[3]));
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  if (m_alpha) glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  return 1;
}

// Cells count row by row from 0. With 4 columns of 16 x 16 cells in a 64 x 32 buffer, cell 6 is
// column 2, row 1: s runs from 0.5 to 0.75 and t from 0.5 to 1 for a span of 1 x 1.
int32_t CFgTexture::DrawCellQuad(const double xs[4], const double ys[4], uint64_t cell,
                                 uint64_t spanX, uint64_t spanY) {
  if (!xs || !ys) return 0;
  PlatformLockHold draw(FgDrawLock());  // held already by the section; keeps the order
  PlatformLockHold hold(m_lock);
  // Also keeps an empty texture, whose m_columns is 0, away from the division below.
  if (!m_store || cell >= m_columns * m_rows) return 0;
  if (!Ready()) return 0;
  uint64_t col = cell % m_columns, row = cell / m_columns;
  double bw = double(m_bufferWidth), bh = double(m_bufferHeight);
  double s0 = double(col * m_cellWidth) / bw, t0 = double(row * m_cellHeight) / bh;
  double s1 = double(spanX * m_cellWidth + col * m_cellWidth) / bw;
  double t1 = double(spanY * m_cellHeight + row * m_cellHeight) / bh;
  return DrawQuad(xs, ys, s0, t0, s1, t1);
}

// A width or height of 0 means the cell's own size. The locks are held from reading that size to
// the end of drawing, so another thread cannot replace the store in between.
int32_t CFgTexture::DrawCell(double x, double y, double width, double height, uint64_t cell) {
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  if (width == 0) width = double(m_cellWidth);
  if (height == 0) height = double(m_cellHeight);
  const double xs[4] = {x, x + width, x + width, x};
  const double ys[4] = {y, y, y + height, y + height};
  return DrawCellQuad(xs, ys, cell, 1, 1);
}

// The source rectangle is in store texels and may be fractional. It is divided by the buffer side,
// not the content: with a buffer 512 wide, srcX = 128 gives 0.25. A negative source width or
// height passes the test and mirrors the picture.
int32_t CFgTexture::DrawSubRectQuad(const double xs[4], const double ys[4], double srcX,
                                    double srcY, double srcWidth, double srcHeight) {
  if (!xs || !ys || srcWidth == 0 || srcHeight == 0) return 0;
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  if (!m_store || !Ready()) return 0;
  double bw = double(m_bufferWidth), bh = double(m_bufferHeight);
  return DrawQuad(xs, ys, srcX / bw, srcY / bh, (srcX + srcWidth) / bw,
                  (srcY + srcHeight) / bh);
}

int32_t CFgTexture::DrawSubRect(double x, double y, double width, double height, double srcX,
                                double srcY, double srcWidth, double srcHeight) {
  if (srcWidth == 0 || srcHeight == 0) return 0;
  if (width == 0) width = srcWidth;
  if (height == 0) height = srcHeight;
  const double xs[4] = {x, x + width, x + width, x};
  const double ys[4] = {y, y, y + height, y + height};
  return DrawSubRectQuad(xs, ys, srcX, srcY, srcWidth, srcHeight);
}

// Stretches the whole buffer, padding included, over the viewport. Row 0 lands at the bottom, the
// opposite of DrawCell in a window but the same way up as a render target.
int32_t CFgTexture::DrawFill() {
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  if (!m_screen || !Ready()) return 0;
  if (!m_useCurrentColor) glColor4d(1, 1, 1, 1);
  glEnable(GL_TEXTURE_2D);
  if (m_alpha) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glBindTexture(GL_TEXTURE_2D, m_glName);
  glBegin(GL_QUADS);
  glTexCoord2d(0, 0);
  glVertex2d(-1, -1);
  glTexCoord2d(0, 1);
  glVertex2d(-1, 1);
  glTexCoord2d(1, 1);
  glVertex2d(1, 1);
  glTexCoord2d(1, 0);
  glVertex2d(1, -1);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  if (m_alpha) glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Render target
int32_t CFgTexture::BeginRenderTarget() {
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  if (!m_screen || m_renderTargetActive) return 0;
  // Read before BeginDraw, which may set a surface of its own. A kind other than 0 here means that
  // this call is nested in other drawing, and that surface is the one to restore.
  FgDrawSurface before = FgGetDrawSurface();
  if (!m_screen->BeginDraw()) return 0;
  // The GL texture is what we render into: it must exist in the current context.
  if (!Ready() || !LoadFramebufferExt()) {
    m_screen->EndDraw(0);
    return 0;
  }
  m_savedSurface = before.kind ? before : FgGetDrawSurface();
  m_glPaddingClean = 0;  // the target may draw over the whole buffer
  FgSetDrawSurface(2, m_bufferWidth, m_bufferHeight);
  glGetIntegerv(GL_VIEWPORT, m_savedViewport);
  glViewport(0, 0, GLsizei(m_bufferWidth), GLsizei(m_bufferHeight));
  GLuint rb = 0, fb = 0;
  g_fbo.genRenderbuffers(1, &rb);
  g_fbo.bindRenderbuffer(kPlatGlRenderbuffer, rb);
  // The depth buffer takes the size of the texture, because the framebuffer extension wants all
  // attachments equally large.
  g_fbo.renderbufferStorage(kPlatGlRenderbuffer, kPlatGlDepthComponent24, int(m_bufferWidth),
                            int(m_bufferHeight));
  g_fbo.genFramebuffers(1, &fb);
  g_fbo.bindFramebuffer(kPlatGlFramebuffer, fb);
  g_fbo.framebufferTexture2D(kPlatGlFramebuffer, kPlatGlColorAttachment0, GL_TEXTURE_2D,
                             m_glName, 0);
  g_fbo.framebufferRenderbuffer(kPlatGlFramebuffer, kPlatGlDepthAttachment,
                                kPlatGlRenderbuffer, rb);
  m_renderbuffer = rb;
  m_framebuffer = fb;
  m_screen->m_renderTargetWidth = m_bufferWidth;
  m_screen->m_renderTargetHeight = m_bufferHeight;
  m_renderTargetActive = 1;
  return 1;  // the drawing section (and the draw lock) stays open until EndRenderTarget
}

// Copies the drawn pixels back into the store, then undoes the redirection. Only the first cell's
// area is read, and GL's bottom row becomes store row 0. Without an active target it does nothing.
void CFgTexture::EndRenderTarget() {
  PlatformLockHold draw(FgDrawLock());
  PlatformLockHold hold(m_lock);
  if (!m_renderTargetActive || !m_screen) return;
  uint64_t bpt = BytesPerTexel();
  uint64_t w = m_cellWidth, h = m_cellHeight;
  // With no store or no memory the read back is skipped, but the target is still taken down and
  // the section closed.
  float* back = m_store ? new (std::nothrow) float[size_t(w * h * bpt)] : nullptr;
  if (back) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Must come before the framebuffer is unbound, since glReadPixels reads from the one bound at
    // the time.
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), m_alpha ? GL_RGBA : GL_RGB, GL_FLOAT, back);
    for (uint64_t r = 0; r < h; ++r) {
      uint8_t* dst = m_store + r * m_bufferWidth * bpt;
      const float* src = back + r * w * bpt;
      for (uint64_t i = 0; i < w * bpt; ++i) {
        float v = src[i] < 0 ? 0.f : (src[i] > 1 ? 1.f : src[i]);
        // Truncates rather than rounds: 0.5 gives 127, and only a full 1 gives 255. The clamp
        // above keeps the product within a byte.
        dst[i] = uint8_t(v * 255);
      }
    }
    delete[] back;
  }
  g_fbo.bindFramebuffer(kPlatGlFramebuffer, 0);
  g_fbo.bindRenderbuffer(kPlatGlRenderbuffer, 0);
  GLuint fb = m_framebuffer, rb = m_renderbuffer;
  g_fbo.deleteFramebuffers(1, &fb);
  g_fbo.deleteRenderbuffers(1, &rb);
  m_framebuffer = m_renderbuffer = 0;
  glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
  m_screen->m_renderTargetWidth = 0;
  m_screen->m_renderTargetHeight = 0;
  m_renderTargetActive = 0;
  // A nested section goes back to drawing the window it was drawing before.
  FgSetDrawSurface(m_savedSurface.kind, m_savedSurface.width, m_savedSurface.height);
  // Balances the BeginDraw in BeginRenderTarget, so it comes last, after all GL calls.
  m_screen->EndDraw(0);
}

// ---------------------------------------------------------------------------------------
// Picture conversion
namespace {

// Read by all row workers and changed by none. Each row has its own part of the store, so
// different rows can be written without a lock.
struct UploadJob {
  const C_ImgBuff* picture;
  uint8_t* store;
  uint64_t storeStride;  // bytes
  int32_t bytesPerPixel;
};

// Row kernels: (source row, destination RGB row, pixels).
void RowGray8(const uint8_t* s, uint8_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
}
// Keeps the second byte of each sample, the high one in little-endian order: 0xABCD becomes 0xAB.
void RowGray16(const uint8_t* s, uint8_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i, d += 3) d[0] = d[1] = d[2] = s[2 * i + 1];
}
void RowRgb24(const uint8_t* s, uint8_t* d, int64_t n) { memcpy(d, s, size_t(n) * 3); }
// Serves both four-byte formats: bytes 10, 20, 30, 40 give the grey 40, 40, 40.
void RowFourth(const uint8_t* s, uint8_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i, d += 3) d[0] = d[1] = d[2] = s[4 * i + 3];
}
void RowHigh16x3(const uint8_t* s, uint8_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i, s += 6, d += 3) {
    d[0] = s[1];
    d[1] = s[3];
    d[2] = s[5];
  }
}
// Takes the last byte of each four-byte channel, the most significant one in little-endian order.
void RowHigh32x3(const uint8_t* s, uint8_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i, s += 12, d += 3) {
    d[0] = s[3];
    d[1] = s[7];
    d[2] = s[11];
  }
}

typedef void (*RowKernel)(const uint8_t*, uint8_t*, int64_t);

RowKernel KernelFor(int32_t bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return RowGray8;
    case 2: return RowGray16;
    case 3: return RowRgb24;
    case 4: return RowFourth;
    case 6: return RowHigh16x3;
    case 12: return RowHigh32x3;
    default: return nullptr;  // 24: XYZ goes through the colour accessor
  }
}

// Handles rows first to first + count - 1. Source rows are packed, while the store advances by its
// padded stride. It takes no lock itself; UploadImageToTexture holds the texture's lock meanwhile.
void UploadRows(void* ctx, uint64_t first, uint64_t count) {
  UploadJob* job = static_cast<UploadJob*>(ctx);
  const C_ImgBuff* p = job->picture;
  int64_t w = p->width;
  RowKernel kernel = KernelFor(job->bytesPerPixel);
  for (uint64_t y = first; y < first + count; ++y) {
    uint8_t* d = job->store + y * job->storeStride;
    if (kernel) {
      const uint8_t* s = static_cast<const uint8_t*>(p->pixels) +
                         uint64_t(y) * uint64_t(w) * uint64_t(job->bytesPerPixel);
      kernel(s, d, w);
    } else {
      for (int64_t x = 0; x < w; ++x, d += 3)
        p->GetRGB8(int32_t(x), int32_t(y), &d[0], &d[1], &d[2]);
    }
  }
}

}  // namespace

// With a largest side of 4096, a width of 5000 is refused because it rounds up to 8192. Before the
// largest side is known, only the fixed limit counts.
int32_t FgPictureFitsTexture(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > kMaxBufferSide || height > kMaxBufferSide) return 0;
  const uint64_t maxSide = FgMaxTextureSize();
  return !maxSide || (NextPow2(width) <= maxSide && NextPow2(height) <= maxSide) ? 1 : 0;
}

// Fills the first cell only; further columns are reserved to its right and start out black. The
// picture becomes RGB whatever its format, and the store never gets alpha.
int32_t UploadImageToTexture(CFgTexture* texture, CImgBuff* picture, uint64_t columns) {
  if (!texture || !picture || !picture->record || !picture->Pixels() || columns == 0) return 0;
  int32_t bpp = 0;
  switch (picture->Format()) {
    case ImgFormatGray8: bpp = 1; break;
    case ImgFormatGray16: bpp = 2; break;
    case ImgFormatGray32:
    case ImgFormatCmyk32: bpp = 4; break;
    case ImgFormatRgb24: bpp = 3; break;
    case ImgFormatRgb48:
    case ImgFormatHsv48: bpp = 6; break;
    case ImgFormatRgb96: bpp = 12; break;
    case ImgFormatXyz: bpp = 24; break;
    default: return 0;
  }
  uint64_t w = uint64_t(picture->Width()), h = uint64_t(picture->Height());
  if (w == 0 || h == 0) return 0;
  // A store larger than the implementation's largest texture would show nothing at all.
  uint64_t maxSide = FgMaxTextureSize();
  if (columns > (uint64_t(1) << 16)) return 0;
  if (maxSide && (NextPow2(w * columns) > maxSide || NextPow2(h) > maxSide)) return 0;
  {
    PlatformLockHold hold(texture->Lock());
    // Same geometry: the store is refilled where it is (its padding is still zero).
    const int32_t keep = texture->m_store && !texture->m_alpha && !texture->m_useCurrentColor &&
                         !texture->m_renderTargetActive && texture->m_cellWidth == w &&
                         texture->m_cellHeight == h && columns == 1 && texture->m_columns == 1 &&
                         texture->m_rows == 1;
    if (!keep && !texture->Create(w, h, columns, 1, 0, nullptr)) return 0;
    UploadJob job{picture->record, texture->m_store, texture->m_bufferWidth * 3, bpp};
    // The job is a local and the lock ends with this block, so all rows must be finished when
    // ParallelFor returns.
    ParallelFor(UploadRows, &job, h);
  }
  // Called after the texture lock is released: Upload takes the draw lock first, and holding the
  // texture lock here would reverse that order and could deadlock with a drawing thread.
  return texture->Upload();
}

// Copies the first cell from the store, without any GL call, and drops alpha. What was drawn into
// a render target therefore appears only after EndRenderTarget has read it back.
int32_t CopyTextureToImage(CImgBuff* picture, CFgTexture* texture) {
  if (!picture || !texture) return 0;
  PlatformLockHold hold(texture->Lock());
  if (!texture->m_store || texture->m_cellWidth > uint64_t(INT32_MAX) ||
      texture->m_cellHeight > uint64_t(INT32_MAX))
    return 0;
  int32_t w = int32_t(texture->m_cellWidth), h = int32_t(texture->m_cellHeight);
  if (!picture->Allocate(w, h, ImgFormatRgb24)) return 0;
  uint64_t bpt = texture->BytesPerTexel();
  uint8_t* dstBase = static_cast<uint8_t*>(picture->Pixels());
  for (int32_t y = 0; y < h; ++y) {
    // The store steps by the padded buffer width, the picture by its own width: 1536 against 900
    // bytes for 300 RGB pixels in a buffer of 512.
    const uint8_t* s = texture->m_store + uint64_t(y) * texture->m_bufferWidth * bpt;
    uint8_t* d = dstBase + uint64_t(y) * uint64_t(w) * 3;
    if (bpt == 3) {
      memcpy(d, s, size_t(w) * 3);
    } else {
      for (int32_t x = 0; x < w; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
  }
  return 1;
}
