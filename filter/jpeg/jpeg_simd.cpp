#include "filter/jpeg/jpeg_simd.h"

bool JpegAvx2Available() {
#if defined(__x86_64__) && defined(__GNUC__)
  // May run before the constructors: the processor data are set up first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
