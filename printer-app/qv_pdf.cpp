// PDF documents through Ghostscript's PWG raster output.
#include "printer-app/qv_pdf.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printer-app/qv_raster.h"

#ifndef QV_GHOSTSCRIPT
#define QV_GHOSTSCRIPT "/usr/bin/gs"
#endif

namespace {

// Starts the renderer on the job's file; its PWG raster comes out of the
// returned descriptor.  The file name is one argument of its own: nothing
// of the document reaches a shell.
pid_t StartRenderer(pappl_job_t* pJob, const pappl_pr_options_t& options, int* pnFd) {
  int anPipe[2];
  if (pipe(anPipe) != 0) return -1;
  const cups_page_header2_t& header = options.header;
  const bool bColor = header.cupsBitsPerPixel > 8;
  char szRes[32], szSize[64], szSpace[32];
  // The renderer is given the exact raster size, not a paper name: 8.5 by 11 inches at 600 dpi
  // would be -r600x600 and -g5100x6600, and the fixed-media and fit-page options scale each page
  // into it.
  std::snprintf(szRes, sizeof szRes, "-r%ux%u", header.HWResolution[0], header.HWResolution[1]);
  std::snprintf(szSize, sizeof szSize, "-g%ux%u", header.cupsWidth, header.cupsHeight);
  // 19 = sRGB, 18 = sGray.
  std::snprintf(szSpace, sizeof szSpace, "-dcupsColorSpace=%d", bColor ? 19 : 18);
  const char* apszArgs[] = {"gs",
                            "-q",
                            "-dSAFER",
                            "-dBATCH",
                            "-dNOPAUSE",
                            "-dNOINTERPOLATE",
                            "-sDEVICE=pwgraster",
                            "-dcupsBitsPerColor=8",
                            szSpace,
                            szRes,
                            szSize,
                            "-dFIXEDMEDIA",
                            "-dPDFFitPage",
                            "-sOutputFile=%stdout",
                            "-dSTDOUT",
                            "-f",
                            papplJobGetFilename(pJob),
                            nullptr};
  // The arguments are built before the fork because the child of a threaded process may only call
  // async-signal-safe functions until execv.
  const pid_t pid = fork();
  if (pid == 0) {
    // Descriptor 1 becomes the pipe, which carries the raster, while input and messages go to the
    // null device.
    dup2(anPipe[1], 1);
    const int nNull = open("/dev/null", O_RDWR);
    if (nNull >= 0) {
      dup2(nNull, 0);
      dup2(nNull, 2);
    }
    close(anPipe[0]);
    close(anPipe[1]);
    execv(QvGhostscriptPath(), const_cast<char* const*>(apszArgs));
    // Reached only when execv fails; the status 127 makes QvFilterPdf report a failed rendering.
    _exit(127);
  }
  // The parent must drop its write end, or reading would never meet the end of the stream once the
  // renderer exits.
  close(anPipe[1]);
  if (pid < 0) {
    close(anPipe[0]);
    return -1;
  }
  *pnFd = anPipe[0];
  return pid;
}

}  // namespace

const char* QvGhostscriptPath() { return QV_GHOSTSCRIPT; }

bool QvFilterPdf(pappl_job_t* pJob, pappl_device_t* pDevice, void* /*pData*/) {
  if (access(QvGhostscriptPath(), X_OK) != 0) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "PDF needs Ghostscript (%s, Debian package ghostscript).",
                QvGhostscriptPath());
    papplJobSetMessage(pJob, "PDF cannot be printed: Ghostscript is missing.");
    return false;
  }
  pappl_pr_options_t* pOptions = papplJobCreatePrintOptions(pJob, 0, true);
  if (pOptions == nullptr) return false;
  int nFd = -1;
  const pid_t pid = StartRenderer(pJob, *pOptions, &nFd);
  if (pid < 0) {
    papplJobDeletePrintOptions(pOptions);
    return false;
  }
  cups_raster_t* pRaster = cupsRasterOpen(nFd, CUPS_RASTER_READ);
  bool bOk = pRaster != nullptr && QvStartJob(pJob, pOptions, pDevice);
  // Remembered apart from bOk, which may turn false later: a started job has to reach QvEndJob,
  // which joins the page loop and releases the print lock.
  const bool bStarted = bOk;
  unsigned nPage = 0;
  unsigned char* pLine = nullptr;
  cups_page_header2_t header;
  while (bOk && !papplJobIsCanceled(pJob) && cupsRasterReadHeader2(pRaster, &header)) {
    ++nPage;
    // QvStartPage takes the raster's geometry and pixel format from here, so the page's own header
    // replaces the one the job began with.
    pOptions->header = header;
    if (!QvStartPage(pJob, pOptions, pDevice, nPage)) {
      bOk = false;
      break;
    }
    auto* pGrown = static_cast<unsigned char*>(std::realloc(pLine, header.cupsBytesPerLine));
    if (pGrown == nullptr) {
      bOk = false;
      // The page is already open and must be completed before QvEndJob, as the page loop may be
      // waiting for its lines.
      QvEndPage(pJob, pOptions, pDevice, nPage);
      break;
    }
    pLine = pGrown;
    for (unsigned y = 0; y < header.cupsHeight && !papplJobIsCanceled(pJob); ++y) {
      // A short read ends the page early; QvEndPage fills the missing lines with white.
      if (cupsRasterReadPixels(pRaster, pLine, header.cupsBytesPerLine) != header.cupsBytesPerLine) break;
      QvWriteLine(pJob, pOptions, pDevice, y, pLine);
    }
    QvEndPage(pJob, pOptions, pDevice, nPage);
    papplJobSetImpressionsCompleted(pJob, 1);
  }
  if (bStarted) bOk = QvEndJob(pJob, pOptions, pDevice) && bOk;
  std::free(pLine);
  if (pRaster != nullptr) cupsRasterClose(pRaster);
  // A cancelled job stops the renderer; either way it is reaped.
  if (papplJobIsCanceled(pJob)) kill(pid, SIGTERM);
  // Closed before the wait: a renderer still writing then gets a broken pipe instead of blocking
  // on a full one and keeping waitpid from returning.
  close(nFd);
  int nWait = 0;
  waitpid(pid, &nWait, 0);
  const bool bRendered = WIFEXITED(nWait) && WEXITSTATUS(nWait) == 0;
  // Exit status 0 without a single page counts as a failure too.
  if (!papplJobIsCanceled(pJob) && (!bRendered || nPage == 0)) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Ghostscript could not render the document.");
    papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    bOk = false;
  }
  if (nPage > 0) papplJobSetImpressions(pJob, static_cast<int>(nPage));
  papplJobDeletePrintOptions(pOptions);
  return bOk;
}
