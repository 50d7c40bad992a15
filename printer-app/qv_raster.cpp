// The raster callbacks: the page lines PAPPL delivers go to the filter's
// page loop, which runs in a thread of its own for the length of the job
// and takes them through a page source; our command stream goes to the
// printer's device.
#include "printer-app/qv_raster.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "filter/driver/entry.h"
#include "filter/driver/page_source.h"
#include "filter/output/writer.h"
#include "printer-app/qv_drivers.h"
#include "printer-app/qv_settings.h"

namespace {

// The filter stages keep their state in process-wide records: one job at a
// time prints, the others wait for it.
std::mutex g_PrintLock;

// Room for the lines between PAPPL's thread and the page loop.
constexpr size_t kRingBytes = size_t{4} << 20;

// One job between its start and end callbacks.
struct Bridge {
  // Guards the ring and the flags below that both threads use. The source geometry, pColumnMap,
  // pRow and nNextDstRow belong to the producer alone and are used outside it.
  std::mutex lock;
  std::condition_variable cvData;   // the page loop waits for lines or a page
  std::condition_variable cvSpace;  // the producer waits for room or the page's end

  uint8_t* pRing = nullptr;
  // Next byte to read. The next free byte is (nRingHead + nRingFill) % kRingBytes, so an empty and
  // a full ring stay distinct.
  size_t nRingHead = 0;
  size_t nRingFill = 0;

  bool bPageOpen = false;      // a page is offered (or being read)
  bool bPageTaken = false;     // the page loop has taken it
  bool bPageComplete = false;  // every line of the page is in the ring
  bool bJobEnded = false;      // no further page comes
  bool bConsumerDone = false;  // the page loop has returned
  size_t nPageLeft = 0;        // bytes of the page the loop has not read yet

  // Geometry of the page being delivered.
  int nSrcWidth = 0;
  int nSrcHeight = 0;
  int nSrcBits = 0;         // bits per pixel: 1, 8 or 24
  bool bSrcInverted = false;  // 0 = white (black_1, black_8)
  int nNextDstRow = 0;
  int* pColumnMap = nullptr;  // destination column -> source column
  uint8_t* pRow = nullptr;    // one destination line

  JobInfo job{};
  // Stays at failure until RunPageLoop stores the page loop's result.
  int16_t nStatus = 1;
  std::thread worker;
  FILE* pOut = nullptr;

  bool (*pfnCancelled)(void*) = nullptr;
  void* pCancelData = nullptr;
  // Once true it stays true for the job. Atomic because both threads test it, partly without the
  // lock.
  std::atomic<bool> bCancelled{false};
  std::atomic<int> nPagesOffered{0};
};

// Asks the hook until it first says yes, then wakes every waiter. It takes the lock itself, so
// callers must not hold it.
bool CheckCancelled(Bridge* pBridge) {
  if (!pBridge->bCancelled.load() && pBridge->pfnCancelled != nullptr && pBridge->pfnCancelled(pBridge->pCancelData)) {
    pBridge->bCancelled.store(true);
    // The flag is stored before the lock is taken, and the wake-ups happen under it: a waiter has
    // either seen the flag or is already asleep, so none misses the call.
    std::lock_guard<std::mutex> guard(pBridge->lock);
    pBridge->cvData.notify_all();
    pBridge->cvSpace.notify_all();
  }
  return pBridge->bCancelled.load();
}

// --- the page loop's side -------------------------------------------------

int SourceNextPage(void* pData) {
  auto* pBridge = static_cast<Bridge*>(pData);
  std::unique_lock<std::mutex> guard(pBridge->lock);
  // The page loop asks for the next page only when finished with the last, so this call is what
  // releases a page: StartBridgePage waits for bPageOpen to fall, and PushRow drops lines still
  // arriving.
  if (pBridge->bPageTaken) {
    // The previous page is done with: what is left of it is dropped.
    pBridge->bPageTaken = false;
    pBridge->bPageOpen = false;
    pBridge->nRingFill = 0;
    pBridge->nRingHead = 0;
    pBridge->cvSpace.notify_all();
  }
  pBridge->cvData.wait(guard, [pBridge] {
    return (pBridge->bPageOpen && !pBridge->bPageTaken) || pBridge->bJobEnded || pBridge->bCancelled.load();
  });
  // A page already offered is still handed out after the job has ended or been cancelled; 1 means
  // that none is waiting.
  if (!pBridge->bPageOpen || pBridge->bPageTaken) return 1;
  pBridge->bPageTaken = true;
  pBridge->nPageLeft = static_cast<size_t>(pBridge->job.nBytesPerLine) * static_cast<size_t>(pBridge->job.nImageHeight);
  return 0;
}

size_t SourceReadRaster(void* pData, uint8_t* pDest, size_t nSize) {
  auto* pBridge = static_cast<Bridge*>(pData);
  std::unique_lock<std::mutex> guard(pBridge->lock);
  size_t nDone = 0;
  // Blocks until nSize bytes are copied or the page runs out. A smaller result means the page's
  // end, or a cancelled job with an empty ring.
  while (nDone < nSize && pBridge->nPageLeft > 0) {
    pBridge->cvData.wait(guard, [pBridge] {
      return pBridge->nRingFill > 0 || pBridge->bPageComplete || pBridge->bCancelled.load();
    });
    if (pBridge->nRingFill == 0) break;
    size_t nTake = nSize - nDone;
    if (nTake > pBridge->nRingFill) nTake = pBridge->nRingFill;
    if (nTake > pBridge->nPageLeft) nTake = pBridge->nPageLeft;
    // A copy stops at the end of the ring and the loop carries on at its start. With nRingHead
    // 4194000 of 4194304 and 1000 bytes wanted and available, 304 are copied first, then 696 from
    // offset 0.
    if (nTake > kRingBytes - pBridge->nRingHead) nTake = kRingBytes - pBridge->nRingHead;
    std::memcpy(pDest + nDone, pBridge->pRing + pBridge->nRingHead, nTake);
    pBridge->nRingHead = (pBridge->nRingHead + nTake) % kRingBytes;
    pBridge->nRingFill -= nTake;
    pBridge->nPageLeft -= nTake;
    nDone += nTake;
    pBridge->cvSpace.notify_all();
  }
  return nDone;
}

// A job cancelled (or refused) before its first page has put nothing on the
// printer: it ends without a sheet to feed out.
bool SourceCancelled(void* pData) {
  auto* pBridge = static_cast<Bridge*>(pData);
  // The order of the two tests matters: the worker starts before pfnCancelled is set, but the hook
  // is in place before the first page is counted, so the page loop does not read it while it is
  // being written.
  return pBridge->nPagesOffered.load() > 0 && CheckCancelled(pBridge);
}

void RunPageLoop(Bridge* pBridge) {
  const PageSource source{pBridge, SourceNextPage, SourceReadRaster, SourceCancelled};
  const int16_t nStatus = PrintPagesFromSource(&pBridge->job, &source);
  std::lock_guard<std::mutex> guard(pBridge->lock);
  pBridge->nStatus = nStatus;
  // Set however the page loop came to return; without it a producer waiting for room or for the
  // page's end would hang.
  pBridge->bConsumerDone = true;
  pBridge->cvSpace.notify_all();
}

// --- the producer's side --------------------------------------------------

void PushRow(Bridge* pBridge, const uint8_t* pRow, size_t nBytes) {
  std::unique_lock<std::mutex> guard(pBridge->lock);
  size_t nDone = 0;
  while (nDone < nBytes) {
    pBridge->cvSpace.wait(guard, [pBridge] {
      return pBridge->nRingFill < kRingBytes || pBridge->bConsumerDone || !pBridge->bPageOpen ||
             pBridge->bCancelled.load();
    });
    // Lines nobody will read are dropped.
    if (pBridge->bConsumerDone || !pBridge->bPageOpen || pBridge->bCancelled.load()) return;
    // Mirrors the reader's wrap: with nRingHead 4194000 and nRingFill 100 the write position is
    // 4194100, so 204 bytes fit before the end and the rest of the row goes to offset 0.
    const size_t nTail = (pBridge->nRingHead + pBridge->nRingFill) % kRingBytes;
    size_t nPut = nBytes - nDone;
    if (nPut > kRingBytes - pBridge->nRingFill) nPut = kRingBytes - pBridge->nRingFill;
    if (nPut > kRingBytes - nTail) nPut = kRingBytes - nTail;
    std::memcpy(pBridge->pRing + nTail, pRow + nDone, nPut);
    pBridge->nRingFill += nPut;
    nDone += nPut;
    pBridge->cvData.notify_all();
  }
}

// One source line into the destination line: columns mapped to the
// filter's raster width, grey made RGB, "0 = white" spaces inverted.
void ConvertRow(Bridge* pBridge, const uint8_t* pLine) {
  const int nWidth = pBridge->job.nImageWidth;
  uint8_t* pOut = pBridge->pRow;
  for (int x = 0; x < nWidth; ++x) {
    const int nSrc = pBridge->pColumnMap[x];
    uint8_t r, g, b;
    if (nSrc < 0) {
      r = g = b = 0xFF;
    } else if (pBridge->nSrcBits == 24) {
      r = pLine[3 * nSrc];
      g = pLine[3 * nSrc + 1];
      b = pLine[3 * nSrc + 2];
    } else if (pBridge->nSrcBits == 8) {
      r = g = b = pLine[nSrc];
    } else {
      // Pixels are packed from the high bit down: pixel 10 is byte 1, mask 0x20.
      const bool bSet = (pLine[nSrc / 8] & (0x80 >> (nSrc % 8))) != 0;
      r = g = b = bSet ? 0xFF : 0x00;
    }
    // Turns ink values into light values: 0, no ink, becomes 255. QvStartPage sends 1-bit rasters
    // this way too, so a set bit ends as black.
    if (pBridge->bSrcInverted) {
      r = static_cast<uint8_t>(255 - r);
      g = static_cast<uint8_t>(255 - g);
      b = static_cast<uint8_t>(255 - b);
    }
    pOut[3 * x] = r;
    pOut[3 * x + 1] = g;
    pOut[3 * x + 2] = b;
  }
}

void ReleaseBridge(Bridge* pBridge) {
  // Works on a partly built bridge, as free accepts null. The worker must be joined or never
  // started, because destroying a joinable std::thread ends the process.
  std::free(pBridge->pRing);
  std::free(pBridge->pColumnMap);
  std::free(pBridge->pRow);
  delete pBridge;
}

// Makes the job's settings the filter's, computes the raster geometry and
// starts the page loop.  Holds the print lock until EndBridge.
Bridge* StartBridge(const RcInfo& rc, const char* pszPaperInfo, FILE* pOut) {
  auto* pBridge = new (std::nothrow) Bridge;
  if (pBridge == nullptr) return nullptr;
  pBridge->pRing = static_cast<uint8_t*>(std::malloc(kRingBytes));
  if (pBridge->pRing == nullptr) {
    ReleaseBridge(pBridge);
    return nullptr;
  }
  // Waits here while another job prints. From this point each failure has to unlock, and since
  // this is a std::mutex, EndBridge must run on the thread that called StartBridge.
  g_PrintLock.lock();
  // The stages read the settings store itself.
  std::memcpy(g_RcInfo.szModel, rc.szModel, sizeof g_RcInfo.szModel);
  std::memcpy(g_RcInfo.szPrinter, rc.szPrinter, sizeof g_RcInfo.szPrinter);
  // The records are copied one by one into the store's own array; copying the pParam pointer
  // instead would leave it pointing at QvStartJob's local array.
  for (int i = 0; i < kParamCount; ++i) g_RcInfo.pParam[i] = rc.pParam[i];
  pBridge->job.pszPaperInfoPath = pszPaperInfo;
  pBridge->job.pszRcPath = nullptr;
  if (SetJobParameters(&g_RcInfo, &pBridge->job) != 0) {
    g_PrintLock.unlock();
    ReleaseBridge(pBridge);
    return nullptr;
  }
  const int nWidth = pBridge->job.nImageWidth;
  pBridge->pColumnMap = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(nWidth)));
  pBridge->pRow = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pBridge->job.nBytesPerLine)));
  if (pBridge->pColumnMap == nullptr || pBridge->pRow == nullptr) {
    g_PrintLock.unlock();
    ReleaseBridge(pBridge);
    return nullptr;
  }
  pBridge->pOut = pOut;
  // The stream is chosen before the worker starts, so the page loop's first byte already goes
  // there. The failures above return before this, leaving the caller free to close pOut.
  SetOutputStream(pOut);
  pBridge->worker = std::thread(RunPageLoop, pBridge);
  return pBridge;
}

bool StartBridgePage(Bridge* pBridge, int nWidth, int nHeight, int nBits, bool bInverted) {
  std::unique_lock<std::mutex> guard(pBridge->lock);
  // Only one page is in the ring at a time. The previous one is released when the page loop asks
  // for the next, not when its last line was pushed.
  pBridge->cvSpace.wait(guard, [pBridge] { return !pBridge->bPageOpen || pBridge->bConsumerDone; });
  pBridge->nSrcWidth = nWidth;
  pBridge->nSrcHeight = nHeight;
  pBridge->nSrcBits = nBits;
  pBridge->bSrcInverted = bInverted;
  pBridge->nNextDstRow = 0;
  const int nDstWidth = pBridge->job.nImageWidth;
  for (int x = 0; x < nDstWidth; ++x) {
    // Each column takes the source column at x * nWidth / nDstWidth, rounded down: 3 source
    // columns over 7 give 0, 0, 0, 1, 1, 2, 2. The 64-bit product keeps large widths from
    // overflowing.
    pBridge->pColumnMap[x] =
        nWidth > 0 ? static_cast<int>(static_cast<int64_t>(x) * nWidth / nDstWidth) : -1;
  }
  if (pBridge->bConsumerDone) return false;
  pBridge->bPageOpen = true;
  pBridge->nPagesOffered.fetch_add(1);
  pBridge->bPageTaken = false;
  pBridge->bPageComplete = false;
  pBridge->nRingHead = 0;
  pBridge->nRingFill = 0;
  pBridge->cvData.notify_all();
  return true;
}

// Source line y: every destination line that maps to it.
void BridgeLine(Bridge* pBridge, unsigned y, const uint8_t* pLine) {
  const int nDstHeight = pBridge->job.nImageHeight;
  if (pBridge->nSrcHeight <= 0 || static_cast<int>(y) >= pBridge->nSrcHeight) return;
  const int64_t nEnd = (static_cast<int64_t>(y) + 1) * nDstHeight;
  const int nLast = static_cast<int>((nEnd + pBridge->nSrcHeight - 1) / pBridge->nSrcHeight);
  bool bConverted = false;
  while (pBridge->nNextDstRow < nLast && pBridge->nNextDstRow < nDstHeight) {
    if (!bConverted) ConvertRow(pBridge, pLine);
    bConverted = true;
    PushRow(pBridge, pBridge->pRow, static_cast<size_t>(pBridge->job.nBytesPerLine));
    ++pBridge->nNextDstRow;
  }
}

void EndBridgePage(Bridge* pBridge) {
  // Lines the document did not give are white.
  if (!pBridge->bCancelled.load() && pBridge->nNextDstRow < pBridge->job.nImageHeight) {
    // 0xFF in all three channels is white; the filling brings the page to the size SourceNextPage
    // counts on. A cancelled job skips it, as PushRow would drop the lines anyway.
    std::memset(pBridge->pRow, 0xFF, static_cast<size_t>(pBridge->job.nBytesPerLine));
    while (pBridge->nNextDstRow < pBridge->job.nImageHeight && !pBridge->bCancelled.load()) {
      PushRow(pBridge, pBridge->pRow, static_cast<size_t>(pBridge->job.nBytesPerLine));
      ++pBridge->nNextDstRow;
    }
  }
  std::lock_guard<std::mutex> guard(pBridge->lock);
  // Set last: SourceReadRaster takes it with an empty ring as the end of the page.
  pBridge->bPageComplete = true;
  pBridge->cvData.notify_all();
}

int16_t EndBridge(Bridge* pBridge) {
  {
    // The lock is held only for this block; the worker needs it to finish, so joining while
    // holding it would deadlock.
    std::lock_guard<std::mutex> guard(pBridge->lock);
    pBridge->bJobEnded = true;
    pBridge->cvData.notify_all();
  }
  // After the join no other thread uses the bridge, so nStatus is read without the lock. The
  // stream is flushed and given back before the print lock opens, or the next job's choice of
  // stream could be undone.
  pBridge->worker.join();
  if (pBridge->pOut != nullptr) std::fflush(pBridge->pOut);
  SetOutputStream(nullptr);
  g_PrintLock.unlock();
  const int16_t nStatus = pBridge->nStatus;
  ReleaseBridge(pBridge);
  return nStatus;
}

// --- PAPPL ------------------------------------------------------------

ssize_t DeviceWrite(void* pCookie, const char* pBuffer, size_t nSize) {
  const ssize_t nWritten = papplDeviceWrite(static_cast<pappl_device_t*>(pCookie), pBuffer, nSize);
  return nWritten < 0 ? -1 : nWritten;
}

bool JobCancelled(void* pData) { return papplJobIsCanceled(static_cast<pappl_job_t*>(pData)); }

struct PapplJob {
  Bridge* pBridge;
  FILE* pOut;
  unsigned nPages;
};

// A raw job in our own printer language goes to the printer unchanged.
bool PrintRawFile(pappl_job_t* pJob, pappl_pr_options_t* /*pOptions*/, pappl_device_t* pDevice) {
  FILE* pFile = std::fopen(papplJobGetFilename(pJob), "rb");
  if (pFile == nullptr) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Unable to open the print file.");
    return false;
  }
  char abBuffer[65536];
  size_t nRead = 0;
  bool bOk = true;
  while (bOk && !papplJobIsCanceled(pJob) && (nRead = std::fread(abBuffer, 1, sizeof abBuffer, pFile)) > 0) {
    bOk = papplDeviceWrite(pDevice, abBuffer, nRead) >= 0;
  }
  std::fclose(pFile);
  papplDeviceFlush(pDevice);
  return bOk;
}

}  // namespace

void QvSetRasterCallbacks(pappl_pr_driver_data_t* pData) {
  pData->printfile_cb = PrintRawFile;
  pData->rstartjob_cb = QvStartJob;
  pData->rstartpage_cb = QvStartPage;
  pData->rwriteline_cb = QvWriteLine;
  pData->rendpage_cb = QvEndPage;
  pData->rendjob_cb = QvEndJob;
  pData->format = "application/vnd.quivane-inkjet";
}

bool QvStartJob(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice) {
  pappl_printer_t* pPrinter = papplJobGetPrinter(pJob);
  const ModelRow* pModel = QvModelForDriver(papplPrinterGetDriverName(pPrinter));
  if (pModel == nullptr) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "The printer's driver is not one of ours.");
    return false;
  }
  ParamInfo aParam[kParamCount];
  RcInfo rc{};
  rc.pParam = aParam;
  if (!QvLoadModelSettings(*pModel, &rc, false)) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "The resource file of the %s cannot be read.", pModel->pszPrinter);
    papplJobSetMessage(pJob, "The printer's settings cannot be read.");
    return false;
  }
  if (!ApplyIppJob(&rc, QvPapers(), pOptions)) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Unsupported media size '%s'.", pOptions->media.size_name);
    papplJobSetMessage(pJob, "Unsupported media size.");
    return false;
  }
  papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Printing on %s, %s, %s, %s, %d %s.", GetParamItemByName("PaperType", &rc),
              GetParamItemByName("Media", &rc), GetParamItemByName("RResolution", &rc),
              GetParamItemByName("ColorOrMono", &rc), rc.pParam[kParamCopies].nValue,
              rc.pParam[kParamCopies].nValue == 1 ? "copy" : "copies");

  // No close function is given: closing the stream flushes it but leaves the device open, which
  // PAPPL owns.
  const cookie_io_functions_t io{nullptr, DeviceWrite, nullptr, nullptr};
  FILE* pOut = fopencookie(pDevice, "w", io);
  if (pOut == nullptr) return false;
  std::setvbuf(pOut, nullptr, _IOFBF, size_t{64} << 10);
  auto* pState = new (std::nothrow) PapplJob{nullptr, pOut, 0};
  Bridge* pBridge = pState != nullptr ? StartBridge(rc, QvPaperInfoPath(), pOut) : nullptr;
  if (pBridge == nullptr) {
    delete pState;
    std::fclose(pOut);
    papplJobSetMessage(pJob, "The job cannot be set up for this paper.");
    return false;
  }
  pBridge->pfnCancelled = JobCancelled;
  pBridge->pCancelData = pJob;
  pState->pBridge = pBridge;
  papplJobSetData(pJob, pState);
  return true;
}

bool QvStartPage(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* /*pDevice*/, unsigned nPage) {
  auto* pState = static_cast<PapplJob*>(papplJobGetData(pJob));
  if (pState == nullptr) return false;
  const cups_page_header2_t& header = pOptions->header;
  const unsigned nBits = header.cupsBitsPerPixel;
  const bool bSupported = header.cupsColorOrder == CUPS_ORDER_CHUNKED &&
                          ((nBits == 24 && header.cupsBitsPerColor == 8) ||
                           (nBits == 8 && header.cupsBitsPerColor == 8) || nBits == 1);
  if (!bSupported) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Unsupported raster: %u bits per pixel.", nBits);
    papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  // In K and 1-bit rasters 0 means no ink, so ConvertRow must invert; in sRGB and sGray 0 is black
  // already.
  const bool bInverted = header.cupsColorSpace == CUPS_CSPACE_K || nBits == 1;
  papplJobSetMessage(pJob, "Printing page %u.", nPage);
  pState->nPages = nPage;
  return StartBridgePage(pState->pBridge, static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight),
                         static_cast<int>(nBits), bInverted);
}

bool QvWriteLine(pappl_job_t* pJob, pappl_pr_options_t* /*pOptions*/, pappl_device_t* /*pDevice*/, unsigned y,
                 const unsigned char* pLine) {
  auto* pState = static_cast<PapplJob*>(papplJobGetData(pJob));
  if (pState == nullptr) return false;
  if (CheckCancelled(pState->pBridge)) return true;
  BridgeLine(pState->pBridge, y, pLine);
  return true;
}

bool QvEndPage(pappl_job_t* pJob, pappl_pr_options_t* /*pOptions*/, pappl_device_t* /*pDevice*/,
               unsigned /*nPage*/) {
  auto* pState = static_cast<PapplJob*>(papplJobGetData(pJob));
  if (pState == nullptr) return false;
  // Checked first so that EndBridgePage skips the white filling of a job just cancelled.
  CheckCancelled(pState->pBridge);
  EndBridgePage(pState->pBridge);
  return true;
}

bool QvEndJob(pappl_job_t* pJob, pappl_pr_options_t* /*pOptions*/, pappl_device_t* pDevice) {
  auto* pState = static_cast<PapplJob*>(papplJobGetData(pJob));
  if (pState == nullptr) return false;
  papplJobSetData(pJob, nullptr);
  // Asked before EndBridge, which deletes the bridge. The stream is closed after it, when the page
  // loop can write no more; fclose sends the last buffered bytes and its result shows whether that
  // failed.
  const bool bCancelled = CheckCancelled(pState->pBridge);
  const int16_t nStatus = EndBridge(pState->pBridge);
  const bool bWriteOk = std::fclose(pState->pOut) == 0;
  papplDeviceFlush(pDevice);
  delete pState;
  if (bCancelled) {
    papplJobSetMessage(pJob, "Cancelled; the sheet was ended cleanly.");
    return true;
  }
  if (nStatus != 0 || !bWriteOk) {
    papplJobSetMessage(pJob, "Printing failed.");
    return false;
  }
  papplJobSetMessage(pJob, "Printed.");
  return true;
}

int QvPrintRasterJob(const RcInfo& rc, const char* pszPaperInfo, const QvRasterPage* pPages, int nPages, FILE* pOut,
                     const QvJobHooks* pHooks) {
  Bridge* pBridge = StartBridge(rc, pszPaperInfo, pOut);
  if (pBridge == nullptr) return 1;
  if (pHooks != nullptr) {
    pBridge->pfnCancelled = pHooks->pfnCancelled;
    pBridge->pCancelData = pHooks->pData;
  }
  for (int i = 0; i < nPages; ++i) {
    const QvRasterPage& page = pPages[i];
    if (CheckCancelled(pBridge)) break;
    // Three channels give 24 bits and one gives 8, the values ConvertRow tells apart; nothing is
    // inverted, so 0 is black in these pages.
    if (!StartBridgePage(pBridge, page.nWidth, page.nHeight, page.nChannels * 8, false)) break;
    const size_t nStride = static_cast<size_t>(page.nWidth) * static_cast<size_t>(page.nChannels);
    for (int y = 0; y < page.nHeight; ++y) {
      if (CheckCancelled(pBridge)) break;
      BridgeLine(pBridge, static_cast<unsigned>(y), page.pPixels + nStride * static_cast<size_t>(y));
    }
    EndBridgePage(pBridge);
  }
  return EndBridge(pBridge);
}
