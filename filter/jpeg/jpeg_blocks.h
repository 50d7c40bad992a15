// Block extraction: cuts one 8 x 8 block of samples out of an MCU row of
// interleaved pixels, filling the positions outside the image.
#pragma once

#include <cstdint>

struct JpegBlockSource {
  const uint8_t* pData;   // first pixel row of the MCU row
  int32_t nRowBytes;      // bytes per pixel row
  int32_t nPixelBytes;    // bytes per pixel (the component count)
  int32_t nWidth;         // image width in pixels
  int32_t nRowsLeft;      // pixel rows still to encode, counted from pData
};

// Block of component nComp whose top-left sample is pixel (nX0, nY0); one
// sample every nStepX columns and nStepY rows (1 at full resolution, the ratio
// to the largest factor when subsampled).  Samples 0..255 in row-major order.
void JpegExtractBlock(const JpegBlockSource* pSrc, int32_t nComp, int32_t nX0, int32_t nY0,
                      int32_t nStepX, int32_t nStepY, int16_t* psBlock);
