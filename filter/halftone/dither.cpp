// Ordered dither against the 128 x 128 threshold matrix.
#include "filter/halftone/dither.h"

#include <cstddef>

#include "filter/halftone/halftone_forms.h"
#include "filter/halftone/line_common.h"

// Each pixel is converted to four inks once, then each ink is compared with the matrix at t
// successive dots. The result is the OR of the output bytes of all planes, so zero means that no
// dot was set, or that a check at the top ended the call before anything was written.
int DitherLineReference(PrintContext* pCtx, int nFirstLine, int /*nBandWidth*/,
                        const BandBuffer* pBand, int nLines, int nFirstColumn, int nColumns) {
  HalftoneState* pState = pCtx->pHalftone;
  if (pState == nullptr) return 0;
  if (pCtx->nDotsPerByte != 8) return 0;
  LineSpan span;
  if (!ClampLineSpan(pCtx, pBand, nFirstLine, nLines, nFirstColumn, nColumns, 1, -1, &span))
    return 0;

  const int32_t t = pCtx->nDotRepeat;
  const int32_t nStride = pCtx->nPlaneStride;
  // Spans are counted in dots from here on. With t = 2, first column 5 and 4 columns, f is 10 and
  // nDots 8; the two dots skipped in byte 1 make nLineBytes (8 + 2 + 7) / 8 = 2.
  const int32_t f = span.nFirstColumn * t;
  const int32_t nDots = span.nColumns * t;
  const int32_t nLineBytes = (nDots + (f & 7) + 7) / 8;
  const bool bBlackOnly = pState->nPlaneMode == kPlaneModeBlackOnly;
  // The page line picks the matrix row, so bands and chunks join seamlessly.
  int32_t nRow = (static_cast<int32_t>(pCtx->nBandIndex) * pCtx->nBandLines + nFirstLine) & 127;
  PixelCache cache;
  InitPixelCache(&cache);
  int nResult = 0;

  for (int i = 0; i < span.nLines; ++i, nRow = (nRow + 1) & 127) {
    const uint8_t* pPix = pBand->pLine +
                          static_cast<ptrdiff_t>(nFirstLine + i) * pBand->nStride +
                          3 * static_cast<ptrdiff_t>(span.nFirstColumn);
    // Output lines count from i, not nFirstLine, so a call fills pHalftoneOut from its start; each
    // line takes four strides, in the order C, M, Y, K.
    uint8_t* pC = pCtx->pHalftoneOut + static_cast<ptrdiff_t>(i) * 4 * nStride;
    uint8_t* pM = pC + nStride;
    uint8_t* pY = pM + nStride;
    uint8_t* pK = pY + nStride;
    const uint8_t* pMatrix = DitherMatrix[nRow];
    uint32_t nC = 0, nM = 0, nY = 0, nK = 0;
    int32_t nByte = f / 8;
    // Starting the count at f & 7 leaves the bits before the first dot zero: for f = 10, six dots
    // fill the low bits of byte 1.
    int32_t nCount = f & 7;
    int32_t x = f;
    for (int32_t nCol = 0; nCol < span.nColumns; ++nCol, pPix += 3) {
      ConvertCached(pCtx, pPix, &cache, bBlackOnly, true);
      const int32_t nInkK = cache.anInk[kPlaneK];
      const int32_t nInkC = cache.anInk[kPlaneC];
      const int32_t nInkM = cache.anInk[kPlaneM];
      const int32_t nInkY = cache.anInk[kPlaneY];
      for (int32_t r = 0; r < t; ++r, ++x) {
        // x is the dot position in the whole line, which keeps the pattern continuous across
        // column chunks. The comparison is strict, so zero ink makes no dot even at threshold 0.
        const int32_t u = pMatrix[x & 127] * 4;
        nC = (nC << 1) | static_cast<uint32_t>(nInkC > u);
        nM = (nM << 1) | static_cast<uint32_t>(nInkM > u);
        nY = (nY << 1) | static_cast<uint32_t>(nInkY > u);
        nK = (nK << 1) | static_cast<uint32_t>(nInkK > u);
        if (++nCount == 8) {
          pC[nByte] = static_cast<uint8_t>(nC);
          pM[nByte] = static_cast<uint8_t>(nM);
          pY[nByte] = static_cast<uint8_t>(nY);
          pK[nByte] = static_cast<uint8_t>(nK);
          nC = nM = nY = nK = 0;
          ++nByte;
          nCount = 0;
        }
      }
    }
    // A partly filled last byte is moved up to the most significant end: three dots 101 become
    // 10100000. At a count of zero there is nothing left to store, and nByte already points past
    // the span.
    if (nCount > 0) {
      const int nShift = 8 - nCount;
      pC[nByte] = static_cast<uint8_t>(nC << nShift);
      pM[nByte] = static_cast<uint8_t>(nM << nShift);
      pY[nByte] = static_cast<uint8_t>(nY << nShift);
      pK[nByte] = static_cast<uint8_t>(nK << nShift);
    }
    // Where black is printed, the coloured dots under it are dropped.
    for (int32_t b = f / 8; b < f / 8 + nLineBytes; ++b) {
      // This needs the finished bytes, so it follows the store of the last partial one. Cyan
      // 11110000 under black 00111100 leaves 11000000.
      const uint8_t nBlack = pK[b];
      nResult |= pC[b] | pM[b] | pY[b] | nBlack;
      pC[b] = static_cast<uint8_t>(pC[b] & ~nBlack);
      pM[b] = static_cast<uint8_t>(pM[b] & ~nBlack);
      pY[b] = static_cast<uint8_t>(pY[b] & ~nBlack);
    }
  }
  return nResult;
}

int DitherLine(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
               int nLines, int nFirstColumn, int nColumns) {
  // Either branch gives the same dots; DitherFast itself goes back to the plain routine when a
  // span has more dots than its work arrays hold.
  if (HalftoneRoutines().bFastLines) {
    return DitherFast(pCtx, nFirstLine, nBandWidth, pBand, nLines, nFirstColumn, nColumns);
  }
  return DitherLineReference(pCtx, nFirstLine, nBandWidth, pBand, nLines, nFirstColumn, nColumns);
}
