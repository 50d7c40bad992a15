// A plain reference of the pixel routines, written step by step apart from
// the stage's own: run through the line routines (which call routines they
// do not know through their pointers), both must give the same dots, errors
// and state on a photo-like band in every mode.  A faster pixel routine or
// line loop must keep passing this.
#include <algorithm>
#include <gtest/gtest.h>

#include <random>

#include "filter/halftone/diffusion.h"
#include "tests/halftone/halftone_rig.h"

namespace {

// Works one plane at one dot and leaves the plane ready for the next. nStep is the signed distance
// between neighbouring dots of a plane in the error rows, so every neighbour index mirrors itself
// when the line runs backward. nInput must be a valid index of ErrorFloorTable.
void ReferencePlane(HalftoneState* s, HalftonePlane* p, int nStep, bool bLevels, int nBound) {
  int16_t* c = p->pRowCur;
  int16_t* q = p->pRowPrev;
  int16_t* q2 = p->pRowPrev2;
  // The weights add up to eight, which the shift by three takes out again: six neighbours all
  // holding 100 give 800, and 800 >> 3 is 100. The current row is read only behind the dot, where
  // this pass has already written.
  const int16_t nSum = static_cast<int16_t>(q[-nStep] + q2[0] + q[nStep] + c[-2 * nStep] +
                                            2 * (c[-nStep] + q[0]));
  int w = (nSum >> 3) + p->nInput;
  // The wrap comes before the reads, so a position may rest at 1024 between calls. The test
  // compares the stored positions, so wrapping after the increment instead would show up as a
  // difference.
  s->nNoisePos1 %= 1024;
  s->nNoisePos2 %= 1024;
  if (w < ErrorFloorTable[static_cast<size_t>(p->nInput)])
    w = ErrorFloorTable[static_cast<size_t>(p->nInput)] + NoiseTable[s->nNoisePos2] / 4;
  // This is the same noise value the floor may just have used; the position moves on only here,
  // once per plane and dot.
  const int v = NoiseTable[s->nNoisePos2++];
  int m = 2;
  if (v > 79) {
    // The second position advances only for noise above 79, so the two positions drift apart. A
    // value of 100 here gives a margin of 614, against the fixed 2 of the quiet case.
    m = NoiseTable[s->nNoisePos1++] + 514;
    if (m <= 1) m = 2;
    if (m > nBound) m = nBound;
  }
  int nDot = 0;
  // Zero ink never sets a dot. The work value still creeps up by one and drops by nValueWhite past
  // its threshold, so the error carried through white stays in play.
  if (p->nInput == 0) {
    w = w + 1;
    if (w >= p->nThreshWhite + m) w -= p->nValueWhite;
  } else if (bLevels && w >= p->nThresh3 + m) {
    nDot = 3;
    w -= p->nValue3;
  } else if (bLevels && w >= p->nThresh2 + m) {
    nDot = 2;
    w -= p->nValue2;
  } else if (w >= p->nThresh1 + m) {
    nDot = 1;
    w -= p->nValue1;
  }
  const int b = bLevels ? 2 : 1;
  // Either direction leaves the leftmost dot in the high bits. With two bits, dots 1, 2, 3, 0 from
  // left to right give 0x6C, whether shifted in from the low end going forward or from the high
  // end going backward.
  p->nOutByte = static_cast<uint8_t>(nStep > 0 ? (p->nOutByte << b) | nDot
                                               : (p->nOutByte >> b) | (nDot << (8 - b)));
  p->nWork = static_cast<int16_t>(w);
  c[0] = static_cast<int16_t>(w);
  p->pRowCur += nStep;
  p->pRowPrev += nStep;
  p->pRowPrev2 += nStep;
}

// The planes share the noise positions in the state, so their order is part of the result: each
// plane goes on where the one before stopped. In black-only mode just aPlane[0] is worked and
// draws noise.
void ReferenceDot(HalftoneState* s, int nStep, bool bLevels, int nBound) {
  for (int n = 0; n < (s->nPlaneMode == kPlaneModeBlackOnly ? 1 : 4); ++n)
    ReferencePlane(s, &s->aPlane[n], nStep, bLevels, nBound);
}
void RefBinaryForward(HalftoneState* s) { ReferenceDot(s, 3, false, 1023); }
void RefBinaryBackward(HalftoneState* s) { ReferenceDot(s, -3, false, 1023); }
void RefLevelsForward(HalftoneState* s) { ReferenceDot(s, 3, true, 1023); }
void RefLevelsBackward(HalftoneState* s) { ReferenceDot(s, -3, true, 1023); }
void RefWideForward(HalftoneState* s) { ReferenceDot(s, 3, true, 1535); }
void RefWideBackward(HalftoneState* s) { ReferenceDot(s, -3, true, 1535); }

// Goes by the forward routine that SelectHalftone stored, so it must follow the rig's construction
// and precede the first Run. Whatever is neither binary nor plain levels gets the wide pair.
void UseReference(PrintContext* pCtx) {
  const PixelRoutineFn f = pCtx->pfnPixelForward;
  if (f == DiffuseDotBinaryForward) {
    pCtx->pfnPixelForward = RefBinaryForward;
    pCtx->pfnPixelBackward = RefBinaryBackward;
  } else if (f == DiffuseDotLevelsForward) {
    pCtx->pfnPixelForward = RefLevelsForward;
    pCtx->pfnPixelBackward = RefLevelsBackward;
  } else {
    pCtx->pfnPixelForward = RefWideForward;
    pCtx->pfnPixelBackward = RefWideBackward;
  }
}

// Photo-like: smooth ramps with noise, some white and some runs.
void PaintPhoto(HalftoneRig* pRig) {
  // The fixed seed, started afresh on each call, paints the same page on both rigs.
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
    // Node n stands for (r * 17 + g) * 17 + b, each from 0 to 16. Node 0 gets 960 of C, M and Y
    // and 1008 of K; the last node, white, gets no ink.
    const int r = static_cast<int>(n / 289), g = static_cast<int>(n / 17 % 17),
              b = static_cast<int>(n % 17);
    pRig->aLut[n * 4] = static_cast<uint16_t>((16 - r) * 60);
    pRig->aLut[n * 4 + 1] = static_cast<uint16_t>((16 - g) * 60);
    pRig->aLut[n * 4 + 2] = static_cast<uint16_t>((16 - b) * 60);
    pRig->aLut[n * 4 + 3] = static_cast<uint16_t>(std::max(0, 16 - r - g - b / 2) * 63);
  }
}

TEST(PixelRoutines, SameResultAsTheStepByStepReference) {
  struct ModeCase {
    uint16_t wPrintMode;
    int16_t nMediaState;
    int nChunk;
  };
  const ModeCase kModes[] = {{0x0300, 0, 16}, {0x2300, 0, 16}, {0x3300, 0, 16}, {0x2106, 0, 16},
                             {0x0107, 0, 16}, {0x2508, 3, 4},  {0x2500, 0, 4},  {0x2600, 3, 4}};
  for (const ModeCase& mode : kModes) {
    // A width of 97 leaves one dot over after whole bytes of four or eight, so the line end is
    // exercised too.
    HalftoneRig fast(mode.wPrintMode, 2, 97, 24, mode.nMediaState);
    HalftoneRig ref(mode.wPrintMode, 2, 97, 24, mode.nMediaState);
    UseReference(ref.pCtx);
    for (HalftoneRig* pRig : {&fast, &ref}) {
      PaintPhoto(pRig);
      VaryLut(pRig);
      // The added i / 64 lifts the top entry from 1020 to 1023 and makes the steps uneven.
      for (int i = 0; i < 256; ++i) pRig->aGray[static_cast<size_t>(i)] = static_cast<int16_t>(i * 4 + i / 64);
    }
    // Whole lines, then a span off the byte boundary continuing the page.
    for (int nFirst = 0; nFirst < 24; nFirst += mode.nChunk) {
      // With chunks of 16 only the second call is a span; with chunks of 4 the calls at 12, 16 and
      // 20 are. Columns 5 to 85 start inside a byte for both dot depths.
      const bool bSpan = nFirst >= 12;
      const int c0 = bSpan ? 5 : 0, nCols = bSpan ? 81 : 97;
      const int nLines = std::min(mode.nChunk, 24 - nFirst);  // the band's last chunk is shorter
      std::fill(fast.aOut.begin(), fast.aOut.end(), 0);
      std::fill(ref.aOut.begin(), ref.aOut.end(), 0);
      EXPECT_EQ(fast.Run(nFirst, nLines, c0, nCols), ref.Run(nFirst, nLines, c0, nCols))
          << std::hex << mode.wPrintMode;
      // Stops at the first differing chunk, since the error rows carry any difference into the
      // chunks after it.
      ASSERT_EQ(fast.aOut, ref.aOut) << std::hex << mode.wPrintMode << " at line " << std::dec << nFirst;
    }
    // Leftover errors and noise positions can differ before any dot does, so they are compared as
    // well.
    for (size_t p = 0; p < 4; ++p) EXPECT_EQ(fast.aRow[p], ref.aRow[p]) << std::hex << mode.wPrintMode;
    EXPECT_EQ(fast.state.nNoisePos1, ref.state.nNoisePos1);
    EXPECT_EQ(fast.state.nNoisePos2, ref.state.nNoisePos2);
    EXPECT_EQ(fast.state.nLinePhase, ref.state.nLinePhase);
    EXPECT_EQ(fast.pCtx->nLineCount, ref.pCtx->nLineCount);
  }
}

}  // namespace
