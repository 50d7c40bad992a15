// Band descriptor refresh, band counters, the job's stage and colour-file
// blocks, and the per-band work block.
#include "filter/driver/band_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/device/band_buffer.h"
#include "filter/device/job_setup.h"
#include "filter/device/mode_word.h"
#include "filter/halftone/diffusion.h"
#include "filter/output/pass_mode.h"
#include "src_header/qvfiletool.h"

namespace {

// The blocks and the records whose pointers into them must be cleared.
struct WorkMemory {
  uint8_t* pStageBlock;
  uint8_t* pColorFileBlock;
  // The page whose pointers FreeBandWorkMemory clears. It and its context must outlive the blocks,
  // because they are written to at release.
  PageInfo* pJobPage;
  uint8_t* pGrayBlock;
  PageInfo* pGrayPage;
};
// One set for the whole process: a new allocation first frees the block it replaces.
WorkMemory g_Work = {};

// 64 stays 64, 65 becomes 128.
constexpr size_t AlignUp(size_t n) { return (n + kStageAlign - 1) / kStageAlign * kStageAlign; }

}  // namespace

StageLayout ComputeStageLayout(uint16_t wPrintMode, int nPlanes, int32_t nPrintWidthDots,
                               int32_t nDpi) {
  const uint16_t wMode12 = ModeLow(wPrintMode);
  StageLayout layout{};
  layout.nPlaneBytes = IsWideMode(wMode12) ? kPlaneBufferBytes1200 : kPlaneBufferBytes;
  layout.nPlaneStep = AlignUp(layout.nPlaneBytes);
  int32_t nDots = MulDiv(nPrintWidthDots, nDpi, 600) * OutputDotsFactor(wMode12);
  if (nDots < 0) nDots = 0;
  layout.nErrorRowBytes = 6 * static_cast<size_t>(nDots) + 144;
  layout.nErrorRowStep = AlignUp(layout.nErrorRowBytes);
  layout.nToneOffset = static_cast<size_t>(nPlanes) * layout.nPlaneStep;
  layout.nHalftoneOffset = layout.nToneOffset + AlignUp(kToneTableBytes);
  layout.nErrorOffset = layout.nHalftoneOffset + AlignUp(kHalftoneStateBytes);
  layout.nCurveOffset = layout.nErrorOffset + 4 * layout.nErrorRowStep;
  layout.nTotal = layout.nCurveOffset + kCurveBufferBytes;
  return layout;
}

void UpdateBandCounters(PageInfo* pPage) {
  PrintContext* pCtx = pPage->pContext;
  BandBuffer* pBand = pPage->pBand;
  pCtx->bSwapAxes = 0;
  pCtx->nBandCount = static_cast<uint16_t>(pPage->nBandCount);
  pCtx->nBandIndex = pPage->nBandIndex;
  pCtx->nBandLines = pPage->nBandLines;
  pCtx->nLastBandLines = static_cast<uint16_t>(pPage->nLastBandLines);

  pBand->nWidth = pPage->nLineWidth;
  // With 5 bands, index 4 takes nLastBandLines and the others take nBandLines.
  const bool bLast = int32_t{pPage->nBandIndex} == int32_t{pPage->nBandCount} - 1;
  pBand->nLines = bLast ? pPage->nLastBandLines : pPage->nBandLines;
  pBand->nStride = pPage->nBytesPerLine16;
  pBand->nPixels = pBand->nLines * pBand->nWidth;
  // Both pointers start at pBandData, which InitGrayMemory sets, so a new band's data shows up
  // here only when this runs after that call.
  pBand->pData = pPage->pBandData;
  pBand->pLine = pPage->pBandData;
  pBand->nFormat = pPage->nInputFormat != 0 ? kBandFormatRgb : kBandFormatGray;
}

int InitGrayMemory(PageInfo* pPage, uint8_t* pBand) {
  pPage->pBandData = pBand;
  // Runs before the allocation, so that after a failure no pointer into the old block is left.
  ReleaseGrayMemory();
  uint8_t* pBlock = static_cast<uint8_t*>(std::calloc(1, kGrayMemoryBytes));
  if (pBlock == nullptr) return 0;
  g_Work.pGrayBlock = pBlock;
  g_Work.pGrayPage = pPage;
  pPage->pGrayMemory = pBlock;
  PrintContext* pCtx = pPage->pContext;
  // The three areas share one block; only its start may be freed.
  pCtx->pLineCodeBuf = pBlock + kLineCodeOffset;
  pCtx->pScratchLine = pBlock + kScratchLineOffset;
  pCtx->pHalftoneOut = pBlock + kHalftoneOutOffset;
  return 1;
}

void ReleaseGrayMemory() {
  if (g_Work.pGrayBlock == nullptr) return;
  std::free(g_Work.pGrayBlock);
  g_Work.pGrayBlock = nullptr;
  PageInfo* pPage = g_Work.pGrayPage;
  g_Work.pGrayPage = nullptr;
  if (pPage == nullptr) return;
  pPage->pGrayMemory = nullptr;
  if (PrintContext* pCtx = pPage->pContext; pCtx != nullptr) {
    pCtx->pLineCodeBuf = nullptr;
    pCtx->pScratchLine = nullptr;
    pCtx->pHalftoneOut = nullptr;
  }
}

int AllocBandWorkMemory(int nFamily, PageInfo* pPage) {
  if (nFamily == 0) {
    std::fprintf(stderr, "%s%s", "ERROR: ", "Unknown printer model.\n");
    return 1;
  }
  FreeBandWorkMemory();
  PrintContext* pCtx = pPage->pContext;
  int nPlanes = GetPassCount(pCtx);
  if (nPlanes < 1) nPlanes = 1;
  if (nPlanes > kMaxPlaneBuffers) nPlanes = kMaxPlaneBuffers;
  const StageLayout layout = ComputeStageLayout(pCtx->wPrintMode, nPlanes, pCtx->nPrintWidthDots,
                                                pCtx->nDpi);
  uint8_t* pStage = static_cast<uint8_t*>(std::calloc(1, layout.nTotal));
  uint8_t* pColor = static_cast<uint8_t*>(std::calloc(1, kColorFileBufferBytes));
  if (pStage == nullptr || pColor == nullptr) {
    // The stages must not run without their memory: the job ends here.
    std::free(pStage);
    std::free(pColor);
    return static_cast<int>(ReportError(9, nullptr));
  }
  g_Work.pStageBlock = pStage;
  g_Work.pColorFileBlock = pColor;
  g_Work.pJobPage = pPage;

  for (int i = 0; i < kMaxPlaneBuffers; ++i) {
    PlaneBuffer& buffer = pCtx->aPlaneBuffer[i];
    buffer.nSlots = 0;
    buffer.nSkipSlots = 0;
    if (i < nPlanes) {
      buffer.pStart = pStage + static_cast<size_t>(i) * layout.nPlaneStep;
      buffer.pEnd = buffer.pStart + layout.nPlaneBytes;
    } else {
      buffer.pStart = nullptr;
      buffer.pEnd = nullptr;
    }
    buffer.pWrite = buffer.pStart;
  }
  // The block comes cleared, which clears the halftone state and the error
  // rows as the stages expect.
  pCtx->pToneTable = pStage + layout.nToneOffset;
  pCtx->pHalftone = reinterpret_cast<HalftoneState*>(pStage + layout.nHalftoneOffset);
  int16_t* apRows[4];
  for (int i = 0; i < 4; ++i) {
    apRows[i] = reinterpret_cast<int16_t*>(pStage + layout.nErrorOffset +
                                           static_cast<size_t>(i) * layout.nErrorRowStep);
  }
  AttachErrorRows(pCtx, apRows);
  pCtx->pCurveBuffer = pStage + layout.nCurveOffset;
  pCtx->pColorFileBuffer = pColor;
  pPage->pLineWork = pColor;
  return 0;
}

void FreeBandWorkMemory() {
  PageInfo* const pHeld = g_Work.pJobPage;
  ReleaseErrorRows(pHeld != nullptr ? pHeld->pContext : nullptr);
  std::free(g_Work.pStageBlock);
  std::free(g_Work.pColorFileBlock);
  g_Work.pStageBlock = nullptr;
  g_Work.pColorFileBlock = nullptr;
  PageInfo* pPage = g_Work.pJobPage;
  g_Work.pJobPage = nullptr;
  if (pPage == nullptr) return;
  pPage->pLineWork = nullptr;
  PrintContext* pCtx = pPage->pContext;
  if (pCtx == nullptr) return;
  for (PlaneBuffer& buffer : pCtx->aPlaneBuffer) {
    buffer.pStart = nullptr;
    buffer.pWrite = nullptr;
    buffer.pEnd = nullptr;
  }
  pCtx->pToneTable = nullptr;
  pCtx->pHalftone = nullptr;
  pCtx->pCurveBuffer = nullptr;
  pCtx->pColorFileBuffer = nullptr;
}
