// Resource-file writer of the setup tool.
#include "setuptool/rc_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPathSize = 1024;

// The folder that holds pszPath, for the fsync that makes the rename last.
void DirectoryOf(const char* pszPath, char* pszDir, size_t nSize) {
  const char* pszSlash = std::strrchr(pszPath, '/');
  if (pszSlash == nullptr) {
    std::snprintf(pszDir, nSize, ".");
  } else if (pszSlash == pszPath) {
    std::snprintf(pszDir, nSize, "/");
  } else {
    std::snprintf(pszDir, nSize, "%.*s", static_cast<int>(pszSlash - pszPath), pszPath);
  }
}

// Fills and closes the temporary file; false when any step failed.  The
// stream is closed in every case.
bool FillTemporary(FILE* pFile, RcInfo* pRcInfo) {
  bool bOk = WriteRcContent(pFile, pRcInfo) == 0;
  bOk = bOk && std::fflush(pFile) == 0 && std::ferror(pFile) == 0;
  // Readers other than root (the spooler's filter) need read access; nobody
  // but the owner may change the defaults.
  bOk = bOk && fchmod(fileno(pFile), 0644) == 0;
  bOk = bOk && fsync(fileno(pFile)) == 0;
  const bool bClosed = std::fclose(pFile) == 0;
  return bOk && bClosed;
}

}  // namespace

int WriteParamLine(FILE* pFile, int nId, RcInfo* pRcInfo) {
  if (pFile == nullptr || pRcInfo == nullptr || pRcInfo->pParam == nullptr) return -1;
  if (nId < 0 || nId > kParamLanguage || nId >= pRcInfo->nParamCount) return 0;
  const ParamInfo* pParam = &pRcInfo->pParam[nId];
  if (GetParamType(nId, pRcInfo) == kParamTypeNumerical) {
    return std::fprintf(pFile, "%s=%d\n", pParam->pszName, pParam->nValue) < 0 ? -1 : 0;
  }
  // A parameter without a current item cannot be written; the whole file is
  // then refused rather than written without it.
  if (pParam->nIndex < 0 || pParam->nIndex >= pParam->nItemCount || pParam->ppszItemName == nullptr) return -1;
  if (nId == kParamResolution) {
    // For readers that want the dpi figure; the store itself ignores this line.
    const int nInner = pParam->pnInnerValue[pParam->nIndex];
    const int nDpi = nInner == 0 ? 150 : (nInner == 1 ? 300 : 600);
    if (std::fprintf(pFile, "%s=%d\n", "Resolution", nDpi) < 0) return -1;
  }
  return std::fprintf(pFile, "%s=%s\n", pParam->pszName, pParam->ppszItemName[pParam->nIndex]) < 0 ? -1 : 0;
}

int WriteRcContent(FILE* pFile, RcInfo* pRcInfo) {
  if (pFile == nullptr || pRcInfo == nullptr) return -1;
  if (std::fprintf(pFile, "[%s]\n", pRcInfo->szPrinter) < 0) return -1;
  for (int nId = 0; nId <= kParamLanguage; ++nId) {
    if (WriteParamLine(pFile, nId, pRcInfo) != 0) return -1;
  }
  return 0;
}

int WriteRcFile(const char* pszPath, RcInfo* pRcInfo) {
  if (pszPath == nullptr || pRcInfo == nullptr) return static_cast<int>(ReportError(1, pszPath));
  char szTemp[kPathSize];
  char szDir[kPathSize];
  const int nLength = std::snprintf(szTemp, sizeof(szTemp), "%s.new", pszPath);
  if (nLength < 0 || nLength >= static_cast<int>(sizeof(szTemp))) return static_cast<int>(ReportError(1, pszPath));
  DirectoryOf(pszPath, szDir, sizeof(szDir));

  // One fixed name: a run killed before its rename leaves at most this one
  // file behind, and the next run replaces it instead of adding another.
  // Exclusive creation without following links, so nothing planted under
  // that name is written through.
  unlink(szTemp);
  const int nFd = open(szTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (nFd < 0) return static_cast<int>(ReportError(1, pszPath));
  FILE* pFile = fdopen(nFd, "w");
  if (pFile == nullptr) {
    close(nFd);
    unlink(szTemp);
    return static_cast<int>(ReportError(1, pszPath));
  }
  if (!FillTemporary(pFile, pRcInfo)) {
    unlink(szTemp);
    return static_cast<int>(ReportError(1, pszPath));
  }
  // Opened before the rename so that nothing can fail between the rename
  // and the sync; a folder that cannot be synced is only a lost guarantee.
  const int nDirFd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (std::rename(szTemp, pszPath) != 0) {
    if (nDirFd >= 0) close(nDirFd);
    unlink(szTemp);
    return static_cast<int>(ReportError(1, pszPath));
  }
  if (nDirFd >= 0) {
    fsync(nDirFd);
    close(nDirFd);
  }
  return 0;
}

int ReplaceRcFile(const char* pszPath, RcInfo* pRcInfo) {
  if (pszPath == nullptr) return static_cast<int>(ReportError(1, nullptr));
  char szOld[kPathSize];
  std::snprintf(szOld, sizeof(szOld), "%s.old", pszPath);
  if (std::strlen(pszPath) + 4 >= sizeof(szOld)) return static_cast<int>(ReportError(1, szOld));

  // A ".old" left by an interrupted run is a stale second name; the file
  // itself was never touched.  The current file keeps its name throughout:
  // the ".old" name is a second link to it, not a move.
  unlink(szOld);
  if (link(pszPath, szOld) != 0) return static_cast<int>(ReportError(1, szOld));
  const int nResult = WriteRcFile(pszPath, pRcInfo);
  unlink(szOld);
  return nResult;
}
