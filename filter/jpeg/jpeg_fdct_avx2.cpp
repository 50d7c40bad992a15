// The transform for AVX2 machines, in 16-bit lanes: a register holds two
// rows of the block, so a pass over the whole block takes four registers.
//
// Every value of both passes fits in 16 bits (samples -128..127 give at most
// about 725 after the first pass and 5800 inside the second), and every
// product is formed exactly:
// - v (x) 46341 = v + ((v x -19195 + 32768) >> 16), since 46341 = 65536 - 19195
//   and a multiple of 65536 passes the shift unchanged; the rounded high half
//   is the signed high product plus the top bit of the low product.
// - (a k1 + b k2 + 32768) >> 16 with k1 or k2 above 32767 is rewritten the
//   same way (k - 65536 in the multiply-add, a or b added after the shift),
//   and the multiply-add forms the two products and their sum in 32 bits.
// So every lane yields the integers of the plain transform.
#include "filter/jpeg/jpeg_simd.h"

#include "filter/jpeg/jpeg_fdct.h"
#include "filter/jpeg/jpeg_gather_avx2.h"
#include "filter/jpeg/jpeg_huffman.h"
#include "filter/jpeg/jpeg_state.h"
#include "filter/jpeg/jpeg_tables.h"

#if QV_AVX2_FORMS

#include <immintrin.h>

namespace {

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Swaps the two 128-bit halves.
QV_AVX2 __m256i Swap(__m256i v) { return _mm256_permute4x64_epi64(v, 0x4E); }

// Two 16-bit coefficients for one multiply-add: lo x first + hi x second.
constexpr int32_t Pair(int32_t nLo, int32_t nHi) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(nHi)) << 16) |
                              static_cast<uint16_t>(nLo));
}

// Low half's pairs take one pair of coefficients, the high half's another.
QV_AVX2 __m256i Pairs(int32_t nLo1, int32_t nHi1, int32_t nLo2, int32_t nHi2) {
  return _mm256_setr_epi32(Pair(nLo1, nHi1), Pair(nLo1, nHi1), Pair(nLo1, nHi1), Pair(nLo1, nHi1),
                           Pair(nLo2, nHi2), Pair(nLo2, nHi2), Pair(nLo2, nHi2), Pair(nLo2, nHi2));
}

// 1 in the low half, -1 in the high half (for _mm256_sign_epi16).
QV_AVX2 __m256i PlusMinus() {
  return _mm256_setr_epi16(1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1);
}

// v (x) 46341 in every lane.
QV_AVX2 __m256i MulC4(__m256i v) {
  const __m256i k = _mm256_set1_epi16(-19195);
  const __m256i hi = _mm256_mulhi_epi16(v, k);
  const __m256i round = _mm256_srli_epi16(_mm256_mullo_epi16(v, k), 15);
  return _mm256_add_epi16(v, _mm256_add_epi16(hi, round));
}

// (first x k1 + second x k2 + 32768) >> 16 for the 8 columns of each half,
// where the low half of v pairs with the low half of w lane by lane, and so
// on; k holds the coefficient pairs of each half.
QV_AVX2 __m256i MulAdd(__m256i v, __m256i w, __m256i k) {
  const __m256i half = _mm256_set1_epi32(32768);
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v, w), k), half), 16);
  const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v, w), k), half), 16);
  return _mm256_packs_epi32(lo, hi);
}

// The one-dimensional transform, lane by lane.  In: [x0|x1], [x2|x3],
// [x5|x4], [x7|x6] (each half one x_k for 8 lines).  Out: [X0|X4], [X2|X6],
// [X1|X7], [X3|X5].
QV_AVX2 void Pass(__m256i* r) {
  const __m256i pm = PlusMinus();
  const __m256i s1 = _mm256_add_epi16(r[0], r[3]);  // [s07|s16]
  const __m256i d1 = _mm256_sub_epi16(r[0], r[3]);  // [d07|d16]
  const __m256i s2 = _mm256_add_epi16(r[1], r[2]);  // [s25|s34]
  const __m256i d2 = _mm256_sub_epi16(r[1], r[2]);  // [d25|d34]

  // Even part.
  const __m256i s2x = Swap(s2);
  const __m256i e = _mm256_add_epi16(s1, s2x);  // [s07+s34|s16+s25]
  const __m256i f = _mm256_sub_epi16(s1, s2x);  // [s07-s34|s16-s25]
  const __m256i ex = Swap(e);
  // [s07+s34+s16+s25 | s07+s34-s16-s25]
  const __m256i g = _mm256_blend_epi32(_mm256_add_epi16(e, ex), _mm256_sub_epi16(ex, e), 0xF0);
  r[0] = MulC4(g);
  // X2 = e + ((e -4989 + f 25080 + 32768) >> 16), X6 = -f + ((f 4989 + e 25080 + 32768) >> 16).
  r[1] = _mm256_add_epi16(MulAdd(f, Swap(f), Pairs(-4989, 25080, 4989, 25080)), _mm256_sign_epi16(f, pm));

  // Odd part.
  const __m256i d16 = _mm256_permute4x64_epi64(d1, 0xEE);                      // [d16|d16]
  const __m256i d25 = _mm256_sign_epi16(_mm256_permute4x64_epi64(d2, 0x44), pm);  // [d25|-d25]
  const __m256i ab = MulC4(_mm256_add_epi16(d16, d25));                         // [a|b]
  const __m256i w = _mm256_blend_epi32(d1, d2, 0xF0);                           // [d07|d34]
  const __m256i pq = _mm256_add_epi16(w, ab);                                   // [p|q]
  const __m256i sr = _mm256_sub_epi16(w, ab);                                   // [s|r]
  // X1 = p + ((p -1259 + q 12785 + 32768) >> 16), X7 = -q + ((q 1259 + p 12785 + 32768) >> 16).
  r[2] = _mm256_add_epi16(MulAdd(pq, Swap(pq), Pairs(-1259, 12785, 1259, 12785)), _mm256_sign_epi16(pq, pm));
  // X3 = s - r + ((s -11045 + r 29126 + 32768) >> 16),
  // X5 = r + s + ((r -11045 + s -29126 + 32768) >> 16).
  const __m256i srx = Swap(sr);
  const __m256i mp = _mm256_sign_epi16(pm, _mm256_set1_epi16(-1));
  r[3] = _mm256_add_epi16(MulAdd(sr, srx, Pairs(-11045, 29126, -11045, -29126)),
                          _mm256_add_epi16(sr, _mm256_sign_epi16(srx, mp)));
}

// In: [R0|R4], [R1|R5], [R2|R6], [R3|R7], the rows of an 8 x 8 matrix.  Out:
// its columns as [C0|C1], [C2|C3], [C5|C4], [C7|C6], the order Pass takes.
QV_AVX2 void Transpose(const __m256i* y, __m256i* c) {
  const __m256i t0 = _mm256_unpacklo_epi16(y[0], y[1]), t1 = _mm256_unpackhi_epi16(y[0], y[1]);
  const __m256i t2 = _mm256_unpacklo_epi16(y[2], y[3]), t3 = _mm256_unpackhi_epi16(y[2], y[3]);
  // Each 64 bits: one column of rows 0..3 (low half) or 4..7 (high half).
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  c[0] = _mm256_permute4x64_epi64(u0, 0xD8);  // [C0|C1]
  c[1] = _mm256_permute4x64_epi64(u1, 0xD8);  // [C2|C3]
  c[2] = _mm256_permute4x64_epi64(u2, 0x8D);  // [C5|C4]
  c[3] = _mm256_permute4x64_epi64(u3, 0x8D);  // [C7|C6]
}

QV_AVX2 __m256i LoadRows(const int16_t* p, int nLow, int nHigh) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * nLow));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * nHigh));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The coefficients of a block whose sample rows k and k + 4 are the halves
// of y[k], shifted down by 2, as [R0|R4], [R2|R6], [R1|R7], [R3|R5] (Ri the
// coefficients of vertical frequency i).
QV_AVX2 void Transform(__m256i* y, __m256i* c) {
  const __m256i k128 = _mm256_set1_epi16(128);
  for (int k = 0; k < 4; ++k) y[k] = _mm256_sub_epi16(y[k], k128);
  // Transforming each row into a column is the column transform of the
  // transposed block; the second transpose leaves the vertical frequency as
  // the row.
  Transpose(y, c);
  Pass(c);  // [X0|X4], [X2|X6], [X1|X7], [X3|X5] of every sample row
  y[0] = c[0];
  y[1] = _mm256_blend_epi32(c[2], c[3], 0xF0);  // [X1|X5]
  y[2] = c[1];
  y[3] = _mm256_blend_epi32(c[3], c[2], 0xF0);  // [X3|X7]
  Transpose(y, c);
  Pass(c);
  for (int k = 0; k < 4; ++k) c[k] = _mm256_srai_epi16(c[k], 2);
}

constexpr int kRows[4][2] = {{0, 4}, {2, 6}, {1, 7}, {3, 5}};
static_assert(kJpegQuantRowOrder[0] == kRows[0][0] && kJpegQuantRowOrder[1] == kRows[0][1] &&
              kJpegQuantRowOrder[2] == kRows[1][0] && kJpegQuantRowOrder[3] == kRows[1][1] &&
              kJpegQuantRowOrder[4] == kRows[2][0] && kJpegQuantRowOrder[5] == kRows[2][1] &&
              kJpegQuantRowOrder[6] == kRows[3][0] && kJpegQuantRowOrder[7] == kRows[3][1]);

QV_AVX2 void LoadBlock(const int16_t* psSamples, __m256i* y) {
  for (int k = 0; k < 4; ++k) y[k] = LoadRows(psSamples, k, k + 4);
}

template <int kStep>
QV_AVX2 void GatherBlock(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp, __m256i* y) {
  for (int k = 0; k < 4; ++k) y[k] = jpeg_gather::RowPair<kStep>(pPixel + k * nRowStride, pPixel + (k + 4) * nRowStride, nComp);
}

// Sample rows k and k + 4 of a block in a plane of bytes: two loads of 8.
QV_AVX2 void LoadPlaneBlock(const uint8_t* pSample, int32_t nStride, __m256i* y) {
  for (int k = 0; k < 4; ++k) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pSample + k * nStride));
    const __m128d both = _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(pSample + (k + 4) * nStride));
    y[k] = _mm256_cvtepu8_epi16(_mm_castpd_si128(both));
  }
}

// A flat block (white paper, empty chrominance) has only a DC term, which
// the two passes reduce to the same roundings on the row sum: true when the
// block in y is flat, with its quantised block written.
QV_AVX2 bool QuantizeFlat(const __m256i* y, const JpegQuantTable* pTable, int16_t* psQuot) {
  const __m256i first = _mm256_set1_epi16(static_cast<int16_t>(_mm256_extract_epi16(y[0], 0)));
  const __m256i same = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi16(y[0], first), _mm256_cmpeq_epi16(y[1], first)),
                                        _mm256_and_si256(_mm256_cmpeq_epi16(y[2], first), _mm256_cmpeq_epi16(y[3], first)));
  if (_mm256_movemask_epi8(same) != -1) return false;
  const int32_t nDc = JpegFlatBlockDc(static_cast<int16_t>(_mm256_extract_epi16(y[0], 0)));
  const int32_t nSign = nDc >> 31;
  const uint64_t qwAbs = static_cast<uint64_t>((nDc ^ nSign) - nSign);
  const int32_t q = static_cast<int32_t>((qwAbs * pTable->aqwRecip[0]) >> 32);
  for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(psQuot + 16 * k), _mm256_setzero_si256());
  psQuot[0] = static_cast<int16_t>((q ^ nSign) - nSign);
  return true;
}

// Quantisation of the coefficients of Transform (quotients in natural order,
// the mask of the non-zero AC terms in zig-zag order).
QV_AVX2 uint64_t Quantize(__m256i* c, const JpegQuantTable* pTable, int16_t* psQuot) {
  // Coefficients never come near the limit of the exact quotients (about
  // 1030 at most); should one pass it, the plain division takes the block.
  __m256i abs[4];
  __m256i over = _mm256_setzero_si256();
  const __m256i limit = _mm256_set1_epi16(kJpegQuantVectorMax);
  for (int k = 0; k < 4; ++k) {
    abs[k] = _mm256_abs_epi16(c[k]);
    over = _mm256_or_si256(over, _mm256_cmpgt_epi16(abs[k], limit));
  }
  if (!_mm256_testz_si256(over, over)) {
    alignas(32) int16_t asCoef[64];
    for (int k = 0; k < 4; ++k) {
      _mm_store_si128(reinterpret_cast<__m128i*>(asCoef + 8 * kRows[k][0]), _mm256_castsi256_si128(c[k]));
      _mm_store_si128(reinterpret_cast<__m128i*>(asCoef + 8 * kRows[k][1]), _mm256_extracti128_si256(c[k], 1));
    }
    return JpegQuantize(asCoef, pTable, psQuot);
  }

  // Quotients in natural order, where the coder reads them; the mask of the
  // non-zero ones from rows paired as [R0|R4] [R1|R5] and [R2|R6] [R3|R7].
  __m256i q[4];
  for (int k = 0; k < 4; ++k) {
    const __m256i pre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pTable->awQuantPre + 16 * k));
    const __m256i mul = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pTable->awQuantMul + 16 * k));
    const __m256i quot = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(abs[k], pre), mul), 3);
    q[k] = _mm256_sign_epi16(quot, c[k]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(psQuot + 8 * kRows[k][0]), _mm256_castsi256_si128(q[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(psQuot + 8 * kRows[k][1]), _mm256_extracti128_si256(q[k], 1));
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i r15 = _mm256_blend_epi32(q[2], q[3], 0xF0), r37 = _mm256_blend_epi32(q[3], q[2], 0xF0);
  // Bytes of rows 0, 1 | 4, 5 and 2, 3 | 6, 7; set where the quotient is 0.
  const uint32_t nA = static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_packs_epi16(_mm256_cmpeq_epi16(q[0], zero), _mm256_cmpeq_epi16(r15, zero))));
  const uint32_t nB = static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_packs_epi16(_mm256_cmpeq_epi16(q[1], zero), _mm256_cmpeq_epi16(r37, zero))));
  const uint64_t qwNatural = ~(uint64_t{nA & 0xFFFFu} | uint64_t{nB & 0xFFFFu} << 16 | uint64_t{nA >> 16} << 32 |
                               uint64_t{nB >> 16} << 48);
  // Most blocks of a page have few AC terms or none.
  if ((qwNatural & ~uint64_t{1}) == 0) return 0;
  return JpegZigzagMask(qwNatural) & ~uint64_t{1};
}

}  // namespace

__attribute__((target("avx2"))) void JpegForwardDctAvx2(const int16_t* psSamples, int16_t* psCoef) {
  __m256i y[4], c[4];
  LoadBlock(psSamples, y);
  Transform(y, c);
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(psCoef + 8 * kRows[k][0]), _mm256_castsi256_si128(c[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(psCoef + 8 * kRows[k][1]), _mm256_extracti128_si256(c[k], 1));
  }
}

__attribute__((target("avx2"))) uint64_t JpegTransformQuantizeAvx2(const int16_t* psSamples, const JpegQuantTable* pTable,
                                                                   int16_t* psQuot) {
  __m256i y[4], c[4];
  LoadBlock(psSamples, y);
  if (QuantizeFlat(y, pTable, psQuot)) return 0;
  Transform(y, c);
  return Quantize(c, pTable, psQuot);
}

__attribute__((target("avx2"))) uint64_t JpegExtractTransformQuantizeAvx2(const uint8_t* pPixel, int32_t nRowStride,
                                                                          int32_t nComp, int32_t nStepX,
                                                                          const JpegQuantTable* pTable, int16_t* psQuot) {
  __m256i y[4], c[4];
  if (nStepX == 1) GatherBlock<1>(pPixel, nRowStride, nComp, y);
  else GatherBlock<2>(pPixel, nRowStride, nComp, y);
  if (QuantizeFlat(y, pTable, psQuot)) return 0;
  Transform(y, c);
  return Quantize(c, pTable, psQuot);
}

__attribute__((target("avx2"))) uint64_t JpegPlaneTransformQuantizeAvx2(const uint8_t* pSample, int32_t nStride,
                                                                        const JpegQuantTable* pTable, int16_t* psQuot) {
  __m256i y[4], c[4];
  LoadPlaneBlock(pSample, nStride, y);
  if (QuantizeFlat(y, pTable, psQuot)) return 0;
  Transform(y, c);
  return Quantize(c, pTable, psQuot);
}

#endif
