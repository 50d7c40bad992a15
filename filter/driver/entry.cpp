// Start of rasterfilter: command line, settings, paper lookup, geometry.
#include "filter/driver/entry.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "filter/driver/page_loop.h"

namespace {

constexpr int kLineBufferBytes = 1024;

// Holds a file opened for one operation and closes it on every way out.
struct FileCloser {
  FILE* pFile;
  ~FileCloser() {
    if (pFile != nullptr) std::fclose(pFile);
  }
};

}  // namespace

int ParseCommandLine(int argc, char** argv, JobInfo* pJob) {
  pJob->pInput = stdin;
  pJob->pszPaperInfoPath = nullptr;
  pJob->pszRcPath = nullptr;
  bool bHaveInput = false;
  for (int i = 1; i < argc; ++i) {
    const char* pszArg = argv[i];
    if (pszArg == nullptr) break;
    if (std::strcmp(pszArg, "-pi") == 0 || std::strcmp(pszArg, "-rc") == 0) {
      // The path is the next argument; as the last argument the option has
      // no path (the vector ends with a null entry).
      const char* pszPath = i + 1 < argc ? argv[i + 1] : nullptr;
      if (pszArg[1] == 'p') {
        pJob->pszPaperInfoPath = pszPath;
      } else {
        pJob->pszRcPath = pszPath;
      }
      ++i;
      continue;
    }
    if (bHaveInput) return static_cast<int>(ReportError(2, pszArg));
    FILE* pFile = std::fopen(pszArg, "rb");
    if (pFile == nullptr) return static_cast<int>(ReportError(1, pszArg));
    pJob->pInput = pFile;
    bHaveInput = true;
  }
  if (pJob->pszPaperInfoPath == nullptr || pJob->pszRcPath == nullptr) {
    return static_cast<int>(ReportError(2, nullptr));
  }
  return 0;
}

int GetPaperInfo(const char* pszPath, JobInfo* pJob, RcInfo* pRcInfo) {
  const char* pszName = GetParamItemByName("PaperType", pRcInfo);
  if (pszName == nullptr) pszName = "";
  const size_t nNameLength = std::strlen(pszName);

  FileCloser file{std::fopen(pszPath, "r")};
  if (file.pFile == nullptr) return static_cast<int>(ReportError(1, pszPath));

  int nResult = 7;
  char szLine[kLineBufferBytes];
  while (ReadTextLine(szLine, kLineBufferBytes, file.pFile) != nullptr) {
    if (std::strncmp(szLine, pszName, nNameLength) != 0 || szLine[nNameLength] != ':') continue;
    char* pFirstTab = std::strchr(szLine, '\t');
    char* pSecondTab = pFirstTab != nullptr ? std::strchr(pFirstTab + 1, '\t') : nullptr;
    nResult = 6;
    if (pSecondTab != nullptr) {
      *pSecondTab = '\0';
      const int32_t nWidth = ParseDecimalValue(pFirstTab + 1);
      const int32_t nHeight = ParseDecimalValue(pSecondTab + 1);
      // A size the work areas or the 16-bit geometry cannot hold is as bad
      // as a line without its two numbers.
      if (nWidth > 0 && nHeight > 0 && nWidth <= kMaxPaperWidth600 &&
          nHeight <= kMaxPaperHeight600) {
        pJob->nImageWidth = static_cast<int16_t>(nWidth);
        pJob->nImageHeight = static_cast<int16_t>(nHeight);
        nResult = 0;
      }
    }
    break;
  }
  if (nResult != 0) return static_cast<int>(ReportError(static_cast<unsigned>(nResult), pszName));
  return 0;
}

int SetJobParameters(RcInfo* pRcInfo, JobInfo* pJob) {
  std::memcpy(pJob->szPrinterName, pRcInfo->szPrinter, sizeof(pJob->szPrinterName));
  pJob->szPrinterName[sizeof(pJob->szPrinterName) - 1] = '\0';

  auto inner = [pRcInfo](int nId) { return static_cast<int16_t>(GetPjpInnerValue(nId, pRcInfo)); };
  pJob->nMedia = inner(kParamMedia);
  pJob->nResolution = inner(kParamResolution);
  pJob->nBiDir = inner(kParamBiDirPrint);
  pJob->nMirror = inner(kParamMirrorPrint);
  pJob->nPaperSize = inner(kParamPaperType);
  pJob->nPaperThick = inner(kParamPaperThick);
  pJob->nMono = inner(kParamColorOrMono);
  pJob->nCollate = inner(kParamCollate);
  pJob->nDocument = inner(kParamDocument);
  pJob->nColorMatch = inner(kParamColorMatch);
  pJob->nHalfTone = inner(kParamHalfTone);
  pJob->nColorEnhance = inner(kParamColorEnhance);
  pJob->nSlowDrying = inner(kParamSlowDrying);

  const ParamInfo* pParam = pRcInfo->pParam;
  pJob->nCopies = pParam[kParamCopies].nValue;
  pJob->nBrightness = pParam[kParamBrightness].nValue;
  pJob->nContrast = pParam[kParamContrast].nValue;
  pJob->nRedKey = pParam[kParamRedKey].nValue;
  pJob->nGreenKey = pParam[kParamGreenKey].nValue;
  pJob->nBlueKey = pParam[kParamBlueKey].nValue;

  pJob->bBorderless = 0;
  const char* pszPaper = GetParamItemByName("PaperType", pRcInfo);
  if (pszPaper != nullptr && std::strstr(pszPaper, "_B") != nullptr) pJob->bBorderless = 1;

  const int nResult = GetPaperInfo(pJob->pszPaperInfoPath, pJob, pRcInfo);
  if (nResult != 0) return nResult;

  const int32_t nWidth = pJob->nImageWidth;
  const int32_t nHeight = pJob->nImageHeight;
  int32_t nWidthPt = nWidth * 72 / 600;
  int32_t nHeightPt = nHeight * 72 / 600;
  if (pJob->bBorderless != 0) {
    nWidthPt += 4;
    nHeightPt += 4;
  } else {
    nWidthPt += 32;
    nHeightPt += 28;
  }
  pJob->nPaperWidthPt = static_cast<int16_t>(nWidthPt);
  pJob->nPaperHeightPt = static_cast<int16_t>(nHeightPt);

  // 150 and 300 dpi take a quarter and a half of the 600-dpi size; every
  // other mode prints from a 600-dpi raster.
  int32_t nDivisor = 1;
  if (pJob->nResolution == 0) {
    nDivisor = 4;
  } else if (pJob->nResolution == 1) {
    nDivisor = 2;
  }
  pJob->nImageWidth = static_cast<int16_t>(nWidth / nDivisor);
  pJob->nImageHeight = static_cast<int16_t>(nHeight / nDivisor);
  // A paper too small to hold one pixel at the job's resolution has no
  // raster to print: as bad as a size of 0.
  if (pJob->nImageWidth == 0 || pJob->nImageHeight == 0) {
    return static_cast<int>(ReportError(6, pszPaper != nullptr ? pszPaper : ""));
  }

  if (pJob->bBorderless != 0) {
    const int16_t nMargin = pJob->nResolution == 0 ? 0 : 2;
    pJob->nMarginV = nMargin;
    pJob->nMarginH = nMargin;
  } else {
    pJob->nMarginV = 14;
    pJob->nMarginH = 16;
  }
  pJob->nPrintHeightPt = static_cast<int16_t>(pJob->nPaperHeightPt - pJob->nMarginV);
  pJob->nPrintWidthPt = static_cast<int16_t>(pJob->nPaperWidthPt - pJob->nMarginH);
  pJob->nBytesPerLine = 3 * int32_t{pJob->nImageWidth};
  return 0;
}

int LoadJobSettings(JobInfo* pJob) {
  const int nResult = LoadRcFile(pJob->pszRcPath, &g_RcInfo);
  if (nResult != 0) return nResult;
  return SetJobParameters(&g_RcInfo, pJob);
}

int FilterMain(int argc, char** argv) {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // A printer connection that goes away is a failed write, which ends the
  // job in order (spool file removed, error status), not a signal that kills
  // the filter where it stands.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit likewise makes the write that passes it fail (the
  // spool file's gives one copy with a message), instead of stopping the
  // filter in the middle of a page.
  std::signal(SIGXFSZ, SIG_IGN);
  JobInfo job{};
  int nStatus = ParseCommandLine(argc, argv, &job);
  if (nStatus == 0) nStatus = LoadJobSettings(&job);
  if (nStatus == 0) nStatus = PrintPages(&job);
  if (job.pInput != nullptr && job.pInput != stdin) std::fclose(job.pInput);
  return nStatus;
}
