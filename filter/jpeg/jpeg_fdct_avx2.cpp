// The transform for AVX2 machines: one register holds one row of the block,
// both passes and the transpose between them stay in registers.  Every lane
// does the integer operations of the plain transform, in 32 bits.
#include "filter/jpeg/jpeg_simd.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

namespace {

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

QV_AVX2 __m256i MulRound(__m256i v, int32_t k) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(k)), _mm256_set1_epi32(32768)), 16);
}

// (a k1 + b k2 + 32768) >> 16; with bMinus, (a k1 - b k2 + 32768) >> 16.
QV_AVX2 __m256i Rotate(__m256i a, int32_t k1, __m256i b, int32_t k2, bool bMinus) {
  const __m256i ak = _mm256_mullo_epi32(a, _mm256_set1_epi32(k1));
  const __m256i bk = _mm256_mullo_epi32(b, _mm256_set1_epi32(k2));
  const __m256i sum = bMinus ? _mm256_sub_epi32(ak, bk) : _mm256_add_epi32(ak, bk);
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32768)), 16);
}

// The one-dimensional transform down the 8 columns: x[k] holds x_k of every
// column and receives X_k.
QV_AVX2 void Pass(__m256i* x) {
  const __m256i s07 = _mm256_add_epi32(x[0], x[7]), s16 = _mm256_add_epi32(x[1], x[6]);
  const __m256i s25 = _mm256_add_epi32(x[2], x[5]), s34 = _mm256_add_epi32(x[3], x[4]);
  const __m256i d07 = _mm256_sub_epi32(x[0], x[7]), d16 = _mm256_sub_epi32(x[1], x[6]);
  const __m256i d25 = _mm256_sub_epi32(x[2], x[5]), d34 = _mm256_sub_epi32(x[3], x[4]);
  x[0] = MulRound(_mm256_add_epi32(_mm256_add_epi32(s07, s16), _mm256_add_epi32(s25, s34)), 46341);
  x[4] = MulRound(_mm256_sub_epi32(_mm256_add_epi32(s07, s34), _mm256_add_epi32(s16, s25)), 46341);
  const __m256i e = _mm256_sub_epi32(s07, s34), f = _mm256_sub_epi32(s16, s25);
  x[2] = Rotate(e, 60547, f, 25080, false);
  x[6] = Rotate(e, 25080, f, 60547, true);
  const __m256i a = MulRound(_mm256_add_epi32(d16, d25), 46341);
  const __m256i b = MulRound(_mm256_sub_epi32(d16, d25), 46341);
  const __m256i p = _mm256_add_epi32(d07, a), q = _mm256_add_epi32(d34, b);
  const __m256i r = _mm256_sub_epi32(d34, b), s = _mm256_sub_epi32(d07, a);
  x[1] = Rotate(p, 64277, q, 12785, false);
  x[7] = Rotate(p, 12785, q, 64277, true);
  x[5] = Rotate(r, 54491, s, 36410, false);
  x[3] = Rotate(s, 54491, r, 36410, true);
}

QV_AVX2 void Transpose(__m256i* r) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

__attribute__((target("avx2"))) void JpegForwardDctAvx2(const int16_t* psSamples, int16_t* psCoef) {
  __m256i x[8];
  const __m256i k128 = _mm256_set1_epi32(128);
  for (int k = 0; k < 8; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(psSamples + 8 * k));
    x[k] = _mm256_sub_epi32(_mm256_cvtepi16_epi32(v), k128);
  }
  // Transforming each row into a column is the column transform of the
  // transposed block; the second transpose leaves the vertical frequency as
  // the row.
  Transpose(x);
  Pass(x);
  Transpose(x);
  Pass(x);
  for (int k = 0; k < 8; k += 2) {
    const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(x[k], 2), _mm256_srai_epi32(x[k + 1], 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(psCoef + 8 * k), _mm256_permute4x64_epi64(v, 0xD8));
  }
}

#else

void JpegForwardDctAvx2(const int16_t*, int16_t*) {}

#endif
