// Working curves, the two ink operations and the built-in table choice.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "filter/color/ink_curves.h"
#include "tests/color/color_fixture.h"

namespace {

// Tests how a curve set becomes working curves and how those turn four ink values into printed
// amounts under an ink limit. A set holds 256-point curves: four output curves from 0, four signed
// corrections from 1024 and the black curve from 2048. Build expands the set into the context,
// where each output curve has 1024 entries, and ApplyInkCurves or ApplyInkCurvesDither then reads
// them with the limit. Diffusion scales the coloured inks as a whole, dither only their part above
// black. The last test covers which built-in lookup table, curve set and limit a job gets.
CmykValue Ink(int c, int m, int y, int k) {
  return CmykValue{static_cast<uint16_t>(c), static_cast<uint16_t>(m), static_cast<uint16_t>(y),
                   static_cast<uint16_t>(k)};
}

void ExpectInk(const CmykValue& v, int c, int m, int y, int k) {
  EXPECT_EQ(v.nC, c);
  EXPECT_EQ(v.nM, m);
  EXPECT_EQ(v.nY, y);
  EXPECT_EQ(v.nK, k);
}

// Curve set with one shape for all four output curves and zero corrections.
std::vector<uint16_t> FlatCorrectionSet(const uint16_t* pFrom) {
  std::vector<uint16_t> set(pFrom, pFrom + kCurveSetValues);
  std::fill(set.begin() + 1024, set.begin() + 2048, 0);
  return set;
}

class InkCurves : public testing::Test {
 protected:
  ColorJob job;
  // The context keeps the bare pointer, so the caller's set must stay alive. Settings that
  // MakeInkCurves reads, such as the print mode, have to be in place before this call.
  void Build(const uint16_t* pSet) {
    job.pCtx->pCurveSet = pSet;
    job.UseCurveBuffer();
    MakeInkCurves(job.pCtx);
  }
};

TEST_F(InkCurves, OutputCurveInterpolatesAndRescales) {
  // Points 0, 65535, 0, 65535, ... make every interpolated entry visible.
  std::vector<uint16_t> set(kCurveSetValues, 0);
  for (int i = 0; i < 256; ++i) {
    set[static_cast<size_t>(i)] = (i % 2) ? 65535 : 0;
    // 257 * 255 is 65535, so this ramp spans the full scale in equal steps.
    set[static_cast<size_t>(768 + i)] = static_cast<uint16_t>(i * 257);
  }
  Build(set.data());
  const int16_t* pC = job.pCtx->pInkCurve;
  for (int i = 0; i < 1024; ++i) {
    // Entry i sits at i * 255 / 1023 on the 256 points. Entry 1 lies about a quarter of the way
    // from point 0 to point 1, so it comes to about 255. The result is cut to a whole number and
    // compared exactly, so reordering this arithmetic could shift an entry by one.
    const double pos = static_cast<double>(i) / 1023.0 * 255.0;
    const int e = static_cast<int>(pos);
    const double f = pos - e;
    const double v = (f != 0.0 && e + 1 < 256) ? ((e + 1) % 2) * 65535.0 * f + (e % 2) * 65535.0 * (1 - f)
                                               : (e % 2) * 65535.0;
    ASSERT_EQ(pC[i], static_cast<int16_t>(v * 1023.0 / 65535.0)) << i;
  }
  // The last entry takes point 255 exactly; a straight ramp gives identity.
  EXPECT_EQ(pC[1023], 1023);
  for (int i = 0; i < 1024; ++i) {
    // Cutting to a whole number may lose one step, hence the tolerance.
    ASSERT_NEAR(job.pCtx->pInkCurve[3 * 1024 + i], i, 1) << i;
  }
}

TEST_F(InkCurves, CorrectionsAreSignedAndTruncateTowardZero) {
  std::vector<uint16_t> set(kCurveSetValues, 0);
  for (int i = 0; i < 256; ++i) {
    // -100 * 1023 / 65535 is about -1.56 and must become -1. Rounding down would give -2, and
    // reading the word as unsigned would give 1021.
    set[static_cast<size_t>(1024 + i)] = static_cast<uint16_t>(static_cast<int16_t>(-100));  // -1.56 ink
  }
  Build(set.data());
  EXPECT_EQ(job.pCtx->pInkCorrection[0], -1);
  EXPECT_EQ(job.pCtx->pInkCorrection[1023], -1);
}

TEST_F(InkCurves, BlackCurveIsTakenPointForPoint) {
  Build(CurveSet600);
  for (int i = 0; i < 256; ++i) {
    // The black curve keeps its 256 points and is only rescaled to 1023, with no interpolation
    // between them.
    ASSERT_EQ(job.pCtx->pGrayCurve[i], (CurveSet600[2048 + i] * 1023) / 65535) << i;
  }
  EXPECT_EQ(job.pCtx->pGrayCurve[255], 1023);
}

TEST_F(InkCurves, BlackOnlyJobBuildsOnlyTheBlackCurve) {
  job.pCtx->nColorMode = 1;
  job.pCtx->wPrintMode = 0x1300;  // monochrome, not through the colour tables
  Build(CurveSet600);
  // Zero means that the colour curves were not built, since a built one ends at 1023, as the
  // second half shows.
  EXPECT_EQ(job.pCtx->pInkCurve[1023], 0);
  EXPECT_EQ(job.pCtx->pGrayCurve[255], 1023);

  job.pCtx->wPrintMode = 0x5300;  // monochrome printed through the colour tables
  Build(CurveSet600);
  EXPECT_EQ(job.pCtx->pInkCurve[1023], 1023);
}

// Black is served first and the coloured inks share what is left: 1440 - 1023 = 417 for a demand
// of 3069. The factor is 34/256, so each gets (1023 * 34) >> 8 = 135. Both steps cut downwards, so
// the total of 1428 stays within the limit.
TEST_F(InkCurves, DiffusionLimitScalesColouredInksAndKeepsBlack) {
  const std::vector<uint16_t> set = FlatCorrectionSet(CurveSet600);
  Build(set.data());
  job.pCtx->nInkLimit = 1440;
  job.pCtx->nDarkness = 1023;
  CmykValue out{};
  const CmykValue zero = Ink(0, 0, 0, 0);
  ApplyInkCurves(&zero, &out, job.pCtx);
  ExpectInk(out, 0, 0, 0, 0);
  const CmykValue full = Ink(1023, 1023, 1023, 1023);
  ApplyInkCurves(&full, &out, job.pCtx);
  ExpectInk(out, 135, 135, 135, 1023);  // u = (417 * 256) / 3069 = 34
  ApplyInkCurvesDither(&full, &out, job.pCtx);
  ExpectInk(out, 1023, 1023, 1023, 1023);  // nothing above black to limit
}

// With 607 of black against a limit of 500, nothing is left to share. Black is cut to the limit
// and the coloured inks drop to 0, even in dither, where they would otherwise be raised to black.
TEST_F(InkCurves, BlackAtOrAboveTheLimitTakesTheWholeBudget) {
  const std::vector<uint16_t> set = FlatCorrectionSet(CurveSet1200);
  Build(set.data());
  job.pCtx->nInkLimit = 500;
  const CmykValue full = Ink(1023, 1023, 1023, 1023);
  CmykValue out{};
  ApplyInkCurves(&full, &out, job.pCtx);
  ExpectInk(out, 0, 0, 0, 500);  // curve outputs 607 each
  ApplyInkCurvesDither(&full, &out, job.pCtx);
  ExpectInk(out, 0, 0, 0, 500);
}

TEST_F(InkCurves, DitherLimitScalesOnlyThePartAboveBlack) {
  const std::vector<uint16_t> set = FlatCorrectionSet(CurveSet600);
  Build(set.data());
  job.pCtx->nInkLimit = 1440;
  const int16_t* pCurve = job.pCtx->pInkCurve;
  const CmykValue in = Ink(1023, 1023, 600, 300);
  CmykValue out{};
  ApplyInkCurvesDither(&in, &out, job.pCtx);
  const int k = pCurve[3 * 1024 + 300];
  // Cyan and magenta share this value, because both have input 1023 and both curves end at the
  // same height.
  const int c = pCurve[1023] - k;
  const int y = pCurve[2 * 1024 + 600] - k;
  // Black counts once, and the coloured inks count only with what exceeds it.
  const int total = c + c + y + k;
  // Makes sure that the input really exceeds the limit, otherwise the scaling below would go
  // untested.
  ASSERT_GT(total, 1440);
  // The room left above black, divided by the coloured excess, in 1/256 steps. Black is added back
  // after scaling, so no coloured ink falls below it.
  const int u = ((1440 - k) * 256) / (total - k);
  ExpectInk(out, ((c * u) >> 8) + k, ((c * u) >> 8) + k, ((y * u) >> 8) + k, k);
  // Below the limit every coloured ink is raised to at least black.
  const CmykValue light = Ink(10, 0, 0, 200);
  ApplyInkCurvesDither(&light, &out, job.pCtx);
  const int kl = pCurve[3 * 1024 + 200];
  ExpectInk(out, kl, kl, kl, kl);
}

TEST_F(InkCurves, CorrectionClampsTheCurveIndex) {
  std::vector<uint16_t> set(CurveSet600, CurveSet600 + kCurveSetValues);
  for (int i = 0; i < 256; ++i) {
    set[static_cast<size_t>(1024 + i)] = static_cast<uint16_t>(static_cast<int16_t>(-32768));  // C: -511
    set[static_cast<size_t>(1280 + i)] = 32767;                                               // M: +511
    set[static_cast<size_t>(1536 + i)] = 0;
    set[static_cast<size_t>(1792 + i)] = 0;
  }
  Build(set.data());
  // 4092 is four times 1023, so the limit cannot interfere. The corrections are the same at each
  // point, so the choice of darkness does not matter either.
  job.pCtx->nInkLimit = 4092;
  job.pCtx->nDarkness = 512;
  const CmykValue in = Ink(100, 1000, 0, 0);
  CmykValue out{};
  ApplyInkCurves(&in, &out, job.pCtx);
  // Cyan's index is 100 - 511, held at 0, and magenta's is 1000 + 511, held at 1023. Unclamped,
  // magenta would read from the yellow curve and cyan from before the buffer's start.
  ExpectInk(out, job.pCtx->pInkCurve[0], job.pCtx->pInkCurve[1024 + 1023], 0, 0);
}

// An ink limit above 32767 from a file means "no limit", not a negative one.
TEST_F(InkCurves, LargeFileInkLimitIsUnsigned) {
  const std::vector<uint16_t> set = FlatCorrectionSet(CurveSet600);
  Build(set.data());
  // As a signed value this is -25536, which any amount of ink would exceed. Read as unsigned it is
  // far above the largest total of 4092.
  job.pCtx->nInkLimit = static_cast<int16_t>(static_cast<uint16_t>(40000));
  const CmykValue full = Ink(1023, 1023, 1023, 1023);
  CmykValue out{};
  ApplyInkCurves(&full, &out, job.pCtx);
  ExpectInk(out, 1023, 1023, 1023, 1023);
  ApplyInkCurvesDither(&full, &out, job.pCtx);
  ExpectInk(out, 1023, 1023, 1023, 1023);
}

// A file's lookup table may hold values past the 10-bit scale; the dither
// operation uses them as curve indexes, so they are kept on the curve.
TEST_F(InkCurves, DitherInputsPastTheScaleStayOnTheCurve) {
  const std::vector<uint16_t> set = FlatCorrectionSet(CurveSet600);
  Build(set.data());
  job.pCtx->nInkLimit = 4092;
  // Without the clamp, magenta 2000 would reach entry 3024, inside the yellow curve, and cyan
  // 65535 would leave the four curves altogether.
  const CmykValue in = Ink(65535, 2000, 1023, 0);
  CmykValue out{};
  ApplyInkCurvesDither(&in, &out, job.pCtx);
  ExpectInk(out, 1023, 1023, 1023, 0);
}

// The high byte of the print mode picks the curve set and limit, so 0x508 counts as class 5.
// Matching and variant pick the lookup table, and variant is ignored while matching is off. Screen
// 1 selects the dither form except at 1200 dpi.
TEST(DefaultColorTables, ChoiceByMatchingScreeningAndResolution) {
  struct Case {
    int bMatchOn;
    int nVariant;
    int nScreen;
    uint16_t wPrintMode;
    const uint16_t* pLut;
    const uint16_t* pSet;
    int nLimit;
  };
  const std::array<Case, 10> kCases = {{
      {0, 1, 2, 0x100, LutNone, CurveSet150, 3072},
      {0, 2, 1, 0x200, LutNoneDither, CurveSet300, 2384},
      {1, 1, 2, 0x300, LutNatural, CurveSet600, 1440},
      {1, 2, 2, 0x300, LutVivid, CurveSet600, 1440},
      {1, 1, 1, 0x300, LutNaturalDither, CurveSet600, 1440},
      {1, 2, 1, 0x200, LutVividDither, CurveSet300, 2384},
      {1, 1, 1, 0x508, LutNatural, CurveSet1200, 864},  // 1200 dpi never dithers
      {0, 1, 1, 0x600, LutNone, CurveSet1200, 864},
      {1, 2, 1, 0x700, LutVivid, CurveSet1200, 864},
      {1, 1, 2, 0x400, LutNatural, CurveSet600, 1440},  // unlisted class
  }};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.wPrintMode << " match " << c.bMatchOn << " variant "
                                    << c.nVariant << " screen " << c.nScreen);
    // A new job per case, so that no pointer set by an earlier case can pass for a correct choice.
    ColorJob job;
    job.pCtx->bColorMatchOn = c.bMatchOn;
    job.pCtx->nScreenMode = static_cast<uint8_t>(c.nScreen);
    job.pCtx->wPrintMode = c.wPrintMode;
    SetDefaultColorTables(job.pCtx, c.nVariant);
    EXPECT_EQ(job.pCtx->pColorLut, c.pLut);
    EXPECT_EQ(job.pCtx->pCurveSet, c.pSet);
    EXPECT_EQ(job.pCtx->nInkLimit, c.nLimit);
  }
}

}  // namespace
