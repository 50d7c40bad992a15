// The forms of the span conversion's colours not found in its memory:
// pixel by pixel (ConvertInkPixelAs), or eight at once where the processor
// has a vector form.  Both give the same records.
#pragma once

#include <cstdint>

#include "filter/color/convert_line.h"

// The tables the vector form reads from: the lookup table's nodes in
// pairs; the three tone tables of red, green and blue and the four ink
// curves widened to 32 bits; the curves again with each ink's error floor
// in the upper half (+1 on ink 0); the four corrections of each darkness
// side by side; the marked floors alone.
struct SpanWideTables {
  // Every node's four values, then those of the node one cell on in red,
  // green and blue (zero past the last cell): a pixel's first and last
  // corner in one read.
  alignas(64) int16_t anLutPair[kLutValues / 4][8];
  alignas(32) int32_t anTone[3][256];
  int32_t anCurve[4 * 1024];
  int32_t anCurveFloor[4 * 1024];
  int16_t anCorrection4[1024][4];
  int32_t anMarkedFloor[1024];
  bool bToneIdentity;  // the tone tables change nothing (then they are not read)
};

// Fills the wide tables from a converter's tables.
void MakeSpanWideTables(const InkConverter& c, SpanWideTables* pWide);

// Records of 8 nGroups pixels (nGroups 1..kSpanKeyGroups) whose keys
// (R | G << 8 | B << 16) are pKeys[0 .. 8 nGroups - 1], into pOut (eight
// values a pixel), as the memory keeps them: under dither the four inks
// and the key, under diffusion as MakeRecord makes them from
// ConvertInkPixelAs.  pKeys has room for kSpanKeyGroups groups (the keys
// past the groups are read and not used).  Only for converters of colour
// jobs (not bMono) whose tables are in range (bInRange).
constexpr int kSpanKeyGroups = 4;
using SpanKeysFn = void (*)(const InkConverter& c, const SpanWideTables& w, const uint32_t* pKeys,
                            int32_t nGroups, int16_t* pOut);
// The same for nPixels pixels in a row from pRgb.
using SpanRunFn = void (*)(const InkConverter& c, const SpanWideTables& w, const uint8_t* pRgb,
                           int32_t nPixels, int16_t* pRecord);
struct SpanVectorForm {
  SpanKeysFn pfnKeys = nullptr;
  SpanRunFn pfnRun = nullptr;
};

// The AVX2 form (for processors with AVX2), or null functions in builds
// without AVX2 forms.
SpanVectorForm SpanVectorAvx2(bool bDither);
