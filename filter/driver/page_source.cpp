// Pages handed in by a caller instead of a PPM stream.
#include "filter/driver/page_source.h"

#include "filter/driver/page_loop.h"
#include "filter/driver/raster_input.h"

namespace {

const PageSource* g_pPageSource = nullptr;

// A cancelled job is ended the way a termination request ends it.
void NoteCancel() {
  if (g_pPageSource->pfnCancelled != nullptr && g_pPageSource->pfnCancelled(g_pPageSource->pData)) {
    g_bTerminate = 1;
  }
}

}  // namespace

bool PageSourceActive() { return g_pPageSource != nullptr; }

int ReadNextPageHeader(FILE* pInput) {
  if (g_pPageSource == nullptr) return ReadPpmHeader(pInput);
  NoteCancel();
  if (TerminateRequested()) return 1;
  const int nResult = g_pPageSource->pfnNextPage(g_pPageSource->pData);
  NoteCancel();
  return nResult;
}

size_t ReadRasterFromSource(uint8_t* pDest, size_t nSize) {
  const size_t nGot = g_pPageSource->pfnReadRaster(g_pPageSource->pData, pDest, nSize);
  NoteCancel();
  return nGot < nSize ? nGot : nSize;
}

int16_t PrintPagesFromSource(JobInfo* pJob, const PageSource* pSource) {
  g_bTerminate = 0;
  g_pPageSource = pSource;
  pJob->pInput = nullptr;
  const int16_t nStatus = PrintPages(pJob);
  g_pPageSource = nullptr;
  g_bTerminate = 0;
  return nStatus;
}
