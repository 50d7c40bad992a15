// Colour conversion of one MCU row, in place: R, G, B become Y, Cb, Cr.
#pragma once

#include <cstdint>

// Full conversion (colour jobs).
void JpegConvertYcc(uint8_t* pData, int32_t nPixels);
// Luminance only (monochrome jobs): Cb = Cr = 128.
void JpegConvertLuma(uint8_t* pData, int32_t nPixels);
