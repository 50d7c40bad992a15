// The error-diffusion lane loops compiled a second time for AVX2: the same
// operations in the three-operand encoding, which needs no register copies
// between them.  Taken at run time only on processors that have AVX2; the
// sanitizer builds keep to the SSE2 form.
#include <immintrin.h>

#include <algorithm>  // before the AVX2 region: used by the lane loops
#include <type_traits>

#include "filter/cpu/cpu_features.h"
#include "filter/halftone/diffusion_lanes.h"

#if QV_AVX2_FORMS

// Every function from here to the end of the block is compiled for AVX2.
QV_AVX2_REGION_BEGIN

// The loops may use what AVX2 processors have beyond SSE2 (byte shuffles,
// blends), which the macros of the baseline build do not announce.
#define QV_LANES_SSE4 1
#include "filter/halftone/diffusion_lanes_loop.h"

diffusion_lanes::LanesFn diffusion_lanes::PickLanesAvx2(bool bForward, bool bLevels,
                                                          bool bSameWhite) {
  // PickLanesHere comes from the loop header included inside the AVX2 region, so the loop returned
  // here holds AVX2 instructions. The caller has to know that the processor has them before it
  // runs it.
  return PickLanesHere(bForward, bLevels, bSameWhite);
}

// Sums the part of DiffusePlane's neighbourhood that lies on the two earlier lines. It needs no
// dot of the current line, so it can be done many dots at a time. The left and right neighbours
// weigh the same, so one sum serves both line directions. The additions wrap at 16 bits, like the
// cast in DiffusePlane.
void diffusion_lanes::SumAboveAvx2(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots,
                                   int16_t* pAbove) {
#pragma GCC unroll 2
  // Whole groups of four dots are written, so both buffers need slack past nDots. With nDots = 5
  // the loop runs for u = 0 and 4, writes 8 dots (32 values) to pAbove and reads pPrev up to its
  // dot 10.
  for (int32_t u = 0; u < nDots; u += 4) {
    // Four planes lie side by side per dot, so 4 entries are one dot. The 2 skips the two margin
    // dots that keep the left neighbour of dot 0 inside the row.
    const int16_t* p = pPrev + 4 * (u + 2);
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 4));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pPrev2 + 4 * (u + 2)));
    // The 8 adds exactly one after a right shift by 3, the shift DiffusePlane uses: (s + 8) >> 3
    // equals (s >> 3) + 1, also for negative s.
    const __m256i s = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(l, r), _mm256_set1_epi16(8)),
                                       _mm256_add_epi16(_mm256_add_epi16(c, c), q));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pAbove + 4 * u), s);
  }
}

namespace {

// Neither address has to be aligned. AVX2 unpacks and shuffles work within each 128-bit half, so
// two separate blocks can go through the same steps without mixing.
inline __m256i LoadTwo(const int16_t* pLow, const int16_t* pHigh) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pLow))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pHigh)), 1);
}

inline void StoreTwo(int16_t* pLow, int16_t* pHigh, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pLow), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pHigh), _mm256_extracti128_si256(v, 1));
}

}  // namespace

// The SSE2 copies' steps on two blocks of eight dots at once, the first in
// the low half of each register and the one eight dots on in the high half.
int32_t diffusion_lanes::CopyRowsInAvx2(const int16_t* const apRow[4], int32_t nCount,
                                        int16_t* const apWork[3], bool* pbFit) {
  // Starting at zero means that a call which copies nothing reports a fit.
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
  int32_t j = 0;
  for (; j + 16 <= nCount; j += 16) {
    __m256i e[12];
    for (int q = 0; q < 3; ++q) {
      const ptrdiff_t o = 3 * static_cast<ptrdiff_t>(j) + 8 * q;
      // 24 entries are eight dots of three, so the high half holds the same positions one block
      // later.
      const __m256i k = LoadTwo(apRow[0] + o, apRow[0] + o + 24);
      const __m256i c = LoadTwo(apRow[1] + o, apRow[1] + o + 24);
      const __m256i m = LoadTwo(apRow[2] + o, apRow[2] + o + 24);
      const __m256i y = LoadTwo(apRow[3] + o, apRow[3] + o + 24);
      lo = _mm256_min_epi16(lo, _mm256_min_epi16(_mm256_min_epi16(k, c), _mm256_min_epi16(m, y)));
      hi = _mm256_max_epi16(hi, _mm256_max_epi16(_mm256_max_epi16(k, c), _mm256_max_epi16(m, y)));
      const __m256i kc0 = _mm256_unpacklo_epi16(k, c), kc1 = _mm256_unpackhi_epi16(k, c);
      const __m256i my0 = _mm256_unpacklo_epi16(m, y), my1 = _mm256_unpackhi_epi16(m, y);
      // Each register of e now holds two consecutive row entries, each as a 64-bit group k, c, m,
      // y. The twelve registers cover the 24 entries of a block in order.
      e[4 * q] = _mm256_unpacklo_epi32(kc0, my0);
      e[4 * q + 1] = _mm256_unpackhi_epi32(kc0, my0);
      e[4 * q + 2] = _mm256_unpacklo_epi32(kc1, my1);
      e[4 * q + 3] = _mm256_unpackhi_epi32(kc1, my1);
    }
    // Two dots are six groups: a holds sub-rows 0 and 1 of dot d, b holds sub-row 2 of d and
    // sub-row 0 of d + 1, c holds sub-rows 1 and 2 of d + 1. Each shuffle picks the two groups of
    // one sub-row.
    for (int d = 0; d < 8; d += 2) {
      const __m256d a = _mm256_castsi256_pd(e[3 * d / 2]);
      const __m256d b = _mm256_castsi256_pd(e[3 * d / 2 + 1]);
      const __m256d c = _mm256_castsi256_pd(e[3 * d / 2 + 2]);
      const ptrdiff_t o = 4 * static_cast<ptrdiff_t>(j + d);
      StoreTwo(apWork[0] + o, apWork[0] + o + 32, _mm256_castpd_si256(_mm256_shuffle_pd(a, b, 0xA)));
      StoreTwo(apWork[1] + o, apWork[1] + o + 32, _mm256_castpd_si256(_mm256_shuffle_pd(a, c, 0x5)));
      StoreTwo(apWork[2] + o, apWork[2] + o + 32, _mm256_castpd_si256(_mm256_shuffle_pd(b, c, 0xA)));
    }
  }
  const __m256i limit = _mm256_set1_epi16(kErrorLimit);
  // Lowest and highest are tested apart, so -32768 is caught too; its 16-bit absolute value would
  // still be negative.
  const __m256i out = _mm256_or_si256(
      _mm256_cmpgt_epi16(hi, limit), _mm256_cmpgt_epi16(_mm256_sub_epi16(_mm256_setzero_si256(), limit), lo));
  *pbFit = _mm256_movemask_epi8(out) == 0;
  return j;
}

// Exact inverse of CopyRowsInAvx2, with the same block size and return value, but no range test.
int32_t diffusion_lanes::CopyRowsOutAvx2(const int16_t* const apWork[3], int32_t nCount,
                                         int16_t* const apRow[4]) {
  int32_t j = 0;
  for (; j + 16 <= nCount; j += 16) {
    __m256i e[12];
    for (int d = 0; d < 8; d += 2) {
      const ptrdiff_t o = 4 * static_cast<ptrdiff_t>(j + d);
      const __m256d s0 = _mm256_castsi256_pd(LoadTwo(apWork[0] + o, apWork[0] + o + 32));
      const __m256d s1 = _mm256_castsi256_pd(LoadTwo(apWork[1] + o, apWork[1] + o + 32));
      const __m256d s2 = _mm256_castsi256_pd(LoadTwo(apWork[2] + o, apWork[2] + o + 32));
      // Restores entry order: sub-rows 0 and 1 of dot d, then 2 of d with 0 of d + 1, then 1 and 2
      // of d + 1.
      e[3 * d / 2] = _mm256_castpd_si256(_mm256_shuffle_pd(s0, s1, 0x0));
      e[3 * d / 2 + 1] = _mm256_castpd_si256(_mm256_shuffle_pd(s2, s0, 0xA));
      e[3 * d / 2 + 2] = _mm256_castpd_si256(_mm256_shuffle_pd(s1, s2, 0xF));
    }
    for (int q = 0; q < 3; ++q) {
      // Two rounds of 16-bit unpacking gather four entries of each plane; the 64-bit unpacks below
      // join them to eight.
      const __m256i t0 = _mm256_unpacklo_epi16(e[4 * q], e[4 * q + 1]);
      const __m256i t1 = _mm256_unpackhi_epi16(e[4 * q], e[4 * q + 1]);
      const __m256i t2 = _mm256_unpacklo_epi16(e[4 * q + 2], e[4 * q + 3]);
      const __m256i t3 = _mm256_unpackhi_epi16(e[4 * q + 2], e[4 * q + 3]);
      const __m256i kc0 = _mm256_unpacklo_epi16(t0, t1), my0 = _mm256_unpackhi_epi16(t0, t1);
      const __m256i kc1 = _mm256_unpacklo_epi16(t2, t3), my1 = _mm256_unpackhi_epi16(t2, t3);
      const ptrdiff_t o = 3 * static_cast<ptrdiff_t>(j) + 8 * q;
      StoreTwo(apRow[0] + o, apRow[0] + o + 24, _mm256_unpacklo_epi64(kc0, kc1));
      StoreTwo(apRow[1] + o, apRow[1] + o + 24, _mm256_unpackhi_epi64(kc0, kc1));
      StoreTwo(apRow[2] + o, apRow[2] + o + 24, _mm256_unpacklo_epi64(my0, my1));
      StoreTwo(apRow[3] + o, apRow[3] + o + 24, _mm256_unpackhi_epi64(my0, my1));
    }
  }
  return j;
}

// Splits 32-bit groups into planes: byte p of group b goes to apPlane[p][b]. Returns the first
// position not written, so nFirst = 5 and nEnd = 80 give 69. pbAny speaks only for the positions
// before that.
int32_t diffusion_lanes::PutLineAvx2(const uint32_t* pGroups, int32_t nFirst, int32_t nEnd,
                                     uint8_t* const apPlane[4], bool* pbAny) {
  int32_t b = nFirst;
  __m256i any = _mm256_setzero_si256();
  for (; b + 32 <= nEnd; b += 32) {
    // Groups b .. b + 15 in the low halves, b + 16 .. b + 31 in the high ones.
    const int16_t* q = reinterpret_cast<const int16_t*>(pGroups + b);
    const __m256i r0 = LoadTwo(q, q + 32), r1 = LoadTwo(q + 8, q + 40);
    const __m256i r2 = LoadTwo(q + 16, q + 48), r3 = LoadTwo(q + 24, q + 56);
    const __m256i r = _mm256_or_si256(_mm256_or_si256(r0, r1), _mm256_or_si256(r2, r3));
    // Blank stretches skip the transpose but are still stored, because the output may hold old
    // bytes.
    if (_mm256_testz_si256(r, r)) {
      for (int p = 0; p < 4; ++p)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(apPlane[p] + b), _mm256_setzero_si256());
      continue;
    }
    any = _mm256_or_si256(any, r);
    // Three rounds of byte unpacking bring equal bytes of eight groups together: v0 holds bytes 0
    // and 1 of the first eight, v1 bytes 2 and 3, and v2 and v3 the same for the next eight.
    const __m256i t0 = _mm256_unpacklo_epi8(r0, r1), t1 = _mm256_unpackhi_epi8(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi8(r2, r3), t3 = _mm256_unpackhi_epi8(r2, r3);
    const __m256i u0 = _mm256_unpacklo_epi8(t0, t1), u1 = _mm256_unpackhi_epi8(t0, t1);
    const __m256i u2 = _mm256_unpacklo_epi8(t2, t3), u3 = _mm256_unpackhi_epi8(t2, t3);
    const __m256i v0 = _mm256_unpacklo_epi8(u0, u1), v1 = _mm256_unpackhi_epi8(u0, u1);
    const __m256i v2 = _mm256_unpacklo_epi8(u2, u3), v3 = _mm256_unpackhi_epi8(u2, u3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(apPlane[0] + b), _mm256_unpacklo_epi64(v0, v2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(apPlane[1] + b), _mm256_unpackhi_epi64(v0, v2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(apPlane[2] + b), _mm256_unpacklo_epi64(v1, v3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(apPlane[3] + b), _mm256_unpackhi_epi64(v1, v3));
  }
  *pbAny = !_mm256_testz_si256(any, any);
  return b;
}

QV_AVX2_REGION_END

#else

#include "filter/halftone/diffusion_lanes_loop.h"

diffusion_lanes::LanesFn diffusion_lanes::PickLanesAvx2(bool, bool, bool) { return nullptr; }

// Zero dots copied leaves all of them to the caller, and true keeps this empty part from counting
// as out of range.
int32_t diffusion_lanes::CopyRowsInAvx2(const int16_t* const*, int32_t, int16_t* const*, bool* pbFit) {
  *pbFit = true;
  return 0;
}

int32_t diffusion_lanes::CopyRowsOutAvx2(const int16_t* const*, int32_t, int16_t* const*) {
  return 0;
}

// Returning nFirst says that no byte was written, so false is the right answer for that empty
// part.
int32_t diffusion_lanes::PutLineAvx2(const uint32_t*, int32_t nFirst, int32_t, uint8_t* const*,
                                     bool* pbAny) {
  *pbAny = false;
  return nFirst;
}

// This form has no count to hand back, so it must do the whole sum itself.
void diffusion_lanes::SumAboveAvx2(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots,
                                   int16_t* pAbove) {
  SumAboveHere(pPrev, pPrev2, nDots, pAbove);
}

#endif
