// Pictures of decoded pages as PNG files (libpng).
#pragma once

#include <cstdint>

// Writes nWidth × nHeight pixels of 8-bit R, G, B to pszPath.  Returns
// kStreamOk or kStreamIoError.
int WriteRgbPng(const char* pszPath, const uint8_t* pRgb, int32_t nWidth, int32_t nHeight);
