// The page loop: pages, uncollated copies, device callbacks, and the
// deferred handling of SIGTERM.
#include "filter/driver/page_loop.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "filter/device/band_buffer.h"
#include "filter/driver/band_jpeg.h"
#include "filter/driver/band_memory.h"
#include "filter/driver/callbacks.h"
#include "filter/driver/page_source.h"
#include "filter/driver/raster_input.h"
#include "filter/output/commands.h"
#include "filter/output/writer.h"
#include "src_header/qvfiletool.h"

volatile sig_atomic_t g_bTerminate = 0;

namespace {

// The spooler's SIGTERM, and what a terminal or an operator sends: each
// ends the job in the same order.
constexpr int kTerminateSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kTerminateSignalCount = static_cast<int>(std::size(kTerminateSignals));

// Which of them the filter was started with ignored.  Those of a terminal
// then stay ignored (nohup's SIGHUP, a background job's SIGINT); the
// spooler's SIGTERM is always acted on.
bool g_abIgnoredAtStart[kTerminateSignalCount] = {};
bool g_bStartNoted = false;

void NoteSignalsAtStart() {
  if (g_bStartNoted) return;
  g_bStartNoted = true;
  for (int i = 0; i < kTerminateSignalCount; ++i) {
    struct sigaction current = {};
    g_abIgnoredAtStart[i] = kTerminateSignals[i] != SIGTERM && sigaction(kTerminateSignals[i], nullptr, &current) == 0 &&
                            current.sa_handler == SIG_IGN;
  }
}

// No SA_RESTART: a blocking read returns early so that the request is seen.
void InstallTerminateHandler() {
  NoteSignalsAtStart();
  struct sigaction action = {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int i = 0; i < kTerminateSignalCount; ++i) {
    if (!g_abIgnoredAtStart[i]) sigaction(kTerminateSignals[i], &action, nullptr);
  }
}

void PrintMessage(const char* pszPrefix, const char* pszText) {
  std::fprintf(stderr, "%s%s", pszPrefix, pszText);
}

// Everything the run holds, released on every way out.
void ReleaseJobMemory(PrintContext* pCtx) {
  if (pCtx != nullptr) ReleaseJpegPage(pCtx);
  FreeBandWorkMemory();
  ReleaseBandBuffers();
  ReleaseGrayMemory();
  RemoveSpoolFile();
}

// The termination request, acted on at a safe point while a sheet is open:
// form feed, end of job, flush, release; the filter then exits with 0.
void ShutDownOnTerminate(PrintContext* pCtx) {
  if (g_FunctionTable.pfnAbort != nullptr) g_FunctionTable.pfnAbort();
  if (g_FunctionTable.pfnEndJob != nullptr) g_FunctionTable.pfnEndJob();
  FlushOutput(pCtx);
  ReleaseJobMemory(pCtx);
}

}  // namespace

void OnTerminate(int /*nSignal*/) { g_bTerminate = 1; }

void IgnoreTerminateSignals() {
  // Pages from a caller: the caller's process owns its signals.
  if (PageSourceActive()) return;
  NoteSignalsAtStart();
  for (const int nSignal : kTerminateSignals) std::signal(nSignal, SIG_IGN);
}

int SheetNumber(int64_t nPageIndex, int nCopyCount, int nCopyIndex) {
  const int64_t nSheet = nPageIndex * int64_t{nCopyCount} + int64_t{nCopyIndex} + 1;
  return nSheet > INT_MAX ? INT_MAX : static_cast<int>(nSheet);
}

int16_t StartPage(JobInfo* pJob, int nSheetNumber, PageInfo* pPage) {
  // Pages from a caller: the caller's process owns its signals.
  if (!PageSourceActive()) InstallTerminateHandler();
  pPage->nBandIndex = 0;
  if (nSheetNumber == 1) {
    const int16_t nStatus = g_FunctionTable.pfnInitJob(pJob, pPage);
    if (nStatus != 0) {
      PrintMessage("ERROR: ", "Initializing printer for new job failed.\n");
      return nStatus;
    }
  }
  const int16_t nStatus = g_FunctionTable.pfnInitPage(pJob, pPage);
  if (nStatus != 0) {
    PrintMessage("ERROR: ", "Initializing the printer for new page failed.\n");
    return nStatus;
  }
  return 0;
}

int16_t EndPage(PageInfo* pPage) {
  const int16_t nStatus = g_FunctionTable.pfnEndPage(pPage);
  if (nStatus != 0) return nStatus;
  FlushOutput(pPage->pContext);
  IgnoreTerminateSignals();
  return 0;
}

int16_t PrintPages(JobInfo* pJob) {
  if (GetPrinterFamily() == 0) {
    PrintMessage("ERROR: ", "Unknown printer model.\n");
    return 1;
  }
  const int nTableStatus = SetFunctionTable();
  if (nTableStatus != 0) {
    PrintMessage("ERROR: ", "Setting function table failed!\n");
    return static_cast<int16_t>(nTableStatus);
  }
  ClearJobFailed();

  PageInfo page{};
  // The context is cleared: the fields no step writes start at zero.
  auto* pLayout = static_cast<PageLayout*>(std::calloc(1, sizeof(PageLayout)));
  auto* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  auto* pBand = static_cast<BandBuffer*>(std::calloc(1, sizeof(BandBuffer)));
  if (pLayout == nullptr || pCtx == nullptr || pBand == nullptr) {
    std::free(pLayout);
    std::free(pCtx);
    std::free(pBand);
    ClearFunctionTable();
    ReportError(9, nullptr);
    return 1;
  }
  page.pLayout = pLayout;
  page.pContext = pCtx;
  page.pBand = pBand;
  g_pJobContext = pCtx;

  int64_t nPages = 0;
  bool bTerminated = false;
  bool bStop = false;
  while (!bStop && !bTerminated) {
    const int nHeader = ReadNextPageHeader(pJob->pInput);
    if (TerminateRequested()) {
      bTerminated = true;
      break;
    }
    if (nHeader == 1) break;
    if (nHeader != 0) {
      ReportError(10, nullptr);
      break;
    }
    ++nPages;
    if (nPages == 1) {
      nCopyCount = pJob->nCopies;
      if (pJob->nCollate == 1 || pJob->nCopies <= 1) nCopyCount = 1;
    }
    const bool bSpooling = pJob->nCollate == 0 && nCopyCount > 1;
    for (nCopyIndex = 0; nCopyIndex < nCopyCount; ++nCopyIndex) {
      if (bSpooling && nCopyIndex == 0) {
        nSpoolFd = CreateSpoolFile(szSpoolPath, kSpoolPathBytes);
        if (nSpoolFd == -1) std::fprintf(stderr, "ERROR: Unable to create a temporay file\n");
      } else if (bSpooling) {
        if (nSpoolFd == -1) break;
        lseek(nSpoolFd, 0, SEEK_SET);
      }
      const int nSheet = SheetNumber(nPages - 1, nCopyCount, nCopyIndex);
      const int16_t nStart = StartPage(pJob, nSheet, &page);
      if (TerminateRequested()) {
        bTerminated = true;
        break;
      }
      if (nStart != 0) {
        bStop = true;
        break;
      }
      const int nStatus = ReadPageBands(pJob, &page);
      if (!TerminateRequested()) EndPage(&page);
      if (TerminateRequested()) {
        bTerminated = true;
        break;
      }
      if (bSpooling && nCopyIndex == nCopyCount - 1) RemoveSpoolFile();
      // Bytes that never reached the printer: no later sheet can make up
      // for them.
      if (nStatus != 0 || OutputFailed()) {
        bStop = true;
        break;
      }
    }
    // Copies skipped or the sequence stopped: the page's spool file goes.
    RemoveSpoolFile();
  }

  bool bOutputLost = false;
  if (bTerminated) {
    ShutDownOnTerminate(pCtx);
  } else {
    if (nPages > 0) {
      // The job trailer follows a job header only.
      if (pCtx->nJobStarted == 1) EndJob(pCtx);
      MEndJob_INK();
      pCtx->nPageBufFlags = 0;
      FlushOutput(pCtx);
      bOutputLost = OutputFailed();
    }
    ReleaseJobMemory(pCtx);
  }
  g_pJobContext = nullptr;
  std::free(pLayout);
  std::free(pCtx);
  std::free(pBand);
  ClearFunctionTable();
  if (bTerminated) return 0;
  if (nPages == 0) {
    PrintMessage("ERROR: ", "No pages found!\n");
    return 1;
  }
  // A job whose data did not all reach the printer was not printed.
  if (bOutputLost) {
    PrintMessage("ERROR: ", "Writing data to the printer failed!\n");
    return 1;
  }
  if (JobFailed()) return 1;
  PrintMessage("INFO: ", "The printer is ready to print.\n");
  return 0;
}
