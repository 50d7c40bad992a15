// The lane loops of error diffusion: one output line at a time, the four
// planes of a dot in the four 16-bit lanes of a register.  Included by each
// translation unit that builds a form of them for one instruction set
// (diffusion_fast.cpp for SSE2, diffusion_avx2.cpp for AVX2 with its
// target set before the include); everything here has internal linkage, so
// the forms never mix.
#pragma once

#include <algorithm>
#include <type_traits>

#include "filter/halftone/diffusion_lanes.h"

// The form for processors with SSE4.1 (the AVX2 one sets QV_LANES_SSE4
// before the include) may use byte shuffles and blends.
#if defined(QV_LANES_SSE4) || defined(__SSE4_1__)
#define QV_LANES_HAVE_SSE4 1
#endif

namespace {

using namespace diffusion_lanes;

inline __m128i Load4(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store4(int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Lanes of b where the mask is set, of a elsewhere.
inline __m128i Select(__m128i mask, __m128i b, __m128i a) {
#if defined(QV_LANES_HAVE_SSE4)
  return _mm_blendv_epi8(a, b, mask);
#else
  return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
#endif
}

// Modulation positions taken by nCount plane-dots from noise position nPos2
// (0..1023).
inline uint32_t FlagsTaken(const NoiseWalk& n, int32_t nPos2, int32_t nCount) {
  const int32_t nEnd = nPos2 + nCount;
  return static_cast<uint32_t>(n.nFlags * (nEnd >> 10) + n.aFirstFlag[nEnd & 1023] -
                               n.aFirstFlag[nPos2]);
}

#if defined(QV_LANES_HAVE_SSE4)
// For each pattern of the flags of kFlags plane-dots (the four planes of
// one dot, or eight plane-dots: two dots): the byte shuffle that moves the
// run of modulation values read for them (the first flagged entry takes
// the first value, the next the second, ...) to the flagged entries' lanes,
// m - 1 = 1 (m = 2) in the entries without a flag, and the number of flags.
template <int kFlags>
struct FlagShuffle {
  alignas(16) uint8_t aaShuffle[1 << kFlags][16];
  alignas(16) int16_t aaUnflagged[1 << kFlags][8];
  uint8_t anCount[1 << kFlags];
};
template <int kFlags>
constexpr FlagShuffle<kFlags> MakeFlagShuffle() {
  FlagShuffle<kFlags> t{};
  for (int q = 0; q < (1 << kFlags); ++q) {
    int nRank = 0;
    for (int j = 0; j < 8; ++j) {
      const bool bFlag = j < kFlags && ((q >> j) & 1) != 0;
      t.aaShuffle[q][2 * j] = bFlag ? static_cast<uint8_t>(2 * nRank) : 0x80;
      t.aaShuffle[q][2 * j + 1] = bFlag ? static_cast<uint8_t>(2 * nRank + 1) : 0x80;
      t.aaUnflagged[q][j] = static_cast<int16_t>(j < kFlags && !bFlag ? 1 : 0);
      nRank += bFlag ? 1 : 0;
    }
    t.anCount[q] = static_cast<uint8_t>(nRank);
  }
  return t;
}
inline constexpr FlagShuffle<4> kModShuffle = MakeFlagShuffle<4>();
inline constexpr FlagShuffle<8> kOctShuffle = MakeFlagShuffle<8>();
#endif

// Whether the loops compare the error of the dot before and pick the
// drained value by two blends: every lane's dot sizes nested (the small
// dot's threshold is white's) and blends at hand.
template <bool kSameWhite>
inline constexpr bool kNestedBlends =
#if defined(QV_LANES_HAVE_SSE4)
    kSameWhite;
#else
    false;
#endif

// Modulation (m - 1) of nCount plane-dots from noise position nPos2 with
// the modulation position nPos1, rounded up to whole blocks of 128 (the
// stretches between white runs are mostly shorter, so the loop is seldom
// taken twice and its end is foreseen).
// pMod has 1024 entries of room before it (a pass of the table starts up
// to 1023 plane-dots before the first) and 4096 after the line.
void LayOutModulation(const NoiseWalk& n, int nBound, int32_t nPos2, int32_t nCount,
                      uint32_t nPos1, int16_t* pMod) {
#if defined(QV_LANES_HAVE_SSE4)
  // Eight plane-dots a store: the run of values their flags take on, read
  // at once from the doubled table and moved to the flagged entries (up to
  // four entries past the stretch are laid out too).
  const int16_t* const pMod1 = n.aMod1[nBound];
  uint32_t nAt = nPos1 & 1023;
  int32_t nPos = nPos2;
  for (int32_t j = 0; j < nCount; j += 8) {
    const uint32_t q = n.abOct[nPos];
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pMod1 + nAt));
    const __m128i m = _mm_or_si128(
        _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kOctShuffle.aaShuffle[q]))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kOctShuffle.aaUnflagged[q])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pMod + j), m);
    nAt = (nAt + kOctShuffle.anCount[q]) & 1023;
    nPos = (nPos + 8) & 1023;
  }
#else
  const __m128i one = _mm_set1_epi16(1);  // m = 2
  for (int32_t k = 0; k < nCount; k += 128) {
#pragma GCC unroll 16
    for (int32_t j = 0; j < 128; j += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pMod + k + j), one);
  }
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
    // Four at a time to the last: up to three more flags of the table are
    // placed past the stretch (there is room; what lies past a stretch is
    // laid out again before it is read).
    const int32_t nRun = nEnd - i;
    for (int32_t g = 0; g < nRun; g += 4) {
      pOut[pPos[g]] = pRun[g];
      pOut[pPos[g + 1]] = pRun[g + 1];
      pOut[pPos[g + 2]] = pRun[g + 2];
      pOut[pPos[g + 3]] = pRun[g + 3];
    }
    nPos1 = (nPos1 + static_cast<uint32_t>(nEnd - i)) & 1023;
    i = 0;
    nBase += 1024;
  }
#endif
}

inline void PutLaneBytes(LineOut& out, int32_t nByte, __m128i acc) {
  out.pGroups[nByte] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(acc, acc)));
}

// What one line's walk carries from dot to dot.
struct LaneCarry {
  __m128i c1, c2;   // errors of the last dot made and of the one before
  __m128i acc;      // dots of the output byte being made
  int32_t nCount;   // dot positions of that byte counted
  int32_t nByte;    // its offset in the plane line
};

// The modulation of dots [k0, k1) of the line.
inline void LayOutDots(const LineArgs& a, int32_t k0, int32_t k1) {
  const NoiseWalk& n = *a.pWalk;
  LayOutModulation(n, a.nBound, (a.nPos2 + 4 * k0) & 1023, 4 * (k1 - k0),
                   a.nPos1 + FlagsTaken(n, a.nPos2, 4 * k0), a.pMod + 4 * k0);
}

// A dot made: its errors are stored and carried, and the dot (its negated
// size in dotNeg) goes into the byte being made.
template <bool kForward, int kBits>
[[gnu::always_inline]] inline void TakeDot(int16_t* pStore, __m128i wn, __m128i dotNeg, __m128i& c1,
                                           __m128i& c2, __m128i& acc) {
  Store4(pStore, wn);
  c2 = c1;
  c1 = wn;
  if (kForward)
    acc = _mm_sub_epi16(_mm_slli_epi16(acc, kBits), dotNeg);
  else
    acc = _mm_sub_epi16(_mm_srli_epi16(acc, kBits), _mm_slli_epi16(dotNeg, 8 - kBits));
  // The dot goes into the byte now (the statement makes no instruction):
  // left to the end of a group, the dots' masks would wait in memory for
  // want of registers.
  __asm__("" : "+x"(acc));
}

// The lanes of a record that do not depend on the dot: made for every dot
// by MakeDot, once for a run of dots of one record (strokes, flat fills).
struct OneRecord {
  __m128i io, fl;
  __m128i v1, t1;     // the small dot's value and threshold, or white's
  __m128i t1q;        // 4 t1 + 3
  __m128i d21, d32;   // the value steps, none in white lanes
  __m128i live;       // the lanes that take ink
};

template <bool kSameWhite>
[[gnu::always_inline]] inline OneRecord RecordLanes(const PlaneLanes& l, const int16_t* pRecord) {
  OneRecord r;
  r.io = _mm_load_si128(reinterpret_cast<const __m128i*>(pRecord));
  r.fl = Load4(pRecord + 4);
  const __m128i z = _mm_cmpeq_epi16(r.fl, _mm_set1_epi16(kWhiteFloorMarked));
  r.v1 = _mm_xor_si128(_mm_and_si128(z, l.v1xw), l.v1);
  r.t1 = kSameWhite ? l.t1 : _mm_xor_si128(_mm_and_si128(z, l.t1xw), l.t1);
  r.t1q = kSameWhite ? l.t1q : _mm_xor_si128(_mm_and_si128(z, l.t1qxw), l.t1q);
  r.d21 = _mm_andnot_si128(z, l.d21);
  r.d32 = _mm_andnot_si128(z, l.d32);
  r.live = _mm_andnot_si128(z, _mm_set1_epi16(-1));
  return r;
}

// The dot at w (the sum with the input; wm less the modulation) for the
// record lanes r: the error left, and the dot's negated size in *pDotNeg.
// The dot sizes are nested, so the dot is the sum of the three masks and
// the drained value their masked sum; white lanes take neither.
// The thresholds are compared with x: wm itself against t1, t2, t3, or
// (where the sums stay far from wrapping, so that the two agree) the sum
// x before its shift by two into sh, against 4 (t - (wm - sh)) + 3; those
// are made before the dot before is known, and leave an addition and the
// shift out of the chain from dot to dot.
template <bool kLevels>
[[gnu::always_inline]] inline __m128i DecideDot(__m128i w, __m128i x, const OneRecord& r,
                                                __m128i t1, __m128i t2, __m128i t3,
                                                __m128i* pDotNeg) {
  const __m128i ge1 = _mm_cmpgt_epi16(x, t1);
  __m128i wn = _mm_sub_epi16(w, _mm_and_si128(ge1, r.v1));
  if (kLevels) {
    const __m128i ge2 = _mm_cmpgt_epi16(x, t2);
    const __m128i ge3 = _mm_cmpgt_epi16(x, t3);
    wn = _mm_sub_epi16(wn, _mm_add_epi16(_mm_and_si128(ge2, r.d21), _mm_and_si128(ge3, r.d32)));
    *pDotNeg = _mm_and_si128(r.live, _mm_add_epi16(_mm_add_epi16(ge1, ge2), ge3));
  } else {
    *pDotNeg = _mm_and_si128(r.live, ge1);
  }
  return wn;
}

// One dot of any record, k-th of the line in the order dots are made.
// kExact applies the floor; otherwise the lowest distance to the floor is
// kept in mn, and the caller makes the dots again with kExact when it went
// below zero.
template <bool kForward, bool kLevels, bool kSameWhite, bool kExact>
[[gnu::always_inline]] inline void MakeDot(const LineArgs& a, int32_t k, __m128i& c1, __m128i& c2,
                                           __m128i& acc, __m128i& mn) {
  constexpr int kBits = kLevels ? 2 : 1;
  constexpr bool kNested = kNestedBlends<kSameWhite>;
  // The constant lanes are read again for every dot where the blends take
  // them (the statement makes no instruction; the reads are operands of
  // the operations), so that the carry keeps its registers.
  const PlaneLanes* pl = &a.l;
  if (kNested && !kExact) __asm__("" : "+r"(pl));
  const PlaneLanes& l = *pl;
  const int32_t u = kForward ? k : a.nDots - 1 - k;
  // What does not depend on the dot before comes first: the record's
  // lanes, the input less the modulation, the share of the lines above.
  // From the dot before to this one the chain is then: addition, shift,
  // addition, comparisons, one masked value and two subtractions; where
  // the sizes are nested, comparisons of that dot's error, two blends and
  // a subtraction.
  const OneRecord r = RecordLanes<kSameWhite>(l, a.pInput + 8 * u);
  const __m128i iom = _mm_sub_epi16(r.io, Load4(a.pMod + 4 * k));
  // s >> 3 as (((above + e(x-2)) >> 1) + e(x-1)) >> 2: exact, no sum wraps.
  // The sums from above carry 8 more, so sh is (s >> 3) + 1, and the record
  // carries the 1 less.
  const __m128i t = _mm_srai_epi16(_mm_add_epi16(Load4(a.pAbove + 4 * u), c2), 1);
  const __m128i x = _mm_add_epi16(t, c1);
  const __m128i sh = _mm_srai_epi16(x, 2);
  __m128i w = _mm_add_epi16(sh, r.io);
  __m128i dotNeg;
  __m128i wn;
  if (kExact) {
    // Below the floor: the floor plus a quarter of the dot's noise.
    const __m128i below = _mm_cmpgt_epi16(r.fl, w);
    const __m128i q = Load4(a.pWalk->aQuarter + ((a.nPos2 + 4 * k) & 1023));
    w = _mm_or_si128(_mm_and_si128(below, _mm_add_epi16(r.fl, q)), _mm_andnot_si128(below, w));
    // w >= threshold + m is w - (m - 1) > threshold.
    const __m128i wm = _mm_sub_epi16(w, Load4(a.pMod + 4 * k));
    wn = DecideDot<kLevels>(w, wm, r, r.t1, l.t2, l.t3, &dotNeg);
  } else if (kNested && kLevels) {
    mn = _mm_min_epi16(mn, _mm_sub_epi16(w, r.fl));
    // wm = sh + iom against each threshold t: x = t + e(x-1) against
    // 4 (t - iom) + 3, so e(x-1) against that less t.  The drained value
    // by two blends of the values (the white drain in white lanes).
    const __m128i z = _mm_cmpeq_epi16(r.fl, _mm_set1_epi16(kWhiteFloorMarked));
    const __m128i ti = _mm_add_epi16(t, _mm_slli_epi16(iom, 2));
    const __m128i ge1 = _mm_cmpgt_epi16(c1, _mm_sub_epi16(l.t1q, ti));
    const __m128i ge2 = _mm_cmpgt_epi16(c1, _mm_sub_epi16(l.t2q, ti));
    const __m128i ge3 = _mm_cmpgt_epi16(c1, _mm_sub_epi16(l.t3q, ti));
    const __m128i v23 = Select(ge3, Select(z, l.vw, l.v3), Select(z, l.vw, l.v2));
    wn = _mm_sub_epi16(w, Select(ge2, v23, _mm_and_si128(ge1, Select(z, l.vw, l.v1))));
    dotNeg = _mm_andnot_si128(z, _mm_add_epi16(_mm_add_epi16(ge1, ge2), ge3));
  } else {
    mn = _mm_min_epi16(mn, _mm_sub_epi16(w, r.fl));
    // wm = sh + iom against each threshold t: x against 4 (t - iom) + 3.
    const __m128i iom4 = _mm_slli_epi16(iom, 2);
    wn = DecideDot<kLevels>(w, x, r, _mm_sub_epi16(r.t1q, iom4), _mm_sub_epi16(l.t2q, iom4),
                            _mm_sub_epi16(l.t3q, iom4), &dotNeg);
  }
  TakeDot<kForward, kBits>(a.pCur + 4 * (u + 2), wn, dotNeg, c1, c2, acc);
}

// n dots of any records from k; the floor is applied only when some plane
// went below it, by making them again.
template <bool kForward, bool kLevels, bool kSameWhite, int kCount>
[[gnu::always_inline]] inline void MakeGroup(const LineArgs& a, int32_t k, int32_t n,
                                             LaneCarry& st) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c1 = st.c1, c2 = st.c2, acc = st.acc;
  __m128i mn = zero;
  if (kCount > 0) {
#pragma GCC unroll 8
    for (int32_t i = 0; i < kCount; ++i)
      MakeDot<kForward, kLevels, kSameWhite, false>(a, k + i, st.c1, st.c2, st.acc, mn);
  } else {
    for (int32_t i = 0; i < n; ++i)
      MakeDot<kForward, kLevels, kSameWhite, false>(a, k + i, st.c1, st.c2, st.acc, mn);
  }
  if ((_mm_movemask_epi8(_mm_cmpgt_epi16(zero, mn)) & 0xFF) != 0) {
    st.c1 = c1;
    st.c2 = c2;
    st.acc = acc;
    for (int32_t i = 0; i < (kCount > 0 ? kCount : n); ++i)
      MakeDot<kForward, kLevels, kSameWhite, true>(a, k + i, st.c1, st.c2, st.acc, mn);
  }
}

// What a run of one record holds besides the record's lanes: the
// thresholds less what the record adds to every dot, and the values of
// the larger dots.
struct OneRun {
  OneRecord r;
  // 4 (t - io) + 3 of each threshold: wm = sh + io - (m - 1) lies above t
  // when the sum before its shift, less 4 (m - 1), lies above it.
  __m128i c1q, c2q, c3q;
  __m128i v2, v3;  // the middle and large dots' values (white drain in white lanes)
};

template <bool kSameWhite>
[[gnu::always_inline]] inline OneRun RunLanes(const PlaneLanes& l, const int16_t* pRecord) {
  OneRun q;
  q.r = RecordLanes<kSameWhite>(l, pRecord);
  const __m128i io4 = _mm_slli_epi16(q.r.io, 2);
  q.c1q = _mm_sub_epi16(q.r.t1q, io4);
  q.c2q = _mm_sub_epi16(l.t2q, io4);
  q.c3q = _mm_sub_epi16(l.t3q, io4);
  q.v2 = _mm_add_epi16(q.r.v1, q.r.d21);
  q.v3 = _mm_add_epi16(q.v2, q.r.d32);
  return q;
}

// MakeDot without the floor for a dot of the run q: the same decisions,
// with what depends on the record alone taken from q, and the lowest sum
// kept in mn (the floor is compared with it once a group).  The
// thresholds are compared with the error of the dot before alone: the sum
// x less 4 (m - 1) lies above 4 (t - io) + 3 when that error lies above
// the threshold less the rest of the sum, which is known before the dot
// before is made.  Where every lane's dot sizes are nested (the small
// dot's threshold is white's), the drained value is picked by two blends.
// From the dot before to this one the chain is then: comparisons, two
// blends and a subtraction (the sum's addition, shift and addition beside
// them).  kMaskEach leaves the dots of white lanes out of every dot's
// bits, else the caller clears them from the whole byte.
template <bool kForward, bool kLevels, bool kBlend, bool kMaskEach>
[[gnu::always_inline]] inline void MakeDotOf(const int16_t* pAbove, const int16_t* pMod,
                                             int16_t* pCur, int32_t u, const OneRun* pq,
                                             __m128i& c1, __m128i& c2, __m128i& acc, __m128i& mn) {
  constexpr int kBits = kLevels ? 2 : 1;
  // The run's lanes are read again for every dot (the statement makes no
  // instruction, and the reads are operands of the operations that take
  // them): held in registers, they would leave too few for the carry.
  __asm__("" : "+r"(pq));
  const OneRun& q = *pq;
  const __m128i t = _mm_srai_epi16(_mm_add_epi16(Load4(pAbove + 4 * u), c2), 1);
  const __m128i tm = _mm_sub_epi16(t, _mm_slli_epi16(Load4(pMod), 2));
  const __m128i x = _mm_add_epi16(t, c1);
  const __m128i w = _mm_add_epi16(_mm_srai_epi16(x, 2), q.r.io);
  mn = _mm_min_epi16(mn, w);
  const __m128i ge1 = _mm_cmpgt_epi16(c1, _mm_sub_epi16(q.c1q, tm));
  __m128i wn, dotNeg;
  if (kLevels) {
    const __m128i ge2 = _mm_cmpgt_epi16(c1, _mm_sub_epi16(q.c2q, tm));
    const __m128i ge3 = _mm_cmpgt_epi16(c1, _mm_sub_epi16(q.c3q, tm));
    if (kBlend) {
      const __m128i v23 = Select(ge3, q.v3, q.v2);
      wn = _mm_sub_epi16(w, Select(ge2, v23, _mm_and_si128(ge1, q.r.v1)));
    } else {
      wn = _mm_sub_epi16(_mm_sub_epi16(w, _mm_and_si128(ge1, q.r.v1)),
                         _mm_add_epi16(_mm_and_si128(ge2, q.r.d21), _mm_and_si128(ge3, q.r.d32)));
    }
    dotNeg = _mm_add_epi16(_mm_add_epi16(ge1, ge2), ge3);
  } else {
    wn = _mm_sub_epi16(w, _mm_and_si128(ge1, q.r.v1));
    dotNeg = ge1;
  }
  if (kMaskEach) dotNeg = _mm_and_si128(q.r.live, dotNeg);
  TakeDot<kForward, kBits>(pCur + 4 * (u + 2), wn, dotNeg, c1, c2, acc);
}

// MakeGroup for dots of the run q (all of them of its record).  What the
// loop uses is held in locals: the stores of errors may alias any memory,
// and would otherwise have the carry, the pointers and the record's lanes
// read again after every dot.  A whole byte (kCount > 0) starts with no
// dots in it, so the white lanes' bits are cleared once, at its end.
template <bool kForward, bool kLevels, bool kSameWhite, int kCount>
[[gnu::always_inline]] inline void MakeGroupOf(const LineArgs& a, int32_t k, int32_t n,
                                               LaneCarry& st, const OneRun& qRun) {
  constexpr bool kBlend = kNestedBlends<kSameWhite>;
  const OneRun& q = qRun;
  const int16_t* const pAbove = a.pAbove;
  const int16_t* const pMod = a.pMod + 4 * k;
  int16_t* const pCur = a.pCur;
  const int32_t u0 = kForward ? k : a.nDots - 1 - k;
  constexpr int32_t kDir = kForward ? 1 : -1;
  __m128i c1 = st.c1, c2 = st.c2, acc = st.acc;
  __m128i mn = _mm_set1_epi16(32767);
  if (kCount > 0) {
#pragma GCC unroll 8
    for (int32_t i = 0; i < kCount; ++i)
      MakeDotOf<kForward, kLevels, kBlend, false>(pAbove, pMod + 4 * i, pCur, u0 + kDir * i, &q, c1,
                                                 c2, acc, mn);
    acc = _mm_and_si128(acc, q.r.live);
  } else {
    for (int32_t i = 0; i < n; ++i)
      MakeDotOf<kForward, kLevels, kBlend, true>(pAbove, pMod + 4 * i, pCur, u0 + kDir * i, &q, c1,
                                                c2, acc, mn);
  }
  if ((_mm_movemask_epi8(_mm_cmpgt_epi16(q.r.fl, mn)) & 0xFF) != 0) {
    for (int32_t i = 0; i < (kCount > 0 ? kCount : n); ++i)
      MakeDot<kForward, kLevels, kSameWhite, true>(a, k + i, st.c1, st.c2, st.acc, mn);
    return;
  }
  st.c1 = c1;
  st.c2 = c2;
  st.acc = acc;
}

// Dots [k, kEnd) with their modulation laid out, of any records (pOne
// null) or all of the record *pOne: the rest of the byte being made, whole
// bytes, the start of the next.
template <bool kForward, bool kLevels, bool kSameWhite, bool kOne>
[[gnu::always_inline]] inline void GroupDots(const LineArgs& a, int32_t k, int32_t kEnd,
                                             LaneCarry& st, LineOut& out, const OneRun* pOne) {
  constexpr int32_t kPerByte = kLevels ? 4 : 8;
  constexpr int32_t kByteStep = kForward ? 1 : -1;
  auto group = [&](auto count, int32_t k0, int32_t n) __attribute__((always_inline)) {
    if constexpr (kOne)
      MakeGroupOf<kForward, kLevels, kSameWhite, decltype(count)::value>(a, k0, n, st, *pOne);
    else
      MakeGroup<kForward, kLevels, kSameWhite, decltype(count)::value>(a, k0, n, st);
  };
  using Any = std::integral_constant<int, 0>;
  using Whole = std::integral_constant<int, kPerByte>;
  if (k >= kEnd) return;
  if (st.nCount > 0) {
    const int32_t n = (kPerByte - st.nCount < kEnd - k ? kPerByte - st.nCount : kEnd - k);
    group(Any{}, k, n);
    k += n;
    st.nCount += n;
    if (st.nCount < kPerByte) return;
    PutLaneBytes(out, st.nByte, st.acc);
    st.nByte += kByteStep;
    st.nCount = 0;
    st.acc = _mm_setzero_si128();
  }
  for (; kEnd - k >= kPerByte; k += kPerByte) {
    group(Whole{}, k, kPerByte);
    PutLaneBytes(out, st.nByte, st.acc);
    st.nByte += kByteStep;
    st.acc = _mm_setzero_si128();
  }
  if (k < kEnd) {
    group(Any{}, k, kEnd - k);
    st.nCount = kEnd - k;
  }
}

// Dots [k0, k1) of the record at pRecord, out of line: the loops of the
// other records keep their own registers.
template <bool kForward, bool kLevels, bool kSameWhite>
[[gnu::noinline]] void MakeOneRecordDots(const LineArgs& args, const int16_t* pRecord, int32_t k0,
                                         int32_t k1, LaneCarry& carry, LineOut& outLine) {
  // Local copies (as in DiffuseLanes), kept in registers across the stores.
  const LineArgs a = args;
  LaneCarry st = carry;
  LineOut out = outLine;
  const OneRun one = RunLanes<kSameWhite>(a.l, pRecord);
  GroupDots<kForward, kLevels, kSameWhite, true>(a, k0, k1, st, out, &one);
  carry = st;
  outLine = out;
}

// A run of the line's list in the order dots are made: its dots [k0, k1).
inline void RunDots(const int32_t* pRuns, int32_t nRuns, int32_t r, bool bForward, int32_t nRepeat,
                    int32_t nDots, int32_t* pk0, int32_t* pk1) {
  const int32_t* pRun = pRuns + 2 * (bForward ? r : nRuns - 1 - r);
  *pk0 = bForward ? pRun[0] * nRepeat : nDots - pRun[1] * nRepeat;
  *pk1 = bForward ? pRun[1] * nRepeat : nDots - pRun[0] * nRepeat;
}

// Dots [k, kEnd) between white runs: the line's runs of one record from
// run *pr on that start before kEnd (strokes and fills) take MakeGroupOf,
// the dots around them MakeGroup.
template <bool kForward, bool kLevels, bool kSameWhite>
[[gnu::always_inline]] inline void MakeGapDots(const LineArgs& a, const LineRuns& runs, int32_t k,
                                               int32_t kEnd, int32_t* pr, LaneCarry& st,
                                               LineOut& out) {
  if (k >= kEnd) return;
  LayOutDots(a, k, kEnd);
  int32_t kMade = k;  // dots before it are made
  for (; *pr < runs.nOne; ++*pr) {
    int32_t k0, k1;
    RunDots(runs.pOne, runs.nOne, *pr, kForward, runs.nRepeat, a.nDots, &k0, &k1);
    if (k0 >= kEnd) break;
    GroupDots<kForward, kLevels, kSameWhite, false>(a, kMade, k0, st, out, nullptr);
    MakeOneRecordDots<kForward, kLevels, kSameWhite>(
        a, a.pInput + 8 * (kForward ? k0 : a.nDots - 1 - k0), k0, k1, st, out);
    kMade = k1;
  }
  GroupDots<kForward, kLevels, kSameWhite, false>(a, kMade, kEnd, st, out, nullptr);
}

// The modulation (m - 1) of the k-th dot of the line, the four planes in
// their lanes: what LayOutDots lays out for it, found for one dot.
inline __m128i DotModulation(const LineArgs& a, int32_t k) {
  const NoiseWalk& n = *a.pWalk;
  const uint32_t nTaken = a.nPos1 + FlagsTaken(n, a.nPos2, 4 * k);
#if defined(QV_LANES_HAVE_SSE4)
  // The four values from the one the dot's first flag takes on (the table
  // is doubled, so they never wrap), moved to the flagged planes.
  const uint32_t q = n.abQuad[(a.nPos2 + 4 * k) & 1023];
  const __m128i v = Load4(n.aMod1[a.nBound] + (nTaken & 1023));
  return _mm_or_si128(
      _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kModShuffle.aaShuffle[q]))),
      _mm_load_si128(reinterpret_cast<const __m128i*>(kModShuffle.aaUnflagged[q])));
#else
  alignas(16) int16_t anMod[8] = {1, 1, 1, 1, 0, 0, 0, 0};  // m = 2 where no flag
  // Without a branch: the flags follow the noise, no pattern to guess.
  uint32_t nAt = nTaken;
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t nFlag = n.abFlag[(a.nPos2 + 4 * k + j) & 1023];
    const int32_t nMod1 = n.aMod1[a.nBound][nAt & 1023];
    anMod[j] = static_cast<int16_t>(1 + ((nMod1 - 1) & -nFlag));
    nAt += static_cast<uint32_t>(nFlag);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(anMod));
#endif
}

// Dots [k, k + n) of white paper, every rule applied: what MakeDot makes of
// an inkless record (the floor plus a quarter of the dot's noise below the
// floor, the drain at the white threshold + m), without the work of the
// inked lanes.  The drain can take only an error above the white threshold
// + 1 (m is at least 2), so a dot's modulation is found only for such a dot.
// kCount > 0 makes that many dots (a whole block, unrolled: no loop end to
// foresee), else n.
template <bool kForward, int kCount>
[[gnu::always_inline]] inline void MakeWhiteDotsExactly(const LineArgs& a, int32_t k, int32_t n,
                                                        __m128i& c1, __m128i& c2) {
  if constexpr (kCount > 0) n = kCount;
  constexpr ptrdiff_t kStep = kForward ? 4 : -4;
  const int32_t u = kForward ? k : a.nDots - 1 - k;
  const int16_t* pA = a.pAbove + 4 * u;
  int16_t* pC = a.pCur + 4 * (u + 2);
  const __m128i kFloor = _mm_set1_epi16(kWhiteFloorMarked);
  const __m128i tw = _mm_xor_si128(a.l.t1, a.l.t1xw);  // white threshold
  const __m128i vw = _mm_xor_si128(a.l.v1, a.l.v1xw);  // white drain
  __m128i e1 = c1, e2 = c2;
#pragma GCC unroll 8
  for (int32_t i = 0; i < n; ++i) {
    const __m128i t = _mm_srai_epi16(_mm_add_epi16(Load4(pA + kStep * i), e2), 1);
    const __m128i q = Load4(a.pWalk->aQuarter + ((a.nPos2 + 4 * (k + i)) & 1023));
    __m128i e = _mm_srai_epi16(_mm_add_epi16(t, e1), 2);
    e = Select(_mm_cmpgt_epi16(kFloor, e), _mm_add_epi16(kFloor, q), e);
    if ((_mm_movemask_epi8(_mm_cmpgt_epi16(e, a.l.whiteHigh)) & 0xFF) != 0) [[unlikely]] {
      // e >= threshold + m is e - (m - 1) > threshold.
      const __m128i mod = DotModulation(a, k + i);
      e = _mm_sub_epi16(e, _mm_and_si128(_mm_cmpgt_epi16(_mm_sub_epi16(e, mod), tw), vw));
    }
    Store4(pC + kStep * i, e);
    e2 = e1;
    e1 = e;
  }
  c1 = e1;
  c2 = e2;
}

// Dots [k, kEnd) of white paper (every record inkless).  With no floor and
// no drain a dot's error is e = (s >> 3) + 1 of its sum s, where s is its
// share from above, e(x-2) and 2 e(x-1).  The loop carries
// g = ((above + e(x-2)) >> 1) + e(x-1) (the sums from above carry the 8),
// which is (s >> 1) + 4 exactly (no sum wraps), so that e = g >> 2 and the
// next g is one addition away:
// two operations from dot to dot.  Neither the floor nor the drain can have
// happened while e lies between -319 and the white threshold + 1 (m is at
// least 2); eight dots are checked at once (in pairs, as they are stored)
// and made again with the rules they may have met when some error did not.
template <bool kForward, bool kLevels, bool kSameWhite>
[[gnu::always_inline]] inline void MakeWhiteDots(const LineArgs& a, int32_t k, int32_t kEnd,
                                                 LaneCarry& st) {
  constexpr ptrdiff_t kStep = kForward ? 4 : -4;
  const PlaneLanes& l = a.l;
  const __m128i kLow = _mm_set1_epi16(-319);
  const __m128i kHigh = _mm_unpacklo_epi64(l.whiteHigh, l.whiteHigh);  // for both dots of a pair
  __m128i c1 = st.c1, c2 = st.c2;
  // The walk keeps to two pointers; the dot number and the errors before a
  // block (the row holds them: every dot made is stored) are found again
  // only when the block is made again.
  const int32_t u0 = kForward ? k : a.nDots - 1 - k;
  const int16_t* pA = a.pAbove + 4 * u0;
  int16_t* pC = a.pCur + 4 * (u0 + 2);
  int16_t* const pC0 = pC;
  int16_t* const pCEnd = pC + 8 * kStep * ((kEnd - k) / 8);
  // The sums from above are read sixteen bytes at a time (the operand of
  // the addition): the upper four lanes, those of the next dot in the row,
  // go nowhere, as only the lower lanes are stored or checked, and the loops
  // after this one use only the lower lanes of the errors carried.
  const auto above = [](const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  // Eight dots from pA, pC: stored, and whether all of the first nCheck
  // lie where neither rule can have applied (the others take the lowest
  // such value for the check).
  const auto walk8 = [&](const int16_t* pA8, int16_t* pC8, int32_t nCheck)
      __attribute__((always_inline)) {
    __m128i g = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(above(pA8), c2), 1), c1);
    __m128i e[8];
    __m128i e1 = c1;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      e[i] = _mm_srai_epi16(g, 2);
      if (i < 7) {
        const __m128i t = _mm_add_epi16(above(pA8 + kStep * (i + 1)), e1);
        g = _mm_add_epi16(_mm_srai_epi16(t, 1), e[i]);
      }
      e1 = e[i];
    }
    // Two dots a register, in the order of their places in the row.
    __m128i lo, hi;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const __m128i pair = kForward ? _mm_unpacklo_epi64(e[2 * j], e[2 * j + 1])
                                    : _mm_unpacklo_epi64(e[2 * j + 1], e[2 * j]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pC8 + (kForward ? 8 * j : -8 * j - 4)), pair);
      __m128i checked = pair;
      if (nCheck < 8) {
        // Lanes of dots 2j and 2j + 1 (in the row's order) past nCheck.
        const __m128i dot = kForward ? _mm_setr_epi16(0, 0, 0, 0, 1, 1, 1, 1)
                                     : _mm_setr_epi16(1, 1, 1, 1, 0, 0, 0, 0);
        const __m128i past = _mm_cmpgt_epi16(_mm_add_epi16(dot, _mm_set1_epi16(2 * j)),
                                             _mm_set1_epi16(static_cast<int16_t>(nCheck - 1)));
        checked = Select(past, kLow, pair);
      }
      lo = j == 0 ? checked : _mm_min_epi16(lo, checked);
      hi = j == 0 ? checked : _mm_max_epi16(hi, checked);
    }
    c1 = e[7];
    c2 = e[6];
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(kLow, lo), _mm_cmpgt_epi16(hi, kHigh))) ==
           0;
  };
  for (; pC != pCEnd; pA += 8 * kStep, pC += 8 * kStep) {
    if (!walk8(pA, pC, 8)) {
      // Made again with the rules they may have met.
      const int32_t kb = k + static_cast<int32_t>((pC - pC0) / kStep);
      c1 = Load4(pC - kStep);
      c2 = Load4(pC - 2 * kStep);
      MakeWhiteDotsExactly<kForward, 8>(a, kb, 8, c1, c2);
    }
  }
  k += static_cast<int32_t>((pCEnd - pC0) / kStep);
  const int32_t nTail = kEnd - k;
  if (nTail > 0) {
    // The last few dots walk as a whole block when the line goes on that
    // far: the dots past the run are stored too, and made again by what
    // follows the run before anything reads them.
    if (k + 8 <= a.nDots && walk8(pA, pC, nTail)) {
      c1 = Load4(pC + (nTail - 1) * kStep);
      c2 = Load4(pC + (nTail - 2) * kStep);
    } else {
      c1 = Load4(pC - kStep);
      c2 = Load4(pC - 2 * kStep);
      MakeWhiteDotsExactly<kForward, 0>(a, k, nTail, c1, c2);
    }
  }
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
    // Four groups a store from the run's first group in the order groups
    // are made: up to three groups past the run's other end are zeroed too,
    // groups not made yet (there is room for them at both ends of the
    // line).  The pointer passes through an empty statement, so the loop is
    // not made a call of the library's fill, which costs more on these
    // short runs.
    uint32_t* pZero = out.pGroups + st.nByte - (kForward ? 0 : 3);
    for (int32_t i = 0; i < nZero; i += 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pZero), _mm_setzero_si128());
      pZero += kForward ? 4 : -4;
      __asm__("" : "+r"(pZero));
    }
    st.nByte += kForward ? nZero : -nZero;
  }
  st.nCount = n % kPerByte;
  st.acc = _mm_setzero_si128();
}

// One output line of a.nDots dots, with its runs.  Returns the errors of
// the last dot.
template <bool kForward, bool kLevels, bool kSameWhite>
__m128i DiffuseLanes(const LineArgs& args, const LineRuns& runs, LineOut& outLine) {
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
  // The sums from above are made for the dots before kSummed (in the
  // order dots are made), a piece at a time as the walk needs them.
  constexpr int32_t kSumPiece = 512;
  int32_t kSummed = 0;
  const auto sumsTo = [&](int32_t kNeed) {
    if (kNeed <= kSummed) return;
    const int32_t kTo = std::min(a.nDots, std::max(kNeed, kSummed + kSumPiece));
    const ptrdiff_t u0 = kForward ? kSummed : a.nDots - kTo;
    a.pfnSums(a.pPrev + 4 * u0, a.pPrev2 + 4 * u0, kTo - kSummed, a.pAbove + 4 * u0);
    if (a.pAhead != nullptr) {
      // The share of the next line's pixels that goes with these dots.
      const int64_t nFrom = int64_t{a.nAheadBytes} * kSummed / a.nDots & ~int64_t{63};
      const int64_t nTo = int64_t{a.nAheadBytes} * kTo / a.nDots;
      for (int64_t o = nFrom; o < nTo; o += 64) _mm_prefetch(a.pAhead + o, _MM_HINT_T1);
    }
    kSummed = kTo;
  };
  int32_t k = 0;
  int32_t nOne = 0;  // the next run of one record
  for (int32_t r = 0; r < runs.nWhite; ++r) {
    int32_t k0, k1;
    RunDots(runs.pWhite, runs.nWhite, r, kForward, runs.nRepeat, a.nDots, &k0, &k1);
    sumsTo(k0);
    MakeGapDots<kForward, kLevels, kSameWhite>(a, runs, k, k0, &nOne, st, out);
    // Long runs in pieces (whole blocks of eight: the same dots).
    for (int32_t kPiece = k0; kPiece < k1;) {
      const int32_t kNext = k1 - kPiece > kSumPiece ? kPiece + kSumPiece : k1;
      sumsTo(kNext);
      MakeWhiteDots<kForward, kLevels, kSameWhite>(a, kPiece, kNext, st);
      kPiece = kNext;
    }
    PutWhiteDots<kForward, kLevels>(k1 - k0, st, out);
    k = k1;
  }
  sumsTo(a.nDots);
  MakeGapDots<kForward, kLevels, kSameWhite>(a, runs, k, a.nDots, &nOne, st, out);
  if (st.nCount > 0) {
    const __m128i sh = _mm_cvtsi32_si128(kBits * (kPerByte - st.nCount));
    __m128i acc = kForward ? _mm_sll_epi16(st.acc, sh) : _mm_srl_epi16(st.acc, sh);
    acc = _mm_and_si128(acc, _mm_set1_epi16(0xFF));
    PutLaneBytes(out, st.nByte, acc);
  }
  outLine = out;
  return st.c1;
}

// Sum of the two lines above for every dot: e(x-1, prev) + e(x+1, prev) +
// 2 e(x, prev) + e(x, prev2), and 8: the records carry the 1 it makes after
// the shift by three, and the white walks need no addition of their own.
// The same for both directions.  Two dots at a time (a dot more than nDots
// when it is odd).
inline void SumAboveHere(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots, int16_t* pAbove) {
  for (int32_t u = 0; u < nDots; u += 2) {
    const int16_t* p = pPrev + 4 * (u + 2);
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPrev2 + 4 * (u + 2)));
    const __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l, r), _mm_set1_epi16(8)),
                                    _mm_add_epi16(_mm_add_epi16(c, c), q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pAbove + 4 * u), s);
  }
}

// The routine of a direction, dot size and threshold layout.
template <bool kForward, bool kLevels>
LanesFn LanesOf(bool bSameWhite) {
  return bSameWhite ? DiffuseLanes<kForward, kLevels, true> : DiffuseLanes<kForward, kLevels, false>;
}

inline LanesFn PickLanesHere(bool bForward, bool bLevels, bool bSameWhite) {
  if (bForward) return bLevels ? LanesOf<true, true>(bSameWhite) : LanesOf<true, false>(bSameWhite);
  return bLevels ? LanesOf<false, true>(bSameWhite) : LanesOf<false, false>(bSameWhite);
}

}  // namespace
