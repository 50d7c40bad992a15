// Whole-span conversion for the fast line routines: every pixel of a span
// to its ink amounts at once, with the results remembered by RGB value, so
// that colours met again anywhere (not only in runs) are converted once.
// The memory holds while the colour tables and modes stay the same: it
// keeps a copy of every table a conversion reads and starts afresh when
// any of them differs.
//
// The plain routines convert through a one-pixel cache that starts as
// white with no ink; the converter reproduces what that cache implies:
// white pixels before the call's first non-white pixel (in the order the
// dots are made) take no ink, and the context's darkness ends as the last
// conversion left it.
#pragma once

#include <cstdint>

#include "filter/color/convert_line.h"
#include "filter/device/print_context.h"
#include "filter/halftone/line_convert_forms.h"

// 32768 slots (640 KB with the keys): fewer conversions on a photograph
// than 16384, and still within the second-level cache.
constexpr int kSpanMemoBits = 15;
constexpr int kSpanMemoEntries = 1 << kSpanMemoBits;
constexpr int32_t kSpanMaxPixels = 2 * kHalftonePlaneStride * 8;  // widest line of any mode

// What the line routines keep of a pixel, eight 16-bit values.  Error
// diffusion: the four inputs K, C, M, Y less 1, each +1 on ink 0, then the
// four floors of the error (ErrorFloorTable at the ink), +1 on ink 0: the
// white rule's step folded in, and the 1 the sums from above carry (they
// are made with 8 more, which is 1 more after the shift by three).  Dither: the four inks, then
// four values the dither loop does not read (the converter's own).
constexpr int16_t kMarkedWhiteFloor = -319;  // ErrorFloorTable[0] + 1, only for ink 0

// Four pixels' bits of colour 1 of the pair, three apart, as an index.
constexpr uint32_t kPairQuadIndex = 0x249;

// Everything a conversion reads besides the pixel.
struct SpanTables {
  bool bValid;  // records have been made at all
  bool bBlackOnly, bDither;
  int16_t nColorMode;
  uint8_t nScreenMode;
  int32_t nPlaneMode;
  int16_t nInkLimit;
  bool abPresent[5];  // tone, lookup table, curves, corrections, grey curve
  uint8_t abTone[kToneTableBytes];
  uint16_t anLut[kLutValues];
  int16_t anCurve[4 * 1024];
  int16_t anCorrection[4 * 1024];
  int16_t anGray[256];
};

struct SpanConverter {
  alignas(16) int16_t aRecord[kSpanMemoEntries][8];
  // Two colours of the blocks that mix colours (type on paper): each one's
  // bytes over a block of sixteen pixels, its record, and the records of
  // every four pixels of the two (index bit 3 j: pixel j is colour 1; the
  // other entries are not used).  The records are copies, so they hold
  // while the tables do, whatever the memory's slots hold later.
  alignas(16) uint8_t aabPairBytes[2][48];
  alignas(16) int16_t aPairRecord[2][8];
  alignas(64) int16_t aPairQuad[kPairQuadIndex + 1][4][8];
  uint32_t adwPairKey[2];
  bool bPairKnown;  // the pair has been set since the tables last changed
  bool bPairApart;  // its colours differ in every byte
  uint32_t adwKey[kSpanMemoEntries];  // R | G << 8 | B << 16, or empty; in the records under dither
  SpanTables tables;                  // what the remembered records were made with
  int32_t anMiss[kSpanMaxPixels];     // pixels of a span not found
  uint8_t abFound[kSpanMaxPixels];
  const uint8_t* apSlowBlock[kSpanMaxPixels / 16];  // flags of the blocks taken pixel by pixel
  PrintContext* pCtx;
  InkConverter ink;
  bool bInlined;        // ink set up for ConvertInkPixel
  bool bTablesInRange;  // InkTablesInRange of the kept tables
  bool bBlackOnly;
  bool bDither;
  bool bSeenInk;        // a non-white pixel has been made in this call
  bool bWhiteKnown;
  int16_t anWhiteInk[4];  // what a converted white pixel gives (K, C, M, Y)
  int16_t nSavedDarkness;
  const uint8_t* pLastPixel;  // last pixel made, once bSeenInk
  // ConvertSpan leaves the records of blocks of sixteen white pixels
  // unwritten (a caller that reads no record of white paper sets it).
  bool bLeaveWhiteBlocks;
  // The vector form, when it covers the job: for the colours not found,
  // and for whole spans while most colours are not found (a photograph's
  // fine texture), which then leave the memory alone.
  SpanVectorForm vector;
  int32_t nDirectSpans;  // spans still to convert whole before looking again
  bool bWarmSpan;        // the memory has missed the spans converted whole
  bool bWideMade;        // wide holds the kept tables
  SpanWideTables wide;
};

// The forms of the span conversion: pixel by pixel; the vector form where
// the processor has one (the default); the vector form for every span
// whole, without the memory (for comparing the forms).
enum class SpanForm { kPlain, kVector, kVectorWhole };
void UseSpanForm(SpanForm form);
bool SpanVectorFormPresent();

// The one converter of the process (the filter is single-threaded).
SpanConverter* SharedSpanConverter();

void BeginSpanConversion(SpanConverter* pConv, PrintContext* pCtx, bool bBlackOnly, bool bDither);

// Records (eight values a pixel) of nPixels pixels from pRgb, left to
// right, as converted pixels (white included).
void ConvertSpan(SpanConverter* pConv, const uint8_t* pRgb, int32_t nPixels, int16_t* pRecord);

// The record of a white pixel (in the converter's memory, which may give
// its place to another colour at the next conversion).
const int16_t* WhiteRecord(SpanConverter* pConv);

// Ink K, C, M, Y of a record.
void RecordInk(const SpanConverter* pConv, const int16_t* pRecord, int16_t* pInk);

// Called for each output line before its dots are made, with the order of
// the line (bForward: left to right).  Returns the number of pixels at the
// start of the line, in that order, that must take no ink instead of their
// converted value (white pixels before the call's first non-white one,
// when converted white is not itself inkless); 0 in nearly every call.
int32_t StartSpanLine(SpanConverter* pConv, const uint8_t* pRgb, int32_t nPixels, bool bForward);

// Leaves the context's darkness as the plain routines leave it.
void EndSpanConversion(SpanConverter* pConv);
