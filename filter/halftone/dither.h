// Ordered dither with a 128 x 128 dispersed-dot matrix.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

extern const uint8_t DitherMatrix[128][128];

int DitherLine(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
               int nLines, int nFirstColumn, int nColumns);

// The plain dot-by-dot form; DitherLine gives the same dots by a faster
// road where the context allows it and calls this otherwise.
int DitherLineReference(PrintContext* pCtx, int nFirstLine, int nBandWidth,
                        const BandBuffer* pBand, int nLines, int nFirstColumn, int nColumns);
