// Printer commands, the job and page sequences and the job end.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

// Offers the printer commands both as whole job and page sequences and as single commands that
// read their values from the PrintContext. The argument count picks the page header: passing a
// band, even a null one, selects the JPEG form.
struct BandBuffer;

void SendJobHeader(PrintContext* pCtx, bool bJpeg);
void SendPageHeader(PrintContext* pCtx);                          // raster form
void SendPageHeader(PrintContext* pCtx, const BandBuffer* pBand); // JPEG form
void SendJpegPageEnd(PrintContext* pCtx);
void EndJob(PrintContext* pCtx);

void SendFeed(PrintContext* pCtx, int32_t nUnits);
void SendResolution(PrintContext* pCtx);
void SendInkMode(PrintContext* pCtx);
void SendCompression(PrintContext* pCtx);
void SendPrintDirection(PrintContext* pCtx);
void SendThickness(PrintContext* pCtx);
void SendMediaType(PrintContext* pCtx);
void SendPassMode(PrintContext* pCtx);
void SendPageMode(PrintContext* pCtx);
void SendPaperSize(PrintContext* pCtx);
void SendMargins(PrintContext* pCtx);
void SendPaperFlag(PrintContext* pCtx);
void SendZeroBlock(PrintContext* pCtx);
void SendJpegResolution(PrintContext* pCtx);
// A null band sends width 0; the height comes from the context's band counts.
void SendJpegImageSize(PrintContext* pCtx, const BandBuffer* pBand);
void SendJpegColor(PrintContext* pCtx);
void SendJpegOptions(PrintContext* pCtx);
// A block size of zero or less selects the default, and larger ones are capped at 65535.
int SendJpegData(PrintContext* pCtx, const uint8_t* pData, int32_t nLength, int32_t nBlockSize);
