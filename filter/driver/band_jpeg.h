// The JPEG path of the band driver: the page's encoder fed in strips, its
// output sent as raster data blocks.
#pragma once

#include <cstdint>

#include "filter/device/band_buffer.h"
#include "filter/device/print_context.h"

// 0, or 1 when the encoder ran out of memory in the middle of the image.
int SendBandJpeg(PrintContext* pCtx, BandBuffer* pBand);
// Copies lines nRow .. nRow + nCount - 1 of the walk over the band into
// pDest, in the line order and pixel direction of the output.
void CopyJpegStrip(const PrintContext* pCtx, const BandBuffer* pBand, int nRow, int nCount,
                   int nBandLines, uint8_t* pDest);
// Releases the page's encoder and its input buffer (page done or abandoned).
void ReleaseJpegPage(PrintContext* pCtx);
