// Lines of white paper at the end of a page, left undiffused.
#pragma once

#include "filter/device/print_context.h"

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
