// Vector kernels of the colour conversion, chosen at run time.
#pragma once

#include <cstdint>

// True when the processor runs the AVX2 kernels.
bool JpegColorAvx2Available();

// Convert whole steps of 16 pixels in place; return the pixels done (the
// rest is left to the plain code).  Only call when JpegColorAvx2Available().
int32_t JpegConvertYccAvx2(uint8_t* pData, int32_t nPixels);
int32_t JpegConvertLumaAvx2(uint8_t* pData, int32_t nPixels);
