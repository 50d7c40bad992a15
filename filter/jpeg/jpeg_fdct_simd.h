// Vector kernel of the forward transform, chosen at run time.
#pragma once

#include <cstdint>

// True when the processor runs the AVX2 kernel.
bool JpegFdctAvx2Available();

// The transform of a block that is not flat, same arguments and results as
// JpegForwardDct.  Only call when JpegFdctAvx2Available().
void JpegForwardDctAvx2(const int16_t* psSamples, int16_t* psCoef);
