// The converted MCU row as planes of bytes, one a component, for the vector
// kernels: the luminance of every pixel row, the chrominance only at the
// samples its blocks take.  A block's rows are then plain loads of 8 bytes.
#pragma once

#include <cstdint>

struct JpegEncoder;

// Chooses the planes when this encoder's layout and the processor allow them
// and allocates them; without them the MCU row is converted in place.
void JpegSetUpPlanes(JpegEncoder* pEnc);

// Converts nRows pixel rows of interleaved R, G, B at pSource into the
// planes.
void JpegConvertPlanes(JpegEncoder* pEnc, const uint8_t* pSource, int32_t nRows);

// Block of component nComp whose top-left sample is pixel (nX0, nY0), cut out
// of its plane and filled outside the image as JpegExtractBlock fills it.
void JpegExtractPlaneBlock(const JpegEncoder* pEnc, int32_t nComp, int32_t nX0, int32_t nY0, int16_t* psBlock);
