// Band assembly: every halftoned line is coded once into the plane buffer of
// the pass that prints it; a buffer goes out as a feed and a raster block as
// soon as its pass is complete.
#include "filter/output/band_output.h"

#include <array>
#include <cassert>
#include <cstring>

#include "filter/device/band_buffer.h"
#include "filter/device/mode_word.h"
#include "filter/output/commands.h"
#include "filter/output/line_code.h"
#include "filter/output/writer.h"

namespace {

// Runs of empty slots, for the wire and for the plane buffers.
constexpr int kBlankRunBytes = 512;
constexpr std::array<uint8_t, kBlankRunBytes> MakeBlankRun() {
  std::array<uint8_t, kBlankRunBytes> ab{};
  for (uint8_t& b : ab) b = kEmptySlot;
  return ab;
}
constexpr std::array<uint8_t, kBlankRunBytes> kBlankRun = MakeBlankRun();

// One nozzle row (1/150 inch) in feed units.
constexpr int32_t kNozzleRowFeed = 160;


// Adds n empty slots: counted while the buffer holds nothing, stored after.
void AddEmptySlots(PlaneBuffer* pBuffer, BandEmitState* pState, int nCount) {
  if (nCount <= 0) return;
  if (pBuffer->pWrite == pBuffer->pStart) {
    pBuffer->nSkipSlots = static_cast<uint16_t>(pBuffer->nSkipSlots + nCount);
    return;
  }
  while (nCount > 0) {
    const int nRun = nCount < kBlankRunBytes ? nCount : kBlankRunBytes;
    if (!AppendBytes(pBuffer, kBlankRun.data(), static_cast<size_t>(nRun))) {
      NotePlaneBufferOverflow(pState);
      return;
    }
    nCount -= nRun;
  }
}

void AppendEmptySlot(PlaneBuffer* pBuffer, BandEmitState* pState) {
  if (!AppendBytes(pBuffer, &kEmptySlot, 1)) NotePlaneBufferOverflow(pState);
}

// Brings a buffer up to slot nTarget of its block.  Going backwards or past
// the block's end would break the slot count the printer relies on.
void BringUpTo(PlaneBuffer* pBuffer, BandEmitState* pState, int nTarget) {
  const int nBlockSlots = pState->pRow->nBlockHeight * pState->nSlotsPerLine;
  const int nCount = nTarget - pBuffer->nSlots;
  if (nCount < 0 || nTarget > nBlockSlots) {
    pState->bBadInput = true;
    return;
  }
  if (nCount != 0) AddEmptySlots(pBuffer, pState, nCount);
  pBuffer->nSlots = static_cast<uint16_t>(nTarget);
}

// Codes one plane line into a buffer.  The 2400 and 6000 dpi classes send
// a masked copy; the caller's ink test looked at the line as halftoned, so
// a masked copy without dots still goes out as a record.
void EncodePlane(PrintContext* pCtx, PlaneBuffer* pBuffer, BandEmitState* pState, const uint8_t* pPlane) {
  const uint16_t wClass = ModeClass(pState->wMode);
  if (wClass == kClass2400 || wClass == kClass6000) {
    MaskSubLine(pCtx, pState, pPlane, pState->nLineBytes);
    pPlane = pState->pScratch;
  }
  EncodeLine(pBuffer, pPlane, pState->nLineBytes, pState);
}

// One plane line into one slot: its record, or "Z" when it has no ink.
void EmitPlaneSlot(PrintContext* pCtx, PlaneBuffer* pBuffer, BandEmitState* pState, const uint8_t* pPlane) {
  if (LineHasInk(pPlane, pState->nLineBytes)) {
    EncodePlane(pCtx, pBuffer, pState, pPlane);
  } else {
    AppendEmptySlot(pBuffer, pState);
  }
}

bool Failed(const BandEmitState* pState) { return pState->bOverflow || pState->bBadInput; }

// Moves to the next halftone line of the output area.
void NextHalftoneLine(BandEmitState* pState) {
  if (--pState->nLinesLeft > 0) pState->pLine += 4 * pState->nPlaneStride;
}

// Writes one buffer as a raster block: header, leading empty slots, the
// stored entries, trailing empty slots up to the block's slot count.
void SendBlock(PrintContext* pCtx, BandEmitState* pState, PlaneBuffer* pBuffer, int nLeadLines) {
  const int nLead = pBuffer->nSkipSlots + nLeadLines * pState->nSlotsPerLine;
  const int nTrail = (pState->pRow->nBlockHeight - nLeadLines) * pState->nSlotsPerLine - pBuffer->nSlots;
  if (nTrail < 0) {
    pState->bBadInput = true;
    return;
  }
  WriteOutput(pCtx, kBlockHeader, sizeof kBlockHeader);
  if (nLead != 0) SendBlankSlots(pCtx, pState, nLead);
  WriteOutput(pCtx, pBuffer->pStart, static_cast<size_t>(pBuffer->pWrite - pBuffer->pStart));
  if (nTrail != 0) SendBlankSlots(pCtx, pState, nTrail);
}

void FeedPaper(PrintContext* pCtx, int32_t nUnits) {
  SendFeed(pCtx, nUnits);
  pCtx->nFeedPos += nUnits;
}

// Once the paper passes the start of the page tail, output is held back.
void CheckPageTail(PrintContext* pCtx) {
  if (pCtx->nFeedPos > pCtx->nPageBufStartPos && (pCtx->nPageBufFlags & kPageBufOn) &&
      !(pCtx->nPageBufFlags & kPageBufCollecting)) {
    pCtx->nPageBufFlags = static_cast<uint8_t>(pCtx->nPageBufFlags | kPageBufCollecting);
  }
}

uint8_t InkModeByte(const PrintContext* pCtx, const BandEmitState* pState) {
  if (pCtx->nScreenMode != 1 && IsTwoBitsPerDot(pState->wMode)) return pState->bKOnly ? 0x30 : 0x31;
  return pState->bKOnly ? 0x00 : 0x10;
}

// Routine calls for a chunk: the 1200-dpi classes send 2, 4 or 10 raster
// lines per input line, bounded by what the halftone output area holds.
int RoutineCalls(uint16_t wMode, int nLines) {
  const int64_t nFactor = SubLinesPerLine(wMode);
  const int64_t nLimit = RoutineCallLimit(ModeLow(wMode));
  if (nLines <= 0) return 0;
  const int64_t nCalls = int64_t{nLines} * nFactor;
  return static_cast<int>(nCalls < nLimit ? nCalls : nLimit);
}

using LineRoutine = void (*)(PrintContext*, BandEmitState*);
constexpr LineRoutine kLineRoutines[2] = {EmitSinglePassLine, EmitMultiPassLine};

}  // namespace

void NotePlaneBufferOverflow(BandEmitState* pState) {
  pState->bOverflow = true;
  if constexpr (kAssertOnTableFault) {
    assert(!"plane buffer storage too small for the pass mode's block");
  }
}

bool AppendBytes(PlaneBuffer* pBuffer, const uint8_t* pBytes, size_t nCount) {
  if (nCount == 0) return true;
  if (pBuffer->pWrite == nullptr || pBuffer->pEnd == nullptr ||
      nCount > static_cast<size_t>(pBuffer->pEnd - pBuffer->pWrite)) {
    return false;
  }
  std::memcpy(pBuffer->pWrite, pBytes, nCount);
  pBuffer->pWrite += nCount;
  return true;
}

void ResetPlaneBuffer(PlaneBuffer* pBuffer) {
  pBuffer->nSlots = 0;
  pBuffer->nSkipSlots = 0;
  pBuffer->pWrite = pBuffer->pStart;
}

bool BlockHasData(const PlaneBuffer* pBuffer) {
  const ptrdiff_t nBytes = pBuffer->pWrite - pBuffer->pStart;
  if (nBytes <= 0) return false;
  if (nBytes > kBlankBlockBytes) return true;
  for (const uint8_t* p = pBuffer->pWrite; p != pBuffer->pStart;) {
    if (*--p != kEmptySlot) return true;
  }
  return false;
}

bool LineHasInk(const uint8_t* pLine, int nLength) {
  if (pLine == nullptr || nLength <= 0) return false;
  const uint8_t* p = pLine;
  const uint8_t* const pEnd = pLine + nLength;
  // Or eight words together: blank lines are the common case and are read
  // to their end.
  while (pEnd - p >= 64) {
    uint64_t aw[8];
    std::memcpy(aw, p, sizeof aw);
    if ((aw[0] | aw[1] | aw[2] | aw[3] | aw[4] | aw[5] | aw[6] | aw[7]) != 0) return true;
    p += 64;
  }
  while (pEnd - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (w != 0) return true;
    p += 8;
  }
  for (; p < pEnd; ++p) {
    if (*p != 0) return true;
  }
  return false;
}

void SendBlankSlots(PrintContext* pCtx, BandEmitState* pState, int nCount) {
  (void)pState;
  while (nCount > 0) {
    const int nRun = nCount < kBlankRunBytes ? nCount : kBlankRunBytes;
    WriteOutput(pCtx, kBlankRun.data(), static_cast<size_t>(nRun));
    nCount -= nRun;
  }
}

void ResetBandOutput(PrintContext* pCtx) {
  pCtx->nFeedPos = 0;
  pCtx->nPhaseLine = 0;
  pCtx->nPhase = 0;
  pCtx->nBandCallState = 1;
  pCtx->nSubLineCount = 0;
  for (PlaneBuffer& buffer : pCtx->aPlaneBuffer) ResetPlaneBuffer(&buffer);
}

void MaskSubLine(PrintContext* pCtx, BandEmitState* pState, const uint8_t* pLine, int nLength) {
  uint8_t* const pOut = pState->pScratch;
  if (pOut == nullptr || nLength <= 0) return;
  if (nLength > kScratchLineBytes) nLength = kScratchLineBytes;
  const bool bTwoBits = IsTwoBitsPerDot(pState->wMode);
  if (ModeClass(pState->wMode) == kClass2400) {
    // Checkerboard: complementary on neighbouring raster lines, its phase
    // shifted after every 32 of them.
    const int k = (pCtx->nSubLineCount + pCtx->nSubLineCount / 32) % 2;
    const uint8_t bMask = bTwoBits ? (k == 0 ? 0xCC : 0x33) : (k == 0 ? 0xAA : 0x55);
    for (int n = 0; n < nLength; ++n) pOut[n] = static_cast<uint8_t>(pLine[n] & bMask);
    return;
  }
  // Every fifth dot, starting further along on each sub-line.
  static constexpr uint8_t abMask1[5] = {0x84, 0x21, 0x08, 0x42, 0x10};
  static constexpr uint8_t abMask2[5] = {0xC0, 0x30, 0x0C, 0x03, 0x00};
  const int nSub = pState->nSubPhase % 5;
  const uint8_t* const pMask = bTwoBits ? abMask2 : abMask1;
  int i = bTwoBits ? (2 * nSub) % 5 : nSub;
  for (int n = 0; n < nLength; ++n) {
    pOut[n] = static_cast<uint8_t>(pLine[n] & pMask[i]);
    if (++i == 5) i = 0;
  }
}

void SetupBandEmit(PrintContext* pCtx, const BandBuffer* pBand, int bInk, BandEmitState* pState) {
  const uint16_t wMode = pCtx->wPrintMode;
  const uint16_t wLow = ModeLow(wMode);
  pState->wMode = wMode;
  pState->nMethod = pCtx->nCompression;
  pState->bMirror = static_cast<uint8_t>(((pCtx->dwOutputFlags & kOutputMirror) != 0) !=
                                         ((pCtx->dwOutputFlags & kOutputReverse) != 0));
  pState->pCodeBuf = pCtx->pLineCodeBuf;
  pState->pScratch = pCtx->pScratchLine;
  pState->bInk = bInk;
  pState->bOverflow = false;
  pState->bBadInput = false;
  pState->bKOnly = IsKOnlyMode(wMode);
  pState->nSlotsPerLine = static_cast<uint8_t>(pState->bKOnly ? 2 : 5);
  pState->nPlaneStride = IsWideMode(wLow) ? 2 * kHalftonePlaneStride : kHalftonePlaneStride;
  pState->nLinesLeft = kHalftoneOutBytes / (4 * pState->nPlaneStride);
  pState->pLine = pCtx->pHalftoneOut;
  if (pState->pLine != nullptr && pState->bKOnly) pState->pLine += 3 * pState->nPlaneStride;

  int32_t nRepeat = PlaneLineFactor(wLow);
  if (IsTwoBitsPerDot(wMode)) nRepeat *= 2;
  // Worked out in 64 bits: a width near the 32-bit limit must be refused,
  // not wrapped into a small line.
  const int64_t nWidth = pBand != nullptr ? pBand->nWidth : 0;
  const int64_t nLineBytes = nWidth > 0 ? (nWidth + 7) / 8 * nRepeat : 0;
  if (nWidth < 0 || nLineBytes > pState->nPlaneStride) {
    pState->bBadInput = true;
    pState->nLineBytes = 0;
  } else {
    pState->nLineBytes = static_cast<int32_t>(nLineBytes);
  }
  pState->pRow = nullptr;
  pState->nSubPhase = 0;
}

void SelectPassMode(PrintContext* pCtx, BandEmitState* pState) { pState->pRow = FindPassModeRow(pCtx); }

void EmitSinglePassLine(PrintContext* pCtx, BandEmitState* pState) {
  PlaneBuffer* const pBuffer = &pCtx->aPlaneBuffer[0];
  const uint8_t* const pLine = pState->pLine;
  const int nBytes = pState->nLineBytes;
  const int nStride = pState->nPlaneStride;
  if (pState->bKOnly) {
    if (pState->bInk && LineHasInk(pLine, nBytes)) {
      AppendEmptySlot(pBuffer, pState);
      EncodeLine(pBuffer, pLine, nBytes, pState);
    } else {
      AddEmptySlots(pBuffer, pState, 2);
    }
    pBuffer->nSlots = static_cast<uint16_t>(pBuffer->nSlots + 2);
  } else {
    bool abInk[4] = {false, false, false, false};
    if (pState->bInk) {
      for (int k = 0; k < 4; ++k) abInk[k] = LineHasInk(pLine + k * nStride, nBytes);
    }
    if (abInk[0] || abInk[1] || abInk[2] || abInk[3]) {
      for (int k = 0; k < 4; ++k) {
        if (k == 3) AppendEmptySlot(pBuffer, pState);
        if (abInk[k]) {
          EncodeLine(pBuffer, pLine + k * nStride, nBytes, pState);
        } else {
          AppendEmptySlot(pBuffer, pState);
        }
      }
    } else {
      AddEmptySlots(pBuffer, pState, 5);
    }
    pBuffer->nSlots = static_cast<uint16_t>(pBuffer->nSlots + 5);
  }
  NextHalftoneLine(pState);
}

void EmitMultiPassLine(PrintContext* pCtx, BandEmitState* pState) {
  const PassModeRow* const pRow = pState->pRow;
  const int nPhases = pRow->nPhases;
  const int nPhase = pCtx->nPhase;
  if (pRow->nMaps == 0 || pRow->ppMaps == nullptr) {
    pState->bBadInput = true;
    return;
  }
  const LineMapEntry entry = pRow->ppMaps[nPhase % pRow->nMaps][pCtx->nPhaseLine];
  const int nBase = nPhase / pRow->nMaps * pRow->nMaps;
  PlaneBuffer* const pColor = &pCtx->aPlaneBuffer[(entry.nColorBuffer + nBase) % nPhases];
  PlaneBuffer* const pBlack = &pCtx->aPlaneBuffer[(entry.nBlackBuffer + nBase) % nPhases];
  const uint8_t* const pLine = pState->pLine;
  const int nStride = pState->nPlaneStride;

  // Colour first, then black: both may share a buffer only on different
  // lines of the block, whose slots then still follow in order.
  if (pState->bKOnly) {
    BringUpTo(pBlack, pState, 2 * entry.nBlackRow + 1);
    if (Failed(pState)) return;
    if (pState->bInk && LineHasInk(pLine, pState->nLineBytes)) {
      EncodePlane(pCtx, pBlack, pState, pLine);
    } else {
      AddEmptySlots(pBlack, pState, 1);
    }
    pBlack->nSlots = static_cast<uint16_t>(pBlack->nSlots + 1);
  } else {
    BringUpTo(pColor, pState, 5 * entry.nColorRow);
    if (Failed(pState)) return;
    for (int k = 0; k < 3; ++k) {
      if (pState->bInk) {
        EmitPlaneSlot(pCtx, pColor, pState, pLine + k * nStride);
      } else {
        AddEmptySlots(pColor, pState, 1);
      }
    }
    pColor->nSlots = static_cast<uint16_t>(pColor->nSlots + 3);
    BringUpTo(pBlack, pState, 5 * entry.nBlackRow + 4);
    if (Failed(pState)) return;
    if (pState->bInk) {
      EmitPlaneSlot(pCtx, pBlack, pState, pLine + 3 * nStride);
    } else {
      AddEmptySlots(pBlack, pState, 1);
    }
    pBlack->nSlots = static_cast<uint16_t>(pBlack->nSlots + 1);
  }

  // The 2400 and 6000 dpi classes send each halftone line as 2 or 5 masked
  // raster lines.
  const uint16_t wClass = ModeClass(pState->wMode);
  if (wClass == kClass2400) {
    pState->nSubPhase = (pState->nSubPhase + 1) % 2;
    pCtx->nSubLineCount = static_cast<uint8_t>((pCtx->nSubLineCount + 1) % 64);
  } else if (wClass == kClass6000) {
    pState->nSubPhase = (pState->nSubPhase + 1) % 5;
  }
  if (pState->nSubPhase == 0) NextHalftoneLine(pState);
}

void EmitBlock(PrintContext* pCtx, BandEmitState* pState) {
  const PassModeRow* const pRow = pState->pRow;
  const int nPhases = pRow->nPhases;
  PlaneBuffer* const pBuffer = &pCtx->aPlaneBuffer[pRow->bMultiPass ? (pCtx->nPhase + 1) % nPhases : 0];
  FeedPaper(pCtx, static_cast<int32_t>(pRow->pnPhaseFeed[pCtx->nPhase]) * pRow->nFeedUnit);
  if (BlockHasData(pBuffer)) SendBlock(pCtx, pState, pBuffer, 0);
  pCtx->nPhase = static_cast<uint8_t>((pCtx->nPhase + 1) % nPhases);
  pCtx->nPhaseLine = 0;
  ResetPlaneBuffer(pBuffer);
  CheckPageTail(pCtx);
}

// End of an envelope page: every block is pushed down by the empty lines at
// its end and the paper moves that much less, so the page ends sooner.
void FlushEnvelopeBlocks(PrintContext* pCtx, BandEmitState* pState) {
  const PassModeRow* const pRow = pState->pRow;
  const int nPhases = pRow->nPhases;
  const int nBlockHeight = pRow->nBlockHeight;
  const int nSlotsPerLine = pState->nSlotsPerLine;
  const int nPhase = pCtx->nPhase;
  int nKept = 0;
  for (int i = 0; i < nPhases; ++i) {
    const int nOffset = pRow->pFlushOffsets != nullptr ? pRow->pFlushOffsets[i] : i;
    PlaneBuffer* const pBuffer = &pCtx->aPlaneBuffer[((nPhase + 1) % nPhases + nOffset) % nPhases];
    const int nFree = (nBlockHeight * nSlotsPerLine - pBuffer->nSlots) / nSlotsPerLine;
    int32_t nFeed = static_cast<int32_t>(pRow->pnPhaseFeed[(nPhase + nOffset) % nPhases]) * pRow->nFeedUnit;
    if (nFree * kNozzleRowFeed <= nFeed) {
      nKept = nFree;
      nFeed -= nFree * kNozzleRowFeed;
    }
    FeedPaper(pCtx, nFeed);
    if (BlockHasData(pBuffer)) SendBlock(pCtx, pState, pBuffer, nKept);
    ResetPlaneBuffer(pBuffer);
    CheckPageTail(pCtx);
    if (Failed(pState)) return;
  }
}

int EmitBand(PrintContext* pCtx, int nLines, const BandBuffer* pBand, int bInk) {
  BandEmitState state;
  SetupBandEmit(pCtx, pBand, bInk, &state);
  const int nCalls = RoutineCalls(state.wMode, nLines);
  if (nCalls > 0 && (state.pCodeBuf == nullptr || state.pScratch == nullptr || state.pLine == nullptr)) {
    state.bBadInput = true;
  }

  if (bInk) {
    const uint8_t bInkMode = InkModeByte(pCtx, &state);
    if (bInkMode != pCtx->nLastInkMode) {
      const uint8_t abCommand[2] = {'I', bInkMode};
      WriteOutput(pCtx, abCommand, sizeof abCommand);
      pCtx->nLastInkMode = bInkMode;
    }
  }

  SelectPassMode(pCtx, &state);
  const PassModeRow* const pRow = state.pRow;
  if (pRow == nullptr || pRow->nPhases == 0 || pRow->nPhases > kMaxPlaneBuffers || pRow->pnPhaseLines == nullptr ||
      pRow->pnPhaseFeed == nullptr) {
    return 1;
  }
  if (pCtx->nBandCallState == 1) {
    pCtx->nPhaseLine = 0;
    pCtx->nPhase = 0;
  }
  if (pCtx->nPhase >= pRow->nPhases) state.bBadInput = true;

  const LineRoutine pfnLine = kLineRoutines[pRow->bMultiPass ? 1 : 0];
  for (int i = 0; i < nCalls && !Failed(&state); ++i) {
    if (state.nLinesLeft <= 0 || pCtx->nPhaseLine < 0 || pCtx->nPhaseLine >= pRow->pnPhaseLines[pCtx->nPhase]) {
      state.bBadInput = true;
      break;
    }
    pfnLine(pCtx, &state);
    if (Failed(&state)) break;
    pCtx->nPhaseLine = static_cast<int16_t>(pCtx->nPhaseLine + 1);
    if (pCtx->nPhaseLine == pRow->pnPhaseLines[pCtx->nPhase]) EmitBlock(pCtx, &state);
  }

  if (!Failed(&state) && pCtx->nBandCallState == 2) {
    if (pCtx->nEdgeMode & 0x10) {
      FlushEnvelopeBlocks(pCtx, &state);
    } else {
      for (int i = 0; i < pRow->nPhases && !Failed(&state); ++i) EmitBlock(pCtx, &state);
    }
  }
  if (!Failed(&state)) return 0;
  // A stopped page must not send half-assembled blocks later.
  for (int i = 0; i < pRow->nPhases; ++i) ResetPlaneBuffer(&pCtx->aPlaneBuffer[i]);
  return 1;
}
