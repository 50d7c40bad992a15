// Decoding pages as the printer prints them: line code, slots, placement of
// the passes by their feeds, sub-lines and the composed picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/tools/stream_builder.h"
#include "tools/streamview/page_decode.h"

using namespace streamtest;

namespace {

struct Decoded {
  ParsedStream s{};
  DecodedPage page{};
  IssueList issues{};
  int nStatus = -1;
  Decoded(const Bytes& v, DecodeOptions options = {}) {
    EXPECT_EQ(ParseStream(v, &s), kStreamOk);
    nStatus = DecodePage(s, 0, options, &page, &issues);
  }
  ~Decoded() {
    FreeDecodedPage(&page);
    FreeIssueList(&issues);
    FreeParsedStream(&s);
  }
  std::vector<uint8_t> Row(int nPlane, int y) const {
    const uint8_t* p = page.apPlanes[nPlane] + static_cast<size_t>(y) * page.nLineBytes;
    return std::vector<uint8_t>(p, p + page.nLineBytes);
  }
  const uint8_t* Pixel(int x, int y) const { return page.pRgb + (static_cast<size_t>(y) * page.nWidth + x) * 3; }
};

void ExpectPixel(const Decoded& d, int x, int y, int r, int g, int b) {
  const uint8_t* p = d.Pixel(x, y);
  EXPECT_EQ(p[0], r) << "pixel " << x << "," << y;
  EXPECT_EQ(p[1], g) << "pixel " << x << "," << y;
  EXPECT_EQ(p[2], b) << "pixel " << x << "," << y;
}

Bytes Job(const RasterMode& mode, void (*pfnBody)(Bytes&)) {
  Bytes v;
  JobHeader(v);
  RasterPageHeader(v, mode);
  pfnBody(v);
  Put(v, {0x0C});
  JobTrailer(v);
  return v;
}

}  // namespace

TEST(LineRecord, DecodesTheZeroRunCode) {
  struct Case {
    Bytes code;
    Bytes line;
  };
  const Case cases[] = {
      {{0x42, 0x05, 0x06, 0x23, 0x07}, {0x00, 0x00, 0x05, 0x06, 0x00, 0x00, 0x00, 0x07}},
      {{0x05}, Bytes(5, 0)},
      {{0x1F, 0x09}, Bytes(40, 0)},
      {{0xE0, 1, 2, 3, 4, 5, 6, 7, 0x20, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{0x20, 0x05, 0x21, 0x05}, {0x05, 0x00, 0x05}},
      {{0x1F, 0x20, 0x5A}, [] { Bytes b(31, 0); b.push_back(0x5A); return b; }()},
  };
  for (const Case& c : cases) {
    uint8_t aOut[64];
    size_t nDecoded = 0;
    EXPECT_EQ(DecodeLineRecord(c.code, aOut, sizeof(aOut), &nDecoded), kLineOk);
    EXPECT_EQ(Bytes(aOut, aOut + nDecoded), c.line);
  }
}

TEST(LineRecord, MalformedCodeIsRefusedWithoutWritingPastTheBuffer) {
  struct Case {
    Bytes code;
    size_t nCapacity;
    int nStatus;
  };
  const Case cases[] = {
      {{0x21, 0x05, 0x00, 0x01}, 16, kLineZeroControl},
      {{0x01, 0x60, 0x05}, 16, kLineOverrun},       // three literals promised, one there
      {{0x1F, 0x1F, 0x1F}, 64, kLineTooLong},
      {{0x1F, 0xE0, 1, 2, 3, 4, 5, 6, 7}, 35, kLineTooLong},
      {{}, 16, kLineEmpty},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.nCapacity + 8, 0xCC);
    size_t nDecoded = 0;
    EXPECT_EQ(DecodeLineRecord(c.code, out.data(), c.nCapacity, &nDecoded), c.nStatus);
    EXPECT_LE(nDecoded, c.nCapacity);
    for (size_t i = c.nCapacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC);
  }
}

// 150 dpi colour, one pass: 8 pixels across make 4 bytes (32 dots) per plane
// line.  Line 10 is the first inked one; line 95 is in the second block.
TEST(PageDecode, SinglePassPagePutsEachNozzleRowOnItsLine) {
  const Bytes v = Job(k150Color, [](Bytes& b) {
    Feed(b, 94 * 160);
    Block(b, 94, 5, {{50, {0xF0, 0x00, 0x00, 0x00}},    // line 10, cyan, pixel 0
                     {54, {0x00, 0x0F, 0x00, 0x00}},    // line 10, black, pixel 3
                     {56, {0x00, 0x00, 0xFF, 0x00}}});  // line 11, magenta, pixels 4, 5
    Feed(b, 94 * 160);
    Block(b, 94, 5, {{7, {0x00, 0x00, 0x00, 0x0F}}});   // line 95, yellow, pixel 7
    Feed(b, 94 * 160);
  });
  Decoded d(v);
  ASSERT_EQ(d.nStatus, kStreamOk);
  EXPECT_EQ(d.issues.nCount, 0u);
  EXPECT_EQ(d.page.nLineBytes, 4);
  EXPECT_EQ(d.page.nDotsPerLine, 32);
  EXPECT_EQ(d.page.nDotsPerPixel, 4);
  EXPECT_EQ(d.page.nWidth, 8);
  EXPECT_EQ(d.page.nHeight, 96);
  EXPECT_EQ(d.page.nFirstLine, 10);
  EXPECT_EQ(d.page.nLastLine, 95);
  EXPECT_EQ(d.page.nRecords, 4u);
  EXPECT_EQ(d.Row(kPlaneC, 10), (Bytes{0xF0, 0, 0, 0}));
  EXPECT_EQ(d.Row(kPlaneK, 10), (Bytes{0, 0x0F, 0, 0}));
  EXPECT_EQ(d.Row(kPlaneM, 11), (Bytes{0, 0, 0xFF, 0}));
  EXPECT_EQ(d.Row(kPlaneY, 95), (Bytes{0, 0, 0, 0x0F}));
  EXPECT_EQ(DotAt(d.page, kPlaneC, 3, 10), 1);
  EXPECT_EQ(DotAt(d.page, kPlaneC, 4, 10), 0);
  EXPECT_EQ(DotAt(d.page, kPlaneC, 3, 9), 0);
  // The picture: each pixel is four dots across.
  ExpectPixel(d, 0, 10, 0, 255, 255);
  ExpectPixel(d, 3, 10, 0, 0, 0);
  ExpectPixel(d, 1, 10, 255, 255, 255);
  ExpectPixel(d, 4, 11, 255, 0, 255);
  ExpectPixel(d, 7, 95, 255, 255, 0);
  ExpectPixel(d, 0, 0, 255, 255, 255);
}

// 300 dpi, two passes of 93 nozzle rows two lines apart.  After the first
// feed (S = 93) colour row j prints line 2j - 93 and black row j line
// 2j - 92; after the second (S = 186) colour row j prints 2j, black 2j + 1.
TEST(PageDecode, TwoPassPagePlacesInterleavedRowsByTheirFeeds) {
  const Bytes v = Job(k300Color, [](Bytes& b) {
    Feed(b, 93 * 80);
    Block(b, 93, 5, {{46 * 5 + 4, {0x80, 0x00}},     // black row 46 -> line 0
                     {47 * 5 + 0, {0x40, 0x00}}});   // cyan row 47 -> line 1
    Feed(b, 93 * 80);
    Block(b, 93, 5, {{0 * 5 + 0, {0x20, 0x00}},      // cyan row 0 -> line 0
                     {0 * 5 + 4, {0x10, 0x00}},      // black row 0 -> line 1
                     {3 * 5 + 2, {0x00, 0x01}}});    // yellow row 3 -> line 6
  });
  Decoded d(v);
  ASSERT_EQ(d.nStatus, kStreamOk);
  EXPECT_EQ(d.issues.nCount, 0u);
  EXPECT_EQ(d.Row(kPlaneK, 0), (Bytes{0x80, 0}));
  EXPECT_EQ(d.Row(kPlaneC, 1), (Bytes{0x40, 0}));
  EXPECT_EQ(d.Row(kPlaneC, 0), (Bytes{0x20, 0}));
  EXPECT_EQ(d.Row(kPlaneK, 1), (Bytes{0x10, 0}));
  EXPECT_EQ(d.Row(kPlaneY, 6), (Bytes{0, 0x01}));
  EXPECT_EQ(d.page.nHeight, 7);
  // 300 dpi: two dots across per pixel; 16 dots give 8 pixels.
  EXPECT_EQ(d.page.nWidth, 8);
  // Pixel 0 holds black dot 0 of its two dots, pixel 1 the cyan dot 2.
  ExpectPixel(d, 0, 0, 127, 127, 127);
  ExpectPixel(d, 1, 0, 127, 255, 255);
}

// 2400 dpi: each halftone line goes out as two raster lines with
// complementary masks; sixteen passes of rows sixteen lines apart, colour
// at S - 1488 + 16j + 7.  Raster lines 4 and 5 make halftone line 2.
TEST(PageDecode, MaskedSubLinesAreJoinedIntoTheirHalftoneLine) {
  const Bytes v = Job(k2400Color, [](Bytes& b) {
    Feed(b, 93 * 10);
    Block(b, 93, 5, {{87 * 5 + 1, {0xCC, 0xCC}}});   // magenta row 87 -> raster line 4
    Feed(b, 1 * 10);
    Block(b, 93, 5, {{87 * 5 + 1, {0x33, 0x30}},     // S = 94: row 87 -> raster line 5
                     {87 * 5 + 4, {0x00, 0x03}}});   // black row 87 -> raster line 13
  });
  Decoded d(v);
  ASSERT_EQ(d.nStatus, kStreamOk);
  EXPECT_EQ(d.issues.nCount, 0u);
  EXPECT_EQ(d.page.nSubLines, 2);
  EXPECT_EQ(d.page.nBitsPerDot, 2);
  EXPECT_EQ(d.Row(kPlaneM, 2), (Bytes{0xFF, 0xFC}));
  EXPECT_EQ(d.Row(kPlaneK, 6), (Bytes{0x00, 0x03}));
  EXPECT_EQ(DotAt(d.page, kPlaneM, 0, 2), 3);
  EXPECT_EQ(DotAt(d.page, kPlaneM, 6, 2), 3);
  EXPECT_EQ(DotAt(d.page, kPlaneM, 7, 2), 0);
  EXPECT_EQ(DotAt(d.page, kPlaneK, 7, 6), 3);
  // Halftone lines 0..6 are pixel lines 0..3 (two halftone lines each);
  // 8 dots across, two per pixel.
  EXPECT_EQ(d.page.nWidth, 4);
  EXPECT_EQ(d.page.nHeight, 4);
  // Pixel (0, 1) covers halftone lines 2 and 3: large magenta dots on one
  // line of two, so half coverage.
  ExpectPixel(d, 0, 1, 255, 127, 255);
}

TEST(PageDecode, StatedWidthGivesTheDotsPerPixelAndSizeOfBlankPages) {
  // 150 dpi colour makes four dots per pixel: 12 pixels -> 2 bytes x 4.
  const Bytes inked = Job(k150Color, [](Bytes& b) {
    Feed(b, 94 * 160);
    Block(b, 94, 5, {{0, Bytes(8, 0xFF)}});
  });
  Decoded d(inked, DecodeOptions{12, 0, false});
  ASSERT_EQ(d.nStatus, kStreamOk);
  EXPECT_EQ(d.page.nDotsPerPixel, 4);
  EXPECT_EQ(d.page.nWidth, 12);
  ExpectPixel(d, 11, 0, 0, 255, 255);

  const Bytes blank = Job(k150Color, [](Bytes& b) { Feed(b, 94 * 160); });
  Decoded e(blank, DecodeOptions{12, 30, false});
  ASSERT_EQ(e.nStatus, kStreamOk);
  EXPECT_EQ(e.page.nRecords, 0u);
  EXPECT_EQ(e.page.nWidth, 12);
  EXPECT_EQ(e.page.nHeight, 30);
  ExpectPixel(e, 11, 29, 255, 255, 255);
}

TEST(PageDecode, DotPictureAndSinglePlanes) {
  const Bytes v = Job(k150Color, [](Bytes& b) {
    Feed(b, 94 * 160);
    Block(b, 94, 5, {{0, {0x80, 0, 0, 0}}, {4, {0x40, 0, 0, 0}}});
  });
  Decoded d(v);
  ASSERT_EQ(d.nStatus, kStreamOk);
  uint8_t* pRgb = nullptr;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  ASSERT_EQ(ComposeImage(d.page, true, 0x0F, &pRgb, &nWidth, &nHeight), kStreamOk);
  EXPECT_EQ(nWidth, 32);
  EXPECT_EQ(nHeight, 1);
  EXPECT_EQ((Bytes(pRgb, pRgb + 9)), (Bytes{0, 255, 255, 0, 0, 0, 255, 255, 255}));
  std::free(pRgb);
  // Black alone: the cyan dot disappears.
  ASSERT_EQ(ComposeImage(d.page, true, 1 << kPlaneK, &pRgb, &nWidth, &nHeight), kStreamOk);
  EXPECT_EQ((Bytes(pRgb, pRgb + 6)), (Bytes{255, 255, 255, 0, 0, 0}));
  std::free(pRgb);
}
