// Ordered dither as the band driver calls it: the same dots as the plain
// routine (DitherLineReference), eight dots of a plane at a time.  A line
// is converted first; its inks are laid out plane by plane over whole
// output bytes (zero ink outside the span, which never makes a dot), and
// each byte is one SSE2 comparison against the matrix row.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "filter/halftone/dither.h"
#include "filter/halftone/halftone_forms.h"
#include "filter/halftone/line_common.h"
#include "filter/halftone/line_convert.h"

namespace {

constexpr int32_t kMaxDots = 2 * kHalftonePlaneStride * 8;

struct DitherWork {
  alignas(16) int16_t aRecord[(kMaxDots + 16) * 8];
  alignas(16) int16_t aPlane[4][kMaxDots + 32];  // K, C, M, Y ink per dot, from byte f / 8
};
DitherWork g_dither;

struct DitherTables {
  alignas(16) int16_t aThreshold[128][128];  // matrix value x 4
  uint8_t abReverse[256];                    // bit order of a byte reversed
};

DitherTables MakeDitherTables() {
  DitherTables t{};
  for (int r = 0; r < 128; ++r)
    for (int c = 0; c < 128; ++c) t.aThreshold[r][c] = static_cast<int16_t>(DitherMatrix[r][c] * 4);
  for (int b = 0; b < 256; ++b) {
    int v = 0;
    for (int i = 0; i < 8; ++i) v |= ((b >> i) & 1) << (7 - i);
    t.abReverse[b] = static_cast<uint8_t>(v);
  }
  return t;
}

const DitherTables& Tables() {
  static const DitherTables tables = MakeDitherTables();
  return tables;
}

// Dots of eight ink amounts against eight thresholds, leftmost dot in the
// most significant bit.
inline uint8_t DotByte(const DitherTables& t, const int16_t* pInk, __m128i threshold) {
  const __m128i ink = _mm_load_si128(reinterpret_cast<const __m128i*>(pInk));
  const __m128i dots = _mm_cmpgt_epi16(ink, threshold);
  const int nBits = _mm_movemask_epi8(_mm_packs_epi16(dots, dots)) & 0xFF;
  return t.abReverse[nBits];
}

}  // namespace

int DitherFast(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
               int nLines, int nFirstColumn, int nColumns) {
  HalftoneState* pState = pCtx->pHalftone;
  if (pState == nullptr) return 0;
  if (pCtx->nDotsPerByte != 8) return 0;
  LineSpan span;
  if (!ClampLineSpan(pCtx, pBand, nFirstLine, nLines, nFirstColumn, nColumns, 1, -1, &span))
    return 0;
  const int32_t t = pCtx->nDotRepeat;
  const int32_t f = span.nFirstColumn * t;
  const int32_t nDots = span.nColumns * t;
  if (nDots <= kMaxDots) {
    const DitherTables& tables = Tables();
    DitherWork& work = g_dither;
    const int32_t nStride = pCtx->nPlaneStride;
    const int32_t nFirstByte = f / 8;
    const int32_t nLineBytes = (nDots + (f & 7) + 7) / 8;
    const int32_t nLead = f & 7;
    int32_t nRow = (static_cast<int32_t>(pCtx->nBandIndex) * pCtx->nBandLines + nFirstLine) & 127;
    SpanConverter* pConv = SharedSpanConverter();
    BeginSpanConversion(pConv, pCtx, pState->nPlaneMode == kPlaneModeBlackOnly, true);
    // Zero ink before the first dot and after the last one of the bytes.
    for (int p = 0; p < 4; ++p)
      std::memset(work.aPlane[p], 0, sizeof(int16_t) * 8 * static_cast<size_t>(nLineBytes));
    int nResult = 0;
    for (int i = 0; i < span.nLines; ++i, nRow = (nRow + 1) & 127) {
      const uint8_t* pSrc = pBand->pLine + static_cast<ptrdiff_t>(nFirstLine + i) * pBand->nStride +
                            3 * static_cast<ptrdiff_t>(span.nFirstColumn);
      ConvertSpan(pConv, pSrc, span.nColumns, work.aRecord);
      const int32_t nWhiteStart = StartSpanLine(pConv, pSrc, span.nColumns, true);
      // Leading whites of the call take no ink, as the plain routine's
      // cache gives them.
      for (int32_t c = 0; c < nWhiteStart; ++c)
        std::memset(work.aRecord + 8 * c, 0, 4 * sizeof(int16_t));
      int32_t c = 0;
      if (t == 1) {
        // Eight records at a time turned into eight dots of each plane.
        for (; c + 8 <= span.nColumns; c += 8) {
          const __m128i* pRec = reinterpret_cast<const __m128i*>(work.aRecord + 8 * c);
          const __m128i a = _mm_unpacklo_epi16(_mm_load_si128(pRec), _mm_load_si128(pRec + 1));
          const __m128i b = _mm_unpacklo_epi16(_mm_load_si128(pRec + 2), _mm_load_si128(pRec + 3));
          const __m128i d = _mm_unpacklo_epi16(_mm_load_si128(pRec + 4), _mm_load_si128(pRec + 5));
          const __m128i e = _mm_unpacklo_epi16(_mm_load_si128(pRec + 6), _mm_load_si128(pRec + 7));
          const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
          const __m128i de0 = _mm_unpacklo_epi32(d, e), de1 = _mm_unpackhi_epi32(d, e);
          const int32_t x = nLead + c;
          auto put = [&](int p, __m128i v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(work.aPlane[p] + x), v);
          };
          put(0, _mm_unpacklo_epi64(ab0, de0));
          put(1, _mm_unpackhi_epi64(ab0, de0));
          put(2, _mm_unpacklo_epi64(ab1, de1));
          put(3, _mm_unpackhi_epi64(ab1, de1));
        }
      }
      for (; c < span.nColumns; ++c) {
        const int16_t* pRec = work.aRecord + 8 * c;
        for (int32_t r = 0; r < t; ++r) {
          const int32_t x = nLead + c * t + r;
          for (int p = 0; p < 4; ++p) work.aPlane[p][x] = pRec[p];
        }
      }
      uint8_t* pC = pCtx->pHalftoneOut + static_cast<ptrdiff_t>(i) * 4 * nStride + nFirstByte;
      uint8_t* pM = pC + nStride;
      uint8_t* pY = pM + nStride;
      uint8_t* pK = pY + nStride;
      const int16_t* pThreshold = tables.aThreshold[nRow];
      int nOr = 0;
      for (int32_t b = 0; b < nLineBytes; ++b) {
        const __m128i threshold = _mm_load_si128(
            reinterpret_cast<const __m128i*>(pThreshold + (((nFirstByte + b) * 8) & 127)));
        const uint8_t nK = DotByte(tables, work.aPlane[kPlaneK] + 8 * b, threshold);
        const uint8_t nC = DotByte(tables, work.aPlane[kPlaneC] + 8 * b, threshold);
        const uint8_t nM = DotByte(tables, work.aPlane[kPlaneM] + 8 * b, threshold);
        const uint8_t nY = DotByte(tables, work.aPlane[kPlaneY] + 8 * b, threshold);
        nOr |= nC | nM | nY | nK;
        // Where black is printed, the coloured dots under it are dropped.
        pC[b] = static_cast<uint8_t>(nC & ~nK);
        pM[b] = static_cast<uint8_t>(nM & ~nK);
        pY[b] = static_cast<uint8_t>(nY & ~nK);
        pK[b] = nK;
      }
      nResult |= nOr;
    }
    EndSpanConversion(pConv);
    return nResult;
  }
  return DitherLineReference(pCtx, nFirstLine, nBandWidth, pBand, nLines, nFirstColumn, nColumns);
}
