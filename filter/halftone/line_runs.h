// The runs of a converted line that the diffusion loops take whole: white
// paper, and stretches of one record (strokes, flat fills) between white
// runs.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

// Widest line the built-in modes make: 3088 bytes of 2-bit dots.
constexpr int32_t kRunMaxDots = 2 * kHalftonePlaneStride * 4;
// White runs are found in blocks of eight pixels; two runs have at least
// one block between them.
constexpr int32_t kWhiteBlock = 8;
constexpr int32_t kMaxWhiteRuns = kRunMaxDots / (2 * kWhiteBlock) + 2;
// Runs of one record take at least sixteen dots (shorter ones cost more at
// their ends than they save).
constexpr int32_t kMinOneDots = 16;
constexpr int32_t kMaxOneRuns = kRunMaxDots / kMinOneDots + 2;

// Runs of white pixels (all three bytes 255) of the nPixels RGB pixels at
// pRgb that hold at least one aligned block of eight (so every run of
// fifteen or more), as first pixel and end, left to right, into pRuns (room
// for kMaxWhiteRuns); returns their number.
int32_t FindWhiteRuns(const uint8_t* pRgb, int32_t nPixels, int32_t* pRuns);

// Runs of one record (sixteen-byte records, eight lanes) of at least
// nMinPixels pixels in the gaps between the nWhite white runs pWhite, as
// first pixel and end, left to right, into pOne (at most kMaxOneRuns);
// returns their number.
int32_t FindOneRecordRuns(const int16_t* pRecords, int32_t nPixels, int32_t nMinPixels,
                          const int32_t* pWhite, int32_t nWhite, int32_t* pOne);

// The forms behind the two finders: 0 is the SSE2 form, 1 the form with
// AVX2 and the BMI bit instructions (nullptr where the processor or the
// build has none).  The finders take form 1 where there is one.
using WhiteRunsFn = int32_t (*)(const uint8_t*, int32_t, int32_t*);
using OneRecordRunsFn = int32_t (*)(const int16_t*, int32_t, int32_t, const int32_t*, int32_t,
                                    int32_t*);
WhiteRunsFn WhiteRunsForm(int nForm);
OneRecordRunsFn OneRecordRunsForm(int nForm);

// The forms themselves: SSE2, and AVX2 with BMI1/BMI2 (built only with
// QV_AVX2_FORMS).
int32_t FindWhiteRunsSse2(const uint8_t* pRgb, int32_t nPixels, int32_t* pRuns);
int32_t FindOneRecordRunsSse2(const int16_t* pRecords, int32_t nPixels, int32_t nMinPixels,
                              const int32_t* pWhite, int32_t nWhite, int32_t* pOne);
int32_t FindWhiteRunsAvx2(const uint8_t* pRgb, int32_t nPixels, int32_t* pRuns);
int32_t FindOneRecordRunsAvx2(const int16_t* pRecords, int32_t nPixels, int32_t nMinPixels,
                              const int32_t* pWhite, int32_t nWhite, int32_t* pOne);
