// The scan: blocks in MCU order, each prepared (extract, transform,
// quantise) and then coded, resumable between the two.
#include "filter/jpeg/jpeg_scan.h"

#include <cstring>

#include "filter/jpeg/jpeg_bitwriter.h"
#include "filter/jpeg/jpeg_blocks.h"
#include "filter/jpeg/jpeg_code_block.h"
#include "filter/jpeg/jpeg_fdct.h"
#include "filter/jpeg/jpeg_huffman.h"
#include "filter/jpeg/jpeg_markers.h"
#include "filter/jpeg/jpeg_planes.h"
#include "filter/jpeg/jpeg_simd.h"

namespace {

const JpegVectorKernels& kVector = JpegKernels();

// Extract, transform and quantise the block at the current scan position.
void PrepareBlock(JpegEncoder* pEnc) {
  const JpegComponent& comp = pEnc->aComponent[pEnc->nComponent];
  const int32_t nStepX = comp.nStepX;
  const int32_t nStepY = comp.nStepY;
  // nHBlock counts from 1, so with nMcuLeft 32 and step 1 the second block starts at pixel 40.
  const int32_t nX0 = pEnc->nMcuLeft + (pEnc->nHBlock - 1) * 8 * nStepX;
  const int32_t nY0 = (pEnc->nVBlock - 1) * 8 * nStepY;
  const JpegQuantTable* pTable = &pEnc->aQuant[comp.nQuantTable];
  // The last sample lies 7 steps from the first and must still be inside the image. With step 2
  // and nX0 16, a width of 31 is whole but 30 is not.
  const bool bWhole = pEnc->nWidth - nX0 > 7 * nStepX && pEnc->nRowsLeft - nY0 > 7 * nStepY;
  if (pEnc->bPlanarRow) {
    if (bWhole) {
      const int32_t nStride = pEnc->anPlaneStride[pEnc->nComponent];
      pEnc->qwBlockNonZero = kVector.pfnPlaneTransformQuantize(
          pEnc->apPlane[pEnc->nComponent] + (nY0 / nStepY) * nStride + nX0 / nStepX, nStride, pTable, pEnc->asBlock);
    } else {
      int16_t asWork[64];
      JpegExtractPlaneBlock(pEnc, pEnc->nComponent, nX0, nY0, asWork);
      pEnc->qwBlockNonZero = JpegTransformQuantize(asWork, pTable, pEnc->asBlock);
    }
    pEnc->nBlockPhase = 1;
    return;
  }
  // Blocks inside the image, nearly all of them, go straight to the vector
  // kernel, which takes their samples from the 3-byte pixels itself.
  if (kVector.pfnExtractTransformQuantize != nullptr && pEnc->nComponents == 3 && nStepX <= 2 && bWhole) {
    // Whole rows are skipped by the stride when nStepY is 2, and the offset is formed in 64 bits
    // before it is added to the pointer.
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
  // Marks the block as prepared, so a call that resumes after a full buffer codes it without
  // transforming it again.
  pEnc->nBlockPhase = 1;
}

}  // namespace

namespace {

bool CodeBlockPlain(JpegEncoder* pEnc, int32_t nLimit) { return JpegCodeBlockBody(pEnc, nLimit); }

// Initialised from kVector, which therefore has to stay defined above it in this file.
bool (*const kCodeBlock)(JpegEncoder*, int32_t) =
    kVector.pfnCodeBlock != nullptr ? kVector.pfnCodeBlock : CodeBlockPlain;

}  // namespace

bool JpegCodeBlock(JpegEncoder* pEnc, int32_t nLimit) { return kCodeBlock(pEnc, nLimit); }

// Each pass prepares a block if none is waiting, codes it and moves the scan position on. All
// progress lives in pEnc, so the caller can hand over the buffer or supply the next row and call
// again.
uint8_t JpegEncodeScan(JpegEncoder* pEnc) {
  const bool bRuns = kVector.pfnCodeBlockRun != nullptr && pEnc->nComponents == 3 && pEnc->nRestartInterval == 0;
  for (;;) {
    // Runs start only at an unprepared block. The phase is read again afterwards, so a block
    // already prepared by then is not prepared twice.
    if (bRuns && pEnc->nBlockPhase == 0) kVector.pfnCodeBlockRun(pEnc);
    if (pEnc->nBlockPhase == 0) PrepareBlock(pEnc);
    // Returning here keeps phase 1 and the scan position, so the same block is tried first on the
    // next call.
    if (pEnc->nOutFree < kJpegMinFreeBeforeBlock || !kCodeBlock(pEnc, kJpegOutputBufferSize)) return kJpegBufferReady;

    pEnc->nBlockPhase = 0;
    ++pEnc->nBlocksInRow;
    const JpegComponent& comp = pEnc->aComponent[pEnc->nComponent];
    // The position advances across, then down, then to the next component, then to the next MCU.
    // With 2x2 luminance and 1x1 chrominance that is four blocks, one and one, after which
    // nMcuLeft grows by 16.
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
      // The last MCU row may be only partly filled: 20 rows at 16 per MCU row go to 4, then to
      // -12, which becomes 0.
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

