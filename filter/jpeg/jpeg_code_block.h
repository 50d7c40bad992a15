// The coding of one prepared block (JpegCodeBlock), inline so that each
// processor form compiles it with its own instructions: the plain form in
// jpeg_scan.cpp, the BMI2 form in jpeg_code_block_bmi2.cpp.
#pragma once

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
