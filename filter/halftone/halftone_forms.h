// The processor forms the halftone stage takes, chosen once through the
// processor's features (filter/cpu): the fast line routines of diffusion
// and dither (SSE2, diffusion_fast.cpp and dither_fast.cpp, with the plain
// routines behind them) and the AVX2 form of the diffusion lanes.
#pragma once

#include "filter/device/print_context.h"

struct HalftoneForms {
  bool bFastLines;  // the fast diffusion and dither line routines
  bool bAvx2Lanes;  // their AVX2 lanes, row copies and run finders
};
const HalftoneForms& HalftoneRoutines();

// Tells the fast line routines that error rows were written by something
// other than themselves (they keep their working copy of the rows from one
// call to the next on the same rows and span, and copy the rows in again
// only after this).  Inside this stage: the seeding, the plain line
// routines, attaching and releasing rows; tests that store into rows or
// call the pixel routines on them directly.
void NoteErrorRowsChanged();

// The fast forms: they make the lines where they cover the context and
// leave the rest to the plain routines.  DiffuseFast sets *pbDone when it
// made the lines; DitherFast calls the plain routine itself.
int DiffuseFast(PrintContext* pCtx, int nFirstLine, const BandBuffer* pBand, int nLines,
                int nFirstColumn, int nColumns, bool bDouble, bool* pbDone);
int DitherFast(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
               int nLines, int nFirstColumn, int nColumns);
