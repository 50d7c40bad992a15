// Vector kernels of the encoder's stages for AVX2 machines, chosen once
// through the processor's features (JpegKernels).  Each gives exactly the
// bytes or values of the plain code beside it.  They are compiled only in
// builds with AVX2 forms (QV_AVX2_FORMS).
#pragma once

#include <cstdint>

#include "filter/cpu/cpu_features.h"

// Colour conversion of whole steps of 16 pixels from pSource into pDest
// (which may be pSource); return the pixels done (the rest is left to the
// plain code).
int32_t JpegConvertYccAvx2(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);
int32_t JpegConvertLumaAvx2(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);

// The transform of a block that is not flat (as JpegForwardDct).
void JpegForwardDctAvx2(const int16_t* psSamples, int16_t* psCoef);

struct JpegQuantTable;

// The transform of a block followed by its quantisation (quotients in natural
// order, the mask in zig-zag order)
// (as JpegTransformQuantize).
uint64_t JpegTransformQuantizeAvx2(const int16_t* psSamples, const JpegQuantTable* pTable, int16_t* psQuot);

// The same for a whole block taken from 3-byte pixels as JpegExtractWholeAvx2
// takes it.
uint64_t JpegExtractTransformQuantizeAvx2(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp, int32_t nStepX,
                                          const JpegQuantTable* pTable, int16_t* psQuot);

// The same for a whole block of samples in a plane of bytes (pSample its
// top-left sample, nStride the bytes between its rows).
uint64_t JpegPlaneTransformQuantizeAvx2(const uint8_t* pSample, int32_t nStride, const JpegQuantTable* pTable,
                                        int16_t* psQuot);

// Colour conversion of one pixel row into planes, whole steps of 32 pixels:
// the luminance of every pixel into pY, with nChroma 1 the chrominance of
// every pixel into pCb and pCr, with 2 that of every second pixel (pixels 0,
// 2, 4 ...), with 0 none; returns the pixels done (the rest is left to the
// plain code).
int32_t JpegConvertPlanesAvx2(const uint8_t* pSource, uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nPixels,
                              int32_t nChroma);

// A whole block of component nComp (0..2) from 3-byte pixels, one sample
// every nStepX (1 or 2) pixels; pPixel is the block's top-left pixel and
// nRowStride the bytes between sample rows.
void JpegExtractWholeAvx2(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp, int32_t nStepX,
                          int16_t* psBlock);

struct JpegEncoder;

// The coding of the prepared block (as JpegCodeBlock) with BMI1 and BMI2.
bool JpegCodeBlockBmi2(JpegEncoder* pEnc, int32_t nLimit);
// Whole blocks from the scan position prepared and coded in one go (as the
// block-by-block path would code them), with AVX2, BMI1 and BMI2.
void JpegCodeBlockRunAvx2(JpegEncoder* pEnc);

// The kernels this run uses; nullptr where the plain code serves.
struct JpegVectorKernels {
  int32_t (*pfnConvertYcc)(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);
  int32_t (*pfnConvertLuma)(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);
  void (*pfnForwardDct)(const int16_t* psSamples, int16_t* psCoef);
  uint64_t (*pfnTransformQuantize)(const int16_t* psSamples, const JpegQuantTable* pTable, int16_t* psQuot);
  uint64_t (*pfnExtractTransformQuantize)(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp, int32_t nStepX,
                                          const JpegQuantTable* pTable, int16_t* psQuot);
  void (*pfnExtractWhole)(const uint8_t* pPixel, int32_t nRowStride, int32_t nComp, int32_t nStepX,
                          int16_t* psBlock);
  uint64_t (*pfnPlaneTransformQuantize)(const uint8_t* pSample, int32_t nStride, const JpegQuantTable* pTable,
                                        int16_t* psQuot);
  int32_t (*pfnConvertPlanes)(const uint8_t* pSource, uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nPixels,
                              int32_t nChroma);
  bool (*pfnCodeBlock)(JpegEncoder* pEnc, int32_t nLimit);
  void (*pfnCodeBlockRun)(JpegEncoder* pEnc);
};
const JpegVectorKernels& JpegKernels();
