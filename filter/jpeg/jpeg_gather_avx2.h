// Sample rows of a whole block gathered from 3-byte pixels with byte
// shuffles, for the AVX2 kernels.  The loads stay inside the pixels the block
// takes, so nothing past the image is read.
#pragma once

#include "filter/cpu/cpu_features.h"

#if QV_AVX2_FORMS

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace jpeg_gather {

using Mask = std::array<uint8_t, 16>;

// Offsets of the loads of one sample row: at full resolution 24 bytes
// (8 pixels) as 16 + 8; every second pixel 45 bytes (15 pixels) as three
// loads of 16, the last one ending at byte 44.
constexpr int kOffsets[2][3] = {{0, 16, -1}, {0, 16, 29}};

// Picks the bytes of samples 0..7 of component nComp that load nLoad holds.
constexpr Mask MakeMask(int nStep, int nComp, int nLoad) {
  Mask m{};
  const int nOffset = kOffsets[nStep - 1][nLoad];
  const int nSize = (nStep == 1 && nLoad == 1) ? 8 : 16;
  for (int i = 0; i < 16; ++i) {
    const int nByte = 3 * nStep * i + nComp - nOffset;
    m[static_cast<size_t>(i)] = static_cast<uint8_t>(i < 8 && nOffset >= 0 && nByte >= 0 && nByte < nSize ? nByte : 0x80);
  }
  return m;
}

struct Masks {
  Mask am[2][3][3];  // step, component, load
};

constexpr Masks MakeMasks() {
  Masks m{};
  for (int s = 1; s <= 2; ++s)
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < 3; ++l) m.am[s - 1][c][l] = MakeMask(s, c, l);
  return m;
}

alignas(16) inline constexpr Masks kMasks = MakeMasks();

__attribute__((target("avx2"), always_inline)) inline __m128i M(int s, int c, int l) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.am[s - 1][c][l].data()));
}

// The 8 samples (16-bit) of component nComp in the sample row at pPixel, one
// every kStep (1 or 2) pixels.
template <int kStep>
__attribute__((target("avx2"), always_inline)) inline __m128i Row(const uint8_t* pPixel, int32_t nComp) {
  if constexpr (kStep == 1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPixel));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pPixel + 16));
    return _mm_cvtepu8_epi16(_mm_or_si128(_mm_shuffle_epi8(a, M(1, nComp, 0)), _mm_shuffle_epi8(b, M(1, nComp, 1))));
  }
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPixel));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPixel + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPixel + 29));
  return _mm_cvtepu8_epi16(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, M(2, nComp, 0)), _mm_shuffle_epi8(b, M(2, nComp, 1))),
                                        _mm_shuffle_epi8(c, M(2, nComp, 2))));
}

// Two sample rows at once, one in each half of a register, the bytes placed
// straight into 16-bit lanes (the odd bytes cleared).  The loads of a row: at
// full resolution bytes 0..15 and 8..23; every second pixel 0..15, 16..31 and
// 29..44.  Each sample comes from the first load that holds it.
constexpr int kPairOffsets[2][3] = {{0, 8, -1}, {0, 16, 29}};

constexpr Mask MakePairMask(int nStep, int nComp, int nLoad) {
  Mask m{};
  for (int j = 0; j < 16; ++j) m[static_cast<size_t>(j)] = 0x80;
  for (int i = 0; i < 8; ++i) {
    const int nByte = 3 * nStep * i + nComp;
    int nFirst = -1;
    for (int l = 0; l < 3 && nFirst < 0; ++l) {
      const int nOffset = kPairOffsets[nStep - 1][l];
      if (nOffset >= 0 && nByte >= nOffset && nByte < nOffset + 16) nFirst = l;
    }
    if (nFirst == nLoad) m[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(nByte - kPairOffsets[nStep - 1][nLoad]);
  }
  return m;
}

struct PairMasks {
  std::array<uint8_t, 32> am[2][3][3];  // step, component, load; both halves alike
};

constexpr PairMasks MakePairMasks() {
  PairMasks m{};
  for (int s = 1; s <= 2; ++s)
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < 3; ++l) {
        const Mask h = MakePairMask(s, c, l);
        for (size_t i = 0; i < 32; ++i) m.am[s - 1][c][l][i] = h[i % 16];
      }
  return m;
}

alignas(32) inline constexpr PairMasks kPairMasks = MakePairMasks();

__attribute__((target("avx2"), always_inline)) inline __m256i PairMask(int s, int c, int l) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairMasks.am[s - 1][c][l].data()));
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load2(const uint8_t* pLo, const uint8_t* pHi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pLo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(pHi)), 1);
}

// The 8 samples (16-bit) of component nComp of the sample rows at pLo (low
// half) and pHi (high half), one every kStep (1 or 2) pixels.
template <int kStep>
__attribute__((target("avx2"), always_inline)) inline __m256i RowPair(const uint8_t* pLo, const uint8_t* pHi,
                                                                      int32_t nComp) {
  constexpr int o1 = kPairOffsets[kStep - 1][1];
  __m256i v = _mm256_or_si256(_mm256_shuffle_epi8(Load2(pLo, pHi), PairMask(kStep, nComp, 0)),
                              _mm256_shuffle_epi8(Load2(pLo + o1, pHi + o1), PairMask(kStep, nComp, 1)));
  if constexpr (kStep == 2) {
    constexpr int o2 = kPairOffsets[1][2];
    v = _mm256_or_si256(v, _mm256_shuffle_epi8(Load2(pLo + o2, pHi + o2), PairMask(2, nComp, 2)));
  }
  return v;
}

}  // namespace jpeg_gather

#endif
