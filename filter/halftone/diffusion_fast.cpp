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
// - The floor is almost never reached: dots are made a byte at a time
//   without it, and a byte in which some plane fell below its floor is
//   made again dot by dot with it.
// - Runs of white paper (inkless in every plane: most of a page of text)
//   take a loop of their own, which needs no conversion record, makes no
//   dot and carries the error sum from dot to dot in three operations;
//   eight dots at a time, checked at the end for the floor and for the
//   white rule's drain (both rare on white), and made again dot by dot when
//   either happened.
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
// White runs are found sixteen pixels at a time; two runs have at least one
// block between them.
constexpr int32_t kWhiteBlock = 16;
constexpr int32_t kMaxRuns = kMaxDots / (2 * kWhiteBlock) + 2;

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
  // (1024 entries of room before the line's first, for LayOutModulation.)
  alignas(16) int16_t aModRoom[1024 + (kMaxDots + 2) * 4];  // whole blocks of eight
  alignas(16) int16_t aRecord[(kMaxDots + 2) * 8];  // per pixel, when dots repeat
  int32_t aRun[2 * kMaxRuns];  // white runs of the line: first pixel, end
};
FastWork g_work;

// Noise walk helpers, built once from NoiseTable.
struct NoiseWalk {
  int16_t aQuarter[1024 + 4];  // NoiseTable / 4 (toward zero), wrapped by four
  int16_t aFlagPos[1024];      // positions whose value triggers modulation
  int32_t nFlags;
  int16_t aFirstFlag[1025];    // index in aFlagPos of the first flag at or after a position
                               // (also the number of flags before it)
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
  n.aFirstFlag[1024] = static_cast<int16_t>(nNext);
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

// Modulation positions taken by nCount plane-dots from noise position nPos2
// (0..1023).
inline uint32_t FlagsTaken(const NoiseWalk& n, int32_t nPos2, int32_t nCount) {
  const int32_t nEnd = nPos2 + nCount;
  return static_cast<uint32_t>(n.nFlags * (nEnd >> 10) + n.aFirstFlag[nEnd & 1023] -
                               n.aFirstFlag[nPos2]);
}

// Modulation (m - 1) of nCount plane-dots from noise position nPos2 with
// the modulation position nPos1, rounded up to whole blocks of eight.
// pMod has 1024 entries of room before it (a pass of the table starts up
// to 1023 plane-dots before the first).
void LayOutModulation(const NoiseWalk& n, int nBound, int32_t nPos2, int32_t nCount,
                      uint32_t nPos1, int16_t* pMod) {
  const __m128i one = _mm_set1_epi16(1);  // m = 2
  for (int32_t k = 0; k < nCount; k += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pMod + k), one);
  if (n.nFlags == 0) return;
  nPos1 &= 1023;
  const int16_t* pMod1 = n.aMod1[nBound];
  const int16_t* pFlagPos = n.aFlagPos;
  int32_t i = n.aFirstFlag[nPos2];
  int32_t nBase = -nPos2;
  // One pass of the table at a time; the modulation values are read in a
  // run from the doubled table, so no position needs reducing.
  while (nBase < nCount) {
    const int32_t nLeft = nCount - nBase;
    int32_t nEnd = nLeft < 1024 ? n.aFirstFlag[nLeft] : n.nFlags;
    if (nEnd < i) nEnd = i;
    // The pass's values in order from pRun, placed at pOut[pPos[g]].
    const int16_t* pPos = pFlagPos + i;
    const int16_t* pRun = pMod1 + nPos1;
    int16_t* pOut = pMod + nBase;
    const int32_t nRun = nEnd - i;
    int32_t g = 0;
    for (; g + 4 <= nRun; g += 4) {
      pOut[pPos[g]] = pRun[g];
      pOut[pPos[g + 1]] = pRun[g + 1];
      pOut[pPos[g + 2]] = pRun[g + 2];
      pOut[pPos[g + 3]] = pRun[g + 3];
    }
    for (; g < nRun; ++g) pOut[pPos[g]] = pRun[g];
    nPos1 = (nPos1 + static_cast<uint32_t>(nEnd - i)) & 1023;
    i = 0;
    nBase += 1024;
  }
}

// Constant lanes of the plane records.
struct PlaneLanes {
  __m128i t1, t1xw;  // small-dot threshold; XOR with the white threshold
  __m128i t2, t3;
  __m128i v1, v1xw;  // small-dot value; XOR with the white drain
  __m128i d21, d32;  // value steps between the dot sizes
  __m128i whiteLimit;  // white threshold + 320 (lanes 4 to 7: never reached)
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

// The white loop compares a dot's sum, offset so that the floor falls at 0,
// with the white threshold as one unsigned range; it needs the threshold
// above the floor.
bool WhiteRunsFit(const HalftoneState* s) {
  for (const HalftonePlane& p : s->aPlane)
    if (p.nThreshWhite < -320) return false;
  return true;
}

// Whether every plane's small-dot threshold is its white threshold (every
// built-in set): then white and inked lanes compare with the same lanes.
bool WhiteSharesThreshold(const HalftoneState* s) {
  for (const HalftonePlane& p : s->aPlane)
    if (p.nThresh1 != p.nThreshWhite) return false;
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
  l.whiteLimit = _mm_add_epi16(Lanes(s, &HalftonePlane::nThreshWhite),
                               _mm_setr_epi16(320, 320, 320, 320, -1, -1, -1, -1));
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

// Working rows from the plane rows: apWork[s][4j + p] = apRow[p][3j + s]
// for the dots j < nCount (apRow already at the first dot).  Eight dots at a
// time: the four planes are interleaved entry by entry, then every third
// pair of entries is one sub-row's pair of dots.
void CopyRowsIn(const int16_t* const apRow[4], int32_t nCount, int16_t* const apWork[3]) {
  int32_t j = 0;
  for (; j + 8 <= nCount; j += 8) {
    __m128i e[12];  // e[i]: entries 2i and 2i + 1 of the block, four planes each
    for (int q = 0; q < 3; ++q) {
      const ptrdiff_t o = 3 * static_cast<ptrdiff_t>(j) + 8 * q;
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(apRow[0] + o));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(apRow[1] + o));
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(apRow[2] + o));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(apRow[3] + o));
      const __m128i kc0 = _mm_unpacklo_epi16(k, c), kc1 = _mm_unpackhi_epi16(k, c);
      const __m128i my0 = _mm_unpacklo_epi16(m, y), my1 = _mm_unpackhi_epi16(m, y);
      e[4 * q] = _mm_unpacklo_epi32(kc0, my0);
      e[4 * q + 1] = _mm_unpackhi_epi32(kc0, my0);
      e[4 * q + 2] = _mm_unpacklo_epi32(kc1, my1);
      e[4 * q + 3] = _mm_unpackhi_epi32(kc1, my1);
    }
    for (int d = 0; d < 8; d += 2) {  // entries 3d .. 3d + 5: dots d and d + 1
      const __m128d a = _mm_castsi128_pd(e[3 * d / 2]);
      const __m128d b = _mm_castsi128_pd(e[3 * d / 2 + 1]);
      const __m128d c = _mm_castsi128_pd(e[3 * d / 2 + 2]);
      const ptrdiff_t o = 4 * static_cast<ptrdiff_t>(j + d);
      _mm_store_pd(reinterpret_cast<double*>(apWork[0] + o), _mm_shuffle_pd(a, b, 2));
      _mm_store_pd(reinterpret_cast<double*>(apWork[1] + o), _mm_shuffle_pd(a, c, 1));
      _mm_store_pd(reinterpret_cast<double*>(apWork[2] + o), _mm_shuffle_pd(b, c, 2));
    }
  }
  for (; j < nCount; ++j)
    for (int s = 0; s < 3; ++s)
      for (int p = 0; p < 4; ++p) apWork[s][4 * j + p] = apRow[p][3 * j + s];
}

// The reverse of CopyRowsIn, for the dots j < nCount (apWork at an even dot).
void CopyRowsOut(const int16_t* const apWork[3], int32_t nCount, int16_t* const apRow[4]) {
  int32_t j = 0;
  for (; j + 8 <= nCount; j += 8) {
    __m128i e[12];
    for (int d = 0; d < 8; d += 2) {
      const ptrdiff_t o = 4 * static_cast<ptrdiff_t>(j + d);
      const __m128d s0 = _mm_load_pd(reinterpret_cast<const double*>(apWork[0] + o));
      const __m128d s1 = _mm_load_pd(reinterpret_cast<const double*>(apWork[1] + o));
      const __m128d s2 = _mm_load_pd(reinterpret_cast<const double*>(apWork[2] + o));
      e[3 * d / 2] = _mm_castpd_si128(_mm_shuffle_pd(s0, s1, 0));
      e[3 * d / 2 + 1] = _mm_castpd_si128(_mm_shuffle_pd(s2, s0, 2));
      e[3 * d / 2 + 2] = _mm_castpd_si128(_mm_shuffle_pd(s1, s2, 3));
    }
    for (int q = 0; q < 3; ++q) {
      const __m128i t0 = _mm_unpacklo_epi16(e[4 * q], e[4 * q + 1]);
      const __m128i t1 = _mm_unpackhi_epi16(e[4 * q], e[4 * q + 1]);
      const __m128i t2 = _mm_unpacklo_epi16(e[4 * q + 2], e[4 * q + 3]);
      const __m128i t3 = _mm_unpackhi_epi16(e[4 * q + 2], e[4 * q + 3]);
      const __m128i kc0 = _mm_unpacklo_epi16(t0, t1), my0 = _mm_unpackhi_epi16(t0, t1);
      const __m128i kc1 = _mm_unpacklo_epi16(t2, t3), my1 = _mm_unpackhi_epi16(t2, t3);
      const ptrdiff_t o = 3 * static_cast<ptrdiff_t>(j) + 8 * q;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(apRow[0] + o), _mm_unpacklo_epi64(kc0, kc1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(apRow[1] + o), _mm_unpackhi_epi64(kc0, kc1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(apRow[2] + o), _mm_unpacklo_epi64(my0, my1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(apRow[3] + o), _mm_unpackhi_epi64(my0, my1));
    }
  }
  for (; j < nCount; ++j)
    for (int s = 0; s < 3; ++s)
      for (int p = 0; p < 4; ++p) apRow[p][3 * j + s] = apWork[s][4 * j + p];
}

inline bool IsWhitePixel(const uint8_t* p) { return (p[0] & p[1] & p[2]) == 255; }

// Runs of white pixels that hold at least one aligned block of sixteen, as
// first pixel and end, left to right; returns their number.
int32_t FindWhiteRuns(const uint8_t* pRgb, int32_t nPixels, int32_t* pRuns) {
  const __m128i ones = _mm_set1_epi8(-1);
  int32_t nRuns = 0;
  int32_t nStart = -1;
  int32_t i = 0;
  auto close = [&](int32_t nEnd) {
    while (nEnd < nPixels && IsWhitePixel(pRgb + 3 * static_cast<ptrdiff_t>(nEnd))) ++nEnd;
    pRuns[2 * nRuns] = nStart;
    pRuns[2 * nRuns + 1] = nEnd;
    ++nRuns;
    nStart = -1;
  };
  for (; i + kWhiteBlock <= nPixels; i += kWhiteBlock) {
    const __m128i* v = reinterpret_cast<const __m128i*>(pRgb + 3 * static_cast<ptrdiff_t>(i));
    const __m128i all = _mm_and_si128(_mm_and_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                      _mm_loadu_si128(v + 2));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, ones)) == 0xFFFF) {
      if (nStart < 0) {
        nStart = i;
        while (nStart > 0 && IsWhitePixel(pRgb + 3 * static_cast<ptrdiff_t>(nStart - 1)))
          --nStart;
      }
    } else if (nStart >= 0) {
      close(i);
    }
  }
  if (nStart >= 0) close(i);
  return nRuns;
}

// Output of one line: where it goes and what has been written.
struct LineOut {
  uint8_t* pLine;
  int32_t nStride;
  int nResult;           // the call's result so far
  uint32_t dwLastBytes;  // K, C, M, Y bytes last written
};

inline void PutLaneBytes(LineOut& out, int32_t nByte, __m128i acc) {
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(acc, acc)));
  uint8_t* p = out.pLine + nByte;
  p[0] = static_cast<uint8_t>(v >> 8);                   // C
  p[out.nStride] = static_cast<uint8_t>(v >> 16);        // M
  p[2 * out.nStride] = static_cast<uint8_t>(v >> 24);    // Y
  p[3 * out.nStride] = static_cast<uint8_t>(v);          // K
  out.dwLastBytes = v;
  if (out.nResult == 0) {
    const uint32_t b = v | v >> 16;
    out.nResult = static_cast<int>((b | b >> 8) & 0xFF);
  }
}

// What one line's walk carries from dot to dot.
struct LaneCarry {
  __m128i c1, c2;   // errors of the last dot made and of the one before
  __m128i acc;      // dots of the output byte being made
  int32_t nCount;   // dot positions of that byte counted
  int32_t nByte;    // its offset in the plane line
};

// One output line: the working row of the line (dot 0 at entry 8, after two
// dots of margin), the sums from above, the records and the modulation
// (laid out where it is needed).
struct LineArgs {
  int16_t* pCur;
  const int16_t* pAbove;
  const int16_t* pInput;
  int16_t* pMod;
  const NoiseWalk* pWalk;
  int nBound;
  int32_t nDots;
  int32_t nPos2;      // noise position of the line's first plane-dot (0..1023)
  uint32_t nPos1;     // modulation position there
  int32_t nFirstDot;  // dot of the plane line where the span starts
  PlaneLanes l;
};

// The modulation of dots [k0, k1) of the line.
inline void LayOutDots(const LineArgs& a, int32_t k0, int32_t k1) {
  const NoiseWalk& n = *a.pWalk;
  LayOutModulation(n, a.nBound, (a.nPos2 + 4 * k0) & 1023, 4 * (k1 - k0),
                   a.nPos1 + FlagsTaken(n, a.nPos2, 4 * k0), a.pMod + 4 * k0);
}

// One dot of any record, k-th of the line in the order dots are made.
// kExact applies the floor; otherwise the lowest distance to the floor is
// kept in mn, and the caller makes the dots again with kExact when it went
// below zero.
template <bool kForward, bool kLevels, bool kSameWhite, bool kExact>
[[gnu::always_inline]] inline void MakeDot(const LineArgs& a, int32_t k, __m128i& c1, __m128i& c2,
                                           __m128i& acc, __m128i& mn) {
  constexpr int kBits = kLevels ? 2 : 1;
  const PlaneLanes& l = a.l;
  const int32_t u = kForward ? k : a.nDots - 1 - k;
  const int16_t* pRecord = a.pInput + 8 * u;
  const __m128i io = _mm_load_si128(reinterpret_cast<const __m128i*>(pRecord));
  const __m128i fl = Load4(pRecord + 4);
  const __m128i t = _mm_add_epi16(Load4(a.pAbove + 4 * u), c2);
  const __m128i s = _mm_add_epi16(_mm_add_epi16(t, c1), c1);
  __m128i w = _mm_add_epi16(_mm_srai_epi16(s, 3), io);
  if (kExact) {
    // Below the floor: the floor plus a quarter of the dot's noise.
    const __m128i below = _mm_cmpgt_epi16(fl, w);
    const __m128i q = Load4(a.pWalk->aQuarter + ((a.nPos2 + 4 * k) & 1023));
    w = _mm_or_si128(_mm_and_si128(below, _mm_add_epi16(fl, q)), _mm_andnot_si128(below, w));
  } else {
    mn = _mm_min_epi16(mn, _mm_sub_epi16(w, fl));
  }
  // w >= threshold + m is w - (m - 1) > threshold.
  const __m128i z = _mm_cmpeq_epi16(fl, _mm_set1_epi16(kWhiteFloorMarked));
  const __m128i wm = _mm_sub_epi16(w, Load4(a.pMod + 4 * k));
  const __m128i t1 = kSameWhite ? l.t1 : _mm_xor_si128(_mm_and_si128(z, l.t1xw), l.t1);
  const __m128i ge1 = _mm_cmpgt_epi16(wm, t1);
  const __m128i v1 = _mm_xor_si128(_mm_and_si128(z, l.v1xw), l.v1);
  __m128i drain = _mm_and_si128(ge1, v1);
  __m128i dotNeg;
  if (kLevels) {
    // The dot sizes are nested, so the dot is the sum of the three masks
    // and the drained value their masked sum; white lanes take neither.
    const __m128i ge2 = _mm_cmpgt_epi16(wm, l.t2);
    const __m128i ge3 = _mm_cmpgt_epi16(wm, l.t3);
    const __m128i d23 = _mm_add_epi16(_mm_and_si128(ge2, l.d21), _mm_and_si128(ge3, l.d32));
    drain = _mm_add_epi16(drain, _mm_andnot_si128(z, d23));
    dotNeg = _mm_andnot_si128(z, _mm_add_epi16(_mm_add_epi16(ge1, ge2), ge3));
  } else {
    dotNeg = _mm_andnot_si128(z, ge1);
  }
  const __m128i wn = _mm_sub_epi16(w, drain);
  Store4(a.pCur + 4 * (u + 2), wn);
  c2 = c1;
  c1 = wn;
  if (kForward)
    acc = _mm_sub_epi16(_mm_slli_epi16(acc, kBits), dotNeg);
  else
    acc = _mm_sub_epi16(_mm_srli_epi16(acc, kBits), _mm_slli_epi16(dotNeg, 8 - kBits));
}

// Dots [k, kEnd) of any records, a byte at a time.
template <bool kForward, bool kLevels, bool kSameWhite>
[[gnu::always_inline]] inline void MakeDots(const LineArgs& a, int32_t k, int32_t kEnd,
                                            LaneCarry& st, LineOut& out) {
  constexpr int32_t kPerByte = kLevels ? 4 : 8;
  const __m128i zero = _mm_setzero_si128();
  if (k < kEnd) LayOutDots(a, k, kEnd);
  while (k < kEnd) {
    int32_t n = kPerByte - st.nCount;
    if (n > kEnd - k) n = kEnd - k;
    const __m128i c1 = st.c1, c2 = st.c2, acc = st.acc;
    __m128i mn = zero;
    if (n == kPerByte) {
#pragma GCC unroll 8
      for (int32_t i = 0; i < kPerByte; ++i)
        MakeDot<kForward, kLevels, kSameWhite, false>(a, k + i, st.c1, st.c2, st.acc, mn);
    } else {
      for (int32_t i = 0; i < n; ++i)
        MakeDot<kForward, kLevels, kSameWhite, false>(a, k + i, st.c1, st.c2, st.acc, mn);
    }
    if ((_mm_movemask_epi8(_mm_cmpgt_epi16(zero, mn)) & 0xFF) != 0) {
      st.c1 = c1;
      st.c2 = c2;
      st.acc = acc;
      for (int32_t i = 0; i < n; ++i)
        MakeDot<kForward, kLevels, kSameWhite, true>(a, k + i, st.c1, st.c2, st.acc, mn);
    }
    k += n;
    st.nCount += n;
    if (st.nCount == kPerByte) {
      PutLaneBytes(out, st.nByte, st.acc);
      st.nByte += kForward ? 1 : -1;
      st.nCount = 0;
      st.acc = zero;
    }
  }
}

// Dots [k, kEnd) of white paper (every record inkless).  With no floor and
// no drain a dot's error is e = (s >> 3) + 1 of its sum s, so the next sum
// is its share from above plus e(x-2) + 2 (s >> 3) + 2; the loop carries
// v = s + 2560, with p = v >> 3 = (s >> 3) + 320, and one unsigned
// comparison of p with the white threshold + 320 finds both: below 0 is
// under the floor, above it a drain may be due (m - 1 is at least 1).
// Eight dots whose comparisons all pass are exact without the modulation;
// the others are made again dot by dot with it.
template <bool kForward, bool kLevels, bool kSameWhite>
[[gnu::always_inline]] inline void MakeWhiteDots(const LineArgs& a, int32_t k, int32_t kEnd,
                                                 LaneCarry& st) {
  constexpr ptrdiff_t kStep = kForward ? 4 : -4;
  const PlaneLanes& l = a.l;
  const __m128i zero = _mm_setzero_si128();
  const __m128i k2560 = _mm_set1_epi16(2560);
  const __m128i k1603 = _mm_set1_epi16(1603);  // 2 + 2560 - 2 x 320 - 319
  const __m128i k319 = _mm_set1_epi16(319);
  __m128i c1 = st.c1, c2 = st.c2;
  __m128i none = zero, mn = zero;
  for (; kEnd - k >= 8; k += 8) {
    const int32_t u = kForward ? k : a.nDots - 1 - k;
    const int16_t* pA = a.pAbove + 4 * u;
    int16_t* pC = a.pCur + 4 * (u + 2);
    __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(Load4(pA), c2), _mm_add_epi16(c1, c1)),
                              k2560);
    __m128i pPrev = _mm_add_epi16(c1, k319);
    __m128i out = zero;
    __m128i e1 = c1, e2 = c2;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      const __m128i p = _mm_srai_epi16(v, 3);
      out = _mm_or_si128(out, _mm_subs_epu16(p, l.whiteLimit));
      const __m128i e = _mm_sub_epi16(p, k319);
      Store4(pC + kStep * i, e);
      if (i < 7) {
        const __m128i t = _mm_add_epi16(_mm_add_epi16(Load4(pA + kStep * (i + 1)), pPrev), k1603);
        v = _mm_add_epi16(t, _mm_add_epi16(p, p));
      }
      pPrev = p;
      e2 = e1;
      e1 = e;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(out, zero)) != 0xFFFF) {
      LayOutDots(a, k, k + 8);
      for (int32_t i = 0; i < 8; ++i)
        MakeDot<kForward, kLevels, kSameWhite, true>(a, k + i, c1, c2, none, mn);
    } else {
      c1 = e1;
      c2 = e2;
    }
  }
  if (k < kEnd) LayOutDots(a, k, kEnd);
  for (; k < kEnd; ++k) MakeDot<kForward, kLevels, kSameWhite, true>(a, k, c1, c2, none, mn);
  st.c1 = c1;
  st.c2 = c2;
}

// The output of n white dots: they end the byte being made, fill whole
// zero bytes and start the next.
template <bool kForward, bool kLevels>
[[gnu::always_inline]] inline void PutWhiteDots(int32_t n, LaneCarry& st, LineOut& out) {
  constexpr int32_t kBits = kLevels ? 2 : 1, kPerByte = kLevels ? 4 : 8;
  if (st.nCount + n < kPerByte) {
    const __m128i sh = _mm_cvtsi32_si128(kBits * n);
    st.acc = kForward ? _mm_sll_epi16(st.acc, sh) : _mm_srl_epi16(st.acc, sh);
    st.nCount += n;
    return;
  }
  if (st.nCount > 0) {
    const int32_t nFill = kPerByte - st.nCount;
    const __m128i sh = _mm_cvtsi32_si128(kBits * nFill);
    PutLaneBytes(out, st.nByte, kForward ? _mm_sll_epi16(st.acc, sh) : _mm_srl_epi16(st.acc, sh));
    st.nByte += kForward ? 1 : -1;
    n -= nFill;
  }
  const int32_t nZero = n / kPerByte;
  if (nZero > 0) {
    const int32_t nFirst = kForward ? st.nByte : st.nByte - nZero + 1;
    for (int p = 0; p < 4; ++p)
      std::memset(out.pLine + static_cast<ptrdiff_t>(p) * out.nStride + nFirst, 0,
                  static_cast<size_t>(nZero));
    st.nByte += kForward ? nZero : -nZero;
    out.dwLastBytes = 0;
  }
  st.nCount = n % kPerByte;
  st.acc = _mm_setzero_si128();
}

// One output line of a.nDots dots; runs: the line's white runs in pixels
// (nRepeat dots each), left to right.  Returns the errors of the last dot.
template <bool kForward, bool kLevels, bool kSameWhite>
__m128i DiffuseLanes(const LineArgs& args, const int32_t* pRuns, int32_t nRuns, int32_t nRepeat,
                     LineOut& outLine) {
  // Local copies, so that the stores of errors and bytes (which may alias
  // any memory) leave the pointers, lanes and counts in registers.
  const LineArgs a = args;
  LineOut out = outLine;
  constexpr int32_t kBits = kLevels ? 2 : 1, kPerByte = kLevels ? 4 : 8;
  const int32_t nLast = a.nFirstDot + a.nDots - 1;
  LaneCarry st;
  st.nByte = kForward ? a.nFirstDot / kPerByte : nLast / kPerByte;
  st.nCount = kForward ? a.nFirstDot % kPerByte : kPerByte - 1 - nLast % kPerByte;
  st.acc = _mm_setzero_si128();
  // The two dots made before the first one (old values of the current row).
  st.c1 = Load4(a.pCur + 4 * (kForward ? 1 : a.nDots + 2));
  st.c2 = Load4(a.pCur + 4 * (kForward ? 0 : a.nDots + 3));
  int32_t k = 0;
  for (int32_t r = 0; r < nRuns; ++r) {
    const int32_t* pRun = pRuns + 2 * (kForward ? r : nRuns - 1 - r);
    const int32_t k0 = kForward ? pRun[0] * nRepeat : a.nDots - pRun[1] * nRepeat;
    const int32_t k1 = kForward ? pRun[1] * nRepeat : a.nDots - pRun[0] * nRepeat;
    MakeDots<kForward, kLevels, kSameWhite>(a, k, k0, st, out);
    MakeWhiteDots<kForward, kLevels, kSameWhite>(a, k0, k1, st);
    PutWhiteDots<kForward, kLevels>(k1 - k0, st, out);
    k = k1;
  }
  MakeDots<kForward, kLevels, kSameWhite>(a, k, a.nDots, st, out);
  if (st.nCount > 0) {
    const __m128i sh = _mm_cvtsi32_si128(kBits * (kPerByte - st.nCount));
    __m128i acc = kForward ? _mm_sll_epi16(st.acc, sh) : _mm_srl_epi16(st.acc, sh);
    acc = _mm_and_si128(acc, _mm_set1_epi16(0xFF));
    PutLaneBytes(out, st.nByte, acc);
  }
  outLine = out;
  return st.c1;
}

using LanesFn = __m128i (*)(const LineArgs&, const int32_t*, int32_t, int32_t, LineOut&);

template <bool kForward, bool kLevels>
LanesFn PickLanes(bool bSameWhite) {
  return bSameWhite ? DiffuseLanes<kForward, kLevels, true> : DiffuseLanes<kForward, kLevels, false>;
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
  // The pixel routines shift their dots by their own width (2 bits for the
  // level routines, 1 for the binary one); the lanes do so by the line's.
  const int32_t nBits = pCtx->nBitsPerDot, nPerByte = pCtx->nDotsPerByte;
  if (bLevels ? (nBits != 2 || nPerByte != 4) : (nBits != 1 || nPerByte != 8)) return 0;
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
  const bool bWhiteRuns = WhiteRunsFit(pState);
  const NoiseWalk& walk = Walk();
  const LanesFn pfnForward = bLevels ? PickLanes<true, true>(WhiteSharesThreshold(pState))
                                     : PickLanes<true, false>(WhiteSharesThreshold(pState));
  const LanesFn pfnBackward = bLevels ? PickLanes<false, true>(WhiteSharesThreshold(pState))
                                      : PickLanes<false, false>(WhiteSharesThreshold(pState));

  // Working copy of the rows from dot x0 - 2 to x0 + nDots + 1.
  int16_t* const apWork[3] = {work.aRow[0], work.aRow[1], work.aRow[2]};
  {
    const ptrdiff_t e = static_cast<ptrdiff_t>(x0) * 3;
    const int16_t* const apFrom[4] = {apRow[0] + e, apRow[1] + e, apRow[2] + e, apRow[3] + e};
    CopyRowsIn(apFrom, nDots + 4, apWork);
  }

  SpanConverter* pConv = SharedSpanConverter();
  BeginSpanConversion(pConv, pCtx, false, false);
  int nPhase = ((pState->nLinePhase % 3) + 3) % 3;
  int32_t nNoiseP = pState->nNoisePos2 & 1023;
  int32_t nPos2 = nNoiseP;
  uint32_t nPos1 = static_cast<uint32_t>(pState->nNoisePos1 & 1023);
  bool bLastFlag = false;
  int16_t* const pMod = work.aModRoom + 1024;
  int nResult = 0;
  __m128i last = _mm_setzero_si128();
  uint32_t dwLastBytes = 0;
  int32_t nLastEntry = 0;
  int32_t nLastStep = 3;
  int32_t nLastPixel = -1;  // pixel of the last dot made, -1 for an inkless white
  const __m128i kWhiteRecord = _mm_setr_epi16(1, 1, 1, 1, kWhiteFloorMarked, kWhiteFloorMarked,
                                              kWhiteFloorMarked, kWhiteFloorMarked);

  for (int i = 0; i < span.nLines; ++i) {
    const int nLine = nFirstLine + i;
    const uint8_t* pSrc = pBand->pLine + static_cast<ptrdiff_t>(nLine) * pBand->nStride +
                          3 * static_cast<ptrdiff_t>(span.nFirstColumn);
    // Dot inputs: the pixel's record, repeated for every dot it makes.
    if (t == 1) {
      ConvertSpan(pConv, pSrc, span.nColumns, work.aInput);
    } else {
      ConvertSpan(pConv, pSrc, span.nColumns, work.aRecord);
      for (int32_t c = 0; c < span.nColumns; ++c) {
        const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(work.aRecord + 8 * c));
        for (int32_t n = 0; n < t; ++n)
          _mm_store_si128(reinterpret_cast<__m128i*>(work.aInput + 8 * (c * t + n)), r);
      }
    }
    const int32_t nRunsFound =
        bWhiteRuns ? FindWhiteRuns(pSrc, span.nColumns, work.aRun) : 0;
    for (int j = 0; j < nOutPer; ++j) {
      const bool bForward = bDouble ? j == 0 : (pCtx->nLineCount & 1) == 0;
      if (bForward) {
        nNoiseP = (nNoiseP + NoiseTable[nLine & 1023]) & 1023;
        nPos2 = nNoiseP;
      }
      const int32_t nWhiteStart = StartSpanLine(pConv, pSrc, span.nColumns, bForward);
      const int16_t* pInput = work.aInput;
      int32_t nRuns = nRunsFound;
      if (nWhiteStart > 0) {
        // Leading whites of the call take no ink, as the plain routines'
        // cache gives them; white paper is not inkless here, so it has no
        // runs of its own.
        std::memcpy(work.aInputStart, work.aInput, sizeof(int16_t) * 8 * nDots);
        const int16_t anNone[8] = {1, 1, 1, 1, kWhiteFloorMarked, kWhiteFloorMarked,
                                   kWhiteFloorMarked, kWhiteFloorMarked};
        for (int32_t c = 0; c < nWhiteStart; ++c) {
          const int32_t nPix = bForward ? c : span.nColumns - 1 - c;
          for (int32_t r = 0; r < t; ++r)
            std::memcpy(work.aInputStart + 8 * (nPix * t + r), anNone, sizeof anNone);
        }
        pInput = work.aInputStart;
        nRuns = 0;
      } else if (nRuns > 0) {
        // Every white pixel of the call has the same record: the runs are
        // inkless when white converts to no ink.
        const __m128i r = _mm_load_si128(
            reinterpret_cast<const __m128i*>(work.aInput + 8 * work.aRun[0] * t));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(r, kWhiteRecord)) != 0xFFFF) nRuns = 0;
      }
      int16_t* pCur = work.aRow[kRowCur[nPhase]];
      SumAbove(work.aRow[kRowPrev[nPhase]], work.aRow[kRowPrev2[nPhase]], nDots, work.aAbove);
      LineOut out = {pCtx->pHalftoneOut + static_cast<ptrdiff_t>(i * nOutPer + j) * 4 * nStride,
                     nStride, nResult, 0};
      const LineArgs args = {pCur, work.aAbove, pInput, pMod, &walk, nBound, nDots, nPos2,
                             nPos1, x0, lanes};
      last = (bForward ? pfnForward : pfnBackward)(args, work.aRun, nRuns, t, out);
      // The line took a modulation position at every flagged plane-dot.
      nPos1 += FlagsTaken(walk, nPos2, 4 * nDots);
      bLastFlag = walk.abFlag[(nPos2 + 4 * nDots - 1) & 1023];
      nResult = out.nResult;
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
  {
    const ptrdiff_t e = static_cast<ptrdiff_t>(x0 + 2) * 3;
    int16_t* const apTo[4] = {apRow[0] + e, apRow[1] + e, apRow[2] + e, apRow[3] + e};
    const int16_t* const apFrom[3] = {work.aRow[0] + 8, work.aRow[1] + 8, work.aRow[2] + 8};
    CopyRowsOut(apFrom, nDots, apTo);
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
