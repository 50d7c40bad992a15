// Standard tables of the baseline JPEG encoder (ITU-T T.81 Annex K and the
// zig-zag order of Figure A.6).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Natural (row-major) index of each zig-zag position.
extern const std::array<uint8_t, 64> kJpegZigzagToNatural;
// Zig-zag position of each natural index.
extern const std::array<uint8_t, 64> kJpegNaturalToZigzag;

// For byte j of a mask over natural indices (bits 8 j .. 8 j + 7) and each of
// its values, the same bits at their zig-zag positions.
extern const std::array<std::array<uint64_t, 256>, 8> kJpegZigzagMaskOfByte;

// A mask over natural indices turned into the same mask over zig-zag
// positions, a byte at a time.
inline uint64_t JpegZigzagMask(uint64_t qwNatural) {
  uint64_t qw = 0;
  for (size_t j = 0; j < 8; ++j) qw |= kJpegZigzagMaskOfByte[j][(qwNatural >> (8 * j)) & 0xFF];
  return qw;
}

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
