// The block coder for machines with the BMI1 and BMI2 bit instructions:
// the same code as the plain form, with shifts, masks and bit scans that
// need no count register and no extra moves; and the run of whole blocks
// prepared and coded in one go on machines with AVX2 as well.
#include "filter/jpeg/jpeg_code_block.h"
#include "filter/jpeg/jpeg_simd.h"

#if QV_AVX2_FORMS

#include <immintrin.h>

__attribute__((target("bmi,bmi2"))) bool JpegCodeBlockBmi2(JpegEncoder* pEnc, int32_t nLimit) {
  return JpegCodeBlockBody(pEnc, nLimit);
}

namespace {

// JpegStuffBytes after a search of 32 bytes a step: most blocks have no FF.
__attribute__((target("avx2,bmi,bmi2,lzcnt"), always_inline)) inline uint8_t* StuffAvx2(uint8_t* pFirst, uint8_t* pEnd) {
  const __m256i ff = _mm256_set1_epi8(-1);
  for (uint8_t* p = pFirst; p < pEnd; p += 32) {
    uint32_t nMask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), ff)));
    const intptr_t nLeft = pEnd - p;
    if (nLeft < 32) nMask &= (1u << nLeft) - 1u;
    if (nMask != 0) [[unlikely]] return JpegStuffBytes(p + __builtin_ctz(nMask), pEnd);
  }
  return pEnd;
}

}  // namespace

__attribute__((target("avx2,bmi,bmi2,lzcnt"))) void JpegCodeBlockRunAvx2(JpegEncoder* pEnc) {
  if (pEnc->bPlanarRow) JpegCodeBlockRunBody(pEnc, nullptr, JpegPlaneTransformQuantizeAvx2, StuffAvx2);
  else JpegCodeBlockRunBody(pEnc, JpegExtractTransformQuantizeAvx2, nullptr, StuffAvx2);
}

#endif
