// Per-plane state of the halftone routines and the line-routine contract.
#pragma once

#include <cstdint>

struct HalftonePlane {
  int16_t nInput;        // ink amount of the current pixel (0..1023)
  uint8_t nOutByte;      // output byte being assembled
  int16_t nWork;         // working value of the current dot, then its error
  int16_t* pRowCur;      // error row positions: current line,
  int16_t* pRowPrev;     //   previous line,
  int16_t* pRowPrev2;    //   and the line before
  int16_t nThresh3;      // thresholds of the large, middle and small dot
  int16_t nThresh2;
  int16_t nThresh1;
  int16_t nValue3;       // values subtracted when that dot is set
  int16_t nValue2;
  int16_t nValue1;
  int16_t nThreshWhite;  // threshold and drained value on white pixels
  int16_t nValueWhite;
};

enum : int32_t {
  kPlaneModeColor = 0,      // four planes
  kPlaneModeBlackOnly = 1,  // black plane only
  kPlaneModeMonoColor = 16, // monochrome job through the colour tables
};

// Plane records are in plane order K, C, M, Y.
enum : int { kPlaneK = 0, kPlaneC = 1, kPlaneM = 2, kPlaneY = 3 };

struct HalftoneState {
  HalftonePlane aPlane[4];
  const int16_t* pNoise;
  int32_t nNoisePos1;    // modulation amount position
  int32_t nNoisePos2;    // position read for every dot
  int32_t nPlaneMode;
  int32_t nLinePhase;    // which interleaved error row is the current line
  int32_t anRowOffset[3];

  // Beyond the device's own record: dots per line that InitErrorRows seeded
  // and that the error rows can hold; the line routines never go past it.
  int32_t nErrorRowDots;
};

// Room reserved for the state in the job's work memory (the record holds
// pointers, so it is larger on 64-bit machines than on the printer's own
// 32-bit hosts).
constexpr int kHalftoneStateBytes = 256;
static_assert(sizeof(HalftoneState) <= kHalftoneStateBytes);
