// The print-mode word (wPrintMode): its bits and every list of modes that a
// stage decides by.  Most stages read this word instead of the settings, so
// each test of it is written here once and named.
//
// Layout: bits 0-7 sub-mode, bits 8-11 resolution class, 0x1000 monochrome,
// 0x2000 two bits per dot (error diffusion outside the 150-dpi class),
// 0x4000 monochrome printed through the colour path (only with 0x1000).
// The "low" word is the sub-mode and the class (wPrintMode & 0xFFF).
#pragma once

#include <cstdint>
#include <initializer_list>

constexpr uint16_t kModeLowMask = 0x0FFF;
constexpr uint16_t kModeClassMask = 0x0F00;
constexpr uint16_t kModeSubMask = 0x00FF;
constexpr uint16_t kModeGlossy1200 = 0x0008;      // sub-mode of the glossy 1200 x 1200 mode
constexpr uint16_t kModeTransparency = 0x0010;    // sub-mode bit: Transparencies at 600 and 1200 x 1200
constexpr uint16_t kModePassKeyMask = 0x0030;     // the sub-mode bits the pass-mode table keys on
constexpr uint16_t kModeMono = 0x1000;
constexpr uint16_t kModeTwoBits = 0x2000;         // error diffusion: two bits per dot
constexpr uint16_t kModeMonoViaColor = 0x4000;
constexpr uint16_t kModeMonoMask = kModeMono | kModeMonoViaColor;
// The bits the halftone tables key on: dither drops 0x2000 and keeps the
// transparency bit, diffusion the other way round.
constexpr uint16_t kModeDitherKeyMask = 0x0F0F | kModeTransparency;
constexpr uint16_t kModeDiffusionKeyMask = 0x0F0F | kModeTwoBits;

// Resolution classes (wPrintMode & kModeClassMask).
constexpr uint16_t kClass150 = 0x100;
constexpr uint16_t kClass300 = 0x200;
constexpr uint16_t kClass600 = 0x300;
constexpr uint16_t kClass1200 = 0x500;   // 1200 x 1200 dpi
constexpr uint16_t kClass2400 = 0x600;   // 1200 x 2400 dpi
constexpr uint16_t kClass6000 = 0x700;   // 1200 x 6000 dpi

constexpr bool IsOneOf(int nValue, std::initializer_list<int> values) {
  for (int v : values) {
    if (v == nValue) return true;
  }
  return false;
}

constexpr uint16_t ModeLow(uint16_t wMode) { return static_cast<uint16_t>(wMode & kModeLowMask); }
constexpr uint16_t ModeClass(uint16_t wMode) { return static_cast<uint16_t>(wMode & kModeClassMask); }
// The class as a number 1..7 (bits 8-11), as the colour tables index it.
constexpr int ModeClassNumber(uint16_t wMode) { return (wMode >> 8) & 0xF; }
constexpr int ModeSubLow4(uint16_t wMode) { return wMode & 0xF; }

constexpr bool IsTwoBitsPerDot(uint16_t wMode) { return (wMode & kModeTwoBits) != 0; }
// Black-only output: monochrome and not printed through the colour path.
constexpr bool IsKOnlyMode(uint16_t wMode) { return (wMode & kModeMonoMask) == kModeMono; }
// Monochrome printed through the colour tables.
constexpr bool IsMonoViaColor(uint16_t wMode) { return (wMode & kModeMonoMask) == kModeMonoMask; }
constexpr bool IsClass150(uint16_t wMode) { return ModeClass(wMode) == kClass150; }
// The three 1200-dpi-across classes (1200 x 1200, x 2400, x 6000).
constexpr bool Is1200Class(uint16_t wMode) {
  return IsOneOf(ModeClass(wMode), {kClass1200, kClass2400, kClass6000});
}

// The lists below take the low word.

// The wide modes: 1200 dpi across, plane lines and plane buffers twice as
// large, two output dots per input pixel.
constexpr bool IsWideMode(uint16_t wLow) {
  return IsOneOf(wLow, {0x500, 0x510, 0x520, 0x600, 0x610, 0x620, 0x700, 0x710, 0x720});
}

// Output dots per input pixel across, as the error rows count them.
constexpr int32_t OutputDotsFactor(uint16_t wLow) {
  if (IsWideMode(wLow) || IsOneOf(wLow, {0x205, 0x215})) return 2;
  if (wLow == 0x106) return 3;
  if (wLow == 0x107) return 4;
  return 1;
}

// Bytes of a plane line per 8 input pixels at one bit per dot: the output
// dots factor, and 2 for 0x105, a table row that no setting produces.
constexpr int32_t PlaneLineFactor(uint16_t wLow) { return wLow == 0x105 ? 2 : OutputDotsFactor(wLow); }

// Modes whose bands are walked four lines a chunk (sixteen otherwise).
constexpr bool IsChunk4Mode(uint16_t wLow) {
  return IsWideMode(wLow) || IsOneOf(wLow, {0x508, 0x518});
}

// Raster lines sent per input line by a resolution class.
constexpr int32_t SubLinesPerLine(uint16_t wMode) {
  switch (ModeClass(wMode)) {
    case kClass1200: return 2;
    case kClass2400: return 4;
    case kClass6000: return 10;
    default: return 1;
  }
}

// Upper bound of line-routine calls for one chunk of band output.
constexpr int32_t RoutineCallLimit(uint16_t wLow) {
  if (IsOneOf(wLow, {0x500, 0x508, 0x510, 0x518, 0x520})) return 8;
  if (IsOneOf(wLow, {0x700, 0x710, 0x720})) return 40;
  return 16;
}

// Low words the settings can produce.
constexpr uint16_t kProducedModes[] = {0x106, 0x107, 0x205, 0x300, 0x310, 0x500, 0x508, 0x510, 0x600, 0x700};
// Low words that some table holds a row for: the produced ones and rows
// that no setting reaches.
constexpr uint16_t kTableModes[] = {0x105, 0x106, 0x107, 0x205, 0x215, 0x300, 0x310, 0x500, 0x508,
                                    0x510, 0x518, 0x520, 0x600, 0x610, 0x620, 0x700, 0x710, 0x720};
