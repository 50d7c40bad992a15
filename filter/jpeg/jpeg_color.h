// Colour conversion of one MCU row: R, G, B become Y, Cb, Cr.  The
// converted pixels go to pDest; pSource may be pDest (in place) but must not
// overlap it otherwise.
#pragma once

#include <cstdint>

// One pixel's Y, Cb and Cr (16-bit fixed point, rounded; the chrominance
// clamped to 0..255): the arithmetic every form of the conversion matches.
inline int32_t JpegLumaOf(int32_t r, int32_t g, int32_t b) {
  return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
}
inline int32_t JpegClamp255(int32_t n) { return n < 0 ? 0 : (n > 255 ? 255 : n); }
inline int32_t JpegCbOf(int32_t r, int32_t g, int32_t b) {
  return JpegClamp255(((-11058 * r - 21710 * g + 32768 * b + 32768) >> 16) + 128);
}
inline int32_t JpegCrOf(int32_t r, int32_t g, int32_t b) {
  return JpegClamp255(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
}

// Full conversion (colour jobs).
void JpegConvertYccFrom(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);
// Luminance only (monochrome jobs): Cb = Cr = 128.
void JpegConvertLumaFrom(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);

// The same, in place.
inline void JpegConvertYcc(uint8_t* pData, int32_t nPixels) { JpegConvertYccFrom(pData, pData, nPixels); }
inline void JpegConvertLuma(uint8_t* pData, int32_t nPixels) { JpegConvertLumaFrom(pData, pData, nPixels); }
