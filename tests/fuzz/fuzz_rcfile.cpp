// Resource files of any content: the reader must keep the store's invariants,
// and what the tool writes back must read back to the same settings.
#include <cstdio>
#include <cstring>

#include "setuptool/rc_writer.h"
#include "setuptool/setup_main.h"
#include "src_header/qvfiletool.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

RcInfo g_Copy;
ParamInfo g_aCopyParam[kParamCount];

void CheckInvariants(const RcInfo& rc) {
  FUZZ_CHECK(std::memchr(rc.szPrinter, '\0', sizeof(rc.szPrinter)) != nullptr);
  FUZZ_CHECK(std::memchr(rc.szModel, '\0', sizeof(rc.szModel)) != nullptr);
  for (int nId = 0; nId < kParamCount; ++nId) {
    const ParamInfo& param = rc.pParam[nId];
    if (GetParamType(nId, &g_RcInfo) == kParamTypeNumerical) {
      FUZZ_CHECK(param.nIndex == -1);
    } else {
      FUZZ_CHECK(param.nIndex >= 0 && param.nIndex < param.nItemCount);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  static FILE* pNull = std::fopen("/dev/null", "w");
  const char* pszPath = FuzzWriteScratch(pData, nSize);

  // As the tool does it: the model's name stands until the file names one.
  ResetRcInfo(&g_RcInfo);
  std::strcpy(g_RcInfo.szPrinter, "ka105x");
  std::strcpy(g_RcInfo.szModel, "ka105x");
  const int nResult = LoadRcFile(pszPath, &g_RcInfo);
  FUZZ_CHECK(nResult == 0 || nResult == 5);
  CheckInvariants(g_RcInfo);

  // The filter's queries.
  for (int nId = 0; nId < kParamCount; ++nId) {
    if (GetParamType(nId, &g_RcInfo) != kParamTypeNumerical) {
      GetPjpInnerValue(nId, &g_RcInfo);
      FUZZ_CHECK(GetParamItemByName(g_RcInfo.pParam[nId].pszName, &g_RcInfo) != nullptr);
    }
  }
  PrintUsage("ka105x-setup", pNull, g_RcInfo.szPrinter);
  if (nResult != 0) return 0;

  // Round trip: write the table, read it into a fresh store, compare.
  FILE* pOut = std::fopen(pszPath, "w");
  FUZZ_CHECK(pOut != nullptr);
  FUZZ_CHECK(WriteRcContent(pOut, &g_RcInfo) == 0);
  std::fclose(pOut);
  g_Copy.pParam = g_aCopyParam;
  ResetRcInfo(&g_Copy);
  FUZZ_CHECK(LoadRcFile(pszPath, &g_Copy) == 0);
  FUZZ_CHECK(std::strcmp(g_Copy.szPrinter, g_RcInfo.szPrinter) == 0);
  for (int nId = 0; nId < kParamCount; ++nId) {
    FUZZ_CHECK(g_Copy.pParam[nId].nIndex == g_RcInfo.pParam[nId].nIndex);
    FUZZ_CHECK(g_Copy.pParam[nId].nValue == g_RcInfo.pParam[nId].nValue);
  }
  return 0;
}
