// The pass-mode table: row lookup, the row pairs, and the generated line
// maps checked against the head's geometry.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "filter/output/pass_mode.h"

namespace {

// The context is value-initialised, so members not set here start at zero and the lookup result
// rests on these two keys.
PrintContext Keys(uint16_t wMode, uint8_t nEdge) {
  PrintContext c{};
  c.wPrintMode = wMode;
  c.nEdgeMode = nEdge;
  return c;
}

// Pointer subtraction is defined only inside one array, so the lookup has to return a pointer to
// the table's own row, not to a copy.
int RowIndex(const PassModeRow* pRow) { return static_cast<int>(pRow - PassModeTable); }

bool SameEntry(const LineMapEntry& e, int cb, int cr, int kb, int kr) {
  return e.nColorBuffer == cb && e.nColorRow == cr && e.nBlackBuffer == kb && e.nBlackRow == kr;
}

}  // namespace

TEST(PassModeTable, LookupByKeysWithFallbackToTheClassRow) {
  struct Case {
    uint16_t wMode;
    uint8_t nEdge;
    int nRow;
  };
  // 0x7310 and 0x1310 with edge 4 land on rows 30 and 31, the even and odd row of one pair. 0x2205
  // shows the edge key at work: 0x81 gives row 12 and 16 gives row 24, while edge 4 drops back to
  // row 2.
  const Case cases[] = {
      {0x2300, 0, 4},    {0x1106, 0, 1},    {0x0107, 0, 0},    {0x5107, 0, 0},    {0x2205, 0x80, 2},
      {0x2205, 0x81, 12}, {0x1300, 0x81, 15}, {0x7310, 4, 30},  {0x1310, 4, 31},   {0x2510, 4, 32},
      {0x2508, 0, 6},    {0x2600, 0x80, 8}, {0x0700, 0x81, 20}, {0x1700, 0, 11},  {0x0107, 16, 22},
      {0x2205, 16, 24},  {0x2300, 16, 26},  {0x1500, 16, 29},
      // No row for these keys: the plain row of the resolution class.
      {0x2205, 4, 2},    {0x0320, 0, 4},    {0x2600, 16, 8},   {0x1700, 4, 11},   {0x0107, 4, 0},
      // No row for the class at all: row 0.
      {0x0400, 0, 0},    {0x0000, 0, 0},
  };
  for (const Case& c : cases) {
    const PrintContext ctx = Keys(c.wMode, c.nEdge);
    // std::hex stays in force for the edge too, and the int cast keeps a uint8_t from being
    // printed as a character.
    EXPECT_EQ(RowIndex(FindPassModeRow(&ctx)), c.nRow) << std::hex << c.wMode << " edge " << int(c.nEdge);
    EXPECT_EQ(GetPassCount(&ctx), PassModeTable[c.nRow].nPhases);
  }
  const PassModeRow& r0 = PassModeTable[0];
  EXPECT_EQ(r0.bMultiPass, 0);
  EXPECT_EQ(r0.nPhases, 1);
  EXPECT_EQ(r0.nBlockHeight, 94);
  EXPECT_EQ(r0.abPassCommand[0], 0x00);
  EXPECT_EQ(r0.abPassCommand[1], 0x5D);
  EXPECT_EQ(RowIndex(FindPassModeRow(nullptr)), 0);
}

TEST(PassModeTable, RowsComeInPairsDifferingOnlyInTheBlackOnlyKey) {
  // The body reads row i + 1, so kPassModeRows has to be even.
  for (int i = 0; i < kPassModeRows; i += 2) {
    const PassModeRow& a = PassModeTable[i];
    const PassModeRow& b = PassModeTable[i + 1];
    EXPECT_EQ(a.wKOnlyKey, 0) << i;
    EXPECT_EQ(b.wKOnlyKey, 0x1000) << i;
    // The line, feed, flush and map columns are compared as addresses, so both rows of a pair must
    // share the same arrays; equal contents in separate arrays would fail.
    auto Values = [](const PassModeRow& r) {
      return std::tuple(r.wSubModeKey, r.wClassKey, r.nEdgeKey, r.bMultiPass, r.nPhases, r.nBlockHeight, r.pnPhaseLines,
                        r.pnPhaseFeed, r.abPassCommand[0], r.abPassCommand[1], r.nPitch, r.nMaps, r.pFlushOffsets,
                        r.ppMaps, r.nFeedUnit);
    };
    EXPECT_TRUE(Values(a) == Values(b)) << "rows " << i << " and " << i + 1;
  }
}

TEST(PassModeTable, ColumnsFeedUnitAndCommandBytes) {
  struct Case {
    int nRow;
    int nPhases, nBlock, nPitch, nMaps;
    uint8_t b0, b1;
    uint16_t nFeedUnit;
    // May be shorter than nPhases, in which case just the leading phases are compared. In the
    // unpatterned rows the phase lines add up to nPhases times nBlockHeight, as 187 + 1 = 2 * 94
    // in row 24. In row 30 they add up to half of that, 8 * 47 = 376, because two passes can reach
    // each line.
    std::vector<int> lines;
  };
  const Case cases[] = {
      {0, 1, 94, 1, 0, 0x00, 0x5D, 160, {94}},
      {2, 2, 93, 2, 1, 0x01, 0x5D, 80, {93, 93}},
      {4, 4, 93, 4, 1, 0x01, 0x5D, 40, {93, 93, 93, 93}},
      {6, 8, 93, 8, 1, 0x01, 0x5D, 20, {93}},
      {8, 16, 93, 16, 1, 0x01, 0x5D, 10, {93}},
      {10, 40, 93, 40, 1, 0x01, 0x5D, 4, {93}},
      {12, 2, 45, 2, 1, 0x01, 0x2D, 80, {45, 45}},
      {18, 16, 45, 16, 1, 0x01, 0x2D, 10, {45}},
      {20, 40, 43, 40, 1, 0x03, 0x2D, 4, {43}},
      {22, 1, 94, 1, 0, 0x00, 0x5D, 160, {94}},
      {24, 2, 94, 2, 2, 0x00, 0x5D, 80, {187, 1}},
      {26, 4, 94, 4, 4, 0x00, 0x5D, 40, {373, 1, 1, 1}},
      {28, 8, 94, 8, 8, 0x00, 0x5D, 20, {745, 1, 1, 1, 1, 1, 1, 1}},
      {30, 8, 94, 4, 2, 0x00, 0x5D, 40, {47, 47, 47, 47, 47, 47, 47, 47}},
      {32, 16, 94, 8, 2, 0x00, 0x5D, 20, {47}},
  };
  for (const Case& c : cases) {
    const PassModeRow& r = PassModeTable[c.nRow];
    EXPECT_EQ(r.nPhases, c.nPhases) << c.nRow;
    EXPECT_EQ(r.nBlockHeight, c.nBlock) << c.nRow;
    EXPECT_EQ(r.nPitch, c.nPitch) << c.nRow;
    EXPECT_EQ(r.nMaps, c.nMaps) << c.nRow;
    EXPECT_EQ(r.abPassCommand[0], c.b0) << c.nRow;
    EXPECT_EQ(r.abPassCommand[1], c.b1) << c.nRow;
    EXPECT_EQ(r.nFeedUnit, c.nFeedUnit) << c.nRow;
    ASSERT_NE(r.pFlushOffsets, nullptr) << c.nRow;
    for (size_t p = 0; p < c.lines.size(); ++p) {
      EXPECT_EQ(r.pnPhaseLines[p], c.lines[p]) << c.nRow << " phase " << p;
      EXPECT_EQ(r.pnPhaseFeed[p], c.lines[p]) << c.nRow << " phase " << p;
    }
    for (int p = 0; p < r.nPhases; ++p) EXPECT_EQ(r.pFlushOffsets[p], p) << c.nRow;
  }
}

TEST(PassModeTable, LineMapsReproduceTheCheckValues) {
  const LineMapEntry* const* m2 = PassModeTable[2].ppMaps;
  EXPECT_TRUE(SameEntry(m2[0][0], 0, 0, 1, 46));
  EXPECT_TRUE(SameEntry(m2[0][1], 1, 47, 0, 0));
  EXPECT_TRUE(SameEntry(m2[0][92], 0, 46, 1, 92));
  const LineMapEntry* const* m4 = PassModeTable[4].ppMaps;
  EXPECT_TRUE(SameEntry(m4[0][0], 3, 23, 1, 69));
  EXPECT_TRUE(SameEntry(m4[0][1], 0, 0, 2, 46));
  const LineMapEntry* const* m24 = PassModeTable[24].ppMaps;
  EXPECT_TRUE(SameEntry(m24[0][0], 0, 0, 1, 0));
  EXPECT_TRUE(SameEntry(m24[1][0], 1, 0, 0, 93));
  const LineMapEntry* const* m30 = PassModeTable[30].ppMaps;
  EXPECT_TRUE(SameEntry(m30[0][0], 1, 82, 3, 58));
  EXPECT_TRUE(SameEntry(m30[1][0], 6, 35, 0, 11));
}

namespace {

// Runs the phases of a row over several rounds as band output does and
// checks every raster line against the head: the pass its buffer is emitted
// in must have a nozzle row on that line, no nozzle row of a pass prints two
// lines, and in the patterned rows the pass is the earlier or later of the
// two candidates as the pattern says.
void CheckRowAgainstTheHead(int nRowIndex, const char* pszColorPattern, const char* pszBlackPattern) {
  SCOPED_TRACE("row " + std::to_string(nRowIndex));
  const PassModeRow& row = PassModeTable[nRowIndex];
  const int N = row.nPhases;
  const int B = row.nBlockHeight;
  const int p = row.nPitch;
  const int nRuns = 3 * N;
  std::vector<long> feedSum(static_cast<size_t>(nRuns + 2 * N + 1));  // candidates lie up to 2N passes ahead
  long nSum = 0;
  for (size_t m = 0; m < feedSum.size(); ++m) {
    // The sum includes the feed of pass m itself, so row 2 gives 93, 186, 279 and so on; the feeds
    // repeat after N passes.
    nSum += row.pnPhaseFeed[m % static_cast<size_t>(N)];
    feedSum[m] = nSum;
  }
  // Raster line under nozzle row 0 of a plane in pass m. It is negative for early passes, whose
  // upper nozzle rows lie above the first line.
  auto TopLine = [&](int m, int nOffset) { return feedSum[static_cast<size_t>(m)] - p * B + nOffset; };

  struct Plane {
    int nOffset;
    const char* pszPattern;
    std::set<std::pair<int, int>> used;
  };
  // The black nozzle rows sit half a pitch below the colour ones: with pitch 4 the offsets are 1
  // and 3.
  Plane planes[2] = {{p / 2 - 1, pszColorPattern, {}}, {p - 1, pszBlackPattern, {}}};

  long y = 0;
  for (int r = 0; r < nRuns; ++r) {
    const int P = r % N;
    // A row may hold fewer maps than phases, and each group of nMaps phases then shifts the buffer
    // numbers. In row 30 phase 5 takes map 1 with base 4, so buffer 6 in the map means (6 + 4) % 8
    // = 2.
    const int nBase = (P / row.nMaps) * row.nMaps;
    const LineMapEntry* pMap = row.ppMaps[P % row.nMaps];
    for (int L = 0; L < row.pnPhaseLines[P]; ++L, ++y) {
      const LineMapEntry& e = pMap[L];
      const int anBuffer[2] = {e.nColorBuffer, e.nBlackBuffer};
      const int anRow[2] = {e.nColorRow, e.nBlackRow};
      for (int k = 0; k < 2; ++k) {
        Plane& plane = planes[k];
        const int b = (anBuffer[k] + nBase) % N;
        // Pass m empties buffer (m + 1) % N. The second + N is needed because % keeps the sign in
        // C++: with r = 0, b = 0 and N = 2, -1 becomes 1.
        const int m = r + (((b - 1 - r) % N) + N) % N;  // the first pass from now on that empties buffer b
        const int j = anRow[k];
        ASSERT_LT(j, B);
        ASSERT_EQ(TopLine(m, plane.nOffset) + p * j, y) << (k == 0 ? "colour" : "black") << " line " << y;
        EXPECT_TRUE(plane.used.insert({m, j}).second) << "nozzle row used twice, line " << y;
        if (plane.pszPattern == nullptr) continue;
        std::vector<int> candidates;
        for (int c = r; c < r + 2 * N; ++c) {
          const long d = y - TopLine(c, plane.nOffset);
          if (d >= 0 && d % p == 0 && d / p < B) candidates.push_back(c);
        }
        ASSERT_EQ(candidates.size(), 2u) << "line " << y;
        const std::string pattern(plane.pszPattern);
        const int nBit = (pattern[static_cast<size_t>(L) % pattern.size()] - '0') ^ (P & 1);
        EXPECT_EQ(m, candidates[static_cast<size_t>(nBit)]) << "line " << y;
      }
    }
  }
  // Passes lying wholly inside the simulated lines use every nozzle row once
  // (the patterned rows split each line between two passes instead).
  if (pszColorPattern != nullptr) return;
  for (Plane& plane : planes) {
    for (int m = 0; m < nRuns; ++m) {
      // Passes that overlap either end of the simulated lines have unused nozzle rows and are left
      // out.
      if (TopLine(m, plane.nOffset) < 0 || TopLine(m, plane.nOffset) + p * (B - 1) >= y) continue;
      for (int j = 0; j < B; ++j) EXPECT_EQ(plane.used.count({m, j}), 1u) << "pass " << m << " row " << j;
    }
  }
}

}  // namespace

TEST(PassModeTable, EveryLineHasOneColourAndOneBlackNozzleRow) {
  for (int nRow = 2; nRow < 30; nRow += 2) {
    // CheckRowAgainstTheHead divides by nMaps, which is 0 in a row such as 22, so the test must
    // come before the call. Odd rows need no run of their own because they share the maps of their
    // even partner.
    if (PassModeTable[nRow].bMultiPass == 0) continue;
    CheckRowAgainstTheHead(nRow, nullptr, nullptr);
  }
}

TEST(PassModeTable, PatternedRowsSplitEachLineBetweenItsTwoPasses) {
  // The patterns are 8 and 16 digits long, one digit per raster line, and colour and black follow
  // different ones.
  CheckRowAgainstTheHead(30, "00101101", "01001011");
  CheckRowAgainstTheHead(32, "0100101010110101", "0101010010101011");
}
