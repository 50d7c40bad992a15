#include "filter/jpeg/jpeg_blocks.h"

namespace {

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
    for (int i = 0; i < 8; ++i) psBlock[i * 8 + j] = pRow[i * kColStride];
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
  const uint8_t* pRow = pSrc->pData + nY0 * pSrc->nRowBytes + nX0 * pSrc->nPixelBytes + nComp;

  // Sample (row j, column i) goes to psBlock[8 i + j].
  if (nCols == 8 && nRows == 8) {
    if (nColStride == 3) return CopyWhole<3>(pRow, nRowStride, psBlock);
    if (nColStride == 6) return CopyWhole<6>(pRow, nRowStride, psBlock);
    for (int j = 0; j < 8; ++j, pRow += nRowStride) {
      for (int i = 0; i < 8; ++i) psBlock[i * 8 + j] = pRow[i * nColStride];
    }
    return;
  }

  int16_t sLast = 128;
  for (int32_t j = 0; j < nRows; ++j, pRow += nRowStride) {
    for (int32_t i = 0; i < nCols; ++i) psBlock[i * 8 + j] = pRow[i * nColStride];
    sLast = pRow[(nCols - 1) * nColStride];
    for (int32_t i = nCols; i < 8; ++i) psBlock[i * 8 + j] = sLast;
  }
  // Rows below the image take the last value written, the right-most sample of
  // the last present row.
  for (int32_t i = 0; i < 8; ++i)
    for (int32_t j = nRows; j < 8; ++j) psBlock[i * 8 + j] = sLast;
}
