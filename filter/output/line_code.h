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
// form LineCodeRoutines() chose.
int CompressLine(uint8_t* pDest, const uint8_t* pSource, int nLength);
// The same code, byte by byte as the rule reads: the plain form, which the
// vector forms are checked against.
int CompressLineReference(uint8_t* pDest, const uint8_t* pSource, int nLength);

// The vector forms: the SSE2 coder and mirror (the mirror returns how many
// leading output bytes it wrote, whole steps of sixteen) and, in builds
// with AVX2 forms (QV_AVX2_FORMS), the AVX2 coder, for processors with AVX2
// and BMI1/BMI2.
using LineCoderFn = int (*)(uint8_t* pDest, const uint8_t* pSource, int nLength);
using LineMirrorFn = int (*)(uint8_t* pOut, const uint8_t* pSource, int nLength, bool bDotPairs);
int CompressLineSse2(uint8_t* pDest, const uint8_t* pSource, int nLength);
int CompressLineAvx2(uint8_t* pDest, const uint8_t* pSource, int nLength);
int MirrorLineSse2(uint8_t* pOut, const uint8_t* pSource, int nLength, bool bDotPairs);

// The forms this run uses, chosen once through the processor's features
// (the plain ones when they are forced); pfnMirror is nullptr for the plain
// table walk.
struct LineCodeForms {
  LineCoderFn pfnCompress;
  LineMirrorFn pfnMirror;
};
const LineCodeForms& LineCodeRoutines();
// Builds one line record ("G", length, coded bytes) and appends it to the
// plane buffer.  Returns 1, or 0 when the buffer's storage would overflow
// (bOverflow is then set) or the line is longer than the work areas
// (bBadInput is then set).
int EncodeLine(PlaneBuffer* pBuffer, const uint8_t* pLine, int nLength, BandEmitState* pState);
// Writes the mirrored line into the state's mirror area.
void MirrorLine(BandEmitState* pState, const uint8_t* pSource, int nLength);
