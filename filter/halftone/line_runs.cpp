// Finding the runs a converted line's diffusion takes whole.
#include "filter/halftone/line_runs.h"

#include <emmintrin.h>

#include <cstddef>

namespace {

inline bool IsWhitePixel(const uint8_t* p) { return (p[0] & p[1] & p[2]) == 255; }

}  // namespace

// Sixteen pixels are looked at a time, as two blocks.
int32_t FindWhiteRuns(const uint8_t* pRgb, int32_t nPixels, int32_t* pRuns) {
  const __m128i ones = _mm_set1_epi8(-1);
  int32_t nRuns = 0;
  int32_t nStart = -1;
  auto block = [&](int32_t i, bool bWhite) {
    if (bWhite) {
      if (nStart < 0) {
        nStart = i;
        while (nStart > 0 && IsWhitePixel(pRgb + 3 * static_cast<ptrdiff_t>(nStart - 1)))
          --nStart;
      }
    } else if (nStart >= 0) {
      int32_t nEnd = i;
      while (nEnd < nPixels && IsWhitePixel(pRgb + 3 * static_cast<ptrdiff_t>(nEnd))) ++nEnd;
      pRuns[2 * nRuns] = nStart;
      pRuns[2 * nRuns + 1] = nEnd;
      ++nRuns;
      nStart = -1;
    }
  };
  int32_t i = 0;
  for (; i + 2 * kWhiteBlock <= nPixels; i += 2 * kWhiteBlock) {
    const __m128i* v = reinterpret_cast<const __m128i*>(pRgb + 3 * static_cast<ptrdiff_t>(i));
    // One bit a byte: bytes 0..23 are the first block, 24..47 the second.
    const uint64_t m =
        static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v), ones))) |
        static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 1), ones)))
            << 16 |
        static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 2), ones)))
            << 32;
    if (m == 0xFFFFFFFFFFFFu && nStart >= 0) continue;  // inside a run
    block(i, (m & 0xFFFFFFu) == 0xFFFFFFu);
    block(i + kWhiteBlock, (m >> 24) == 0xFFFFFFu);
  }
  if (i + kWhiteBlock <= nPixels) {  // one block left over
    bool bWhite = true;
    for (int32_t j = 0; j < kWhiteBlock; ++j)
      bWhite = bWhite && IsWhitePixel(pRgb + 3 * static_cast<ptrdiff_t>(i + j));
    block(i, bWhite);
    i += kWhiteBlock;
  }
  block(i, false);  // the last pixels, fewer than a block, only extend a run
  return nRuns;
}

int32_t FindOneRecordRuns(const int16_t* pRecords, int32_t nPixels, int32_t nMinPixels,
                          const int32_t* pWhite, int32_t nWhite, int32_t* pOne) {
  int32_t nOne = 0;
  int32_t x = 0;
  for (int32_t r = 0; r <= nWhite; ++r) {
    const int32_t nGapEnd = r < nWhite ? pWhite[2 * r] : nPixels;
    while (x < nGapEnd) {
      const __m128i rec = _mm_load_si128(reinterpret_cast<const __m128i*>(pRecords + 8 * x));
      int32_t j = x + 1;
      while (j < nGapEnd &&
             _mm_movemask_epi8(_mm_cmpeq_epi16(
                 _mm_load_si128(reinterpret_cast<const __m128i*>(pRecords + 8 * j)), rec)) ==
                 0xFFFF)
        ++j;
      if (j - x >= nMinPixels && nOne < kMaxOneRuns) {
        pOne[2 * nOne] = x;
        pOne[2 * nOne + 1] = j;
        ++nOne;
      }
      x = j;
    }
    if (r < nWhite) x = pWhite[2 * r + 1];
  }
  return nOne;
}

