// The block coder for machines with the BMI1 and BMI2 bit instructions:
// the same code as the plain form, with shifts, masks and bit scans that
// need no count register and no extra moves; and the run of whole blocks
// prepared and coded in one go on machines with AVX2 as well.
#include "filter/jpeg/jpeg_code_block.h"
#include "filter/jpeg/jpeg_simd.h"

#if QV_AVX2_FORMS

__attribute__((target("bmi,bmi2"))) bool JpegCodeBlockBmi2(JpegEncoder* pEnc, int32_t nLimit) {
  return JpegCodeBlockBody(pEnc, nLimit);
}

__attribute__((target("avx2,bmi,bmi2"))) void JpegCodeBlockRunAvx2(JpegEncoder* pEnc) {
  if (pEnc->bPlanarRow) JpegCodeBlockRunBody(pEnc, nullptr, JpegPlaneTransformQuantizeAvx2);
  else JpegCodeBlockRunBody(pEnc, JpegExtractTransformQuantizeAvx2, nullptr);
}

#endif
