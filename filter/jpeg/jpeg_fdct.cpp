#include "filter/jpeg/jpeg_fdct.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/jpeg/jpeg_simd.h"

namespace {

// cos(pi/4), cos(pi/8), sin(pi/8), cos(pi/16), sin(pi/16), cos(3pi/16),
// sin(3pi/16), each times 65536 and rounded.
constexpr int32_t kC4 = 46341;
constexpr int32_t kC2 = 60547;
constexpr int32_t kS2 = 25080;
constexpr int32_t kC1 = 64277;
constexpr int32_t kS1 = 12785;
constexpr int32_t kC3 = 54491;
constexpr int32_t kS3 = 36410;
constexpr int32_t kHalf = 32768;

inline int32_t MulRound(int32_t v, int32_t k) { return (v * k + kHalf) >> 16; }

const JpegVectorKernels& kVector = JpegKernels();

// The one-dimensional transform down each of the 8 columns at once: row k of
// pIn holds x_k of every column, row k of pOut receives X_k.  Every column is
// independent, so the compiler keeps a whole row in vector registers.
[[gnu::always_inline]] inline void DctColumns(const int32_t* __restrict pIn, int32_t* __restrict pOut) {
  for (int c = 0; c < 8; ++c) {
    const int32_t x0 = pIn[c], x1 = pIn[8 + c], x2 = pIn[16 + c], x3 = pIn[24 + c];
    const int32_t x4 = pIn[32 + c], x5 = pIn[40 + c], x6 = pIn[48 + c], x7 = pIn[56 + c];
    const int32_t s07 = x0 + x7, s16 = x1 + x6, s25 = x2 + x5, s34 = x3 + x4;
    const int32_t d07 = x0 - x7, d16 = x1 - x6, d25 = x2 - x5, d34 = x3 - x4;
    pOut[c] = MulRound(s07 + s16 + s25 + s34, kC4);
    pOut[32 + c] = MulRound(s07 + s34 - s16 - s25, kC4);
    const int32_t e = s07 - s34, f = s16 - s25;
    pOut[16 + c] = (e * kC2 + f * kS2 + kHalf) >> 16;
    pOut[48 + c] = (e * kS2 - f * kC2 + kHalf) >> 16;
    const int32_t a = MulRound(d16 + d25, kC4), b = MulRound(d16 - d25, kC4);
    const int32_t p = d07 + a, q = d34 + b, r = d34 - b, s = d07 - a;
    pOut[8 + c] = (p * kC1 + q * kS1 + kHalf) >> 16;
    pOut[56 + c] = (p * kS1 - q * kC1 + kHalf) >> 16;
    pOut[40 + c] = (r * kC3 + s * kS3 + kHalf) >> 16;
    pOut[24 + c] = (s * kC3 - r * kS3 + kHalf) >> 16;
  }
}

// pOut[8 j + i] = pIn[8 i + j].
[[gnu::always_inline]] inline void Transpose(const int32_t* __restrict pIn, int32_t* __restrict pOut) {
#if defined(__SSE2__)
  // Four 4 x 4 quarters, each transposed in registers.
  for (int nRow = 0; nRow < 8; nRow += 4) {
    for (int nCol = 0; nCol < 8; nCol += 4) {
      const int32_t* p = pIn + nRow * 8 + nCol;
      const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8));
      const __m128i r2 = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i r3 = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 24));
      const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
      const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
      int32_t* q = pOut + nCol * 8 + nRow;
      _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi64(t0, t2));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 8), _mm_unpackhi_epi64(t0, t2));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 16), _mm_unpacklo_epi64(t1, t3));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 24), _mm_unpackhi_epi64(t1, t3));
    }
  }
#else
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) pOut[j * 8 + i] = pIn[i * 8 + j];
#endif
}

}  // namespace

void JpegForwardDct(const int16_t* psSamples, int16_t* psCoef) {
  // A flat block (white paper, empty chrominance) has only a DC term; the two
  // passes reduce to the same roundings on the row sum.
  const int16_t sFirst = psSamples[0];
  int16_t sDiff = 0;
  for (int i = 0; i < 64; ++i) sDiff = static_cast<int16_t>(sDiff | (psSamples[i] ^ sFirst));
  if (sDiff == 0) {
    psCoef[0] = static_cast<int16_t>(JpegFlatBlockDc(sFirst));
    for (int i = 1; i < 64; ++i) psCoef[i] = 0;
    return;
  }

  if (kVector.pfnForwardDct != nullptr) return kVector.pfnForwardDct(psSamples, psCoef);
  JpegForwardDctPlain(psSamples, psCoef);
}

int32_t JpegFlatBlockDc(int16_t sSample) {
  const int32_t nRow = MulRound(8 * (sSample - 128), kC4);
  return MulRound(8 * nRow, kC4) >> 2;
}

void JpegForwardDctPlain(const int16_t* psSamples, int16_t* psCoef) {
  // Transforming each row and writing the results into a column is the
  // column transform of the transposed block; so the first pass runs on the
  // transposed samples and the second on the transposed first result, which
  // leaves the coefficients with the vertical frequency as the row.
  alignas(16) int32_t anA[64];
  alignas(16) int32_t anB[64];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) anA[j * 8 + i] = psSamples[i * 8 + j] - 128;
  DctColumns(anA, anB);
  Transpose(anB, anA);
  DctColumns(anA, anB);
  for (int i = 0; i < 64; ++i) psCoef[i] = static_cast<int16_t>(anB[i] >> 2);
}
