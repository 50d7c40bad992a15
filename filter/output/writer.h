// The output writer: standard output, or the page buffer while a page's
// tail is held back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "filter/device/print_context.h"

// Every byte of the printer stream goes through WriteOutput, in order.  While
// bit 0x02 of nPageBufFlags is set the bytes are appended to the page buffer
// (which grows when a tail needs more room); otherwise they go to the output
// stream, which is buffered in large blocks and flushed by FlushOutput.
// False when the bytes did not reach the output stream, also when they were
// buffered behind an earlier write or flush that failed.
bool WriteOutput(PrintContext* pCtx, const void* pBytes, size_t nLength);
void FlushOutput(PrintContext* pCtx);
// True once a write or flush of the output stream has failed: bytes were lost
// on their way to the printer (checked after the job's last flush).
bool OutputFailed();
void FlushPageBuffer(PrintContext* pCtx);
void ComputePageBufStart(PrintContext* pCtx);

// The stream the writer sends to: standard output unless another is chosen
// (tests write to a file of their own).  Null puts standard output back.
void SetOutputStream(FILE* pStream);
// The largest size the page buffer may grow to, 0 for no limit (the default).
// When a held-back tail would need more, the held bytes go out at once and
// the rest of that page is written straight through.
void SetPageBufferLimit(size_t nBytes);
