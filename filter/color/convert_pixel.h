// RGB pixel to four ink amounts.
#pragma once

#include <array>
#include <cstddef>

#include "filter/color/color_types.h"
#include "filter/device/print_context.h"

constexpr int kTetraFractions = 17;  // fractions 0..16 per axis
constexpr int kTetraEntryValues = 9;
constexpr size_t kTetraWeightValues =
    static_cast<size_t>(kTetraFractions) * kTetraFractions * kTetraFractions * kTetraEntryValues;

// Weight of a corner at walking distance d (0..16) from the pixel's position
// inside its cell: floor(d * 8192 / 3), so 16 gives 43690 and 1 gives 2730.
constexpr uint16_t TetraCornerWeight(int d) {
  return static_cast<uint16_t>((d * 8192) / 3);
}

// Tetrahedral interpolation weights.  17 blocks by blue fraction, each
// 17 x 17 entries by green then red fraction; each entry a divisor W0 (the
// sum of the eight weights) and eight corner weights for the (red, green,
// blue) corner offsets (0,0,0), (0,1,0), (0,0,1), (0,1,1), (1,0,0), (1,1,0),
// (1,0,1), (1,1,1).  Walking from (0,0,0) to (1,1,1) along the axis of the
// largest fraction first, then the second, then the third, the four corners
// met get the distances 16 - a, a - b, b - c and c (a >= b >= c); the other
// corners get 0.  Every weight is floor(d * 8192 / 3).
constexpr std::array<uint16_t, kTetraWeightValues> MakeTetraWeights() {
  std::array<uint16_t, kTetraWeightValues> table{};
  for (int fb = 0; fb < kTetraFractions; ++fb) {
    for (int fg = 0; fg < kTetraFractions; ++fg) {
      for (int fr = 0; fr < kTetraFractions; ++fr) {
        // Axes as corner-number bits: red 4, green 1, blue 2.
        int anFrac[3] = {fr, fg, fb};
        int anBit[3] = {4, 1, 2};
        for (int i = 0; i < 2; ++i) {  // sort descending by fraction
          for (int j = 0; j < 2 - i; ++j) {
            if (anFrac[j] < anFrac[j + 1]) {
              const int f = anFrac[j];
              anFrac[j] = anFrac[j + 1];
              anFrac[j + 1] = f;
              const int b = anBit[j];
              anBit[j] = anBit[j + 1];
              anBit[j + 1] = b;
            }
          }
        }
        const size_t nEntry = ((static_cast<size_t>(fb) * kTetraFractions + fg) * kTetraFractions + fr) *
                              kTetraEntryValues;
        const int anCorner[4] = {0, anBit[0], anBit[0] | anBit[1], 7};
        const int anDist[4] = {16 - anFrac[0], anFrac[0] - anFrac[1], anFrac[1] - anFrac[2], anFrac[2]};
        int nSum = 0;
        for (int c = 0; c < 4; ++c) {
          const uint16_t w = TetraCornerWeight(anDist[c]);
          table[nEntry + 1 + static_cast<size_t>(anCorner[c])] =
              static_cast<uint16_t>(table[nEntry + 1 + static_cast<size_t>(anCorner[c])] + w);
          nSum += w;
        }
        table[nEntry] = static_cast<uint16_t>(nSum);
      }
    }
  }
  return table;
}

inline constexpr std::array<uint16_t, kTetraWeightValues> TetraWeights = MakeTetraWeights();

CmykValue ConvertPixel(const uint8_t* pRgb, CmykValue* pOut, PrintContext* pCtx);
