// Pieces shared by the halftone line routines: the conversion cache and the
// checks that keep a call inside the band, the error rows and the output area.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "filter/color/convert_pixel.h"
#include "filter/color/ink_curves.h"
#include "filter/device/band_buffer.h"
#include "filter/device/print_context.h"

// Last RGB value converted in this call and its ink amounts in plane order
// K, C, M, Y, each 0..1023.  It starts as white with no ink, so a white
// first pixel is never converted.
struct PixelCache {
  uint8_t abRgb[3];
  int16_t anInk[4];
};

inline void InitPixelCache(PixelCache* pCache) {
  pCache->abRgb[0] = pCache->abRgb[1] = pCache->abRgb[2] = 255;
  pCache->anInk[0] = pCache->anInk[1] = pCache->anInk[2] = pCache->anInk[3] = 0;
}

inline int16_t ClampInkAmount(int32_t nValue) {
  return static_cast<int16_t>(nValue < 0 ? 0 : (nValue > 1023 ? 1023 : nValue));
}

// Ink amounts of one pixel in plane order K, C, M, Y.  Out-of-range results
// of the colour tables are clamped so they index the 1024-entry tables of
// the pixel routines safely.
inline void ConvertInk(PrintContext* pCtx, const uint8_t* pRgb, bool bBlackOnly, bool bDither,
                       int16_t* pInk) {
  CmykValue conv;
  ConvertPixel(pRgb, &conv, pCtx);
  if (bBlackOnly) {
    const int nGray = conv.nK > 255 ? 255 : conv.nK;
    pInk[0] = pCtx->pGrayCurve != nullptr ? ClampInkAmount(pCtx->pGrayCurve[nGray]) : 0;
    pInk[1] = pInk[2] = pInk[3] = 0;
    return;
  }
  CmykValue ink;
  if (bDither)
    ApplyInkCurvesDither(&conv, &ink, pCtx);
  else
    ApplyInkCurves(&conv, &ink, pCtx);
  pInk[0] = ClampInkAmount(ink.nK);
  pInk[1] = ClampInkAmount(ink.nC);
  pInk[2] = ClampInkAmount(ink.nM);
  pInk[3] = ClampInkAmount(ink.nY);
}

// Converts the pixel when it differs from the cached one.
inline void ConvertCached(PrintContext* pCtx, const uint8_t* pRgb, PixelCache* pCache,
                          bool bBlackOnly, bool bDither) {
  if (pRgb[0] == pCache->abRgb[0] && pRgb[1] == pCache->abRgb[1] && pRgb[2] == pCache->abRgb[2])
    return;
  std::memcpy(pCache->abRgb, pRgb, 3);
  ConvertInk(pCtx, pRgb, bBlackOnly, bDither, pCache->anInk);
}

// The part of a line-routine call that can be carried out.  The band driver
// keeps to the contract (asserted); a caller that does not gets its call cut
// to what fits rather than a write outside the buffers.
struct LineSpan {
  int nLines;
  int nFirstColumn;
  int nColumns;
};

// nOutPerLine: output lines made per input line; nDotLimit: dots per line
// that other buffers (the error rows) can take, or a negative value for none.
inline bool ClampLineSpan(const PrintContext* pCtx, const BandBuffer* pBand, int nFirstLine,
                          int nLines, int nFirstColumn, int nColumns, int nOutPerLine,
                          int32_t nDotLimit, LineSpan* pSpan) {
  assert(pBand != nullptr && pCtx->pHalftoneOut != nullptr);
  if (pBand == nullptr || pBand->pLine == nullptr || pCtx->pHalftoneOut == nullptr ||
      pCtx->pHalftone == nullptr)
    return false;
  const int32_t nStride = pCtx->nPlaneStride;
  const int32_t nRepeat = pCtx->nDotRepeat;
  if (nStride <= 0 || nStride > kHalftoneOutBytes / 4 || nRepeat <= 0 || pCtx->nDotsPerByte <= 0 ||
      pCtx->nDotsPerByte > 8 || nOutPerLine <= 0)
    return false;
  assert(nFirstLine >= 0 && nFirstColumn >= 0 && nLines >= 0 && nColumns >= 0);
  assert(nFirstLine + nLines <= pBand->nLines);
  assert(nFirstColumn + nColumns <= pBand->nWidth);
  if (nFirstLine < 0 || nFirstColumn < 0 || nLines <= 0 || nColumns <= 0) return false;
  if (pBand->nStride < pBand->nWidth * 3) return false;

  // Lines: within the band and within the output area.
  const int32_t nOutLines = kHalftoneOutBytes / (4 * nStride);
  const int32_t nMaxLines = nOutLines / nOutPerLine;
  assert(nLines <= nMaxLines);
  if (nFirstLine >= pBand->nLines) return false;
  int32_t nUse = nLines;
  if (nUse > pBand->nLines - nFirstLine) nUse = pBand->nLines - nFirstLine;
  if (nUse > nMaxLines) nUse = nMaxLines;

  // Columns: within the band, the output plane line and the error rows.
  int32_t nEnd = static_cast<int32_t>(nFirstColumn) + nColumns;
  if (nEnd > pBand->nWidth) nEnd = pBand->nWidth;
  // (The error rows follow the printable width, which a raster may exceed:
  // the dots past them are left out, not asserted.)
  int32_t nDots = nStride * pCtx->nDotsPerByte;
  assert(nEnd * nRepeat <= nDots);
  if (nDotLimit >= 0 && nDotLimit < nDots) nDots = nDotLimit;
  if (nEnd > nDots / nRepeat) nEnd = nDots / nRepeat;
  if (nEnd <= nFirstColumn || nUse <= 0) return false;

  pSpan->nLines = static_cast<int>(nUse);
  pSpan->nFirstColumn = nFirstColumn;
  pSpan->nColumns = static_cast<int>(nEnd - nFirstColumn);
  return true;
}

// The span of a diffusion call (bDouble: two output lines a line), or
// false where the diffusion line routines do nothing: no state, pixel
// routines or error rows, a dot width that does not fill a byte, or
// nothing of the call inside the band, the output area and the rows.
inline bool DiffusionCallSpan(const PrintContext* pCtx, const BandBuffer* pBand, int nFirstLine,
                              int nLines, int nFirstColumn, int nColumns, bool bDouble,
                              LineSpan* pSpan) {
  const HalftoneState* pState = pCtx->pHalftone;
  if (pState == nullptr || pCtx->pfnPixelForward == nullptr || pCtx->pfnPixelBackward == nullptr)
    return false;
  if (pCtx->pErrorC == nullptr || pCtx->pErrorM == nullptr || pCtx->pErrorY == nullptr ||
      pCtx->pErrorK == nullptr)
    return false;
  const int32_t nBits = pCtx->nBitsPerDot, nPerByte = pCtx->nDotsPerByte;
  if (nBits <= 0 || nBits > 8 || nPerByte <= 0 || nPerByte > 8 || nBits * nPerByte != 8) return false;
  return ClampLineSpan(pCtx, pBand, nFirstLine, nLines, nFirstColumn, nColumns, bDouble ? 2 : 1,
                       pState->nErrorRowDots, pSpan);
}
