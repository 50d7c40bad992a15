// Whole-block extraction for AVX2 machines: each sample row is gathered from
// the 3-byte pixels with byte shuffles.
#include "filter/jpeg/jpeg_simd.h"

#if QV_AVX2_FORMS

#include "filter/jpeg/jpeg_gather_avx2.h"

__attribute__((target("avx2"))) void JpegExtractWholeAvx2(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp,
                                                          int32_t nStepX, int16_t* psBlock) {
  for (int j = 0; j < 8; ++j, pPixel += nRowStride) {
    const __m128i v = nStepX == 1 ? jpeg_gather::Row<1>(pPixel, nComp) : jpeg_gather::Row<2>(pPixel, nComp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(psBlock + 8 * j), v);
  }
}

#endif
