#include "filter/jpeg/jpeg_blocks.h"

#include "filter/jpeg/jpeg_simd.h"

namespace {

const JpegVectorKernels& kVector = JpegKernels();

// Number of samples a step of nStep takes from nLeft pixels: 8, or fewer when
// the image ends first.
inline int32_t SampleCount(int32_t nLeft, int32_t nStep) {
  if (nLeft > 7 * nStep) return 8;
  return nStep == 1 ? nLeft : (nLeft + nStep - 1) / nStep;  // only at the image's edges
}

// A whole block with the column stride known to the compiler (3-byte
// pixels at full resolution or every second pixel): straight-line copies.
template <int32_t kColStride>
inline void CopyWhole(const uint8_t* pRow, int32_t nRowStride, int16_t* psBlock) {
  for (int j = 0; j < 8; ++j, pRow += nRowStride) {
    for (int i = 0; i < 8; ++i) psBlock[j * 8 + i] = pRow[i * kColStride];
  }
}

}  // namespace

void JpegExtractBlock(const JpegBlockSource* pSrc, int32_t nComp, int32_t nX0, int32_t nY0,
                      int32_t nStepX, int32_t nStepY, int16_t* psBlock) {
  const int32_t nColsLeft = pSrc->nWidth - nX0;
  const int32_t nRowsLeft = pSrc->nRowsLeft - nY0;
  if (nColsLeft <= 0 || nRowsLeft <= 0) {
    for (int i = 0; i < 64; ++i) psBlock[i] = 128;
    return;
  }
  const int32_t nCols = SampleCount(nColsLeft, nStepX);
  const int32_t nRows = SampleCount(nRowsLeft, nStepY);
  const int32_t nColStride = nStepX * pSrc->nPixelBytes;
  const int32_t nRowStride = nStepY * pSrc->nRowBytes;
  const uint8_t* pPixel = pSrc->pData + nY0 * pSrc->nRowBytes + nX0 * pSrc->nPixelBytes;
  const uint8_t* pRow = pPixel + nComp;

  if (nCols == 8 && nRows == 8) {
    if (kVector.pfnExtractWhole != nullptr && pSrc->nPixelBytes == 3 && nStepX <= 2) {
      return kVector.pfnExtractWhole(pPixel, nRowStride, nComp, nStepX, psBlock);
    }
    if (nColStride == 3) return CopyWhole<3>(pRow, nRowStride, psBlock);
    if (nColStride == 6) return CopyWhole<6>(pRow, nRowStride, psBlock);
    for (int j = 0; j < 8; ++j, pRow += nRowStride) {
      for (int i = 0; i < 8; ++i) psBlock[j * 8 + i] = pRow[i * nColStride];
    }
    return;
  }

  int16_t sLast = 128;
  for (int32_t j = 0; j < nRows; ++j, pRow += nRowStride) {
    int16_t* ps = psBlock + j * 8;
    for (int32_t i = 0; i < nCols; ++i) ps[i] = pRow[i * nColStride];
    sLast = ps[nCols - 1];
    for (int32_t i = nCols; i < 8; ++i) ps[i] = sLast;
  }
  // Rows below the image take the last value written, the right-most sample of
  // the last present row.
  for (int32_t k = nRows * 8; k < 64; ++k) psBlock[k] = sLast;
}
