// Pixel conversion: tone tables, shortcuts, tetrahedral interpolation and
// the dither neutral rule.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "filter/color/convert_line.h"
#include "filter/color/convert_pixel.h"
#include "filter/color/ink_curves.h"
#include "filter/color/tone_table.h"
#include "tests/color/color_fixture.h"

namespace {

// Checks pixel conversion against a separate, slower path. Reference interpolates straight from
// the 17-node table with weights fetched by Weights, and the tests hold ConvertPixel, called
// through the fixture's Run, to that result or to values worked by hand. ConvertPixel also leaves
// a darkness in the job context, which tests read after Run. A changed brightness, contrast or key
// takes effect only once MakeToneTable has run again. The line routines' ConvertInkPixel is
// compared with ConvertPixel followed by an ink operation. In the weight table red runs fastest,
// and each entry holds a divisor and then eight corner weights.
const uint16_t* Weights(int fr, int fg, int fb) {
  return TetraWeights.data() + ((fb * 17 + fg) * 17 + fr) * 9;
}

// With fractions sorted from largest to smallest, the walk goes from corner (0,0,0) to (1,1,1) one
// axis at a time, and each corner weighs the gap between neighbouring fractions. For 5, 2, 9 the
// gaps are 16-9=7, 9-5=4, 5-2=3 and 2, which add up to 16.
TEST(TetraWeights, CheckValues) {
  // All three fractions 14: corners (0,0,0) and (1,1,1) at distances 2 and 14.
  const uint16_t* w = Weights(14, 14, 14);
  EXPECT_EQ(w[0], 43690);
  EXPECT_EQ(w[1], 5461);
  EXPECT_EQ(w[8], 38229);
  // Red 16: everything on corner (1,0,0).
  w = Weights(16, 0, 0);
  EXPECT_EQ(w[0], 43690);
  EXPECT_EQ(w[5], 43690);
  // Distinct fractions: blue 9 > red 5 > green 2 walks blue, red, green.
  w = Weights(5, 2, 9);
  EXPECT_EQ(w[1], TetraCornerWeight(7));  // (0,0,0)
  EXPECT_EQ(w[3], TetraCornerWeight(4));  // (0,0,1)
  EXPECT_EQ(w[7], TetraCornerWeight(3));  // (1,0,1)
  EXPECT_EQ(w[8], TetraCornerWeight(2));  // (1,1,1)
  // The four corners off the walk must weigh nothing, since a tetrahedron uses four of the cell's
  // eight corners.
  EXPECT_EQ(w[2] + w[4] + w[5] + w[6], 0);
  EXPECT_EQ(TetraCornerWeight(1), 2730);
  EXPECT_EQ(TetraCornerWeight(16), 43690);
  for (size_t i = 0; i < TetraWeights.size(); i += 9) {
    int nSum = 0;
    for (size_t k = 1; k < 9; ++k) {
      nSum += TetraWeights[i + k];
    }
    // Corner weights are whole numbers, so their sum can fall up to 3 short of 43690. Entry 0
    // holds the real sum, and dividing by it keeps a cell of equal nodes exactly at its value.
    ASSERT_EQ(TetraWeights[i], nSum);
    ASSERT_GE(nSum, 43687);
    ASSERT_LE(nSum, 43690);
  }
}

// Straight from the table: all eight corners, one division per ink.
CmykValue Reference(const uint16_t* pLut, int r, int g, int b, bool bDither) {
  // Here red is the slowest index and blue the fastest, the reverse of the weight table. Each node
  // holds four values in the order C, M, Y, K.
  auto node = [&](int i, int j, int k) { return pLut + ((i * 17 + j) * 17 + k) * 4; };
  // Black and white return their node as it stands, before the neutral rule below, so in dither
  // mode their four inks are not tied together.
  if (r + g + b == 0) {
    const uint16_t* p = node(0, 0, 0);
    return {p[0], p[1], p[2], p[3]};
  }
  if (r + g + b == 765) {
    const uint16_t* p = node(16, 16, 16);
    return {p[0], p[1], p[2], p[3]};
  }
  // 255 has fraction 15 in cell 15, and the added 1 makes it 16, which lands on node 16. Without
  // it full white could never be reached. The cell number stays at 15 or less, so the node one
  // step up still exists.
  const int fr = (r & 15) + (r == 255);
  const int fg = (g & 15) + (g == 255);
  const int fb = (b & 15) + (b == 255);
  const uint16_t* w = Weights(fr, fg, fb);
  constexpr int kOffset[8][3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1},
                                 {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}};
  uint32_t out[4];
  for (int k = 0; k < 4; ++k) {
    uint32_t nSum = 0;
    for (int c = 0; c < 8; ++c) {
      if (w[1 + c] != 0) {
        const uint16_t* p = node((r >> 4) + kOffset[c][0], (g >> 4) + kOffset[c][1], (b >> 4) + kOffset[c][2]);
        // Two uint16_t factors would be multiplied as int, and 43690 * 65535 is past its range. As
        // uint32_t even the full sum fits, because the weights add up to 43690 at most.
        nSum += static_cast<uint32_t>(w[1 + c]) * p[k];
      }
    }
    out[k] = nSum / w[0];
  }
  // Neutral rule for dither: magenta and yellow take the cyan value, and black is raised to cyan
  // if it is lower. So 200, 190, 210, 150 becomes 200 four times.
  if (bDither && r == g && g == b) {
    out[1] = out[2] = out[0];
    out[3] = out[3] < out[0] ? out[0] : out[3];
  }
  return {static_cast<uint16_t>(out[0]), static_cast<uint16_t>(out[1]), static_cast<uint16_t>(out[2]),
          static_cast<uint16_t>(out[3])};
}

class Convert : public testing::Test {
 protected:
  ColorJob job;
  std::vector<uint16_t> lut;

  void SetUp() override {
    MakeToneTable(job.pCtx);
    job.pCtx->pColorLut = LutNatural;
  }
  // Converts one pixel and checks that the returned value and the output parameter agree in cyan
  // and black. The darkness stays in job.pCtx as a side effect.
  CmykValue Run(int r, int g, int b) {
    const uint8_t rgb[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    CmykValue out{};
    const CmykValue ret = ConvertPixel(rgb, &out, job.pCtx);
    EXPECT_EQ(ret.nC, out.nC);
    EXPECT_EQ(ret.nK, out.nK);
    return out;
  }
  // A table of random values over the full 16-bit range, as a file may hold.
  void UseRandomLut(uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    lut.resize(kLutValues);
    for (uint16_t& v : lut) {
      v = static_cast<uint16_t>(rng());
    }
    job.pCtx->pColorLut = lut.data();
  }
};

void ExpectInk(const CmykValue& v, const CmykValue& want) {
  EXPECT_EQ(v.nC, want.nC);
  EXPECT_EQ(v.nM, want.nM);
  EXPECT_EQ(v.nY, want.nY);
  EXPECT_EQ(v.nK, want.nK);
}

TEST_F(Convert, MatchesDirectInterpolationOverTheWholeTable) {
  UseRandomLut(7);
  std::mt19937 rng(11);
  for (int nScreen : {1, 2}) {
    job.pCtx->nScreenMode = static_cast<uint8_t>(nScreen);
    for (int i = 0; i < 20000; ++i) {
      const int r = static_cast<int>(rng() % 256);
      // Every fourth pixel is a grey, so the neutral rule gets exercised.
      const int g = (i % 4 == 0) ? r : static_cast<int>(rng() % 256);
      const int b = (i % 4 == 0) ? r : static_cast<int>(rng() % 256);
      const CmykValue got = Run(r, g, b);
      // Reference gets the raw samples, which is right only while the tone tables are the
      // identity, as SetUp leaves them here.
      const CmykValue want = Reference(lut.data(), r, g, b, nScreen == 1);
      ASSERT_TRUE(got.nC == want.nC && got.nM == want.nM && got.nY == want.nY && got.nK == want.nK)
          << r << "," << g << "," << b << " screen " << nScreen;
    }
  }
}

TEST_F(Convert, WhiteBypassesToneTablesAndBlackIsTheBlackNode) {
  job.pCtx->nBrightness = -60;
  MakeToneTable(job.pCtx);
  ExpectInk(Run(255, 255, 255), {0, 0, 0, 0});
  EXPECT_EQ(job.pCtx->nDarkness, 0);
  // One step off white the shortcut no longer applies, so the expected value uses the toned
  // samples. Red, green and blue read tone tables 2, 3 and 4, at 256 entries each.
  ExpectInk(Run(254, 255, 255), Reference(LutNatural, job.pCtx->pToneTable[512 + 254],
                                          job.pCtx->pToneTable[768 + 255], job.pCtx->pToneTable[1024 + 255],
                                          false));

  job.pCtx->nBrightness = 0;
  MakeToneTable(job.pCtx);
  ExpectInk(Run(0, 0, 0), {0, 0, 0, 1023});
  // Black reports the full 1023, although (255 - 0) * 4 would give only 1020.
  EXPECT_EQ(job.pCtx->nDarkness, 1023);
}

TEST_F(Convert, InterpolationAtTheTopCell) {
  // 254: cells 15, fractions 14, weights 5461 and 38229 on the diagonal.
  const uint16_t* p15 = LutNatural + ((15 * 17 + 15) * 17 + 15) * 4;
  const uint16_t* p16 = LutNatural + ((16 * 17 + 16) * 17 + 16) * 4;
  const CmykValue got = Run(254, 254, 254);
  EXPECT_EQ(got.nC, (5461u * p15[0] + 38229u * p16[0]) / 43690u);
  EXPECT_EQ(got.nK, (5461u * p15[3] + 38229u * p16[3]) / 43690u);
  EXPECT_EQ(job.pCtx->nDarkness, 4);
  // 255 is fraction 16 of cell 15: red lands exactly on node (16, 0, 0).
  ExpectInk(Run(255, 0, 0), {21, 954, 831, 0});
}

// The lightest channel decides: for 10, 200, 30 the result is 55 * 4 = 220, whatever the other two
// hold.
TEST_F(Convert, DarknessFromTheLargestAdjustedSample) {
  Run(10, 200, 30);
  EXPECT_EQ(job.pCtx->nDarkness, (255 - 200) * 4);
  Run(0, 0, 1);  // 254 * 4 = 1016 stays
  EXPECT_EQ(job.pCtx->nDarkness, 1016);
}

TEST_F(Convert, DitherNeutralRule) {
  // The built-in table is constant, so the test edits a copy.
  lut.assign(LutNatural, LutNatural + kLutValues);
  // Every node of the grey cell around 128 gives 200, 190, 210, 150.
  for (int i = 8; i <= 9; ++i) {
    for (int j = 8; j <= 9; ++j) {
      for (int k = 8; k <= 9; ++k) {
        uint16_t* p = lut.data() + ((i * 17 + j) * 17 + k) * 4;
        p[0] = 200; p[1] = 190; p[2] = 210; p[3] = 150;
      }
    }
  }
  job.pCtx->pColorLut = lut.data();
  job.pCtx->nScreenMode = 1;
  ExpectInk(Run(128, 128, 128), {200, 200, 200, 200});
  // Red 129 has fraction 1 in the same cell. All the corners are equal, so interpolation returns
  // the node values unchanged, and only the missing equality of the three samples switches the
  // rule off.
  ExpectInk(Run(129, 128, 128), {200, 190, 210, 150});  // not neutral
  job.pCtx->nScreenMode = 2;
  ExpectInk(Run(128, 128, 128), {200, 190, 210, 150});
}

TEST_F(Convert, MonochromeJobs) {
  job.pCtx->nColorMode = 1;
  job.pHalftone->nPlaneMode = kPlaneModeBlackOnly;
  // A marker value that shows whether the black-only path writes the darkness.
  job.pCtx->nDarkness = 77;
  // Black only: grey ink through the grey tone table in all four values.
  ExpectInk(Run(255, 255, 255), {0, 0, 0, 0});
  ExpectInk(Run(0, 0, 0), {255, 255, 255, 255});
  // Integer grey: 14050 / 100 gives 140, so the ink is 115.
  const int nGrey = (100 * 30 + 150 * 59 + 200 * 11) / 100;
  const uint16_t v = static_cast<uint16_t>(255 - nGrey);
  ExpectInk(Run(100, 150, 200), {v, v, v, v});
  EXPECT_EQ(job.pCtx->nDarkness, 77);  // untouched on this path
  job.pCtx->nBrightness = -20;
  MakeToneTable(job.pCtx);
  ExpectInk(Run(255, 255, 255), {0, 0, 0, 0});  // v = 0 whatever the tables
  // The grey tone table is indexed by ink, not by lightness. Ink 255 moves down by 39 to 216,
  // while ink 0 stays at 0.
  ExpectInk(Run(0, 0, 0), {255 - 39, 255 - 39, 255 - 39, 255 - 39});

  // Through the colour tables: the grey goes in untoned as r = g = b.
  job.pHalftone->nPlaneMode = kPlaneModeMonoColor;
  // Brightness is still -20 here, so a toned grey would not match. The expected darkness is (255 -
  // 140) * 4 = 460.
  ExpectInk(Run(100, 150, 200), Reference(LutNatural, nGrey, nGrey, nGrey, false));
  EXPECT_EQ(job.pCtx->nDarkness, (255 - nGrey) * 4);
}


// The line routines' inlined conversion gives what ConvertPixel and the ink
// operations give, darkness included: colour and monochrome through the
// colour tables, diffusion and dither, with a file-like table of 16-bit
// values (clamps kept) and the built-in table (clamps left out), signed
// corrections, adjusted tone tables and a tight ink limit.
TEST_F(Convert, InlinedLineConversionMatchesPixelAndInkOperations) {
  std::mt19937 rng(17);
  std::vector<uint16_t> set(CurveSet300, CurveSet300 + kCurveSetValues);
  // Entries 1024 to 2047 are the four correction curves, stored as signed values in unsigned
  // words. These run from -10000 to 10000.
  for (size_t i = 1024; i < 2048; ++i) set[i] = static_cast<uint16_t>(static_cast<int16_t>(rng() % 20001) - 10000);
  job.pCtx->pCurveSet = set.data();
  job.UseCurveBuffer();
  job.pCtx->nBrightness = 12;
  job.pCtx->nContrast = -30;
  job.pCtx->nRedKey = 40;
  job.pCtx->nBlueKey = -25;
  MakeToneTable(job.pCtx);
  struct Case {
    int16_t nColorMode;
    int32_t nPlaneMode;
    uint8_t nScreen;
    int16_t nLimit;
  };
  const Case cases[] = {{2, kPlaneModeColor, 2, 1440}, {2, kPlaneModeColor, 1, 900},
                        {1, kPlaneModeMonoColor, 2, 2384}, {1, kPlaneModeMonoColor, 1, 600}};
  // The built-in table comes last because the range checks after the loop need a context whose
  // tables are all in range.
  for (const bool bFileLike : {true, false}) {
    if (bFileLike) {
      UseRandomLut(3);
    } else {
      job.pCtx->pColorLut = LutNatural;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "colour mode " << c.nColorMode << " screen " << int{c.nScreen}
                                      << (bFileLike ? ", file-like table" : ", built-in table"));
      job.pCtx->nColorMode = c.nColorMode;
      // In monochrome, 0x5300 makes MakeInkCurves build the colour curves as well, which this path
      // needs. The print mode must therefore be set before that call.
      job.pCtx->wPrintMode = c.nColorMode == 1 ? 0x5300 : 0x300;
      job.pHalftone->nPlaneMode = c.nPlaneMode;
      job.pCtx->nScreenMode = c.nScreen;
      job.pCtx->nInkLimit = c.nLimit;
      MakeInkCurves(job.pCtx);
      const bool bDither = c.nScreen == 1;
      InkConverter conv{};
      ASSERT_TRUE(SetupInkConverter(&conv, job.pCtx, bDither));
      conv.bInRange = InkTablesInRange(job.pCtx);
      ASSERT_EQ(conv.bInRange, !bFileLike);
      for (int i = 0; i < 20000; ++i) {
        uint8_t rgb[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        if (i % 5 == 0) rgb[1] = rgb[2] = rgb[0];
        // Forces extremes: odd multiples of 97 give white and even ones black, overriding the grey
        // set above.
        if (i % 97 == 0) rgb[0] = rgb[1] = rgb[2] = (i % 2) ? 255 : 0;
        CmykValue conv1{};
        // Must run before the ink operation, which gets the darkness through the context and not
        // as an argument.
        ConvertPixel(rgb, &conv1, job.pCtx);
        CmykValue want{};
        if (bDither) {
          ApplyInkCurvesDither(&conv1, &want, job.pCtx);
        } else {
          ApplyInkCurves(&conv1, &want, job.pCtx);
        }
        // ConvertInkPixel stores black first, then C, M, Y, unlike CmykValue. The -1 lies outside
        // the darkness range, so a value that was never written shows up.
        int16_t anInk[4] = {};
        int16_t nDarkness = -1;
        ConvertInkPixel(conv, rgb, anInk, &nDarkness);
        ASSERT_TRUE(anInk[0] == want.nK && anInk[1] == want.nC && anInk[2] == want.nM && anInk[3] == want.nY &&
                    nDarkness == job.pCtx->nDarkness)
            << int{rgb[0]} << "," << int{rgb[1]} << "," << int{rgb[2]};
      }
    }
  }
  // A curve value outside 0..1023 keeps the clamps.
  for (const int16_t nValue : {int16_t{1024}, int16_t{-1}}) {
    const int16_t nKept = job.pCtx->pInkCurve[3000];
    // Index 3000 is entry 952 of the yellow curve. 1024 and -1 are the nearest values outside the
    // range, and the old value goes back so that the final check sees clean tables.
    job.pCtx->pInkCurve[3000] = nValue;
    EXPECT_FALSE(InkTablesInRange(job.pCtx)) << nValue;
    job.pCtx->pInkCurve[3000] = nKept;
  }
  EXPECT_TRUE(InkTablesInRange(job.pCtx));
}

}  // namespace
