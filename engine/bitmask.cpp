// bitmask.cpp - bit masks, the run search over mask rows, picture-to-mask conversion and the
// general scanline seed fill.
// Inside: masks - row words - island runs - picture to mask - span queue - seed fill -
//         repaint predicates
#include "engine/bitmask.h"

#include "core/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/frame.h"
#include "engine/pixel.h"
#include "engine/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// ---- masks ---------------------------------------------------------------------------------

namespace {
// 2^34 bits (2 GiB of words) is far beyond any picture the image core can hold.
constexpr int64_t MaxMaskBits = int64_t(1) << 34;
}  // namespace

// Returns a mask with every bit clear, owned by the caller and released with BitMaskDestroy, or
// null for a size out of range or short memory.
BitMask* BitMaskCreate(int32_t width, int32_t height) {
  // The padded row length must fit strideBits: the last 31 widths would round past it.
  if (width < 1 || height < 1 || width > INT32_MAX - 31) return nullptr;
  // Rows are padded to whole 32-bit words, so width 33 gives a stride of 64 bits. No two rows
  // share a word.
  const int64_t stride = (int64_t(width) + 31) & ~int64_t(31);
  // Both factors are below 2^31, so the 64-bit product cannot overflow before it is compared.
  if (stride * height > MaxMaskBits) return nullptr;
  BitMask* m = static_cast<BitMask*>(std::malloc(sizeof(BitMask)));
  if (!m) return nullptr;
  // The zero fill matters beyond the visible pixels: the padding bits must start at 0, because the
  // run searches use them as the end of a row.
  m->bits = static_cast<uint32_t*>(std::calloc(size_t(stride / 32) * size_t(height), 4));
  if (!m->bits) {
    std::free(m);
    return nullptr;
  }
  m->width = width;
  m->height = height;
  m->strideBits = int32_t(stride);
  return m;
}

// The copy owns its own words. Creating it from the same width yields the same stride, so one
// block copy covers all rows, padding included.
BitMask* BitMaskClone(const BitMask* mask) {
  if (!mask) return nullptr;
  BitMask* m = BitMaskCreate(mask->width, mask->height);
  if (!m) return nullptr;
  std::memcpy(m->bits, mask->bits, size_t(mask->strideBits / 32) * size_t(mask->height) * 4);
  return m;
}

void BitMaskDestroy(BitMask* mask) {
  if (!mask) return;
  std::free(mask->bits);
  std::free(mask);
}

// Returns 0 and changes nothing for a null mask or a position outside it. The check against width
// rather than strideBits also keeps the padding bits from being set.
int32_t BitMaskSetPixel(BitMask* mask, int32_t x, int32_t y, int32_t value) {
  if (!mask || x < 0 || y < 0 || x >= mask->width || y >= mask->height) return 0;
  uint32_t* row = BitMaskRow(mask, y);
  if (value) RowSet(row, x);
  else RowClear(row, x);
  return 1;
}

// A position outside the mask reads as 0, so the result does not tell a clear pixel from a missing
// one.
int32_t BitMaskGetPixel(const BitMask* mask, int32_t x, int32_t y) {
  if (!mask || x < 0 || y < 0 || x >= mask->width || y >= mask->height) return 0;
  return RowTest(BitMaskRow(mask, y), x);
}

void BitMaskClearAll(BitMask* mask) {
  if (!mask) return;
  std::memset(mask->bits, 0, size_t(mask->strideBits / 32) * size_t(mask->height) * 4);
}

// ---- row words -----------------------------------------------------------------------------

int32_t RowNextSet(const uint32_t* row, int32_t from, int32_t to) {
  if (from > to) return -1;
  int32_t wi = from >> 5;
  const int32_t last = to >> 5;
  // Position 0 of a word is bit 31, so shifting right drops the positions before `from`. For from
  // = 35 the search starts in word 1 with mask 0x1FFFFFFF.
  uint32_t w = row[wi] & (0xFFFFFFFFu >> (from & 31));
  for (;;) {
    // The zero test must come first, since __builtin_clz is undefined for 0.
    if (w) {
      const int32_t x = (wi << 5) + __builtin_clz(w);
      // The last word may hold set bits beyond `to`. As the first hit is the lowest position, one
      // past `to` means the range has none.
      return x <= to ? x : -1;
    }
    if (++wi > last) return -1;
    w = row[wi];
  }
}

// Last set position of the run that holds the set bit x (padding bits are 0, so a run stops
// at the row's end).
int32_t RowRunEnd(const uint32_t* row, int32_t x, int32_t words) {
  int32_t wi = x >> 5;
  // Inverting turns the search for the run's end into a search for the next set bit. With
  // positions 3 to 6 set and x = 4, the first clear position is 7, so the result is 6.
  uint32_t w = ~row[wi] & (0xFFFFFFFFu >> (x & 31));
  for (;;) {
    if (w) return (wi << 5) + __builtin_clz(w) - 1;
    // No clear bit was found up to the row's last word, so the run ends on the last bit of the
    // stride.
    if (++wi >= words) return (words << 5) - 1;
    w = ~row[wi];
  }
}

// First position of the run that holds the set bit x.
int32_t RowRunStart(const uint32_t* row, int32_t x) {
  int32_t wi = x >> 5;
  // Keeps only positions up to x, then looks for the nearest clear one. With positions 3 to 6 set
  // and x = 4, position 2 is bit 29, and 32 - 29 gives the start 3.
  uint32_t w = ~row[wi] & (0xFFFFFFFFu << (31 - (x & 31)));
  for (;;) {
    if (w) return (wi << 5) + 32 - __builtin_ctz(w);
    if (--wi < 0) return 0;
    w = ~row[wi];
  }
}

// Both ends are included, and x0 must not exceed x1. For 4 to 6, m0 is 0x0FFFFFFF and m1 is
// 0xFE000000, which together leave 0x0E000000.
void RowSetRange(uint32_t* row, int32_t x0, int32_t x1) {
  const int32_t w0 = x0 >> 5, w1 = x1 >> 5;
  const uint32_t m0 = 0xFFFFFFFFu >> (x0 & 31);
  // Inverting a shifted 0x7FFFFFFF keeps the shift count within 0 to 31. When x1 is the last
  // position of its word this gives a full mask without an undefined shift by 32.
  const uint32_t m1 = ~(0x7FFFFFFFu >> (x1 & 31));
  if (w0 == w1) {
    row[w0] |= m0 & m1;
    return;
  }
  row[w0] |= m0;
  for (int32_t i = w0 + 1; i < w1; ++i) row[i] = 0xFFFFFFFFu;
  row[w1] |= m1;
}

// Uses the same inclusive masks as RowSetRange; bits outside x0 to x1 in the two end words are
// preserved.
void RowClearRange(uint32_t* row, int32_t x0, int32_t x1) {
  const int32_t w0 = x0 >> 5, w1 = x1 >> 5;
  const uint32_t m0 = 0xFFFFFFFFu >> (x0 & 31);
  const uint32_t m1 = ~(0x7FFFFFFFu >> (x1 & 31));
  if (w0 == w1) {
    row[w0] &= ~(m0 & m1);
    return;
  }
  row[w0] &= ~m0;
  for (int32_t i = w0 + 1; i < w1; ++i) row[i] = 0;
  row[w1] &= ~m1;
}

// ---- island runs ---------------------------------------------------------------------------

int32_t BitMaskTakeIsland(BitMask* mask, int32_t x, int32_t y, int32_t conn8,
                          ScratchArray<MaskRun>* runs, MaskBox* box) {
  // The pixel at x, y must be set, because RowRunStart and RowRunEnd expect to begin inside a run.
  // The island is removed from the mask while its runs are appended to the list.
  const int32_t words = BitMaskStrideWords(mask);
  const int32_t d = conn8 ? 1 : 0;
  uint32_t* row = BitMaskRow(mask, y);
  MaskRun first{y, RowRunStart(row, x), RowRunEnd(row, x, words)};
  RowClearRange(row, first.x0, first.x1);
  // The list may already hold runs of earlier islands. Scanning from here keeps them out of this
  // island's box and search.
  const size_t begin = runs->Size();
  // The run is already cleared at this point, so a return of 0 leaves the mask partly consumed and
  // not as it was on entry.
  if (!runs->Push(first)) return 0;
  *box = MaskBox{first.x0, y, first.x1, y};
  // The run list is its own work queue: every run taken is scanned once for runs touching it
  // in the rows above and below, which are taken out of the mask as they are found.
  for (size_t i = begin; i < runs->Size(); ++i) {
    // Taken as a copy, so r does not depend on what Push does to the array's storage below.
    const MaskRun r = (*runs)[i];
    if (r.x0 < box->x0) box->x0 = r.x0;
    if (r.x1 > box->x1) box->x1 = r.x1;
    if (r.y < box->y0) box->y0 = r.y;
    if (r.y > box->y1) box->y1 = r.y;
    // With 8-connectivity the search range grows by one on each side to reach diagonal neighbours.
    // A run at 3 to 6 looks at 2 to 7 in the rows next to it, clamped to the row.
    const int32_t lo = r.x0 - d < 0 ? 0 : r.x0 - d;
    const int32_t hi = r.x1 + d >= mask->width ? mask->width - 1 : r.x1 + d;
    for (int32_t ny = r.y - 1; ny <= r.y + 1; ny += 2) {
      if (ny < 0 || ny >= mask->height) continue;
      uint32_t* nrow = BitMaskRow(mask, ny);
      int32_t p = RowNextSet(nrow, lo, hi);
      while (p >= 0) {
        // The hit p may lie in the middle of a run that starts before lo or ends after hi, so both
        // ends are searched in the full row.
        MaskRun n{ny, RowRunStart(nrow, p), RowRunEnd(nrow, p, words)};
        RowClearRange(nrow, n.x0, n.x1);
        if (!runs->Push(n)) return 0;
        // The position after a run is known to be clear, so the next run can start two past its
        // end at the earliest. After a run ending at 6 the search resumes at 8.
        p = n.x1 + 2 <= hi ? RowNextSet(nrow, n.x1 + 2, hi) : -1;
      }
    }
  }
  return 1;
}

// ---- picture to mask -----------------------------------------------------------------------

namespace {

// Shared read-only by the bands. Picture row r.y0 maps to mask row 0, and `bands` is the number of
// items the rows are split into.
struct ToMaskJob {
  const C_ImgBuff* rec;
  BitMask* mask;
  RoiRect r;
  uint32_t background;
  int32_t typed;
  int32_t bands;
};

// Bit-reverses a word: the vector compare gives the first pixel in bit 0, the mask wants it
// in bit 31.
inline uint32_t Reverse32(uint32_t x) {
  // Swaps neighbouring bits, then pairs, then half bytes, and finally whole bytes. The value 1
  // goes through 2, 8 and 0x80 to 0x80000000.
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  return __builtin_bswap32(x);
}

}  // namespace

namespace {

// Gray 8 without AVX2: 32 pixels to a word by a byte compare.
void PackRowNotEqual8Base(const uint8_t* p, uint32_t* out, int32_t n, uint8_t bg) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i vbg = _mm_set1_epi8(char(bg));
  for (; x + 32 <= n; x += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 16));
    const uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, vbg))) |
                        (uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, vbg))) << 16);
    // The compare marks pixels equal to the background, while a mask bit stands for a differing
    // pixel, hence the inversion.
    out[x >> 5] = Reverse32(~eq);
  }
#endif
  // Handles what the vector loop left, or the entire row without SSE2. A short last word fills
  // only its top m bits, so its padding stays 0.
  for (; x < n; x += 32) {
    const int32_t m = n - x < 32 ? n - x : 32;
    uint32_t w = 0;
    for (int32_t i = 0; i < m; ++i) w |= uint32_t(p[x + i] != bg) << (31 - i);
    out[x >> 5] = w;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// With AVX2 the 32 compare bytes are reversed in the register (a byte shuffle within each
// half, then the halves swapped), so the byte mask lands with the first pixel in bit 31 and
// no scalar bit reversal is needed.
__attribute__((target("avx2"))) void PackRowNotEqual8Avx2(const uint8_t* p, uint32_t* out,
                                                          int32_t n, uint8_t bg) {
  const __m256i vbg = _mm256_set1_epi8(char(bg));
  const __m256i rev = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                       15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  int32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
    const __m256i eq = _mm256_cmpeq_epi8(a, vbg);
    // The byte shuffle cannot cross the 16-byte halves, so each is reversed by itself and 0x4E
    // then exchanges them.
    const __m256i r = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(eq, rev), 0x4E);
    out[x >> 5] = ~uint32_t(_mm256_movemask_epi8(r));
  }
  // x is a multiple of 32 here, so the remaining pixels begin exactly on a fresh output word.
  if (x < n) PackRowNotEqual8Base(p + x, out + (x >> 5), n - x, bg);
}
#endif

// Atomic because the switch may be read by row workers while another thread sets it. It needs no
// ordering with other data, since both kernels produce the same words.
std::atomic<int32_t> g_avx2Allowed{1};

}  // namespace

int32_t BitRowsAvx2() { return FastAvx2() && g_avx2Allowed.load(std::memory_order_relaxed); }

void SetBitRowsAvx2(int32_t on) { g_avx2Allowed.store(on ? 1 : 0); }

// Overwrites every output word covering n pixels, so the caller need not clear them first.
void PackRowNotEqual8(const uint8_t* p, uint32_t* out, int32_t n, uint8_t bg) {
#if defined(__x86_64__) || defined(__i386__)
  if (BitRowsAvx2()) {
    PackRowNotEqual8Avx2(p, out, n, bg);
    return;
  }
#endif
  PackRowNotEqual8Base(p, out, n, bg);
}

namespace {

// Whole words are stored, with unused low bits at 0. Three-channel pixels count as objects when
// any channel differs from the background; otherwise the first sample decides.
template <int NB, int CH>
void ToMaskRowTyped(const SampleType<NB>* p, uint32_t* out, int32_t n, uint32_t bg) {
  const SampleType<NB> b = SampleType<NB>(bg);
  for (int32_t x = 0; x < n; x += 32) {
    const int32_t m = n - x < 32 ? n - x : 32;
    uint32_t w = 0;
    // The offset is computed in 64 bits because x times CH could exceed 32 bits on a very wide
    // row.
    const SampleType<NB>* q = p + int64_t(x) * CH;
    for (int32_t i = 0; i < m; ++i, q += CH) {
      uint32_t obj = q[0] != b;
      if constexpr (CH == 3) obj |= uint32_t(q[1] != b) | uint32_t(q[2] != b);
      w |= obj << (31 - i);
    }
    out[x >> 5] = w;
  }
}

// Formats 7 to 9 and the reference path: R, G, B (or the gray) through the accessors.
int32_t ObjectByAccessor(const C_ImgBuff* rec, int32_t x, int32_t y, uint32_t bg) {
  // Each slot reads at its own depth and compares with the full 32-bit background. An unknown slot
  // yields 0, which makes the pixel background.
  switch (GetFormatSlot(rec->format)) {
    case SlotGray8: {
      uint8_t v;
      rec->GetGray8(x, y, &v);
      return v != bg;
    }
    case SlotGray16: {
      uint16_t v;
      rec->GetGray16(x, y, &v);
      return v != bg;
    }
    case SlotGray32: {
      uint32_t v;
      rec->GetGray32(x, y, &v);
      return v != bg;
    }
    case SlotColour8: {
      uint8_t r, g, b;
      rec->GetRGB8(x, y, &r, &g, &b);
      return r != bg || g != bg || b != bg;
    }
    case SlotColour16: {
      uint16_t r, g, b;
      rec->GetRGB16(x, y, &r, &g, &b);
      return r != bg || g != bg || b != bg;
    }
    case SlotColour32: {
      uint32_t r, g, b;
      rec->GetRGB32(x, y, &r, &g, &b);
      return r != bg || g != bg || b != bg;
    }
    default: return 0;
  }
}

// Items are bands of rows.
void ToMaskBands(void* ctx, uint64_t first, uint64_t count) {
  const ToMaskJob& job = *static_cast<const ToMaskJob*>(ctx);
  const int64_t rows = RoiHeight(job.r);
  // Computing both limits from the same formula makes neighbouring bands meet without gap or
  // overlap. 100 rows in 3 bands split at 0, 33, 66 and 100.
  const int32_t yb = job.r.y0 + int32_t(rows * int64_t(first) / job.bands);
  const int32_t ye = job.r.y0 + int32_t(rows * int64_t(first + count) / job.bands);
  const int32_t n = int32_t(RoiWidth(job.r));
  for (int32_t y = yb; y < ye; ++y)
    ImageRowToBits(job.rec, job.r.x0, y, n, job.background, job.typed,
                   BitMaskRow(job.mask, y - job.r.y0));
}

// Pixels a pool item is worth, by cost class: a few hundred microseconds of work.
constexpr int64_t BandPixels[3] = {int64_t(1) << 14, int64_t(1) << 18, int64_t(1) << 22};
// A region of fewer than 64 rows stays in one band however wide it is.
constexpr int64_t MinBandRows = 32;

}  // namespace

// The result indexes BandPixels, so the order of the cost classes and of that table must agree.
BitPassCost BitPassCostOf(int32_t format, int32_t typed) {
  if (!typed) return BitPassAccessor;
  return format == 1 ? BitPassGray8 : BitPassTyped;
}

// At 2^18 pixels per band, a 2048 x 2048 region asks for 16 bands. The row limit would allow 64,
// and a pool of 8 workers cuts it to 8. The result is at least 1.
int32_t BitPassBands(int64_t width, int64_t height, BitPassCost cost) {
  int64_t bands = width * height / BandPixels[cost];
  const int64_t workers = int64_t(ActiveWorkerCount());
  if (bands > workers) bands = workers;
  if (bands > height / MinBandRows) bands = height / MinBandRows;
  return bands < 1 ? 1 : int32_t(bands);
}

void ImageRowToBits(const C_ImgBuff* rec, int32_t x0, int32_t y, int32_t n, uint32_t background,
                    int32_t typed, uint32_t* out) {
  if (typed) {
    if (rec->format == 1) {
      PackRowNotEqual8(RowPtr<uint8_t>(rec, x0, y), out, n, uint8_t(background));
      return;
    }
    DispatchTyped(rec->format, [&]<int NB, int CH>() {
      ToMaskRowTyped<NB, CH>(RowPtr<SampleType<NB>>(rec, x0, y), out, n, background);
    });
    return;
  }
  // The accessor loop only sets bits, unlike the typed kernels which store whole words, so old
  // contents must be cleared first.
  std::memset(out, 0, size_t((n + 31) >> 5) * 4);
  for (int32_t i = 0; i < n; ++i)
    if (ObjectByAccessor(rec, x0 + i, y, background)) RowSet(out, i);
}

// The corners are inclusive and must lie inside the picture; otherwise the result is null. The
// caller owns the mask, whose pixel 0,0 corresponds to x0, y0.
BitMask* ImageRegionToBitMask(const CImgBuff* img, int32_t invert, int32_t x0, int32_t y0,
                              int32_t x1, int32_t y1) {
  if (!img || !img->record) return nullptr;
  const C_ImgBuff* rec = img->record;
  if (!IsValidFormat(rec->format) || !rec->pixels) return nullptr;
  if (x0 < 0 || y0 < 0 || x0 > x1 || y0 > y1 || x1 >= rec->width || y1 >= rec->height)
    return nullptr;
  BitMask* mask = BitMaskCreate(x1 - x0 + 1, y1 - y0 + 1);
  if (!mask) return nullptr;
  // Bands of rows may go to the pool: every mask row starts on a word of its own.
  const int32_t typed = IsTypedFormat(rec->format) && EngineTypedKernels();
  const int32_t bands = BitPassBands(int64_t(x1) - x0 + 1, int64_t(y1) - y0 + 1,
                                     BitPassCostOf(rec->format, typed));
  ToMaskJob job{rec, mask, RoiRect{x0, y0, x1, y1}, BinaryBackground(rec->format, invert), typed,
                bands};
  if (job.bands > 1) ParallelFor(ToMaskBands, &job, uint64_t(job.bands));
  else ToMaskBands(&job, 0, 1);
  return mask;
}

namespace {

struct GrayMaskJob {
  const C_ImgBuff* rec;
  BitMask* mask;
  RoiRect r;
  uint32_t background;
  int32_t depth;  // 8, 16 or 32
  int32_t typed;
};

void GrayMaskRows(void* ctx, uint64_t first, uint64_t count) {
  const GrayMaskJob& job = *static_cast<const GrayMaskJob*>(ctx);
  int32_t yb, ye;
  PieceRows(job.r, first, count, &yb, &ye);
  const int32_t n = int32_t(RoiWidth(job.r));
  for (int32_t y = yb; y < ye; ++y) {
    uint32_t* out = BitMaskRow(job.mask, y - job.r.y0);
    // Gray 8 compared at 8 bits needs no conversion, so it can use the byte kernel directly.
    if (job.typed && job.rec->format == 1 && job.depth == 8) {
      PackRowNotEqual8(RowPtr<uint8_t>(job.rec, job.r.x0, y), out, n, uint8_t(job.background));
    } else if (job.typed) {
      DispatchTyped(job.rec->format, [&]<int NB, int CH>() {
        const SampleType<NB>* p = RowPtr<SampleType<NB>>(job.rec, job.r.x0, y);
        // The depth becomes a template argument here, once per row, so the kernel need not receive
        // it for each pixel.
        if (job.depth == 8) PackRowNotEqualTyped<NB, CH, 8>(p, out, n, job.background);
        else if (job.depth == 16) PackRowNotEqualTyped<NB, CH, 16>(p, out, n, job.background);
        else PackRowNotEqualTyped<NB, CH, 32>(p, out, n, job.background);
      });
    } else {
      // Only sets bits, relying on the mask having been created with all bits clear.
      for (int32_t i = 0; i < n; ++i)
        if (GrayAtDepth(job.rec, job.r.x0 + i, y, job.depth) != job.background) RowSet(out, i);
    }
  }
}

}  // namespace

// The record and rectangle are not checked here: r must be a valid region of the picture. Returns
// null if the mask cannot be created; otherwise the caller owns it.
BitMask* GrayNotEqualToBitMask(const C_ImgBuff* rec, const RoiRect& r, uint32_t background,
                               int32_t depth, int32_t typed) {
  BitMask* mask = BitMaskCreate(int32_t(RoiWidth(r)), int32_t(RoiHeight(r)));
  if (!mask) return nullptr;
  GrayMaskJob job{rec, mask, r, background, depth, typed};
  RunRows(GrayMaskRows, &job, r);
  return mask;
}

// ---- span queue ----------------------------------------------------------------------------

int32_t SpanQueueGrow(SpanQueue* q) {
  if (!q || q->capacity <= 0) return 0;
  // Growth doubles the capacity, so it is refused when twice the size would pass the limit. With
  // limit 10, capacity 5 may grow and 6 may not.
  if (q->capacity > q->limit / 2) return 0;
  const int32_t old = q->capacity;
  // A failed realloc leaves the old block intact, and the queue fields are updated only after
  // success.
  SeedSpan* e = static_cast<SeedSpan*>(std::realloc(q->entries, size_t(old) * 2 * sizeof(SeedSpan)));
  if (!e) return 0;
  q->entries = e;
  // With capacity 4, head 3 and tail 1, the entry at 3 moves to 7 and head becomes 7. Reading then
  // continues from 7 to 0 as before.
  if (q->tail < q->head) {
    // The filled part wraps: its upper piece moves to the end of the larger block.
    std::memmove(e + q->head + old, e + q->head, size_t(old - q->head) * sizeof(SeedSpan));
    q->head += old;
  }
  q->capacity = old * 2;
  return 1;
}

// Swaps the narrowest queued span to the head, so the queue's arrival order is not kept. The first
// of equally narrow spans wins, and each call scans the whole queue.
void SpanQueuePickNarrowest(SpanQueue* q) {
  if (!q || q->capacity <= 0 || q->head == q->tail) return;
  int32_t best = q->head;
  int32_t bestWidth = q->entries[best].end - q->entries[best].start;
  for (int32_t i = q->head; i != q->tail; i = i + 1 == q->capacity ? 0 : i + 1) {
    const int32_t w = q->entries[i].end - q->entries[i].start;
    if (w < bestWidth) {
      best = i;
      bestWidth = w;
    }
  }
  if (best != q->head) {
    const SeedSpan t = q->entries[best];
    q->entries[best] = q->entries[q->head];
    q->entries[q->head] = t;
  }
}

static int32_t SpanQueuePush(SpanQueue* q, const SeedSpan& s) {
  if (q->capacity <= 0) return 0;
  const int32_t used = q->tail >= q->head ? q->tail - q->head : q->tail + q->capacity - q->head;
  // One slot always stays free, because head equal to tail means empty. A capacity of 7 thus holds
  // 6 spans before it must grow.
  if (used >= q->capacity - 1 && !SpanQueueGrow(q)) return 0;
  q->entries[q->tail] = s;
  q->tail = q->tail + 1 == q->capacity ? 0 : q->tail + 1;
  return 1;
}

// ---- seed fill -----------------------------------------------------------------------------

SeedFill* SeedFillCreate(int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         SeedFillPredicate predicate, int32_t conn, void* user) {
  if (conn != 4 && conn != 8) return nullptr;
  if (x1 < x0 || y1 < y0) return nullptr;
  // The scans step up to three positions past the rectangle's far side and one before its
  // near side; those positions must still be numbers.
  if (x0 == INT32_MIN || y0 == INT32_MIN || x1 > INT32_MAX - 3 || y1 > INT32_MAX - 3)
    return nullptr;
  const int64_t w = int64_t(x1) - x0 + 1, h = int64_t(y1) - y0 + 1;
  if (w > INT32_MAX || h > INT32_MAX) return nullptr;
  // Zeroed fields let SeedFillDestroy release a half-built record when a later allocation fails.
  SeedFill* f = static_cast<SeedFill*>(std::calloc(1, sizeof(SeedFill)));
  if (!f) return nullptr;
  f->x0 = x0;
  f->y0 = y0;
  f->x1 = x1;
  f->y1 = y1;
  // Spans run along the shorter side: vertical ones for a rectangle wider than high, horizontal
  // ones otherwise.
  f->columnSpans = w > h ? 1 : 0;
  f->conn8 = conn == 8;
  f->predicate = predicate;
  f->user = user;
  const int64_t shortSide = w > h ? h : w;
  // A line of 5 pixels can hold at most 3 separate spans. Room for two such lines plus the free
  // slot gives 2 * 3 + 1 = 7.
  const int64_t capacity = 2 * ((shortSide + 1) / 2) + 1;
  // Every queued span holds a pixel seen for the first time, so a fill never has more spans
  // queued than the rectangle has pixels; growth stops there instead of running away.
  const int64_t limit = w * h + 2;
  f->queue.limit = int32_t(limit > INT32_MAX / 2 ? INT32_MAX / 2 : limit);
  f->queue.capacity = int32_t(capacity);
  f->queue.entries = static_cast<SeedSpan*>(std::calloc(size_t(capacity), sizeof(SeedSpan)));
  f->visited = BitMaskCreate(int32_t(w), int32_t(h));
  if (!f->queue.entries || !f->visited) {
    SeedFillDestroy(f);
    return nullptr;
  }
  return f;
}

// Accepts null and partly built records. The `user` pointer is not freed and remains the caller's.
void SeedFillDestroy(SeedFill* fill) {
  if (!fill) return;
  std::free(fill->queue.entries);
  BitMaskDestroy(fill->visited);
  std::free(fill);
}

int32_t SeedFillScanSpan(SeedFill* f, int32_t x, int32_t y, int32_t* outStart,
                         int32_t* outEnd) {
  // Returns 0 only when a span cannot be queued. A position outside, visited or refused still
  // returns 1 with start and end on that position, so the caller's scan can step past it.
  const int32_t col = f->columnSpans;
  int32_t start = col ? y : x, end = start;
  *outStart = start;
  *outEnd = end;
  if (x < f->x0 || x > f->x1 || y < f->y0 || y > f->y1) return 1;
  BitMask* v = f->visited;
  uint32_t* vrow = BitMaskRow(v, y - f->y0);
  if (RowTest(vrow, x - f->x0)) return 1;
  if (!f->predicate(x, y, f->user, v)) {
    // Refused pixels are marked too, so they are not tried again as the start of a span.
    RowSet(vrow, x - f->x0);
    return 1;
  }
  RowSet(vrow, x - f->x0);
  // The walk does not consult the visited bits: a pixel refused earlier is asked again.
  if (!col) {
    uint32_t* row = BitMaskRow(v, y - f->y0);
    for (int32_t p = x - 1; p >= f->x0; --p) {
      // Marked before the question, so the refused pixel that ends the span is also recorded as
      // visited.
      RowSet(row, p - f->x0);
      if (!f->predicate(p, y, f->user, v)) break;
      start = p;
    }
    for (int32_t p = x + 1; p <= f->x1; ++p) {
      RowSet(row, p - f->x0);
      if (!f->predicate(p, y, f->user, v)) break;
      end = p;
    }
  } else {
    for (int32_t p = y - 1; p >= f->y0; --p) {
      RowSet(BitMaskRow(v, p - f->y0), x - f->x0);
      if (!f->predicate(x, p, f->user, v)) break;
      start = p;
    }
    for (int32_t p = y + 1; p <= f->y1; ++p) {
      RowSet(BitMaskRow(v, p - f->y0), x - f->x0);
      if (!f->predicate(x, p, f->user, v)) break;
      end = p;
    }
  }
  *outStart = start;
  *outEnd = end;
  // For vertical spans start and end are y values and the line is x; for horizontal ones it is the
  // reverse.
  return SpanQueuePush(&f->queue, SeedSpan{start, end, col ? x : y});
}

int32_t SeedFillRun(SeedFill* f) {
  if (!f) return 0;
  SpanQueue* q = &f->queue;
  const int32_t d = f->conn8 ? 1 : 0;
  const int32_t col = f->columnSpans;
  const int32_t lineLo = col ? f->x0 : f->y0, lineHi = col ? f->x1 : f->y1;
  for (;;) {
    // With 4-connectivity the narrowest span is expanded first; with 8-connectivity spans leave in
    // arrival order.
    if (!f->conn8) SpanQueuePickNarrowest(q);
    if (q->capacity <= 0 || q->head == q->tail) return 1;
    // Copied out before its slot is released, since scans below may reuse the slot or reallocate
    // the entries.
    const SeedSpan s = q->entries[q->head];
    q->head = q->head + 1 == q->capacity ? 0 : q->head + 1;
    for (int32_t line = s.line - 1; line <= s.line + 1; line += 2) {
      // A line outside the rectangle accepts nothing: skip the position-by-position scan.
      if (line < lineLo || line > lineHi) continue;
      int32_t p = s.start - d;
      while (p <= s.end + d) {
        int32_t a, b;
        if (!(col ? SeedFillScanSpan(f, line, p, &a, &b) : SeedFillScanSpan(f, p, line, &a, &b)))
          return 0;
        // Continues right after the span just found. From span 3 to 6 with d = 1 the scan covers 2
        // to 7; if position 2 accepts 0 to 4, the next try is at 5.
        p = b + 1;
      }
    }
  }
}

// Returns 1 even if the seed is refused and nothing is filled. Visited bits persist between calls,
// so a later seed on a pixel already seen adds nothing.
int32_t SeedFillFrom(SeedFill* f, int32_t x, int32_t y) {
  if (!f || !f->visited) return 0;
  int32_t a, b;
  if (!SeedFillScanSpan(f, x, y, &a, &b)) return 0;
  return SeedFillRun(f);
}

// ---- repaint predicates --------------------------------------------------------------------

static int32_t FillTest(int32_t x, int32_t y, void* user, int32_t wantEqual) {
  FillRecord* r = static_cast<FillRecord*>(user);
  if (!r || !r->img || x < r->x0 || x > r->x1 || y < r->y0 || y > r->y1) return 0;
  uint8_t v = 0;
  // Outside the picture reads 0 (the checked accessor leaves the value untouched).
  r->img->GetGray8(x, y, &v);
  // With wantEqual set, pixels other than oldValue are refused; without it, pixels equal to
  // oldValue are.
  if ((v == r->oldValue) != (wantEqual != 0)) return 0;
  // Accepting a pixel repaints it at once, so any later question about it is answered from
  // newValue.
  r->img->SetGray8(x, y, r->newValue);
  return 1;
}

int32_t FillIfEqual(int32_t x, int32_t y, void* user, BitMask*) { return FillTest(x, y, user, 1); }
// Repainted pixels still differ from oldValue unless newValue equals it, so here the visited bits,
// not the new colour, are what bring the fill to an end.
int32_t FillIfNotEqual(int32_t x, int32_t y, void* user, BitMask*) {
  return FillTest(x, y, user, 0);
}
