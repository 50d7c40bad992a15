// Eight pixels to their records at once, for the colours a span's memory
// does not hold: the pixel-to-ink conversion of ConvertInkPixelAs with the
// tables in range, one pixel a lane, its lookups as scalar loads.  Chosen once
// through the processor's features (filter/cpu) on processors that have
// AVX2; builds without AVX2 forms keep to the pixel-by-pixel form.
#include <immintrin.h>

#include <array>
#include <cstddef>

#include "filter/cpu/cpu_features.h"
#include "filter/halftone/line_convert_forms.h"

#if QV_AVX2_FORMS

// Every function from here to the end of the block is compiled for AVX2.
QV_AVX2_REGION_BEGIN

namespace {

using namespace convert_line;

// The eight 32-bit entries of a walk table in the lanes of one register.
inline __m256i LoadLanes(const std::array<uint32_t, 8>& table) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}

// floor(acc / W0) for acc below 2^26 as (acc * m) >> 42, m = ceil(2^42 / W0):
// the error stays below 2^-16, less than the 1 / W0 gap to the next integer.
constexpr uint32_t Reciprocal42(uint32_t nW0) {
  return static_cast<uint32_t>(((uint64_t{1} << 42) + nW0 - 1) / nW0);
}

// The corner weight floor(d * 8192 / 3) as d * 2730 + floor(2 d / 3).
constexpr uint32_t WeightOf(uint32_t d) { return d * 2730 + ((2 * d * 43) >> 7); }
constexpr bool WeightsExact() {
  for (uint32_t d = 0; d <= 16; ++d)
    if (WeightOf(d) != TetraCornerWeight(static_cast<int>(d))) return false;
  return true;
}
static_assert(WeightsExact());

// d is 0..16: both products fit in the low 16 bits of the lane, so the
// 16-bit multiply (cheaper than the 32-bit one) gives them whole, with
// zero in the upper half.
static_assert(16 * 2730 < 65536 && 2 * 16 * 43 < 65536);
inline __m256i Weight(__m256i d) {
  const __m256i d2 = _mm256_add_epi32(d, d);
  return _mm256_add_epi32(_mm256_mullo_epi16(d, _mm256_set1_epi32(2730)),
                          _mm256_srli_epi32(_mm256_mullo_epi16(d2, _mm256_set1_epi32(43)), 7));
}

// Eight 32-bit lanes of indices (none below 0) kept for scalar loads,
// read two at a time.
struct Lanes {
  alignas(32) uint64_t a[4];
  explicit Lanes(__m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(a), v); }
  size_t operator[](int j) const {
    return static_cast<size_t>(j & 1 ? a[j >> 1] >> 32 : a[j >> 1] & 0xFFFFFFFFu);
  }
};

// p[idx] lane by lane.  A gather costs about a cycle an element on the
// processors this form is made for, where scalar loads go three a cycle:
// the loads, with their indices read two at a time and the values joined
// two by two before they enter the vector, take the conversion's lookups
// at about two thirds of the gathers' time.
inline __m256i Lookup8(const int32_t* p, __m256i idx) {
  const Lanes l(idx);
  auto two = [&](int j) {
    return _mm_cvtsi64_si128(static_cast<long long>(
        static_cast<uint32_t>(p[l[j]]) | static_cast<uint64_t>(static_cast<uint32_t>(p[l[j + 1]])) << 32));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(two(0), two(2))),
                                 _mm_unpacklo_epi64(two(4), two(6)), 1);
}

// Four 64-bit values at the byte offsets n0..n3 of p.
inline __m256i Load4x64(const char* p, size_t n0, size_t n1, size_t n2, size_t n3) {
  auto one = [&](size_t n) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n)); };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(one(n0), one(n1))),
                                 _mm_unpacklo_epi64(one(n2), one(n3)), 1);
}

// The low and high halves of eight 32-bit pairs of 16-bit values.
inline __m256i Low16(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)); }
inline __m256i High16(__m256i v) { return _mm256_srli_epi32(v, 16); }

// floor(acc / W0) lane by lane, rcp from Reciprocal42.
inline __m256i DivideByW0(__m256i acc, __m256i rcp) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(acc, rcp), 42);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_mul_epu32(_mm256_srli_epi64(acc, 32), _mm256_srli_epi64(rcp, 32)), 42);
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// The first two and the last two of four 16-bit values of eight pixels,
// one pixel a lane, from the 64-bit reads q0 (pixels 0, 1, 4, 5) and q1
// (pixels 2, 3, 6, 7).
inline void SplitPairs(__m256i q0, __m256i q1, __m256i* pLow, __m256i* pHigh) {
  *pLow = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(q0), _mm256_castsi256_ps(q1), _MM_SHUFFLE(2, 0, 2, 0)));
  *pHigh = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(q0), _mm256_castsi256_ps(q1), _MM_SHUFFLE(3, 1, 3, 1)));
}

// Four 16-bit values at each of eight places (byte offsets a[j] nBytes),
// split as SplitPairs gives them.
inline void Lookup4x16(const void* pBase, const Lanes& a, size_t nBytes, __m256i* pLow,
                       __m256i* pHigh) {
  const char* p = static_cast<const char*>(pBase);
  SplitPairs(Load4x64(p, nBytes * a[0], nBytes * a[1], nBytes * a[4], nBytes * a[5]),
             Load4x64(p, nBytes * a[2], nBytes * a[3], nBytes * a[6], nBytes * a[7]), pLow, pHigh);
}

// Records of pixels 0 and 4, 1 and 5, 2 and 6, 3 and 7.
inline void StoreRecords(__m256i r04, __m256i r15, __m256i r26, __m256i r37, int16_t* pOut) {
  const __m256i aRec[4] = {r04, r15, r26, r37};
  for (int j = 0; j < 4; ++j) {
    _mm_store_si128(reinterpret_cast<__m128i*>(pOut + 8 * j), _mm256_castsi256_si128(aRec[j]));
    _mm_store_si128(reinterpret_cast<__m128i*>(pOut + 8 * (j + 4)), _mm256_extracti128_si256(aRec[j], 1));
  }
}

// What the stages of one group of eight pixels hand on.
struct Group {
  __m256i key, r, g, b, dark, p0, first, second, w0, w1, w2, w3, rcp;
  __m256i inC, inM, inY, inK;
};

// The toned samples, darkness, cell, walk and weights.
[[gnu::always_inline]] inline void PlaceInCell(const SpanWideTables& w, __m256i key, Group* pGroup) {
  const __m256i m255 = _mm256_set1_epi32(255);
  // Paper white is never toned.
  const __m256i white = _mm256_cmpeq_epi32(key, _mm256_set1_epi32(0xFFFFFF));
  __m256i r = _mm256_and_si256(key, m255);
  __m256i g = _mm256_and_si256(_mm256_srli_epi32(key, 8), m255);
  __m256i b = _mm256_srli_epi32(key, 16);
  if (!w.bToneIdentity) {
    r = _mm256_blendv_epi8(Lookup8(w.anTone[0], r), m255, white);
    g = _mm256_blendv_epi8(Lookup8(w.anTone[1], g), m255, white);
    b = _mm256_blendv_epi8(Lookup8(w.anTone[2], b), m255, white);
  }

  __m256i dark = _mm256_slli_epi32(_mm256_sub_epi32(m255, _mm256_max_epi32(_mm256_max_epi32(r, g), b)), 2);
  dark = _mm256_blendv_epi8(dark, _mm256_set1_epi32(1023), _mm256_cmpgt_epi32(dark, _mm256_set1_epi32(1019)));

  // The cell and the fractions; 255 is the last cell with fraction 16.
  const __m256i m15 = _mm256_set1_epi32(15);
  const __m256i fr = _mm256_sub_epi32(_mm256_and_si256(r, m15), _mm256_cmpeq_epi32(r, m255));
  const __m256i fg = _mm256_sub_epi32(_mm256_and_si256(g, m15), _mm256_cmpeq_epi32(g, m255));
  const __m256i fb = _mm256_sub_epi32(_mm256_and_si256(b, m15), _mm256_cmpeq_epi32(b, m255));
  const __m256i p0 = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(r, 4), _mm256_set1_epi32(kNodeRed)),
                       _mm256_mullo_epi16(_mm256_srli_epi32(g, 4), _mm256_set1_epi32(kNodeGreen))),
      _mm256_slli_epi32(_mm256_srli_epi32(b, 4), 2));
  static_assert(kNodeBlue == 4);
  static_assert(15 * kNodeRed < 65536 && 15 * kNodeGreen < 65536);  // 16-bit products

  const __m256i a = _mm256_max_epi32(_mm256_max_epi32(fr, fg), fb);
  const __m256i cc = _mm256_min_epi32(_mm256_min_epi32(fr, fg), fb);
  const __m256i m = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(fr, fg), fb), a), cc);
  const __m256i walk = _mm256_or_si256(
      _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpgt_epi32(fg, fr), _mm256_set1_epi32(1)),
                      _mm256_andnot_si256(_mm256_cmpgt_epi32(fb, fg), _mm256_set1_epi32(2))),
      _mm256_andnot_si256(_mm256_cmpgt_epi32(fb, fr), _mm256_set1_epi32(4)));
  const __m256i first = _mm256_permutevar8x32_epi32(LoadLanes(kWalkFirst), walk);
  const __m256i second = _mm256_permutevar8x32_epi32(LoadLanes(kWalkSecond), walk);
  const __m256i w0 = Weight(_mm256_sub_epi32(_mm256_set1_epi32(16), a));
  const __m256i w1 = Weight(_mm256_sub_epi32(a, m));
  const __m256i w2 = Weight(_mm256_sub_epi32(m, cc));
  const __m256i w3 = Weight(cc);
  const __m256i rcp = _mm256_permutevar8x32_epi32(
      _mm256_setr_epi32(static_cast<int>(Reciprocal42(kMinW0)), static_cast<int>(Reciprocal42(kMinW0 + 1)),
                        static_cast<int>(Reciprocal42(kMinW0 + 2)), static_cast<int>(Reciprocal42(kMinW0 + 3)),
                        0, 0, 0, 0),
      _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(w0, w1), _mm256_add_epi32(w2, w3)),
                       _mm256_set1_epi32(static_cast<int>(kMinW0))));

  *pGroup = Group{key, r, g, b, dark, p0, first, second, w0, w1, w2, w3, rcp, {}, {}, {}, {}};
}

// The interpolated inks.
[[gnu::always_inline]] inline void Interpolate(const InkConverter& c, const SpanWideTables& w,
                                               Group* pGroup) {
  const Group& gr = *pGroup;
  const __m256i m255 = _mm256_set1_epi32(255);
  const __m256i r = gr.r, g = gr.g, b = gr.b, p0 = gr.p0, rcp = gr.rcp;
  // The first and the last corner of each pixel as one 128-bit read of
  // the node pairs, the other two as 64-bit reads of their nodes there:
  // the C, M pairs and the Y, K pairs of pixels 0..7 in order.
  const Lanes a0(p0), a1(_mm256_add_epi32(p0, gr.first)), a2(_mm256_add_epi32(p0, gr.second));
  const char* pPair = reinterpret_cast<const char*>(w.anLutPair);
  constexpr size_t kPairBytes = sizeof w.anLutPair[0] / 4;  // a pair per four LUT values
  auto pair = [&](int j) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(pPair + kPairBytes * a0[j]));
  };
  const __m256i x04 = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(0)), pair(4), 1);
  const __m256i x15 = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(1)), pair(5), 1);
  const __m256i x26 = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(2)), pair(6), 1);
  const __m256i x37 = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(3)), pair(7), 1);
  __m256i accC = _mm256_setzero_si256(), accM = accC, accY = accC, accK = accC;
  auto corner = [&](__m256i cm, __m256i yk, __m256i wt) {
    accC = _mm256_add_epi32(accC, _mm256_mullo_epi32(wt, Low16(cm)));
    accM = _mm256_add_epi32(accM, _mm256_mullo_epi32(wt, High16(cm)));
    accY = _mm256_add_epi32(accY, _mm256_mullo_epi32(wt, Low16(yk)));
    accK = _mm256_add_epi32(accK, _mm256_mullo_epi32(wt, High16(yk)));
  };
  __m256i cm, yk;
  SplitPairs(_mm256_unpacklo_epi64(x04, x15), _mm256_unpacklo_epi64(x26, x37), &cm, &yk);
  corner(cm, yk, gr.w0);
  Lookup4x16(pPair, a1, kPairBytes, &cm, &yk);
  corner(cm, yk, gr.w1);
  Lookup4x16(pPair, a2, kPairBytes, &cm, &yk);
  corner(cm, yk, gr.w2);
  SplitPairs(_mm256_unpackhi_epi64(x04, x15), _mm256_unpackhi_epi64(x26, x37), &cm, &yk);
  corner(cm, yk, gr.w3);
  __m256i inC = DivideByW0(accC, rcp);
  __m256i inM = DivideByW0(accM, rcp);
  __m256i inY = DivideByW0(accY, rcp);
  __m256i inK = DivideByW0(accK, rcp);
  if (c.bNeutral) {
    // Neutrals as equal amounts, black at least as strong; black and white
    // nodes are taken as they stand.
    const __m256i grey = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(r, _mm256_setzero_si256()), _mm256_cmpeq_epi32(r, m255)),
        _mm256_and_si256(_mm256_cmpeq_epi32(r, g), _mm256_cmpeq_epi32(g, b)));
    inM = _mm256_blendv_epi8(inM, inC, grey);
    inY = _mm256_blendv_epi8(inY, inC, grey);
    inK = _mm256_blendv_epi8(inK, _mm256_max_epi32(inK, inC), grey);
  }

  pGroup->inC = inC;
  pGroup->inM = inM;
  pGroup->inY = inY;
  pGroup->inK = inK;
}

// The curves, the ink limit and the records.
template <bool kDither>
[[gnu::always_inline]] inline void MakeRecords(const InkConverter& c, const SpanWideTables& w,
                                               const Group& gr, int16_t* pOut) {
  const __m256i key = gr.key, dark = gr.dark;
  const __m256i inC = gr.inC, inM = gr.inM, inY = gr.inY, inK = gr.inK;
  // Under diffusion the curves give each ink with its marked error floor
  // in the upper half (P*), the ink alone in n*.
  __m256i nC, nM, nY, nK, nBase, pC, pM, pY, pK;
  const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
  if constexpr (kDither) {
    const int32_t* pCurve = w.anCurve;
    nK = Lookup8(pCurve + 3072, inK);
    nC = _mm256_max_epi32(_mm256_sub_epi32(Lookup8(pCurve, inC), nK), _mm256_setzero_si256());
    nM = _mm256_max_epi32(_mm256_sub_epi32(Lookup8(pCurve + 1024, inM), nK), _mm256_setzero_si256());
    nY = _mm256_max_epi32(_mm256_sub_epi32(Lookup8(pCurve + 2048, inY), nK), _mm256_setzero_si256());
    nBase = nK;
    pC = pM = pY = pK = _mm256_setzero_si256();
  } else {
    // The four corrections at the pixel's darkness in one read.
    __m256i corrCM, corrYK;
    Lookup4x16(w.anCorrection4, Lanes(dark), sizeof w.anCorrection4[0], &corrCM, &corrYK);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(1023);
    auto ink = [&](__m256i in, __m256i corr, int k) {
      const __m256i v = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(in, corr), zero), top);
      return Lookup8(w.anCurveFloor + 1024 * k, v);
    };
    pC = ink(inC, _mm256_srai_epi32(_mm256_slli_epi32(corrCM, 16), 16), 0);
    pM = ink(inM, _mm256_srai_epi32(corrCM, 16), 1);
    pY = ink(inY, _mm256_srai_epi32(_mm256_slli_epi32(corrYK, 16), 16), 2);
    pK = ink(inK, _mm256_srai_epi32(corrYK, 16), 3);
    nC = _mm256_and_si256(pC, lowHalf);
    nM = _mm256_and_si256(pM, lowHalf);
    nY = _mm256_and_si256(pY, lowHalf);
    nK = _mm256_and_si256(pK, lowHalf);
    nBase = zero;
  }

  // The ink limit: over it, colour scaled down to what black leaves, or
  // black alone at the limit.  The quotient is exact in single precision
  // (both sides below 2^24, the quotient below 256).
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(c.nLimit));
  const __m256i total = _mm256_add_epi32(_mm256_add_epi32(nC, nM), _mm256_add_epi32(nY, nK));
  const __m256i over = _mm256_cmpgt_epi32(total, limit);
  const bool bOver = !_mm256_testz_si256(over, over);
  if (bOver) {
    const __m256i blackOnly = _mm256_andnot_si256(_mm256_cmpgt_epi32(limit, nK), over);
    const __m256i scaled = _mm256_andnot_si256(blackOnly, over);
    const __m256i den = _mm256_blendv_epi8(_mm256_set1_epi32(1), _mm256_sub_epi32(total, nK), scaled);
    const __m256i num = _mm256_slli_epi32(_mm256_sub_epi32(limit, nK), 8);
    const __m256i u = _mm256_blendv_epi8(
        _mm256_set1_epi32(256),
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den))), scaled);
    nC = _mm256_andnot_si256(blackOnly, _mm256_srli_epi32(_mm256_mullo_epi32(nC, u), 8));
    nM = _mm256_andnot_si256(blackOnly, _mm256_srli_epi32(_mm256_mullo_epi32(nM, u), 8));
    nY = _mm256_andnot_si256(blackOnly, _mm256_srli_epi32(_mm256_mullo_epi32(nY, u), 8));
    nBase = _mm256_andnot_si256(blackOnly, nBase);
    nK = _mm256_blendv_epi8(nK, limit, blackOnly);
  }

  if constexpr (kDither) {
    // The four inks and the key, as the memory keeps them.
    const __m256i t0 = _mm256_packs_epi32(nK, _mm256_add_epi32(nC, nBase));  // K0..3 C0..3 | K4..7 C4..7
    const __m256i t1 = _mm256_packs_epi32(_mm256_add_epi32(nM, nBase), _mm256_add_epi32(nY, nBase));
    const __m256i t2 = _mm256_packus_epi32(_mm256_and_si256(key, lowHalf), _mm256_srli_epi32(key, 16));
    const __m256i t3 = _mm256_setzero_si256();
    const __m256i u0 = _mm256_unpacklo_epi16(t0, t1);  // K0 M0 K1 M1 ..
    const __m256i u1 = _mm256_unpackhi_epi16(t0, t1);  // C0 Y0 C1 Y1 ..
    const __m256i u2 = _mm256_unpacklo_epi16(t2, t3);
    const __m256i u3 = _mm256_unpackhi_epi16(t2, t3);
    const __m256i v0 = _mm256_unpacklo_epi16(u0, u1);  // pixels 0, 1 | 4, 5
    const __m256i v1 = _mm256_unpackhi_epi16(u0, u1);  // pixels 2, 3 | 6, 7
    const __m256i v2 = _mm256_unpacklo_epi16(u2, u3);
    const __m256i v3 = _mm256_unpackhi_epi16(u2, u3);
    StoreRecords(_mm256_unpacklo_epi64(v0, v2), _mm256_unpackhi_epi64(v0, v2),
                 _mm256_unpacklo_epi64(v1, v3), _mm256_unpackhi_epi64(v1, v3), pOut);
  } else {
    if (bOver) {
      // The floors of the inks the limit changed.
      auto pair = [&](__m256i n) {
        return _mm256_or_si256(n, _mm256_slli_epi32(Lookup8(w.anMarkedFloor, n), 16));
      };
      pC = pair(nC);
      pM = pair(nM);
      pY = pair(nY);
      pK = pair(nK);
    }
    // Per pixel the ink, floor pairs of K, C, M, Y, then each input 1 less,
    // +1 on ink 0.
    const __m256i kc0 = _mm256_unpacklo_epi32(pK, pC);  // K0 C0 K1 C1 | K4 C4 K5 C5
    const __m256i my0 = _mm256_unpacklo_epi32(pM, pY);
    const __m256i kc1 = _mm256_unpackhi_epi32(pK, pC);
    const __m256i my1 = _mm256_unpackhi_epi32(pM, pY);
    const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                           0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m256i ones = _mm256_setr_epi16(1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0);
    auto record = [&](__m256i v) {
      v = _mm256_shuffle_epi8(v, order);
      return _mm256_sub_epi16(
          _mm256_add_epi16(v, _mm256_and_si256(_mm256_cmpeq_epi16(v, _mm256_setzero_si256()), ones)),
          ones);
    };
    StoreRecords(record(_mm256_unpacklo_epi64(kc0, my0)), record(_mm256_unpackhi_epi64(kc0, my0)),
                 record(_mm256_unpacklo_epi64(kc1, my1)), record(_mm256_unpackhi_epi64(kc1, my1)),
                 pOut);
  }
}

// Groups of eight pixels, nGroups of them, stage by stage, so that the
// loads of one group wait alongside those of the others.
template <bool kDither, int kGroups>
[[gnu::always_inline]] inline void ConvertEightAs(const InkConverter& c, const SpanWideTables& w,
                                                  const __m256i* pKeys, int16_t* pOut) {
  Group aGroup[kGroups];
#pragma GCC unroll 4
  for (int h = 0; h < kGroups; ++h) PlaceInCell(w, pKeys[h], &aGroup[h]);
#pragma GCC unroll 4
  for (int h = 0; h < kGroups; ++h) Interpolate(c, w, &aGroup[h]);
#pragma GCC unroll 4
  for (int h = 0; h < kGroups; ++h) MakeRecords<kDither>(c, w, aGroup[h], pOut + 64 * h);
}

template <bool kDither>
void ConvertKeysAs(const InkConverter& c, const SpanWideTables& w, const uint32_t* pKeys,
                   int32_t nGroups, int16_t* pOut) {
  __m256i aKey[kSpanKeyGroups];
  for (int h = 0; h < kSpanKeyGroups; ++h)
    aKey[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pKeys + 8 * h));
  switch (nGroups) {
    case 1: ConvertEightAs<kDither, 1>(c, w, aKey, pOut); break;
    case 2: ConvertEightAs<kDither, 2>(c, w, aKey, pOut); break;
    case 3: ConvertEightAs<kDither, 3>(c, w, aKey, pOut); break;
    default: ConvertEightAs<kDither, 4>(c, w, aKey, pOut); break;
  }
}

// Eight pixels' keys from their 24 bytes (two reads of 16 that end with
// them), four in each half.
inline __m256i KeysOfEight(const uint8_t* p) {
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                                 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1));
}

// Groups converted together in a run of pixels.
constexpr int kRunGroups = kSpanKeyGroups;

template <bool kDither>
void ConvertRunAs(const InkConverter& c, const SpanWideTables& w, const uint8_t* pRgb,
                  int32_t nPixels, int16_t* pRecord) {
  int32_t i = 0;
  for (; i + 8 * kRunGroups <= nPixels; i += 8 * kRunGroups) {
    __m256i aKey[kRunGroups];
    for (int h = 0; h < kRunGroups; ++h)
      aKey[h] = KeysOfEight(pRgb + 3 * static_cast<ptrdiff_t>(i + 8 * h));
    ConvertEightAs<kDither, kRunGroups>(c, w, aKey, pRecord + 8 * static_cast<ptrdiff_t>(i));
  }
  for (; i + 8 <= nPixels; i += 8) {
    const __m256i key = KeysOfEight(pRgb + 3 * static_cast<ptrdiff_t>(i));
    ConvertEightAs<kDither, 1>(c, w, &key, pRecord + 8 * static_cast<ptrdiff_t>(i));
  }
  if (i == nPixels) return;
  alignas(32) uint32_t adwKey[8 * kSpanKeyGroups];
  alignas(16) int16_t aOut[8 * 8];
  const int32_t nLeft = nPixels - i;
  for (int32_t j = 0; j < 8; ++j) {
    const uint8_t* q = pRgb + 3 * static_cast<ptrdiff_t>(i + (j < nLeft ? j : 0));
    adwKey[j] = static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 |
                static_cast<uint32_t>(q[2]) << 16;
  }
  ConvertKeysAs<kDither>(c, w, adwKey, 1, aOut);
  for (int32_t j = 0; j < nLeft; ++j)
    _mm_store_si128(reinterpret_cast<__m128i*>(pRecord + 8 * static_cast<ptrdiff_t>(i + j)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(aOut + 8 * j)));
}

}  // namespace

SpanVectorForm SpanVectorAvx2(bool bDither) {
  if (bDither) return {ConvertKeysAs<true>, ConvertRunAs<true>};
  return {ConvertKeysAs<false>, ConvertRunAs<false>};
}

QV_AVX2_REGION_END

#else

SpanVectorForm SpanVectorAvx2(bool) { return {}; }

#endif
