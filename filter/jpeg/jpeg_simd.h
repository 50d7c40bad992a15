// Vector kernels of the encoder's stages for AVX2 machines, chosen at run
// time.  Each gives exactly the bytes or values of the plain code beside it.
#pragma once

#include <cstdint>

// True when the processor runs the AVX2 kernels.
bool JpegAvx2Available();

// Colour conversion of whole steps of 16 pixels from pSource into pDest
// (which may be pSource); return the pixels done (the rest is left to the
// plain code).
int32_t JpegConvertYccAvx2(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);
int32_t JpegConvertLumaAvx2(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);

// The transform of a block that is not flat (as JpegForwardDct).
void JpegForwardDctAvx2(const int16_t* psSamples, int16_t* psCoef);

struct JpegQuantTable;

// The transform of a block followed by its quantisation into zig-zag order
// (as JpegTransformQuantize).
uint64_t JpegTransformQuantizeAvx2(const int16_t* psSamples, const JpegQuantTable* pTable, int16_t* psZigzag);

// The same for a whole block taken from 3-byte pixels as JpegExtractWholeAvx2
// takes it.
uint64_t JpegExtractTransformQuantizeAvx2(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp, int32_t nStepX,
                                          const JpegQuantTable* pTable, int16_t* psZigzag);

// A whole block of component nComp (0..2) from 3-byte pixels, one sample
// every nStepX (1 or 2) pixels; pPixel is the block's top-left pixel and
// nRowStride the bytes between sample rows.
void JpegExtractWholeAvx2(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp, int32_t nStepX,
                          int16_t* psBlock);
