// JPEG pages: the page's data blocks joined and decoded with libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Decodes one baseline JPEG image to 8-bit RGB.  On success *ppRgb holds
// width × height × 3 bytes (free with std::free).  On failure a reason is
// written to pszError; a success with a warning (damaged or cut-off data
// that the decoder filled in) also leaves its text there.  Returns kStreamOk, kStreamNoMemory, kStreamBadData
// or kStreamTooLarge.
int DecodeJpegImage(std::span<const uint8_t> spanJpeg, uint8_t** ppRgb, int32_t* pnWidth,
                    int32_t* pnHeight, char* pszError, size_t nErrorSize);
