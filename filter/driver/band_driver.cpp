// The band driver: ink extent, per-band mode set-up and the raster path.
#include "filter/driver/band_driver.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "filter/color/tone_table.h"
#include "filter/driver/band_jpeg.h"
#include "filter/driver/band_memory.h"
#include "filter/driver/callbacks.h"
#include "filter/driver/page_loop.h"
#include "filter/driver/raster_input.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/select.h"
#include "filter/output/band_output.h"
#include "filter/output/commands.h"
#include "src_header/qvfiletool.h"

namespace {

constexpr uint16_t kBandHasInk = 0x0001;
constexpr uint16_t kDiffusionBit = 0x2000;

// Index of the first byte that is not 0xFF, or nBytes.
size_t FirstNonWhiteByte(const uint8_t* pBytes, size_t nBytes) {
  size_t i = 0;
  for (; i + 8 <= nBytes; i += 8) {
    uint64_t nWord;
    std::memcpy(&nWord, pBytes + i, sizeof(nWord));
    if (nWord != ~uint64_t{0}) break;
  }
  for (; i < nBytes; ++i) {
    if (pBytes[i] != 0xFF) return i;
  }
  return nBytes;
}

// Index of the last byte that is not 0xFF, or nBytes when all are white.
size_t LastNonWhiteByte(const uint8_t* pBytes, size_t nBytes) {
  size_t i = nBytes;
  for (; i >= 8; i -= 8) {
    uint64_t nWord;
    std::memcpy(&nWord, pBytes + i - 8, sizeof(nWord));
    if (nWord != ~uint64_t{0}) break;
  }
  while (i > 0) {
    --i;
    if (pBytes[i] != 0xFF) return i;
  }
  return nBytes;
}

bool IsChunk4Mode(uint16_t wMode12) {
  for (uint16_t w : {1280, 1288, 1296, 1304, 1312, 1536, 1552, 1568, 1792, 1808, 1824}) {
    if (w == wMode12) return true;
  }
  return false;
}

}  // namespace

// The scans look at every line but the last and every column but the last.
// The first inked column is the smallest first inked column of any line,
// so the lines are walked one after the other (in memory order) and each
// line only up to the best column found so far.
int FindInkLeft(PrintContext* pCtx, const BandBuffer* pBand) {
  const int nWidth = pBand->nWidth;
  int nBest = nWidth - 1;  // columns 0 .. nWidth - 2 are looked at
  for (int y = 0; y + 1 < pBand->nLines && nBest > 0; ++y) {
    const uint8_t* pRow = pBand->pData + static_cast<size_t>(y) * static_cast<size_t>(pBand->nStride);
    const size_t nBytes = static_cast<size_t>(nBest) * 3;
    const size_t nByte = FirstNonWhiteByte(pRow, nBytes);
    if (nByte < nBytes) nBest = static_cast<int>(nByte / 3);
  }
  if (nBest >= 0 && nBest < nWidth - 1) {
    pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags | kBandHasInk);
    return nBest;
  }
  pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags & ~kBandHasInk);
  return nWidth;
}

int FindInkRight(PrintContext* pCtx, const BandBuffer* pBand) {
  const int nWidth = pBand->nWidth < 2 ? 1 : pBand->nWidth;
  int nBest = -1;  // last inked column found so far
  for (int y = 0; y + 1 < pBand->nLines && nBest < nWidth - 2; ++y) {
    const uint8_t* pRow = pBand->pData + static_cast<size_t>(y) * static_cast<size_t>(pBand->nStride);
    const size_t nFrom = static_cast<size_t>(nBest + 1) * 3;
    const size_t nBytes = static_cast<size_t>(nWidth - 1) * 3 - nFrom;
    const size_t nByte = LastNonWhiteByte(pRow + nFrom, nBytes);
    if (nByte < nBytes) nBest = static_cast<int>((nFrom + nByte) / 3);
  }
  if (nBest >= 0) {
    pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags | kBandHasInk);
    return nBest + 1;
  }
  pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags & ~kBandHasInk);
  return 0;
}

void ClearHalftoneOut(PrintContext* pCtx) {
  if (pCtx->pHalftoneOut != nullptr) std::memset(pCtx->pHalftoneOut, 0, kHalftoneOutBytes);
}

int BandChunkLines(const PrintContext* pCtx) {
  if (pCtx->bReverse != 0) return 1;
  return IsChunk4Mode(static_cast<uint16_t>(pCtx->wPrintMode & 0xFFF)) ? 4 : 16;
}

void BandModeSetup(PrintContext* pCtx, BandBuffer* pBand) {
  const uint16_t wMode12 = static_cast<uint16_t>(pCtx->wPrintMode & 0xFFF);
  const bool bPlainLike = pCtx->nMediaState == 0 || pCtx->nMediaState == 12;
  uint8_t nScreen = pCtx->nHalfTone == 1 ? 1 : 2;
  if (wMode12 > 0x4FF || (pCtx->wPrintMode & 0x5000) == 0x5000 || pCtx->nMediaState == 8 ||
      (bPlainLike && pCtx->bSlowDrying == 1) || (bPlainLike && pCtx->nPageSetMode != 0)) {
    nScreen = 2;
  }
  pCtx->nScreenMode = nScreen;
  pCtx->wPrintMode = static_cast<uint16_t>(pCtx->wPrintMode & ~kDiffusionBit);
  if (nScreen == 2 && (pCtx->wPrintMode & 0xF00) != 0x100) {
    pCtx->wPrintMode = static_cast<uint16_t>(pCtx->wPrintMode | kDiffusionBit);
  }
  SendInkMode(pCtx);
  // After the page's first dot the routine and the error rows stay.
  if (pCtx->wPageDots != 0) return;
  SelectHalftone(pCtx);
  if (nScreen == 2) InitErrorRows(pCtx, pBand->nWidth * OutputDotsFactor(wMode12));
}

int WalkBandChunks(PrintContext* pCtx, BandBuffer* pBand, HalftoneLineFn pfnLine,
                   EmitBandFn pfnEmit) {
  const bool bInk = (pCtx->wBandFlags & kBandHasInk) != 0;
  const int nLines = pBand->nLines;
  int nChunk = BandChunkLines(pCtx);
  ClearHalftoneOut(pCtx);
  for (int nRow = 0; nRow < nLines; nRow += nChunk) {
    if (TerminateRequested()) return 2;
    if (nChunk > nLines - nRow) nChunk = nLines - nRow;
    const int nFirst = pCtx->bReverse != 0 ? nLines - nRow - 1 : nRow;
    int nDots = 0;
    if (bInk && pfnLine != nullptr) {
      nDots = pfnLine(pCtx, nFirst, pBand->nWidth, pBand, nChunk, pCtx->nInkLeft,
                      pCtx->nInkRight - pCtx->nInkLeft);
    }
    if (pfnEmit(pCtx, nChunk, pBand, nDots) != 0) return 1;
    pCtx->nBandCallState = 0;
    if (nDots != 0) {
      pCtx->wPageDots = static_cast<uint16_t>(pCtx->wPageDots | nDots);
      if (pCtx->nScreenMode == 1 && (pCtx->wPrintMode & 0xF00) <= 0x400) ClearHalftoneOut(pCtx);
    }
  }
  if (int32_t{pCtx->nBandIndex} == int32_t{pCtx->nBandCount} - 1) {
    pCtx->nBandCallState = 2;
    const int nFlush = pfnEmit(pCtx, 0, pBand, 1);
    pCtx->nBandCallState = 1;
    if (nFlush != 0) return 1;
  }
  return 0;
}

int SendBandRaster(PrintContext* pCtx, BandBuffer* pBand) {
  if (pCtx->nBandIndex == 0) {
    ResetBandOutput(pCtx);
    pCtx->wPageDots = 0;
  }
  if ((pCtx->wBandFlags & kBandHasInk) != 0) ClearHalftoneOut(pCtx);
  BandModeSetup(pCtx, pBand);
  UpdateColorTables(pCtx);
  const int nStatus = WalkBandChunks(pCtx, pBand, pCtx->pfnHalftoneLine, EmitBand);
  if (nStatus == 1) {
    std::fprintf(stderr, "%s%s", "ERROR: ",
                 "Raster data does not fit the print buffer; the page is stopped.\n");
    MarkJobFailed();
    return 1;
  }
  if (nStatus != 0) return 0;  // termination: the page loop shuts down
  pCtx->wBandFlags = 0;
  if (pCtx->wPageDots == 0) pCtx->nLutVariant = 0;
  return 0;
}

int16_t MSendBandData_INK(JobInfo* /*pJob*/, PageInfo* pPage) {
  if (InitGrayMemory(pPage, pBandData) == 0) {
    std::fprintf(stderr, "DEBUG:   MSendBandData_INK() InitGrayMemory\n");
    ReportError(9, nullptr);
    MarkJobFailed();
    return 1;
  }
  UpdateBandCounters(pPage);
  PrintContext* pCtx = pPage->pContext;
  BandBuffer* pBand = pPage->pBand;
  if (pBand->nFormat == kBandFormatRgb) {
    pCtx->nInkLeft = static_cast<int16_t>(FindInkLeft(pCtx, pBand));
    if ((pCtx->wBandFlags & kBandHasInk) != 0) {
      pCtx->nInkRight = static_cast<int16_t>(FindInkRight(pCtx, pBand));
    }
  }
  const int nStatus = pCtx->bJpeg == 1 ? SendBandJpeg(pCtx, pBand) : SendBandRaster(pCtx, pBand);
  ReleaseGrayMemory();
  return static_cast<int16_t>(nStatus != 0 ? 1 : 0);
}
