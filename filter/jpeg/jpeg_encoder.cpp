// The encoder's controller: creation, the call protocol and the state machine
// that moves from the headers through the scan to the end of image.
#include "filter/jpeg/jpeg_encoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "filter/jpeg/jpeg_bitwriter.h"
#include "filter/jpeg/jpeg_color.h"
#include "filter/jpeg/jpeg_huffman.h"
#include "filter/jpeg/jpeg_markers.h"
#include "filter/jpeg/jpeg_planes.h"
#include "filter/jpeg/jpeg_scan.h"
#include "filter/jpeg/jpeg_state.h"

namespace {

// The scan codes a block straight into the output buffer and undoes it if it
// runs past the 1024 bytes that may be handed over; the slack behind them
// takes the largest block there can be (and the bit writer's last store of
// four bytes), so nothing is ever written outside the allocation.
constexpr size_t kOutputAllocation =
    static_cast<size_t>(kJpegOutputBufferSize + kJpegBlockWorstCase + kJpegBitWriterOverrun);
static_assert(kJpegBlockWorstCase > 2 * 211 && kJpegBlockWorstCase < 512);

uint8_t ScaleEntry(uint8_t nBase, float fQuality) {
  if (fQuality >= 255.0f) return 255;
  if (fQuality <= 0.005f) return 1;
  const int64_t s = static_cast<int64_t>(static_cast<double>(fQuality) * 65536.0 + 0.5);
  const int64_t n = (s * nBase + 32768) >> 16;
  return static_cast<uint8_t>(n < 1 ? 1 : (n > 255 ? 255 : n));
}

bool ValidParams(const JpegParams* p) {
  if (p == nullptr || p->nWidth == 0 || p->nHeight == 0) return false;
  if (p->nComponents < 1 || p->nComponents > kJpegMaxComponents) return false;
  if (std::isnan(p->fQuality)) return false;
  for (int c = 0; c < p->nComponents; ++c) {
    const int nH = p->pHSampling ? p->pHSampling[c] : 1;
    const int nV = p->pVSampling ? p->pVSampling[c] : 1;
    if (nH < 1 || nH > 4 || nV < 1 || nV > 4) return false;
  }
  return true;
}

void SetupQuantTables(JpegEncoder* pEnc, const JpegParams* pParams) {
  const uint8_t* apBase[kJpegMaxComponents] = {};
  for (int c = 0; c < pEnc->nComponents; ++c) {
    const uint8_t* pBase = (c == 0) ? kJpegLumaQuant.data() : kJpegChromaQuant.data();
    if (pParams->ppQuantTables != nullptr && pParams->ppQuantTables[c] != nullptr) {
      pBase = pParams->ppQuantTables[c];
    }
    apBase[c] = pBase;
    // An earlier component with the same base table shares its table.
    int nTable = -1;
    for (int e = 0; e < c; ++e) {
      if (apBase[e] == pBase) {
        nTable = pEnc->aComponent[e].nQuantTable;
        break;
      }
    }
    if (nTable < 0) {
      nTable = pEnc->nQuantTables++;
      JpegQuantTable* pTable = &pEnc->aQuant[nTable];
      pTable->nId = static_cast<uint8_t>(nTable);
      for (int k = 0; k < 64; ++k) pTable->abValue[k] = ScaleEntry(pBase[k], pParams->fQuality);
      JpegPrepareQuantTable(pTable);
    }
    pEnc->aComponent[c].nQuantTable = static_cast<uint8_t>(nTable);
  }
}

bool SetupHuffTables(JpegEncoder* pEnc) {
  for (int c = 0; c < pEnc->nComponents; ++c) {
    // The first component takes the luminance tables, the others share the
    // chrominance pair.
    const int nTable = (c == 0) ? 0 : 1;
    if (nTable == pEnc->nHuffTables) {
      const JpegHuffTableSpec& dc = (c == 0) ? kJpegLumaDcSpec : kJpegChromaDcSpec;
      const JpegHuffTableSpec& ac = (c == 0) ? kJpegLumaAcSpec : kJpegChromaAcSpec;
      JpegHuffSpec* pSpec = &pEnc->aHuffSpec[nTable];
      std::memcpy(pSpec->abDcBits, dc.pbBits, 16);
      std::memcpy(pSpec->abDcValues, dc.pbValues, dc.nCount);
      pSpec->nDcCount = dc.nCount;
      std::memcpy(pSpec->abAcBits, ac.pbBits, 16);
      std::memcpy(pSpec->abAcValues, ac.pbValues, ac.nCount);
      pSpec->nAcCount = ac.nCount;
      if (!JpegBuildHuffCodes(pSpec->abDcBits, pSpec->abDcValues, 16, pEnc->aDcCode[nTable]) ||
          !JpegBuildHuffCodes(pSpec->abAcBits, pSpec->abAcValues, 256, pEnc->aAcCode[nTable])) {
        return false;
      }
      for (int k = 0; k < 16; ++k) {
        const JpegHuffCode& code = pEnc->aDcCode[nTable][k];
        pEnc->aDcPut[nTable][k] = JpegPutCode{uint32_t{code.wCode} << k, uint32_t{code.nLength} + k};
      }
      for (int k = 0; k < 256; ++k) {
        const JpegHuffCode& code = pEnc->aAcCode[nTable][k];
        const uint32_t nCat = static_cast<uint32_t>(k & 15);
        pEnc->aAcPut[nTable][k] = JpegPutCode{uint32_t{code.wCode} << nCat, code.nLength + nCat};
      }
      ++pEnc->nHuffTables;
    }
    pEnc->aComponent[c].nDcTable = static_cast<uint8_t>(nTable);
    pEnc->aComponent[c].nAcTable = static_cast<uint8_t>(16 + nTable);
  }
  return true;
}

JpegResult Finish(JpegEncoder* pEnc, uint8_t nResult) {
  pEnc->nPrevResult = nResult;
  return JpegResult{nResult, 0, nullptr};
}

// Result 16 also tells what follows one full MCU row of the input; the
// pointer never moves past the end of the data supplied.
JpegResult RowNeeded(JpegEncoder* pEnc, uint8_t* pData, int32_t nLength) {
  const int32_t nRowBytes = JpegInputRowBytes(pEnc);
  JpegResult r = Finish(pEnc, kJpegRowNeeded);
  r.nJpegLength = nLength - nRowBytes;
  if (pData != nullptr && nLength > 0) r.pJpegData = pData + (nLength < nRowBytes ? nLength : nRowBytes);
  else r.pJpegData = pData;
  return r;
}

// Hands the output buffer to the caller; the next call starts a fresh one.
JpegResult HandOver(JpegEncoder* pEnc) {
  JpegResult r{kJpegBufferReady, kJpegOutputBufferSize - pEnc->nOutFree, pEnc->pOutBuffer};
  pEnc->pOutBuffer = nullptr;
  pEnc->pOutWrite = nullptr;
  pEnc->nOutFree = 0;
  pEnc->nPrevResult = kJpegBufferReady;
  return r;
}

}  // namespace

JpegEncoder* JpegCreate(const JpegParams* pParams) {
  if (!ValidParams(pParams)) return nullptr;
  auto* pEnc = static_cast<JpegEncoder*>(std::calloc(1, sizeof(JpegEncoder)));
  if (pEnc == nullptr) return nullptr;

  pEnc->nPrecision = 8;
  pEnc->nWidth = pParams->nWidth;
  pEnc->nHeight = pParams->nHeight;
  pEnc->nComponents = pParams->nComponents;
  for (int c = 0; c < pEnc->nComponents; ++c) {
    JpegComponent& comp = pEnc->aComponent[c];
    comp.nId = static_cast<uint8_t>(c + 1);
    comp.nHSamp = pParams->pHSampling ? pParams->pHSampling[c] : 1;
    comp.nVSamp = pParams->pVSampling ? pParams->pVSampling[c] : 1;
    // A single-component scan is not interleaved: its MCU is one block
    // whatever the factors say, so the factors are made 1 to match.
    if (pEnc->nComponents == 1) comp.nHSamp = comp.nVSamp = 1;
  }

  pEnc->nRestartInterval = static_cast<uint16_t>(pParams->nRestartInterval < 0 ? 0 : pParams->nRestartInterval);
  const bool bTransform = (pParams->bColorTransform == 0 || pParams->bColorTransform == 1)
                              ? pParams->bColorTransform == 1
                              : pEnc->nComponents == 3;
  pEnc->bColorTransform = bTransform ? 1 : 0;
  if (bTransform && pEnc->nComponents == 3) {
    pEnc->pfnColorConvert = (pParams->nColorSelector == 2) ? JpegConvertYccFrom : JpegConvertLumaFrom;
  }
  pEnc->bOmitAdobe = pParams->bOmitAdobe;
  pEnc->bChromaAverage = pParams->bChromaAverage;
  pEnc->bExtendedFrame = pParams->bExtendedFrame;
  pEnc->pAppBlock = pParams->pAppBlock;
  pEnc->nAppBlockLength = pParams->pAppBlock ? pParams->nAppBlockLength : 0;

  int nBlocks = 0;
  for (int c = 0; c < pEnc->nComponents; ++c) {
    const JpegComponent& comp = pEnc->aComponent[c];
    if (comp.nHSamp > pEnc->nMaxHSamp) pEnc->nMaxHSamp = comp.nHSamp;
    if (comp.nVSamp > pEnc->nMaxVSamp) pEnc->nMaxVSamp = comp.nVSamp;
    nBlocks += comp.nHSamp * comp.nVSamp;
  }
  // Every factor must divide the largest so that a component's samples lie
  // on a whole pixel grid; T.81 allows at most 10 blocks per MCU.
  bool bValid = nBlocks <= kJpegMaxBlocksPerMcu;
  for (int c = 0; c < pEnc->nComponents; ++c) {
    const JpegComponent& comp = pEnc->aComponent[c];
    if (pEnc->nMaxHSamp % comp.nHSamp != 0 || pEnc->nMaxVSamp % comp.nVSamp != 0) bValid = false;
  }
  pEnc->nBlocksPerMcu = static_cast<uint8_t>(nBlocks);
  for (int c = 0; c < pEnc->nComponents; ++c) {
    JpegComponent& comp = pEnc->aComponent[c];
    comp.nStepX = static_cast<uint8_t>(pEnc->nMaxHSamp / comp.nHSamp);
    comp.nStepY = static_cast<uint8_t>(pEnc->nMaxVSamp / comp.nVSamp);
  }
  // The blocks of chrominance read rows 0, 2, 4 ... of an MCU row then; the
  // luminance-only conversion leaves neutral chrominance in the others.
  pEnc->bLumaOnlyOddRows = pEnc->pfnColorConvert == JpegConvertYccFrom && pEnc->aComponent[1].nStepY == 2 &&
                           pEnc->aComponent[2].nStepY == 2;

  SetupQuantTables(pEnc, pParams);
  if (!bValid || !SetupHuffTables(pEnc)) {
    std::free(pEnc);
    return nullptr;
  }
  JpegSetUpPlanes(pEnc);

  const int32_t nMcuWidth = 8 * pEnc->nMaxHSamp;
  const int32_t nMcuHeight = 8 * pEnc->nMaxVSamp;
  pEnc->nMcusPerRow = (pEnc->nWidth + nMcuWidth - 1) / nMcuWidth;
  pEnc->nMcuRows = (pEnc->nHeight + nMcuHeight - 1) / nMcuHeight;
  pEnc->nBlocksPerMcuRow = pEnc->nMcusPerRow * pEnc->nBlocksPerMcu;
  pEnc->nRowsLeft = pEnc->nHeight;

  pEnc->nState = kJpegStateHeaders;
  pEnc->nNextMarker = kJpegMarkerSoi;
  pEnc->nPrevResult = kJpegRowNeeded;
  pEnc->nHBlock = 1;
  pEnc->nVBlock = 1;
  pEnc->nBitFree = 8;
  return pEnc;
}

JpegResult JpegCompress(JpegEncoder* pEnc, uint8_t* pData, int32_t nLength) {
  return JpegCompressFrom(pEnc, pData, pData, nLength);
}

JpegResult JpegCompressFrom(JpegEncoder* pEnc, const uint8_t* pSource, uint8_t* pData, int32_t nLength) {
  if (pEnc == nullptr) return JpegResult{kJpegComplete, 0, nullptr};
  // Once everything is handed over there is nothing left to allocate for.
  if (pEnc->nState == kJpegStateFinished) return Finish(pEnc, kJpegComplete);

  if (pEnc->nPrevResult == kJpegRowNeeded && pEnc->nState != kJpegStateEoiDue) {
    const int32_t nMcuHeight = 8 * pEnc->nMaxVSamp;
    const int32_t nRows = pEnc->nRowsLeft < nMcuHeight ? pEnc->nRowsLeft : nMcuHeight;
    const int64_t nNeeded = int64_t{nRows} * pEnc->nWidth * pEnc->nComponents;
    if (pData == nullptr || pSource == nullptr || nLength < nNeeded) return RowNeeded(pEnc, pData, nLength);
    pEnc->pInput = pData;
    pEnc->nInputLength = nLength;
    pEnc->bPlanarRow = pEnc->bPlanes != 0 && pSource != pData;
    if (pEnc->bPlanarRow) {
      JpegConvertPlanes(pEnc, pSource, nRows);
    } else if (pEnc->bLumaOnlyOddRows) {
      const int64_t nRowBytes = int64_t{pEnc->nWidth} * 3;
      for (int32_t r = 0; r < nRows; ++r) {
        const JpegColorFn pfn = (r & 1) ? JpegConvertLumaFrom : pEnc->pfnColorConvert;
        pfn(pSource + r * nRowBytes, pData + r * nRowBytes, pEnc->nWidth);
      }
    } else if (pEnc->pfnColorConvert != nullptr) {
      pEnc->pfnColorConvert(pSource, pData, nRows * pEnc->nWidth);
    } else if (pSource != pData) {
      std::memcpy(pData, pSource, static_cast<size_t>(nNeeded));
    }
    pEnc->nPrevResult = kJpegRowNoted;
  }

  if (pEnc->pOutBuffer == nullptr) {
    pEnc->pOutBuffer = static_cast<uint8_t*>(std::malloc(kOutputAllocation));
    if (pEnc->pOutBuffer == nullptr) return Finish(pEnc, kJpegNoMemory);
    pEnc->pOutWrite = pEnc->pOutBuffer;
    pEnc->nOutFree = kJpegOutputBufferSize;
  }

  while (pEnc->nState == kJpegStateHeaders) {
    if (!JpegWriteHeaderSegment(pEnc, pEnc->nNextMarker)) return HandOver(pEnc);
    if (pEnc->nNextMarker == kJpegMarkerSos) {
      for (int16_t& s : pEnc->asLastDc) s = 0;
      pEnc->nState = kJpegStateScan;
    } else {
      pEnc->nNextMarker = JpegNextHeaderMarker(pEnc, pEnc->nNextMarker);
    }
  }

  if (pEnc->nState == kJpegStateScan) {
    const uint8_t nResult = JpegEncodeScan(pEnc);
    if (nResult == kJpegBufferReady) return HandOver(pEnc);
    if (nResult == kJpegRowNeeded) return RowNeeded(pEnc, pEnc->pInput, pEnc->nInputLength);
    return Finish(pEnc, nResult);
  }

  // End of image due.
  if (JpegWriteEoi(pEnc)) pEnc->nState = kJpegStateFinished;
  return HandOver(pEnc);
}

int32_t JpegInputRowBytes(const JpegEncoder* pEnc) {
  if (pEnc == nullptr) return 0;
  return int32_t{pEnc->nWidth} * 8 * pEnc->nMaxVSamp * pEnc->nComponents;
}

int32_t JpegMcuRowLines(const JpegEncoder* pEnc) {
  return pEnc == nullptr ? 0 : 8 * pEnc->nMaxVSamp;
}

void JpegRelease(JpegEncoder* pEnc) {
  if (pEnc == nullptr) return;
  std::free(pEnc->pOutBuffer);
  std::free(pEnc->pPlaneMemory);
  std::free(pEnc);
}

void JpegFreeBuffer(uint8_t* pBuffer) { std::free(pBuffer); }
