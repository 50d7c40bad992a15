// Colour conversion for AVX2 machines: 32 pixels a step (16 in each half of
// the registers), de-interleaved with byte shuffles and computed with 16-bit
// multiply-adds into 32-bit sums.
// The sums are the same integers as the plain formulas, so the bytes are too.
#include "filter/jpeg/jpeg_simd.h"

#if QV_AVX2_FORMS

#include <immintrin.h>

#include <array>

namespace {

using Mask = std::array<uint8_t, 16>;

// Gathers channel nChannel of the 16 pixels from source vector nSource (bytes
// 16 nSource .. 16 nSource + 15 of the step); 0x80 clears a byte.
constexpr Mask GatherMask(int nChannel, int nSource) {
  Mask m{};
  for (int k = 0; k < 16; ++k) {
    const int nByte = 3 * k + nChannel - 16 * nSource;
    m[static_cast<size_t>(k)] = static_cast<uint8_t>(nByte >= 0 && nByte < 16 ? nByte : 0x80);
  }
  return m;
}

// Places channel nChannel's 16 values into output vector nTarget.
constexpr Mask ScatterMask(int nChannel, int nTarget) {
  Mask m{};
  for (int j = 0; j < 16; ++j) {
    const int nByte = 16 * nTarget + j;
    m[static_cast<size_t>(j)] = static_cast<uint8_t>(nByte % 3 == nChannel ? nByte / 3 : 0x80);
  }
  return m;
}

// The masks twice over, for both halves of a register.
using Mask2 = std::array<uint8_t, 32>;

constexpr std::array<Mask2, 9> MakeMasks(bool bGather) {
  std::array<Mask2, 9> a{};
  for (int c = 0; c < 3; ++c) {
    for (int s = 0; s < 3; ++s) {
      const Mask m = bGather ? GatherMask(c, s) : ScatterMask(c, s);
      for (size_t i = 0; i < 32; ++i) a[static_cast<size_t>(c * 3 + s)][i] = m[i % 16];
    }
  }
  return a;
}

alignas(32) constexpr std::array<Mask2, 9> kGather = MakeMasks(true);
alignas(32) constexpr std::array<Mask2, 9> kScatter = MakeMasks(false);

// 16 white pixels after conversion.
constexpr std::array<uint8_t, 48> MakeWhite() {
  std::array<uint8_t, 48> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = i % 3 == 0 ? 255 : 128;
  return a;
}

alignas(16) constexpr std::array<uint8_t, 48> kWhite = MakeWhite();

// Two 16-bit coefficients for one multiply-add: a x lo + b x hi.
constexpr int32_t Pair(int32_t nLo, int32_t nHi) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(nHi)) << 16) |
                              static_cast<uint16_t>(nLo));
}

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

QV_AVX2 __m256i Both(const std::array<Mask2, 9>& a, int c, int s) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(a[static_cast<size_t>(c * 3 + s)].data()));
}

// Channel nChannel of 32 pixels whose bytes 0..47 and 48..95 lie in the low
// and high halves of v0, v1, v2: its 32 bytes, pixels 0..15 | 16..31.
QV_AVX2 __m256i Channel32(__m256i v0, __m256i v1, __m256i v2, int c) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, Both(kGather, c, 0)), _mm256_shuffle_epi8(v1, Both(kGather, c, 1))),
                         _mm256_shuffle_epi8(v2, Both(kGather, c, 2)));
}

// (sum + 32768) >> 16 of the 32-bit sums of the low and high pairs, back to
// 16 bits in the order of the values paired.
QV_AVX2 __m256i Finish(__m256i lo, __m256i hi) {
  const __m256i half = _mm256_set1_epi32(32768);
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, half), 16);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, half), 16);
  return _mm256_packs_epi32(lo, hi);
}

struct Ycc16 {
  __m256i y, cb, cr;
};

// The three sums for 16 pixels of 16-bit R, G, B.  Each product pairs two
// channels, so only the pairs (R, G) and (G, B) are formed:
// Y = 19595 R - 27066 G + 7471 B, plus G after the shift (38470 = 65536 - 27066);
// Cb = -11058 R - 21710 G + 2 x 16384 B; Cr = 2 x 16384 R - 27439 G - 5329 B.
template <bool kFull>
QV_AVX2 Ycc16 Sums(__m256i r, __m256i g, __m256i b) {
  const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
  const __m256i gbLo = _mm256_unpacklo_epi16(g, b), gbHi = _mm256_unpackhi_epi16(g, b);
  const __m256i kYrg = _mm256_set1_epi32(Pair(19595, -27066));
  const __m256i kYgb = _mm256_set1_epi32(Pair(0, 7471));
  Ycc16 o;
  o.y = _mm256_add_epi16(Finish(_mm256_add_epi32(_mm256_madd_epi16(rgLo, kYrg), _mm256_madd_epi16(gbLo, kYgb)),
                                _mm256_add_epi32(_mm256_madd_epi16(rgHi, kYrg), _mm256_madd_epi16(gbHi, kYgb))),
                         g);
  if constexpr (kFull) {
    const __m256i k128 = _mm256_set1_epi16(128);
    const __m256i kCbrg = _mm256_set1_epi32(Pair(-11058, -21710));
    const __m256i kB = _mm256_set1_epi32(Pair(0, 16384));
    const __m256i bLo = _mm256_madd_epi16(gbLo, kB), bHi = _mm256_madd_epi16(gbHi, kB);
    const __m256i cbLo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, kCbrg), _mm256_add_epi32(bLo, bLo));
    const __m256i cbHi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, kCbrg), _mm256_add_epi32(bHi, bHi));
    o.cb = _mm256_add_epi16(Finish(cbLo, cbHi), k128);
    const __m256i kCrgb = _mm256_set1_epi32(Pair(-27439, -5329));
    const __m256i kR = _mm256_set1_epi32(Pair(16384, 0));
    const __m256i rLo = _mm256_madd_epi16(rgLo, kR), rHi = _mm256_madd_epi16(rgHi, kR);
    const __m256i crLo = _mm256_add_epi32(_mm256_madd_epi16(gbLo, kCrgb), _mm256_add_epi32(rLo, rLo));
    const __m256i crHi = _mm256_add_epi32(_mm256_madd_epi16(gbHi, kCrgb), _mm256_add_epi32(rHi, rHi));
    o.cr = _mm256_add_epi16(Finish(crLo, crHi), k128);
  }
  return o;
}

// 32 pixels from pSource to p (which may be pSource: every byte is loaded
// before any is stored), or with bHalf the 16 pixels there only (both halves
// of the registers then hold the same pixels and only the low one is stored).
template <bool kFull>
QV_AVX2 void Convert32(const uint8_t* pSource, uint8_t* p, bool bHalf) {
  const int nHigh = bHalf ? 0 : 48;
  __m256i v[3];
  for (int t = 0; t < 3; ++t) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + 16 * t));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + nHigh + 16 * t));
    v[t] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  // White paper converts to Y 255, Cb = Cr = 128 in both conversions.
  const __m256i ones = _mm256_set1_epi8(-1);
  if (_mm256_testc_si256(_mm256_and_si256(_mm256_and_si256(v[0], v[1]), v[2]), ones)) {
    for (int t = 0; t < 3; ++t) {
      const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(kWhite.data() + 16 * t));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * t), w);
      if (!bHalf) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48 + 16 * t), w);
    }
    return;
  }
  const __m256i r8 = Channel32(v[0], v[1], v[2], 0);
  const __m256i g8 = Channel32(v[0], v[1], v[2], 1);
  const __m256i b8 = Channel32(v[0], v[1], v[2], 2);
  const __m256i zero = _mm256_setzero_si256();
  // Pixels 0..7 | 16..23 and 8..15 | 24..31; the packs below undo the split.
  const Ycc16 lo = Sums<kFull>(_mm256_unpacklo_epi8(r8, zero), _mm256_unpacklo_epi8(g8, zero), _mm256_unpacklo_epi8(b8, zero));
  const Ycc16 hi = Sums<kFull>(_mm256_unpackhi_epi8(r8, zero), _mm256_unpackhi_epi8(g8, zero), _mm256_unpackhi_epi8(b8, zero));
  // Limited to 0..255 by the saturating pack.
  const __m256i y8 = _mm256_packus_epi16(lo.y, hi.y);
  const __m256i k128 = _mm256_set1_epi8(static_cast<char>(128));
  const __m256i cb8 = kFull ? _mm256_packus_epi16(lo.cb, hi.cb) : k128;
  const __m256i cr8 = kFull ? _mm256_packus_epi16(lo.cr, hi.cr) : k128;
  for (int t = 0; t < 3; ++t) {
    const __m256i o = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(y8, Both(kScatter, 0, t)), _mm256_shuffle_epi8(cb8, Both(kScatter, 1, t))),
                                      _mm256_shuffle_epi8(cr8, Both(kScatter, 2, t)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * t), _mm256_castsi256_si128(o));
    if (!bHalf) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48 + 16 * t), _mm256_extracti128_si256(o, 1));
  }
}

template <bool kFull>
__attribute__((target("avx2"))) int32_t ConvertSteps(const uint8_t* pSource, uint8_t* pData, int32_t nPixels) {
  int32_t i = 0;
  for (; i + 32 <= nPixels; i += 32) Convert32<kFull>(pSource + 3 * i, pData + 3 * i, false);
  if (i + 16 <= nPixels) {
    Convert32<kFull>(pSource + 3 * i, pData + 3 * i, true);
    i += 16;
  }
  return i;
}

// Cb and Cr sums of 16 pixels of 16-bit R, G, B (as in Sums).
QV_AVX2 void ChromaSums(__m256i r, __m256i g, __m256i b, __m256i* pCb, __m256i* pCr) {
  const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
  const __m256i gbLo = _mm256_unpacklo_epi16(g, b), gbHi = _mm256_unpackhi_epi16(g, b);
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i kCbrg = _mm256_set1_epi32(Pair(-11058, -21710));
  const __m256i kB = _mm256_set1_epi32(Pair(0, 16384));
  const __m256i bLo = _mm256_madd_epi16(gbLo, kB), bHi = _mm256_madd_epi16(gbHi, kB);
  *pCb = _mm256_add_epi16(Finish(_mm256_add_epi32(_mm256_madd_epi16(rgLo, kCbrg), _mm256_add_epi32(bLo, bLo)),
                                 _mm256_add_epi32(_mm256_madd_epi16(rgHi, kCbrg), _mm256_add_epi32(bHi, bHi))),
                          k128);
  const __m256i kCrgb = _mm256_set1_epi32(Pair(-27439, -5329));
  const __m256i kR = _mm256_set1_epi32(Pair(16384, 0));
  const __m256i rLo = _mm256_madd_epi16(rgLo, kR), rHi = _mm256_madd_epi16(rgHi, kR);
  *pCr = _mm256_add_epi16(Finish(_mm256_add_epi32(_mm256_madd_epi16(gbLo, kCrgb), _mm256_add_epi32(rLo, rLo)),
                                 _mm256_add_epi32(_mm256_madd_epi16(gbHi, kCrgb), _mm256_add_epi32(rHi, rHi))),
                          k128);
}

// One pixel row into planes, 32 pixels a step: the luminance of every pixel,
// with kChroma 1 the chrominance of every pixel, with 2 of every second one
// (0: none).
template <int kChroma>
__attribute__((target("avx2"))) int32_t PlaneSteps(const uint8_t* pSource, uint8_t* pY, uint8_t* pCb, uint8_t* pCr,
                                                   int32_t nPixels) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi8(-1);
  int32_t i = 0;
  for (; i + 32 <= nPixels; i += 32, pSource += 96) {
    __m256i v[3];
    for (int t = 0; t < 3; ++t) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + 16 * t));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + 48 + 16 * t));
      v[t] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    uint8_t* pCbOut = pCb + (kChroma == 2 ? i / 2 : i);
    uint8_t* pCrOut = pCr + (kChroma == 2 ? i / 2 : i);
    // White paper: Y 255, Cb = Cr = 128.
    if (_mm256_testc_si256(_mm256_and_si256(_mm256_and_si256(v[0], v[1]), v[2]), ones)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(pY + i), ones);
      if constexpr (kChroma == 1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pCbOut), _mm256_set1_epi8(static_cast<char>(128)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pCrOut), _mm256_set1_epi8(static_cast<char>(128)));
      } else if constexpr (kChroma == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pCbOut), _mm_set1_epi8(static_cast<char>(128)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pCrOut), _mm_set1_epi8(static_cast<char>(128)));
      }
      continue;
    }
    const __m256i r8 = Channel32(v[0], v[1], v[2], 0);
    const __m256i g8 = Channel32(v[0], v[1], v[2], 1);
    const __m256i b8 = Channel32(v[0], v[1], v[2], 2);
    const __m256i r0 = _mm256_unpacklo_epi8(r8, zero), g0 = _mm256_unpacklo_epi8(g8, zero), b0 = _mm256_unpacklo_epi8(b8, zero);
    const __m256i r1 = _mm256_unpackhi_epi8(r8, zero), g1 = _mm256_unpackhi_epi8(g8, zero), b1 = _mm256_unpackhi_epi8(b8, zero);
    const Ycc16 lo = Sums<kChroma == 1>(r0, g0, b0);
    const Ycc16 hi = Sums<kChroma == 1>(r1, g1, b1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pY + i), _mm256_packus_epi16(lo.y, hi.y));
    if constexpr (kChroma == 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(pCbOut), _mm256_packus_epi16(lo.cb, hi.cb));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(pCrOut), _mm256_packus_epi16(lo.cr, hi.cr));
    } else if constexpr (kChroma == 2) {
      // The even pixels 0, 2 .. 14 | 16 .. 30 in 16-bit lanes.
      const __m256i even = _mm256_set1_epi16(0x00FF);
      __m256i cb, cr;
      ChromaSums(_mm256_and_si256(r8, even), _mm256_and_si256(g8, even), _mm256_and_si256(b8, even), &cb, &cr);
      const __m256i cb8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(cb, cb), 0x08);
      const __m256i cr8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(cr, cr), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pCbOut), _mm256_castsi256_si128(cb8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pCrOut), _mm256_castsi256_si128(cr8));
    }
  }
  return i;
}

// Picks words for one multiply-add per pixel out of 16 loaded bytes whose
// pixels start at byte nFirst: channel nA of each of 4 pixels in the low word
// of its 32-bit lane, channel nB in the high word.
constexpr Mask PairMask(int nFirst, int nA, int nB) {
  Mask m{};
  for (int q = 0; q < 4; ++q) {
    m[static_cast<size_t>(4 * q)] = static_cast<uint8_t>(nFirst + 3 * q + nA);
    m[static_cast<size_t>(4 * q + 1)] = 0x80;
    m[static_cast<size_t>(4 * q + 2)] = static_cast<uint8_t>(nFirst + 3 * q + nB);
    m[static_cast<size_t>(4 * q + 3)] = 0x80;
  }
  return m;
}

// The low half loads pixels 0..3 of 8 at byte 0, the high half pixels 4..7
// at byte 8 (so that no load passes the 24 bytes).
constexpr Mask2 PairMasks(int nA, int nB) {
  Mask2 a{};
  const Mask lo = PairMask(0, nA, nB), hi = PairMask(4, nA, nB);
  for (size_t i = 0; i < 16; ++i) {
    a[i] = lo[i];
    a[16 + i] = hi[i];
  }
  return a;
}

alignas(32) constexpr Mask2 kRgPairs = PairMasks(0, 1);
alignas(32) constexpr Mask2 kGbPairs = PairMasks(1, 2);

// The luminance of 8 pixels at pSource in 32-bit lanes:
// 19595 R + 38470 G + 7471 B as (R, G) x (19595, 19235) + (G, B) x (19235, 7471).
QV_AVX2 __m256i Luma8(const uint8_t* pSource) {
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + 8)), 1);
  const __m256i rg = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kRgPairs.data())));
  const __m256i gb = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kGbPairs.data())));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(Pair(19595, 19235))),
                                       _mm256_madd_epi16(gb, _mm256_set1_epi32(Pair(19235, 7471))));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32768)), 16);
}

// The luminance alone of one pixel row, 32 pixels a step.
__attribute__((target("avx2"))) int32_t LumaSteps(const uint8_t* pSource, uint8_t* pY, int32_t nPixels) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i + 32 <= nPixels; i += 32, pSource += 96) {
    // Pixels 0..3, 8..11 | 4..7, 12..15 and 16..19, 24..27 | 20..23, 28..31.
    const __m256i a = _mm256_packs_epi32(Luma8(pSource), Luma8(pSource + 24));
    const __m256i b = _mm256_packs_epi32(Luma8(pSource + 48), Luma8(pSource + 72));
    const __m256i y = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pY + i), y);
  }
  return i;
}

}  // namespace

int32_t JpegConvertPlanesAvx2(const uint8_t* pSource, uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nPixels,
                              int32_t nChroma) {
  if (nChroma == 1) return PlaneSteps<1>(pSource, pY, pCb, pCr, nPixels);
  if (nChroma == 2) return PlaneSteps<2>(pSource, pY, pCb, pCr, nPixels);
  return LumaSteps(pSource, pY, nPixels);
}

int32_t JpegConvertYccAvx2(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels) {
  return ConvertSteps<true>(pSource, pDest, nPixels);
}
int32_t JpegConvertLumaAvx2(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels) {
  return ConvertSteps<false>(pSource, pDest, nPixels);
}

#endif
