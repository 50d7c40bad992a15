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

}  // namespace jpeg_gather

#endif
