// The print-mode word and the decisions derived from it.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

void ComputePrintMode(PrintContext* pCtx);
int IsJpegCapable(const PrintContext* pCtx);
uint8_t EdgeMode(const PrintContext* pCtx);
// True for the paper codes printed as envelopes (20, 27, 28, 30, 34, 37, 73, 91).
bool IsEnvelopePaper(int nPaperSize);
