// Tone tables and the per-band colour-table update.
#include <gtest/gtest.h>

#include <array>

#include "filter/color/ink_curves.h"
#include "filter/color/tone_table.h"
#include "tests/color/color_fixture.h"

namespace {

// Tests the 256-entry tone tables and the update that decides when colour tables are loaded again.
// Make copies an Adjust into the job context and rebuilds the tables, which lie one after another
// and are reached by number through Table. A sample passes through brightness, then its colour
// key, then contrast, and grey skips the key. UpdateColorTables rebuilds these tables too, and
// reloads the lookup table and curves when the wanted variant differs from the loaded one.
struct Adjust {
  int nBrightness, nContrast, nRed, nGreen, nBlue;
};

const uint8_t* Table(const ColorJob& job, int n) {
  return job.pCtx->pToneTable + n * 256;
}

void Make(ColorJob& job, const Adjust& a) {
  job.pCtx->nBrightness = static_cast<int16_t>(a.nBrightness);
  job.pCtx->nContrast = static_cast<int16_t>(a.nContrast);
  job.pCtx->nRedKey = static_cast<int16_t>(a.nRed);
  job.pCtx->nGreenKey = static_cast<int16_t>(a.nGreen);
  job.pCtx->nBlueKey = static_cast<int16_t>(a.nBlue);
  MakeToneTable(job.pCtx);
}

TEST(ToneTable, NoAdjustmentGivesIdentity) {
  ColorJob job;
  Make(job, {0, 0, 0, 0, 0});
  for (int t = kToneBrightness; t <= kToneGrey; ++t) {
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(Table(job, t)[i], i) << "table " << t;
    }
  }
}

// Contrast stretches around 128, so -128 leaves nothing but 128. For key 64 with contrast 64, 100
// grows by half to 150, then its distance of 22 from 128 grows to 33, giving 161. Contrast first
// would give 129. With key -1, 3 * -1 / 128 is cut to 0, so 3 stays 3.
TEST(ToneTable, EdgeValues) {
  struct Case {
    const char* pszWhat;
    Adjust adjust;
    int nTable;
    int nIndex;
    int nWant;
  };
  const std::array<Case, 11> kCases = {{
      {"brightness 127 offsets 253", {127, 0, 0, 0, 0}, kToneBrightness, 0, 253},
      {"brightness 127 at 1", {127, 0, 0, 0, 0}, kToneBrightness, 1, 254},
      {"brightness 127 clamps", {127, 0, 0, 0, 0}, kToneBrightness, 2, 255},
      {"brightness -20 (monochrome 20) offsets -39", {-20, 0, 0, 0, 0}, kToneBrightness, 100, 61},
      {"brightness -20 clamps at 0", {-20, 0, 0, 0, 0}, kToneBrightness, 39, 0},
      {"contrast -128 flattens", {0, -128, 0, 0, 0}, kToneContrast, 3, 128},
      {"contrast -128 flattens high", {0, -128, 0, 0, 0}, kToneContrast, 250, 128},
      {"contrast 127 clamps low", {0, 127, 0, 0, 0}, kToneContrast, 0, 0},
      {"contrast 127 clamps high", {0, 127, 0, 0, 0}, kToneContrast, 255, 255},
      {"negative key truncates toward zero", {0, 0, -1, 0, 0}, kToneRed, 3, 3},
      {"key gain then contrast", {0, 64, 0, 0, 64}, kToneBlue, 100, 161},
  }};
  for (const Case& c : kCases) {
    ColorJob job;
    Make(job, c.adjust);
    EXPECT_EQ(Table(job, c.nTable)[c.nIndex], c.nWant) << c.pszWhat;
  }
}

TEST(ToneTable, KeysApplyOnlyToTheirColourAndGreyHasNoKey) {
  ColorJob job;
  Make(job, {10, 20, 40, -40, 0});
  const uint8_t* pB = Table(job, kToneBrightness);
  const uint8_t* pC = Table(job, kToneContrast);
  for (int k = 0; k < 256; ++k) {
    const int x = pB[k];
    auto keyed = [&](int key) {
      // The key adds a share of the value already brightened, and the sum is held within 0..255
      // because it indexes the contrast table.
      const int v = x + (x * key) / 128;
      return pC[v <= 0 ? 0 : (v > 255 ? 255 : v)];
    };
    ASSERT_EQ(Table(job, kToneRed)[k], keyed(40)) << k;
    ASSERT_EQ(Table(job, kToneGreen)[k], keyed(-40)) << k;
    ASSERT_EQ(Table(job, kToneBlue)[k], pC[x]) << k;
    ASSERT_EQ(Table(job, kToneGrey)[k], pC[x]) << k;
  }
}

// Without a file folder the update falls back to the built-in tables; the
// variant handed on follows the matching setting.
TEST(UpdateColorTables, VariantFollowsColorMatchAndTablesLoadOncePerVariant) {
  struct Case {
    uint8_t nColorMatch;
    int bMatchOn;
    int bNatural;
    const uint16_t* pWant;
  };
  const std::array<Case, 4> kCases = {{
      {1, 1, 0, LutVivid},
      {2, 1, 1, LutNatural},
      {3, 0, 1, LutNone},
      {3, 0, 0, LutNone},
  }};
  for (const Case& c : kCases) {
    // A new job has no tables loaded, so each case goes through the loading path.
    ColorJob job;
    job.pCtx->nColorMatch = c.nColorMatch;
    job.pCtx->bColorMatchOn = c.bMatchOn;
    job.pCtx->bNatural = c.bNatural;
    job.pCtx->nBrightness = 127;
    UpdateColorTables(job.pCtx);
    EXPECT_EQ(job.pCtx->pColorLut, c.pWant);
    EXPECT_EQ(Table(job, kToneBrightness)[0], 253);  // tone tables rebuilt as well
    EXPECT_EQ(job.pCtx->pInkCurve[1023], 1023);      // working curves built
  }
}

TEST(UpdateColorTables, ReloadsOnlyWhenTheTablesAreMissingOrTheVariantChanged) {
  ColorJob job;
  job.pCtx->nLutVariant = 1;
  UpdateColorTables(job.pCtx);
  EXPECT_EQ(job.pCtx->pColorLut, LutNatural);
  EXPECT_EQ(job.pCtx->nLutVariantLoaded, 1);
  // Same variant: the tables stay, even if the settings now differ.
  job.pCtx->bColorMatchOn = 0;
  UpdateColorTables(job.pCtx);
  EXPECT_EQ(job.pCtx->pColorLut, LutNatural);
  // A page without dots resets the variant: the next band sets up again.
  job.pCtx->nLutVariant = 0;
  UpdateColorTables(job.pCtx);
  EXPECT_EQ(job.pCtx->pColorLut, LutNone);
  EXPECT_EQ(job.pCtx->nLutVariantLoaded, 0);
}

}  // namespace
