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

// Tells the fast line routines that error rows were written by something
// other than themselves.  They keep their working copy of the rows from one
// call to the next on the same rows and span, and copy the rows in again
// only after this.  Every other writer of error rows calls it: the seeding
// above, the plain line routines, the band memory that allocates, clears and
// frees the rows, and any code (tests included) that stores into rows or
// calls the pixel routines on them directly.
void NoteErrorRowsChanged();
int DiffuseLine(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                int nLines, int nFirstColumn, int nColumns);
int DiffuseLineDouble(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                      int nLines, int nFirstColumn, int nColumns);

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
