// The device callbacks of the inkjet family and their table.
#include "filter/driver/callbacks.h"

#include <cstdio>

#include "filter/device/job_setup.h"
#include "filter/driver/band_driver.h"
#include "filter/driver/band_memory.h"
#include "filter/driver/page_loop.h"
#include "filter/output/commands.h"
#include "filter/output/writer.h"
#include "src_header/qvfiletool.h"

int nPrinterFamily = 0;
FunctionTable g_FunctionTable = {};
PrintContext* g_pJobContext = nullptr;

namespace {

bool g_bJobFailed = false;
constexpr size_t kColorDirBytes = 256;
char g_szColorDir[kColorDirBytes] = {};

constexpr uint8_t kFormFeed = 0x0C;

// The model's folder of colour-matching files, or null without a model.
const char* ColorDirForModel(const char* pszModel) {
  if (pszModel == nullptr || pszModel[0] == '\0') return nullptr;
  const int nWritten = std::snprintf(g_szColorDir, kColorDirBytes, "%s%s/inf/", QV_DATA_DIR, pszModel);
  if (nWritten < 0 || static_cast<size_t>(nWritten) >= kColorDirBytes) return nullptr;
  return g_szColorDir;
}

// The form feed goes through the writer, to standard output.
bool WriteFormFeed(PrintContext* pCtx) {
  if (pCtx == nullptr) return std::fputc(kFormFeed, stdout) != EOF;
  return WriteOutput(pCtx, &kFormFeed, 1);
}

}  // namespace

void MarkJobFailed() { g_bJobFailed = true; }
bool JobFailed() { return g_bJobFailed; }
void ClearJobFailed() { g_bJobFailed = false; }

int GetPrinterFamily() {
  nPrinterFamily = kInkjetFamily;
  return 1;
}

int SetFunctionTable() {
  if (nPrinterFamily != kInkjetFamily) return 1;
  g_FunctionTable.pfnInitJob = MInitJob_INK;
  g_FunctionTable.pfnEndJob = MEndJob_INK;
  g_FunctionTable.pfnInitPage = MInitPage_INK;
  g_FunctionTable.pfnEndPage = MEndPage_INK;
  g_FunctionTable.pfnAbort = MAbort_INK;
  g_FunctionTable.pfnSendBand = MSendBandData_INK;
  return 0;
}

void ClearFunctionTable() { g_FunctionTable = FunctionTable{}; }

int16_t MInitJob_INK(JobInfo* pJob, PageInfo* pPage) {
  PrintContext* pCtx = pPage->pContext;
  SetPageLayout(pJob, pPage);
  SetupJob(pPage);
  pCtx->pszColorDir = ColorDirForModel(g_RcInfo.szModel);
  SetPageBuffering(pCtx);
  AllocPageBuffer(pCtx);
  // The work memory is taken before anything is written, so a job that
  // cannot get it leaves the printer stream empty.
  const int nStatus = AllocBandWorkMemory(nPrinterFamily, pPage);
  if (nStatus != 0) {
    pCtx->nJobStarted = 0;
    MarkJobFailed();
    return static_cast<int16_t>(nStatus);
  }
  SendJobHeader(pCtx, pCtx->bJpeg == 1);
  return 0;
}

int16_t MEndJob_INK() {
  if (g_pJobContext != nullptr) FreePageBuffer(g_pJobContext);
  return 0;
}

int16_t MInitPage_INK(JobInfo* /*pJob*/, PageInfo* pPage) {
  PrintContext* pCtx = pPage->pContext;
  if ((pCtx->nPageBufFlags & kPageBufOn) != 0) {
    if ((pCtx->nPageBufFlags & kPageBufFirstPending) != 0) {
      pCtx->nPageBufFlags = static_cast<uint8_t>(pCtx->nPageBufFlags & ~kPageBufFirstPending);
    } else {
      FlushPageBuffer(pCtx);
      FlushOutput(pCtx);
    }
    ComputePageBufStart(pCtx);
  }
  UpdateBandCounters(pPage);
  if (pCtx->bJpeg == 1) {
    SendPageHeader(pCtx, pPage->pBand);
  } else {
    SendPageHeader(pCtx);
  }
  return 0;
}

int16_t MEndPage_INK(PageInfo* pPage) {
  PrintContext* pCtx = pPage->pContext;
  if ((pCtx->nPageBufFlags & kPageBufCollecting) != 0) {
    // The page end waits in the page buffer with the held-back tail: the
    // 16-bit value 12, low byte first.
    constexpr uint8_t abPageEnd[2] = {kFormFeed, 0x00};
    WriteOutput(pCtx, abPageEnd, sizeof(abPageEnd));
  } else if (pCtx->bJpeg == 1) {
    SendJpegPageEnd(pCtx);
  } else if (!WriteFormFeed(pCtx)) {
    return 1;
  }
  if ((pCtx->nPageBufFlags & kPageBufOn) == 0) FlushOutput(pCtx);
  return 0;
}

int16_t MAbort_INK() {
  PrintContext* pCtx = g_pJobContext;
  // The form feed ends the sheet on the printer, whatever was held back.
  if (pCtx != nullptr) {
    pCtx->nPageBufFlags = static_cast<uint8_t>(pCtx->nPageBufFlags & ~kPageBufCollecting);
  }
  std::clearerr(stdout);
  const bool bWritten = WriteFormFeed(pCtx);
  if (pCtx != nullptr) {
    FlushOutput(pCtx);
  } else {
    std::fflush(stdout);
  }
  IgnoreTerminateSignals();
  return bWritten ? 0 : 1;
}
