// The AVX2 form of the line code: the window coder compiled a second time
// for processors with AVX2 and the BMI bit instructions (variable shifts and
// bit counts without register moves or zero checks, the window mask from two
// 32-byte compares).
#include "filter/output/line_code_groups.h"

#if QV_AVX2_FORMS
__attribute__((target("avx2,bmi,bmi2"))) int CompressLineAvx2(uint8_t* pDest, const uint8_t* pSource, int nLength) {
  return line_code_groups::CodeLine(pDest, pSource, nLength, true);
}
#endif
