// Our baseline JPEG encoder: incremental in both directions (one MCU row of
// RGB in, 1024-byte output buffers out).
#pragma once

#include <cstdint>

struct JpegEncoder;  // the encoder's state, defined by the encoder stage

struct JpegParams {
  uint16_t nWidth;                     // image width in pixels
  uint16_t nHeight;                    // image height (whole page)
  uint8_t nComponents;                 // 3
  const uint8_t* pHSampling;           // horizontal factor per component (null = all 1)
  const uint8_t* pVSampling;           // vertical factor per component (null = all 1)
  const uint8_t* const* ppQuantTables; // replacement base tables, or null
  float fQuality;                      // scale applied to the base tables
  const void* pHuffTables;             // replacement Huffman tables, or null
  uint8_t bColorTransform;             // 1 = RGB to YCbCr
  uint8_t bOmitAdobe;                  // 1 = no Adobe segment
  int16_t nRestartInterval;            // negative counts as 0
  uint8_t bChromaAverage;              // 0 = one pixel per group
  uint8_t bExtendedFrame;              // 0 = baseline SOF0
  const uint8_t* pAppBlock;            // written verbatim after SOI
  uint16_t nAppBlockLength;
  int16_t nColorSelector;              // 2 = full colour, other = luminance only
};

// Result codes of JpegCompress.
enum : uint8_t {
  kJpegRowNeeded = 16,     // input row used up, feed the next one
  kJpegBufferReady = 17,   // an output buffer is handed over
  kJpegLastRowDone = 0,    // last MCU row encoded, end of image still due
  kJpegComplete = 1,       // everything handed over
  kJpegNoMemory = 129,     // no memory for an output buffer
};

struct JpegResult {
  uint8_t nJpegResult;
  int32_t nJpegLength;
  uint8_t* pJpegData;
};

constexpr int kJpegOutputBufferSize = 1024;

JpegEncoder* JpegCreate(const JpegParams* pParams);
JpegResult JpegCompress(JpegEncoder* pEncoder, uint8_t* pData, int32_t nLength);
// The same with the row read from pSource and converted into pWork, which
// then stands for pData (the caller keeps both until the row is used up):
// the caller's pixels need not be writable nor copied first.  pSource may be
// pWork; otherwise the two must not overlap, and the encoder may keep the
// converted row in its own memory instead, leaving pWork as it was.
JpegResult JpegCompressFrom(JpegEncoder* pEncoder, const uint8_t* pSource, uint8_t* pWork, int32_t nLength);
// Input bytes of one full MCU row (width * 8 * max vertical factor * components).
int32_t JpegInputRowBytes(const JpegEncoder* pEncoder);
// Pixel rows of one full MCU row (8 * max vertical factor: 16 for the filter).
int32_t JpegMcuRowLines(const JpegEncoder* pEncoder);
// Releases the encoder's state and the output buffer it still holds; safe on null.
void JpegRelease(JpegEncoder* pEncoder);
// Releases a buffer handed over with kJpegBufferReady.
void JpegFreeBuffer(uint8_t* pBuffer);
