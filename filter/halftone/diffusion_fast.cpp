// The diffusion line routines as the band driver calls them: the same dots,
// errors and state as the plain dot-by-dot routines (DiffuseLineReference),
// made a line at a time.
//
// What makes it fast, and why each step keeps the result:
// - A line's pixels are converted before it is diffused (the conversion
//   does not depend on the errors).
// - The noise positions walk independently of the image, so the
//   modulation of every plane-dot of a line is laid out ahead.
// - The four planes of a dot are independent once their modulation is
//   known; they travel side by side in the four 16-bit lanes of one SSE2
//   register (K, C, M, Y, the order they take noise in), with the same
//   wrap-around 16-bit arithmetic as the pixel routines.
// - The part of a dot's error sum that comes from the two lines above does
//   not depend on the line being made, so it is summed ahead for the line.
// - The error rows of the call are copied into one dot-major working copy
//   (four planes of a dot next to each other) and back at the end.
// Contexts the fast form does not cover (black-only planes, pixel routines
// other than the built-in ones, unusual thresholds) take the plain routine.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "filter/halftone/diffusion.h"
#include "filter/halftone/line_common.h"
#include "filter/halftone/line_convert.h"

namespace {

// Widest line the built-in modes make: 3088 bytes of 2-bit dots.
constexpr int32_t kMaxDots = 2 * kHalftonePlaneStride * 4;
constexpr int16_t kWhiteFloorMarked = kMarkedWhiteFloor;

struct FastWork {
  // Three interleaved error rows, dot-major, two dots of margin each side.
  alignas(16) int16_t aRow[3][(kMaxDots + 6) * 4];
  // Error sum from the lines above, per dot of the line.
  alignas(16) int16_t aAbove[(kMaxDots + 2) * 4];
  // Per dot: input (+1 on ink 0, which folds the white rule's +1 in) and
  // floor (+1 likewise), four lanes each.
  alignas(16) int16_t aInput[(kMaxDots + 2) * 8];
  alignas(16) int16_t aInputStart[(kMaxDots + 2) * 8];  // with leading whites inkless
  // m - 1 of every plane-dot of the line, in the order they are made.
  alignas(16) int16_t aMod[(kMaxDots + 2) * 4];  // whole blocks of eight
  alignas(16) int16_t aRecord[(kMaxDots + 2) * 8];  // per pixel, when dots repeat
};
FastWork g_work;

// Noise walk helpers, built once from NoiseTable.
struct NoiseWalk {
  int16_t aQuarter[1024 + 4];  // NoiseTable / 4 (toward zero), wrapped by four
  int16_t aFlagPos[1024];      // positions whose value triggers modulation
  int32_t nFlags;
  int16_t aFirstFlag[1024];    // index in aFlagPos of the first flag at or after a position
  int16_t aMod1[2][2048];      // m - 1 read at a modulation position (bound 1023,
                               // 1535), the table twice over
  bool abFlag[1024];
};

NoiseWalk MakeNoiseWalk() {
  NoiseWalk n{};
  for (int i = 0; i < 1024 + 4; ++i)
    n.aQuarter[i] = static_cast<int16_t>(NoiseTable[i & 1023] / 4);
  n.nFlags = 0;
  for (int i = 0; i < 1024; ++i) {
    n.abFlag[i] = NoiseTable[i] > 79;
    if (n.abFlag[i]) n.aFlagPos[n.nFlags++] = static_cast<int16_t>(i);
  }
  int32_t nNext = n.nFlags;
  for (int i = 1023; i >= 0; --i) {
    if (n.abFlag[i]) --nNext;
    n.aFirstFlag[i] = static_cast<int16_t>(nNext);
  }
  const int32_t anBound[2] = {1023, 1535};
  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < 1024; ++i) {
      int32_t m = NoiseTable[i] + 514;
      if (m <= 1) m = 2;
      if (m > anBound[b]) m = anBound[b];
      n.aMod1[b][i] = n.aMod1[b][i + 1024] = static_cast<int16_t>(m - 1);
    }
  }
  return n;
}

const NoiseWalk& Walk() {
  static const NoiseWalk walk = MakeNoiseWalk();
  return walk;
}

// Modulation (m - 1) of nCount plane-dots from noise position nPos2 with
// the modulation position *pPos1 (advanced); returns whether the last
// plane-dot moved the modulation position.
bool LayOutModulation(const NoiseWalk& n, int nBound, int32_t nPos2, int32_t nCount,
                      uint32_t* pPos1, int16_t* pMod) {
  const __m128i one = _mm_set1_epi16(1);  // m = 2
  for (int32_t k = 0; k < nCount; k += 8)
    _mm_store_si128(reinterpret_cast<__m128i*>(pMod + k), one);
  if (n.nFlags == 0) return false;
  uint32_t nPos1 = *pPos1 & 1023;
  uint32_t nTaken = 0;
  const int16_t* pMod1 = n.aMod1[nBound];
  int32_t i = n.aFirstFlag[nPos2];
  int32_t nBase = -nPos2;
  // One pass of the table at a time; the modulation values are read in a
  // run from the doubled table, so no position needs reducing.
  while (nBase < nCount) {
    const bool bLast = nBase + 1024 > nCount;
    int32_t nEnd = n.nFlags;
    if (bLast) {
      while (nEnd > i && n.aFlagPos[nEnd - 1] + nBase >= nCount) --nEnd;
    }
    const int16_t* pRun = pMod1 + nPos1;
    for (int32_t f = i; f < nEnd; ++f) pMod[n.aFlagPos[f] + nBase] = pRun[f - i];
    nPos1 = (nPos1 + static_cast<uint32_t>(nEnd - i)) & 1023;
    nTaken += static_cast<uint32_t>(nEnd - i);
    i = 0;
    nBase += 1024;
  }
  *pPos1 += nTaken;
  return n.abFlag[(nPos2 + nCount - 1) & 1023];
}

// Constant lanes of the plane records.
struct PlaneLanes {
  __m128i t1, t1xw;  // small-dot threshold; XOR with the white threshold
  __m128i t2, t3;
  __m128i v1, v1xw;  // small-dot value; XOR with the white drain
  __m128i d21, d32;  // value steps between the dot sizes
  __m128i tw, vw;    // white rule
};

inline __m128i Lanes(const HalftoneState* s, int16_t HalftonePlane::*pField) {
  return _mm_setr_epi16(s->aPlane[0].*pField, s->aPlane[1].*pField, s->aPlane[2].*pField,
                        s->aPlane[3].*pField, 0, 0, 0, 0);
}

// The dot decisions run on lanes with thresholds raised by the modulation;
// they are exact while every threshold and value stays well inside 16 bits
// and the dot sizes are ordered (true of every built-in set).
bool ThresholdsFit(const HalftoneState* s, bool bLevels) {
  for (const HalftonePlane& p : s->aPlane) {
    for (int16_t v : {p.nThresh1, p.nThresh2, p.nThresh3, p.nThreshWhite, p.nValue1, p.nValue2,
                      p.nValue3, p.nValueWhite}) {
      if (v < -8192 || v > 8192) return false;
    }
    if (bLevels && (p.nThresh3 < p.nThresh2 || p.nThresh2 < p.nThresh1)) return false;
  }
  return true;
}

PlaneLanes MakeLanes(const HalftoneState* s) {
  PlaneLanes l;
  l.t1 = Lanes(s, &HalftonePlane::nThresh1);
  l.t1xw = _mm_xor_si128(l.t1, Lanes(s, &HalftonePlane::nThreshWhite));
  l.t2 = Lanes(s, &HalftonePlane::nThresh2);
  l.t3 = Lanes(s, &HalftonePlane::nThresh3);
  l.v1 = Lanes(s, &HalftonePlane::nValue1);
  l.v1xw = _mm_xor_si128(l.v1, Lanes(s, &HalftonePlane::nValueWhite));
  l.d21 = _mm_sub_epi16(Lanes(s, &HalftonePlane::nValue2), l.v1);
  l.d32 = _mm_sub_epi16(Lanes(s, &HalftonePlane::nValue3), Lanes(s, &HalftonePlane::nValue2));
  l.tw = Lanes(s, &HalftonePlane::nThreshWhite);
  l.vw = Lanes(s, &HalftonePlane::nValueWhite);
  return l;
}

inline __m128i Load4(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store4(int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Sum of the two lines above for every dot: e(x-1, prev) + e(x+1, prev) +
// 2 e(x, prev) + e(x, prev2); the same for both directions.
void SumAbove(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots, int16_t* pAbove) {
  for (int32_t u = 0; u < nDots; u += 2) {
    const int16_t* p = pPrev + 4 * (u + 2);
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPrev2 + 4 * (u + 2)));
    const __m128i s = _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(_mm_add_epi16(c, c), q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pAbove + 4 * u), s);
  }
}

// Output of one line: where it goes and what has been written.
struct LineOut {
  uint8_t* pLine;
  int32_t nStride;
  int* pResult;
  uint32_t dwLastBytes;  // K, C, M, Y bytes last written
};

inline void PutLaneBytes(LineOut* pOut, int32_t nByte, __m128i acc) {
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(acc, acc)));
  uint8_t* p = pOut->pLine + nByte;
  p[0] = static_cast<uint8_t>(v >> 8);                       // C
  p[pOut->nStride] = static_cast<uint8_t>(v >> 16);          // M
  p[2 * pOut->nStride] = static_cast<uint8_t>(v >> 24);      // Y
  p[3 * pOut->nStride] = static_cast<uint8_t>(v);            // K
  pOut->dwLastBytes = v;
  if (*pOut->pResult == 0) {
    const uint32_t b = v | v >> 16;
    *pOut->pResult = static_cast<int>((b | b >> 8) & 0xFF);
  }
}

struct LineResult {
  __m128i last;  // errors of the last dot made
};

// One output line of nDots dots.  pCur: the current working row at the
// line's first dot; u runs over the line's dots left to right.
template <bool kForward, bool kLevels>
__m128i DiffuseLanes(int16_t* pCur, const int16_t* pAbove, const int16_t* pInput,
                     const int16_t* pMod, int32_t nDots, const PlaneLanes& l, int32_t nPos2,
                     int32_t nBits, int32_t nPerByte, int32_t nFirstDot, LineOut* pOut) {
  const NoiseWalk& walk = Walk();
  const __m128i kWhite = _mm_set1_epi16(kWhiteFloorMarked);
  const __m128i kNever = _mm_set1_epi16(32767);
  const __m128i kWhiteRecord = _mm_setr_epi16(1, 1, 1, 1, kWhiteFloorMarked, kWhiteFloorMarked,
                                              kWhiteFloorMarked, kWhiteFloorMarked);
  const __m128i shiftB = _mm_cvtsi32_si128(nBits);
  const __m128i shiftUp = _mm_cvtsi32_si128(8 - nBits);
  const int32_t nLast = nFirstDot + nDots - 1;
  int32_t nByte = kForward ? nFirstDot / nPerByte : nLast / nPerByte;
  int32_t nCount = kForward ? nFirstDot % nPerByte : nPerByte - 1 - nLast % nPerByte;
  __m128i acc = _mm_setzero_si128();
  // The two dots made before the first one (old values of the current row).
  __m128i c1 = Load4(pCur + 4 * (kForward ? 1 : nDots + 2));
  __m128i c2 = Load4(pCur + 4 * (kForward ? 0 : nDots + 3));
  for (int32_t k = 0; k < nDots; ++k) {
    const int32_t u = kForward ? k : nDots - 1 - k;
    const __m128i io = _mm_load_si128(reinterpret_cast<const __m128i*>(pInput + 8 * u));
    const __m128i floorv = _mm_srli_si128(io, 8);
    const __m128i m1 = Load4(pMod + 4 * k);
    const __m128i t = _mm_add_epi16(Load4(pAbove + 4 * u), c2);
    const __m128i s = _mm_add_epi16(_mm_add_epi16(t, c1), c1);
    __m128i w = _mm_add_epi16(_mm_srai_epi16(s, 3), io);
    const __m128i below = _mm_cmpgt_epi16(floorv, w);
    if ((_mm_movemask_epi8(below) & 0xFF) != 0) {
      // Below the floor: the floor plus a quarter of the dot's noise.
      const __m128i q = Load4(walk.aQuarter + ((nPos2 + 4 * k) & 1023));
      w = _mm_or_si128(_mm_and_si128(below, _mm_add_epi16(floorv, q)), _mm_andnot_si128(below, w));
    }
    __m128i wn;
    __m128i dotNeg;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(io, kWhiteRecord)) == 0xFFFF) {
      // No ink in any plane (most of a page of text): only the white rule.
      const __m128i ge = _mm_cmpgt_epi16(w, _mm_add_epi16(l.tw, m1));
      wn = _mm_sub_epi16(w, _mm_and_si128(ge, l.vw));
      dotNeg = _mm_setzero_si128();
    } else {
      const __m128i z = _mm_cmpeq_epi16(floorv, kWhite);
      const __m128i g1 = _mm_add_epi16(_mm_xor_si128(_mm_and_si128(z, l.t1xw), l.t1), m1);
      const __m128i v1 = _mm_xor_si128(_mm_and_si128(z, l.v1xw), l.v1);
      const __m128i ge1 = _mm_cmpgt_epi16(w, g1);
      dotNeg = _mm_andnot_si128(z, ge1);
      if (kLevels) {
        const __m128i zb = _mm_and_si128(z, kNever);
        const __m128i g2 = _mm_adds_epi16(_mm_adds_epi16(l.t2, zb), m1);
        const __m128i g3 = _mm_adds_epi16(_mm_adds_epi16(l.t3, zb), m1);
        const __m128i ge2 = _mm_cmpgt_epi16(w, g2);
        const __m128i ge3 = _mm_cmpgt_epi16(w, g3);
        wn = _mm_sub_epi16(_mm_sub_epi16(w, _mm_and_si128(ge1, v1)),
                           _mm_add_epi16(_mm_and_si128(ge2, l.d21), _mm_and_si128(ge3, l.d32)));
        dotNeg = _mm_add_epi16(dotNeg, _mm_add_epi16(ge2, ge3));
      } else {
        wn = _mm_sub_epi16(w, _mm_and_si128(ge1, v1));
      }
    }
    Store4(pCur + 4 * (u + 2), wn);
    c2 = c1;
    c1 = wn;
    if (kForward)
      acc = _mm_sub_epi16(_mm_sll_epi16(acc, shiftB), dotNeg);
    else
      acc = _mm_sub_epi16(_mm_srl_epi16(acc, shiftB), _mm_sll_epi16(dotNeg, shiftUp));
    if (++nCount == nPerByte) {
      PutLaneBytes(pOut, nByte, acc);
      nByte += kForward ? 1 : -1;
      nCount = 0;
      acc = _mm_setzero_si128();
    }
  }
  if (nCount > 0) {
    const __m128i sh = _mm_cvtsi32_si128(nBits * (nPerByte - nCount));
    acc = kForward ? _mm_sll_epi16(acc, sh) : _mm_srl_epi16(acc, sh);
    acc = _mm_and_si128(acc, _mm_set1_epi16(0xFF));
    PutLaneBytes(pOut, nByte, acc);
  }
  return c1;
}

// Sub-row of the current line, the previous line and the one before, by
// the line phase (as in the plain routines).
constexpr int kRowCur[3] = {0, 2, 1};
constexpr int kRowPrev[3] = {1, 0, 2};
constexpr int kRowPrev2[3] = {2, 1, 0};

// (Unused when the build keeps to the plain routines.)
[[maybe_unused]] int DiffuseFast(PrintContext* pCtx, int nFirstLine, const BandBuffer* pBand,
                                 int nLines, int nFirstColumn, int nColumns, bool bDouble,
                                 bool* pbDone) {
  *pbDone = false;
  HalftoneState* pState = pCtx->pHalftone;
  if (pState == nullptr || pState->nPlaneMode == kPlaneModeBlackOnly) return 0;
  int16_t* const apRow[4] = {pCtx->pErrorK, pCtx->pErrorC, pCtx->pErrorM, pCtx->pErrorY};
  for (int p = 0; p < 4; ++p) {
    if (apRow[p] == nullptr) return 0;
    for (int q = 0; q < p; ++q)
      if (apRow[p] == apRow[q]) return 0;
  }
  const PixelRoutineFn pfnFwd = pCtx->pfnPixelForward;
  const PixelRoutineFn pfnBwd = pCtx->pfnPixelBackward;
  bool bLevels = true;
  int nBound = 0;
  if (pfnFwd == DiffuseDotBinaryForward && pfnBwd == DiffuseDotBinaryBackward)
    bLevels = false;
  else if (pfnFwd == DiffuseDotLevelsWideForward && pfnBwd == DiffuseDotLevelsWideBackward)
    nBound = 1;
  else if (pfnFwd != DiffuseDotLevelsForward || pfnBwd != DiffuseDotLevelsBackward)
    return 0;
  const int32_t nBits = pCtx->nBitsPerDot, nPerByte = pCtx->nDotsPerByte;
  if (!((nBits == 2 && nPerByte == 4) || (nBits == 1 && nPerByte == 8))) return 0;
  if (!ThresholdsFit(pState, bLevels)) return 0;
  const int nOutPer = bDouble ? 2 : 1;
  LineSpan span;
  if (!ClampLineSpan(pCtx, pBand, nFirstLine, nLines, nFirstColumn, nColumns, nOutPer,
                     pState->nErrorRowDots, &span)) {
    *pbDone = true;
    return 0;
  }
  const int32_t t = pCtx->nDotRepeat;
  const int32_t nStride = pCtx->nPlaneStride;
  const int32_t x0 = span.nFirstColumn * t;
  const int32_t nDots = span.nColumns * t;
  if (nDots > kMaxDots) return 0;
  *pbDone = true;

  FastWork& work = g_work;
  const PlaneLanes lanes = MakeLanes(pState);
  const NoiseWalk& walk = Walk();

  // Working copy of the rows from dot x0 - 2 to x0 + nDots + 1.
  for (int s = 0; s < 3; ++s) {
    int16_t* pDst = work.aRow[s];
    const ptrdiff_t e = static_cast<ptrdiff_t>(x0) * 3 + s;
    const int16_t* r0 = apRow[0] + e;
    const int16_t* r1 = apRow[1] + e;
    const int16_t* r2 = apRow[2] + e;
    const int16_t* r3 = apRow[3] + e;
    for (int32_t j = 0; j < nDots + 4; ++j, pDst += 4) {
      pDst[0] = r0[3 * j];
      pDst[1] = r1[3 * j];
      pDst[2] = r2[3 * j];
      pDst[3] = r3[3 * j];
    }
  }

  SpanConverter* pConv = SharedSpanConverter();
  BeginSpanConversion(pConv, pCtx, false, false);
  int nPhase = ((pState->nLinePhase % 3) + 3) % 3;
  int32_t nNoiseP = pState->nNoisePos2 & 1023;
  int32_t nPos2 = nNoiseP;
  uint32_t nPos1 = static_cast<uint32_t>(pState->nNoisePos1 & 1023);
  bool bLastFlag = false;
  int nResult = 0;
  __m128i last = _mm_setzero_si128();
  uint32_t dwLastBytes = 0;
  int32_t nLastEntry = 0;
  int32_t nLastStep = 3;
  int32_t nLastPixel = -1;  // pixel of the last dot made, -1 for an inkless white

  for (int i = 0; i < span.nLines; ++i) {
    const int nLine = nFirstLine + i;
    const uint8_t* pSrc = pBand->pLine + static_cast<ptrdiff_t>(nLine) * pBand->nStride +
                          3 * static_cast<ptrdiff_t>(span.nFirstColumn);
    // Dot inputs: the pixel's record, repeated for every dot it makes.
    if (t == 1) {
      ConvertSpan(pConv, pSrc, span.nColumns, work.aInput);
    } else {
      ConvertSpan(pConv, pSrc, span.nColumns, work.aRecord);
      for (int32_t c = 0; c < span.nColumns; ++c)
        for (int32_t r = 0; r < t; ++r)
          std::memcpy(work.aInput + 8 * (c * t + r), work.aRecord + 8 * c, 8 * sizeof(int16_t));
    }
    for (int j = 0; j < nOutPer; ++j) {
      const bool bForward = bDouble ? j == 0 : (pCtx->nLineCount & 1) == 0;
      if (bForward) {
        nNoiseP = (nNoiseP + NoiseTable[nLine & 1023]) & 1023;
        nPos2 = nNoiseP;
      }
      const int32_t nWhiteStart = StartSpanLine(pConv, pSrc, span.nColumns, bForward);
      const int16_t* pInput = work.aInput;
      if (nWhiteStart > 0) {
        // Leading whites of the call take no ink, as the plain routines'
        // cache gives them.
        std::memcpy(work.aInputStart, work.aInput, sizeof(int16_t) * 8 * nDots);
        const int16_t anNone[8] = {1, 1, 1, 1, kWhiteFloorMarked, kWhiteFloorMarked,
                                   kWhiteFloorMarked, kWhiteFloorMarked};
        for (int32_t c = 0; c < nWhiteStart; ++c) {
          const int32_t nPix = bForward ? c : span.nColumns - 1 - c;
          for (int32_t r = 0; r < t; ++r)
            std::memcpy(work.aInputStart + 8 * (nPix * t + r), anNone, sizeof anNone);
        }
        pInput = work.aInputStart;
      }
      int16_t* pCur = work.aRow[kRowCur[nPhase]];
      SumAbove(work.aRow[kRowPrev[nPhase]], work.aRow[kRowPrev2[nPhase]], nDots, work.aAbove);
      bLastFlag = LayOutModulation(walk, nBound, nPos2, 4 * nDots, &nPos1, work.aMod);
      LineOut out = {pCtx->pHalftoneOut + static_cast<ptrdiff_t>(i * nOutPer + j) * 4 * nStride,
                     nStride, &nResult, 0};
      if (bForward)
        last = bLevels ? DiffuseLanes<true, true>(pCur, work.aAbove, pInput, work.aMod, nDots,
                                                  lanes, nPos2, nBits, nPerByte, x0, &out)
                       : DiffuseLanes<true, false>(pCur, work.aAbove, pInput, work.aMod, nDots,
                                                   lanes, nPos2, nBits, nPerByte, x0, &out);
      else
        last = bLevels ? DiffuseLanes<false, true>(pCur, work.aAbove, pInput, work.aMod, nDots,
                                                   lanes, nPos2, nBits, nPerByte, x0, &out)
                       : DiffuseLanes<false, false>(pCur, work.aAbove, pInput, work.aMod, nDots,
                                                    lanes, nPos2, nBits, nPerByte, x0, &out);
      dwLastBytes = out.dwLastBytes;
      nPos2 = (nPos2 + 4 * nDots) & 1023;
      const int32_t nLastX = bForward ? x0 : x0 + nDots - 1;
      nLastEntry = (nLastX + 2) * 3;
      nLastStep = bForward ? 3 : -3;
      nLastPixel = bForward ? span.nColumns - 1 : 0;
      if (nWhiteStart > 0 && nWhiteStart == span.nColumns) nLastPixel = -1;
      nPhase = (nPhase + 1) % 3;
      if (!bDouble) ++pCtx->nLineCount;
    }
  }
  EndSpanConversion(pConv);

  // Back to the plane rows: only the dots made change.
  for (int s = 0; s < 3; ++s) {
    const int16_t* pSrc = work.aRow[s] + 8;
    const ptrdiff_t e = static_cast<ptrdiff_t>(x0 + 2) * 3 + s;
    int16_t* r0 = apRow[0] + e;
    int16_t* r1 = apRow[1] + e;
    int16_t* r2 = apRow[2] + e;
    int16_t* r3 = apRow[3] + e;
    for (int32_t j = 0; j < nDots; ++j, pSrc += 4) {
      r0[3 * j] = pSrc[0];
      r1[3 * j] = pSrc[1];
      r2[3 * j] = pSrc[2];
      r3[3 * j] = pSrc[3];
    }
  }

  // The state as the plain routines leave it.
  alignas(16) int16_t anLast[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(anLast), last);
  const int nPrevPhase = (nPhase + 2) % 3;  // phase of the last line made
  pState->anRowOffset[0] = nLastEntry + kRowCur[nPrevPhase];
  pState->anRowOffset[1] = nLastEntry + kRowPrev[nPrevPhase];
  pState->anRowOffset[2] = nLastEntry + kRowPrev2[nPrevPhase];
  const ptrdiff_t nMoved = static_cast<ptrdiff_t>(nLastStep) * nDots;
  int16_t anLastInk[4] = {0, 0, 0, 0};
  if (nLastPixel >= 0) RecordInk(pConv, work.aInput + 8 * nLastPixel * t, anLastInk);
  for (int p = 0; p < 4; ++p) {
    HalftonePlane& plane = pState->aPlane[p];
    plane.pRowCur = apRow[p] + pState->anRowOffset[0] + nMoved;
    plane.pRowPrev = apRow[p] + pState->anRowOffset[1] + nMoved;
    plane.pRowPrev2 = apRow[p] + pState->anRowOffset[2] + nMoved;
    plane.nWork = anLast[p];
    plane.nOutByte = static_cast<uint8_t>(dwLastBytes >> (8 * p));
    plane.nInput = anLastInk[p];
  }
  pState->nNoisePos2 = nNoiseP;
  pState->nNoisePos1 =
      static_cast<int32_t>(bLastFlag ? ((nPos1 - 1) & 1023) + 1 : (nPos1 & 1023));
  pState->nLinePhase = nPhase;
  return nResult;
}

}  // namespace

int DiffuseLine(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                int nLines, int nFirstColumn, int nColumns) {
#ifndef QV_HALFTONE_REFERENCE
  bool bDone = false;
  const int nResult =
      DiffuseFast(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, false, &bDone);
  if (bDone) return nResult;
#endif
  return DiffuseLineReference(pCtx, nFirstLine, nBandWidth, pBand, nLines, nFirstColumn,
                              nColumns);
}

int DiffuseLineDouble(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                      int nLines, int nFirstColumn, int nColumns) {
#ifndef QV_HALFTONE_REFERENCE
  bool bDone = false;
  const int nResult =
      DiffuseFast(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, true, &bDone);
  if (bDone) return nResult;
#endif
  return DiffuseLineDoubleReference(pCtx, nFirstLine, nBandWidth, pBand, nLines, nFirstColumn,
                                    nColumns);
}
