#include "filter/jpeg/jpeg_fdct.h"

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

// One-dimensional transform of x[0], x[nIn], ... x[7 nIn] into
// X[0], X[nOut], ... X[7 nOut].
inline void Dct1(const int32_t* x, int32_t nIn, int32_t* X, int32_t nOut) {
  const int32_t x0 = x[0], x1 = x[nIn], x2 = x[2 * nIn], x3 = x[3 * nIn];
  const int32_t x4 = x[4 * nIn], x5 = x[5 * nIn], x6 = x[6 * nIn], x7 = x[7 * nIn];
  const int32_t s07 = x0 + x7, s16 = x1 + x6, s25 = x2 + x5, s34 = x3 + x4;
  const int32_t d07 = x0 - x7, d16 = x1 - x6, d25 = x2 - x5, d34 = x3 - x4;
  X[0] = MulRound(s07 + s16 + s25 + s34, kC4);
  X[4 * nOut] = MulRound(s07 + s34 - s16 - s25, kC4);
  const int32_t e = s07 - s34, f = s16 - s25;
  X[2 * nOut] = (e * kC2 + f * kS2 + kHalf) >> 16;
  X[6 * nOut] = (e * kS2 - f * kC2 + kHalf) >> 16;
  const int32_t a = MulRound(d16 + d25, kC4), b = MulRound(d16 - d25, kC4);
  const int32_t p = d07 + a, q = d34 + b, r = d34 - b, s = d07 - a;
  X[1 * nOut] = (p * kC1 + q * kS1 + kHalf) >> 16;
  X[7 * nOut] = (p * kS1 - q * kC1 + kHalf) >> 16;
  X[5 * nOut] = (r * kC3 + s * kS3 + kHalf) >> 16;
  X[3 * nOut] = (s * kC3 - r * kS3 + kHalf) >> 16;
}

}  // namespace

void JpegForwardDct(const int16_t* psSamples, int16_t* psCoef) {
  // A flat block (white paper, empty chrominance) has only a DC term; the two
  // passes reduce to the same roundings on the row sum.
  int16_t sDiff = 0;
  for (int i = 1; i < 64; ++i) sDiff = static_cast<int16_t>(sDiff | (psSamples[i] ^ psSamples[0]));
  if (sDiff == 0) {
    const int32_t nRow = MulRound(8 * (psSamples[0] - 128), kC4);
    const int32_t nDc = MulRound(8 * nRow, kC4) >> 2;
    psCoef[0] = static_cast<int16_t>(nDc);
    for (int i = 1; i < 64; ++i) psCoef[i] = 0;
    return;
  }

  int32_t anIn[64];
  int32_t anTmp[64];
  for (int i = 0; i < 64; ++i) anIn[i] = psSamples[i] - 128;
  // Rows of the samples into columns of the work array, then its rows back
  // into columns.
  for (int i = 0; i < 8; ++i) Dct1(anIn + 8 * i, 1, anTmp + i, 8);
  for (int i = 0; i < 8; ++i) Dct1(anTmp + 8 * i, 1, anIn + i, 8);
  for (int i = 0; i < 64; ++i) psCoef[i] = static_cast<int16_t>(anIn[i] >> 2);
}
