// The band's ink extent against a pixel-by-pixel scan: bands of every width
// around the scans' 64- and 128-byte steps, with ink anywhere (first and
// last columns and lines, inside and across steps, in the padding past a
// row), rows wider than the band, and bands without ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filter/device/band_buffer.h"
#include "filter/driver/band_driver.h"
#include "filter/driver/ink_scan.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/dither.h"

namespace {

struct Extent {
  bool bInk;
  int nLeft;
  int nRight;
};

// The extent as the rule reads: every line but the last, every column but
// the last; no ink gives the band width on the left and 0 on the right.
Extent PlainExtent(const BandBuffer& band) {
  int nLeft = -1;
  int nRight = -1;
  for (int y = 0; y + 1 < band.nLines; ++y) {
    const uint8_t* pRow = band.pData + static_cast<size_t>(y) * static_cast<size_t>(band.nStride);
    for (int x = 0; x + 1 < band.nWidth; ++x) {
      const uint8_t* p = pRow + 3 * x;
      if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) {
        if (nLeft < 0 || x < nLeft) nLeft = x;
        if (x > nRight) nRight = x;
      }
    }
  }
  if (nLeft < 0) return {false, band.nWidth, 0};
  return {true, nLeft, nRight + 1};
}

// Exactly sized rows (so the sanitizer sees any read past the band), or
// rows with padding that carries ink the scans must not see.
struct InkBand {
  std::vector<uint8_t> bytes;
  BandBuffer band{};
  InkBand(int nWidth, int nLines, int nPad) {
    const int nStride = nWidth * 3 + nPad;
    bytes.assign(static_cast<size_t>(nStride) * static_cast<size_t>(nLines), 0xFF);
    for (int y = 0; y < nLines; ++y) {
      for (int i = 0; i < nPad; ++i) bytes[static_cast<size_t>(y * nStride + nWidth * 3 + i)] = 0x00;
    }
    band = BandBuffer{nWidth, nLines, nWidth * nLines, bytes.data(), bytes.data(), nStride, kBandFormatRgb};
  }
  void Ink(int x, int y, int nChannel, uint8_t nValue = 0xFE) {
    bytes[static_cast<size_t>(y * band.nStride + 3 * x + nChannel)] = nValue;
  }
};

void ExpectPlainExtent(const InkBand& test, const std::string& what) {
  const Extent expected = PlainExtent(test.band);
  auto* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  ASSERT_NE(pCtx, nullptr);
  EXPECT_EQ(FindInkLeft(pCtx, &test.band), expected.nLeft) << what;
  EXPECT_EQ((pCtx->wBandFlags & 1) != 0, expected.bInk) << what;
  if (expected.bInk) {
    EXPECT_EQ(FindInkRight(pCtx, &test.band), expected.nRight) << what;
  }
  std::free(pCtx);
}

// Both forms of the row walk, whichever one this run takes: one or two
// bytes of ink anywhere in row parts of every length around the steps, in
// exactly sized blocks.
TEST(InkScanForms, PlainAndSse2FindTheSameBytes) {
  const NonWhiteByteFn apFirst[] = {FirstNonWhiteBytePlain, FirstNonWhiteByteSse2};
  const NonWhiteByteFn apLast[] = {LastNonWhiteBytePlain, LastNonWhiteByteSse2};
  for (size_t nBytes = 0; nBytes <= 300; ++nBytes) {
    for (size_t nAt = 0; nAt <= nBytes; ++nAt) {
      std::vector<uint8_t> row(nBytes, 0xFF);
      size_t nFirst = nBytes;
      size_t nLast = nBytes;
      if (nAt < nBytes) {
        row[nAt] = 0x7F;
        nFirst = nAt;
        nLast = nAt;
        const size_t nOther = (nAt * 7 + 5) % nBytes;
        if (nOther != nAt) {
          row[nOther] = 0x00;
          nFirst = std::min(nAt, nOther);
          nLast = std::max(nAt, nOther);
        }
      }
      for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(apFirst[f](row.data(), nBytes), nFirst) << "form " << f << " length " << nBytes << " at " << nAt;
        ASSERT_EQ(apLast[f](row.data(), nBytes), nLast) << "form " << f << " length " << nBytes << " at " << nAt;
      }
    }
  }
}

TEST(InkScanFast, SinglePixelAtEveryColumnOfEveryWidth) {
  // Widths around the steps (64 bytes = 21 1/3 pixels, 128 bytes = 42 2/3).
  for (int nWidth = 1; nWidth <= 140; ++nWidth) {
    for (int nPad : {0, 5}) {
      {
        InkBand white(nWidth, 3, nPad);
        ExpectPlainExtent(white, "white width " + std::to_string(nWidth));
      }
      for (int x = 0; x < nWidth; ++x) {
        for (int nChannel : {0, 2}) {
          InkBand test(nWidth, 3, nPad);
          test.Ink(x, 1, nChannel);
          ExpectPlainExtent(test, "width " + std::to_string(nWidth) + " column " + std::to_string(x) +
                                      " channel " + std::to_string(nChannel) + " pad " + std::to_string(nPad));
        }
      }
    }
  }
}

// Ink in some lines narrows the part the later lines are read over; the
// result must still be the extent over all of them, including ink that
// lies just outside the part found so far and ink only in the last line.
TEST(InkScanFast, RandomBandsAgainstThePlainScan) {
  std::mt19937 rng(4960);
  for (int nTrial = 0; nTrial < 3000; ++nTrial) {
    const int nWidth = 1 + static_cast<int>(rng() % (nTrial < 2500 ? 200u : 1700u));
    const int nLines = 1 + static_cast<int>(rng() % 9u);
    InkBand test(nWidth, nLines, static_cast<int>(rng() % 2u) * 7);
    const int nDots = static_cast<int>(rng() % 6u);
    for (int d = 0; d < nDots; ++d) {
      test.Ink(static_cast<int>(rng() % static_cast<unsigned>(nWidth)),
               static_cast<int>(rng() % static_cast<unsigned>(nLines)), static_cast<int>(rng() % 3u),
               static_cast<uint8_t>(rng() % 255u));
    }
    ExpectPlainExtent(test, "trial " + std::to_string(nTrial));
  }
}

// A page-wide band (4960 pixels, as at 600 dpi) whose lines each carry a
// stroke further in or out than the line before.
TEST(InkScanFast, PageWideBandWithStrokesInEveryLine) {
  InkBand test(4960, 16, 0);
  for (int y = 0; y < 16; ++y) {
    const int nFrom = 700 - 37 * y + (y % 3) * 90;
    for (int x = nFrom; x < nFrom + 5; ++x) test.Ink(x, y, 1, 0x20);
    test.Ink(4200 + 29 * y - (y % 4) * 70, y, 2, 0x00);
  }
  ExpectPlainExtent(test, "page-wide strokes");
}

}  // namespace

// Where the white paper that ends a page starts: only in the page's last
// band, for the diffusion routines walking the lines in their order, and
// only the ink columns count.
TEST(PageTail, StartsAfterTheLastLineWithInkInTheInkColumns) {
  struct TailCase {
    int nInkLine;  // line of the one inked pixel, or -1
    int nInkColumn;
    bool bReverse;
    int nBandIndex;  // of 2 bands
    HalftoneLineFn pfnLine;
    int nExpected;
    const char* pszWhat;
  };
  constexpr int kLines = 40, kWidth = 50, kLeft = 10, kRight = 30;
  const TailCase kCases[] = {
      {5, 12, false, 1, DiffuseLine, 6, "ink at line 5"},
      {39, 12, false, 1, DiffuseLine, 40, "ink in the last line"},
      {0, kLeft, false, 1, DiffuseLineDouble, 1, "ink at the first line and column, double lines"},
      {20, kRight - 1, false, 1, DiffuseLine, 21, "ink in the last ink column"},
      {20, kRight, false, 1, DiffuseLine, 0, "ink right of the ink columns only"},
      {20, kLeft - 1, false, 1, DiffuseLine, 0, "ink left of the ink columns only"},
      {5, 12, true, 1, DiffuseLine, kLines, "reverse printing"},
      {5, 12, false, 0, DiffuseLine, kLines, "not the page's last band"},
      {5, 12, false, 1, DitherLine, kLines, "ordered dither"},
  };
  for (const TailCase& c : kCases) {
    InkBand test(kWidth, kLines, 4);
    if (c.nInkLine >= 0) test.Ink(c.nInkColumn, c.nInkLine, 1);
    auto* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
    ASSERT_NE(pCtx, nullptr);
    pCtx->nInkLeft = kLeft;
    pCtx->nInkRight = kRight;
    pCtx->bReverse = c.bReverse ? 1 : 0;
    pCtx->nBandIndex = static_cast<decltype(pCtx->nBandIndex)>(c.nBandIndex);
    pCtx->nBandCount = 2;
    EXPECT_EQ(PageTailStart(pCtx, &test.band, c.pfnLine), c.nExpected) << c.pszWhat;
    std::free(pCtx);
  }
}
