// Resource-file writer of the setup tool.
#include "setuptool/rc_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "setuptool/rc_lock.h"

namespace {

constexpr int kPathSize = 1024;

// The name part of pszPath.
const char* BaseName(const char* pszPath) {
  const char* pszSlash = std::strrchr(pszPath, '/');
  return pszSlash == nullptr ? pszPath : pszSlash + 1;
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
  const int nLength = std::snprintf(szTemp, sizeof(szTemp), "%s%s.XXXXXX", pszPath, kRcTempStem);
  if (nLength < 0 || nLength >= static_cast<int>(sizeof(szTemp)) || !RcFolderOf(pszPath, szDir, sizeof(szDir))) {
    return static_cast<int>(ReportError(1, pszPath));
  }

  // A name of this run's own, made with exclusive creation (no link or
  // file planted under it is written through): no other run removes it or
  // renames it into place half written.
  const int nFd = mkostemp(szTemp, O_CLOEXEC);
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

void RemoveStaleTemporaries(const char* pszPath) {
  char szDir[kPathSize];
  if (pszPath == nullptr || !RcFolderOf(pszPath, szDir, sizeof(szDir))) return;
  const char* pszBase = BaseName(pszPath);
  const size_t nBase = std::strlen(pszBase);
  // A temporary's name is the file's name, kRcTempStem, "." and six
  // characters; kRcTempStem alone is the one fixed name earlier versions
  // used.
  const size_t nStem = std::strlen(kRcTempStem);
  const int nDirFd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (nDirFd < 0) return;
  DIR* pDir = fdopendir(nDirFd);
  if (pDir == nullptr) {
    close(nDirFd);
    return;
  }
  while (const dirent* pEntry = readdir(pDir)) {
    const char* pszName = pEntry->d_name;
    const size_t nName = std::strlen(pszName);
    if (nName <= nBase || std::strncmp(pszName, pszBase, nBase) != 0) continue;
    const char* pszRest = pszName + nBase;
    const size_t nRest = nName - nBase;
    if (std::strncmp(pszRest, kRcTempStem, nStem) != 0) continue;
    if (nRest == nStem || (nRest == nStem + 7 && pszRest[nStem] == '.')) unlinkat(dirfd(pDir), pszName, 0);
  }
  closedir(pDir);
}

int ReplaceRcFile(const char* pszPath, RcInfo* pRcInfo) {
  if (pszPath == nullptr) return static_cast<int>(ReportError(1, nullptr));
  char szOld[kPathSize];
  std::snprintf(szOld, sizeof(szOld), "%s.old", pszPath);
  if (std::strlen(pszPath) + 4 >= sizeof(szOld)) return static_cast<int>(ReportError(1, szOld));

  // A ".old" and temporaries left by a killed run are stale (the caller
  // holds the folder's lock, so no live run owns them); the file itself was
  // never touched.  The current file keeps its name throughout:
  // the ".old" name is a second link to it, not a move.
  unlink(szOld);
  RemoveStaleTemporaries(pszPath);
  if (link(pszPath, szOld) != 0) return static_cast<int>(ReportError(1, szOld));
  const int nResult = WriteRcFile(pszPath, pRcInfo);
  unlink(szOld);
  return nResult;
}
