// The diffusion line routines as the band driver calls them: the same dots,
// errors and state as the plain dot-by-dot routines (DiffuseLineReference),
// made a line at a time.
//
// What makes it fast, and why each step keeps the result:
// - A line's pixels are converted before it is diffused (the conversion
//   does not depend on the errors); a line of the same pixels as the one
//   before keeps that line's records and white runs.
// - The noise positions walk independently of the image, so the
//   modulation of the plane-dots a line takes is laid out ahead (only for
//   the dots that need it: white paper mostly does not).
// - The four planes of a dot are independent once their modulation is
//   known; they travel side by side in the four 16-bit lanes of one
//   register (K, C, M, Y, the order they take noise in).
// - The errors stay within a bound the thresholds guarantee (checked, with
//   the rows a call reads), so no sum of eight of them wraps around 16 bits
//   and a sum may be taken apart: s >> 3 is (((above + e(x-2)) >> 1) +
//   e(x-1)) >> 2, one addition and one shift after the dot before.
// - The part of a dot's error sum that comes from the two lines above does
//   not depend on the line being made, so it is summed ahead, a stretch of
//   the line at a time just before the walk reaches it.
// - The error rows of the call are copied into one dot-major working copy
//   (four planes of a dot next to each other) and back at the end, eight
//   dots at a time in registers.  The next call on the same rows and span
//   (the rest of the band) finds the copy as the rows are, unless something
//   else wrote them in between, and starts from it.
// - The floor is almost never reached: dots are made a byte at a time
//   without it, and a byte in which some plane fell below its floor is
//   made again dot by dot with it.
// - Runs of white paper (inkless in every plane: most of a page of text)
//   take a loop of their own, which needs no conversion record, makes no
//   dot and carries the error sum from dot to dot in two operations; eight
//   dots at a time, checked at the end for the floor and the white rule's
//   drain (both rare on white), and made again in the lanes with the white
//   rules when either may have happened.
// - Between white runs, runs of one record (strokes, flat fills) take a
//   loop that holds what depends on the record alone.
// - A line's output bytes are gathered a word per byte offset and given
//   their planes after the line, sixteen offsets at a time (thirty-two in
//   the AVX2 form, which also copies the rows).
// - The lane loops (diffusion_lanes_loop.h) are built for SSE2 and a second
//   time for AVX2 (diffusion_avx2.cpp), taken where the processor has it.
// Contexts the fast form does not cover (black-only planes, pixel routines
// other than the built-in ones, unusual thresholds, rows holding errors the
// thresholds cannot make) take the plain routine.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "filter/halftone/diffusion.h"
#include "filter/halftone/diffusion_lanes.h"
#include "filter/halftone/diffusion_lanes_loop.h"
#include "filter/halftone/halftone_forms.h"
#include "filter/halftone/line_common.h"
#include "filter/halftone/line_convert.h"
#include "filter/halftone/line_runs.h"

namespace {

constexpr int32_t kMaxDots = kRunMaxDots;
constexpr int32_t kMaxRuns = kMaxWhiteRuns;

struct FastWork {
  // Three interleaved error rows, dot-major, two dots of margin each side.
  alignas(16) int16_t aRow[3][(kMaxDots + 6) * 4];
  // Error sum from the lines above, per dot of the line.
  alignas(16) int16_t aAbove[(kMaxDots + 4) * 4];  // (sums are made four dots at a time)
  // Per dot: the record (input less 1, +1 on ink 0; floor, +1 on ink 0),
  // four lanes each.
  alignas(16) int16_t aInput[(kMaxDots + 2) * 8];
  alignas(16) int16_t aInputStart[(kMaxDots + 2) * 8];  // with leading whites inkless
  // m - 1 of every plane-dot of the line, in the order they are made.
  // (1024 entries of room before the line's first and 4096 after its last,
  // for LayOutModulation.)
  alignas(16) int16_t aModRoom[1024 + (kMaxDots + 2) * 4 + 4096];  // whole blocks of eight
  alignas(16) int16_t aRecord[(kMaxDots + 2) * 8];  // per pixel, when dots repeat
  int32_t aRun[2 * kMaxRuns];  // white runs of the line: first pixel, end
  int32_t aOne[2 * kMaxOneRuns];  // runs of one record between them
  // The line's output bytes (LineOut), from entry 4: zero groups are stored
  // four at a time, up to three past either end of a white run.
  uint32_t aGroupRoom[4 + kMaxDots / 4 + 2 + 4];
};
FastWork g_work;

// Changes to error rows other than the copies back of the calls here
// (NoteErrorRowsChanged).
uint64_t g_nRowChanges = 0;

// The rows and span whose working copy g_work.aRow holds, as the last call
// left it.  The walk stores only the dots of the span, never the two dots
// of margin either side, and the copy back writes those same dots to the
// rows: after the call the working rows hold exactly what a copy of the
// same rows and span would give, until anything else writes the rows
// (which changes g_nRowChanges) or a call copies other rows or another
// span into them (which clears bHeld first).
struct KeptRows {
  const int16_t* apRow[4];
  int32_t nFirstDot;
  int32_t nDots;
  uint64_t nChanges;
  bool bHeld;
};
KeptRows g_kept;

bool WorkingRowsHold(const int16_t* const apRow[4], int32_t nFirstDot, int32_t nDots) {
  const KeptRows& k = g_kept;
  return k.bHeld && k.nChanges == g_nRowChanges && k.nFirstDot == nFirstDot &&
         k.nDots == nDots && k.apRow[0] == apRow[0] && k.apRow[1] == apRow[1] &&
         k.apRow[2] == apRow[2] && k.apRow[3] == apRow[3];
}

using namespace diffusion_lanes;

NoiseWalk MakeNoiseWalk() {
  NoiseWalk n{};
  for (int i = 0; i < 1024 + 4; ++i)
    n.aQuarter[i] = static_cast<int16_t>(NoiseTable[i & 1023] / 4);
  n.nFlags = 0;
  for (int i = 0; i < 1024; ++i) {
    n.abFlag[i] = NoiseTable[i] > 79;
    if (n.abFlag[i]) n.aFlagPos[n.nFlags++] = static_cast<int16_t>(i);
  }
  // The flags past the last, for LayOutModulation's runs of four.
  for (int32_t j = 0; j < 3 && n.nFlags > 0; ++j)
    n.aFlagPos[n.nFlags + j] =
        static_cast<int16_t>(n.aFlagPos[j % n.nFlags] + 1024 * (1 + j / n.nFlags));
  for (int i = 0; i < 1024; ++i) {
    for (int j = 0; j < 8; ++j)
      n.abOct[i] = static_cast<uint8_t>(n.abOct[i] | (n.abFlag[(i + j) & 1023] ? 1 << j : 0));
    n.abQuad[i] = static_cast<uint8_t>(n.abOct[i] & 0xF);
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
      if (i < 3) n.aMod1[b][i + 2048] = static_cast<int16_t>(m - 1);
      n.anMaxMod1[b] = std::max(n.anMaxMod1[b], static_cast<int16_t>(m - 1));
    }
  }
  return n;
}

const NoiseWalk& Walk() {
  static const NoiseWalk walk = MakeNoiseWalk();
  return walk;
}

inline __m128i Lanes(const HalftoneState* s, int16_t HalftonePlane::*pField) {
  return _mm_setr_epi16(s->aPlane[0].*pField, s->aPlane[1].*pField, s->aPlane[2].*pField,
                        s->aPlane[3].*pField, 0, 0, 0, 0);
}

// The dot decisions run on lanes with thresholds raised by the modulation;
// they are exact while every threshold and value stays well inside 16 bits
// and the dot sizes are ordered (true of every built-in set).  Values
// within +-8192; the thresholds within +-2048 (every built-in set keeps to
// 0..506): four times a threshold less a dot's input (an ink, 0..1023) and
// modulation, plus 3 (the form the lane loops compare the unshifted sum
// with), less the share of the sum that does not come from the dot before
// (the lane loops compare that dot's error alone), stays inside 16 bits.
bool ThresholdsFit(const HalftoneState* s, bool bLevels) {
  for (const HalftonePlane& p : s->aPlane) {
    for (int16_t v : {p.nThresh1, p.nThresh2, p.nThresh3, p.nThreshWhite, p.nValue1, p.nValue2,
                      p.nValue3, p.nValueWhite}) {
      if (v < -8192 || v > 8192) return false;
    }
    for (int16_t v : {p.nThresh1, p.nThresh2, p.nThresh3, p.nThreshWhite}) {
      if (v < -2048 || v > 2048) return false;
    }
    if (bLevels && (p.nThresh3 < p.nThresh2 || p.nThresh2 < p.nThresh1)) return false;
  }
  return true;
}

// Whether every error a dot can leave stays within kErrorLimit, given that
// those it reads do; nM1: the largest m - 1 of the noise walk.  The floor
// keeps undrained errors at or above -1023 + the lowest quarter noise; a
// drained error is at least its threshold + 2 less its value.  An undrained
// error is below the next threshold + m; the largest dot (value at least
// the largest input) and the white drain (at least 1) leave no more than
// the errors read.
bool ErrorsStayInRange(const HalftoneState* s, bool bLevels, int32_t nM1) {
  for (const HalftonePlane& p : s->aPlane) {
    const int32_t anT[3] = {p.nThresh1, p.nThresh2, p.nThresh3};
    const int32_t anV[3] = {p.nValue1, p.nValue2, p.nValue3};
    const int nLevels = bLevels ? 3 : 1;
    if (anV[nLevels - 1] < 1023 || p.nValueWhite < 1) return false;
    int32_t nLow = -1023 - 64;
    int32_t nHigh = std::max<int32_t>(p.nThresh1, p.nThreshWhite) + nM1;
    nLow = std::min(nLow, p.nThreshWhite + 2 - p.nValueWhite);
    for (int j = 0; j < nLevels; ++j) {
      nLow = std::min(nLow, anT[j] + 2 - anV[j]);
      if (j + 1 < nLevels) nHigh = std::max(nHigh, anT[j + 1] + nM1 - anV[j]);
    }
    if (nLow < -kErrorLimit || nHigh > kErrorLimit) return false;
  }
  return true;
}

// The white loop's check needs the white threshold above the floor.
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
  l.whiteHigh = _mm_add_epi16(Lanes(s, &HalftonePlane::nThreshWhite), _mm_set1_epi16(1));
  l.v2 = Lanes(s, &HalftonePlane::nValue2);
  l.v3 = Lanes(s, &HalftonePlane::nValue3);
  l.vw = Lanes(s, &HalftonePlane::nValueWhite);
  const auto quad = [](__m128i t) { return _mm_add_epi16(_mm_slli_epi16(t, 2), _mm_set1_epi16(3)); };
  l.t1q = quad(l.t1);
  l.t1qxw = _mm_xor_si128(l.t1q, quad(Lanes(s, &HalftonePlane::nThreshWhite)));
  l.t2q = quad(l.t2);
  l.t3q = quad(l.t3);
  return l;
}

// Working rows from the plane rows: apWork[s][4j + p] = apRow[p][3j + s]
// for the dots j < nCount (apRow already at the first dot).  Eight dots at a
// time: the four planes are interleaved entry by entry, then every third
// pair of entries is one sub-row's pair of dots.  Returns whether every
// value copied lies within kErrorLimit.  The AVX2 form takes sixteen dots
// at a time first, where the processor has it.
bool CopyRowsIn(const int16_t* const apRow[4], int32_t nCount, int16_t* const apWork[3]) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  bool bFitWide = true;
  int32_t j = Avx2LanesInUse() ? CopyRowsInAvx2(apRow, nCount, apWork, &bFitWide) : 0;
  if (!bFitWide) return false;
  for (; j + 8 <= nCount; j += 8) {
    __m128i e[12];  // e[i]: entries 2i and 2i + 1 of the block, four planes each
    for (int q = 0; q < 3; ++q) {
      const ptrdiff_t o = 3 * static_cast<ptrdiff_t>(j) + 8 * q;
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(apRow[0] + o));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(apRow[1] + o));
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(apRow[2] + o));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(apRow[3] + o));
      lo = _mm_min_epi16(lo, _mm_min_epi16(_mm_min_epi16(k, c), _mm_min_epi16(m, y)));
      hi = _mm_max_epi16(hi, _mm_max_epi16(_mm_max_epi16(k, c), _mm_max_epi16(m, y)));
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
  bool bFit = true;
  for (; j < nCount; ++j)
    for (int s = 0; s < 3; ++s)
      for (int p = 0; p < 4; ++p) {
        const int16_t v = apRow[p][3 * j + s];
        apWork[s][4 * j + p] = v;
        bFit = bFit && v >= -kErrorLimit && v <= kErrorLimit;
      }
  const __m128i limit = _mm_set1_epi16(kErrorLimit);
  const __m128i out = _mm_or_si128(_mm_cmpgt_epi16(hi, limit),
                                   _mm_cmpgt_epi16(_mm_sub_epi16(_mm_setzero_si128(), limit), lo));
  return bFit && _mm_movemask_epi8(out) == 0;
}

// The reverse of CopyRowsIn, for the dots j < nCount (apWork at an even dot).
void CopyRowsOut(const int16_t* const apWork[3], int32_t nCount, int16_t* const apRow[4]) {
  int32_t j = Avx2LanesInUse() ? CopyRowsOutAvx2(apWork, nCount, apRow) : 0;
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

// Whether a record is that of white paper taking no ink.
inline bool RecordIsInklessWhite(const int16_t* pRecord) {
  const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(pRecord));
  const __m128i w = _mm_setr_epi16(0, 0, 0, 0, kWhiteFloorMarked, kWhiteFloorMarked,
                                   kWhiteFloorMarked, kWhiteFloorMarked);
  return _mm_movemask_epi8(_mm_cmpeq_epi16(r, w)) == 0xFFFF;
}

// Bytes [nFirst, nEnd) of a line's groups into the plane line pLine: C at
// the byte's offset, M one stride on, Y two, K three.  Sixteen groups at a
// time (thirty-two in the AVX2 form), turned from group-major to plane-major
// in registers.  Returns whether any byte has a dot.
bool PutLine(const uint32_t* pGroups, int32_t nFirst, int32_t nEnd, uint8_t* pLine,
             int32_t nStride) {
  uint8_t* const apPlane[4] = {pLine + 3 * static_cast<ptrdiff_t>(nStride), pLine,
                               pLine + nStride, pLine + 2 * static_cast<ptrdiff_t>(nStride)};
  bool bAnyWide = false;
  int32_t b = Avx2LanesInUse() ? PutLineAvx2(pGroups, nFirst, nEnd, apPlane, &bAnyWide) : nFirst;
  __m128i any = _mm_setzero_si128();
  for (; b + 16 <= nEnd; b += 16) {
    const __m128i* q = reinterpret_cast<const __m128i*>(pGroups + b);
    const __m128i r0 = _mm_loadu_si128(q), r1 = _mm_loadu_si128(q + 1);
    const __m128i r2 = _mm_loadu_si128(q + 2), r3 = _mm_loadu_si128(q + 3);
    const __m128i r = _mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(r, _mm_setzero_si128())) == 0xFFFF) {
      // No dot in the sixteen bytes (white paper): nothing to turn.
      for (uint8_t* pPlane : apPlane)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pPlane + b), _mm_setzero_si128());
      continue;
    }
    any = _mm_or_si128(any, r);
    const __m128i t0 = _mm_unpacklo_epi8(r0, r1), t1 = _mm_unpackhi_epi8(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi8(r2, r3), t3 = _mm_unpackhi_epi8(r2, r3);
    const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi8(t2, t3), u3 = _mm_unpackhi_epi8(t2, t3);
    const __m128i v0 = _mm_unpacklo_epi8(u0, u1), v1 = _mm_unpackhi_epi8(u0, u1);  // K C, M Y
    const __m128i v2 = _mm_unpacklo_epi8(u2, u3), v3 = _mm_unpackhi_epi8(u2, u3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(apPlane[0] + b), _mm_unpacklo_epi64(v0, v2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(apPlane[1] + b), _mm_unpackhi_epi64(v0, v2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(apPlane[2] + b), _mm_unpacklo_epi64(v1, v3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(apPlane[3] + b), _mm_unpackhi_epi64(v1, v3));
  }
  uint32_t dwAny = 0;
  for (; b < nEnd; ++b) {
    dwAny |= pGroups[b];
    for (int p = 0; p < 4; ++p) apPlane[p][b] = static_cast<uint8_t>(pGroups[b] >> (8 * p));
  }
  return bAnyWide || dwAny != 0 ||
         _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

// The call's result after a line whose groups are [nFirst, nEnd): while it
// is 0, the OR of the four bytes of the first group made that has a dot.
int LineResult(int nResult, const uint32_t* pGroups, int32_t nFirst, int32_t nEnd, bool bForward) {
  if (nResult != 0) return nResult;
  for (int32_t i = 0; i < nEnd - nFirst; ++i) {
    const uint32_t v = pGroups[bForward ? nFirst + i : nEnd - 1 - i];
    if (v != 0) {
      const uint32_t b = v | v >> 16;
      return static_cast<int>((b | b >> 8) & 0xFF);
    }
  }
  return 0;
}

// Sub-row of the current line, the previous line and the one before, by
// the line phase (as in the plain routines).
constexpr int kRowCur[3] = {0, 2, 1};
constexpr int kRowPrev[3] = {1, 0, 2};
constexpr int kRowPrev2[3] = {2, 1, 0};

// What a call leaves in the state after its lines: the row positions past
// the last line made (forward or not, over dots x0 .. x0 + nDots - 1, at
// phase nLastPhase; the first nMovedPlanes planes moved past its dots, the
// others at its first dot), the noise positions and the line phase.  The
// modulation position is kept reduced except after a last plane-dot that
// took one (it is reduced before it is next read).
void LeaveCallState(HalftoneState* pState, int16_t* const apRow[4], bool bLastForward,
                    int32_t x0, int32_t nDots, int nMovedPlanes, int nPhase, int32_t nNoiseP,
                    uint32_t nPos1, bool bLastFlag) {
  const int nLastPhase = (nPhase + 2) % 3;
  const int32_t nEntry = ((bLastForward ? x0 : x0 + nDots - 1) + 2) * 3;
  pState->anRowOffset[0] = nEntry + kRowCur[nLastPhase];
  pState->anRowOffset[1] = nEntry + kRowPrev[nLastPhase];
  pState->anRowOffset[2] = nEntry + kRowPrev2[nLastPhase];
  const ptrdiff_t nMoved = static_cast<ptrdiff_t>(bLastForward ? 3 : -3) * nDots;
  for (int p = 0; p < 4; ++p) {
    HalftonePlane& plane = pState->aPlane[p];
    const ptrdiff_t nMove = p < nMovedPlanes ? nMoved : 0;
    plane.pRowCur = apRow[p] + pState->anRowOffset[0] + nMove;
    plane.pRowPrev = apRow[p] + pState->anRowOffset[1] + nMove;
    plane.pRowPrev2 = apRow[p] + pState->anRowOffset[2] + nMove;
  }
  pState->nNoisePos2 = nNoiseP;
  pState->nNoisePos1 =
      static_cast<int32_t>(bLastFlag ? ((nPos1 - 1) & 1023) + 1 : (nPos1 & 1023));
  pState->nLinePhase = nPhase;
}

}  // namespace

int DiffuseFast(PrintContext* pCtx, int nFirstLine, const BandBuffer* pBand,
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
  const NoiseWalk& walk = Walk();
  if (!ThresholdsFit(pState, bLevels) || !ErrorsStayInRange(pState, bLevels, walk.anMaxMod1[nBound]))
    return 0;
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

  FastWork& work = g_work;
  const PlaneLanes lanes = MakeLanes(pState);
  const bool bWhiteRuns = WhiteRunsFit(pState);
  const bool bSameWhite = WhiteSharesThreshold(pState);
  const bool bAvx2 = Avx2LanesInUse();
  const SumsFn pfnSums = bAvx2 ? SumAboveAvx2 : SumAboveSse2;
  const LanesFn pfnForward = bAvx2 ? PickLanesAvx2(true, bLevels, bSameWhite)
                                   : PickLanesSse2(true, bLevels, bSameWhite);
  const LanesFn pfnBackward = bAvx2 ? PickLanesAvx2(false, bLevels, bSameWhite)
                                    : PickLanesSse2(false, bLevels, bSameWhite);

  // Working copy of the rows from dot x0 - 2 to x0 + nDots + 1 (rows that
  // hold errors no dot of these thresholds leaves take the plain routine).
  // The copy the last call left is kept when it was of the same rows and
  // span and nothing else has written the rows since.  Its values are then
  // within the error bound too: those of the margins were checked by the
  // copy that brought them, and every other one was stored by a dot of
  // thresholds that passed ErrorsStayInRange, from values within the bound.
  // The bound is the same whatever the thresholds, so a call with other
  // thresholds (checked above) may keep the copy as well.
  if (!WorkingRowsHold(apRow, x0, nDots)) {
    g_kept.bHeld = false;
    int16_t* const apWork[3] = {work.aRow[0], work.aRow[1], work.aRow[2]};
    const ptrdiff_t e = static_cast<ptrdiff_t>(x0) * 3;
    const int16_t* const apFrom[4] = {apRow[0] + e, apRow[1] + e, apRow[2] + e, apRow[3] + e};
    if (!CopyRowsIn(apFrom, nDots + 4, apWork)) return 0;
  }
  *pbDone = true;

  SpanConverter* pConv = SharedSpanConverter();
  BeginSpanConversion(pConv, pCtx, false, false);
  // Where white paper takes no ink, every block of sixteen white pixels lies
  // in a white run (each run of fifteen or more is found), whose dots read
  // no record: such blocks are left unconverted.  Only the records of the
  // line's two ends are read for white pixels (the line's state at the end,
  // and whether a white line is inkless), and they are written.
  // (A copy: the converter's slot may take another colour later.)
  alignas(16) int16_t anWhiteRecord[8];
  std::memcpy(anWhiteRecord, WhiteRecord(pConv), sizeof anWhiteRecord);
  const int16_t* const pWhiteRecord = anWhiteRecord;
  const bool bLeaveWhite = bWhiteRuns && t == 1 && span.nColumns <= kRunMaxDots &&
                           RecordIsInklessWhite(pWhiteRecord);
  pConv->bLeaveWhiteBlocks = bLeaveWhite;
  int nPhase = ((pState->nLinePhase % 3) + 3) % 3;
  int32_t nNoiseP = pState->nNoisePos2 & 1023;
  int32_t nPos2 = nNoiseP;
  uint32_t nPos1 = static_cast<uint32_t>(pState->nNoisePos1 & 1023);
  bool bLastFlag = false;
  int16_t* const pMod = work.aModRoom + 1024;
  int nResult = 0;
  __m128i last = _mm_setzero_si128();
  uint32_t dwLastBytes = 0;
  bool bLastForward = true;
  int32_t nLastPixel = -1;  // pixel of the last dot made, -1 for an inkless white

  // A line of the same pixels as the one before (most lines of a page of
  // text, white paper or flat fills) keeps its records and white runs.
  const uint8_t* pConverted = nullptr;
  int32_t nRunsFound = 0;
  int32_t nOneFound = 0;
  for (int i = 0; i < span.nLines; ++i) {
    const int nLine = nFirstLine + i;
    const uint8_t* pSrc = pBand->pLine + static_cast<ptrdiff_t>(nLine) * pBand->nStride +
                          3 * static_cast<ptrdiff_t>(span.nFirstColumn);
    if (pConverted == nullptr ||
        std::memcmp(pConverted, pSrc, 3 * static_cast<size_t>(span.nColumns)) != 0) {
      // Dot inputs: the pixel's record, repeated for every dot it makes.
      if (t == 1) {
        ConvertSpan(pConv, pSrc, span.nColumns, work.aInput);
        if (bLeaveWhite) {
          // The ends' records are read for the line's state.
          for (const int32_t c : {0, span.nColumns - 1}) {
            const uint8_t* q = pSrc + 3 * static_cast<ptrdiff_t>(c);
            if ((q[0] & q[1] & q[2]) == 0xFF)
              std::memcpy(work.aInput + 8 * c, pWhiteRecord, 8 * sizeof(int16_t));
          }
        }
      } else {
        ConvertSpan(pConv, pSrc, span.nColumns, work.aRecord);
        for (int32_t c = 0; c < span.nColumns; ++c) {
          const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(work.aRecord + 8 * c));
          for (int32_t n = 0; n < t; ++n)
            _mm_store_si128(reinterpret_cast<__m128i*>(work.aInput + 8 * (c * t + n)), r);
        }
      }
      nRunsFound = bWhiteRuns ? FindWhiteRuns(pSrc, span.nColumns, work.aRun) : 0;
      // Lines without white paper (photographs) are not searched.
      nOneFound = nRunsFound > 0 ? FindOneRecordRuns(t == 1 ? work.aInput : work.aRecord,
                                                     span.nColumns, (kMinOneDots + t - 1) / t,
                                                     work.aRun, nRunsFound, work.aOne)
                                 : 0;
      pConverted = pSrc;
    }
    // The next line's pixels are asked for while this one is diffused (its
    // first reader would otherwise wait on memory for every cache line),
    // spread over the walk (asked for all at once, the requests would wait
    // for one another).
    const char* pAhead =
        i + 1 < span.nLines ? reinterpret_cast<const char*>(pSrc + pBand->nStride) : nullptr;
    for (int j = 0; j < nOutPer; ++j) {
      const bool bForward = bDouble ? j == 0 : (pCtx->nLineCount & 1) == 0;
      if (bForward) {
        nNoiseP = (nNoiseP + NoiseTable[nLine & 1023]) & 1023;
        nPos2 = nNoiseP;
      }
      // A line of white paper before the call's first ink changes nothing in
      // the converter when white takes no ink: its search is left out.
      const bool bWhiteLine = nRunsFound == 1 && work.aRun[0] == 0 && work.aRun[1] == span.nColumns;
      const int32_t nWhiteStart =
          bWhiteLine && !pConv->bSeenInk && RecordIsInklessWhite(work.aInput)
              ? 0
              : StartSpanLine(pConv, pSrc, span.nColumns, bForward);
      const int16_t* pInput = work.aInput;
      int32_t nRuns = nRunsFound;
      int32_t nOne = nOneFound;
      if (nWhiteStart > 0) {
        // Leading whites of the call take no ink, as the plain routines'
        // cache gives them; white paper is not inkless here, so it has no
        // runs of its own.
        std::memcpy(work.aInputStart, work.aInput, sizeof(int16_t) * 8 * nDots);
        const int16_t anNone[8] = {0, 0, 0, 0, kWhiteFloorMarked, kWhiteFloorMarked,
                                   kWhiteFloorMarked, kWhiteFloorMarked};
        for (int32_t c = 0; c < nWhiteStart; ++c) {
          const int32_t nPix = bForward ? c : span.nColumns - 1 - c;
          for (int32_t r = 0; r < t; ++r)
            std::memcpy(work.aInputStart + 8 * (nPix * t + r), anNone, sizeof anNone);
        }
        pInput = work.aInputStart;
        nRuns = 0;
        nOne = 0;
      } else if (nRuns > 0) {
        // Every white pixel of the call has the same record: the runs are
        // inkless when white converts to no ink.
        if (!bLeaveWhite && !RecordIsInklessWhite(work.aInput + 8 * work.aRun[0] * t))
          nRuns = nOne = 0;
      }
      int16_t* pCur = work.aRow[kRowCur[nPhase]];
      uint32_t* const pGroup = work.aGroupRoom + 4;
      LineOut out = {pGroup};
      const LineArgs args = {pCur,  work.aRow[kRowPrev[nPhase]], work.aRow[kRowPrev2[nPhase]],
                             pfnSums, work.aAbove, pInput, pMod, &walk, nBound, nDots, nPos2,
                             nPos1, x0, lanes, j == 0 ? pAhead : nullptr,
                             3 * span.nColumns};
      const LineRuns runs = {work.aRun, nRuns, work.aOne, nOne, t};
      last = (bForward ? pfnForward : pfnBackward)(args, runs, out);
      // The line took a modulation position at every flagged plane-dot.
      nPos1 += FlagsTaken(walk, nPos2, 4 * nDots);
      bLastFlag = walk.abFlag[(nPos2 + 4 * nDots - 1) & 1023];
      const int32_t nFirstByte = x0 / nPerByte, nEndByte = (x0 + nDots - 1) / nPerByte + 1;
      if (PutLine(pGroup, nFirstByte, nEndByte,
                  pCtx->pHalftoneOut + static_cast<ptrdiff_t>(i * nOutPer + j) * 4 * nStride,
                  nStride))
        nResult = LineResult(nResult, pGroup, nFirstByte, nEndByte, bForward);
      dwLastBytes = pGroup[bForward ? nEndByte - 1 : nFirstByte];
      nPos2 = (nPos2 + 4 * nDots) & 1023;
      bLastForward = bForward;
      nLastPixel = bForward ? span.nColumns - 1 : 0;
      if (nWhiteStart > 0 && nWhiteStart == span.nColumns) nLastPixel = -1;
      nPhase = (nPhase + 1) % 3;
      if (!bDouble) ++pCtx->nLineCount;
    }
  }
  pConv->bLeaveWhiteBlocks = false;
  EndSpanConversion(pConv);

  // Back to the plane rows: only the dots made change.
  {
    const ptrdiff_t e = static_cast<ptrdiff_t>(x0 + 2) * 3;
    int16_t* const apTo[4] = {apRow[0] + e, apRow[1] + e, apRow[2] + e, apRow[3] + e};
    const int16_t* const apFrom[3] = {work.aRow[0] + 8, work.aRow[1] + 8, work.aRow[2] + 8};
    CopyRowsOut(apFrom, nDots, apTo);
  }
  g_kept = {{apRow[0], apRow[1], apRow[2], apRow[3]}, x0, nDots, g_nRowChanges, true};

  // The state as the plain routines leave it.
  alignas(16) int16_t anLast[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(anLast), last);
  LeaveCallState(pState, apRow, bLastForward, x0, nDots, 4, nPhase, nNoiseP, nPos1, bLastFlag);
  int16_t anLastInk[4] = {0, 0, 0, 0};
  if (nLastPixel >= 0) RecordInk(pConv, work.aInput + 8 * nLastPixel * t, anLastInk);
  for (int p = 0; p < 4; ++p) {
    HalftonePlane& plane = pState->aPlane[p];
    plane.nWork = anLast[p];
    plane.nOutByte = static_cast<uint8_t>(dwLastBytes >> (8 * p));
    plane.nInput = anLastInk[p];
  }
  return nResult;
}

namespace {

}  // namespace

// Lines of white paper at the end of a page: the state the line routines
// would leave after them, found without making their dots (the noise walk
// gives the modulation positions the lines' plane-dots take).
int DiffuseBlankLines(PrintContext* pCtx, int nFirstLine, const BandBuffer* pBand, int nLines,
                      int nFirstColumn, int nColumns, bool bDouble) {
  // The line routines' own checks: where they would leave everything as it
  // is, so does this.
  LineSpan span;
  if (!DiffusionCallSpan(pCtx, pBand, nFirstLine, nLines, nFirstColumn, nColumns, bDouble, &span))
    return 0;
  HalftoneState* pState = pCtx->pHalftone;
  const int nOutPer = bDouble ? 2 : 1;
  const int32_t nPerByte = pCtx->nDotsPerByte;

  const int32_t nRepeat = pCtx->nDotRepeat;
  const int32_t nStride = pCtx->nPlaneStride;
  const int32_t x0 = span.nFirstColumn * nRepeat;
  const int32_t x1 = (span.nFirstColumn + span.nColumns) * nRepeat - 1;
  const int32_t nDots = x1 - x0 + 1;
  const int nPlanes = pState->nPlaneMode == kPlaneModeBlackOnly ? 1 : 4;
  const int32_t nPlaneDots = nPlanes * nDots;
  // Every plane's bytes of the span are written, as the routines write
  // them, with no dot.
  const int32_t nFirstByte = x0 / nPerByte;
  const int32_t nEndByte = x1 / nPerByte + 1;
  for (int i = 0; i < span.nLines * nOutPer; ++i) {
    uint8_t* pLine = pCtx->pHalftoneOut + static_cast<ptrdiff_t>(i) * 4 * nStride;
    for (int p = 0; p < 4; ++p)
      std::memset(pLine + static_cast<ptrdiff_t>(p) * nStride + nFirstByte, 0,
                  static_cast<size_t>(nEndByte - nFirstByte));
  }

  // The noise positions as the dots would take them: the line's position
  // moves on at the start of every left-to-right line; every plane-dot
  // reads the next one, and takes a modulation position where it is
  // flagged.
  int nPhase = ((pState->nLinePhase % 3) + 3) % 3;
  int32_t nNoiseP = pState->nNoisePos2 & 1023;
  int32_t nPos2 = nNoiseP;
  const NoiseWalk& walk = Walk();
  uint32_t nPos1 = static_cast<uint32_t>(pState->nNoisePos1 & 1023);
  bool bLastFlag = false;
  bool bForward = true;
  for (int i = 0; i < span.nLines; ++i) {
    const int nLine = nFirstLine + i;
    for (int j = 0; j < nOutPer; ++j) {
      bForward = bDouble ? j == 0 : (pCtx->nLineCount & 1) == 0;
      if (bForward) {
        nNoiseP = (nNoiseP + NoiseTable[nLine & 1023]) & 1023;
        nPos2 = nNoiseP;
      }
      nPos1 += FlagsTaken(walk, nPos2, nPlaneDots);
      bLastFlag = walk.abFlag[(nPos2 + nPlaneDots - 1) & 1023];
      nPos2 = (nPos2 + nPlaneDots) & 1023;
      nPhase = (nPhase + 1) % 3;
      if (!bDouble) ++pCtx->nLineCount;
    }
  }
  // The row positions after the last line: the planes made moved past its
  // dots; the planes' bytes and inputs as a line of no ink leaves them.
  int16_t* const apRow[4] = {pCtx->pErrorK, pCtx->pErrorC, pCtx->pErrorM, pCtx->pErrorY};
  LeaveCallState(pState, apRow, bForward, x0, nDots, nPlanes, nPhase, nNoiseP, nPos1, bLastFlag);
  for (HalftonePlane& plane : pState->aPlane) {
    plane.nOutByte = 0;
    plane.nInput = 0;
  }
  return 0;
}

void NoteErrorRowsChanged() { ++g_nRowChanges; }

namespace diffusion_lanes {

namespace {
bool g_bAvx2Allowed = true;
}  // namespace

bool Avx2LanesInUse() { return HalftoneRoutines().bAvx2Lanes && g_bAvx2Allowed; }

void UseAvx2Lanes(bool bUse) { g_bAvx2Allowed = bUse; }

}  // namespace diffusion_lanes
