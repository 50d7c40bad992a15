// Lines of white paper left undiffused at the end of a page: the same
// output and lasting state as the line routines give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "filter/halftone/diffusion.h"
#include "tests/halftone/halftone_rig.h"

namespace {

struct BlankCase {
  uint16_t wPrintMode;
  int16_t nMediaState;
  int nFirstColumn;  // of the span diffused
  int nColumns;
  int nChunk;        // lines a call
  const char* pszName;
};

constexpr BlankCase kCases[] = {
    {0x2300, 0, 0, 61, 16, "600 dpi, 2-bit"},
    {0x0300, 0, 5, 50, 16, "600 dpi, 1-bit, span inside the line"},
    {0x2205, 0, 3, 37, 16, "300 dpi, 2 dots a pixel"},
    {0x2107, 0, 0, 29, 16, "150 dpi, 4 dots a pixel"},
    {0x2508, 3, 2, 40, 4, "1200 x 1200, double lines"},
    {0x2500, 1, 0, 33, 4, "1200 x 1200, wide double lines"},
    {0x1300, 0, 1, 47, 16, "monochrome, black only"},
    {0x2300, 0, 7, 1, 3, "one column, three lines a call"},
};

constexpr int kWidth = 64;
constexpr int kInkLines = 21;   // lines with ink, then white paper
constexpr int kLines = 70;

// A page of noisy colours over its first kInkLines lines, white below.
void PaintPage(HalftoneRig& rig) {
  rig.Fill(255, 255, 255);
  for (int y = 0; y < kInkLines; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t h = Hash(static_cast<uint32_t>(y * kWidth + x));
      if (h % 3 != 0)
        rig.SetPixel(x, y, static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                     static_cast<uint8_t>(h >> 16));
    }
}

// What a later call can see of the state, rows aside.
void ExpectSameLastingState(const HalftoneRig& a, const HalftoneRig& b, const std::string& where) {
  EXPECT_EQ(a.pCtx->nLineCount, b.pCtx->nLineCount) << where;
  EXPECT_EQ(a.pCtx->nDarkness, b.pCtx->nDarkness) << where;
  EXPECT_EQ(a.state.nNoisePos1, b.state.nNoisePos1) << where;
  EXPECT_EQ(a.state.nNoisePos2, b.state.nNoisePos2) << where;
  EXPECT_EQ(a.state.nLinePhase, b.state.nLinePhase) << where;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.state.anRowOffset[i], b.state.anRowOffset[i]) << where;
  const int16_t* apA[4] = {a.pCtx->pErrorK, a.pCtx->pErrorC, a.pCtx->pErrorM, a.pCtx->pErrorY};
  const int16_t* apB[4] = {b.pCtx->pErrorK, b.pCtx->pErrorC, b.pCtx->pErrorM, b.pCtx->pErrorY};
  for (int p = 0; p < 4; ++p) {
    const HalftonePlane& u = a.state.aPlane[p];
    const HalftonePlane& v = b.state.aPlane[p];
    EXPECT_EQ(u.nInput, v.nInput) << where << ": plane " << p;
    EXPECT_EQ(u.nOutByte, v.nOutByte) << where << ": plane " << p;
    EXPECT_EQ(u.pRowCur - apA[p], v.pRowCur - apB[p]) << where << ": plane " << p;
    EXPECT_EQ(u.pRowPrev - apA[p], v.pRowPrev - apB[p]) << where << ": plane " << p;
    EXPECT_EQ(u.pRowPrev2 - apA[p], v.pRowPrev2 - apB[p]) << where << ": plane " << p;
  }
}

// Both rigs diffuse the inked lines with the routine given; then rig a goes
// on with it over the white lines and rig b leaves them undiffused.  Every
// call must leave the same output area and the same lasting state; after
// both start a new page (rows seeded afresh), their dots are the same.
void CompareTail(const BlankCase& c, bool bPlain) {
  HalftoneRig a(c.wPrintMode, 2, kWidth, kLines, c.nMediaState);
  HalftoneRig b(c.wPrintMode, 2, kWidth, kLines, c.nMediaState);
  PaintPage(a);
  PaintPage(b);
  const bool bDouble = a.pCtx->pfnHalftoneLine == DiffuseLineDouble;
  const HalftoneLineFn pfn = bPlain ? (bDouble ? DiffuseLineDoubleReference : DiffuseLineReference)
                                    : (bDouble ? DiffuseLineDouble : DiffuseLine);
  const char* pszRoutine = bPlain ? "plain routine" : "fast routine";
  const auto call = [&](HalftoneRig& r, int y, int n) {
    return pfn(r.pCtx, y, kWidth, &r.band, n, c.nFirstColumn, c.nColumns);
  };
  // Blank lines start where a chunk starts after the last ink.
  int y = 0;
  for (; y < kInkLines; y += c.nChunk) {
    const int n = std::min(c.nChunk, kLines - y);
    ASSERT_EQ(call(a, y, n), call(b, y, n));
  }
  // Dots left in the output area by the last inked call: the blank lines
  // must clear them as the routine does.
  for (; y < kLines; y += c.nChunk) {
    const int n = std::min(c.nChunk, kLines - y);
    const std::string where = std::string(c.pszName) + ", " + pszRoutine + ", line " + std::to_string(y);
    EXPECT_EQ(call(a, y, n), 0) << where;
    EXPECT_EQ(DiffuseBlankLines(b.pCtx, y, &b.band, n, c.nFirstColumn, c.nColumns, bDouble), 0)
        << where;
    ASSERT_EQ(a.aOut, b.aOut) << where;
    ExpectSameLastingState(a, b, where);
  }
  // The next page: the rows seeded afresh, the inked lines again.
  for (HalftoneRig* r : {&a, &b}) InitErrorRows(r->pCtx, kWidth * r->pCtx->nDotRepeat);
  for (y = 0; y < kInkLines; y += c.nChunk) {
    const int n = std::min(c.nChunk, kInkLines - y);
    ASSERT_EQ(call(a, y, n), call(b, y, n)) << c.pszName;
    ASSERT_EQ(a.aOut, b.aOut) << c.pszName << ", next page, line " << y;
  }
  for (int p = 0; p < 4; ++p) EXPECT_EQ(a.aRow[p], b.aRow[p]) << c.pszName << ", next page";
}

TEST(DiffuseBlankLines, SameOutputAndStateAsTheLineRoutines) {
  for (const BlankCase& c : kCases) {
    CompareTail(c, false);
    CompareTail(c, true);
  }
}

// Calls the routines leave untouched (nothing to diffuse) are left
// untouched here too.
TEST(DiffuseBlankLines, CallsWithoutLinesChangeNothing) {
  HalftoneRig rig(0x2300, 2, kWidth, kLines);
  rig.Fill(255, 255, 255);
  const HalftoneState before = rig.state;
  const int nCount = rig.pCtx->nLineCount;
  EXPECT_EQ(DiffuseBlankLines(rig.pCtx, 4, &rig.band, 0, 0, kWidth, false), 0);
  EXPECT_EQ(DiffuseBlankLines(rig.pCtx, 0, &rig.band, 4, kWidth, 0, false), 0);
  EXPECT_EQ(rig.state.nNoisePos2, before.nNoisePos2);
  EXPECT_EQ(rig.state.nLinePhase, before.nLinePhase);
  EXPECT_EQ(rig.pCtx->nLineCount, nCount);
}

}  // namespace
