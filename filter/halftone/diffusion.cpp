// Serpentine error diffusion: error rows, pixel routines and line routines.
#include "filter/halftone/diffusion.h"

#include <cstddef>

#include "filter/device/mode_word.h"
#include "filter/halftone/halftone_forms.h"
#include "filter/halftone/line_common.h"

namespace {

// Gives the lowest error a dot may carry, indexed by ink amount 0 to 1023. The two branches meet
// without a jump: n = 3 gives -416, and n = 4 gives -(416 + 3450 / 1023) = -419. Adding 1022
// before the division rounds up, so n = 1023 ends exactly at -1023.
constexpr std::array<int16_t, 1024> MakeErrorFloor() {
  std::array<int16_t, 1024> a{};
  for (int32_t n = 0; n < 1024; ++n) {
    // -320 - 32a below 4, then -ceil(416 + a * 607 / 1023).
    const int32_t v = n < 4 ? -320 - 32 * n : -(416 + (n * 607 + 1022) / 1023);
    a[static_cast<size_t>(n)] = static_cast<int16_t>(v);
  }
  return a;
}

// Start pattern for the error rows, one period of 256 entries per plane. The four peaks of 252
// balance the 252 entries of -4, so a period sums to zero. The peaks lie at different positions in
// each plane, so the planes do not start in step.
constexpr std::array<std::array<int16_t, 256>, 4> MakeErrorSeed() {
  constexpr int kPeaks[4][4] = {
      {11, 79, 139, 207}, {27, 95, 155, 223}, {43, 111, 171, 239}, {63, 123, 191, 251}};
  std::array<std::array<int16_t, 256>, 4> a{};
  for (size_t p = 0; p < 4; ++p) {
    // The fill must come before the peaks, which overwrite four of its entries.
    a[p].fill(-4);
    for (int nPos : kPeaks[p]) a[p][static_cast<size_t>(nPos)] = 252;
  }
  return a;
}

}  // namespace

constexpr std::array<int16_t, 1024> ErrorFloorTable = MakeErrorFloor();
constexpr std::array<std::array<int16_t, 256>, 4> ErrorSeedTable = MakeErrorSeed();
static_assert(ErrorFloorTable[0] == -320 && ErrorFloorTable[3] == -416);
static_assert(ErrorFloorTable[4] == -419 && ErrorFloorTable[100] == -476 &&
              ErrorFloorTable[1023] == -1023);

namespace {

// Sub-row of the current line, the previous line and the one before, by
// nLinePhase.
constexpr int kRowCur[3] = {0, 2, 1};
// Going from phase 0 to 1, the old current sub-row 0 becomes the previous one, sub-row 1 the one
// before, and sub-row 2, the oldest, is overwritten. The three tables must change together, or a
// line would read errors from the wrong row.
constexpr int kRowPrev[3] = {1, 0, 2};
constexpr int kRowPrev2[3] = {2, 1, 0};

// Thresholds are raised by this much on a noise-modulated dot.
constexpr int32_t kModulationBase = 514;
constexpr int32_t kModulationTrigger = 79;

// One plane of one dot.  nStep is +3 entries (one dot) to the right on a
// left-to-right line and -3 on a right-to-left line, which mirrors the
// neighbourhood: the dots "before" x are those already made on this line.
[[gnu::always_inline]] inline void DiffusePlane(HalftoneState* pState, HalftonePlane* pPlane,
                                                int nStep, bool bLevels, int32_t nBound) {
  int16_t* pCur = pPlane->pRowCur;
  int16_t* pPrev = pPlane->pRowPrev;
  int16_t* pPrev2 = pPlane->pRowPrev2;
  // Six neighbours with weights 1, 1, 1, 1, 2 and 2, eight in all, hence the shift by 3 below. The
  // shift rounds down, so a sum of -1 still contributes -1. Two finished dots on this line and one
  // dot ahead on the previous line are read, which is why the rows need margins.
  const int16_t nSum = static_cast<int16_t>(
      pPrev[-nStep] + pPrev2[0] + pPrev[nStep] + pCur[-2 * nStep] +
      2 * static_cast<int16_t>(pCur[-nStep] + pPrev[0]));
  const int16_t nInput = pPlane->nInput;
  int16_t w = static_cast<int16_t>((nSum >> 3) + nInput);

  // The positions are masked here, before they index the table, because the increments below may
  // leave them at 1024.
  pState->nNoisePos1 &= 1023;
  pState->nNoisePos2 &= 1023;
  const int16_t nFloor = ErrorFloorTable[static_cast<size_t>(ClampInkAmount(nInput))];
  const int16_t nNoise = NoiseTable[pState->nNoisePos2];
  // Limits how much negative error can pile up after dots were made; heavier ink has a lower
  // floor. A quarter of the noise is added so that limited dots do not all restart from the same
  // value.
  if (w < nFloor) w = static_cast<int16_t>(nFloor + nNoise / 4);

  int32_t m = 2;
  ++pState->nNoisePos2;
  // Noise of 79 or less keeps the margin at 2. Above that, a second noise value sets it, held
  // between 2 and nBound, and nNoisePos1 moves on. That position therefore advances irregularly,
  // while nNoisePos2 advances once per plane and dot.
  if (nNoise > kModulationTrigger) {
    m = NoiseTable[pState->nNoisePos1] + kModulationBase;
    ++pState->nNoisePos1;
    if (m <= 1) m = 2;
    if (m > nBound) m = nBound;
  }

  uint8_t nDot = 0;
  // A plane without ink never gets a dot here. Its error creeps up by 1 and, once past the white
  // threshold, is reduced by nValueWhite, so leftover error is drained without printing.
  if (nInput == 0) {
    w = static_cast<int16_t>(w + 1);
    if (w >= pPlane->nThreshWhite + m) w = static_cast<int16_t>(w - pPlane->nValueWhite);
  } else if (bLevels) {
    // The levels are tested from 3 down, so the first threshold passed decides the dot.
    // Subtracting the value of that level leaves the error which later dots pick up.
    if (w >= pPlane->nThresh3 + m) {
      nDot = 3;
      w = static_cast<int16_t>(w - pPlane->nValue3);
    } else if (w >= pPlane->nThresh2 + m) {
      nDot = 2;
      w = static_cast<int16_t>(w - pPlane->nValue2);
    } else if (w >= pPlane->nThresh1 + m) {
      nDot = 1;
      w = static_cast<int16_t>(w - pPlane->nValue1);
    }
  } else if (w >= pPlane->nThresh1 + m) {
    nDot = 1;
    w = static_cast<int16_t>(w - pPlane->nValue1);
  }

  const int nBits = bLevels ? 2 : 1;
  // Both directions give the same bit order, leftmost dot in the highest bits. Two-bit dots 3, 0,
  // 1, 2 from left to right become 0xC6: forward they enter at the low end, backward they arrive
  // as 2, 1, 0, 3 at the high end.
  if (nStep > 0)
    pPlane->nOutByte = static_cast<uint8_t>((pPlane->nOutByte << nBits) | nDot);
  else
    pPlane->nOutByte = static_cast<uint8_t>((pPlane->nOutByte >> nBits) | (nDot << (8 - nBits)));

  pPlane->nWork = w;
  // Stored before the pointers move, since the next dot reads this entry as its nearest neighbour.
  pCur[0] = w;
  pPlane->pRowCur = pCur + nStep;
  pPlane->pRowPrev = pPrev + nStep;
  pPlane->pRowPrev2 = pPrev2 + nStep;
}

// All planes of one dot, K first; the black-only mode stops after K.
[[gnu::always_inline]] inline void DiffuseDot(HalftoneState* pState, int nStep, bool bLevels,
                                              int32_t nBound) {
  const int nPlanes = pState->nPlaneMode == kPlaneModeBlackOnly ? 1 : 4;
  for (int n = 0; n < nPlanes; ++n) DiffusePlane(pState, &pState->aPlane[n], nStep, bLevels, nBound);
}

}  // namespace

void DiffuseDotBinaryForward(HalftoneState* pState) { DiffuseDot(pState, 3, false, 1023); }
void DiffuseDotBinaryBackward(HalftoneState* pState) { DiffuseDot(pState, -3, false, 1023); }
void DiffuseDotLevelsForward(HalftoneState* pState) { DiffuseDot(pState, 3, true, 1023); }
void DiffuseDotLevelsBackward(HalftoneState* pState) { DiffuseDot(pState, -3, true, 1023); }
// The wide pair differs from the other level routines just in the bound, which lets a modulated
// threshold margin reach 1535 instead of 1023.
void DiffuseDotLevelsWideForward(HalftoneState* pState) { DiffuseDot(pState, 3, true, 1535); }
void DiffuseDotLevelsWideBackward(HalftoneState* pState) { DiffuseDot(pState, -3, true, 1535); }

int32_t ErrorRowEntries(const PrintContext* pCtx) {
  if (pCtx->nPrintWidthDots <= 0 || pCtx->nDpi <= 0) return 72;
  int64_t w = static_cast<int64_t>(pCtx->nPrintWidthDots) * pCtx->nDpi / 600;
  w *= OutputDotsFactor(ModeLow(pCtx->wPrintMode));
  const int64_t nEntries = 3 * w + 72;
  return nEntries > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nEntries);
}

// Seeds the rows and restarts the line state, so that the next single line runs forward from phase
// 0. If a row is missing, nothing is seeded and the dot count becomes 0, but the counters are
// still reset. nNoisePos2 keeps its value.
void InitErrorRows(PrintContext* pCtx, int nDotsPerLine) {
  HalftoneState* pState = pCtx->pHalftone;
  if (pState == nullptr) return;
  // This order, C, M, Y, K, selects the seed of each plane. The line routines list K first to
  // match aPlane, so the two arrays are not interchangeable.
  int16_t* apRow[4] = {pCtx->pErrorC, pCtx->pErrorM, pCtx->pErrorY, pCtx->pErrorK};
  const bool bRows = apRow[0] != nullptr && apRow[1] != nullptr && apRow[2] != nullptr &&
                     apRow[3] != nullptr;
  // Seed no more than the rows hold: a raster wider than the printable
  // width gets its extra dots left out instead of written past the rows.
  int32_t nDots = nDotsPerLine < 0 ? 0 : nDotsPerLine;
  // The 4 dots taken off are the margins, two at each end, that the neighbourhood reads. A row of
  // 14472 entries holds 4824 dots and so allows 4820.
  const int32_t nMaxDots = ErrorRowEntries(pCtx) / 3 - 4;
  if (nDots > nMaxDots) nDots = nMaxDots;
  if (!bRows) nDots = 0;
  const int32_t nEntries = (nDots + 4) * 3;
  NoteErrorRowsChanged();
  for (size_t p = 0; bRows && p < 4; ++p) {
    const std::array<int16_t, 256>& seed = ErrorSeedTable[p];
    for (int32_t i = 0; i < nEntries; ++i) apRow[p][i] = seed[static_cast<size_t>(i & 255)];
  }
  pState->nLinePhase = 0;
  pState->nNoisePos1 = 0;
  pState->nErrorRowDots = nDots;
  pCtx->nLineCount = 0;
}

namespace {

// Output byte of every plane at nByte of the output line: C, M, Y, K at
// strides 0, 1, 2, 3.  The call's result is the first non-zero OR of them.
inline void PutBytes(const HalftoneState* pState, uint8_t* pLineOut, int32_t nByte, int32_t nStride,
                     int* pResult) {
  const uint8_t nK = pState->aPlane[kPlaneK].nOutByte;
  const uint8_t nC = pState->aPlane[kPlaneC].nOutByte;
  const uint8_t nM = pState->aPlane[kPlaneM].nOutByte;
  const uint8_t nY = pState->aPlane[kPlaneY].nOutByte;
  pLineOut[nByte] = nC;
  pLineOut[nByte + nStride] = nM;
  pLineOut[nByte + 2 * nStride] = nY;
  pLineOut[nByte + 3 * nStride] = nK;
  // Once set, the value stays for the rest of the call, so it tells that some dot was made, not
  // where or how many.
  if (*pResult == 0) *pResult = nC | nM | nY | nK;
}

// Layout shared by the lines of one call. The code relies on nBits x nPerByte being 8: a full byte
// then shifts out all bits of the byte before it, and nOutByte needs no clearing in between.
struct LineGeometry {
  int32_t nRepeat;     // t
  int32_t nBits;       // b
  int32_t nPerByte;    // d
  int32_t nStride;     // S
  int32_t nFirstCol;   // c0
  int32_t nColumns;    // N
  bool bBlackOnly;
};

// One output line of dots over the source line pSrc.
[[gnu::always_inline]] inline void DiffuseOneLine(PrintContext* pCtx, HalftoneState* pState,
                                                  const LineGeometry& g, const uint8_t* pSrc,
                                                  uint8_t* pLineOut, bool bForward,
                                                  PixelRoutineFn pfnPixel, PixelCache* pCache,
                                                  int* pResult) {
  const int32_t x0 = g.nFirstCol * g.nRepeat;
  const int32_t x1 = (g.nFirstCol + g.nColumns) * g.nRepeat - 1;
  int32_t nByte = bForward ? x0 / g.nPerByte : x1 / g.nPerByte;
  // Counts the dot places skipped in the first byte. With 8 dots per byte and x0 = 10, output
  // starts in byte 1 with 2 places taken; backward from x1 = 12 it starts in byte 1 with 3. Those
  // places stay zero because nOutByte is zero at the start of a line.
  int32_t nCount = bForward ? x0 % g.nPerByte : g.nPerByte - 1 - x1 % g.nPerByte;
  const int32_t nByteStep = bForward ? 1 : -1;
  const int32_t nPixStep = bForward ? 3 : -3;
  const uint8_t* pPix = pSrc + 3 * static_cast<ptrdiff_t>(bForward ? g.nFirstCol
                                                                   : g.nFirstCol + g.nColumns - 1);
  for (int32_t nCol = 0; nCol < g.nColumns; ++nCol, pPix += nPixStep) {
    ConvertCached(pCtx, pPix, pCache, g.bBlackOnly, false);
    for (int p = 0; p < 4; ++p) pState->aPlane[p].nInput = pCache->anInk[p];
    // The repeated dots share one ink conversion, but each is diffused separately, so they may
    // differ from one another.
    for (int32_t r = 0; r < g.nRepeat; ++r) {
      pfnPixel(pState);
      if (++nCount == g.nPerByte) {
        PutBytes(pState, pLineOut, nByte, g.nStride, pResult);
        nByte += nByteStep;
        nCount = 0;
      }
    }
  }
  if (nCount > 0) {
    // Last byte: move the dots made to their places, zero bits after them.
    const int nShift = static_cast<int>(g.nBits * (g.nPerByte - nCount));
    for (HalftonePlane& plane : pState->aPlane)
      plane.nOutByte = static_cast<uint8_t>(bForward ? plane.nOutByte << nShift
                                                     : plane.nOutByte >> nShift);
    PutBytes(pState, pLineOut, nByte, g.nStride, pResult);
  }
}

// Body of both line routines; inlined into each with the pixel routines
// as constants where they are known, so the per-dot calls become direct.
[[gnu::always_inline]] inline int DiffuseCall(PrintContext* pCtx, int nFirstLine,
                                              const BandBuffer* pBand, int nLines,
                                              int nFirstColumn, int nColumns, bool bDouble,
                                              PixelRoutineFn pfnForward,
                                              PixelRoutineFn pfnBackward) {
  // The rows are written dot by dot here, past the fast routines' copy.
  NoteErrorRowsChanged();
  // After this point the state is changed just when both routines exist and the span check
  // succeeds; otherwise the call returns 0 with phase, noise and line count as they were.
  HalftoneState* pState = pCtx->pHalftone;
  if (pfnForward == nullptr || pfnBackward == nullptr) return 0;
  const int nOutPer = bDouble ? 2 : 1;
  LineSpan span;
  if (!DiffusionCallSpan(pCtx, pBand, nFirstLine, nLines, nFirstColumn, nColumns, bDouble, &span))
    return 0;

  const LineGeometry g = {pCtx->nDotRepeat, pCtx->nBitsPerDot, pCtx->nDotsPerByte,
                          pCtx->nPlaneStride, span.nFirstColumn, span.nColumns,
                          pState->nPlaneMode == kPlaneModeBlackOnly};
  int16_t* const apRow[4] = {pCtx->pErrorK, pCtx->pErrorC, pCtx->pErrorM, pCtx->pErrorY};
  const int32_t x0 = g.nFirstCol * g.nRepeat;
  const int32_t x1 = (g.nFirstCol + g.nColumns) * g.nRepeat - 1;
  // Brings any stored phase into 0 to 2, a negative one too: -1 becomes 2.
  int nPhase = ((pState->nLinePhase % 3) + 3) % 3;
  // Positions are used modulo 1024 only, so P is kept reduced.
  int32_t nNoiseP = pState->nNoisePos2 & 1023;
  PixelCache cache;
  InitPixelCache(&cache);
  int nResult = 0;

  for (int i = 0; i < span.nLines; ++i) {
    const int nLine = nFirstLine + i;
    const uint8_t* pSrc = pBand->pLine + static_cast<ptrdiff_t>(nLine) * pBand->nStride;
    for (int j = 0; j < nOutPer; ++j) {
      // In double mode each source line is made twice, first forward and then backward. Otherwise
      // the parity of nLineCount decides, and as it lives in the context, the alternation carries
      // on across calls.
      const bool bForward = bDouble ? j == 0 : (pCtx->nLineCount & 1) == 0;
      if (bForward) {
        // The start position moves from one forward line to the next by a table value, independent
        // of how many dots were made. Masking also handles a negative sum: 5 - 10 becomes 1019. A
        // backward line after it in the same call continues where the forward dots stopped.
        nNoiseP = (nNoiseP + NoiseTable[nLine & 1023]) & 1023;
        pState->nNoisePos2 = nNoiseP;
      }
      // The 2 skips the left margin. At dot 0 the forward neighbour two dots back is then entry 0
      // to 2, and at the last seeded dot the backward one falls in the final three entries of the
      // row.
      const int32_t nEntry = ((bForward ? x0 : x1) + 2) * 3;
      pState->anRowOffset[0] = nEntry + kRowCur[nPhase];
      pState->anRowOffset[1] = nEntry + kRowPrev[nPhase];
      pState->anRowOffset[2] = nEntry + kRowPrev2[nPhase];
      for (int p = 0; p < 4; ++p) {
        HalftonePlane& plane = pState->aPlane[p];
        plane.pRowCur = apRow[p] + pState->anRowOffset[0];
        plane.pRowPrev = apRow[p] + pState->anRowOffset[1];
        plane.pRowPrev2 = apRow[p] + pState->anRowOffset[2];
        // Also keeps C, M and Y blank in black-only mode, where the built-in pixel routines do not
        // touch these planes.
        plane.nOutByte = 0;
      }
      uint8_t* pLineOut =
          pCtx->pHalftoneOut + static_cast<ptrdiff_t>(i * nOutPer + j) * 4 * g.nStride;
      DiffuseOneLine(pCtx, pState, g, pSrc, pLineOut, bForward,
                     bForward ? pfnForward : pfnBackward, &cache, &nResult);
      // The current row becomes the previous one, and so on.
      nPhase = (nPhase + 1) % 3;
      if (!bDouble) ++pCtx->nLineCount;
    }
  }
  // Saves the start position of the last forward line, dropping the steps made dot by dot.
  pState->nNoisePos2 = nNoiseP;
  pState->nLinePhase = nPhase;
  return nResult;
}

// The built-in pixel routines are passed as constants, so the per-dot
// calls are direct.
[[gnu::always_inline]] inline int DiffuseDispatch(PrintContext* pCtx, int nFirstLine,
                                                  const BandBuffer* pBand, int nLines,
                                                  int nFirstColumn, int nColumns, bool bDouble) {
  const PixelRoutineFn pfnFwd = pCtx->pfnPixelForward;
  const PixelRoutineFn pfnBwd = pCtx->pfnPixelBackward;
  // Both pointers must match, as a mixed pair has to keep its own routines. Such a pair, or an
  // unknown one, takes the last call with the same steps but indirect calls per dot.
  if (pfnFwd == DiffuseDotLevelsForward && pfnBwd == DiffuseDotLevelsBackward)
    return DiffuseCall(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, bDouble,
                       DiffuseDotLevelsForward, DiffuseDotLevelsBackward);
  if (pfnFwd == DiffuseDotBinaryForward && pfnBwd == DiffuseDotBinaryBackward)
    return DiffuseCall(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, bDouble,
                       DiffuseDotBinaryForward, DiffuseDotBinaryBackward);
  if (pfnFwd == DiffuseDotLevelsWideForward && pfnBwd == DiffuseDotLevelsWideBackward)
    return DiffuseCall(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, bDouble,
                       DiffuseDotLevelsWideForward, DiffuseDotLevelsWideBackward);
  return DiffuseCall(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, bDouble, pfnFwd,
                     pfnBwd);
}

}  // namespace

// Makes one output line per source line and advances nLineCount. The result is 0 if no dot was
// made or the call was refused.
int DiffuseLineReference(PrintContext* pCtx, int nFirstLine, int /*nBandWidth*/,
                         const BandBuffer* pBand, int nLines, int nFirstColumn, int nColumns) {
  return DiffuseDispatch(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, false);
}

// Makes two output lines per source line, so the output area must hold twice nLines. The phase
// moves on twice per source line, while nLineCount stays unchanged.
int DiffuseLineDoubleReference(PrintContext* pCtx, int nFirstLine, int /*nBandWidth*/,
                               const BandBuffer* pBand, int nLines, int nFirstColumn,
                               int nColumns) {
  return DiffuseDispatch(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, true);
}

void AttachErrorRows(PrintContext* pCtx, int16_t* const apRows[4]) {
  pCtx->pErrorC = apRows[0];
  pCtx->pErrorM = apRows[1];
  pCtx->pErrorY = apRows[2];
  pCtx->pErrorK = apRows[3];
  // Rows perhaps where another job's rows were.
  NoteErrorRowsChanged();
}

void ReleaseErrorRows(PrintContext* pCtx) {
  // The rows' memory may come back for other rows (or anything else).
  NoteErrorRowsChanged();
  if (pCtx == nullptr) return;
  pCtx->pErrorC = nullptr;
  pCtx->pErrorM = nullptr;
  pCtx->pErrorY = nullptr;
  pCtx->pErrorK = nullptr;
}

namespace {

// The line routines of the mode tables: the fast form where this run takes
// it and it covers the context, the plain one otherwise.
int DiffuseLines(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                 int nLines, int nFirstColumn, int nColumns, bool bDouble) {
  if (HalftoneRoutines().bFastLines) {
    bool bDone = false;
    const int nResult =
        DiffuseFast(pCtx, nFirstLine, pBand, nLines, nFirstColumn, nColumns, bDouble, &bDone);
    if (bDone) return nResult;
  }
  return (bDouble ? DiffuseLineDoubleReference : DiffuseLineReference)(pCtx, nFirstLine, nBandWidth, pBand,
                                                                        nLines, nFirstColumn, nColumns);
}

}  // namespace

int DiffuseLine(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                int nLines, int nFirstColumn, int nColumns) {
  return DiffuseLines(pCtx, nFirstLine, nBandWidth, pBand, nLines, nFirstColumn, nColumns, false);
}

int DiffuseLineDouble(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                      int nLines, int nFirstColumn, int nColumns) {
  return DiffuseLines(pCtx, nFirstLine, nBandWidth, pBand, nLines, nFirstColumn, nColumns, true);
}
