// Raster line records: the zero-run line code and line mirroring.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

struct BandEmitState;

extern const uint8_t BitReverse[256];
extern const uint8_t DotPairReverse[256];

// Codes one plane line; returns the number of coded bytes written to pDest.
int CompressLine(uint8_t* pDest, const uint8_t* pSource, int nLength);
// Builds one line record ("G", length, coded bytes) and appends it to the
// plane buffer.  Returns 1, or 0 when the buffer's storage would overflow.
int EncodeLine(PlaneBuffer* pBuffer, const uint8_t* pLine, int nLength, BandEmitState* pState);
// Writes the mirrored line into the state's mirror area.
void MirrorLine(BandEmitState* pState, const uint8_t* pSource, int nLength);
