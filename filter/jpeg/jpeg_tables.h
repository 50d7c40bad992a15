// Standard tables of the baseline JPEG encoder (ITU-T T.81 Annex K and the
// zig-zag order of Figure A.6).
#pragma once

#include <array>
#include <cstdint>

// Natural (row-major) index of each zig-zag position.
extern const std::array<uint8_t, 64> kJpegZigzagToNatural;
// Zig-zag position of each natural index.
extern const std::array<uint8_t, 64> kJpegNaturalToZigzag;

// Table K.1 (luminance) and K.2 (chrominance), both in zig-zag order.
extern const std::array<uint8_t, 64> kJpegLumaQuant;
extern const std::array<uint8_t, 64> kJpegChromaQuant;

// One Huffman table as DHT carries it: 16 code-length counts, then the
// symbols in order of increasing code length.
struct JpegHuffTableSpec {
  const uint8_t* pbBits;    // 16 counts
  const uint8_t* pbValues;  // symbols
  uint16_t nCount;          // number of symbols (sum of the counts)
};

// Tables K.3 / K.5 (luminance DC / AC) and K.4 / K.6 (chrominance DC / AC).
extern const JpegHuffTableSpec kJpegLumaDcSpec;
extern const JpegHuffTableSpec kJpegLumaAcSpec;
extern const JpegHuffTableSpec kJpegChromaDcSpec;
extern const JpegHuffTableSpec kJpegChromaAcSpec;
