// The error-diffusion lane loops compiled a second time for AVX2: the same
// operations in the three-operand encoding, which needs no register copies
// between them.  Taken at run time only on processors that have AVX2; the
// sanitizer builds keep to the SSE2 form.
#include <immintrin.h>

#include "filter/halftone/diffusion_lanes.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_DIFFUSION_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_DIFFUSION_SANITIZED 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QV_DIFFUSION_SANITIZED)

// Every function from here to the end of the block is compiled for AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "filter/halftone/diffusion_lanes_loop.h"

diffusion_lanes::LanesFn diffusion_lanes::PickLanesAvx2(bool bForward, bool bLevels,
                                                          bool bSameWhite) {
  return PickLanesHere(bForward, bLevels, bSameWhite);
}

void diffusion_lanes::SumAboveAvx2(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots,
                                   int16_t* pAbove) {
#pragma GCC unroll 2
  for (int32_t u = 0; u < nDots; u += 4) {
    const int16_t* p = pPrev + 4 * (u + 2);
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 4));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pPrev2 + 4 * (u + 2)));
    const __m256i s = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(l, r), _mm256_set1_epi16(8)),
                                       _mm256_add_epi16(_mm256_add_epi16(c, c), q));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pAbove + 4 * u), s);
  }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

#include "filter/halftone/diffusion_lanes_loop.h"

diffusion_lanes::LanesFn diffusion_lanes::PickLanesAvx2(bool, bool, bool) { return nullptr; }

void diffusion_lanes::SumAboveAvx2(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots,
                                   int16_t* pAbove) {
  SumAboveHere(pPrev, pPrev2, nDots, pAbove);
}

#endif
