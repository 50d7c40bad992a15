// The single printer commands, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filter/device/band_buffer.h"
#include "filter/output/commands.h"
#include "tests/output/capture.h"

using qvtest::B;
using qvtest::ByteString;
using qvtest::Cat;
using qvtest::Hex;
using qvtest::OutputCapture;

namespace {

// Pins the printer commands down to their exact bytes. A test sets the context fields or arguments
// that a command reads, runs the command while an output capture is open, and compares what was
// caught with a literal expectation. The context comes from calloc, so a field that a test has not
// set reads as zero, and the holder frees it when the test ends. One context serves all rows of a
// table, so values carry over from row to row, and a new row must set every field its result
// depends on.
struct ContextHolder {
  PrintContext* p = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  ~ContextHolder() { std::free(p); }
  PrintContext* operator->() const { return p; }
};

// The capture has to be open before the command runs, or its bytes would be missed. This fits only
// commands whose sole argument is the context; those with further arguments open their own capture
// in the test.
ByteString Emitted(PrintContext* pCtx, void (*pfnCommand)(PrintContext*)) {
  OutputCapture out;
  pfnCommand(pCtx);
  return out.Bytes();
}

}  // namespace

TEST(Feed, SplitsIntoStepsOfAtMost32767AndAlwaysEndsWithTheRemainder) {
  struct Case {
    int32_t nUnits;
    ByteString bytes;
  };
  // The count follows 'F' low byte first: 3720 is 0x0E88, sent as 88 0E. A full step is due while
  // at least 32767 units remain, so 32767 itself gives one full step and then a zero remainder,
  // which is still sent. 65535 is 32767 + 32767 + 1, hence three commands.
  const Case cases[] = {
      {0, B({'F', 0x00, 0x00})},
      {3720, B({'F', 0x88, 0x0E})},
      {32766, B({'F', 0xFE, 0x7F})},
      {32767, B({'F', 0xFF, 0x7F, 'F', 0x00, 0x00})},
      {32768, B({'F', 0xFF, 0x7F, 'F', 0x01, 0x00})},
      {65535, B({'F', 0xFF, 0x7F, 'F', 0xFF, 0x7F, 'F', 0x01, 0x00})},
      {-5, B({'F', 0x00, 0x00})},  // the paper never moves back
  };
  ContextHolder ctx;
  for (const Case& c : cases) {
    OutputCapture out;
    SendFeed(ctx.p, c.nUnits);
    EXPECT_EQ(Hex(out.Bytes()), Hex(c.bytes)) << c.nUnits;
  }
}

TEST(Resolution, TableOfModesWithTheDefaultRow) {
  struct Case {
    uint16_t wMode;
    uint8_t b0;
    uint8_t b1;
  };
  // The top hex digit does not change the row: 0x107 and 0x5107 give the same bytes. The lowest
  // digit alone does not decide either, since 0x505 and 0x515 give 04 03 but 0x525 gives 03 03.
  // The last two modes, 0x000 and 0x400, check the default, which equals the row for 0x300.
  const Case cases[] = {
      {0x100, 0x00, 0x00}, {0x1106, 0x11, 0x00}, {0x136, 0x11, 0x00}, {0x107, 0x02, 0x00}, {0x5107, 0x02, 0x00},
      {0x2205, 0x02, 0x01}, {0x215, 0x02, 0x01}, {0x2310, 0x02, 0x02}, {0x300, 0x02, 0x02}, {0x2300, 0x02, 0x02},
      {0x500, 0x03, 0x03}, {0x510, 0x03, 0x03}, {0x525, 0x03, 0x03}, {0x505, 0x04, 0x03}, {0x515, 0x04, 0x03},
      {0x508, 0x02, 0x03}, {0x7518, 0x02, 0x03}, {0x600, 0x03, 0x04}, {0x2620, 0x03, 0x04}, {0x700, 0x03, 0x06},
      {0x710, 0x03, 0x06}, {0x000, 0x02, 0x02}, {0x400, 0x02, 0x02},
  };
  ContextHolder ctx;
  for (const Case& c : cases) {
    ctx->wPrintMode = c.wMode;
    EXPECT_EQ(Hex(Emitted(ctx.p, SendResolution)), Hex(B({'R', c.b0, c.b1}))) << std::hex << c.wMode;
  }
}

TEST(InkMode, ByteFromDotDepthAndBlackOnlyAndRemembered) {
  struct Case {
    uint16_t wMode;
    uint8_t nByte;
  };
  // Bit 0x2000, two bits per dot, moves the byte from the 0x10/0x00 pair to 0x31/0x30. Bit 0x1000
  // picks the lower value of the pair, unless 0x4000 is set too: 0x1300 gives 0x00, but 0x5300
  // gives 0x10 again.
  const Case cases[] = {{0x0300, 0x10}, {0x1300, 0x00}, {0x5300, 0x10}, {0x2300, 0x31}, {0x3300, 0x30}, {0x7310, 0x31}};
  ContextHolder ctx;
  for (const Case& c : cases) {
    ctx->wPrintMode = c.wMode;
    // 0xEE is not an expected byte of any row, so the check after the command passes only if this
    // very call stored the value, not an earlier row.
    ctx->nLastInkMode = 0xEE;
    EXPECT_EQ(Hex(Emitted(ctx.p, SendInkMode)), Hex(B({'I', c.nByte}))) << std::hex << c.wMode;
    EXPECT_EQ(ctx->nLastInkMode, c.nByte);
  }
}

TEST(SimpleCommands, CompressionThicknessMediaPageModeAndPaperFlag) {
  ContextHolder ctx;
  for (auto [nMethod, nByte] : {std::pair{2, 0x08}, {3, 0x06}, {0, 0x07}, {4, 0x07}}) {
    ctx->nCompression = static_cast<uint8_t>(nMethod);
    EXPECT_EQ(Hex(Emitted(ctx.p, SendCompression)), Hex(B({'M', nByte}))) << nMethod;
  }
  for (auto [nClass, nByte] : {std::pair{0, 0x00}, {1, 0x01}, {2, 0x02}, {3, 0x03}, {4, 0x02}, {5, 0x00}, {-1, 0x00}}) {
    ctx->nPaperThickClass = static_cast<int16_t>(nClass);
    EXPECT_EQ(Hex(Emitted(ctx.p, SendThickness)), Hex(B({'N', 0x04, nByte}))) << nClass;
  }
  // Indexed by media state, so the table and the loop bound of 15 must change together.
  const int kMediaBytes[] = {0x00, 0x01, 0x02, 0x02, 0x04, 0x04, 0x00, 0x03, 0x00, 0x05, 0x06, 0x07, 0x0C, 0x08, 0x00};
  for (int nState = 0; nState < 15; ++nState) {
    ctx->nMediaState = static_cast<int16_t>(nState);
    EXPECT_EQ(Hex(Emitted(ctx.p, SendMediaType)), Hex(B({'N', 0x05, kMediaBytes[nState]}))) << nState;
  }
  for (auto [nCode, nByte] : {std::pair{1, 0x01}, {2, 0x02}, {4, 0xFF}, {7, 0x03}, {3, 0x03}}) {
    ctx->nPageModeCode = static_cast<int16_t>(nCode);
    EXPECT_EQ(Hex(Emitted(ctx.p, SendPageMode)), Hex(B({'T', nByte}))) << nCode;
  }
  // 286 and 293 lie just outside the range that sets the flag, 287 and 292 on its edges.
  for (auto [nSize, nByte] : {std::pair{9, 0x00}, {286, 0x00}, {287, 0x01}, {290, 0x01}, {292, 0x01}, {293, 0x00}}) {
    ctx->nPaperSize = static_cast<int16_t>(nSize);
    EXPECT_EQ(Hex(Emitted(ctx.p, SendPaperFlag)), Hex(B({'y', nByte}))) << nSize;
  }
}

TEST(PrintDirection, BiDirFlagByMediaStateAndNeverAbove1200x1200) {
  struct Case {
    int16_t nMediaState;
    int32_t bBiDir;
    int32_t bBiDirMedia;
    uint16_t wMode;
    uint8_t nByte;
  };
  // 0x00 stands for printing both ways and 0xFF for one way. States 0, 6, 12 and 14 follow bBiDir,
  // while 1, 11 and 13 follow bBiDirMedia; setting the other flag alone has no effect. Modes 0x600
  // and 0x700 give 0xFF even with the right flag set, and 0x2500 still allows 0x00.
  const Case cases[] = {
      {0, 1, 0, 0x300, 0x00},  {0, 0, 1, 0x300, 0xFF},  {12, 1, 0, 0x300, 0x00}, {14, 1, 0, 0x300, 0x00},
      {6, 1, 0, 0x300, 0x00},  {1, 1, 0, 0x300, 0xFF},  {1, 0, 1, 0x300, 0x00},  {3, 1, 0, 0x508, 0xFF},
      {9, 1, 0, 0x300, 0xFF},  {11, 0, 1, 0x500, 0x00}, {13, 0, 1, 0x300, 0x00}, {0, 1, 0, 0x600, 0xFF},
      {1, 0, 1, 0x700, 0xFF},  {0, 1, 0, 0x2500, 0x00},
  };
  ContextHolder ctx;
  for (const Case& c : cases) {
    ctx->nMediaState = c.nMediaState;
    ctx->bBiDir = c.bBiDir;
    ctx->bBiDirMedia = c.bBiDirMedia;
    ctx->wPrintMode = c.wMode;
    EXPECT_EQ(Hex(Emitted(ctx.p, SendPrintDirection)), Hex(B({'D', c.nByte})))
        << "state " << c.nMediaState << " mode " << std::hex << c.wMode;
  }
}

TEST(PaperSize, CodesTheCustomWidthAndUnknownSizes) {
  struct Case {
    int16_t nPaperSize;
    int16_t nWidthMm10;
    ByteString bytes;
  };
  // Sizes without a code, such as 8 and 999, send a bare 0xFF. Only the custom size 256 adds a
  // width, low byte first, in 1/90 inch and rounded down: 1280 * 90 / 254 is 453.5, sent as 453 =
  // 0x01C5.
  const Case cases[] = {
      {1, 0, B({'s', 0x00})},    {9, 0, B({'s', 0x01})},    {5, 0, B({'s', 0x02})},    {7, 0, B({'s', 0x03})},
      {13, 0, B({'s', 0x04})},   {11, 0, B({'s', 0x07})},   {70, 0, B({'s', 0x0B})},   {265, 0, B({'s', 0x14})},
      {266, 0, B({'s', 0x13})},  {272, 0, B({'s', 0x18})},  {273, 0, B({'s', 0x19})},  {43, 0, B({'s', 0x11})},
      {82, 0, B({'s', 0x1A})},   {28, 0, B({'s', 0x06})},   {27, 0, B({'s', 0x0A})},   {20, 0, B({'s', 0x0C})},
      {37, 0, B({'s', 0x0D})},   {91, 0, B({'s', 0x15})},   {275, 0, B({'s', 0x00})},  {30, 0, B({'s', 0x12})},
      {8, 0, B({'s', 0xFF})},    {999, 0, B({'s', 0xFF})},
      {256, 1280, B({'s', 0xFF, 0xC5, 0x01})},  // 128 mm wide: 453/90 inch
  };
  ContextHolder ctx;
  for (const Case& c : cases) {
    ctx->nPaperSize = c.nPaperSize;
    ctx->nPaperWidthMm10 = c.nWidthMm10;
    EXPECT_EQ(Hex(Emitted(ctx.p, SendPaperSize)), Hex(c.bytes)) << c.nPaperSize;
  }
}

TEST(Margins, SplitBorderlessMirrorAndReverse) {
  struct Case {
    const char* pszWhat;
    int32_t nOriginY, nOriginX, nPrintW, nPrintH, nPaperW, nPaperH;
    uint32_t dwOutput;
    int16_t nDpi;
    ByteString bytes;
  };
  // Margins are signed 16-bit values in the order top, bottom, left, right. The sides share their
  // sum: 100 + (5225 - 5092) = 233 splits into 116 and 117. Mirror or reverse alone takes the
  // padding to a multiple of 16 pixels off the left: 5092 needs 12 more, so 132 becomes 120. Below
  // 600 dpi the padding is scaled up: 4936 dots are 1234 pixels at 150 dpi, 14 short of 1248, so 1
  // - 14 * 4 = -55, or 0xFFC9. With both flags the padding drops out, but top and bottom stay
  // swapped.
  const Case cases[] = {
      {"bordered A4", -116, -132, 5092, 7125, 5225, 7240, 0, 600, B({'S', 116, 0, 115, 0, 132, 0, 133, 0})},
      {"uneven sides are split", -116, -100, 5092, 7125, 5225, 7240, 0, 600,
       B({'S', 116, 0, 115, 0, 116, 0, 117, 0})},
      {"top of 20 keeps margins", -20, -132, 5092, 7125, 5225, 7240, 0, 600, B({'S', 20, 0, 115, 0, 132, 0, 133, 0})},
      {"borderless", -16, -16, 5092, 7125, 5225, 7240, 0, 600, B({'S', 1, 0, 1, 0, 1, 0, 1, 0})},
      {"borderless mirror 1234 px at 150 dpi", -19, -16, 4936, 7125, 5225, 7240, kOutputMirror, 150,
       B({'S', 1, 0, 1, 0, 0xC9, 0xFF, 1, 0})},
      {"mirror at 600 dpi", -116, -132, 5092, 7125, 5225, 7240, kOutputMirror, 600,
       B({'S', 116, 0, 115, 0, 120, 0, 133, 0})},
      {"mirror on a 16-dot boundary", -116, -132, 5088, 7125, 5225, 7240, kOutputMirror, 600,
       B({'S', 116, 0, 115, 0, 134, 0, 135, 0})},
      {"reverse swaps and corrects", -116, -132, 5092, 7125, 5225, 7240, kOutputReverse, 600,
       B({'S', 115, 0, 116, 0, 120, 0, 133, 0})},
      {"mirror and reverse cancel", -116, -132, 5092, 7125, 5225, 7240, kOutputMirror | kOutputReverse, 300,
       B({'S', 115, 0, 116, 0, 132, 0, 133, 0})},
      {"zero dpi does not divide", -116, -132, 5092, 7125, 5225, 7240, kOutputMirror, 0,
       B({'S', 116, 0, 115, 0, 132, 0, 133, 0})},
  };
  ContextHolder ctx;
  for (const Case& c : cases) {
    ctx->nOriginY = c.nOriginY;
    ctx->nOriginX = c.nOriginX;
    ctx->nPrintWidthDots = c.nPrintW;
    ctx->nPrintHeightDots = c.nPrintH;
    ctx->nPaperWidthDots = c.nPaperW;
    ctx->nPaperHeightDots = c.nPaperH;
    ctx->dwOutputFlags = c.dwOutput;
    ctx->nDpi = c.nDpi;
    EXPECT_EQ(Hex(Emitted(ctx.p, SendMargins)), Hex(c.bytes)) << c.pszWhat;
  }
}

TEST(JpegCommands, ResolutionImageSizeColourAndOptions) {
  ContextHolder ctx;
  for (auto [wMode, nByte] : {std::pair{0x107, 0x00}, {0x205, 0x01}, {0x300, 0x02}, {0x2508, 0x02}, {0x600, 0x02}}) {
    ctx->wPrintMode = static_cast<uint16_t>(wMode);
    EXPECT_EQ(Hex(Emitted(ctx.p, SendJpegResolution)), Hex(B({'q', nByte, nByte}))) << wMode;
  }

  // Width and height go out low byte first: 4960 is 0x1360 and 7016 is 0x1B68. A single band
  // counts with its last-band lines in full, without rounding to MCU rows.
  BandBuffer band{};
  band.nWidth = 4960;
  ctx->nBandLines = 7016;
  ctx->nBandCount = 1;
  ctx->nLastBandLines = 7016;
  {
    OutputCapture out;
    SendJpegImageSize(ctx.p, &band);
    EXPECT_EQ(Hex(out.Bytes()), Hex(B({'p', 0x60, 0x13, 0x68, 0x1B})));
  }
  ctx->nBandLines = 100;  // three bands: whole MCU rows of the first two, then the rest
  ctx->nBandCount = 3;
  // 100 lines round down to 96, so the height is 96 + 96 + 50 = 242.
  ctx->nLastBandLines = 50;
  {
    OutputCapture out;
    SendJpegImageSize(ctx.p, &band);
    EXPECT_EQ(Hex(out.Bytes()), Hex(B({'p', 0x60, 0x13, 242, 0x00})));
  }

  // The colour argument is an ASCII digit, not a binary value: mode 2 sends '1' and mode 1 sends
  // '0'.
  ctx->nColorMode = 2;
  EXPECT_EQ(Hex(Emitted(ctx.p, SendJpegColor)), Hex(B({'I', '1'})));
  ctx->nColorMode = 1;
  EXPECT_EQ(Hex(Emitted(ctx.p, SendJpegColor)), Hex(B({'I', '0'})));

  struct Option {
    int32_t bSlow;
    uint8_t nMatch;
    int32_t bNatural;
    int32_t bMatchOn;
    uint8_t nBits;
  };
  // Slow drying adds 0x01. The last two rows differ only in bNatural, which removes 0x02 when set.
  // 0x04 appears in the rows that have match 3 and matching switched off together.
  const Option options[] = {
      {0, 2, 1, 1, 0x00}, {1, 2, 1, 1, 0x01}, {0, 1, 0, 1, 0x02}, {1, 1, 0, 1, 0x03},
      {0, 3, 0, 0, 0x06}, {0, 3, 1, 0, 0x04},
  };
  for (const Option& o : options) {
    ctx->bSlowDrying = o.bSlow;
    ctx->nColorMatch = o.nMatch;
    ctx->bNatural = o.bNatural;
    ctx->bColorMatchOn = o.bMatchOn;
    EXPECT_EQ(Hex(Emitted(ctx.p, SendJpegOptions)), Hex(B({'h', o.nBits}))) << int(o.nMatch) << " " << o.bNatural;
  }
}

TEST(JpegData, WholeBlocksThenTheRemainder) {
  std::vector<uint8_t> data(70000);
  // A step of 7 gives 256 different values before repeating, so a slice that starts fewer than 256
  // bytes off shows up as a mismatch.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  auto Slice = [&](size_t nFrom, size_t nCount) {
    return ByteString(data.begin() + static_cast<long>(nFrom), data.begin() + static_cast<long>(nFrom + nCount));
  };
  struct Case {
    int32_t nLength;
    int32_t nBlock;
    ByteString bytes;
  };
  // Each block is 'G', a 16-bit length low byte first, a zero byte and then the data. Unlike the
  // feed, an exact multiple ends without an empty block. A block size of 100000 is cut to 65535,
  // leaving 70000 - 65535 = 4465 = 0x1171, and a block size of 0 sends the data as one block.
  const Case cases[] = {
      {0, 4096, {}},
      {4096, 4096, Cat({B({'G', 0x00, 0x10, 0x00}), Slice(0, 4096)})},
      {4097, 4096, Cat({B({'G', 0x00, 0x10, 0x00}), Slice(0, 4096), B({'G', 0x01, 0x00, 0x00}), Slice(4096, 1)})},
      {10, 4, Cat({B({'G', 4, 0, 0}), Slice(0, 4), B({'G', 4, 0, 0}), Slice(4, 4), B({'G', 2, 0, 0}), Slice(8, 2)})},
      {70000, 100000,  // a block length must fit its 16 bits
       Cat({B({'G', 0xFF, 0xFF, 0x00}), Slice(0, 65535), B({'G', 0x71, 0x11, 0x00}), Slice(65535, 4465)})},
      {5, 0, Cat({B({'G', 5, 0, 0}), Slice(0, 5)})},
  };
  ContextHolder ctx;
  for (const Case& c : cases) {
    OutputCapture out;
    EXPECT_EQ(SendJpegData(ctx.p, data.data(), c.nLength, c.nBlock), 1);
    EXPECT_TRUE(out.Bytes() == c.bytes) << c.nLength << " in blocks of " << c.nBlock;
  }
  // One capture spans both calls: null data and a negative length each report success and send
  // nothing.
  OutputCapture out;
  EXPECT_EQ(SendJpegData(ctx.p, nullptr, 100, 4096), 1);
  EXPECT_EQ(SendJpegData(ctx.p, data.data(), -1, 4096), 1);
  EXPECT_TRUE(out.Bytes().empty());
}
