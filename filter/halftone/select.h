// Choice of the halftone routines for the print mode.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

// Values of one plane in the order of the plane record: thresholds of the
// large, middle and small dot, the values they drain, and the white rule.
struct ThresholdSet {
  int16_t nThresh3;
  int16_t nThresh2;
  int16_t nThresh1;
  int16_t nValue3;
  int16_t nValue2;
  int16_t nValue1;
  int16_t nThreshWhite;
  int16_t nValueWhite;
};

// Output geometry a row sets in the context.
struct HalftoneGeometry {
  int32_t nPlaneStride;
  int32_t nDotsPerByte;
  int32_t nBitsPerDot;
  int32_t nDotRepeat;
};

// Error diffusion: one row per print-mode key; planes K, C, M, Y.
struct HalftoneModeRow {
  uint32_t dwKey;
  HalftoneLineFn pfnHalftoneLine;
  HalftoneGeometry geometry;
  PixelRoutineFn pfnPixelForward;
  PixelRoutineFn pfnPixelBackward;
  ThresholdSet aPlane[4];
};

// Ordered dither: one row per print-mode key.
struct DitherModeRow {
  uint32_t dwKey;
  HalftoneLineFn pfnHalftoneLine;
  HalftoneGeometry geometry;
};

constexpr int kHalftoneModeRows = 26;
constexpr int kDitherModeRows = 5;
extern const HalftoneModeRow HalftoneModeTable[kHalftoneModeRows];
extern const DitherModeRow DitherModeTable[kDitherModeRows];

// The diffusion key of the context (print mode plus the media offset) and
// the dither key; exposed for the tests and the stream tools.
uint32_t HalftoneModeKey(const PrintContext* pCtx);
uint32_t DitherModeKey(const PrintContext* pCtx);

// Row for a key: the exact row, else the row of the same resolution class
// without the media or envelope offset, else the 600-dpi row.  Never null.
const HalftoneModeRow* FindHalftoneModeRow(uint32_t dwKey);
const DitherModeRow* FindDitherModeRow(uint32_t dwKey);

// Copies a set into a plane record.
void SetPlaneThresholds(HalftonePlane* pPlane, const ThresholdSet& set);

void SelectHalftone(PrintContext* pCtx);
