// Serpentine error diffusion.
#pragma once

#include <array>
#include <cstdint>

#include "filter/device/print_context.h"

extern const int16_t NoiseTable[1024];
// Built from their rules at compile time (diffusion.cpp).
extern const std::array<int16_t, 1024> ErrorFloorTable;
extern const std::array<std::array<int16_t, 256>, 4> ErrorSeedTable;

// Entries (16-bit values) of each error row as the band memory sizes them:
// 3 x w + 72, w the dots per line from the printable width, the resolution
// and the horizontal dot repeat of the print mode.
int32_t ErrorRowEntries(const PrintContext* pCtx);

// Seeds the four error rows for nDotsPerLine dots (never more than the rows
// hold) and restarts the serpentine.
void InitErrorRows(PrintContext* pCtx, int nDotsPerLine);

// The owner of the rows' memory (the band memory) gives the context its
// four error rows (C, M, Y, K) with AttachErrorRows, and takes them back
// with ReleaseErrorRows before their memory is freed or reused.  The fast
// line routines keep a working copy of the rows from one call to the next;
// these calls make them forget it, so nothing outside this stage has to.
void AttachErrorRows(PrintContext* pCtx, int16_t* const apRows[4]);
void ReleaseErrorRows(PrintContext* pCtx);

int DiffuseLine(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                int nLines, int nFirstColumn, int nColumns);
int DiffuseLineDouble(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                      int nLines, int nFirstColumn, int nColumns);

// What DiffuseLine (DiffuseLineDouble with bDouble) does with nLines lines
// of white paper from nFirstLine that take no ink (every pixel of the
// columns white, so that the call's conversion gives none): no dot, zero
// output bytes, and the state the call leaves (noise positions, line
// phase and count, row positions, the planes' bytes and inputs), except
// the error rows and the planes' last errors, which stay as they were.
// Only for lines after which nothing of the page is diffused: the next
// page seeds the rows afresh before its first line.  Returns 0, the
// call's result for lines without dots.
int DiffuseBlankLines(PrintContext* pCtx, int nFirstLine, const BandBuffer* pBand, int nLines,
                      int nFirstColumn, int nColumns, bool bDouble);

// The plain dot-by-dot forms of the two line routines: every pixel through
// the conversion cache and the pixel routine of the line's direction.  The
// line routines above give the same dots, errors and state by a faster road
// where the context allows it, and call these otherwise.
int DiffuseLineReference(PrintContext* pCtx, int nFirstLine, int nBandWidth,
                         const BandBuffer* pBand, int nLines, int nFirstColumn, int nColumns);
int DiffuseLineDoubleReference(PrintContext* pCtx, int nFirstLine, int nBandWidth,
                               const BandBuffer* pBand, int nLines, int nFirstColumn,
                               int nColumns);

void DiffuseDotBinaryForward(HalftoneState* pState);
void DiffuseDotBinaryBackward(HalftoneState* pState);
void DiffuseDotLevelsForward(HalftoneState* pState);
void DiffuseDotLevelsBackward(HalftoneState* pState);
void DiffuseDotLevelsWideForward(HalftoneState* pState);
void DiffuseDotLevelsWideBackward(HalftoneState* pState);
