// Lines of white paper at the end of a page: the state the line routines
// would leave after them, found without making their dots.
#include "filter/halftone/diffusion_blank.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "filter/halftone/diffusion.h"
#include "filter/halftone/line_common.h"

namespace {

// A plane-dot whose noise value is above this takes a modulation position.
constexpr int16_t kModulationTrigger = 79;

// Sub-row of the current line, the previous line and the one before, by
// the line phase (as in the line routines).
constexpr int kRowCur[3] = {0, 2, 1};
constexpr int kRowPrev[3] = {1, 0, 2};
constexpr int kRowPrev2[3] = {2, 1, 0};

// Flagged noise positions before each position: aFlagsBefore[i] counts the
// positions below i (0..1024) whose value takes a modulation position.
struct NoiseFlags {
  std::array<int32_t, 1025> aFlagsBefore;
};

NoiseFlags MakeNoiseFlags() {
  NoiseFlags f{};
  for (int i = 0; i < 1024; ++i)
    f.aFlagsBefore[static_cast<size_t>(i) + 1] =
        f.aFlagsBefore[static_cast<size_t>(i)] + (NoiseTable[i] > kModulationTrigger ? 1 : 0);
  return f;
}

const NoiseFlags& Flags() {
  static const NoiseFlags flags = MakeNoiseFlags();
  return flags;
}

// Modulation positions taken by nCount plane-dots from noise position nPos
// (0..1023), the positions read in turn and wrapped at 1024.
int64_t FlagsTaken(int32_t nPos, int64_t nCount) {
  const NoiseFlags& f = Flags();
  const int64_t nEnd = nPos + nCount;
  return f.aFlagsBefore[1024] * (nEnd >> 10) + f.aFlagsBefore[static_cast<size_t>(nEnd & 1023)] -
         f.aFlagsBefore[static_cast<size_t>(nPos)];
}

}  // namespace

int DiffuseBlankLines(PrintContext* pCtx, int nFirstLine, const BandBuffer* pBand, int nLines,
                      int nFirstColumn, int nColumns, bool bDouble) {
  // The line routines' own checks: where they would leave everything as it
  // is, so does this.
  LineSpan span;
  if (!DiffusionCallSpan(pCtx, pBand, nFirstLine, nLines, nFirstColumn, nColumns, bDouble, &span))
    return 0;
  HalftoneState* pState = pCtx->pHalftone;
  const int nOutPer = bDouble ? 2 : 1;
  const int32_t nPerByte = pCtx->nDotsPerByte;

  const int32_t nRepeat = pCtx->nDotRepeat;
  const int32_t nStride = pCtx->nPlaneStride;
  const int32_t x0 = span.nFirstColumn * nRepeat;
  const int32_t x1 = (span.nFirstColumn + span.nColumns) * nRepeat - 1;
  const int32_t nDots = x1 - x0 + 1;
  const int nPlanes = pState->nPlaneMode == kPlaneModeBlackOnly ? 1 : 4;
  const int64_t nPlaneDots = int64_t{nPlanes} * nDots;
  // Every plane's bytes of the span are written, as the routines write
  // them, with no dot.
  const int32_t nFirstByte = x0 / nPerByte;
  const int32_t nEndByte = x1 / nPerByte + 1;
  for (int i = 0; i < span.nLines * nOutPer; ++i) {
    uint8_t* pLine = pCtx->pHalftoneOut + static_cast<ptrdiff_t>(i) * 4 * nStride;
    for (int p = 0; p < 4; ++p)
      std::memset(pLine + static_cast<ptrdiff_t>(p) * nStride + nFirstByte, 0,
                  static_cast<size_t>(nEndByte - nFirstByte));
  }

  // The noise positions as the dots would take them: the line's position
  // moves on at the start of every left-to-right line; every plane-dot
  // reads the next one, and takes a modulation position where it is
  // flagged.
  int nPhase = ((pState->nLinePhase % 3) + 3) % 3;
  int32_t nNoiseP = pState->nNoisePos2 & 1023;
  int32_t nPos2 = nNoiseP;
  int64_t nPos1 = pState->nNoisePos1 & 1023;
  bool bLastFlag = false;
  bool bForward = true;
  for (int i = 0; i < span.nLines; ++i) {
    const int nLine = nFirstLine + i;
    for (int j = 0; j < nOutPer; ++j) {
      bForward = bDouble ? j == 0 : (pCtx->nLineCount & 1) == 0;
      if (bForward) {
        nNoiseP = (nNoiseP + NoiseTable[nLine & 1023]) & 1023;
        nPos2 = nNoiseP;
      }
      nPos1 += FlagsTaken(nPos2, nPlaneDots);
      bLastFlag = NoiseTable[(nPos2 + nPlaneDots - 1) & 1023] > kModulationTrigger;
      nPos2 = static_cast<int32_t>((nPos2 + nPlaneDots) & 1023);
      nPhase = (nPhase + 1) % 3;
      if (!bDouble) ++pCtx->nLineCount;
    }
  }
  // The position is kept reduced except after a last plane-dot that took
  // one (reduced before it is next read).
  pState->nNoisePos2 = nNoiseP;
  pState->nNoisePos1 = static_cast<int32_t>(bLastFlag ? ((nPos1 - 1) & 1023) + 1 : (nPos1 & 1023));
  pState->nLinePhase = nPhase;

  // Row positions after the last line: its first dot's entries, moved past
  // every dot of the planes made.
  const int nLastPhase = (nPhase + 2) % 3;
  const int32_t nEntry = ((bForward ? x0 : x1) + 2) * 3;
  pState->anRowOffset[0] = nEntry + kRowCur[nLastPhase];
  pState->anRowOffset[1] = nEntry + kRowPrev[nLastPhase];
  pState->anRowOffset[2] = nEntry + kRowPrev2[nLastPhase];
  int16_t* const apRow[4] = {pCtx->pErrorK, pCtx->pErrorC, pCtx->pErrorM, pCtx->pErrorY};
  const ptrdiff_t nMoved = static_cast<ptrdiff_t>(bForward ? 3 : -3) * nDots;
  for (int p = 0; p < 4; ++p) {
    HalftonePlane& plane = pState->aPlane[p];
    const ptrdiff_t nMove = p < nPlanes ? nMoved : 0;
    plane.pRowCur = apRow[p] + pState->anRowOffset[0] + nMove;
    plane.pRowPrev = apRow[p] + pState->anRowOffset[1] + nMove;
    plane.pRowPrev2 = apRow[p] + pState->anRowOffset[2] + nMove;
    plane.nOutByte = 0;
    plane.nInput = 0;
  }
  return 0;
}
