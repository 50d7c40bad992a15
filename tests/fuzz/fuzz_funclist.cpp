// Function lists of any content, then command lines taken from the same
// input: flags stay 0/1 with the built-in ones kept, ranges ordered, and the
// checked setters agree with what the list recorded.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "setuptool/func_list.h"
#include "src_header/qvfiletool.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  const char* pszPath = FuzzWriteScratch(pData, nSize);
  ResetRcInfo(&g_RcInfo);
  FUZZ_CHECK(LoadFuncFile(pszPath, &g_RcInfo) == 0);

  for (int nId = 0; nId < kParamCount; ++nId) {
    ParamInfo& param = g_RcInfo.pParam[nId];
    FUZZ_CHECK(param.nMin <= param.nMax);
    for (int i = 0; i < kMaxItems; ++i) {
      FUZZ_CHECK(param.anSelectable[i] == 0 || param.anSelectable[i] == 1);
      if (i >= param.nItemCount) FUZZ_CHECK(param.anSelectable[i] == 0);
    }
    const int nType = GetParamType(nId, &g_RcInfo);
    if (nType == kParamTypeNumerical) {
      const std::string min = std::to_string(param.nMin);
      const std::string above = std::to_string(static_cast<int>(param.nMax) + 1);
      FUZZ_CHECK(SetNumericalParam(nId, min.c_str(), &g_RcInfo, 1) == 0);
      FUZZ_CHECK(SetNumericalParam(nId, above.c_str(), &g_RcInfo, 1) == -3);
    } else if (nType == kParamTypeItems) {
      for (int i = 0; i < param.nItemCount; ++i) {
        const int nExpected = param.anSelectable[i] == 1 ? 0 : -2;
        FUZZ_CHECK(SetItemParam(nId, param.ppszItemName[i], &g_RcInfo, 1) == nExpected);
      }
    }
  }
  FUZZ_CHECK(g_RcInfo.pParam[kParamReversePrinting].anSelectable[1] == 1);
  FUZZ_CHECK(g_RcInfo.pParam[kParamLanguage].anSelectable[2] == 1);

  // The input's lines as command-line words.
  std::string text(reinterpret_cast<const char*>(pData), nSize);
  std::vector<std::string> words = {"ka105x-setup"};
  for (size_t nStart = 0; nStart <= text.size() && words.size() < 17;) {
    const size_t nEnd = text.find('\n', nStart);
    words.push_back(text.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart));
    if (nEnd == std::string::npos) break;
    nStart = nEnd + 1;
  }
  if (words.size() % 2 == 0) words.pop_back();
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  const int nResult = ApplyCommandParameters(static_cast<int>(argv.size()), argv.data(), &g_RcInfo);
  FUZZ_CHECK(nResult == 0 || nResult == 2 || nResult == 11 || nResult == 12);

  // The value parsers on their own, fed the raw input.
  EntrySelectItems(kParamPaperType, text.c_str(), &g_RcInfo);
  EntrySelectRange(kParamCopies, text.c_str(), &g_RcInfo);
  return 0;
}
