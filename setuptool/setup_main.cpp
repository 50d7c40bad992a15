// Setup tool entry: picks the model from the program name, loads the model's
// function list and resource file, then lists the usage or applies the
// command line and rewrites the resource file.
#include "setuptool/setup_main.h"

#include <cstring>

#include "setuptool/func_list.h"
#include "setuptool/rc_lock.h"
#include "setuptool/rc_writer.h"

#ifndef QV_DATA_DIR
// Adjacent string literals are joined by the compiler, so a build that sets its own folder must
// give a string literal ending in a slash. It also becomes part of a printf format, so a percent
// sign in it would have to be doubled.
#define QV_DATA_DIR "/usr/share/quivane/Printer/"
#endif

namespace {

constexpr size_t kPathSize = 1024;

// snprintf returns the length the whole text needs without its terminator, so with 1024 bytes a
// length of 1023 fits and 1024 is already cut. The sign is tested first because a negative result
// cast to size_t would look huge.
int FitResult(int nLength, size_t nSize) {
  return nLength >= 0 && static_cast<size_t>(nLength) < nSize ? 0 : -1;
}

}  // namespace

const ModelRow* FindModelByProgram(const char* pszProgram) {
  if (pszProgram == nullptr) return nullptr;
  for (const ModelRow* pRow = ModelTable; pRow->pszModel != nullptr; ++pRow) {
    // The match is case-sensitive and may lie anywhere in the text, the folder part of argv[0]
    // included.
    if (std::strstr(pszProgram, pRow->pszModel) != nullptr) return pRow;
  }
  return nullptr;
}

int BuildFuncPath(char* pszBuf, size_t nSize, const char* pszName) {
  // The name goes in twice: "ka101x" under the default folder gives
  // "/usr/share/quivane/Printer/ka101x/inf/qvka101xfunc".
  return FitResult(std::snprintf(pszBuf, nSize, QV_DATA_DIR "%s/inf/qv%sfunc", pszName, pszName), nSize);
}

int BuildRcPath(char* pszBuf, size_t nSize, const char* pszName) {
  return FitResult(std::snprintf(pszBuf, nSize, QV_DATA_DIR "%s/inf/qv%src", pszName, pszName), nSize);
}

int PrintUsage(const char* pszProgram, FILE* pOut, const char* pszPrinter) {
  if (pOut == nullptr) return 0;
  if (pszProgram == nullptr) pszProgram = "";
  if (pszPrinter == nullptr) pszPrinter = "";
  // A known printer name stands for its model's folder; any other name is
  // used as it is.
  const char* pszName = pszPrinter;
  for (const ModelRow* pRow = ModelTable; pRow->pszPrinter != nullptr; ++pRow) {
    if (std::strcmp(pszPrinter, pRow->pszPrinter) == 0) {
      pszName = pRow->pszModel;
      break;
    }
  }
  char szFunc[kPathSize];
  char szRc[kPathSize];
  // The results can be ignored here because a path that is too long is still terminated and can be
  // printed.
  BuildFuncPath(szFunc, sizeof(szFunc), pszName);
  BuildRcPath(szRc, sizeof(szRc), pszName);
  std::fprintf(pOut, "function list : %s\n", szFunc);
  std::fprintf(pOut, "resource file : %s\n", szRc);
  std::fprintf(pOut, "\n");
  std::fprintf(pOut, "Usage on %s:\n", pszPrinter);
  std::fprintf(pOut, "%s <[option command] [setting]>...\n", pszProgram);
  // The listing reads the global store, not a parameter, so the resource file must have been
  // loaded into g_RcInfo before.
  for (int nId = 0; nId < g_RcInfo.nParamCount && nId < kParamCount; ++nId) {
    const ParamInfo& param = g_RcInfo.pParam[nId];
    if (param.pszOption == nullptr) continue;
    std::fprintf(pOut, " %-6s : %s\n", param.pszOption, param.pszName);
    if (param.nItemCount <= 0 || param.ppszItemName == nullptr) {
      std::fprintf(pOut, "   numerical value\n");
      continue;
    }
    for (int i = 0; i < param.nItemCount; ++i) {
      std::fprintf(pOut, "   %-9s : %s\n", param.ppszItemName[i], param.ppszItemLabel[i]);
    }
  }
  return 0;
}

int SetupToolMain(int argc, char** argv) {
  const char* pszProgram = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  const ModelRow* pRow = FindModelByProgram(pszProgram);
  if (pRow == nullptr) {
    std::fprintf(stdout, "No printer!\n");
    return 1;
  }
  RcInfo* pRcInfo = &g_RcInfo;
  std::snprintf(pRcInfo->szPrinter, sizeof(pRcInfo->szPrinter), "%s", pRow->pszModel);
  std::snprintf(pRcInfo->szModel, sizeof(pRcInfo->szModel), "%s", pRow->pszModel);

  char szPath[kPathSize];
  if (BuildFuncPath(szPath, sizeof(szPath), pRow->pszModel) != 0) return static_cast<int>(ReportError(1, szPath));
  int nResult = LoadFuncFile(szPath, pRcInfo);
  if (nResult != 0) return nResult;

  if (BuildRcPath(szPath, sizeof(szPath), pRow->pszModel) != 0) return static_cast<int>(ReportError(1, szPath));
  // A run that may change the file holds the lock from its read to its
  // rename: two runs at once would otherwise each write what they read
  // before the other's change, and one change would be lost.
  RcFolderLock lock;
  if (argc > 1) {
    lock.nFd = LockRcFolder(szPath, kRcLockWaitMs);
    if (lock.nFd == kRcLockNoFolder) return static_cast<int>(ReportError(1, szPath));
    if (lock.nFd == kRcLockTimedOut) {
      std::fprintf(stderr, "Error: %s :locked by another setup run !!\n", szPath);
      return 1;
    }
  }
  nResult = LoadRcFile(szPath, pRcInfo);
  if (nResult != 0) return nResult;

  if (argc <= 1) return PrintUsage(pszProgram, stdout, pRcInfo->szPrinter);
  // Option/value pairs: the word count, program name included, is odd.
  if (argc < 3 || argc % 2 == 0) return static_cast<int>(ReportError(2, nullptr));

  nResult = ApplyCommandParameters(argc, argv, pRcInfo);
  if (nResult != 0) return nResult;
  return ReplaceRcFile(szPath, pRcInfo);
}
