// Settings store shared by rasterfilter and setuptool: the built-in parameter
// table, the resource-file reader, the parameter operations, the error
// reporter and the (silent) trace hook.
#pragma once

#include <cstdint>
#include <cstdio>

// Parameter IDs: the index into the parameter table.
enum ParamId : int {
  kParamMedia = 0,
  kParamResolution = 1,   // "RResolution"
  kParamBiDirPrint = 2,
  kParamReversePrinting = 3,
  kParamMirrorPrint = 4,
  kParamPaperType = 5,
  kParamPaperThick = 6,
  kParamCopies = 7,
  kParamColorOrMono = 8,
  kParamCollate = 9,
  kParamDocument = 10,
  kParamColorMatch = 11,
  kParamJpegPrinting = 12,
  kParamHalfTone = 13,
  kParamColorEnhance = 14,
  kParamSlowDrying = 15,
  kParamBrightness = 16,
  kParamContrast = 17,
  kParamRedKey = 18,
  kParamGreenKey = 19,
  kParamBlueKey = 20,
  kParamLanguage = 21,
};

constexpr int kParamCount = 22;
constexpr int kMaxItems = 30;

// Kinds returned by GetParamType.
enum ParamType : int {
  kParamTypeItems = 0,
  kParamTypeNumerical = 1,
  kParamTypeLanguage = 2,
  kParamTypeNone = 3,
};

struct ParamInfo {
  const char* pszName;
  const char* pszOption;               // setup tool option, null for Language
  int16_t nItemCount;                  // 0 for a numerical parameter
  const char* const* ppszItemLabel;
  const char* const* ppszItemName;
  const int16_t* pnInnerValue;
  int16_t anSelectable[kMaxItems];     // 1 = may be chosen on the tool's command line
  int16_t nMax;
  int16_t nMin;
  int16_t nValue;                      // numerical value
  int16_t nIndex;                      // current item, -1 = none
};

struct RcInfo {
  char szModel[32];     // lower-case model name, e.g. "ka101x"
  char szPrinter[32];   // the resource file's section name
  int32_t nParamCount;  // 22
  ParamInfo* pParam;
};

struct ModelRow {
  const char* pszPrinter;  // upper case, e.g. "KA101X"
  const char* pszModel;    // lower case, e.g. "ka101x"
};

// 20 supported models followed by a null row.
extern const ModelRow ModelTable[];

// The process's one settings store, holding the built-in defaults at start.
extern RcInfo g_RcInfo;

// Puts a store back to the built-in state (every value, flag and range);
// programs start in that state, tests use it to start afresh.
void ResetRcInfo(RcInfo* pRcInfo);

int LoadRcFile(const char* pszPath, RcInfo* pRcInfo);
int GetPjpInnerValue(int nId, RcInfo* pRcInfo);
const char* GetParamItemByName(const char* pszName, RcInfo* pRcInfo);
int GetParamType(int nId, RcInfo* pRcInfo);
int SetItemParam(int nId, const char* pszItem, RcInfo* pRcInfo, int bCheck);
int SetNumericalParam(int nId, const char* pszValue, RcInfo* pRcInfo, int bCheck);
int FindParamByOption(const char* pszOption, RcInfo* pRcInfo);
// pszValue must hold at least kValueBufferSize bytes.
constexpr int kValueBufferSize = 1024;
int SplitParamLine(const char* pszLine, char* pszValue);
char* ReadTextLine(char* pszBuf, int nSize, FILE* pFile);
char* RemoveBlanks(char* pszLine);
// Decimal conversion as atoi does it (sign, leading digits, no digits = 0),
// defined for every text: values beyond 32 bits stick at the range ends.
int32_t ParseDecimalValue(const char* pszText);

unsigned ReportError(unsigned nCode, const char* pszText);
int DebugPrint(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
