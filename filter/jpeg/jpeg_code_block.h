// The coding of one prepared block (JpegCodeBlock), inline so that each
// processor form compiles it with its own instructions: the plain form in
// jpeg_scan.cpp, the BMI2 form in jpeg_code_block_bmi2.cpp.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "filter/jpeg/jpeg_bitwriter.h"
#include "filter/jpeg/jpeg_huffman.h"
#include "filter/jpeg/jpeg_markers.h"
#include "filter/jpeg/jpeg_state.h"

[[gnu::always_inline]] inline bool JpegCodeBlockBody(JpegEncoder* pEnc, int32_t nLimit) {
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

// JpegEncodeBlock with BitWriterPutUnstuffed (the caller stuffs the bytes)
// and the codes of JpegPutCode.
[[gnu::always_inline]] inline void JpegEncodeBlockUnstuffed(JpegBitWriter* pWriter, const int16_t* psQuot,
                                                            uint64_t qwNonZero, int16_t* psLastDc,
                                                            const JpegPutCode* pDcCodes, const JpegPutCode* pAcCodes) {
  const int32_t nDiff = psQuot[0] - *psLastDc;
  *psLastDc = psQuot[0];
  int32_t nCat;
  uint32_t dwBits;
  JpegCategory(nDiff, &nCat, &dwBits);
  const JpegPutCode dc = pDcCodes[nCat];
  BitWriterPutUnstuffed(pWriter, dc.dwCode | dwBits, static_cast<int32_t>(dc.nLength));

  const uint8_t* pbNatural = kJpegZigzagToNatural.data();
  // One past the last term coded: the zero run before term k is k - nNext.
  uint32_t nNext = 1;
  uint64_t qw = qwNonZero;
  while (qw != 0) {
    const uint32_t k = static_cast<uint32_t>(std::countr_zero(qw));
    qw &= qw - 1;
    uint32_t nRun = k - nNext;
    nNext = k + 1;
    if (nRun >= 16) [[unlikely]] {
      const JpegPutCode zrl = pAcCodes[0xF0];
      do {
        BitWriterPutUnstuffed(pWriter, zrl.dwCode, static_cast<int32_t>(zrl.nLength));
        nRun -= 16;
      } while (nRun >= 16);
    }
    const int32_t v = psQuot[pbNatural[k]];
    const int32_t nSign = v >> 31;
    const uint32_t dwAbs = static_cast<uint32_t>((v ^ nSign) - nSign);
    const uint32_t nAcCat = static_cast<uint32_t>(32 - std::countl_zero(dwAbs));
    const uint32_t dwAcBits = static_cast<uint32_t>(v + nSign) & ((1u << nAcCat) - 1u);
    // nRun < 16 and nAcCat <= 15: the symbol is a byte.
    const JpegPutCode ac = pAcCodes[(nRun << 4) + nAcCat];
    BitWriterPutUnstuffed(pWriter, ac.dwCode | dwAcBits, static_cast<int32_t>(ac.nLength));
  }
  if (nNext < 64) {
    const JpegPutCode eob = pAcCodes[0];
    BitWriterPutUnstuffed(pWriter, eob.dwCode, static_cast<int32_t>(eob.nLength));
  }
}

// The extraction, transform and quantisation of a whole block from 3-byte
// pixels (JpegExtractTransformQuantizeAvx2's form).
using JpegPrepareWholeFn = uint64_t (*)(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp, int32_t nStepX,
                                        const JpegQuantTable* pTable, int16_t* psQuot);

// The same for a whole block in a plane (JpegPlaneTransformQuantizeAvx2's form).
using JpegPreparePlaneFn = uint64_t (*)(const uint8_t* pSample, int32_t nStride, const JpegQuantTable* pTable,
                                        int16_t* psQuot);

// Stuffs the bytes a block wrote (JpegStuffBytes' form).
using JpegStuffFn = uint8_t* (*)(uint8_t* pFirst, uint8_t* pEnd);

// Bytes a put may leave in the accumulator beyond the writer's pointer: at
// most 3 whole bytes, each perhaps stuffed.
constexpr int32_t kJpegPendingBytesMax = 6;

// Prepares and codes the blocks from the scan position on with the bits kept
// in registers from block to block, for as long as the block-by-block path
// would code them the same way without a hand-over: the block lies wholly in
// the image, the buffer has the room that path demands before a block, and
// the coded block stays within the buffer.  Where that is not certain it
// stops, before the block or with the block prepared but not coded, and
// leaves the decision to the block-by-block path; it never codes the last
// block of an MCU row (whose end that path handles).  Scans with three
// components and without restart markers only.  The blocks come from the
// planes through pfnPreparePlane when it is given, else from the 3-byte
// pixels through pfnPrepare.
[[gnu::always_inline]] inline void JpegCodeBlockRunBody(JpegEncoder* pEnc, JpegPrepareWholeFn pfnPrepare,
                                                        JpegPreparePlaneFn pfnPreparePlane, JpegStuffFn pfnStuff) {
  JpegBitWriter writer;
  BitWriterBegin(&writer, pEnc->bBitBuffer, pEnc->nBitFree, pEnc->pOutWrite);
  // nOutFree >= kJpegMinFreeBeforeBlock for certain while pOut is at most
  // pStart; the block fits for certain while pOut is at most pFits.  A block
  // begun at pStart ends within the allocation with the 4 bytes that the
  // unstuffed puts write past the pointer, and 32 bytes past it may be read.
  const uint8_t* pFits = pEnc->pOutBuffer + kJpegOutputBufferSize - kJpegPendingBytesMax;
  const uint8_t* pStart = pFits - kJpegMinFreeBeforeBlock;
  const int32_t nWidth = pEnc->nWidth;
  const int32_t nRowsLeft = pEnc->nRowsLeft;
  int32_t nComp = pEnc->nComponent;
  int32_t nHBlock = pEnc->nHBlock;
  int32_t nVBlock = pEnc->nVBlock;
  int32_t nMcuLeft = pEnc->nMcuLeft;
  int32_t nBlocksInRow = pEnc->nBlocksInRow;
  const int32_t nLastBlock = pEnc->nBlocksPerMcuRow - 1;
  const int32_t nBlocksPerMcu = pEnc->nBlocksPerMcu;

  // Quotients and mask of the block of component c whose top-left sample is
  // pixel (nX0, nY0), a block inside the image.
  const auto prepare = [&](int32_t c, int32_t nX0, int32_t nY0, int16_t* psQuot) __attribute__((always_inline)) {
    const JpegComponent& comp = pEnc->aComponent[c];
    if (pfnPreparePlane != nullptr) {
      const int32_t nStride = pEnc->anPlaneStride[c];
      return pfnPreparePlane(pEnc->apPlane[c] + (nY0 / comp.nStepY) * nStride + nX0 / comp.nStepX, nStride,
                             &pEnc->aQuant[comp.nQuantTable], psQuot);
    }
    return pfnPrepare(pEnc->pInput + (int64_t{nY0} * nWidth + nX0) * 3, comp.nStepY * nWidth * 3, c, comp.nStepX,
                      &pEnc->aQuant[comp.nQuantTable], psQuot);
  };
  // The blocks of a whole MCU are prepared together before any is coded, so
  // that their transforms overlap (the coding's branches would cut them
  // apart); blocks prepared but not reached are left to be prepared again.
  bool bMcusAhead = true;
  for (int c = 0; c < pEnc->nComponents; ++c) bMcusAhead = bMcusAhead && pEnc->aComponent[c].nStepX <= 2;
  const JpegComponent* pComp = pEnc->aComponent;
  const bool b420 = pEnc->nComponents == 3 && pComp[0].nHSamp == 2 && pComp[0].nVSamp == 2 && pComp[1].nHSamp == 1 &&
                    pComp[1].nVSamp == 1 && pComp[2].nHSamp == 1 && pComp[2].nVSamp == 1;
  alignas(32) int16_t asAhead[kJpegMaxBlocksPerMcu][64];
  uint64_t aqwAhead[kJpegMaxBlocksPerMcu];
  int32_t nAhead = 0;
  int32_t nNextAhead = 0;

  while (nBlocksInRow < nLastBlock && writer.pOut <= pStart) {
    if (nNextAhead == nAhead) {
      nAhead = nNextAhead = 0;
      if (bMcusAhead && nComp == 0 && nHBlock == 1 && nVBlock == 1 && nBlocksInRow + nBlocksPerMcu <= nLastBlock &&
          nWidth - nMcuLeft >= 8 * pEnc->nMaxHSamp && nRowsLeft >= 8 * pEnc->nMaxVSamp) {
        if (b420) {
          // The filter's layout, straight through: four luminance blocks, Cb, Cr.
          aqwAhead[0] = prepare(0, nMcuLeft, 0, asAhead[0]);
          aqwAhead[1] = prepare(0, nMcuLeft + 8, 0, asAhead[1]);
          aqwAhead[2] = prepare(0, nMcuLeft, 8, asAhead[2]);
          aqwAhead[3] = prepare(0, nMcuLeft + 8, 8, asAhead[3]);
          aqwAhead[4] = prepare(1, nMcuLeft, 0, asAhead[4]);
          aqwAhead[5] = prepare(2, nMcuLeft, 0, asAhead[5]);
          nAhead = 6;
        } else {
          for (int32_t c = 0; c < pEnc->nComponents; ++c) {
            const JpegComponent& comp = pEnc->aComponent[c];
            for (int32_t v = 0; v < comp.nVSamp; ++v) {
              for (int32_t h = 0; h < comp.nHSamp; ++h, ++nAhead) {
                aqwAhead[nAhead] = prepare(c, nMcuLeft + h * 8 * comp.nStepX, v * 8 * comp.nStepY, asAhead[nAhead]);
              }
            }
          }
        }
      }
    }
    const JpegComponent& comp = pEnc->aComponent[nComp];
    const int16_t* psQuot = pEnc->asBlock;
    uint64_t qwNonZero;
    if (nNextAhead < nAhead) {
      psQuot = asAhead[nNextAhead];
      qwNonZero = aqwAhead[nNextAhead++];
    } else {
      const int32_t nStepX = comp.nStepX;
      const int32_t nStepY = comp.nStepY;
      const int32_t nX0 = nMcuLeft + (nHBlock - 1) * 8 * nStepX;
      const int32_t nY0 = (nVBlock - 1) * 8 * nStepY;
      if (nStepX > 2 || nWidth - nX0 <= 7 * nStepX || nRowsLeft - nY0 <= 7 * nStepY) break;
      qwNonZero = prepare(nComp, nX0, nY0, pEnc->asBlock);
    }
    const JpegBitWriter saved = writer;
    const int16_t sSavedDc = pEnc->asLastDc[nComp];
    // The puts leave the stuffing of the block's bytes to one pass after it.
    JpegEncodeBlockUnstuffed(&writer, psQuot, qwNonZero, &pEnc->asLastDc[nComp], pEnc->aDcPut[comp.nDcTable],
                             pEnc->aAcPut[comp.nAcTable - 16]);
    writer.pOut = pfnStuff(saved.pOut, writer.pOut);
    if (writer.pOut > pFits) {
      writer = saved;
      pEnc->asLastDc[nComp] = sSavedDc;
      if (psQuot != pEnc->asBlock) std::memcpy(pEnc->asBlock, psQuot, sizeof(pEnc->asBlock));
      pEnc->qwBlockNonZero = qwNonZero;
      pEnc->nBlockPhase = 1;
      break;
    }
    ++nBlocksInRow;
    if (++nHBlock > comp.nHSamp) {
      nHBlock = 1;
      if (++nVBlock > comp.nVSamp) {
        nVBlock = 1;
        if (++nComp == pEnc->nComponents) {
          nComp = 0;
          nMcuLeft += 8 * pEnc->nMaxHSamp;
        }
      }
    }
  }
  pEnc->nComponent = static_cast<uint8_t>(nComp);
  pEnc->nHBlock = static_cast<uint8_t>(nHBlock);
  pEnc->nVBlock = static_cast<uint8_t>(nVBlock);
  pEnc->nMcuLeft = nMcuLeft;
  pEnc->nBlocksInRow = nBlocksInRow;
  BitWriterEnd(&writer, &pEnc->bBitBuffer, &pEnc->nBitFree);
  pEnc->pOutWrite = writer.pOut;
  pEnc->nOutFree = kJpegOutputBufferSize - static_cast<int32_t>(writer.pOut - pEnc->pOutBuffer);
}
