// Pixel to ink in one inlined step, for the halftone line routines that
// convert a whole line before screening it: the same results as
// ConvertPixel followed by ApplyInkCurves (error diffusion) or
// ApplyInkCurvesDither, clamped to 0..1023, and the same darkness.  Only
// the four-plane paths (colour, and monochrome through the colour tables);
// the black-only path keeps to ConvertPixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "filter/color/convert_pixel.h"
#include "filter/device/print_context.h"

struct InkConverter {
  const uint8_t* pTone;
  const uint16_t* pLut;
  const int16_t* pCurve;
  const int16_t* pCorrection;
  uint32_t nLimit;
  bool bMono;      // monochrome job through the colour tables
  bool bNeutral;   // dither screening: neutrals as equal amounts
  bool bDither;    // ApplyInkCurvesDither instead of ApplyInkCurves
  bool bInRange;   // InkTablesInRange holds: the clamps can give nothing
};

// False when the context is not one the inlined form covers.  Leaves
// bInRange false; a caller that has checked the tables may set it.
bool SetupInkConverter(InkConverter* pConv, const PrintContext* pCtx, bool bDither);

// Whether every lookup table value is at most 1023 and every output curve
// value within 0..1023.  Then no interpolated ink exceeds 1023 (the weights
// sum to the divisor), every ink after the curves and the limit lies in
// 0..1023, and the conversion may leave out its clamps; only the corrected
// inks of error diffusion still need theirs.
bool InkTablesInRange(const PrintContext* pCtx);

namespace convert_line {

constexpr int kNodeBlue = 4;
constexpr int kNodeGreen = kLutNodes * kNodeBlue;
constexpr int kNodeRed = kLutNodes * kNodeGreen;
constexpr int kNodeWhite = 16 * (kNodeRed + kNodeGreen + kNodeBlue);

// Per sample value: the cell offsets along each axis and the fraction.
struct Sample {
  uint16_t nRed, nGreen, nBlue;
  uint8_t nFraction;
};
extern const std::array<Sample, 256> kSample;
extern const std::array<uint32_t, 17> kDistanceWeight;
// Exact division by W0 (43687..43690): (sum * m) >> 48.
extern const std::array<uint64_t, 4> kReciprocal;
constexpr uint32_t kMinW0 = 43687;
// Second and third corner of the walk by fraction order.
extern const std::array<uint32_t, 8> kWalkFirst;
extern const std::array<uint32_t, 8> kWalkSecond;

inline int32_t ClampInk(int32_t n) { return n < 0 ? 0 : (n > 1023 ? 1023 : n); }

}  // namespace convert_line

// Ink amounts K, C, M, Y of one pixel; *pnDarkness gets the darkness the
// conversion sets in the context.  kDither and kInRange must be c.bDither
// and c.bInRange: callers that convert many pixels choose them once.
template <bool kDither, bool kInRange>
[[gnu::always_inline]] inline void ConvertInkPixelAs(const InkConverter& c, const uint8_t* pRgb,
                                                     int16_t* pInk, int16_t* pnDarkness) {
  using namespace convert_line;
  // The clamps of values the tables keep in range.
  auto clamp = [](int32_t n) { return kInRange ? n : ClampInk(n); };
  int32_t r, g, b;
  if (c.bMono) {
    r = g = b = (pRgb[0] * 30 + pRgb[1] * 59 + pRgb[2] * 11) / 100;
  } else if ((pRgb[0] & pRgb[1] & pRgb[2]) == 255) {
    r = g = b = 255;
  } else {
    r = c.pTone[2 * 256 + pRgb[0]];
    g = c.pTone[3 * 256 + pRgb[1]];
    b = c.pTone[4 * 256 + pRgb[2]];
  }
  const int32_t nMax = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int32_t nDark = (255 - nMax) * 4;
  *pnDarkness = static_cast<int16_t>(nDark > 1019 ? 1023 : nDark);

  uint32_t anIn[4];  // C, M, Y, K
  const int32_t nSum = r + g + b;
  if (nSum == 0 || nSum == 765) {
    const uint16_t* p = c.pLut + (nSum == 0 ? 0 : kNodeWhite);
    for (int k = 0; k < 4; ++k) anIn[k] = p[k];
  } else {
    const Sample& sr = kSample[static_cast<size_t>(r)];
    const Sample& sg = kSample[static_cast<size_t>(g)];
    const Sample& sb = kSample[static_cast<size_t>(b)];
    const uint32_t fr = sr.nFraction, fg = sg.nFraction, fb = sb.nFraction;
    const uint32_t nHi = fr > fg ? fr : fg;
    const uint32_t nLo = fr < fg ? fr : fg;
    const uint32_t a = nHi > fb ? nHi : fb;
    const uint32_t cc = nLo < fb ? nLo : fb;
    const uint32_t m = fr + fg + fb - a - cc;
    const size_t nWalk = (fr >= fg) | ((fg >= fb) << 1) | ((fr >= fb) << 2);
    const uint64_t w0 = kDistanceWeight[16 - a];
    const uint64_t w1 = kDistanceWeight[a - m];
    const uint64_t w2 = kDistanceWeight[m - cc];
    const uint64_t w3 = kDistanceWeight[cc];
    const uint64_t nRecip = kReciprocal[static_cast<size_t>(w0 + w1 + w2 + w3 - kMinW0)];
    const uint16_t* p0 = c.pLut + sr.nRed + sg.nGreen + sb.nBlue;
    const uint16_t* p1 = p0 + kWalkFirst[nWalk];
    const uint16_t* p2 = p0 + kWalkSecond[nWalk];
    const uint16_t* p3 = p0 + (kNodeRed + kNodeGreen + kNodeBlue);
    for (int k = 0; k < 4; ++k) {
      const uint64_t nAcc = w0 * p0[k] + w1 * p1[k] + w2 * p2[k] + w3 * p3[k];
      anIn[k] = static_cast<uint16_t>((nAcc * nRecip) >> 48);
    }
    if (c.bNeutral && r == g && g == b) {
      anIn[1] = anIn[2] = anIn[0];
      if (anIn[3] < anIn[0]) anIn[3] = anIn[0];
    }
  }

  uint32_t nC, nM, nY, nK, nBase = 0;
  const int16_t* pCurve = c.pCurve;
  if (kDither) {
    nC = static_cast<uint32_t>(pCurve[clamp(static_cast<int32_t>(anIn[0]))]);
    nM = static_cast<uint32_t>(pCurve[1024 + clamp(static_cast<int32_t>(anIn[1]))]);
    nY = static_cast<uint32_t>(pCurve[2048 + clamp(static_cast<int32_t>(anIn[2]))]);
    nK = static_cast<uint32_t>(pCurve[3072 + clamp(static_cast<int32_t>(anIn[3]))]);
    nC = nC > nK ? nC - nK : 0;
    nM = nM > nK ? nM - nK : 0;
    nY = nY > nK ? nY - nK : 0;
    nBase = nK;
  } else {
    const int16_t* pCorr = c.pCorrection + ClampInk(*pnDarkness);
    auto ink = [&](int k) {
      const int32_t v = ClampInk(static_cast<int32_t>(anIn[k]) + pCorr[k * 1024]);
      return static_cast<uint32_t>(pCurve[k * 1024 + v]);
    };
    nC = ink(0);
    nM = ink(1);
    nY = ink(2);
    nK = ink(3);
  }
  const uint32_t nTotal = nC + nM + nY + nK;
  if (nTotal > c.nLimit) {
    if (nK >= c.nLimit) {
      nC = nM = nY = nBase = 0;
      nK = c.nLimit;
    } else {
      const uint32_t u = ((c.nLimit - nK) * 256) / (nTotal - nK);
      nC = (nC * u) >> 8;
      nM = (nM * u) >> 8;
      nY = (nY * u) >> 8;
    }
  }
  pInk[0] = static_cast<int16_t>(clamp(static_cast<uint16_t>(nK)));
  pInk[1] = static_cast<int16_t>(clamp(static_cast<uint16_t>(nC + nBase)));
  pInk[2] = static_cast<int16_t>(clamp(static_cast<uint16_t>(nM + nBase)));
  pInk[3] = static_cast<int16_t>(clamp(static_cast<uint16_t>(nY + nBase)));
}

inline void ConvertInkPixel(const InkConverter& c, const uint8_t* pRgb, int16_t* pInk,
                            int16_t* pnDarkness) {
  if (c.bInRange) {
    if (c.bDither)
      ConvertInkPixelAs<true, true>(c, pRgb, pInk, pnDarkness);
    else
      ConvertInkPixelAs<false, true>(c, pRgb, pInk, pnDarkness);
  } else {
    if (c.bDither)
      ConvertInkPixelAs<true, false>(c, pRgb, pInk, pnDarkness);
    else
      ConvertInkPixelAs<false, false>(c, pRgb, pInk, pnDarkness);
  }
}
