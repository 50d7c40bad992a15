// The print-mode word, the JPEG capability and the edge mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "filter/device/print_mode.h"
#include "tests/device/job_fixture.h"

namespace {

struct ModeInputs {
  uint8_t nResolutionIndex;
  int16_t nMediaState;
  int16_t nColorMode;
  int32_t bSlowDrying;
  uint8_t nColorMatch;  // 1 Vivid, 2 Natural, 3 None
  uint8_t nHalfTone;    // 1 Dither, 2 Diffusion
  int16_t nPaperSize;
};

PrintContext Context(const ModeInputs& in) {
  PrintContext c{};
  c.nResolutionIndex = in.nResolutionIndex;
  c.nMediaState = in.nMediaState;
  c.nColorMode = in.nColorMode;
  c.bSlowDrying = in.bSlowDrying;
  c.nColorMatch = in.nColorMatch;
  c.nHalfTone = in.nHalfTone;
  c.nPaperSize = in.nPaperSize;
  return c;
}

}  // namespace

TEST(PrintMode, WordForATableOfSettings) {
  struct Case {
    ModeInputs in;
    uint16_t wMode;
  };
  const Case cases[] = {
      {{2, 0, 2, 0, 2, 2, 9}, 0x2300},    // colour, plain, 600 dpi, Natural
      {{0, 0, 1, 0, 2, 2, 9}, 0x1106},    // monochrome, plain, 150 dpi
      {{0, 0, 2, 0, 2, 2, 9}, 0x0107},    // colour 150 dpi: no diffusion bit in class 1
      {{0, 0, 1, 1, 1, 1, 9}, 0x5107},    // monochrome through the colour path keeps 0x107
      {{3, 3, 1, 0, 1, 2, 9}, 0x5508},    // monochrome, Glossy, 1200 x 1200, Vivid
      {{2, 4, 2, 0, 3, 1, 9}, 0x0310},    // colour, Transparencies, 600, None, Dither
      {{2, 4, 2, 0, 3, 2, 9}, 0x2310},    // None with Diffusion sets the diffusion bit
      {{3, 1, 2, 0, 1, 2, 9}, 0x0500},    // Inkjet paper at 1200 x 1200
      {{3, 3, 2, 0, 1, 2, 9}, 0x0508},    // Glossy
      {{3, 9, 2, 0, 1, 2, 9}, 0x0508},    // QuivaneGlossy
      {{3, 11, 2, 0, 1, 2, 9}, 0x0508},   // QuivaneGlossyR
      {{3, 3, 2, 0, 1, 2, 283}, 0x0500},  // ... but not on the large borderless sheets
      {{3, 3, 2, 0, 1, 2, 290}, 0x0500},
      {{3, 4, 2, 0, 1, 2, 9}, 0x0510},    // Transparencies at 1200 x 1200
      {{1, 4, 2, 0, 1, 2, 9}, 0x0205},    // ... and at 300 dpi without 0x10
      {{1, 0, 2, 0, 2, 2, 9}, 0x2205},
      {{4, 0, 2, 0, 1, 2, 9}, 0x0600},
      {{5, 0, 2, 0, 1, 2, 9}, 0x0700},
      {{2, 0, 1, 1, 1, 2, 9}, 0x5300},    // monochrome, plain, SlowDrying ON
      {{2, 0, 1, 0, 1, 2, 9}, 0x1300},    // ... OFF: black only
      {{2, 1, 1, 0, 1, 2, 9}, 0x5300},    // Inkjet always goes through the colour path
  };
  for (const Case& c : cases) {
    PrintContext ctx = Context(c.in);
    ComputePrintMode(&ctx);
    EXPECT_EQ(ctx.wPrintMode, c.wMode) << "res " << int(c.in.nResolutionIndex) << " media " << c.in.nMediaState
                                       << " colour " << c.in.nColorMode << " paper " << c.in.nPaperSize;
  }
}

TEST(PrintMode, JpegCapability) {
  struct Case {
    ModeInputs in;
    int16_t nThickClass;
    int bCapable;
  };
  const Case cases[] = {
      {{2, 0, 2, 0, 2, 2, 9}, 0, 1},    // plain colour
      {{2, 0, 1, 0, 2, 2, 9}, 0, 0},    // plain monochrome
      {{2, 0, 2, 0, 2, 2, 20}, 0, 0},   // envelope
      {{2, 0, 2, 0, 2, 2, 256}, 4, 0},  // unknown paper, thickest class
      {{2, 0, 2, 0, 2, 2, 256}, 2, 1},
      {{2, 1, 1, 0, 2, 2, 20}, 0, 1},   // Inkjet: any paper, any colour
      {{3, 3, 2, 0, 2, 2, 9}, 0, 1},
      {{4, 11, 2, 0, 2, 2, 9}, 0, 1},
      {{2, 4, 2, 0, 2, 2, 9}, 0, 0},    // Transparencies
      {{2, 12, 2, 0, 2, 2, 9}, 0, 1},
      {{2, 6, 2, 0, 2, 2, 9}, 0, 0},
      {{2, 14, 2, 0, 2, 2, 9}, 0, 0},
      {{0, 3, 2, 0, 2, 2, 9}, 0, 0},    // 150, 300 and 6000 dpi never
      {{1, 3, 2, 0, 2, 2, 9}, 0, 0},
      {{5, 3, 2, 0, 2, 2, 9}, 0, 0},
  };
  for (const Case& c : cases) {
    PrintContext ctx = Context(c.in);
    ctx.nPaperThickClass = c.nThickClass;
    ComputePrintMode(&ctx);
    EXPECT_EQ(IsJpegCapable(&ctx), c.bCapable) << "res " << int(c.in.nResolutionIndex) << " media "
                                               << c.in.nMediaState << " paper " << c.in.nPaperSize;
  }
  PrintContext ctx = Context({2, 3, 2, 0, 2, 2, 9});
  ComputePrintMode(&ctx);
  ctx.nPageSetMode = 1;
  EXPECT_EQ(IsJpegCapable(&ctx), 0);
}

TEST(PrintMode, EdgeMode) {
  struct Case {
    ModeInputs in;
    uint8_t bBorderless;
    uint16_t wEdgeOption;
    uint8_t nEdge;
  };
  const Case cases[] = {
      {{0, 0, 2, 0, 2, 2, 9}, 1, 0, 0},        // borderless at 150 dpi: nothing special
      {{2, 0, 2, 0, 2, 2, 9}, 1, 0, 0x80},
      {{2, 0, 2, 0, 2, 2, 9}, 1, 0x10, 0x81},
      {{1, 3, 2, 0, 2, 2, 9}, 1, 0, 0x80},
      {{2, 0, 2, 0, 2, 2, 9}, 0, 0x10, 0},
      {{2, 0, 2, 0, 2, 2, 20}, 1, 0, 16},      // envelope on plain paper, whatever the border
      {{0, 0, 2, 0, 2, 2, 20}, 0, 0, 16},
      {{2, 1, 2, 0, 2, 2, 20}, 0, 0, 0},       // ... but not on Inkjet paper
      {{2, 4, 2, 0, 2, 2, 9}, 1, 0, 4},        // Transparencies
      {{0, 5, 2, 0, 2, 2, 9}, 0, 0, 4},
  };
  for (const Case& c : cases) {
    PrintContext ctx = Context(c.in);
    ctx.bBorderless = c.bBorderless;
    ctx.wEdgeOption = c.wEdgeOption;
    ComputePrintMode(&ctx);
    EXPECT_EQ(EdgeMode(&ctx), c.nEdge) << "res " << int(c.in.nResolutionIndex) << " media " << c.in.nMediaState
                                       << " paper " << c.in.nPaperSize << " borderless " << int(c.bBorderless);
  }
}

TEST(PrintMode, EnvelopeCodes) {
  for (int nCode = 0; nCode < 300; ++nCode) {
    const bool bEnvelope = nCode == 20 || nCode == 27 || nCode == 28 || nCode == 30 || nCode == 34 || nCode == 37 ||
                           nCode == 73 || nCode == 91;
    EXPECT_EQ(IsEnvelopePaper(nCode), bEnvelope) << nCode;
  }
}

TEST(PrintMode, SettingsReachTheWordThroughJobSetup) {
  qvtest::Settings s;
  s.pszMedia = "QuivaneGlossyR";
  s.pszResolution = "1200x1200dpi";
  s.pszColor = "Mono";
  s.pszMatch = "Vivid";
  qvtest::Job j;
  j.Setup(s);
  EXPECT_EQ(j.pCtx->nMediaState, 11);
  EXPECT_EQ(j.pCtx->wPrintMode, 0x5508);
}
