// The band driver: ink extent, per-band mode set-up, and the raster path
// that halftones a band chunk by chunk into band output.
#pragma once

#include <cstdint>

#include "filter/device/band_buffer.h"
#include "filter/device/job_info.h"
#include "filter/device/print_context.h"

int16_t MSendBandData_INK(JobInfo* pJob, PageInfo* pPage);
int FindInkLeft(PrintContext* pCtx, const BandBuffer* pBand);
int FindInkRight(PrintContext* pCtx, const BandBuffer* pBand);
// 0, or non-zero when the page must stop (band output overflow).
int SendBandRaster(PrintContext* pCtx, BandBuffer* pBand);
void ClearHalftoneOut(PrintContext* pCtx);
void BandModeSetup(PrintContext* pCtx, BandBuffer* pBand);

// Lines halftoned per call: 4 in the 1200-dpi classes, 1 in reverse
// printing, else 16.
int BandChunkLines(const PrintContext* pCtx);

// The first line of the white paper that ends the page, when the band is
// the page's last and pfnLine diffuses its lines in their order: from
// there on no line has a pixel but white in the ink columns [nInkLeft,
// nInkRight), so a diffusion call on them meets no ink and makes no dot.
// The band's line count when there is no such stretch or the band is not
// of that kind.
int PageTailStart(const PrintContext* pCtx, const BandBuffer* pBand, HalftoneLineFn pfnLine);

using EmitBandFn = int (*)(PrintContext* pCtx, int nLines, const BandBuffer* pBand, int bInk);
// Steps through the band's chunks: line routine, band output, and at the
// page's last band the end-of-page flush.  0, 1 when band output reports an
// overflow, 2 when a termination request stopped the band.
int WalkBandChunks(PrintContext* pCtx, BandBuffer* pBand, HalftoneLineFn pfnLine,
                   EmitBandFn pfnEmit);
