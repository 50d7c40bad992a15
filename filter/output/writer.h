// The output writer: standard output, or the page buffer while a page's
// tail is held back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/device/print_context.h"

bool WriteOutput(PrintContext* pCtx, const void* pBytes, size_t nLength);
void FlushOutput(PrintContext* pCtx);
void FlushPageBuffer(PrintContext* pCtx);
void ComputePageBufStart(PrintContext* pCtx);
