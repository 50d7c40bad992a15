// Tone reproduction: flat patches of one ink amount through every routine.
// The ink the dots put down (each dot weighted by the amount it drains,
// a dithered dot as full ink) must grow with the amount.  Set
// QV_TONE_TABLE=1 to print the figures as a table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/halftone/halftone_rig.h"

namespace {

struct Routine {
  const char* pszName;
  uint16_t wPrintMode;
  uint8_t nScreenMode;
  int16_t nMediaState;
  int nChunk;  // input lines per call
};

const Routine kRoutines[] = {
    {"DiffuseDotBinary (600 dpi)", 0x0300, 2, 0, 16},
    {"DiffuseDotLevels (600 dpi)", 0x2300, 2, 0, 16},
    {"DiffuseDotLevels, set H1 (1200 dpi glossy)", 0x2508, 2, 3, 4},
    {"DiffuseDotLevelsWide (1200 dpi)", 0x2500, 2, 0, 4},
    {"DitherLine (600 dpi)", 0x0300, 1, 0, 16},
};

constexpr int kAmounts[] = {0, 32, 64, 128, 192, 256, 384, 512, 640, 768, 896, 1023};
constexpr int kAmountCount = sizeof(kAmounts) / sizeof(kAmounts[0]);

// Ink coverage in tenths of a percent of full ink, for each amount.
constexpr int kExpected[5][kAmountCount] = {
    {0, 33, 65, 128, 191, 255, 380, 506, 630, 755, 879, 1000},
    {0, 32, 63, 126, 189, 251, 374, 500, 626, 750, 874, 995},
    {0, 31, 63, 125, 188, 250, 375, 500, 626, 750, 875, 997},
    {0, 31, 63, 126, 189, 251, 377, 503, 628, 754, 879, 1004},
    {0, 27, 58, 121, 183, 246, 372, 496, 620, 746, 871, 1000},
};

struct Coverage {
  int nInk;    // tenths of a percent of full ink
  int nDots;   // tenths of a percent of dot positions with a dot
};

Coverage Measure(const Routine& r, int nAmount) {
  constexpr int kWidth = 128, kLines = 64;
  HalftoneRig rig(r.wPrintMode, r.nScreenMode, kWidth, kLines, r.nMediaState);
  rig.SetLutInk(0, 0, 0, static_cast<uint16_t>(nAmount));
  rig.Fill(0, 0, 0);
  const HalftonePlane& k = rig.state.aPlane[kPlaneK];
  const int anDrain[4] = {0, k.nValue1, k.nValue2, k.nValue3};
  const bool bDither = r.nScreenMode == 1;
  const int nOutPer = rig.pCtx->pfnHalftoneLine == DiffuseLineDouble ? 2 : 1;
  const int nDotsPerLine = kWidth * rig.pCtx->nDotRepeat;
  int64_t nInk = 0, nDots = 0;
  for (int nFirst = 0; nFirst < kLines; nFirst += r.nChunk) {
    rig.Run(nFirst, r.nChunk);
    for (int nLine = 0; nLine < r.nChunk * nOutPer; ++nLine)
      for (int x = 0; x < nDotsPerLine; ++x) {
        const int nDot = rig.Dot(nLine, 3, x);
        nDots += nDot != 0;
        nInk += bDither ? (nDot ? 1023 : 0) : anDrain[nDot];
      }
  }
  const int64_t nPositions = static_cast<int64_t>(nDotsPerLine) * kLines * nOutPer;
  return {static_cast<int>(nInk * 1000 / (nPositions * 1023)),
          static_cast<int>(nDots * 1000 / nPositions)};
}

TEST(ToneReproduction, CoverageGrowsWithTheInkAmount) {
  std::string table = "| routine |";
  for (int a : kAmounts) table += " " + std::to_string(a) + " |";
  table += "\n|---|";
  for (int i = 0; i < kAmountCount; ++i) table += "---|";
  table += "\n";
  for (int nRoutine = 0; nRoutine < 5; ++nRoutine) {
    const Routine& r = kRoutines[nRoutine];
    int nPrev = -1;
    table += std::string("| ") + r.pszName + " |";
    for (int i = 0; i < kAmountCount; ++i) {
      const Coverage c = Measure(r, kAmounts[i]);
      char szCell[40];
      std::snprintf(szCell, sizeof szCell, " %d.%d (%d.%d) |", c.nInk / 10, c.nInk % 10,
                    c.nDots / 10, c.nDots % 10);
      table += szCell;
      EXPECT_GT(c.nInk, nPrev) << r.pszName << " at " << kAmounts[i];
      EXPECT_NEAR(c.nInk, kExpected[nRoutine][i], 5) << r.pszName << " at " << kAmounts[i];
      nPrev = c.nInk;
      if (kAmounts[i] == 0) nPrev = -1;  // 0 and the first amount may both round to 0
    }
    table += "\n";
  }
  if (std::getenv("QV_TONE_TABLE") != nullptr) std::fputs(table.c_str(), stdout);
}

}  // namespace
