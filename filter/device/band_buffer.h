// Descriptor of the band being processed.
#pragma once

#include <cstdint>

constexpr int32_t kBandFormatRgb = 5;   // 8-bit R, G, B, 3 bytes a pixel
constexpr int32_t kBandFormatGray = 3;  // one byte a pixel (never produced)

struct BandBuffer {
  int32_t nWidth;    // pixels per line
  int32_t nLines;    // lines in this band
  int32_t nPixels;   // nWidth * nLines
  uint8_t* pData;    // start of the band's raster
  uint8_t* pLine;    // first line to process (equals pData)
  int32_t nStride;   // bytes per line
  int32_t nFormat;   // kBandFormatRgb
};
