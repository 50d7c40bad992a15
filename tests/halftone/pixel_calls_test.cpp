// The line routines call the pixel routines of the context through their
// pointers, one call a dot, in the direction of the line: a pixel routine
// they do not know (here one that counts its calls and then does what the
// built-in one does) gives the same dots, errors and state as the built-in
// routine, which the fast line routines make without calling it.
#include <algorithm>
#include <gtest/gtest.h>

#include <random>

#include "filter/halftone/diffusion.h"
#include "tests/halftone/halftone_rig.h"

namespace {

PixelRoutineFn g_pfnForward = nullptr;
PixelRoutineFn g_pfnBackward = nullptr;
int64_t g_nForwardCalls = 0;
int64_t g_nBackwardCalls = 0;

void CountedForward(HalftoneState* s) {
  ++g_nForwardCalls;
  g_pfnForward(s);
}
void CountedBackward(HalftoneState* s) {
  ++g_nBackwardCalls;
  g_pfnBackward(s);
}

void UseCountedRoutines(PrintContext* pCtx) {
  g_pfnForward = pCtx->pfnPixelForward;
  g_pfnBackward = pCtx->pfnPixelBackward;
  g_nForwardCalls = 0;
  g_nBackwardCalls = 0;
  pCtx->pfnPixelForward = CountedForward;
  pCtx->pfnPixelBackward = CountedBackward;
}

// Photo-like: smooth ramps with noise, some white and some runs.
void PaintPhoto(HalftoneRig* pRig) {
  std::mt19937 rng(3);
  for (int y = 0; y < pRig->band.nLines; ++y)
    for (int x = 0; x < pRig->band.nWidth; ++x) {
      if ((x / 9 + y / 5) % 7 == 0) continue;  // white patches
      const int n = static_cast<int>(rng() % 7) - 3;
      auto c = [n](int v) { return static_cast<uint8_t>(std::clamp(v + n, 0, 255)); };
      pRig->SetPixel(x, y, c(x * 2), c(255 - y * 8), c((x + y) * 3 % 256));
    }
}

// A colour table that varies over the nodes, so conversion gives many inks.
void VaryLut(HalftoneRig* pRig) {
  for (size_t n = 0; n < pRig->aLut.size() / 4; ++n) {
    const int r = static_cast<int>(n / 289), g = static_cast<int>(n / 17 % 17),
              b = static_cast<int>(n % 17);
    pRig->aLut[n * 4] = static_cast<uint16_t>((16 - r) * 60);
    pRig->aLut[n * 4 + 1] = static_cast<uint16_t>((16 - g) * 60);
    pRig->aLut[n * 4 + 2] = static_cast<uint16_t>((16 - b) * 60);
    pRig->aLut[n * 4 + 3] = static_cast<uint16_t>(std::max(0, 16 - r - g - b / 2) * 63);
  }
}

TEST(PixelRoutines, CalledOnceADotThroughTheContextWithTheBuiltInResult) {
  struct ModeCase {
    uint16_t wPrintMode;
    int16_t nMediaState;
    int nChunk;
  };
  const ModeCase kModes[] = {{0x0300, 0, 16}, {0x2300, 0, 16}, {0x3300, 0, 16}, {0x2106, 0, 16},
                             {0x0107, 0, 16}, {0x2508, 3, 4},  {0x2500, 0, 4},  {0x2600, 3, 4}};
  for (const ModeCase& mode : kModes) {
    HalftoneRig fast(mode.wPrintMode, 2, 97, 24, mode.nMediaState);
    HalftoneRig ref(mode.wPrintMode, 2, 97, 24, mode.nMediaState);
    UseCountedRoutines(ref.pCtx);
    const bool bDouble = ref.pCtx->pfnHalftoneLine == DiffuseLineDouble;
    int64_t nDots = 0;
    for (HalftoneRig* pRig : {&fast, &ref}) {
      PaintPhoto(pRig);
      VaryLut(pRig);
      for (int i = 0; i < 256; ++i) pRig->aGray[static_cast<size_t>(i)] = static_cast<int16_t>(i * 4 + i / 64);
    }
    // Whole lines, then a span off the byte boundary continuing the page.
    for (int nFirst = 0; nFirst < 24; nFirst += mode.nChunk) {
      const bool bSpan = nFirst >= 12;
      const int c0 = bSpan ? 5 : 0, nCols = bSpan ? 81 : 97;
      const int nLines = std::min(mode.nChunk, 24 - nFirst);  // the band's last chunk is shorter
      std::fill(fast.aOut.begin(), fast.aOut.end(), 0);
      std::fill(ref.aOut.begin(), ref.aOut.end(), 0);
      EXPECT_EQ(fast.Run(nFirst, nLines, c0, nCols), ref.Run(nFirst, nLines, c0, nCols))
          << std::hex << mode.wPrintMode;
      nDots += int64_t{nLines} * (bDouble ? 2 : 1) * nCols * ref.pCtx->nDotRepeat;
      ASSERT_EQ(fast.aOut, ref.aOut) << std::hex << mode.wPrintMode << " at line " << std::dec << nFirst;
    }
    for (size_t p = 0; p < 4; ++p) EXPECT_EQ(fast.aRow[p], ref.aRow[p]) << std::hex << mode.wPrintMode;
    EXPECT_EQ(fast.state.nNoisePos1, ref.state.nNoisePos1);
    EXPECT_EQ(fast.state.nNoisePos2, ref.state.nNoisePos2);
    EXPECT_EQ(fast.state.nLinePhase, ref.state.nLinePhase);
    EXPECT_EQ(fast.pCtx->nLineCount, ref.pCtx->nLineCount);
    // One call a dot; the serpentine takes both directions about as often
    // (24 lines, every second one right to left).
    EXPECT_EQ(g_nForwardCalls + g_nBackwardCalls, nDots) << std::hex << mode.wPrintMode;
    EXPECT_GT(g_nBackwardCalls, nDots / 3) << std::hex << mode.wPrintMode;
    EXPECT_GT(g_nForwardCalls, nDots / 3) << std::hex << mode.wPrintMode;
  }
}

}  // namespace
