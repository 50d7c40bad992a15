// Routine selection: the keys of the print modes and the rows they pick.
#include <gtest/gtest.h>

#include "filter/halftone/diffusion.h"
#include "filter/halftone/dither.h"
#include "tests/halftone/halftone_rig.h"

namespace {

// One expected selection: the first five values go into the rig, the rest are compared with what
// SelectHalftone left in the context and state. The cases fill it by position, so a change in
// field order must be carried through every row.
struct SelectCase {
  const char* pszName;
  uint16_t wPrintMode;
  uint8_t nScreenMode;
  int16_t nMediaState;
  int16_t nPaperSize;
  HalftoneLineFn pfnLine;
  PixelRoutineFn pfnForward;  // null for dither
  int32_t nStride, nDotsPerByte, nBitsPerDot, nRepeat;
  int16_t nThresh3, nValue1, nValueWhite;  // identify the threshold set
  int32_t nPlaneMode;
};

// Dither rows leave the three threshold values at zero because the test returns before comparing
// them. Binary diffusion rows expect nThresh3 to be 0, as they have a single dot size. The repeat
// is not simply 600 over the resolution: at 150 dpi the colour rows expect 4 and the mono rows 3.
const SelectCase kCases[] = {
    {"Mono150Diffusion", 0x1106, 2, 0, 9, DiffuseLine, DiffuseDotBinaryForward, 1544, 8, 1, 3, 0, 1023, 388, 1},
    {"Mono150Dither", 0x1106, 1, 0, 9, DitherLine, nullptr, 1544, 8, 1, 3, 0, 0, 0, 1},
    {"Colour150Dither", 0x0107, 1, 0, 9, DitherLine, nullptr, 1544, 8, 1, 4, 0, 0, 0, 0},
    {"Colour600Plain", 0x2300, 2, 0, 9, DiffuseLine, DiffuseDotLevelsForward, 1544, 4, 2, 1, 506, 447, 388, 0},
    {"Colour300Vivid", 0x0205, 2, 0, 9, DiffuseLine, DiffuseDotBinaryForward, 1544, 8, 1, 2, 0, 1023, 388, 0},
    {"Glossy1200", 0x2508, 2, 3, 9, DiffuseLineDouble, DiffuseDotLevelsForward, 1544, 4, 2, 1, 400, 362, 325, 0},
    {"Inkjet1200", 0x2500, 2, 1, 9, DiffuseLineDouble, DiffuseDotLevelsWideForward, 3088, 4, 2, 2, 300, 400, 388, 0},
    {"Plain1200", 0x2500, 2, 0, 9, DiffuseLineDouble, DiffuseDotLevelsWideForward, 3088, 4, 2, 2, 300, 731, 388, 0},
    {"Glossy2400", 0x2600, 2, 3, 9, DiffuseLineDouble, DiffuseDotLevelsWideForward, 3088, 4, 2, 2, 600, 400, 388, 0},
    {"Envelope300", 0x2205, 2, 0, 20, DiffuseLine, DiffuseDotLevelsForward, 1544, 4, 2, 2, 506, 447, 388, 0},
    {"Transparency600Diffusion", 0x2310, 2, 4, 9, DiffuseLine, DiffuseDotLevelsForward, 1544, 4, 2, 1, 506, 447, 388, 0},
    // Keys without a row of their own print with the row of the same class.
    {"Transparency600Dither", 0x0310, 1, 4, 9, DitherLine, nullptr, 1544, 8, 1, 1, 0, 0, 0, 0},
    {"Inkjet600", 0x2300, 2, 1, 9, DiffuseLine, DiffuseDotLevelsForward, 1544, 4, 2, 1, 506, 447, 388, 0},
    {"Inkjet150", 0x0107, 2, 1, 9, DiffuseLine, DiffuseDotBinaryForward, 1544, 8, 1, 4, 0, 1023, 388, 0},
    {"Envelope2400", 0x2600, 2, 12, 27, DiffuseLineDouble, DiffuseDotLevelsWideForward, 3088, 4, 2, 2, 300, 731, 388, 0},
    {"MonoThroughColourInkjet600", 0x7300, 2, 1, 9, DiffuseLine, DiffuseDotLevelsForward, 1544, 4, 2, 1, 506, 447, 388, 16},
};

// Holds nothing itself: each test builds its own rig from the parameter, so no selection carries
// over between cases.
class SelectTable : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectTable, PicksRoutineGeometryAndThresholds) {
  const SelectCase& c = GetParam();
  // The rig's constructor calls SelectHalftone, so everything checked below is already in place
  // and no line has to be run.
  HalftoneRig rig(c.wPrintMode, c.nScreenMode, 16, 1, c.nMediaState, c.nPaperSize);
  const PrintContext& ctx = *rig.pCtx;
  EXPECT_EQ(ctx.pfnHalftoneLine, c.pfnLine);
  EXPECT_EQ(ctx.nPlaneStride, c.nStride);
  EXPECT_EQ(ctx.nDotsPerByte, c.nDotsPerByte);
  EXPECT_EQ(ctx.nBitsPerDot, c.nBitsPerDot);
  EXPECT_EQ(ctx.nDotRepeat, c.nRepeat);
  EXPECT_EQ(rig.state.nPlaneMode, c.nPlaneMode);
  EXPECT_EQ(rig.state.pNoise, NoiseTable);
  // Dither cases end here; the pixel routine and the thresholds are checked for diffusion alone.
  if (c.pfnForward == nullptr) return;
  EXPECT_EQ(ctx.pfnPixelForward, c.pfnForward);
  // One threshold set is expected in all four planes, even where the plane mode is a mono one.
  for (const HalftonePlane& plane : rig.state.aPlane) {
    EXPECT_EQ(plane.nThresh3, c.nThresh3);
    EXPECT_EQ(plane.nValue1, c.nValue1);
    EXPECT_EQ(plane.nValueWhite, c.nValueWhite);
  }
}

// The case name becomes the suffix of the test name, so it must be unique and made of letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Modes, SelectTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Both keys are read from the same context. 0x2508 on media state 3 becomes 0x2548 for diffusion,
// an offset of 0x40, while the dither key drops 0x2000 and takes no media offset, giving 0x0508.
// Envelope paper adds 0x10 instead, so 0x2205 becomes 0x2215. The 0x10 already in 0x2310 is lost
// from the diffusion key but kept in the dither key, 0x0310.
TEST(SelectHalftone, KeysOfTheExamples) {
  struct KeyCase {
    uint16_t wPrintMode;
    int16_t nMediaState, nPaperSize;
    uint32_t dwDiffusion, dwDither;
  };
  const KeyCase kKeys[] = {
      {0x2300, 0, 9, 0x2300, 0x0300},  {0x2508, 3, 9, 0x2548, 0x0508},
      {0x2500, 1, 9, 0x2540, 0x0500},  {0x2205, 0, 20, 0x2215, 0x0205},
      {0x2310, 4, 9, 0x2300, 0x0310},  {0x0310, 4, 9, 0x0300, 0x0310},
      {0x2600, 12, 91, 0x2610, 0x0600}, {0x1106, 0, 9, 0x0106, 0x0106},
  };
  for (const KeyCase& k : kKeys) {
    HalftoneRig rig(k.wPrintMode, 2, 16, 1, k.nMediaState, k.nPaperSize);
    EXPECT_EQ(HalftoneModeKey(rig.pCtx), k.dwDiffusion) << std::hex << k.wPrintMode;
    EXPECT_EQ(DitherModeKey(rig.pCtx), k.dwDither) << std::hex << k.wPrintMode;
  }
}

// Every print mode the settings can make, on every media state and on
// envelopes and other paper, finds a row of its own resolution class: the
// key itself or the key without its media or envelope offset.
TEST(SelectHalftone, EveryProducibleModeHasARowOfItsClass) {
  // Under diffusion the band set-up sets 0x2000 except at 150 dpi; under
  // dither it is clear.
  const uint16_t kLow[] = {0x106, 0x107, 0x205, 0x300, 0x310, 0x500, 0x508, 0x510, 0x600, 0x700};
  // These bits are joined to each low part; 0x1000 alone is dropped from both keys, as 0x1106
  // giving 0x0106 shows above.
  const uint16_t kMono[] = {0x0000, 0x1000, 0x5000};
  for (uint16_t wLow : kLow)
    for (uint16_t wMono : kMono)
      for (int16_t nMedia = 0; nMedia <= 13; ++nMedia)
        for (int16_t nPaper : {9, 20}) {
          // Follows the resolution class in the second hex digit from the left of the low part:
          // 0x107 stays without the bit, 0x205 becomes 0x2205.
          const uint16_t wDiffusionBit = wLow >= 0x200 ? 0x2000 : 0;
          // A zeroed context with mode, media and paper set is enough for the key functions, so no
          // rig is built for the 840 combinations.
          PrintContext ctx{};
          ctx.wPrintMode = static_cast<uint16_t>(wLow | wMono | wDiffusionBit);
          ctx.nMediaState = nMedia;
          ctx.nPaperSize = nPaper;
          const uint32_t dwKey = HalftoneModeKey(&ctx);
          const HalftoneModeRow* pRow = FindHalftoneModeRow(dwKey);
          // Clearing the 0xF0 digit takes the offset off: for key 0x2548 a row of 0x2548 or 0x2508
          // passes, but one of another class fails.
          EXPECT_TRUE(pRow->dwKey == dwKey || pRow->dwKey == (dwKey & ~0xF0u))
              << std::hex << ctx.wPrintMode << " media " << nMedia;
          if (wLow >= 0x500) continue;  // dither is never used at 1200 dpi
          ctx.wPrintMode = static_cast<uint16_t>(wLow | wMono);
          const uint32_t dwDither = DitherModeKey(&ctx);
          const DitherModeRow* pDither = FindDitherModeRow(dwDither);
          // Stricter than the diffusion check: the row must be the one without the offset digit,
          // so key 0x0310 has to find 0x0300 even though the key itself keeps the 0x10.
          EXPECT_EQ(pDither->dwKey, dwDither & ~0xF0u) << std::hex << ctx.wPrintMode;
        }
}

// A key with no row yields a fallback row rather than null, so the result can be used directly.
// 0x0500 still finds its class although 0x2000 is missing; 0x2405 and 0x0F0F end at the 600 dpi
// rows with and without that bit.
TEST(SelectHalftone, UnknownKeyStillGetsARoutine) {
  EXPECT_EQ(FindHalftoneModeRow(0x2405)->dwKey, 0x2300u);
  EXPECT_EQ(FindHalftoneModeRow(0x0500)->dwKey, 0x2500u);
  EXPECT_EQ(FindHalftoneModeRow(0x0F0F)->dwKey, 0x0300u);
  EXPECT_EQ(FindDitherModeRow(0x0400)->dwKey, 0x0300u);
}

}  // namespace
