// Colour conversion for AVX2 machines: 16 pixels a step, de-interleaved with
// byte shuffles and computed with 16-bit multiply-adds into 32-bit sums.
// The sums are the same integers as the plain formulas, so the bytes are too.
#include "filter/jpeg/jpeg_simd.h"

#if defined(__x86_64__) && defined(__GNUC__)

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

constexpr std::array<Mask, 9> MakeMasks(bool bGather) {
  std::array<Mask, 9> a{};
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 3; ++s) a[static_cast<size_t>(c * 3 + s)] = bGather ? GatherMask(c, s) : ScatterMask(c, s);
  return a;
}

alignas(16) constexpr std::array<Mask, 9> kGather = MakeMasks(true);
alignas(16) constexpr std::array<Mask, 9> kScatter = MakeMasks(false);

__attribute__((target("avx2"))) inline __m128i LoadMask(const std::array<Mask, 9>& a, int c, int s) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(a[static_cast<size_t>(c * 3 + s)].data()));
}

__attribute__((target("avx2"))) inline __m128i Channel(__m128i v0, __m128i v1, __m128i v2, int c) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, LoadMask(kGather, c, 0)), _mm_shuffle_epi8(v1, LoadMask(kGather, c, 1))),
                      _mm_shuffle_epi8(v2, LoadMask(kGather, c, 2)));
}

// Two 16-bit coefficients for one multiply-add: a x lo + b x hi.
constexpr int32_t Pair(int32_t nLo, int32_t nHi) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(nHi)) << 16) |
                              static_cast<uint16_t>(nLo));
}

// (sum + 32768) >> 16 for the eight sums of each half, packed back to 16
// bits in pixel order.
__attribute__((target("avx2"))) inline __m256i Finish(__m256i lo, __m256i hi) {
  const __m256i half = _mm256_set1_epi32(32768);
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, half), 16);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, half), 16);
  return _mm256_packs_epi32(lo, hi);
}

// 16 values of 16 bits to 16 bytes, limited to 0..255.
__attribute__((target("avx2"))) inline __m128i ToBytes(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <bool kFull>
__attribute__((target("avx2"))) void Convert16(uint8_t* p) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m256i r = _mm256_cvtepu8_epi16(Channel(v0, v1, v2, 0));
  const __m256i g = _mm256_cvtepu8_epi16(Channel(v0, v1, v2, 1));
  const __m256i b = _mm256_cvtepu8_epi16(Channel(v0, v1, v2, 2));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
  const __m256i b32Lo = _mm256_unpacklo_epi16(b, zero), b32Hi = _mm256_unpackhi_epi16(b, zero);

  // Y: 38470 G = 65536 G - 27066 G; the 65536 G part adds G after the shift.
  const __m256i kYrg = _mm256_set1_epi32(Pair(19595, -27066));
  const __m256i kYb = _mm256_set1_epi32(Pair(7471, 0));
  const __m256i yLo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, kYrg), _mm256_madd_epi16(b32Lo, kYb));
  const __m256i yHi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, kYrg), _mm256_madd_epi16(b32Hi, kYb));
  const __m256i y = _mm256_add_epi16(Finish(yLo, yHi), g);

  __m128i cb, cr;
  if constexpr (kFull) {
    const __m256i k128 = _mm256_set1_epi16(128);
    const __m256i kCbrg = _mm256_set1_epi32(Pair(-11058, -21710));
    const __m256i cbLo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, kCbrg), _mm256_slli_epi32(b32Lo, 15));
    const __m256i cbHi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, kCbrg), _mm256_slli_epi32(b32Hi, 15));
    cb = ToBytes(_mm256_add_epi16(Finish(cbLo, cbHi), k128));
    const __m256i kCrgb = _mm256_set1_epi32(Pair(-27439, -5329));
    const __m256i gbLo = _mm256_unpacklo_epi16(g, b), gbHi = _mm256_unpackhi_epi16(g, b);
    const __m256i r32Lo = _mm256_unpacklo_epi16(r, zero), r32Hi = _mm256_unpackhi_epi16(r, zero);
    const __m256i crLo = _mm256_add_epi32(_mm256_madd_epi16(gbLo, kCrgb), _mm256_slli_epi32(r32Lo, 15));
    const __m256i crHi = _mm256_add_epi32(_mm256_madd_epi16(gbHi, kCrgb), _mm256_slli_epi32(r32Hi, 15));
    cr = ToBytes(_mm256_add_epi16(Finish(crLo, crHi), k128));
  } else {
    cb = cr = _mm_set1_epi8(static_cast<char>(128));
  }
  const __m128i y8 = ToBytes(y);
  for (int t = 0; t < 3; ++t) {
    const __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(y8, LoadMask(kScatter, 0, t)), _mm_shuffle_epi8(cb, LoadMask(kScatter, 1, t))),
                                   _mm_shuffle_epi8(cr, LoadMask(kScatter, 2, t)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * t), o);
  }
}

template <bool kFull>
__attribute__((target("avx2"))) int32_t ConvertSteps(uint8_t* pData, int32_t nPixels) {
  int32_t i = 0;
  for (; i + 16 <= nPixels; i += 16) Convert16<kFull>(pData + 3 * i);
  return i;
}

}  // namespace

int32_t JpegConvertYccAvx2(uint8_t* pData, int32_t nPixels) { return ConvertSteps<true>(pData, nPixels); }
int32_t JpegConvertLumaAvx2(uint8_t* pData, int32_t nPixels) { return ConvertSteps<false>(pData, nPixels); }

#else

int32_t JpegConvertYccAvx2(uint8_t*, int32_t) { return 0; }
int32_t JpegConvertLumaAvx2(uint8_t*, int32_t) { return 0; }

#endif
