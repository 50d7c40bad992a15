// Paper-information files of any content, looked up for any paper item at
// any resolution: the lookup answers 0, 6 or 7, and a size it accepts gives
// a geometry the filter's work areas and 16-bit fields can hold.
#include <cstdint>
#include <cstring>

#include "filter/device/job_info.h"
#include "filter/driver/entry.h"
#include "src_header/qvfiletool.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 2) return 0;
  ResetRcInfo(&g_RcInfo);
  // The first two bytes choose the paper item and the resolution.
  const ParamInfo& paper = g_RcInfo.pParam[kParamPaperType];
  const ParamInfo& resolution = g_RcInfo.pParam[kParamResolution];
  if (paper.nItemCount <= 0 || resolution.nItemCount <= 0) return 0;
  SetItemParam(kParamPaperType, paper.ppszItemName[pData[0] % paper.nItemCount], &g_RcInfo, 0);
  SetItemParam(kParamResolution, resolution.ppszItemName[pData[1] % resolution.nItemCount], &g_RcInfo, 0);
  const char* pszPath = FuzzWriteScratch(pData + 2, nSize - 2);

  JobInfo job{};
  job.pszPaperInfoPath = pszPath;
  const int nResult = SetJobParameters(&g_RcInfo, &job);
  FUZZ_CHECK(nResult == 0 || nResult == 6 || nResult == 7);
  if (nResult != 0) return 0;
  FUZZ_CHECK(job.nImageWidth >= 0 && job.nImageWidth <= kMaxPaperWidth600);
  FUZZ_CHECK(job.nImageHeight >= 0 && job.nImageHeight <= kMaxPaperHeight600);
  FUZZ_CHECK(job.nBytesPerLine == 3 * job.nImageWidth);
  FUZZ_CHECK(job.nPaperWidthPt > 0 && job.nPaperHeightPt > 0);
  FUZZ_CHECK(job.nPrintWidthPt >= 0 && job.nPrintHeightPt >= 0);
  return 0;
}
