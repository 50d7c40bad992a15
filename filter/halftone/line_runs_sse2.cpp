// The SSE2 forms of the run finders (the baseline of the x86-64 builds).
#include "filter/halftone/line_runs.h"
#include "filter/halftone/line_runs_walk.h"

using namespace line_runs_walk;

namespace {

constexpr RecordOps kRecordOpsSse2 = {EqualMask8Sse2, Block8EqualSse2};

}  // namespace

int32_t FindWhiteRunsSse2(const uint8_t* pRgb, int32_t nPixels, int32_t* pRuns) {
  return FindWhiteRunsWith(pRgb, nPixels, pRuns, WhiteWordSse2);
}

int32_t FindOneRecordRunsSse2(const int16_t* pRecords, int32_t nPixels, int32_t nMinPixels,
                              const int32_t* pWhite, int32_t nWhite, int32_t* pOne) {
  return FindOneRecordRunsWith(pRecords, nPixels, nMinPixels, pWhite, nWhite, pOne,
                               kRecordOpsSse2);
}

