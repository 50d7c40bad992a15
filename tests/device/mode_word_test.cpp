// The print-mode word's predicates over every mode the settings produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "filter/device/mode_word.h"
#include "filter/device/print_mode.h"

namespace {

// Every word ComputePrintMode gives for the settings' media states, paper
// codes that change the word, and the other inputs it reads.
std::set<uint16_t> ProducedWords() {
  std::set<uint16_t> words;
  for (uint8_t nRes = 0; nRes < 6; ++nRes) {
    for (int16_t nMedia : {0, 1, 3, 4, 9, 11, 12, 13}) {
      for (int16_t nPaper : {9, 20, 283, 290}) {
        for (int16_t nColor : {1, 2}) {
          for (int32_t bSlow : {0, 1}) {
            for (uint8_t nMatch : {1, 2, 3}) {
              for (uint8_t nHalf : {1, 2}) {
                PrintContext c{};
                c.nResolutionIndex = nRes;
                c.nMediaState = nMedia;
                c.nPaperSize = nPaper;
                c.nColorMode = nColor;
                c.bSlowDrying = bSlow;
                c.nColorMatch = nMatch;
                c.nHalfTone = nHalf;
                ComputePrintMode(&c);
                words.insert(c.wPrintMode);
              }
            }
          }
        }
      }
    }
  }
  return words;
}

}  // namespace

TEST(ModeWord, ProducedLowWordsAreTheListedOnes) {
  std::set<uint16_t> lows;
  for (uint16_t w : ProducedWords()) lows.insert(ModeLow(w));
  EXPECT_EQ(lows, std::set<uint16_t>(std::begin(kProducedModes), std::end(kProducedModes)));
  for (uint16_t w : kProducedModes) {
    EXPECT_TRUE(std::find(std::begin(kTableModes), std::end(kTableModes), w) != std::end(kTableModes)) << w;
  }
}

// The values each stage takes from the low word, one row per produced mode
// and for the table rows that no setting reaches.
TEST(ModeWord, ListsForEveryLowWord) {
  struct Row {
    uint16_t wLow;
    bool bWide;
    int32_t nDots;      // output dots per pixel (error rows)
    int32_t nLine;      // plane-line bytes per 8 pixels
    bool bChunk4;
    int32_t nSubLines;
    int32_t nCallLimit;
  };
  constexpr Row kRows[] = {
      {0x105, false, 1, 2, false, 1, 16}, {0x106, false, 3, 3, false, 1, 16}, {0x107, false, 4, 4, false, 1, 16},
      {0x205, false, 2, 2, false, 1, 16}, {0x215, false, 2, 2, false, 1, 16}, {0x300, false, 1, 1, false, 1, 16},
      {0x310, false, 1, 1, false, 1, 16}, {0x500, true, 2, 2, true, 2, 8},    {0x508, false, 1, 1, true, 2, 8},
      {0x510, true, 2, 2, true, 2, 8},    {0x518, false, 1, 1, true, 2, 8},   {0x520, true, 2, 2, true, 2, 8},
      {0x600, true, 2, 2, true, 4, 16},   {0x610, true, 2, 2, true, 4, 16},   {0x620, true, 2, 2, true, 4, 16},
      {0x700, true, 2, 2, true, 10, 40},  {0x710, true, 2, 2, true, 10, 40},  {0x720, true, 2, 2, true, 10, 40},
  };
  static_assert(std::size(kRows) == std::size(kTableModes));
  for (const Row& r : kRows) {
    EXPECT_EQ(IsWideMode(r.wLow), r.bWide) << std::hex << r.wLow;
    EXPECT_EQ(OutputDotsFactor(r.wLow), r.nDots) << std::hex << r.wLow;
    EXPECT_EQ(PlaneLineFactor(r.wLow), r.nLine) << std::hex << r.wLow;
    EXPECT_EQ(IsChunk4Mode(r.wLow), r.bChunk4) << std::hex << r.wLow;
    EXPECT_EQ(SubLinesPerLine(r.wLow), r.nSubLines) << std::hex << r.wLow;
    EXPECT_EQ(RoutineCallLimit(r.wLow), r.nCallLimit) << std::hex << r.wLow;
    EXPECT_EQ(Is1200Class(r.wLow), r.wLow >= 0x500) << std::hex << r.wLow;
  }
}

// The flag bits of every produced word: black only and through-colour are
// exclusive and cover every monochrome word; two bits per dot never at 150 dpi.
TEST(ModeWord, FlagPredicatesOverEveryProducedWord) {
  for (uint16_t w : ProducedWords()) {
    const bool bMono = (w & kModeMono) != 0;
    EXPECT_EQ(IsKOnlyMode(w) || IsMonoViaColor(w), bMono) << std::hex << w;
    EXPECT_FALSE(IsKOnlyMode(w) && IsMonoViaColor(w)) << std::hex << w;
    if ((w & kModeMonoViaColor) != 0) {
      EXPECT_TRUE(bMono) << std::hex << w;
    }
    // At 150 dpi: never two bits per dot; black only repeats three dots
    // across, everything else four.
    if (IsClass150(w)) {
      EXPECT_FALSE(IsTwoBitsPerDot(w)) << std::hex << w;
      EXPECT_EQ(ModeLow(w), IsKOnlyMode(w) ? 0x106 : 0x107) << std::hex << w;
    }
  }
  EXPECT_TRUE(IsKOnlyMode(0x1106));
  EXPECT_TRUE(IsMonoViaColor(0x5508));
  EXPECT_TRUE(IsTwoBitsPerDot(0x2300));
  EXPECT_EQ(0x2548 & kModeDiffusionKeyMask, 0x2508);
  EXPECT_EQ(0x2310 & kModeDitherKeyMask, 0x0310);
}
