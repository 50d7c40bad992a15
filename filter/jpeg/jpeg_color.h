// Colour conversion of one MCU row: R, G, B become Y, Cb, Cr.  The
// converted pixels go to pDest; pSource may be pDest (in place) but must not
// overlap it otherwise.
#pragma once

#include <cstdint>

// Full conversion (colour jobs).
void JpegConvertYccFrom(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);
// Luminance only (monochrome jobs): Cb = Cr = 128.
void JpegConvertLumaFrom(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);

// The same, in place.
inline void JpegConvertYcc(uint8_t* pData, int32_t nPixels) { JpegConvertYccFrom(pData, pData, nPixels); }
inline void JpegConvertLuma(uint8_t* pData, int32_t nPixels) { JpegConvertLumaFrom(pData, pData, nPixels); }
