// What the error-diffusion lane loops share between the forms compiled for
// each instruction set (diffusion_lanes_loop.h): the records of one output
// line, the noise walk, and the choice of a form.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filter/halftone/line_convert.h"

namespace diffusion_lanes {

constexpr int16_t kWhiteFloorMarked = kMarkedWhiteFloor;

// Largest error the loops may meet (sums of eight of them stay inside 16
// bits, so the sums need no wrap-around and may be taken apart).
constexpr int16_t kErrorLimit = 4095;

// Noise walk helpers, built once from NoiseTable (diffusion_fast.cpp).
struct NoiseWalk {
  int16_t aQuarter[1024 + 4];  // NoiseTable / 4 (toward zero), wrapped by four
  int16_t aFlagPos[1024 + 3];  // positions whose value triggers modulation, then the
                               // first three again as the passes after give them
  int32_t nFlags;
  int16_t aFirstFlag[1025];    // index in aFlagPos of the first flag at or after a position
                               // (also the number of flags before it)
  int16_t aMod1[2][2048 + 3];  // m - 1 read at a modulation position (bound 1023,
                               // 1535), the table twice over and three more
  int16_t anMaxMod1[2];        // the largest of each
  bool abFlag[1024];
  uint8_t abQuad[1024];  // flags of the four positions from one (bit j: position + j, wrapped)
  uint8_t abOct[1024];   // the same of the eight positions from one
};

// Constant lanes of the plane records.
struct PlaneLanes {
  __m128i t1, t1xw;  // small-dot threshold; XOR with the white threshold
  __m128i t2, t3;
  __m128i v1, v1xw;  // small-dot value; XOR with the white drain
  __m128i d21, d32;  // value steps between the dot sizes
  __m128i whiteHigh;  // white threshold + 1: the largest error of an undrained white dot
  __m128i v2, v3, vw;  // the middle and large dots' values, the white drain
  // 4 t + 3 of the thresholds, for comparing the error sum before its shift
  // by two (x >> 2 > t is x > 4 t + 3); the small dot's XOR with white's.
  __m128i t1q, t1qxw, t2q, t3q;
};

// Output of one line: the four bytes made at each byte offset of the
// plane lines (K, C, M, Y from the lowest byte up), one word an offset;
// PutLine gives them their planes once the line is made.
struct LineOut {
  uint32_t* pGroups;
};

// The sums from above of nDots dots from the rows of the two lines before
// (SumAboveHere in diffusion_lanes_loop.h).
using SumsFn = void (*)(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots,
                        int16_t* pAbove);

// One output line: the working row of the line (dot 0 at entry 8, after two
// dots of margin), the rows of the two lines before and the sums from above
// they give (made by pfnSums a stretch ahead of the dots that read them, so
// that they are still in the nearest cache), the records and the modulation
// (laid out where it is needed).
struct LineArgs {
  int16_t* pCur;
  const int16_t* pPrev;
  const int16_t* pPrev2;
  SumsFn pfnSums;
  int16_t* pAbove;
  const int16_t* pInput;
  int16_t* pMod;
  const NoiseWalk* pWalk;
  int nBound;
  int32_t nDots;
  int32_t nPos2;      // noise position of the line's first plane-dot (0..1023)
  uint32_t nPos1;     // modulation position there
  int32_t nFirstDot;  // dot of the plane line where the span starts
  PlaneLanes l;
  // The next line's pixels (null when there is none), asked for from memory
  // a share at a time as the walk goes, so that the asking never waits.
  const char* pAhead;
  int32_t nAheadBytes;
};

// The runs of one output line, in pixels (nRepeat dots each) as first
// pixel and end, left to right: runs of white paper taking no ink, and runs
// of one record (at least sixteen dots) in the gaps between them.
struct LineRuns {
  const int32_t* pWhite;
  int32_t nWhite;
  const int32_t* pOne;
  int32_t nOne;
  int32_t nRepeat;
};

using LanesFn = __m128i (*)(const LineArgs&, const LineRuns&, LineOut&);

// The line routine of a direction, dot size and threshold layout, in the
// plain SSE2 form and in the AVX2 form (nullptr where that form is not
// built: other compilers, sanitizer builds).
LanesFn PickLanesSse2(bool bForward, bool bLevels, bool bSameWhite);
LanesFn PickLanesAvx2(bool bForward, bool bLevels, bool bSameWhite);

// The sums from above of nDots dots (SumAboveHere); the AVX2 form makes
// four dots at a time (up to three more than nDots).
void SumAboveSse2(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots, int16_t* pAbove);
void SumAboveAvx2(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots, int16_t* pAbove);

// The copies between the plane rows and the working rows (CopyRowsIn and
// CopyRowsOut in diffusion_fast.cpp) sixteen dots at a time in the AVX2
// form: the number of dots copied (a multiple of sixteen, 0 where the form
// is not built); the input copy also tells whether every value copied lies
// within the error bound.
int32_t CopyRowsInAvx2(const int16_t* const apRow[4], int32_t nCount, int16_t* const apWork[3],
                       bool* pbFit);
int32_t CopyRowsOutAvx2(const int16_t* const apWork[3], int32_t nCount, int16_t* const apRow[4]);

// The output bytes of groups [nFirst, ...) into their planes (PutLine in
// diffusion_fast.cpp) thirty-two at a time in the AVX2 form: the first group
// not put (nFirst where the form is not built), and whether any byte put has
// a dot.
int32_t PutLineAvx2(const uint32_t* pGroups, int32_t nFirst, int32_t nEnd,
                    uint8_t* const apPlane[4], bool* pbAny);

// Whether the AVX2 form is taken: when the processor has it, unless a test
// asks for the SSE2 form (UseAvx2Lanes(false)).
bool Avx2LanesInUse();
void UseAvx2Lanes(bool bUse);

}  // namespace diffusion_lanes
