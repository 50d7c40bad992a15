// The block coder for machines with the BMI1 and BMI2 bit instructions:
// the same code as the plain form, with shifts, masks and bit scans that
// need no count register and no extra moves.
#include "filter/jpeg/jpeg_code_block.h"
#include "filter/jpeg/jpeg_simd.h"

#if QV_AVX2_FORMS

__attribute__((target("bmi,bmi2"))) bool JpegCodeBlockBmi2(JpegEncoder* pEnc, int32_t nLimit) {
  return JpegCodeBlockBody(pEnc, nLimit);
}

#endif
