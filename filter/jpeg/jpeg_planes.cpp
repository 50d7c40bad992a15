/*
 * Keeps one MCU row of a three-component image as separate byte planes, so that later blocks can
 * be read from a single component instead of interleaved pixels. Set-up decides once per encoder
 * whether planes apply, sizes them and records the result in bPlanes. Conversion then fills them
 * row by row, the vector kernel first and a scalar loop for the pixels it leaves. Extraction
 * serves blocks through the general block reader, so set-up and conversion must both have run
 * before it.
 */
#include "filter/jpeg/jpeg_planes.h"

#include <cstdlib>
#include <cstring>

#include "filter/jpeg/jpeg_blocks.h"
#include "filter/jpeg/jpeg_color.h"
#include "filter/jpeg/jpeg_simd.h"
#include "filter/jpeg/jpeg_state.h"

namespace {

const JpegVectorKernels& kVector = JpegKernels();

// Next multiple of 32, for example 100 to 128, while 96 stays 96.
inline int32_t RoundUp32(int32_t n) { return (n + 31) & ~31; }

// The pixels the vector kernel leaves at the end of a row, by the formulas of
// the in-place conversion.
void ConvertTail(const uint8_t* pSource, uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nFrom, int32_t nPixels,
                 int32_t nChroma) {
  for (int32_t i = nFrom; i < nPixels; ++i) {
    const int32_t r = pSource[3 * i], g = pSource[3 * i + 1], b = pSource[3 * i + 2];
    pY[i] = static_cast<uint8_t>(JpegLumaOf(r, g, b));
    // The test for 0 comes first because it also guards the modulo. With nChroma 2, pixels 0, 2
    // and 4 fill chrominance samples 0, 1 and 2.
    if (nChroma == 0 || i % nChroma != 0) continue;
    pCb[i / nChroma] = static_cast<uint8_t>(JpegCbOf(r, g, b));
    pCr[i / nChroma] = static_cast<uint8_t>(JpegCrOf(r, g, b));
  }
}

}  // namespace

void JpegSetUpPlanes(JpegEncoder* pEnc) {
  // Cleared first and set only at the end, so each early return leaves the encoder without planes.
  pEnc->bPlanes = 0;
  if (kVector.pfnConvertPlanes == nullptr || kVector.pfnPlaneTransformQuantize == nullptr) return;
  if (pEnc->nComponents != 3 || pEnc->pfnColorConvert == nullptr) return;
  const JpegComponent* pComp = pEnc->aComponent;
  if (pComp[0].nStepX != 1 || pComp[0].nStepY != 1) return;
  if (pComp[1].nStepX != pComp[2].nStepX || pComp[1].nStepY != pComp[2].nStepY) return;
  if (pComp[1].nStepX > 2 || pComp[1].nStepY > 2) return;

  const int32_t nRows = 8 * pEnc->nMaxVSamp;
  for (int c = 0; c < 3; ++c) {
    // The division rounds up so that a partial step still gets a sample: width 101 with step 2
    // gives 51 samples and a stride of 64.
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
  // With 0 here the conversion skips chrominance, so the 128s written above survive from row to
  // row.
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
    // With nStepY 2, rows 4 and 5 share chrominance row 2; only row 4 writes it.
    const int32_t nChroma = r % nStepY == 0 ? pEnc->nPlaneChroma : 0;
    const int32_t nDone = kVector.pfnConvertPlanes(pSource, pY, pCb, pCr, nWidth, nChroma);
    ConvertTail(pSource, pY, pCb, pCr, nDone, nWidth, nChroma);
  }
}

void JpegExtractPlaneBlock(const JpegEncoder* pEnc, int32_t nComp, int32_t nX0, int32_t nY0, int16_t* psBlock) {
  // A plane is an image of one-byte samples at its component's resolution;
  // blocks start at whole steps, so its edges fall where the pixels' do.
  const JpegComponent& comp = pEnc->aComponent[nComp];
  const JpegBlockSource plane = {pEnc->apPlane[nComp], pEnc->anPlaneStride[nComp], 1,
                                 (pEnc->nWidth + comp.nStepX - 1) / comp.nStepX,
                                 (pEnc->nRowsLeft + comp.nStepY - 1) / comp.nStepY};
  JpegExtractBlock(&plane, 0, nX0 / comp.nStepX, nY0 / comp.nStepY, 1, 1, psBlock);
}
