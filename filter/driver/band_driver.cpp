// The band driver: ink extent, per-band mode set-up and the raster path.
#include "filter/driver/band_driver.h"

#include <cstdio>
#include <cstring>

#include "filter/color/tone_table.h"
#include "filter/device/mode_word.h"
#include "filter/driver/band_jpeg.h"
#include "filter/driver/band_memory.h"
#include "filter/driver/callbacks.h"
#include "filter/driver/ink_scan.h"
#include "filter/driver/page_loop.h"
#include "filter/driver/raster_input.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/select.h"
#include "filter/output/band_output.h"
#include "filter/output/commands.h"
#include "src_header/qvfiletool.h"

namespace {

// Bit of wBandFlags set when the scans find ink; the raster path reads nInkLeft and nInkRight only
// while it is set.
constexpr uint16_t kBandHasInk = 0x0001;

}  // namespace

int PageTailStart(const PrintContext* pCtx, const BandBuffer* pBand, HalftoneLineFn pfnLine) {
  const int nLines = pBand->nLines;
  if (pfnLine != DiffuseLine && pfnLine != DiffuseLineDouble) return nLines;
  // In reverse the bottom lines are walked first, and an earlier band has more lines after it, so
  // in both cases later lines still need the error rows.
  if (pCtx->bReverse != 0 || int32_t{pCtx->nBandIndex} != int32_t{pCtx->nBandCount} - 1) return nLines;
  if (pBand->nFormat != kBandFormatRgb || pBand->pLine == nullptr ||
      pBand->nStride < pBand->nWidth * 3)
    return nLines;
  const int nLeft = pCtx->nInkLeft, nRight = pCtx->nInkRight;
  // An empty or negative span must stop here, because the byte count below is unsigned and would
  // wrap.
  if (nLeft < 0 || nRight <= nLeft || nRight > pBand->nWidth) return nLines;
  const size_t nBytes = static_cast<size_t>(nRight - nLeft) * 3;
  const NonWhiteByteFn pfnFirstNonWhite = InkScanRoutines().pfnFirstNonWhite;
  int y = nLines;
  while (y > 0) {
    const uint8_t* pRow = pBand->pLine + static_cast<size_t>(y - 1) * static_cast<size_t>(pBand->nStride) +
                          static_cast<size_t>(nLeft) * 3;
    if (pfnFirstNonWhite(pRow, nBytes) < nBytes) break;
    --y;
  }
  return y;
}

// The scans look at every line but the last and every column but the last.
// The first inked column is the smallest first inked column of any line,
// so the lines are walked one after the other (in memory order) and each
// line only up to the best column found so far.
int FindInkLeft(PrintContext* pCtx, const BandBuffer* pBand) {
  const int nWidth = pBand->nWidth;
  int nBest = nWidth - 1;  // columns 0 .. nWidth - 2 are looked at
  const NonWhiteByteFn pfnFirstNonWhite = InkScanRoutines().pfnFirstNonWhite;
  for (int y = 0; y + 1 < pBand->nLines && nBest > 0; ++y) {
    const uint8_t* pRow = pBand->pData + static_cast<size_t>(y) * static_cast<size_t>(pBand->nStride);
    const size_t nBytes = static_cast<size_t>(nBest) * 3;
    const size_t nByte = pfnFirstNonWhite(pRow, nBytes);
    // Three bytes make a pixel, so byte 7 is column 2, and the following lines are searched only
    // in columns 0 and 1.
    if (nByte < nBytes) nBest = static_cast<int>(nByte / 3);
  }
  // nBest still at nWidth - 1 means that no ink was found; widths 0 and 1 skip the loop and end up
  // here too.
  if (nBest >= 0 && nBest < nWidth - 1) {
    pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags | kBandHasInk);
    return nBest;
  }
  pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags & ~kBandHasInk);
  return nWidth;
}

// Mirror of FindInkLeft: each line is searched only to the right of the best column so far. The
// result is one past the last inked column, so right minus left is the column count.
int FindInkRight(PrintContext* pCtx, const BandBuffer* pBand) {
  // With the width raised to 1 the loop condition is false from the start, which keeps the
  // unsigned byte count from going below zero.
  const int nWidth = pBand->nWidth < 2 ? 1 : pBand->nWidth;
  int nBest = -1;  // last inked column found so far
  const NonWhiteByteFn pfnLastNonWhite = InkScanRoutines().pfnLastNonWhite;
  for (int y = 0; y + 1 < pBand->nLines && nBest < nWidth - 2; ++y) {
    const uint8_t* pRow = pBand->pData + static_cast<size_t>(y) * static_cast<size_t>(pBand->nStride);
    const size_t nFrom = static_cast<size_t>(nBest + 1) * 3;
    // For width 10 and nBest 4, nFrom is 15 and 12 bytes remain, columns 5 to 8; a hit at byte 7
    // gives (15 + 7) / 3 = column 7.
    const size_t nBytes = static_cast<size_t>(nWidth - 1) * 3 - nFrom;
    const size_t nByte = pfnLastNonWhite(pRow + nFrom, nBytes);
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
  // Single-line chunks let WalkBandChunks hand over the lines from bottom to top.
  if (pCtx->bReverse != 0) return 1;
  return IsChunk4Mode(ModeLow(pCtx->wPrintMode)) ? 4 : 16;
}

// Chooses dither or diffusion for the band and rewrites the two-bit flag of wPrintMode to match,
// whatever ComputePrintMode had put there.
void BandModeSetup(PrintContext* pCtx, BandBuffer* pBand) {
  const uint16_t wMode12 = ModeLow(pCtx->wPrintMode);
  const bool bPlainLike = pCtx->nMediaState == 0 || pCtx->nMediaState == 12;
  uint8_t nScreen = pCtx->nHalfTone == 1 ? 1 : 2;
  // These cases force diffusion even when dither is set: colour mode 0x500 with nHalfTone 1
  // becomes 0x2500.
  if (Is1200Class(pCtx->wPrintMode) || IsMonoViaColor(pCtx->wPrintMode) || pCtx->nMediaState == 8 ||
      (bPlainLike && pCtx->bSlowDrying == 1) || (bPlainLike && pCtx->nPageSetMode != 0)) {
    nScreen = 2;
  }
  pCtx->nScreenMode = nScreen;
  pCtx->wPrintMode = static_cast<uint16_t>(pCtx->wPrintMode & ~kModeTwoBits);
  if (nScreen == 2 && !IsClass150(pCtx->wPrintMode)) {
    pCtx->wPrintMode = static_cast<uint16_t>(pCtx->wPrintMode | kModeTwoBits);
  }
  SendInkMode(pCtx);
  // After the page's first dot the routine and the error rows stay.
  if (pCtx->wPageDots != 0) return;
  SelectHalftone(pCtx);
  // The rows are sized in output dots: a 1000-pixel band needs 2000 at 0x500 and 4000 at 0x107.
  if (nScreen == 2) InitErrorRows(pCtx, pBand->nWidth * OutputDotsFactor(wMode12));
}

// Returns 0 when the band is done, 1 when the emitter fails and 2 on termination. Chunks without
// ink are emitted too, with nDots 0.
int WalkBandChunks(PrintContext* pCtx, BandBuffer* pBand, HalftoneLineFn pfnLine,
                   EmitBandFn pfnEmit) {
  const bool bInk = (pCtx->wBandFlags & kBandHasInk) != 0;
  const int nLines = pBand->nLines;
  int nChunk = BandChunkLines(pCtx);
  ClearHalftoneOut(pCtx);
  // White paper at the end of the page is not diffused: its lines make no
  // dot, and the error rows it would change are read by no later line (the
  // next page seeds them afresh); what lasts beyond the page moves on.
  const int nTail = bInk ? PageTailStart(pCtx, pBand, pfnLine) : nLines;
  for (int nRow = 0; nRow < nLines; nRow += nChunk) {
    if (TerminateRequested()) return 2;
    // The last chunk may be short: 40 lines in chunks of 16 go out as 16, 16 and 8.
    if (nChunk > nLines - nRow) nChunk = nLines - nRow;
    const int nFirst = pCtx->bReverse != 0 ? nLines - nRow - 1 : nRow;
    int nDots = 0;
    if (bInk && pfnLine != nullptr) {
      const int nColumns = pCtx->nInkRight - pCtx->nInkLeft;
      nDots = nFirst >= nTail ? DiffuseBlankLines(pCtx, nFirst, pBand, nChunk, pCtx->nInkLeft,
                                                  nColumns, pfnLine == DiffuseLineDouble)
                              : pfnLine(pCtx, nFirst, pBand->nWidth, pBand, nChunk,
                                        pCtx->nInkLeft, nColumns);
    }
    if (pfnEmit(pCtx, nChunk, pBand, nDots) != 0) return 1;
    pCtx->nBandCallState = 0;
    if (nDots != 0) {
      pCtx->wPageDots = static_cast<uint16_t>(pCtx->wPageDots | nDots);
      if (pCtx->nScreenMode == 1 && !Is1200Class(pCtx->wPrintMode)) ClearHalftoneOut(pCtx);
    }
  }
  if (int32_t{pCtx->nBandIndex} == int32_t{pCtx->nBandCount} - 1) {
    pCtx->nBandCallState = 2;
    // The flush passes no lines but a non-zero dot value. Its status is kept so that the call
    // state returns to 1 for the next page even when the flush fails.
    const int nFlush = pfnEmit(pCtx, 0, pBand, 1);
    pCtx->nBandCallState = 1;
    if (nFlush != 0) return 1;
  }
  return 0;
}

int SendBandRaster(PrintContext* pCtx, BandBuffer* pBand) {
  if (pCtx->nBandIndex == 0) {
    ResetBandOutput(pCtx);
    // Must precede BandModeSetup, which would otherwise see the previous page's dots and skip
    // choosing the routine and seeding the error rows.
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
  // The scans run only for RGB bands, so a band in another format would otherwise inherit this
  // band's ink flag.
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
    // On a blank band nInkRight keeps its old value; the raster path does not read it while the
    // flag is clear.
    if ((pCtx->wBandFlags & kBandHasInk) != 0) {
      pCtx->nInkRight = static_cast<int16_t>(FindInkRight(pCtx, pBand));
    }
  }
  const int nStatus = pCtx->bJpeg == 1 ? SendBandJpeg(pCtx, pBand) : SendBandRaster(pCtx, pBand);
  // Reached whether sending succeeded or failed, so the gray memory is released in both cases.
  ReleaseGrayMemory();
  return static_cast<int16_t>(nStatus != 0 ? 1 : 0);
}
