// Raster line records: the zero-run line code and line mirroring.
#pragma once

#include <array>
#include <cstdint>

#include "filter/device/print_context.h"

struct BandEmitState;

// Mirror tables: a byte with its eight bits reversed, and a byte with its
// four 2-bit dots reversed.
extern const std::array<uint8_t, 256> BitReverse;
extern const std::array<uint8_t, 256> DotPairReverse;

// Longest plane line the coder accepts: the widest halftone plane stride.
constexpr int kMaxLineBytes = 2 * kHalftonePlaneStride;

// Worst case of the line code: every group of seven literals costs a
// control byte.
constexpr int MaxCodedBytes(int nLength) { return nLength + (nLength + 6) / 7; }

// Codes one plane line; returns the number of coded bytes written to pDest
// (at most MaxCodedBytes(nLength); pDest must hold that many).  Takes the
// AVX2 form of the coder on processors that have it, else the baseline.
int CompressLine(uint8_t* pDest, const uint8_t* pSource, int nLength);
// The coder's forms, for tests: the baseline (SSE2) form, and the AVX2 form
// or nullptr when this processor or build has none.
using LineCoderFn = int (*)(uint8_t* pDest, const uint8_t* pSource, int nLength);
int CompressLineBaseline(uint8_t* pDest, const uint8_t* pSource, int nLength);
LineCoderFn LineCoderAvx2();
// The same code, byte by byte as the rule reads: the reference the fast
// coder is checked against.
int CompressLineReference(uint8_t* pDest, const uint8_t* pSource, int nLength);
// Builds one line record ("G", length, coded bytes) and appends it to the
// plane buffer.  Returns 1, or 0 when the buffer's storage would overflow
// (bOverflow is then set) or the line is longer than the work areas
// (bBadInput is then set).
int EncodeLine(PlaneBuffer* pBuffer, const uint8_t* pLine, int nLength, BandEmitState* pState);
// Writes the mirrored line into the state's mirror area.
void MirrorLine(BandEmitState* pState, const uint8_t* pSource, int nLength);
