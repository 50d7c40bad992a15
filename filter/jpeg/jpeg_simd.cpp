// The choice of the encoder's vector kernels.
#include "filter/jpeg/jpeg_simd.h"

namespace {

JpegVectorKernels PickKernels() {
  // Starts with every pointer null, which callers read as a request for the plain code.
  JpegVectorKernels k{};
#if QV_AVX2_FORMS
  if (RoutineFeatures().bAvx2) {
    // Positional, so the order must match the fields of JpegVectorKernels.
    k = {JpegConvertYccAvx2,         JpegConvertLumaAvx2,
         JpegForwardDctAvx2,         JpegTransformQuantizeAvx2,
         JpegExtractTransformQuantizeAvx2, JpegExtractWholeAvx2,
         JpegPlaneTransformQuantizeAvx2,   JpegConvertPlanesAvx2, nullptr, nullptr};
  }
  if (RoutineFeatures().bAvx2 && RoutineFeatures().bBmi2) {
    k.pfnCodeBlock = JpegCodeBlockBmi2;
  }
  if (RoutineFeatures().bAvx2 && RoutineFeatures().bBmi2 && RoutineFeatures().bLzcnt) {
    k.pfnCodeBlockRun = JpegCodeBlockRunAvx2;
  }
#endif
  return k;
}

}  // namespace

const JpegVectorKernels& JpegKernels() {
  // Built on the first call, so file-scope references elsewhere get a filled table whatever the
  // initialisation order.
  static const JpegVectorKernels kernels = PickKernels();
  return kernels;
}
