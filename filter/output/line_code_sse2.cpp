// The SSE2 forms of the line code and of line mirroring (the baseline of
// the x86-64 builds).
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/output/line_code.h"
#include "filter/output/line_code_groups.h"

int CompressLineSse2(uint8_t* pDest, const uint8_t* pSource, int nLength) {
  return line_code_groups::CodeLine(pDest, pSource, nLength, false);
}

int MirrorLineSse2(uint8_t* pOut, const uint8_t* pSource, int nLength, bool bDotPairs) {
  int i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time from the line's end: byte order reversed, then
  // the dots inside each byte, by swapping nibbles, bit pairs and (at one
  // bit per dot) single bits.
  const __m128i vLowNibbles = _mm_set1_epi8(0x0F);
  const __m128i vLowPairs = _mm_set1_epi8(0x33);
  const __m128i vLowBits = _mm_set1_epi8(0x55);
  for (; nLength - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + nLength - 16 - i));
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, vLowNibbles), 4),
                     _mm_and_si128(_mm_srli_epi16(v, 4), vLowNibbles));
    v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, vLowPairs), 2), _mm_and_si128(_mm_srli_epi16(v, 2), vLowPairs));
    if (!bDotPairs) {
      v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, vLowBits), 1), _mm_and_si128(_mm_srli_epi16(v, 1), vLowBits));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + i), v);
  }
#endif
  return i;
}
