// Band driver and band memory: ink extent, chunk walk, counters, work
// memory layout, JPEG strips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filter/device/band_buffer.h"
#include "filter/driver/band_driver.h"
#include "filter/driver/band_jpeg.h"
#include "filter/driver/band_memory.h"
#include "filter/driver/page_loop.h"
#include "filter/output/writer.h"

namespace {

// A white RGB band with ink at the given (column, line) pixels.
struct TestBand {
  std::vector<uint8_t> bytes;
  BandBuffer band{};
  // An ink pixel lowers only its green sample to 0x80, so red and blue still read as white; in a
  // band 7 wide, pixel (2, 1) changes byte (1 * 7 + 2) * 3 + 1 = 28. Lines follow each other
  // without padding. The band points into this object's own vector, so a copied TestBand would
  // still refer to the source's bytes.
  TestBand(int nWidth, int nLines, std::vector<std::pair<int, int>> ink = {}) {
    bytes.assign(static_cast<size_t>(nWidth) * nLines * 3, 0xFF);
    for (auto [x, y] : ink) bytes[(static_cast<size_t>(y) * nWidth + x) * 3 + 1] = 0x80;
    band.nWidth = nWidth;
    band.nLines = nLines;
    band.nPixels = nWidth * nLines;
    band.pData = bytes.data();
    band.pLine = bytes.data();
    band.nStride = nWidth * 3;
    band.nFormat = kBandFormatRgb;
  }
};

// Expected extent: nLeft is the first inked column and nRight one past the last, so their
// difference is the column count. A band without countable ink gives nLeft = nWidth and nRight =
// 0.
struct InkCase {
  int nWidth;
  int nLines;
  std::vector<std::pair<int, int>> ink;
  bool bInk;
  int nLeft;
  int nRight;
};

// The last column and line are left out even when other ink is present: in the 7-wide case with
// ink in columns 1, 4 and 6 the extent is 1 to 5. A band of one column or one line therefore has
// nothing to count.
TEST(InkScan, ExtentOfTheInkIgnoringLastColumnAndLine) {
  const std::vector<InkCase> cases = {
      {7, 4, {}, false, 7, 0},
      {7, 4, {{6, 0}, {6, 2}}, false, 7, 0},     // last column only
      {7, 4, {{0, 3}, {3, 3}}, false, 7, 0},     // last line only
      {7, 4, {{2, 1}}, true, 2, 3},
      {7, 4, {{1, 0}, {4, 2}, {6, 1}}, true, 1, 5},
      {7, 4, {{0, 0}, {5, 2}}, true, 0, 6},
      {23, 3, {{17, 1}, {9, 0}}, true, 9, 18},   // past the word-wide fast path
      {23, 3, {{22, 1}, {10, 2}}, false, 23, 0},
      {1, 5, {{0, 0}}, false, 1, 0},
      {5, 1, {{2, 0}}, false, 5, 0},
  };
  for (const InkCase& c : cases) {
    TestBand test(c.nWidth, c.nLines, c.ink);
    PrintContext* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
    // Bit 0 is the ink flag and starts clear, so a set bit after the scan can only come from the
    // scan; the other fifteen start set to show a stray write.
    pCtx->wBandFlags = 0xFFFE;  // other bits are left alone
    const int nLeft = FindInkLeft(pCtx, &test.band);
    EXPECT_EQ(nLeft, c.nLeft) << c.nWidth << "x" << c.nLines;
    EXPECT_EQ((pCtx->wBandFlags & 1) != 0, c.bInk);
    EXPECT_EQ(pCtx->wBandFlags & 0xFFFE, 0xFFFE);
    // The right scan runs on the context the left scan has updated, and the ink flag must still
    // hold the same answer afterwards.
    const int nRight = FindInkRight(pCtx, &test.band);
    EXPECT_EQ(nRight, c.nRight) << c.nWidth << "x" << c.nLines;
    EXPECT_EQ((pCtx->wBandFlags & 1) != 0, c.bInk);
    std::free(pCtx);
  }
}

// Records the line routine's and band output's calls of a chunk walk.
struct Call {
  char cWho;  // 'H' line routine, 'E' band output
  int nFirst;
  int nLines;
  int nArg;   // columns (H) or ink flag (E)
  int nState; // band call state (E)
};
// WalkBandChunks takes plain functions, so the fakes keep their log and their chosen results in
// globals; SetUp resets all three for each test.
std::vector<Call> g_calls;
int g_nDots = 1;
int g_nEmitResult = 0;

int FakeLine(PrintContext* pCtx, int nFirst, int /*nWidth*/, const BandBuffer*, int nLines,
             int nFirstColumn, int nColumns) {
  // First column and column count share one number: ink from column 3 up to 10 gives 3 * 1000 + 7
  // = 3007.
  g_calls.push_back({'H', nFirst, nLines, nFirstColumn * 1000 + nColumns, 0});
  // The pattern marks the output area, which lets a test tell whether the walk cleared it after
  // the line routine returned.
  std::memset(pCtx->pHalftoneOut, 0xAB, 16);
  return g_nDots;
}

int FakeEmit(PrintContext* pCtx, int nLines, const BandBuffer*, int bInk) {
  // The call state is copied at the time of the call because the walk changes it between calls;
  // afterwards only its final value could be seen.
  g_calls.push_back({'E', 0, nLines, bInk, pCtx->nBandCallState});
  return g_nEmitResult;
}

// The default context is a page of one band, with ink, in a mode of 16-line chunks, so each walk
// also covers the end of the page. Tests change single fields from there.
struct ChunkWalk : testing::Test {
  PrintContext* pCtx = nullptr;
  std::vector<uint8_t> halftone;
  void SetUp() override {
    g_calls.clear();
    g_nDots = 1;
    g_nEmitResult = 0;
    // The termination flag is global to the program; a value left over from another test would
    // stop the walk before its first chunk.
    g_bTerminate = 0;
    pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
    halftone.assign(kHalftoneOutBytes, 0);
    pCtx->pHalftoneOut = halftone.data();
    pCtx->wPrintMode = 0x2300;
    pCtx->nScreenMode = 2;
    // The ink flag and extent are set by hand. The walk takes them from the context, which is why
    // Walk can pass a band that is entirely white.
    pCtx->wBandFlags = 1;
    pCtx->nInkLeft = 3;
    pCtx->nInkRight = 10;
    pCtx->nBandCount = 1;
    pCtx->nBandIndex = 0;
    pCtx->nBandCallState = 1;
  }
  void TearDown() override {
    g_bTerminate = 0;
    std::free(pCtx);
  }
  // Returns one value per recorded call of the chosen kind: its line count, or its first line when
  // bFirst is set. The log of this walk stays in g_calls for closer checks, and the walk must end
  // with 0, so tests of early stops call WalkBandChunks themselves.
  std::vector<int> Walk(int nLines, char cWho, bool bFirst = false) {
    g_calls.clear();
    TestBand test(12, nLines);
    EXPECT_EQ(WalkBandChunks(pCtx, &test.band, FakeLine, FakeEmit), 0);
    std::vector<int> values;
    for (const Call& call : g_calls) {
      if (call.cWho == cWho) values.push_back(bFirst ? call.nFirst : call.nLines);
    }
    return values;
  }
};

TEST_F(ChunkWalk, SixteenLineChunksAndTheEndOfPageFlush) {
  EXPECT_EQ(Walk(37, 'H'), (std::vector<int>{16, 16, 5}));
  // Three chunks make three pairs of line routine and band output, and the flush is the seventh
  // call: even indexes 0 to 4 are line calls, odd ones are output calls, index 6 is the flush. The
  // assertion guards the indexing below.
  ASSERT_EQ(g_calls.size(), 7u);
  // Line routine: first line, then first column and column count.
  EXPECT_EQ(g_calls[0].nFirst, 0);
  EXPECT_EQ(g_calls[2].nFirst, 16);
  EXPECT_EQ(g_calls[4].nFirst, 32);
  EXPECT_EQ(g_calls[0].nArg, 3007);
  // Band output: each chunk with the routine's result, the first call of
  // the page in state 1, then 0, and the flush of 0 lines in state 2.
  EXPECT_EQ(g_calls[1].nState, 1);
  EXPECT_EQ(g_calls[3].nState, 0);
  EXPECT_EQ(g_calls[6].nLines, 0);
  EXPECT_EQ(g_calls[6].nArg, 1);
  EXPECT_EQ(g_calls[6].nState, 2);
  // The state is back at 1 after the flush, ready for the first output call of the next page.
  EXPECT_EQ(pCtx->nBandCallState, 1);
  EXPECT_EQ(pCtx->wPageDots, 1);
}

TEST_F(ChunkWalk, FourLineChunksInThe1200DpiClasses) {
  for (uint16_t wMode : {0x2500, 0x2508, 0x2510, 0x2600, 0x2700}) {
    pCtx->wPrintMode = wMode;
    // 37 lines are nine chunks of 4 and a last one of 1.
    std::vector<int> expected(9, 4);
    expected.push_back(1);
    EXPECT_EQ(Walk(37, 'H'), expected) << std::hex << wMode;
  }
}

// Chunks shrink to one line so that the lines can be taken in reverse order; the closing 0 in the
// output list is the flush, which reverse printing sends as well.
TEST_F(ChunkWalk, ReversePrintingWalksOneLineAtATimeFromTheBottom) {
  pCtx->bReverse = 1;
  EXPECT_EQ(Walk(5, 'H', true), (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(Walk(5, 'H'), (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(Walk(5, 'E'), (std::vector<int>{1, 1, 1, 1, 1, 0}));
}

// 20 lines give output calls of 16 and 4 lines plus the flush, all without the line routine. The
// blank chunks must still be sent, and the page's dot mark stays 0.
TEST_F(ChunkWalk, WhiteBandSendsEveryChunkWithoutInk) {
  pCtx->wBandFlags = 0;
  EXPECT_EQ(Walk(20, 'H'), std::vector<int>{});
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].nArg, 0);
  EXPECT_EQ(g_calls[1].nArg, 0);
  EXPECT_EQ(pCtx->wPageDots, 0);
}

// Band 0 of 2 is not the last, so the single output call carries the 16 lines and no call of 0
// lines follows.
TEST_F(ChunkWalk, NoFlushBeforeThePagesLastBand) {
  pCtx->nBandCount = 2;
  EXPECT_EQ(Walk(16, 'E'), (std::vector<int>{16}));
}

TEST_F(ChunkWalk, DitherClearsTheOutputAreaAfterDots) {
  pCtx->nScreenMode = 1;
  Walk(16, 'H');
  EXPECT_EQ(halftone[0], 0);
  // The area is zero after the dither walk, so the 0xAB found next was written by this second walk
  // and left in place.
  pCtx->nScreenMode = 2;
  Walk(16, 'H');
  EXPECT_EQ(halftone[0], 0xAB);
}

TEST_F(ChunkWalk, OverflowAndTerminationStopTheBand) {
  TestBand test(12, 40);
  g_nEmitResult = 1;
  // A non-zero result of band output ends the walk with 1 at once: one line call and one output
  // call, with neither the remaining chunks nor the flush.
  EXPECT_EQ(WalkBandChunks(pCtx, &test.band, FakeLine, FakeEmit), 1);
  EXPECT_EQ(g_calls.size(), 2u);

  g_calls.clear();
  g_nEmitResult = 0;
  g_bTerminate = 1;
  // Termination is checked before a chunk is started, so the walk returns 2 with no callback made.
  EXPECT_EQ(WalkBandChunks(pCtx, &test.band, FakeLine, FakeEmit), 2);
  EXPECT_TRUE(g_calls.empty());
}

TEST(ChunkSize, ByModeAndReverse) {
  PrintContext ctx{};
  // The high byte alone does not decide the chunk size: 0x2525 takes 16 lines although 0x2520
  // takes 4. Reverse printing overrides the mode and gives 1 for each word.
  const std::vector<std::pair<uint16_t, int>> cases = {
      {0x107, 16}, {0x1106, 16}, {0x2205, 16}, {0x2300, 16}, {0x2310, 16}, {0x2500, 4},
      {0x2508, 4}, {0x2510, 4},  {0x2518, 4},  {0x2520, 4},  {0x2600, 4},  {0x2610, 4},
      {0x2620, 4}, {0x2700, 4},  {0x2710, 4},  {0x2720, 4},  {0x2525, 16},
  };
  for (auto [wMode, nChunk] : cases) {
    ctx.wPrintMode = wMode;
    ctx.bReverse = 0;
    EXPECT_EQ(BandChunkLines(&ctx), nChunk) << std::hex << wMode;
    ctx.bReverse = 1;
    EXPECT_EQ(BandChunkLines(&ctx), 1);
  }
}

struct ScreenCase {
  uint16_t wPrintMode;
  uint8_t nHalfTone;  // 1 dither, 2 diffusion
  int16_t nMediaState;
  int32_t bSlowDrying;
  uint8_t nPageSetMode;
  uint8_t nScreen;    // expected
  uint16_t wModeAfter;
};

// Bit 0x2000 follows the chosen screening, so 0x5300 becomes 0x7300. The exception is 0x0107,
// where diffusion is chosen but the bit stays clear. Several cases ask for dither and still get
// diffusion, because of the mode, the media, slow drying or the page-set mode.
TEST(BandModeSetup, ScreeningAndTheDiffusionBit) {
  const std::vector<ScreenCase> cases = {
      {0x0300, 1, 2, 0, 0, 1, 0x0300},
      {0x2300, 1, 2, 0, 0, 1, 0x0300},  // dither clears the bit
      {0x0300, 2, 2, 0, 0, 2, 0x2300},
      {0x0107, 2, 2, 0, 0, 2, 0x0107},  // never at 150 dpi
      {0x0500, 1, 2, 0, 0, 2, 0x2500},  // 1200 x 1200 dpi
      {0x0508, 1, 2, 0, 0, 2, 0x2508},
      {0x5300, 1, 2, 0, 0, 2, 0x7300},  // mono through the colour path
      {0x1300, 1, 2, 0, 0, 1, 0x1300},
      {0x0300, 1, 8, 0, 0, 2, 0x2300},
      {0x0300, 1, 0, 1, 0, 2, 0x2300},  // plain paper, slow drying
      {0x0300, 1, 12, 1, 0, 2, 0x2300},
      {0x0300, 1, 2, 1, 0, 1, 0x0300},
      {0x0300, 1, 12, 0, 1, 2, 0x2300},
      {0x0300, 1, 2, 0, 1, 1, 0x0300},
  };
  FILE* pOut = std::tmpfile();
  ASSERT_NE(pOut, nullptr);
  // Anything mode setup writes to the printer stream goes to a temporary file, not into the test's
  // own output.
  SetOutputStream(pOut);
  for (const ScreenCase& c : cases) {
    PrintContext ctx{};
    BandBuffer band{};
    ctx.wPrintMode = c.wPrintMode;
    ctx.nHalfTone = c.nHalfTone;
    ctx.nMediaState = c.nMediaState;
    ctx.bSlowDrying = c.bSlowDrying;
    ctx.nPageSetMode = c.nPageSetMode;
    ctx.wPageDots = 1;  // the routine is kept: only the screening is decided
    BandModeSetup(&ctx, &band);
    EXPECT_EQ(ctx.nScreenMode, c.nScreen) << std::hex << c.wPrintMode << " media " << c.nMediaState;
    EXPECT_EQ(ctx.wPrintMode, c.wModeAfter) << std::hex << c.wPrintMode << " media " << c.nMediaState;
  }
  // The writer lets go of the stream before it is closed, or it would keep a dangling FILE
  // pointer.
  SetOutputStream(nullptr);
  std::fclose(pOut);
}

struct PageRecords {
  PrintContext* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  BandBuffer band{};
  PageInfo page{};
  PageRecords() {
    page.pContext = pCtx;
    page.pBand = &band;
  }
  // Both release calls clear pointers inside the context, so they must come before the context
  // itself is freed. They also run when a test has allocated nothing or has already released its
  // memory.
  ~PageRecords() {
    FreeBandWorkMemory();
    ReleaseGrayMemory();
    std::free(pCtx);
  }
};

TEST(BandCounters, OneBandPagesAndTheNextPageStart) {
  PageRecords records;
  // Sixteen bytes stand in for a band of 3508 * 7440, which works because UpdateBandCounters
  // passes the pointer on without reading the raster.
  std::vector<uint8_t> raster(16);
  PageInfo& page = records.page;
  page.nBandCount = 1;
  page.nBandLines = 3508;
  page.nLastBandLines = 3508;
  page.nLineWidth = 2480;
  page.nBytesPerLine16 = 7440;
  page.nInputFormat = 1;
  page.nBandIndex = 0;
  page.pBandData = raster.data();
  UpdateBandCounters(&page);
  EXPECT_EQ(records.band.nLines, 3508);
  EXPECT_EQ(records.band.nWidth, 2480);
  EXPECT_EQ(records.band.nPixels, 3508 * 2480);
  EXPECT_EQ(records.band.nStride, 7440);
  EXPECT_EQ(records.band.nFormat, kBandFormatRgb);
  EXPECT_EQ(records.band.pData, raster.data());
  EXPECT_EQ(records.band.pLine, raster.data());
  EXPECT_EQ(records.pCtx->nBandCount, 1);
  EXPECT_EQ(records.pCtx->nBandLines, 3508);
  EXPECT_EQ(records.pCtx->nLastBandLines, 3508);

  // After the band the loop counts on; the next page start goes back to 0.
  page.nBandIndex = 1;
  UpdateBandCounters(&page);
  EXPECT_EQ(records.pCtx->nBandIndex, 1);
  EXPECT_EQ(records.band.nLines, 3508);  // not the last band any more: nBandLines
  page.nBandIndex = 0;
  UpdateBandCounters(&page);
  EXPECT_EQ(records.pCtx->nBandIndex, 0);

  // Several bands: only the last takes the remainder.
  page.nBandCount = 3;
  page.nBandLines = 16;
  page.nLastBandLines = 5;
  page.nBandIndex = 2;
  page.nInputFormat = 0;
  // Index 2 of 3 is the last band, so it gets the 5 remaining lines in place of 16; input format 0
  // selects gray.
  UpdateBandCounters(&page);
  EXPECT_EQ(records.band.nLines, 5);
  EXPECT_EQ(records.band.nFormat, kBandFormatGray);
}

TEST(WorkMemory, StageLayoutFollowsTheMode) {
  const StageLayout colour600 = ComputeStageLayout(0x2300, 4, 5092, 600);
  EXPECT_EQ(colour600.nPlaneBytes, 586815u);
  // The row size depends on dots and mode: 6 * 5092 + 144 = 30696 bytes here, and twice the dot
  // part in mode 0x2500. At 150 dpi the width shrinks to 5092 * 150 / 600 = 1273 dots, but the
  // factor 4 brings the row back to 30696.
  EXPECT_EQ(colour600.nErrorRowBytes, 6u * 5092 + 144);
  const StageLayout fine = ComputeStageLayout(0x2500, 8, 5092, 600);
  EXPECT_EQ(fine.nPlaneBytes, 1173535u);
  EXPECT_EQ(fine.nErrorRowBytes, 6u * 5092 * 2 + 144);
  const StageLayout colour150 = ComputeStageLayout(0x107, 1, 5092, 150);
  EXPECT_EQ(colour150.nErrorRowBytes, 6u * 1273 * 4 + 144);
  // The areas lie in the order tone table, halftone state, two error rows, curve buffer. Each gap
  // must hold at least its area, since rounding offsets up to kStageAlign may add padding but must
  // never cause an overlap.
  for (const StageLayout& layout : {colour600, fine, colour150}) {
    EXPECT_GE(layout.nPlaneStep, layout.nPlaneBytes);
    for (size_t nOffset : {layout.nToneOffset, layout.nHalftoneOffset, layout.nErrorOffset,
                           layout.nErrorOffset + layout.nErrorRowStep, layout.nCurveOffset}) {
      EXPECT_EQ(nOffset % kStageAlign, 0u);
    }
    EXPECT_GE(layout.nHalftoneOffset - layout.nToneOffset, size_t{kToneTableBytes});
    EXPECT_GE(layout.nErrorOffset - layout.nHalftoneOffset, sizeof(HalftoneState));
    EXPECT_EQ(layout.nTotal - layout.nCurveOffset, size_t{kCurveBufferBytes});
  }
}

TEST(WorkMemory, FourPhaseColourJobGetsFourPlaneBuffers) {
  PageRecords records;
  PrintContext* pCtx = records.pCtx;
  pCtx->wPrintMode = 0x2300;
  pCtx->nPrintWidthDots = 5092;
  pCtx->nDpi = 600;
  ASSERT_EQ(AllocBandWorkMemory(6, &records.page), 0);
  for (int i = 0; i < 4; ++i) {
    const PlaneBuffer& buffer = pCtx->aPlaneBuffer[i];
    ASSERT_NE(buffer.pStart, nullptr);
    // The same size as nPlaneBytes of the 0x2300 layout with four phases; pEnd is one past the
    // last usable byte, and writing starts at pStart.
    EXPECT_EQ(buffer.pEnd - buffer.pStart, 586815);
    EXPECT_EQ(buffer.pWrite, buffer.pStart);
    EXPECT_EQ(buffer.nSlots, 0);
  }
  EXPECT_EQ(pCtx->aPlaneBuffer[4].pStart, nullptr);
  EXPECT_GE(pCtx->aPlaneBuffer[1].pStart - pCtx->aPlaneBuffer[0].pEnd, 0);
  ASSERT_NE(pCtx->pErrorK, nullptr);
  EXPECT_EQ(pCtx->pErrorK[0], 0);
  EXPECT_EQ(pCtx->pHalftone->nPlaneMode, 0);
  // The page's line work area is the context's colour file buffer under a second name, not a
  // separate block, so one release clears both.
  EXPECT_EQ(records.page.pLineWork, pCtx->pColorFileBuffer);
  FreeBandWorkMemory();
  EXPECT_EQ(pCtx->aPlaneBuffer[0].pStart, nullptr);
  EXPECT_EQ(pCtx->pToneTable, nullptr);
  EXPECT_EQ(records.page.pLineWork, nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(AllocBandWorkMemory(0, &records.page), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Unknown printer model.\n");
}

TEST(WorkMemory, BandBlockLayout) {
  PageRecords records;
  uint8_t abRaster[3];
  // Success is 1 here, whereas AllocBandWorkMemory reports it with 0.
  ASSERT_EQ(InitGrayMemory(&records.page, abRaster), 1);
  EXPECT_EQ(records.page.pBandData, abRaster);
  uint8_t* pBlock = records.page.pGrayMemory;
  EXPECT_EQ(records.pCtx->pLineCodeBuf, pBlock);
  // One block serves three uses: two line buffers of 6176 bytes each, then the halftone output at
  // 2 * 6176 = 12352. Only pGrayMemory owns it; the context's pointers become invalid with it.
  EXPECT_EQ(records.pCtx->pScratchLine, pBlock + 6176);
  EXPECT_EQ(records.pCtx->pHalftoneOut, pBlock + 12352);
  ReleaseGrayMemory();
  EXPECT_EQ(records.page.pGrayMemory, nullptr);
  EXPECT_EQ(records.pCtx->pHalftoneOut, nullptr);
}

struct StripCase {
  uint32_t dwFlags;
  int bReverse;
  std::vector<std::string> lines;  // of a 3 x 3 band whose pixels are 'a'..'i'
};

// Mirror flips the pixels within each line. Reverse flips them too and also takes the lines from
// the bottom, a half turn of the page; with both set, the two line flips cancel and only the line
// order changes.
TEST(JpegStrip, MirrorAndReverseFlipLinesAndOrder) {
  // Pixel p of line y holds the letter 'a' + 3y + p in all three samples.
  TestBand test(3, 3);
  for (int i = 0; i < 9; ++i) std::memset(&test.bytes[static_cast<size_t>(i) * 3], 'a' + i, 3);
  const std::vector<StripCase> cases = {
      {0, 0, {"abc", "def", "ghi"}},
      {kOutputMirror, 0, {"cba", "fed", "ihg"}},
      {kOutputReverse, 1, {"ihg", "fed", "cba"}},
      {kOutputMirror | kOutputReverse, 1, {"ghi", "def", "abc"}},
  };
  for (const StripCase& c : cases) {
    PrintContext ctx{};
    ctx.dwOutputFlags = c.dwFlags;
    ctx.bReverse = c.bReverse;
    std::vector<uint8_t> out(27, 0);
    CopyJpegStrip(&ctx, &test.band, 0, 2, 3, out.data());
    CopyJpegStrip(&ctx, &test.band, 2, 1, 3, out.data() + 18);
    for (int y = 0; y < 3; ++y) {
      std::string line;
      for (int p = 0; p < 3; ++p) line += static_cast<char>(out[static_cast<size_t>(y) * 9 + p * 3]);
      EXPECT_EQ(line, c.lines[static_cast<size_t>(y)]) << c.dwFlags << " line " << y;
    }
  }
}

}  // namespace
