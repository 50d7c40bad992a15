// Function list of a model and the option/value pairs of the command line.
#include "setuptool/func_list.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr int kLineSize = 1024;

ParamInfo* ParamOf(int nId, RcInfo* pRcInfo) {
  if (pRcInfo == nullptr || pRcInfo->pParam == nullptr || nId < 0 || nId >= kParamCount ||
      nId >= pRcInfo->nParamCount) {
    return nullptr;
  }
  return &pRcInfo->pParam[nId];
}

// Marks the first item named exactly like the token; false when none is.
bool MarkItem(ParamInfo* pParam, std::string_view token) {
  const int nCount = pParam->nItemCount < kMaxItems ? pParam->nItemCount : kMaxItems;
  for (int i = 0; i < nCount; ++i) {
    if (token == pParam->ppszItemName[i]) {
      pParam->anSelectable[i] = 1;
      return true;
    }
  }
  return false;
}

// Copies [pBegin, pEnd) into a terminated buffer of kLineSize bytes.
void CopySpan(const char* pBegin, const char* pEnd, char* pszOut) {
  size_t nLength = static_cast<size_t>(pEnd - pBegin);
  if (nLength > kLineSize - 1) nLength = kLineSize - 1;
  std::memcpy(pszOut, pBegin, nLength);
  pszOut[nLength] = '\0';
}

int16_t ClampTo16(int32_t nValue) {
  if (nValue < INT16_MIN) return INT16_MIN;
  if (nValue > INT16_MAX) return INT16_MAX;
  return static_cast<int16_t>(nValue);
}

}  // namespace

int EntrySelectItems(int nId, const char* pszValue, RcInfo* pRcInfo) {
  ParamInfo* pParam = ParamOf(nId, pRcInfo);
  if (pParam == nullptr || pParam->ppszItemName == nullptr || pszValue == nullptr || pszValue[0] != '{') return -1;
  bool bAny = false;
  const char* p = pszValue + 1;
  for (;;) {
    const char* pszComma = std::strchr(p, ',');
    if (pszComma != nullptr) {
      bAny = MarkItem(pParam, std::string_view(p, static_cast<size_t>(pszComma - p))) || bAny;
      p = pszComma + 1;
      continue;
    }
    const char* pszBrace = std::strchr(p, '}');
    if (pszBrace == nullptr) return -1;  // tokens handled so far stay marked
    bAny = MarkItem(pParam, std::string_view(p, static_cast<size_t>(pszBrace - p))) || bAny;
    break;
  }
  return bAny ? 0 : -1;
}

int EntrySelectRange(int nId, const char* pszValue, RcInfo* pRcInfo) {
  ParamInfo* pParam = ParamOf(nId, pRcInfo);
  DebugPrint("EntrySelectRange: index(%d) param(%s)\n", nId, pszValue != nullptr ? pszValue : "");
  if (pParam == nullptr || pszValue == nullptr || pszValue[0] != '{') return -1;
  const char* pszOpen = pszValue[1] == '"' ? pszValue + 1 : nullptr;
  const char* pszTilde = pszOpen != nullptr ? std::strchr(pszOpen + 1, '~') : nullptr;
  const char* pszClose = pszTilde != nullptr ? std::strchr(pszTilde + 1, '"') : nullptr;
  if (pszClose == nullptr) {
    DebugPrint("EntrySelectRange error: ([0]=%c) (~=%d) (\"=%d)\n", pszValue[0], pszTilde != nullptr ? 1 : 0,
               pszOpen != nullptr ? 1 : 0);
    return -1;
  }
  char szMin[kLineSize];
  char szMax[kLineSize];
  CopySpan(pszOpen + 1, pszTilde, szMin);
  CopySpan(pszTilde + 1, pszClose, szMax);
  const int32_t nFirst = ParseDecimalValue(szMin);
  const int32_t nSecond = ParseDecimalValue(szMax);
  DebugPrint("EntrySelectRange: Min(%s) Max(%s)\n", szMin, szMax);
  // Bounds beyond 16 bits stick at the ends of the 16-bit range: cut to
  // their low bits they could swap ends and leave an empty range.
  pParam->nMin = ClampTo16(nFirst < nSecond ? nFirst : nSecond);
  pParam->nMax = ClampTo16(nFirst < nSecond ? nSecond : nFirst);
  return 0;
}

int LoadFuncFile(const char* pszPath, RcInfo* pRcInfo) {
  FILE* pFile = pszPath != nullptr ? std::fopen(pszPath, "r") : nullptr;
  if (pFile == nullptr || pRcInfo == nullptr) {
    if (pFile != nullptr) std::fclose(pFile);
    return static_cast<int>(ReportError(1, pszPath));
  }
  DebugPrint("LoadFuncFile: file(%s)\n", pszPath);
  bool bSection = false;
  char szLine[kLineSize];
  char szValue[kValueBufferSize];
  while (ReadTextLine(szLine, static_cast<int>(sizeof(szLine)), pFile) != nullptr) {
    RemoveBlanks(szLine);
    if (szLine[0] == '\0' || szLine[0] == '#') continue;
    if (szLine[0] == '[') {
      bSection = std::strcmp(szLine, "[SelectionItem]") == 0;
      if (bSection) DebugPrint("Section OK :%s\n", szLine);
      continue;
    }
    if (!bSection) continue;
    const int nId = SplitParamLine(szLine, szValue);
    switch (GetParamType(nId, pRcInfo)) {
      case kParamTypeItems:
        EntrySelectItems(nId, szValue, pRcInfo);
        break;
      case kParamTypeNumerical:
        EntrySelectRange(nId, szValue, pRcInfo);
        break;
      default:
        break;  // Language, unknown names and lines without "="
    }
  }
  // A list cut short by a read error would refuse items the model has.
  const bool bReadError = std::ferror(pFile) != 0;
  std::fclose(pFile);
  if (bReadError) return static_cast<int>(ReportError(1, pszPath));
  return 0;
}

int ApplyCommandParameters(int argc, char** argv, RcInfo* pRcInfo) {
  if (argv == nullptr || pRcInfo == nullptr) return static_cast<int>(ReportError(2, nullptr));
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* pszOption = argv[i] != nullptr ? argv[i] : "";
    const char* pszValue = argv[i + 1] != nullptr ? argv[i + 1] : "";
    const int nId = FindParamByOption(pszOption, pRcInfo);
    int nRet = -1;
    switch (GetParamType(nId, pRcInfo)) {
      case kParamTypeNumerical:
        nRet = SetNumericalParam(nId, pszValue, pRcInfo, 1);
        break;
      case kParamTypeItems:
        nRet = SetItemParam(nId, pszValue, pRcInfo, 1);
        break;
      default:
        break;  // no such option, or Language
    }
    DebugPrint("ApplyCommandParameters: index(%d) nRet(%d)\n", nId, nRet);
    if (nRet == 0) continue;
    const unsigned nCode = nRet == -2 ? 11u : (nRet == -3 ? 12u : 2u);
    // The pair is shown as given; an overlong pair is cut to the buffer.
    char szText[1024];
    std::snprintf(szText, sizeof(szText), "%s %s", pszOption, pszValue);
    return static_cast<int>(ReportError(nCode, szText));
  }
  return 0;
}
