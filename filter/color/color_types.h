// Ink amounts and colour tables shared by the colour and halftone stages.
#pragma once

#include <cstdint>

// Four ink amounts C, M, Y, K on the 10-bit scale 0..1023.
struct CmykValue {
  uint16_t nC;
  uint16_t nM;
  uint16_t nY;
  uint16_t nK;
};

// 17 x 17 x 17 nodes of C, M, Y, K; red slowest, blue fastest.
constexpr int kLutNodes = 17;
constexpr int kLutValues = kLutNodes * kLutNodes * kLutNodes * 4;  // 19652
using ColorLut = uint16_t[kLutValues];

// Four 256-point output curves, four signed corrections, one black curve.
constexpr int kCurveSetValues = 2304;
using CurveSet = uint16_t[kCurveSetValues];

constexpr int kToneTableBytes = 1792;  // seven 256-byte tables (six in use)
