// Error diffusion: the pixel routines' arithmetic, the line routines'
// serpentine, byte layout and bounds.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "filter/halftone/diffusion.h"
#include "tests/halftone/halftone_rig.h"

namespace {

// Error rows of one plane around dot kX: three sub-rows interleaved.
constexpr int kX = 4;
constexpr int kDots = 10;
int Entry(int x, int nSub) { return (x + 2) * 3 + nSub; }

struct DotRig {
  HalftoneState state{};
  std::array<std::vector<int16_t>, 4> aRow;
  // Sub-rows: 0 current, 1 previous, 2 the line before.
  explicit DotRig(const ThresholdSet& set, int32_t nPlaneMode = kPlaneModeBlackOnly) {
    state.nPlaneMode = nPlaneMode;
    state.pNoise = NoiseTable;
    for (int p = 0; p < 4; ++p) {
      aRow[static_cast<size_t>(p)].assign((kDots + 4) * 3, 0);
      HalftonePlane& plane = state.aPlane[p];
      int16_t* pBase = aRow[static_cast<size_t>(p)].data();
      plane.pRowCur = pBase + Entry(kX, 0);
      plane.pRowPrev = pBase + Entry(kX, 1);
      plane.pRowPrev2 = pBase + Entry(kX, 2);
      SetPlaneThresholds(&plane, set);
    }
  }
  int16_t& E(int x, int nSub, int nPlane = kPlaneK) {
    return aRow[static_cast<size_t>(nPlane)][static_cast<size_t>(Entry(x, nSub))];
  }
};

constexpr ThresholdSet kB = {0, 0, 0, 1023, 1023, 1023, 0, 388};
constexpr ThresholdSet kL = {506, 306, 0, 1023, 506, 447, 0, 388};

// A noise position whose value leaves the thresholds unmodulated (m = 2),
// and one that modulates them.
int32_t QuietNoisePos() {
  for (int32_t i = 0; i < 1024; ++i)
    if (NoiseTable[i] <= 79) return i;
  return 0;
}
int32_t LoudNoisePos() {
  for (int32_t i = 0; i < 1024; ++i)
    if (NoiseTable[i] > 79) return i;
  return 0;
}

TEST(DiffusePixel, NeighbourWeightsInBothDirections) {
  struct Weight {
    int dx, nSub, nEighths;
  };
  // Forward: 2/8 from the dot before on this line and from the dot above,
  // 1/8 from the one before that, the two beside the dot above and the dot
  // two lines up; nothing from the dots still to come.
  const Weight kForward[] = {{-1, 0, 2}, {-2, 0, 1}, {0, 1, 2}, {-1, 1, 1}, {1, 1, 1},
                             {0, 2, 1},  {1, 0, 0},  {2, 0, 0}, {-1, 2, 0}};
  for (const bool bForward : {true, false}) {
    for (const Weight& wt : kForward) {
      DotRig rig(kL);
      rig.state.nNoisePos2 = QuietNoisePos();
      const int dx = bForward ? wt.dx : -wt.dx;
      rig.E(kX + dx, wt.nSub) = 800;
      rig.state.aPlane[kPlaneK].nInput = 0;
      (bForward ? DiffuseDotLevelsForward : DiffuseDotLevelsBackward)(&rig.state);
      // White pixel: w = share + 1, drained by 388 once it reaches m = 2.
      const int w = 100 * wt.nEighths + 1;
      EXPECT_EQ(rig.E(kX, 0), w >= 2 ? w - 388 : w) << "dx " << dx << " sub " << wt.nSub;
      EXPECT_EQ(rig.state.aPlane[kPlaneK].pRowCur, &rig.E(kX + (bForward ? 1 : -1), 0));
    }
  }
}

TEST(DiffusePixel, DotDecisionsAndStoredErrors) {
  struct DotCase {
    const char* pszName;
    const ThresholdSet* pSet;
    int16_t nInput;
    int16_t nPrevError;  // e(x, previous line), weight 2/8
    bool bLevels;
    int nDot;
    int nStored;
  };
  const int16_t nNoise = NoiseTable[QuietNoisePos()];
  const DotCase kCases[] = {
      {"WhiteNoError", &kB, 0, 0, false, 0, 1},
      {"WhiteDrained", &kB, 0, 1600, false, 0, 401 - 388},
      {"WhiteBelowFloor", &kB, 0, -3200, false, 0, -320 + nNoise / 4 + 1},
      {"BinaryBlack", &kB, 1023, 0, false, 1, 0},
      {"BinaryBelowFloor", &kB, 100, -8000, false, 0, ErrorFloorTable[100] + nNoise / 4},
      {"LevelsLarge", &kL, 1023, 0, true, 3, 0},
      {"LevelsMiddle", &kL, 400, 0, true, 2, 400 - 506},
      {"LevelsSmall", &kL, 100, 0, true, 1, 100 - 447},
  };
  for (const DotCase& c : kCases) {
    DotRig rig(*c.pSet);
    rig.state.nNoisePos2 = QuietNoisePos();
    rig.E(kX, 1) = c.nPrevError;
    rig.state.aPlane[kPlaneK].nInput = c.nInput;
    (c.bLevels ? DiffuseDotLevelsForward : DiffuseDotBinaryForward)(&rig.state);
    EXPECT_EQ(rig.state.aPlane[kPlaneK].nOutByte, c.nDot) << c.pszName;
    EXPECT_EQ(rig.E(kX, 0), c.nStored) << c.pszName;
    EXPECT_EQ(rig.state.aPlane[kPlaneK].nWork, c.nStored) << c.pszName;
  }
}

TEST(DiffusePixel, NoiseModulatesThresholdAndPlanesReadConsecutiveNoise) {
  DotRig rig(kB, kPlaneModeColor);
  const int32_t nLoud = LoudNoisePos();
  rig.state.nNoisePos2 = nLoud;
  rig.state.nNoisePos1 = 1024 + 7;  // reduced before use
  for (HalftonePlane& plane : rig.state.aPlane) plane.nInput = 250;
  DiffuseDotBinaryForward(&rig.state);
  // K saw the modulated threshold NoiseTable[7] + 514 (at least 259 > 250).
  EXPECT_EQ(rig.state.aPlane[kPlaneK].nOutByte, 0);
  EXPECT_EQ(rig.E(kX, 0, kPlaneK), 250);
  EXPECT_EQ(rig.state.nNoisePos2, nLoud + 4);
  int nModulated = 0;
  for (int32_t i = 0; i < 4; ++i) nModulated += NoiseTable[(nLoud + i) & 1023] > 79;
  EXPECT_EQ(rig.state.nNoisePos1, 7 + nModulated);

  DotRig black(kB, kPlaneModeBlackOnly);
  black.state.nNoisePos2 = 5;
  black.state.aPlane[kPlaneC].nInput = 1023;
  DiffuseDotBinaryForward(&black.state);
  EXPECT_EQ(black.state.nNoisePos2, 6);
  EXPECT_EQ(black.state.aPlane[kPlaneC].nOutByte, 0);  // only K is made
}

// Pixel routines that record what the line routine hands them; a line is
// g_nSpyDotsPerLine dots.
struct SpyLine {
  bool bForward;
  int16_t nFirstInput;
  int nCur, nPrev, nPrev2;  // sub-rows at the first dot
  ptrdiff_t nFirstEntry;    // entry of the first dot in the current sub-row
  int nDots;
};
std::vector<SpyLine> g_aSpy;
const int16_t* g_pSpyBase = nullptr;
int g_nSpyDotsPerLine = 0;

void SpyDot(HalftoneState* pState, bool bForward) {
  const HalftonePlane& k = pState->aPlane[kPlaneK];
  if (g_aSpy.empty() || g_aSpy.back().nDots == g_nSpyDotsPerLine) {
    const ptrdiff_t nCur = k.pRowCur - g_pSpyBase;
    g_aSpy.push_back({bForward, k.nInput, static_cast<int>(nCur % 3),
                      static_cast<int>((k.pRowPrev - g_pSpyBase) % 3),
                      static_cast<int>((k.pRowPrev2 - g_pSpyBase) % 3), nCur, 0});
  }
  ++g_aSpy.back().nDots;
  for (HalftonePlane& plane : pState->aPlane) plane.nOutByte = 0xFF;
}
void SpyForward(HalftoneState* pState) { SpyDot(pState, true); }
void SpyBackward(HalftoneState* pState) { SpyDot(pState, false); }

// A black-only job whose ink amount falls with the column (4 x (1 + x)
// through the rig's grey curve), watched by the spy routines.
struct SpyRig : HalftoneRig {
  SpyRig(uint16_t wPrintMode, int nWidth, int nLines, int nColumns)
      : HalftoneRig(wPrintMode, 2, nWidth, nLines) {
    for (int y = 0; y < nLines; ++y)
      for (int x = 0; x < nWidth; ++x) {
        const uint8_t v = static_cast<uint8_t>(254 - x);
        SetPixel(x, y, v, v, v);
      }
    pCtx->pfnPixelForward = SpyForward;
    pCtx->pfnPixelBackward = SpyBackward;
    g_aSpy.clear();
    g_pSpyBase = pCtx->pErrorK;
    g_nSpyDotsPerLine = nColumns * pCtx->nDotRepeat;
  }
};

int16_t SpyInk(int x) { return static_cast<int16_t>(4 * (x + 1)); }

TEST(DiffuseLine, SerpentineContinuesAcrossCalls) {
  constexpr int c0 = 3, N = 5;
  SpyRig rig(0x1205, 12, 6, N);  // mono 300 dpi: 2 dots a pixel
  ASSERT_EQ(rig.pCtx->pfnHalftoneLine, DiffuseLine);
  rig.Run(0, 3, c0, N);
  EXPECT_EQ(rig.pCtx->nLineCount, 3);
  EXPECT_EQ(rig.state.nLinePhase, 0);
  EXPECT_GE(rig.state.nNoisePos2, 0);
  EXPECT_LT(rig.state.nNoisePos2, 1024);
  rig.Run(3, 3, c0, N);
  EXPECT_EQ(rig.pCtx->nLineCount, 6);
  ASSERT_EQ(g_aSpy.size(), 6u);
  const int x0 = c0 * 2, x1 = (c0 + N) * 2 - 1;
  for (size_t i = 0; i < 6; ++i) {
    const SpyLine& line = g_aSpy[i];
    const bool bForward = i % 2 == 0;
    EXPECT_EQ(line.bForward, bForward) << i;
    EXPECT_EQ(line.nDots, N * 2);
    // A right-to-left line starts at the last pixel of the span.
    EXPECT_EQ(line.nFirstInput, SpyInk(bForward ? c0 : c0 + N - 1)) << i;
    EXPECT_EQ(line.nFirstEntry, ((bForward ? x0 : x1) + 2) * 3 + line.nCur) << i;
    if (i == 0) {
      EXPECT_EQ(line.nCur, 0);
      EXPECT_EQ(line.nPrev, 1);
      EXPECT_EQ(line.nPrev2, 2);
    } else {
      // The current row becomes the previous one, the previous the one before.
      EXPECT_EQ(line.nPrev, g_aSpy[i - 1].nCur) << i;
      EXPECT_EQ(line.nPrev2, g_aSpy[i - 1].nPrev) << i;
    }
  }
}

TEST(DiffuseLineDouble, TwoOutputLinesPerLineAndPhase) {
  for (const int n : {1, 2, 4}) {
    SpyRig rig(0x2500, 10, 4, 10);  // 1200 dpi, 2 dots a pixel, 3088-byte planes
    ASSERT_EQ(rig.pCtx->pfnHalftoneLine, DiffuseLineDouble);
    EXPECT_NE(rig.Run(0, n), 0);
    ASSERT_EQ(g_aSpy.size(), static_cast<size_t>(2 * n));
    for (size_t i = 0; i < g_aSpy.size(); ++i) EXPECT_EQ(g_aSpy[i].bForward, i % 2 == 0);
    EXPECT_EQ(rig.state.nLinePhase, (2 * n) % 3);
    EXPECT_EQ(rig.pCtx->nLineCount, 0);
    // 20 dots, 4 to a byte: 5 bytes per plane line, on 2n output lines.
    for (int nLine = 0; nLine <= 2 * n && nLine < 8; ++nLine)
      for (int nPlane = 0; nPlane < 4; ++nPlane) {
        EXPECT_EQ(rig.Byte(nLine, nPlane, 4), nLine < 2 * n ? 0xFF : 0) << n << " " << nLine;
        EXPECT_EQ(rig.Byte(nLine, nPlane, 5), 0);
      }
  }
}

// Colour, 600 dpi binary diffusion: every inked plane is solid, the others
// stay empty, each plane at its stride in every output line.
TEST(DiffuseLine, SolidInksFillTheirPlanesAtTheStride) {
  for (const InkCase& ink : {InkCase{0, 0, 0, 1023}, InkCase{1023, 0, 1023, 0},
                             InkCase{0, 1023, 0, 1023}}) {
    HalftoneRig rig(0x0300, 2, 24, 3);
    rig.SetLutInk(ink.nC, ink.nM, ink.nY, ink.nK);
    rig.Fill(0, 0, 0);
    EXPECT_NE(rig.Run(0, 3), 0);
    const uint16_t anInk[4] = {ink.nC, ink.nM, ink.nY, ink.nK};
    for (int nLine = 0; nLine < 4; ++nLine)
      for (int nPlane = 0; nPlane < 4; ++nPlane)
        for (int nByte = 0; nByte < 4; ++nByte) {
          const bool bSolid = nLine < 3 && nByte < 3 && anInk[nPlane] != 0;
          EXPECT_EQ(rig.Byte(nLine, nPlane, nByte), bSolid ? 0xFF : 0)
              << "line " << nLine << " plane " << nPlane << " byte " << nByte;
        }
    // A full dot drains what full ink brings: the errors stay near 0.
    for (int x = 0; x < 24; ++x)
      for (int nSub = 0; nSub < 3; ++nSub)
        EXPECT_LE(std::abs(rig.aRow[3][static_cast<size_t>(Entry(x, nSub))]), 16);
  }
}

TEST(DiffuseLine, WhiteBandSetsNoDotButMovesTheErrors) {
  HalftoneRig rig(0x2300, 2, 40, 4);
  rig.SetLutInk(1023, 1023, 1023, 1023);  // a converted white would print
  const std::vector<int16_t> seeded = rig.aRow[3];
  EXPECT_EQ(rig.Run(0, 4), 0);
  for (uint8_t b : rig.aOut) ASSERT_EQ(b, 0);
  EXPECT_NE(rig.aRow[3], seeded);
  EXPECT_EQ(rig.pCtx->nLineCount, 4);
  EXPECT_EQ(rig.state.nLinePhase, 1);
}

// The conversion cache starts as white with no ink: white pixels before
// the first other colour are not converted; a white after it is.
TEST(DiffuseLine, FirstWhitePixelsComeFromTheCache) {
  HalftoneRig rig(0x0300, 2, 16, 2);
  rig.SetLutInk(0, 0, 0, 1023);
  for (int y = 0; y < 2; ++y)
    for (int x = 8; x < 16; ++x) rig.SetPixel(x, y, 10, 10, 10);
  EXPECT_NE(rig.Run(0, 2), 0);
  EXPECT_EQ(rig.Byte(0, 3, 0), 0x00);  // left to right: white first, from the cache
  EXPECT_EQ(rig.Byte(0, 3, 1), 0xFF);
  EXPECT_EQ(rig.Byte(1, 3, 0), 0xFF);  // right to left: white after grey, converted
  EXPECT_EQ(rig.Byte(1, 3, 1), 0xFF);
}

// Solid black from a column off the byte boundary, in both directions: the
// partial bytes are written whole with zero bits outside the span.
TEST(DiffuseLine, SpanOffTheByteBoundary) {
  struct SpanCase {
    uint16_t wPrintMode;
    int c0, nColumns;
    uint8_t ab[3];
  };
  const SpanCase kCases[] = {
      {0x0300, 3, 10, {0x1F, 0xF8, 0x00}},  // dots 3..12
      {0x0106, 1, 2, {0x1F, 0x80, 0x00}},   // 3 dots a pixel: dots 3..8
      {0x0107, 0, 1, {0xF0, 0x00, 0x00}},   // 4 dots a pixel: dots 0..3
  };
  for (const SpanCase& c : kCases) {
    HalftoneRig rig(c.wPrintMode, 2, 16, 2);
    rig.SetLutInk(0, 0, 0, 1023);
    rig.Fill(0, 0, 0);
    EXPECT_NE(rig.Run(0, 2, c.c0, c.nColumns), 0);
    for (int nLine = 0; nLine < 2; ++nLine)
      for (int nByte = 0; nByte < 3; ++nByte) {
        EXPECT_EQ(rig.Byte(nLine, 3, nByte), c.ab[nByte])
            << std::hex << c.wPrintMode << " line " << nLine << " byte " << nByte;
        EXPECT_EQ(rig.Byte(nLine, 0, nByte), 0);
      }
  }
}

// A raster wider than the printable width that sized the error rows: the
// dots past the rows are left out, nothing is written beyond them.
TEST(DiffuseLine, RasterWiderThanTheErrorRows) {
  HalftoneRig rig(0x0300, 2, 64, 2, 0, 9, 16);
  ASSERT_EQ(rig.aRow[0].size(), static_cast<size_t>(3 * 16 + 72));
  EXPECT_EQ(rig.state.nErrorRowDots, 36);
  rig.SetLutInk(0, 0, 0, 1023);
  rig.Fill(0, 0, 0);
  EXPECT_NE(rig.Run(0, 2), 0);
  for (int nLine = 0; nLine < 2; ++nLine) {
    for (int nByte = 0; nByte < 4; ++nByte) EXPECT_EQ(rig.Byte(nLine, 3, nByte), 0xFF);
    EXPECT_EQ(rig.Byte(nLine, 3, 4), 0xF0);
    EXPECT_EQ(rig.Byte(nLine, 3, 5), 0x00);
  }
}

TEST(DiffuseLineDouble, SolidBlackWideModeFillsEveryOutputLine) {
  HalftoneRig rig(0x2500, 2, 64, 4);
  rig.SetLutInk(0, 0, 0, 1023);
  rig.Fill(0, 0, 0);
  EXPECT_NE(rig.Run(0, 4), 0);
  for (int nLine = 0; nLine < 8; ++nLine) {
    int nDots = 0;
    for (int x = 0; x < 128; ++x) nDots += rig.Dot(nLine, 3, x) != 0;
    // Large dots drain 1536, more than full ink brings: some positions
    // stay empty, but every line made is well covered.
    EXPECT_GT(nDots, 80) << nLine;
    EXPECT_EQ(rig.Byte(nLine, 0, 0), 0);
  }
}

TEST(InitErrorRows, SeedsPatternsAndRestartsTheSerpentine) {
  HalftoneRig rig(0x2300, 2, 100, 1);
  rig.state.nLinePhase = 2;
  rig.state.nNoisePos1 = 9;
  rig.state.nNoisePos2 = 77;
  rig.pCtx->nLineCount = 5;
  InitErrorRows(rig.pCtx, 100);
  EXPECT_EQ(rig.state.nLinePhase, 0);
  EXPECT_EQ(rig.state.nNoisePos1, 0);
  EXPECT_EQ(rig.state.nNoisePos2, 77);
  EXPECT_EQ(rig.pCtx->nLineCount, 0);
  for (size_t p = 0; p < 4; ++p)
    for (size_t i = 0; i < (100 + 4) * 3; ++i)
      ASSERT_EQ(rig.aRow[p][i], ErrorSeedTable[p][i % 256]) << p << " " << i;
}

}  // namespace
