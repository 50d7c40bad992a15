// Marker segments of the stream: the header sequence, restart markers and
// the end of image.
#pragma once

#include <cstdint>

#include "filter/jpeg/jpeg_state.h"

// Writes the header segment nMarker (SOI, the application block, the Adobe
// segment, COM, DQT, DRI, SOF, DHT or SOS) when it fits into the free space
// of the output buffer; false leaves the buffer unchanged.  A caller's
// application block longer than a whole buffer is written in pieces.
bool JpegWriteHeaderSegment(JpegEncoder* pEnc, uint8_t nMarker);

// The header segment that follows nMarker; kJpegMarkerSos is the last.
uint8_t JpegNextHeaderMarker(const JpegEncoder* pEnc, uint8_t nMarker);

// Pending bits (low bits 0) and FF D9 when they fit; false otherwise.
bool JpegWriteEoi(JpegEncoder* pEnc);

// Pads the pending bits with 1 bits (stuffed like scan data) and writes
// restart marker nIndex % 8 at pOut; the bit buffer is left empty.  Returns
// the new write position.
uint8_t* JpegPutRestart(uint8_t* pOut, uint8_t* pbBitBuffer, uint8_t* pnBitFree, uint32_t nIndex);
