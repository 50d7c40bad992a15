// Finding the runs a converted line's diffusion takes whole.
//
// Both finders work from bit masks, so that their cost follows the line's
// length in blocks and the number of runs, not the pixels at the ends of
// the runs:
// - White runs: one bit per white pixel for the whole line (wide compares,
//   three bits of a pixel folded into one), then each run that holds an
//   aligned all-white byte of the mask is found from bit scans: its start
//   lies in the byte just below that block (an earlier all-white byte would
//   have been found first), its end is the first clear bit after it.
// - Runs of one record: a run long enough to keep (fifteen or more) holds a
//   whole aligned block of eight records, so only the blocks of a gap whose
//   records are all equal are looked at, and each such block's run has its
//   ends found from masks of eight records compared at once.  The shorter
//   runs kept for modes of several dots a pixel lie in short gaps, which are
//   walked record by record.
// The SSE2 forms are the baseline; forms with AVX2 and the BMI bit
// The SSE2 forms (line_runs_sse2.cpp) are the baseline; the forms with AVX2
// and the BMI bit instructions (line_runs_avx2.cpp) are chosen once through
// the processor's features.
#include "filter/halftone/line_runs.h"

#include "filter/cpu/cpu_features.h"

#if QV_AVX2_FORMS
namespace {

bool Avx2FormFits() {
  const CpuFeatures& cpu = RoutineFeatures();
  return cpu.bAvx2 && cpu.bBmi2;
}

}  // namespace
#endif

WhiteRunsFn WhiteRunsForm(int nForm) {
  if (nForm == 0) return FindWhiteRunsSse2;
#if QV_AVX2_FORMS
  if (nForm == 1 && Avx2FormFits()) return FindWhiteRunsAvx2;
#endif
  return nullptr;
}

OneRecordRunsFn OneRecordRunsForm(int nForm) {
  if (nForm == 0) return FindOneRecordRunsSse2;
#if QV_AVX2_FORMS
  if (nForm == 1 && Avx2FormFits()) return FindOneRecordRunsAvx2;
#endif
  return nullptr;
}

int32_t FindWhiteRuns(const uint8_t* pRgb, int32_t nPixels, int32_t* pRuns) {
  static const WhiteRunsFn pfn = WhiteRunsForm(1) != nullptr ? WhiteRunsForm(1) : WhiteRunsForm(0);
  return pfn(pRgb, nPixels, pRuns);
}

int32_t FindOneRecordRuns(const int16_t* pRecords, int32_t nPixels, int32_t nMinPixels,
                          const int32_t* pWhite, int32_t nWhite, int32_t* pOne) {
  static const OneRecordRunsFn pfn =
      OneRecordRunsForm(1) != nullptr ? OneRecordRunsForm(1) : OneRecordRunsForm(0);
  return pfn(pRecords, nPixels, nMinPixels, pWhite, nWhite, pOne);
}
