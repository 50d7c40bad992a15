// The built-in tables of the halftone stage: the stated values, counts and
// the qualities the generators aim for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>

#include "filter/halftone/diffusion.h"
#include "filter/halftone/dither.h"

namespace {

TEST(NoiseTable, RangeCountAndFixedEnds) {
  const int16_t kHead[16] = {-115, 253, -252, 215, 151, -9, -58, -8,
                             169,  -18, -133, -64, 248, 57, -61, -240};
  const int16_t kTail[16] = {160, 141, 204, -237, 67, 133, -221, -156,
                             236, -90, 27,  228,  -228, -57, 177, -57};
  int nAbove = 0;
  for (int16_t v : NoiseTable) {
    EXPECT_GE(v, -255);
    EXPECT_LE(v, 255);
    nAbove += v > 79;
  }
  EXPECT_EQ(nAbove, 380);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(NoiseTable[i], kHead[i]);
    EXPECT_EQ(NoiseTable[1008 + i], kTail[i]);
  }
}

// Read cyclically, the table has no equal neighbours, no long run of
// modulating or non-modulating values, and no period.
TEST(NoiseTable, WellMixed) {
  int nRun = 0, nLongest = 0;
  for (int i = 0; i < 2048; ++i) {
    const int16_t v = NoiseTable[i % 1024], w = NoiseTable[(i + 1) % 1024];
    if (i < 1024) {
      EXPECT_NE(v, w) << i;
    }
    nRun = (v > 79) == (w > 79) ? nRun + 1 : 0;
    nLongest = std::max(nLongest, nRun + 1);
  }
  EXPECT_LE(nLongest, 6);
  for (int p = 1; p <= 512; ++p) {
    int nSame = 0;
    for (int i = 0; i < 1024; ++i) nSame += NoiseTable[i] == NoiseTable[(i + p) % 1024];
    EXPECT_LT(nSame, 32) << "period " << p;
  }
}

TEST(ErrorTables, FloorAndSeedValues) {
  EXPECT_EQ(ErrorFloorTable[0], -320);
  EXPECT_EQ(ErrorFloorTable[3], -416);
  EXPECT_EQ(ErrorFloorTable[4], -419);
  EXPECT_EQ(ErrorFloorTable[100], -476);
  EXPECT_EQ(ErrorFloorTable[1023], -1023);
  EXPECT_TRUE(std::is_sorted(ErrorFloorTable.rbegin(), ErrorFloorTable.rend()));
  const int kPeaks[4][4] = {
      {11, 79, 139, 207}, {27, 95, 155, 223}, {43, 111, 171, 239}, {63, 123, 191, 251}};
  for (size_t p = 0; p < 4; ++p) {
    int nSum = 0;
    for (size_t i = 0; i < 256; ++i) {
      const bool bPeak = std::find(std::begin(kPeaks[p]), std::end(kPeaks[p]),
                                   static_cast<int>(i)) != std::end(kPeaks[p]);
      EXPECT_EQ(ErrorSeedTable[p][i], bPeak ? 252 : -4);
      nSum += ErrorSeedTable[p][i];
    }
    EXPECT_EQ(nSum, 0);
  }
}

TEST(DitherMatrix, ValueCountsAndFixedRowStarts) {
  const uint8_t kRow0[16] = {67, 160, 48, 101, 197, 53, 229, 5, 77, 148, 36, 100, 201, 57, 233, 9};
  const uint8_t kRow1[16] = {176, 96, 253, 128, 133, 213, 21, 181,
                             164, 84, 244, 116, 137, 217, 25, 185};
  std::array<int, 256> anCount{};
  for (const auto& row : DitherMatrix)
    for (uint8_t v : row) ++anCount[v];
  EXPECT_EQ(anCount[0], 0);
  for (int v = 1; v <= 252; ++v) EXPECT_EQ(anCount[static_cast<size_t>(v)], 64) << v;
  EXPECT_EQ(anCount[253], 256);
  for (int v = 254; v < 256; ++v) EXPECT_EQ(anCount[static_cast<size_t>(v)], 0);
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(DitherMatrix[0][x], kRow0[x]);
    EXPECT_EQ(DitherMatrix[1][x], kRow1[x]);
  }
}

// Dispersed dots that tile: sparse levels keep their dots far apart, and
// at every level far fewer dots touch side by side than in a random
// pattern of the same density (about 2 x density x dots pairs); distances
// and neighbours are taken across the matrix edges as well as inside.
TEST(DitherMatrix, DispersedAndTileable) {
  struct Level {
    int nMaxValue;      // dots where the value is at most this
    int nMinDist2;      // smallest squared distance between two of them
    double fMaxTouch;   // side-by-side pairs against a random pattern
  };
  for (const Level& level : {Level{1, 64, 0.0}, Level{4, 25, 0.0}, Level{16, 1, 0.05},
                             Level{64, 1, 0.4}, Level{128, 1, 0.9}}) {
    std::vector<std::pair<int, int>> aDots;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        if (DitherMatrix[y][x] <= level.nMaxValue) aDots.emplace_back(y, x);
    int nMin = INT_MAX;
    for (size_t i = 0; i < aDots.size() && aDots.size() <= 1024; ++i)
      for (size_t j = i + 1; j < aDots.size(); ++j) {
        int dy = std::abs(aDots[i].first - aDots[j].first);
        int dx = std::abs(aDots[i].second - aDots[j].second);
        dy = std::min(dy, 128 - dy);
        dx = std::min(dx, 128 - dx);
        nMin = std::min(nMin, dy * dy + dx * dx);
      }
    if (aDots.size() <= 1024) {
      EXPECT_GE(nMin, level.nMinDist2) << "values up to " << level.nMaxValue;
    }
    int nTouch = 0;
    for (const auto& [y, x] : aDots) {
      nTouch += DitherMatrix[y][(x + 1) % 128] <= level.nMaxValue;
      nTouch += DitherMatrix[(y + 1) % 128][x] <= level.nMaxValue;
    }
    const double fDensity = static_cast<double>(aDots.size()) / 16384.0;
    const double fRandom = 2.0 * fDensity * static_cast<double>(aDots.size());
    EXPECT_LE(nTouch, level.fMaxTouch * fRandom) << "values up to " << level.nMaxValue;
  }
}

}  // namespace
