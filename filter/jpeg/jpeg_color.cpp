#include "filter/jpeg/jpeg_color.h"

#include <array>
#include <cstddef>

namespace {

// Each product of a coefficient (scaled by 65536) and a byte value, so a pixel
// costs table look-ups and additions.  The rounding constant 32768 is folded
// into the red column of every table.
struct ColorTables {
  std::array<int32_t, 256> anYr, anYg, anYb;
  std::array<int32_t, 256> anCbr, anCbg;  // Cb's blue term is 32768 B
  std::array<int32_t, 256> anCrg, anCrb;  // Cr's red term is 32768 R
};

constexpr ColorTables MakeTables() {
  ColorTables t{};
  for (int32_t v = 0; v < 256; ++v) {
    const size_t i = static_cast<size_t>(v);
    t.anYr[i] = 19595 * v + 32768;
    t.anYg[i] = 38470 * v;
    t.anYb[i] = 7471 * v;
    t.anCbr[i] = -11058 * v + 32768;
    t.anCbg[i] = -21710 * v;
    t.anCrg[i] = -27439 * v;
    t.anCrb[i] = -5329 * v;
  }
  return t;
}

constexpr ColorTables kTables = MakeTables();

inline uint8_t Clamp255(int32_t n) {
  return static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
}

}  // namespace

void JpegConvertYcc(uint8_t* pData, int32_t nPixels) {
  for (int32_t i = 0; i < nPixels; ++i, pData += 3) {
    const size_t r = pData[0], g = pData[1], b = pData[2];
    const int32_t nY = (kTables.anYr[r] + kTables.anYg[g] + kTables.anYb[b]) >> 16;
    const int32_t nCb = ((kTables.anCbr[r] + kTables.anCbg[g] + (static_cast<int32_t>(b) << 15)) >> 16) + 128;
    const int32_t nCr = (((static_cast<int32_t>(r) << 15) + 32768 + kTables.anCrg[g] + kTables.anCrb[b]) >> 16) + 128;
    pData[0] = static_cast<uint8_t>(nY);
    pData[1] = Clamp255(nCb);
    pData[2] = Clamp255(nCr);
  }
}

void JpegConvertLuma(uint8_t* pData, int32_t nPixels) {
  for (int32_t i = 0; i < nPixels; ++i, pData += 3) {
    const size_t r = pData[0], g = pData[1], b = pData[2];
    pData[0] = static_cast<uint8_t>((kTables.anYr[r] + kTables.anYg[g] + kTables.anYb[b]) >> 16);
    pData[1] = 128;
    pData[2] = 128;
  }
}
