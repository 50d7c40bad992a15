// The scan stage: codes the blocks of the current MCU row into the output
// buffer.
#pragma once

#include <cstdint>

#include "filter/jpeg/jpeg_state.h"

// Codes blocks until the buffer wants handing over (kJpegBufferReady), the MCU
// row is done (kJpegRowNeeded) or the last MCU row is done (kJpegLastRowDone).
uint8_t JpegEncodeScan(JpegEncoder* pEnc);

// Codes the prepared block (with a restart marker in front when one is due)
// into the output buffer.  False when the bytes would pass nLimit bytes from
// the buffer's start; the block then waits and nothing has changed.  The
// buffer must have kJpegBlockWorstCase + kJpegBitWriterOverrun bytes of room
// behind nLimit.
bool JpegCodeBlock(JpegEncoder* pEnc, int32_t nLimit);
