// Fixed-point forward DCT of one 8 x 8 block.
#pragma once

#include <cstdint>

// psSamples: 64 samples 0..255, row-major.  psCoef: 64 coefficients, index
// 8 x vertical frequency + horizontal frequency.  The two may be the same
// array.
void JpegForwardDct(const int16_t* psSamples, int16_t* psCoef);

// The same transform without the flat-block shortcut and without vector
// kernels (the portable code every faster kernel must match).
void JpegForwardDctPlain(const int16_t* psSamples, int16_t* psCoef);

// The DC coefficient of a block whose 64 samples all equal sSample (its only
// non-zero coefficient).
int32_t JpegFlatBlockDc(int16_t sSample);
