// Ordered dither: thresholds against the matrix, black over colour, the
// matrix row of the page line.
#include <gtest/gtest.h>

#include "filter/halftone/dither.h"
#include "tests/halftone/halftone_rig.h"

namespace {

// Black-only 600 dpi dither of a 128 x 128 black band whose K amount is
// nAmount; returns the K dots set over the whole matrix.
int DotsForAmount(int16_t nAmount, HalftoneRig* pRig) {
  pRig->aGray[255] = nAmount;
  pRig->Fill(0, 0, 0);
  int nDots = 0;
  for (int nFirst = 0; nFirst < 128; nFirst += 16) {
    std::fill(pRig->aOut.begin(), pRig->aOut.end(), 0);
    pRig->Run(nFirst, 16);
    for (int nLine = 0; nLine < 16; ++nLine)
      for (int x = 0; x < 128; ++x) {
        const bool bDot = pRig->Dot(nLine, 3, x) != 0;
        nDots += bDot;
        EXPECT_EQ(bDot, nAmount > DitherMatrix[nFirst + nLine][x] * 4)
            << nAmount << " at " << x << "," << nFirst + nLine;
      }
  }
  return nDots;
}

TEST(DitherLine, AmountAgainstTheMatrix) {
  HalftoneRig rig(0x1300, 1, 128, 128);
  ASSERT_EQ(rig.pCtx->pfnHalftoneLine, DitherLine);
  ASSERT_EQ(rig.state.nPlaneMode, kPlaneModeBlackOnly);
  struct AmountCase {
    int16_t nAmount;
    int nDots;
  };
  // 0 never prints, 1023 always; a value equal to a threshold gives no dot;
  // 1012 leaves exactly the 256 positions of value 253 empty.
  for (const AmountCase& c : {AmountCase{0, 0}, AmountCase{4, 0}, AmountCase{5, 64},
                              AmountCase{512, 127 * 64}, AmountCase{1012, 16384 - 256},
                              AmountCase{1013, 16384}, AmountCase{1023, 16384}})
    EXPECT_EQ(DotsForAmount(c.nAmount, &rig), c.nDots) << c.nAmount;
}

TEST(DitherLine, BlackClearsTheColouredDotsUnderIt) {
  for (const InkCase& ink : {InkCase{1023, 1023, 1023, 1023}, InkCase{1023, 0, 600, 0},
                             InkCase{1023, 1023, 0, 500}}) {
    HalftoneRig rig(0x0300, 1, 128, 1);
    rig.SetLutInk(ink.nC, ink.nM, ink.nY, ink.nK);
    rig.Fill(0, 0, 0);
    EXPECT_NE(rig.Run(0, 1), 0);
    const uint16_t anInk[4] = {ink.nC, ink.nM, ink.nY, ink.nK};
    for (int x = 0; x < 128; ++x) {
      const int u = DitherMatrix[0][x] * 4;
      // Composite black: every coloured amount is at least the black one.
      const bool bBlack = ink.nK > u;
      EXPECT_EQ(rig.Dot(0, 3, x), bBlack ? 1 : 0);
      for (int p = 0; p < 3; ++p) {
        const int nAmount = anInk[p] > ink.nK ? anInk[p] : ink.nK;
        EXPECT_EQ(rig.Dot(0, p, x), !bBlack && nAmount > u ? 1 : 0) << p << " " << x;
      }
    }
  }
}

// Rows follow the page line: band line L of band b uses row
// (b x band lines + L) mod 128.
TEST(DitherLine, MatrixRowOfThePageLine) {
  struct RowCase {
    uint16_t nBandIndex;
    int16_t nBandLines;
    int nFirstLine;
    int nRow;
  };
  for (const RowCase& c : {RowCase{0, 200, 0, 0}, RowCase{0, 200, 128, 0},
                           RowCase{0, 200, 5, 5}, RowCase{1, 100, 30, 2}}) {
    HalftoneRig rig(0x1300, 1, 128, 200);
    rig.pCtx->nBandIndex = c.nBandIndex;
    rig.pCtx->nBandLines = c.nBandLines;
    rig.aGray[255] = 512;
    rig.Fill(0, 0, 0);
    rig.Run(c.nFirstLine, 2);
    for (int nLine = 0; nLine < 2; ++nLine)
      for (int x = 0; x < 128; ++x)
        ASSERT_EQ(rig.Dot(nLine, 3, x) != 0, 512 > DitherMatrix[(c.nRow + nLine) % 128][x] * 4)
            << c.nFirstLine << " line " << nLine << " x " << x;
  }
}

TEST(DitherLine, SpanOffTheByteBoundaryAndRepeatedDots) {
  HalftoneRig rig(0x0107, 1, 16, 1);  // 4 dots a pixel
  rig.SetLutInk(0, 0, 0, 1023);
  rig.Fill(0, 0, 0);
  EXPECT_NE(rig.Run(0, 1, 1, 2), 0);  // dots 4..11
  EXPECT_EQ(rig.Byte(0, 3, 0), 0x0F);
  EXPECT_EQ(rig.Byte(0, 3, 1), 0xF0);
  EXPECT_EQ(rig.Byte(0, 3, 2), 0x00);
  EXPECT_EQ(rig.Byte(0, 0, 0), 0x00);
}

TEST(DitherLine, WhiteBandReturnsZero) {
  HalftoneRig rig(0x0300, 1, 64, 16);
  rig.SetLutInk(1023, 1023, 1023, 1023);
  EXPECT_EQ(rig.Run(0, 16), 0);
  for (uint8_t b : rig.aOut) ASSERT_EQ(b, 0);
}

}  // namespace
