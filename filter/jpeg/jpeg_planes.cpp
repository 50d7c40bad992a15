#include "filter/jpeg/jpeg_planes.h"

#include <cstdlib>
#include <cstring>

#include "filter/jpeg/jpeg_color.h"
#include "filter/jpeg/jpeg_simd.h"
#include "filter/jpeg/jpeg_state.h"

namespace {

const JpegVectorKernels& kVector = JpegKernels();

inline int32_t Clamp255(int32_t n) { return n < 0 ? 0 : (n > 255 ? 255 : n); }

inline int32_t RoundUp32(int32_t n) { return (n + 31) & ~31; }

// The pixels the vector kernel leaves at the end of a row, by the formulas of
// the in-place conversion.
void ConvertTail(const uint8_t* pSource, uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nFrom, int32_t nPixels,
                 int32_t nChroma) {
  for (int32_t i = nFrom; i < nPixels; ++i) {
    const int32_t r = pSource[3 * i], g = pSource[3 * i + 1], b = pSource[3 * i + 2];
    pY[i] = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    if (nChroma == 0 || i % nChroma != 0) continue;
    pCb[i / nChroma] = static_cast<uint8_t>(Clamp255(((-11058 * r - 21710 * g + 32768 * b + 32768) >> 16) + 128));
    pCr[i / nChroma] = static_cast<uint8_t>(Clamp255(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128));
  }
}

inline int32_t SampleCount(int32_t nLeft, int32_t nStep) {
  if (nLeft > 7 * nStep) return 8;
  return (nLeft + nStep - 1) / nStep;
}

}  // namespace

void JpegSetUpPlanes(JpegEncoder* pEnc) {
  pEnc->bPlanes = 0;
  if (kVector.pfnConvertPlanes == nullptr || kVector.pfnPlaneTransformQuantize == nullptr) return;
  if (pEnc->nComponents != 3 || pEnc->pfnColorConvert == nullptr) return;
  const JpegComponent* pComp = pEnc->aComponent;
  if (pComp[0].nStepX != 1 || pComp[0].nStepY != 1) return;
  if (pComp[1].nStepX != pComp[2].nStepX || pComp[1].nStepY != pComp[2].nStepY) return;
  if (pComp[1].nStepX > 2 || pComp[1].nStepY > 2) return;

  const int32_t nRows = 8 * pEnc->nMaxVSamp;
  for (int c = 0; c < 3; ++c) {
    pEnc->anPlaneStride[c] = RoundUp32((pEnc->nWidth + pComp[c].nStepX - 1) / pComp[c].nStepX);
    pEnc->anPlaneRows[c] = nRows / pComp[c].nStepY;
  }
  const size_t nY = static_cast<size_t>(pEnc->anPlaneStride[0]) * static_cast<size_t>(pEnc->anPlaneRows[0]);
  const size_t nC = static_cast<size_t>(pEnc->anPlaneStride[1]) * static_cast<size_t>(pEnc->anPlaneRows[1]);
  auto* pMemory = static_cast<uint8_t*>(std::malloc(nY + 2 * nC));
  if (pMemory == nullptr) return;  // the MCU rows are converted in place then
  pEnc->pPlaneMemory = pMemory;
  pEnc->apPlane[0] = pMemory;
  pEnc->apPlane[1] = pMemory + nY;
  pEnc->apPlane[2] = pMemory + nY + nC;
  const bool bFull = pEnc->pfnColorConvert == JpegConvertYccFrom;
  // The luminance-only conversion leaves neutral chrominance, written once.
  std::memset(pMemory + nY, 128, 2 * nC);
  pEnc->nPlaneChroma = bFull ? pComp[1].nStepX : 0;
  pEnc->bPlanes = 1;
}

void JpegConvertPlanes(JpegEncoder* pEnc, const uint8_t* pSource, int32_t nRows) {
  const int32_t nWidth = pEnc->nWidth;
  const int32_t nStepY = pEnc->aComponent[1].nStepY;
  for (int32_t r = 0; r < nRows; ++r, pSource += 3 * nWidth) {
    uint8_t* pY = pEnc->apPlane[0] + r * pEnc->anPlaneStride[0];
    const int32_t nChromaRow = r / nStepY;
    uint8_t* pCb = pEnc->apPlane[1] + nChromaRow * pEnc->anPlaneStride[1];
    uint8_t* pCr = pEnc->apPlane[2] + nChromaRow * pEnc->anPlaneStride[2];
    const int32_t nChroma = r % nStepY == 0 ? pEnc->nPlaneChroma : 0;
    const int32_t nDone = kVector.pfnConvertPlanes(pSource, pY, pCb, pCr, nWidth, nChroma);
    ConvertTail(pSource, pY, pCb, pCr, nDone, nWidth, nChroma);
  }
}

void JpegExtractPlaneBlock(const JpegEncoder* pEnc, int32_t nComp, int32_t nX0, int32_t nY0, int16_t* psBlock) {
  const JpegComponent& comp = pEnc->aComponent[nComp];
  const int32_t nColsLeft = pEnc->nWidth - nX0;
  const int32_t nRowsLeft = pEnc->nRowsLeft - nY0;
  if (nColsLeft <= 0 || nRowsLeft <= 0) {
    for (int i = 0; i < 64; ++i) psBlock[i] = 128;
    return;
  }
  const int32_t nCols = SampleCount(nColsLeft, comp.nStepX);
  const int32_t nRows = SampleCount(nRowsLeft, comp.nStepY);
  const int32_t nStride = pEnc->anPlaneStride[nComp];
  const uint8_t* pRow = pEnc->apPlane[nComp] + (nY0 / comp.nStepY) * nStride + nX0 / comp.nStepX;
  int16_t sLast = 128;
  for (int32_t j = 0; j < nRows; ++j, pRow += nStride) {
    int16_t* ps = psBlock + j * 8;
    for (int32_t i = 0; i < nCols; ++i) ps[i] = pRow[i];
    sLast = ps[nCols - 1];
    for (int32_t i = nCols; i < 8; ++i) ps[i] = sLast;
  }
  // Rows below the image take the right-most sample of the last present row.
  for (int32_t k = nRows * 8; k < 64; ++k) psBlock[k] = sLast;
}
