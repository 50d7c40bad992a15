// Properties of the checked-in built-in lookup tables and curve sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "filter/color/convert_pixel.h"
#include "filter/color/ink_curves.h"
#include "filter/color/tone_table.h"
#include "tests/color/color_fixture.h"

namespace {

struct LutCase {
  const char* pszName;
  const uint16_t* pLut;
  bool bDither;
  bool bMatched;
  std::array<int, 4> black;
  std::array<int, 4> red;
  std::array<int, 4> grey;
};

const std::array<LutCase, 6> kLuts = {{
    {"LutNone", LutNone, false, false, {0, 0, 0, 1023}, {0, 1023, 1023, 0}, {206, 130, 163, 230}},
    {"LutNoneDither", LutNoneDither, true, false, {1023, 1023, 1023, 1023}, {0, 1023, 1023, 0},
     {278, 278, 278, 278}},
    {"LutNatural", LutNatural, false, true, {0, 0, 0, 1023}, {21, 954, 831, 0}, {210, 132, 166, 235}},
    {"LutVivid", LutVivid, false, true, {0, 0, 0, 1023}, {21, 966, 839, 0}, {210, 132, 166, 235}},
    {"LutNaturalDither", LutNaturalDither, true, true, {1023, 1023, 1023, 1023}, {5, 953, 828, 5},
     {317, 317, 317, 317}},
    {"LutVividDither", LutVividDither, true, true, {1023, 1023, 1023, 1023}, {5, 965, 836, 5},
     {317, 317, 317, 317}},
}};

const uint16_t* Node(const uint16_t* pLut, int r, int g, int b) {
  return pLut + ((r * 17 + g) * 17 + b) * 4;
}

std::array<int, 4> NodeValues(const uint16_t* pLut, int r, int g, int b) {
  const uint16_t* p = Node(pLut, r, g, b);
  return {p[0], p[1], p[2], p[3]};
}

TEST(BuiltinLut, FixedNodesHaveTheirStatedValues) {
  for (const LutCase& t : kLuts) {
    SCOPED_TRACE(t.pszName);
    EXPECT_EQ(NodeValues(t.pLut, 16, 16, 16), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(NodeValues(t.pLut, 0, 0, 0), t.black);
    EXPECT_EQ(NodeValues(t.pLut, 16, 0, 0), t.red);
    EXPECT_EQ(NodeValues(t.pLut, 8, 8, 8), t.grey);
  }
}

// Primaries and secondaries print with their own inks only.  The matched
// tables give red a stated trace of cyan (and the dither ones a trace of
// black), so red is checked there by its node values above.
TEST(BuiltinLut, PrimariesAndSecondariesUseOnlyTheirInks) {
  struct Corner {
    int r, g, b;
    std::array<bool, 4> uses;  // C, M, Y, K
  };
  const std::array<Corner, 6> kCorners = {{
      {16, 0, 0, {false, true, true, false}},   // red
      {0, 16, 0, {true, false, true, false}},   // green
      {0, 0, 16, {true, true, false, false}},   // blue
      {0, 16, 16, {true, false, false, false}}, // cyan
      {16, 0, 16, {false, true, false, false}}, // magenta
      {16, 16, 0, {false, false, true, false}}, // yellow
  }};
  for (const LutCase& t : kLuts) {
    for (const Corner& c : kCorners) {
      if (t.bMatched && c.r == 16 && c.g == 0 && c.b == 0) {
        continue;
      }
      SCOPED_TRACE(testing::Message() << t.pszName << " corner " << c.r << "," << c.g << "," << c.b);
      const uint16_t* p = Node(t.pLut, c.r, c.g, c.b);
      for (int k = 0; k < 4; ++k) {
        if (c.uses[static_cast<size_t>(k)]) {
          EXPECT_GT(p[k], 800) << "ink " << k;
        } else {
          EXPECT_EQ(p[k], 0) << "ink " << k;
        }
      }
    }
  }
}

TEST(BuiltinLut, GreyAxisNeutralsAndGrowingInk) {
  for (const LutCase& t : kLuts) {
    SCOPED_TRACE(t.pszName);
    int nLastTotal = -1;
    for (int n = 16; n >= 0; --n) {
      const uint16_t* p = Node(t.pLut, n, n, n);
      if (t.bDither) {
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) << "node " << n;
      } else if (n > 0 && n < 16) {
        // A separate black beside a grey-balanced C, M, Y.
        EXPECT_GT(p[3], 0) << "node " << n;
        EXPECT_GT(p[0], 0) << "node " << n;
      }
      const int nTotal = p[0] + p[1] + p[2] + p[3];
      EXPECT_GT(nTotal, nLastTotal) << "node " << n;
      nLastTotal = nTotal;
    }
  }
}

TEST(BuiltinLut, ValuesOnScaleAndNeighboursNeverJump) {
  // A linear ramp steps 64 per node; allow three times that.
  constexpr int kMaxStep = 192;
  for (const LutCase& t : kLuts) {
    SCOPED_TRACE(t.pszName);
    int nWorst = 0;
    for (int r = 0; r < 17; ++r) {
      for (int g = 0; g < 17; ++g) {
        for (int b = 0; b < 17; ++b) {
          const uint16_t* p = Node(t.pLut, r, g, b);
          for (int k = 0; k < 4; ++k) {
            ASSERT_LE(p[k], 1023);
            if (r < 16) nWorst = std::max(nWorst, std::abs(p[k] - Node(t.pLut, r + 1, g, b)[k]));
            if (g < 16) nWorst = std::max(nWorst, std::abs(p[k] - Node(t.pLut, r, g + 1, b)[k]));
            if (b < 16) nWorst = std::max(nWorst, std::abs(p[k] - Node(t.pLut, r, g, b + 1)[k]));
          }
        }
      }
    }
    EXPECT_LE(nWorst, kMaxStep);
  }
}

struct CurveCase {
  const char* pszName;
  const uint16_t* pSet;
  std::array<int, 5> cmy;
  std::array<int, 5> k;
  int nCorrMin;
  int nCorrMax;
  std::array<int, 5> black;
};

const std::array<CurveCase, 4> kCurves = {{
    {"CurveSet150", CurveSet150, {0, 17108, 33081, 49880, 65535}, {0, 15886, 33682, 51073, 65535}, -7008,
     7815, {0, 13192, 32615, 54049, 65535}},
    {"CurveSet300", CurveSet300, {0, 19561, 34398, 50327, 65535}, {0, 19611, 37103, 55896, 65535}, -7144,
     11226, {0, 11617, 30714, 51880, 65535}},
    {"CurveSet600", CurveSet600, {0, 11796, 24729, 38964, 65535}, {0, 13171, 28187, 45845, 65535}, -3335,
     1261, {0, 5672, 17775, 33774, 65535}},
    {"CurveSet1200", CurveSet1200, {0, 5556, 13734, 23436, 38911}, {0, 6034, 14401, 24669, 38911}, 0, 0,
     {0, 2576, 8538, 19219, 38911}},
}};

TEST(BuiltinCurves, OutputAndBlackCurvesPassTheirPointsAndNeverFall) {
  constexpr std::array<int, 5> kAt = {0, 64, 128, 192, 255};
  for (const CurveCase& t : kCurves) {
    for (int c = 0; c < 5; ++c) {
      SCOPED_TRACE(testing::Message() << t.pszName << " curve " << c);
      const uint16_t* p = t.pSet + (c < 4 ? c * 256 : 2048);
      const std::array<int, 5>& want = c < 3 ? t.cmy : (c == 3 ? t.k : t.black);
      for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p[kAt[i]], want[i]) << "point " << kAt[i];
      }
      for (int i = 1; i < 256; ++i) {
        ASSERT_GE(p[i], p[i - 1]) << "at " << i;
      }
    }
  }
}

TEST(BuiltinCurves, CorrectionsAreZeroAtTheEndsAndSpanTheStatedRange) {
  for (const CurveCase& t : kCurves) {
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(testing::Message() << t.pszName << " correction " << c);
      const uint16_t* p = t.pSet + 1024 + c * 256;
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[255], 0);
      int nMin = 0;
      int nMax = 0;
      int nBiggestStep = 0;
      for (int i = 0; i < 256; ++i) {
        const int v = static_cast<int16_t>(p[i]);
        nMin = std::min(nMin, v);
        nMax = std::max(nMax, v);
        if (i > 0) {
          nBiggestStep = std::max(nBiggestStep, std::abs(v - static_cast<int16_t>(p[i - 1])));
        }
      }
      EXPECT_EQ(nMin, t.nCorrMin);
      EXPECT_EQ(nMax, t.nCorrMax);
      // Smooth: no step larger than a tenth of the span.
      EXPECT_LE(nBiggestStep * 10, t.nCorrMax - t.nCorrMin);
    }
  }
}

// Lightness of printed inks, 0 (black) to 1 (paper): black covers what the
// coloured inks leave, and they dim the paper by their mean amount, so black
// counts three times as much as any one coloured ink.
double PrintedLightness(const CmykValue& ink) {
  return (1.0 - ink.nK / 1023.0) * (1.0 - (ink.nC + ink.nM + ink.nY) / 3069.0);
}

// Every grey from white to black, converted, corrected and limited as the
// filter does it with the built-in tables, prints no lighter than the grey
// one step above it, for every table the filter pairs with a resolution.
TEST(BuiltinTables, GreysPrintInToneOrderInEveryResolutionClassAndScreening) {
  struct Matching {
    const char* pszName;
    int32_t bColorMatchOn;
    int nVariant;
  };
  constexpr std::array<Matching, 3> kMatchings = {{{"None", 0, 1}, {"Natural", 1, 1}, {"Vivid", 1, 2}}};
  constexpr std::array<int, 4> kClasses = {1, 2, 3, 5};  // 150, 300, 600, 1200 dpi
  for (const int nClass : kClasses) {
    for (const Matching& m : kMatchings) {
      for (const uint8_t nScreen : {uint8_t{2}, uint8_t{1}}) {
        if (nClass == 5 && nScreen == 1) {
          continue;  // never screened by dither at 1200 dpi
        }
        SCOPED_TRACE(testing::Message() << "class " << nClass << ", " << m.pszName
                                        << (nScreen == 1 ? ", dither" : ", diffusion"));
        ColorJob job;
        PrintContext* pCtx = job.pCtx;
        pCtx->wPrintMode = static_cast<uint16_t>(nClass << 8);
        pCtx->bColorMatchOn = m.bColorMatchOn;
        pCtx->nScreenMode = nScreen;
        SetDefaultColorTables(pCtx, m.nVariant);
        job.UseCurveBuffer();
        MakeInkCurves(pCtx);
        MakeToneTable(pCtx);
        double dLast = 1.0;
        std::string inversions;
        for (int s = 255; s >= 0; --s) {
          const uint8_t rgb[3] = {static_cast<uint8_t>(s), static_cast<uint8_t>(s), static_cast<uint8_t>(s)};
          CmykValue in{};
          CmykValue out{};
          ConvertPixel(rgb, &in, pCtx);
          if (nScreen == 1) {
            ApplyInkCurvesDither(&in, &out, pCtx);
          } else {
            ApplyInkCurves(&in, &out, pCtx);
          }
          const double dLight = PrintedLightness(out);
          if (dLight > dLast) {
            inversions += " " + std::to_string(s);
          }
          dLast = dLight;
        }
        EXPECT_EQ(inversions, "") << "greys printing lighter than the grey above them";
        EXPECT_LT(dLast, 0.45);  // black prints dark
      }
    }
  }
}

}  // namespace
