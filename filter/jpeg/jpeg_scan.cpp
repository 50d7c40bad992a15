// The scan: blocks in MCU order, each prepared (extract, transform,
// quantise) and then coded, resumable between the two.
#include "filter/jpeg/jpeg_scan.h"

#include <cstring>

#include "filter/jpeg/jpeg_bitwriter.h"
#include "filter/jpeg/jpeg_blocks.h"
#include "filter/jpeg/jpeg_fdct.h"
#include "filter/jpeg/jpeg_huffman.h"
#include "filter/jpeg/jpeg_markers.h"
#include "filter/jpeg/jpeg_simd.h"

namespace {

const JpegVectorKernels& kVector = JpegKernels();

// Extract, transform and quantise the block at the current scan position.
void PrepareBlock(JpegEncoder* pEnc) {
  const JpegComponent& comp = pEnc->aComponent[pEnc->nComponent];
  const int32_t nStepX = comp.nStepX;
  const int32_t nStepY = comp.nStepY;
  const int32_t nX0 = pEnc->nMcuLeft + (pEnc->nHBlock - 1) * 8 * nStepX;
  const int32_t nY0 = (pEnc->nVBlock - 1) * 8 * nStepY;
  const JpegQuantTable* pTable = &pEnc->aQuant[comp.nQuantTable];
  // Blocks inside the image, nearly all of them, go straight to the vector
  // kernel, which takes their samples from the 3-byte pixels itself.
  if (kVector.pfnExtractTransformQuantize != nullptr && pEnc->nComponents == 3 && nStepX <= 2 && pEnc->nWidth - nX0 > 7 * nStepX && pEnc->nRowsLeft - nY0 > 7 * nStepY) {
    pEnc->qwBlockNonZero = kVector.pfnExtractTransformQuantize(pEnc->pInput + (int64_t{nY0} * pEnc->nWidth + nX0) * 3,
                                                            nStepY * pEnc->nWidth * 3, pEnc->nComponent, nStepX,
                                                            pTable, pEnc->asBlock);
  } else {
    const JpegBlockSource src{pEnc->pInput, pEnc->nWidth * pEnc->nComponents, pEnc->nComponents,
                              pEnc->nWidth, pEnc->nRowsLeft};
    int16_t asWork[64];
    JpegExtractBlock(&src, pEnc->nComponent, nX0, nY0, nStepX, nStepY, asWork);
    pEnc->qwBlockNonZero = JpegTransformQuantize(asWork, pTable, pEnc->asBlock);
  }
  pEnc->nBlockPhase = 1;
}

}  // namespace

bool JpegCodeBlock(JpegEncoder* pEnc, int32_t nLimit) {
  const uint8_t nComp = pEnc->nComponent;
  const JpegComponent& comp = pEnc->aComponent[nComp];
  // What coding changes, kept so that a block that does not fit can be undone.
  uint64_t qwSavedDc;
  static_assert(sizeof(qwSavedDc) == sizeof(pEnc->asLastDc));
  std::memcpy(&qwSavedDc, pEnc->asLastDc, sizeof(qwSavedDc));
  const uint8_t bSavedBits = pEnc->bBitBuffer;
  const uint8_t nSavedFree = pEnc->nBitFree;
  const uint32_t nSavedRestarts = pEnc->nRestartsDone;

  uint8_t* pOut = pEnc->pOutWrite;
  if (pEnc->nRestartInterval > 0 && nComp == 0 && pEnc->nHBlock == 1 && pEnc->nVBlock == 1) {
    const int64_t nMcu = int64_t{pEnc->nMcuRowsDone} * pEnc->nMcusPerRow + pEnc->nBlocksInRow / pEnc->nBlocksPerMcu;
    if (nMcu > 0 && nMcu % pEnc->nRestartInterval == 0) {
      pOut = JpegPutRestart(pOut, &pEnc->bBitBuffer, &pEnc->nBitFree, pEnc->nRestartsDone++);
      for (int16_t& s : pEnc->asLastDc) s = 0;
    }
  }
  JpegBitWriter writer;
  BitWriterBegin(&writer, pEnc->bBitBuffer, pEnc->nBitFree, pOut);
  JpegEncodeBlock(&writer, pEnc->asBlock, pEnc->qwBlockNonZero, &pEnc->asLastDc[nComp],
                  pEnc->aDcCode[comp.nDcTable], pEnc->aAcCode[comp.nAcTable - 16]);
  BitWriterEnd(&writer, &pEnc->bBitBuffer, &pEnc->nBitFree);

  const int32_t nUsed = static_cast<int32_t>(writer.pOut - pEnc->pOutBuffer);
  if (nUsed > nLimit) {
    std::memcpy(pEnc->asLastDc, &qwSavedDc, sizeof(qwSavedDc));
    pEnc->bBitBuffer = bSavedBits;
    pEnc->nBitFree = nSavedFree;
    pEnc->nRestartsDone = nSavedRestarts;
    return false;
  }
  pEnc->pOutWrite = writer.pOut;
  pEnc->nOutFree = nLimit - nUsed;
  return true;
}

uint8_t JpegEncodeScan(JpegEncoder* pEnc) {
  for (;;) {
    if (pEnc->nBlockPhase == 0) PrepareBlock(pEnc);
    if (pEnc->nOutFree < kJpegMinFreeBeforeBlock || !JpegCodeBlock(pEnc, kJpegOutputBufferSize)) return kJpegBufferReady;

    pEnc->nBlockPhase = 0;
    ++pEnc->nBlocksInRow;
    const JpegComponent& comp = pEnc->aComponent[pEnc->nComponent];
    if (++pEnc->nHBlock > comp.nHSamp) {
      pEnc->nHBlock = 1;
      if (++pEnc->nVBlock > comp.nVSamp) {
        pEnc->nVBlock = 1;
        if (++pEnc->nComponent == pEnc->nComponents) {
          pEnc->nComponent = 0;
          pEnc->nMcuLeft += 8 * pEnc->nMaxHSamp;
        }
      }
    }
    if (pEnc->nBlocksInRow == pEnc->nBlocksPerMcuRow) {
      pEnc->nBlocksInRow = 0;
      pEnc->nMcuLeft = 0;
      ++pEnc->nMcuRowsDone;
      pEnc->nRowsLeft -= 8 * pEnc->nMaxVSamp;
      if (pEnc->nRowsLeft < 0) pEnc->nRowsLeft = 0;
      if (pEnc->nMcuRowsDone >= pEnc->nMcuRows) {
        pEnc->nState = kJpegStateEoiDue;
        pEnc->nNextMarker = kJpegMarkerEoi;
        return kJpegLastRowDone;
      }
      return kJpegRowNeeded;
    }
  }
}

