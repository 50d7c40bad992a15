// The line routines the band driver calls against their plain dot-by-dot
// forms: two identical jobs, one through each, chunk by chunk over whole
// bands, must agree on every output byte, every error-row entry, the
// call's result and every field of the halftone state, in every mode and
// on every kind of page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/color/color_types.h"
#include "filter/color/ink_curves.h"
#include "filter/device/band_buffer.h"
#include "filter/device/print_context.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/diffusion_lanes.h"
#include "filter/halftone/halftone_forms.h"
#include "filter/halftone/dither.h"
#include "filter/halftone/select.h"
#include "tests/halftone/halftone_rig.h"

namespace {

enum class Page {
  kPhoto, kText, kWhite, kRamps, kNoise, kBlackEdge, kLetters, kRepeats, kFills, kTypeset
};

const char* PageName(Page e) {
  switch (e) {
    case Page::kPhoto: return "photo";
    case Page::kText: return "text";
    case Page::kWhite: return "white";
    case Page::kRamps: return "ramps";
    case Page::kNoise: return "noise";
    case Page::kBlackEdge: return "black edge";
    case Page::kLetters: return "letters";
    case Page::kRepeats: return "repeats";
    case Page::kFills: return "fills";
    case Page::kTypeset: return "typeset";
  }
  return "?";
}

void PagePixel(Page e, int x, int y, int w, int h, uint8_t* p) {
  const uint32_t r = Hash(static_cast<uint32_t>(y * 65537 + x));
  switch (e) {
    case Page::kPhoto: {  // smooth fields with a little grain
      const int g = static_cast<int>(r % 9) - 4;
      const int a = 128 + (x * 97 / (w + 1) + y * 13) % 120 - 60 + g;
      const int b = 40 + (x * 3 + y * 7) % 180 + g;
      const int c = 220 - (x + 2 * y) % 200 - g;
      p[0] = static_cast<uint8_t>(a < 0 ? 0 : a > 255 ? 255 : a);
      p[1] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
      p[2] = static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
      return;
    }
    case Page::kText: {  // dark strokes on white, white lines between
      const bool bInk = (y % 11) < 6 && (x % 9) < 3 && (r & 3) != 0;
      p[0] = p[1] = p[2] = bInk ? 20 : 255;
      return;
    }
    case Page::kWhite:
      p[0] = p[1] = p[2] = 255;
      return;
    case Page::kRamps: {  // grey, red and cyan ramps, full primaries
      const uint8_t t = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      const int nBand = y * 4 / h;
      p[0] = nBand == 0 ? t : nBand == 1 ? t : nBand == 2 ? 0 : static_cast<uint8_t>((x & 1) * 255);
      p[1] = nBand == 0 ? t : nBand == 1 ? 0 : nBand == 2 ? t : static_cast<uint8_t>((x & 2) * 127);
      p[2] = nBand == 0 ? t : nBand == 1 ? 0 : nBand == 2 ? t : static_cast<uint8_t>((y & 1) * 255);
      return;
    }
    case Page::kNoise:
      p[0] = static_cast<uint8_t>(r);
      p[1] = static_cast<uint8_t>(r >> 8);
      p[2] = static_cast<uint8_t>(r >> 16);
      return;
    case Page::kBlackEdge:  // white with full black at the last columns and first lines
      p[0] = p[1] = p[2] = (x >= w - 3 || y < 2) ? 0 : 255;
      return;
    case Page::kLetters: {
      // Lines of strokes with gaps of every width between them, whole white
      // lines and a white margin: white runs long and short, starting and
      // ending anywhere in an output byte.
      const int nCell = x % 61;
      const bool bRow = (y % 29) < 17 && x >= 23 && x < w - 19;
      const bool bInk = bRow && (nCell < 3 + (y % 5) || (nCell >= 30 && nCell < 32 + (x / 61) % 4) ||
                                 ((y % 29) == 8 && nCell < 45));
      const uint8_t v = static_cast<uint8_t>(bInk ? 10 + (x / 61 % 3) * 60 : 255);
      p[0] = v;
      p[1] = bInk && (y % 3) == 0 ? 200 : v;
      p[2] = v;
      return;
    }
    case Page::kFills: {
      // Stretches of one colour, all of one length in a line (1 to 20
      // pixels, so on both sides of the shortest stretch taken whole), side
      // by side and next to white; a white margin gives every line a white
      // run, as stretches are looked for only on lines that have one.
      static const uint8_t kColour[4][3] = {{255, 255, 255}, {20, 20, 20}, {200, 60, 30},
                                            {30, 200, 180}};
      const int nLen = 1 + y % 20;
      const uint8_t* q = kColour[x < 20 ? 0 : ((x - 20) / nLen + y / 20) % 4];
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
      return;
    }
    case Page::kTypeset: {
      // Black type on white: lines of glyphs of varying width, each of one
      // or two stems (2 to 9 pixels, slanting a pixel every few lines like
      // the sides of round letters) and a bar on some lines, gaps of 1 to
      // 30 pixels between them, white lines between lines of type and a
      // white margin: short runs everywhere, lines that seldom repeat.
      const int nLine = y / 23, v = y % 23;
      bool bInk = false;
      if (v < 16 && x >= 11 && x < w - 7) {
        int nStart = 11 + static_cast<int>(Hash(static_cast<uint32_t>(nLine)) % 7);
        for (uint32_t g = 0; nStart <= x; ++g) {
          const uint32_t h = Hash(static_cast<uint32_t>(nLine * 1000) + g);
          const int nWidth = 6 + static_cast<int>(h % 22);
          const int u = x - nStart;
          if (u < nWidth) {
            const int nStem = 2 + static_cast<int>((h >> 5) % 8);
            const int nLean = (h >> 9) & 1 ? (v / 5) % 2 : 0;
            const int nSecond = nWidth - nStem - static_cast<int>((h >> 11) % 2);
            const bool bBar = ((h >> 13) % 3) == 0 && v >= 7 && v < 9 + static_cast<int>((h >> 15) % 2);
            bInk = (u >= nLean && u < nStem + nLean) || ((h >> 17) % 2 && u >= nSecond - nLean &&
                                                         u < nSecond - nLean + nStem) || bBar;
            break;
          }
          nStart += nWidth + 1 + static_cast<int>((h >> 19) % 30);
        }
      }
      p[0] = p[1] = p[2] = bInk ? 0 : 255;
      return;
    }
    case Page::kRepeats: {
      // Lines in groups of three of the same pixels; a group differs from
      // the one before only in a pixel at one end or in the middle (the
      // strokes change every fourth group), so a line taken as a repeat
      // when it is not shows.
      const int g = y / 3, s = g / 4;
      const bool bEdge = (g % 4 == 1 && x == w - 1) || (g % 4 == 2 && x == 0) ||
                         (g % 4 == 3 && x == w / 2);
      const bool bInk = bEdge || ((x % 23) < 4 + s % 3 && x > 4 && x < w - 5 && x != w / 2);
      p[0] = p[2] = bInk ? 30 : 255;
      p[1] = bInk ? static_cast<uint8_t>(30 + (s % 3) * 70) : 255;
      return;
    }
  }
}

// One job: context, state, error rows, output area and colour tables.
struct Job {
  PrintContext* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  HalftoneState state{};
  std::vector<int16_t> aRow[4];
  std::vector<uint8_t> aOut = std::vector<uint8_t>(kHalftoneOutBytes, 0);
  std::vector<uint8_t> aTone = std::vector<uint8_t>(kToneTableBytes, 0);
  std::vector<uint16_t> aLut;
  std::vector<int16_t> aCurves = std::vector<int16_t>(4 * 1024 * 2 + 256, 0);

  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { std::free(pCtx); }

  Job(uint16_t wPrintMode, uint8_t nScreenMode, int16_t nMediaState, int nWidth, int nLines,
      bool bBrightWhite) {
    PrintContext& ctx = *pCtx;
    ctx.wPrintMode = wPrintMode;
    ctx.nScreenMode = nScreenMode;
    ctx.nColorMode = (wPrintMode & 0x1000) ? 1 : 2;
    ctx.nMediaState = nMediaState;
    ctx.nPaperSize = 9;
    const int nClass = (wPrintMode >> 8) & 0xF;
    ctx.nDpi = static_cast<int16_t>(nClass == 1 ? 150 : nClass == 2 ? 300 : 600);
    ctx.nPrintWidthDots = nWidth * 600 / ctx.nDpi;
    ctx.nBandCount = 2;
    ctx.nBandLines = static_cast<int16_t>(nLines);
    ctx.nLastBandLines = static_cast<uint16_t>(nLines);
    ctx.pHalftone = &state;
    ctx.pHalftoneOut = aOut.data();
    ctx.bColorMatchOn = 1;

    // Tone tables that move every sample a little, so the lookups count.
    for (int t = 0; t < kToneTableBytes; ++t) {
      const int v = t & 255;
      aTone[static_cast<size_t>(t)] = static_cast<uint8_t>(v < 250 ? v + (t >> 8) : v);
    }
    ctx.pToneTable = aTone.data();
    ctx.pInkCurve = aCurves.data();
    ctx.pInkCorrection = aCurves.data() + 4096;
    ctx.pGrayCurve = aCurves.data() + 8192;
    SelectHalftone(pCtx);
    SetDefaultColorTables(pCtx, 1);
    MakeInkCurves(pCtx);
    if (bBrightWhite) UseInkedWhiteTable(pCtx, aLut);
    const size_t nEntries = static_cast<size_t>(ErrorRowEntries(pCtx));
    for (auto& row : aRow) row.assign(nEntries, 0);
    ctx.pErrorC = aRow[0].data();
    ctx.pErrorM = aRow[1].data();
    ctx.pErrorY = aRow[2].data();
    ctx.pErrorK = aRow[3].data();
    if (nScreenMode != 1) InitErrorRows(pCtx, nWidth * ctx.nDotRepeat);
  }
};

struct Band {
  std::vector<uint8_t> aPixels;
  BandBuffer band{};
  Band(Page e, int nWidth, int nLines, int nPadding) {
    const int nStride = nWidth * 3 + nPadding;
    aPixels.assign(static_cast<size_t>(nStride) * nLines, 0xA5);
    for (int y = 0; y < nLines; ++y)
      for (int x = 0; x < nWidth; ++x)
        PagePixel(e, x, y, nWidth, nLines, &aPixels[static_cast<size_t>(y * nStride + x * 3)]);
    band.nWidth = nWidth;
    band.nLines = nLines;
    band.nPixels = nWidth * nLines;
    band.pData = band.pLine = aPixels.data();
    band.nStride = nStride;
    band.nFormat = kBandFormatRgb;
  }
};

HalftoneLineFn ReferenceOf(HalftoneLineFn pfn) {
  if (pfn == DiffuseLine) return DiffuseLineReference;
  if (pfn == DiffuseLineDouble) return DiffuseLineDoubleReference;
  if (pfn == DitherLine) return DitherLineReference;
  return pfn;
}

// Index of the first difference, or -1.
template <typename T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

// Everything a call leaves behind, pointers as offsets into their rows.
void ExpectSameState(const Job& a, const Job& b, const std::string& where) {
  const PrintContext& x = *a.pCtx;
  const PrintContext& y = *b.pCtx;
  ASSERT_EQ(FirstDifference(a.aOut, b.aOut), -1) << where << ": output area";
  for (int p = 0; p < 4; ++p)
    ASSERT_EQ(FirstDifference(a.aRow[p], b.aRow[p]), -1) << where << ": error row " << p;
  EXPECT_EQ(x.nLineCount, y.nLineCount) << where;
  EXPECT_EQ(x.nDarkness, y.nDarkness) << where;
  const HalftoneState& s = a.state;
  const HalftoneState& t = b.state;
  EXPECT_EQ(s.nNoisePos1, t.nNoisePos1) << where;
  EXPECT_EQ(s.nNoisePos2, t.nNoisePos2) << where;
  EXPECT_EQ(s.nLinePhase, t.nLinePhase) << where;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.anRowOffset[i], t.anRowOffset[i]) << where;
  const int16_t* apA[4] = {x.pErrorK, x.pErrorC, x.pErrorM, x.pErrorY};
  const int16_t* apB[4] = {y.pErrorK, y.pErrorC, y.pErrorM, y.pErrorY};
  for (int p = 0; p < 4; ++p) {
    const HalftonePlane& u = s.aPlane[p];
    const HalftonePlane& v = t.aPlane[p];
    EXPECT_EQ(u.nInput, v.nInput) << where << ": plane " << p;
    EXPECT_EQ(u.nOutByte, v.nOutByte) << where << ": plane " << p;
    EXPECT_EQ(u.nWork, v.nWork) << where << ": plane " << p;
    if (u.pRowCur != nullptr || v.pRowCur != nullptr) {
      EXPECT_EQ(u.pRowCur - apA[p], v.pRowCur - apB[p]) << where << ": plane " << p;
      EXPECT_EQ(u.pRowPrev - apA[p], v.pRowPrev - apB[p]) << where << ": plane " << p;
      EXPECT_EQ(u.pRowPrev2 - apA[p], v.pRowPrev2 - apB[p]) << where << ": plane " << p;
    }
  }
}

struct ModeCase {
  uint16_t wPrintMode;
  uint8_t nScreenMode;
  int16_t nMediaState;
  const char* pszName;
};

constexpr ModeCase kModes[] = {
    {0x2300, 2, 0, "600 dpi, 2-bit diffusion"},
    {0x0300, 2, 0, "600 dpi, 1-bit diffusion"},
    {0x2205, 2, 0, "300 dpi, 2 dots a pixel"},
    {0x0106, 2, 0, "150 dpi, 3 dots a pixel"},
    {0x2107, 2, 0, "150 dpi, 4 dots a pixel"},
    {0x2508, 2, 3, "1200 x 1200 glossy, double lines"},
    {0x2500, 2, 1, "1200 x 1200 inkjet paper, wide double lines"},
    {0x7300, 2, 0, "monochrome through the colour tables"},
    {0x1300, 2, 0, "monochrome, black only"},
    {0x0300, 1, 0, "600 dpi dither"},
    {0x0107, 1, 0, "150 dpi dither, 4 dots a pixel"},
    {0x0205, 1, 0, "300 dpi dither"},
    {0x1300, 1, 0, "monochrome dither, black only"},
};

// Runs both jobs over a band as the driver does: chunks of the mode's size
// from the first line, the columns of [nFirst, nFirst + nCount).
void CompareBandOnce(const ModeCase& mode, Page ePage, int nWidth, int nLines, int nFirst,
                     int nCount, bool bBrightWhite, int nPadding, const char* pszForm) {
  Job a(mode.wPrintMode, mode.nScreenMode, mode.nMediaState, nWidth, nLines, bBrightWhite);
  Job b(mode.wPrintMode, mode.nScreenMode, mode.nMediaState, nWidth, nLines, bBrightWhite);
  Band band(ePage, nWidth, nLines, nPadding);
  const HalftoneLineFn pfnFast = a.pCtx->pfnHalftoneLine;
  const HalftoneLineFn pfnPlain = ReferenceOf(b.pCtx->pfnHalftoneLine);
  ASSERT_NE(pfnFast, pfnPlain) << mode.pszName;
  const int nChunk = pfnFast == DiffuseLineDouble ? 4 : 16;
  const std::string what = std::string(mode.pszName) + ", " + PageName(ePage) + ", width " +
                           std::to_string(nWidth) + ", columns " + std::to_string(nFirst) + "+" +
                           std::to_string(nCount) + (bBrightWhite ? ", inked white" : "") +
                           ", " + pszForm;
  for (int nBandIndex = 0; nBandIndex < 2; ++nBandIndex) {
    a.pCtx->nBandIndex = b.pCtx->nBandIndex = static_cast<int16_t>(nBandIndex);
    // An odd chunk first on the second band, so the serpentine carries on
    // in the other direction.
    const int nFirstChunk = nBandIndex == 0 ? nChunk : (nChunk == 16 ? 5 : 3);
    for (int nRow = 0, n = nFirstChunk; nRow < nLines; nRow += n, n = nChunk) {
      if (n > nLines - nRow) n = nLines - nRow;
      std::memset(a.aOut.data(), 0, a.aOut.size());
      std::memset(b.aOut.data(), 0, b.aOut.size());
      const int r1 = pfnFast(a.pCtx, nRow, nWidth, &band.band, n, nFirst, nCount);
      const int r2 = pfnPlain(b.pCtx, nRow, nWidth, &band.band, n, nFirst, nCount);
      const std::string where = what + ", band " + std::to_string(nBandIndex) + ", line " +
                                std::to_string(nRow);
      ASSERT_EQ(r1, r2) << where;
      ExpectSameState(a, b, where);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The same with each form of the diffusion lane loops (the AVX2 one where the
// processor has it).
void CompareBand(const ModeCase& mode, Page ePage, int nWidth, int nLines, int nFirst, int nCount,
                 bool bBrightWhite, int nPadding) {
  diffusion_lanes::UseAvx2Lanes(false);
  CompareBandOnce(mode, ePage, nWidth, nLines, nFirst, nCount, bBrightWhite, nPadding, "SSE2");
  diffusion_lanes::UseAvx2Lanes(true);
  if (!::testing::Test::HasFailure() && diffusion_lanes::Avx2LanesInUse())
    CompareBandOnce(mode, ePage, nWidth, nLines, nFirst, nCount, bBrightWhite, nPadding, "AVX2");
}

TEST(FastLineRoutines, SameAsThePlainRoutinesInEveryModeOnEveryPage) {
  for (const ModeCase& mode : kModes) {
    for (Page e : {Page::kPhoto, Page::kText, Page::kWhite, Page::kRamps, Page::kNoise,
                   Page::kBlackEdge}) {
      CompareBand(mode, e, 203, 37, 0, 203, false, 0);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(FastLineRoutines, SameOnPartialSpansOddWidthsAndPaddedLines) {
  struct Span {
    int nWidth, nFirst, nCount, nPadding;
  };
  // Spans that start and end inside output bytes, single columns, a line
  // stride with padding after the pixels.
  constexpr Span kSpans[] = {{203, 5, 150, 0}, {61, 1, 59, 3}, {64, 63, 1, 0},
                             {97, 0, 1, 7},    {33, 7, 19, 1}, {1000, 3, 997, 2}};
  for (const ModeCase& mode : kModes) {
    for (const Span& s : kSpans) {
      CompareBand(mode, Page::kPhoto, s.nWidth, 21, s.nFirst, s.nCount, false, s.nPadding);
      CompareBand(mode, Page::kText, s.nWidth, 21, s.nFirst, s.nCount, false, s.nPadding);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(FastLineRoutines, SameOnLongWhiteRunsBetweenStrokes) {
  // Pages of text are mostly white paper between strokes, taken by a loop
  // of its own; runs of every length, on both sides of the serpentine.
  for (const ModeCase& mode : kModes) {
    CompareBand(mode, Page::kLetters, 700, 75, 0, 700, false, 0);
    CompareBand(mode, Page::kLetters, 517, 40, 9, 490, false, 0);
    CompareBand(mode, Page::kLetters, 333, 31, 3, 300, true, 0);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(FastLineRoutines, SameOnTypesetText) {
  // Black type: short strokes and gaps of every width, white runs just
  // long enough to be taken whole and just too short, lines that change.
  for (const ModeCase& mode : kModes) {
    CompareBand(mode, Page::kTypeset, 640, 70, 0, 640, false, 0);
    CompareBand(mode, Page::kTypeset, 411, 48, 13, 390, true, 1);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(FastLineRoutines, SameOnStretchesOfOneColour) {
  // Strokes and flat fills between white runs are made as runs of one
  // colour: every run length around the shortest such run, runs meeting
  // other colours and white, whole and cut by the span.
  for (const ModeCase& mode : kModes) {
    CompareBand(mode, Page::kFills, 200, 60, 0, 200, false, 0);
    CompareBand(mode, Page::kFills, 157, 40, 5, 140, true, 0);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(FastLineRoutines, SameWhenLinesRepeat) {
  // A line of the same pixels as the one before keeps its conversion; the
  // comparison covers exactly the span, so pixels just inside it count and
  // pixels outside it do not.
  for (const ModeCase& mode : kModes) {
    CompareBand(mode, Page::kRepeats, 150, 40, 0, 150, false, 0);
    CompareBand(mode, Page::kRepeats, 150, 40, 1, 148, false, 2);
    CompareBand(mode, Page::kRepeats, 77, 25, 0, 76, true, 0);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(FastLineRoutines, SameWhenConvertedWhiteCarriesInk) {
  // The routines start from an inkless white and convert white only after
  // another colour: leading white lines, white starts of lines in both
  // directions, white after ink.
  for (const ModeCase& mode : kModes) {
    for (Page e : {Page::kText, Page::kWhite, Page::kBlackEdge, Page::kRamps}) {
      CompareBand(mode, e, 77, 19, 2, 70, true, 0);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(FastLineRoutines, SameWhenWhiteRunsStartOnABlockAfterInkedLines) {
  // Blocks of sixteen white pixels are left unconverted when white takes no
  // ink, so their records still hold what the line before put there: every
  // line of ink, then lines whose white runs start on a block of sixteen
  // (and at the line's ends).
  const ModeCase& mode = kModes[0];
  for (const int nInk : {16, 32, 48}) {
    Job a(mode.wPrintMode, mode.nScreenMode, 0, 96, 6, false);
    Job b(mode.wPrintMode, mode.nScreenMode, 0, 96, 6, false);
    Band band(Page::kWhite, 96, 6, 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 96; ++x) {
        const bool bInk = y % 2 == 0 || (x >= nInk - 16 && x < nInk);
        uint8_t* q = &band.aPixels[static_cast<size_t>(y * band.band.nStride + 3 * x)];
        q[0] = bInk ? 20 : 255;
        q[1] = bInk ? 40 : 255;
        q[2] = bInk ? 60 : 255;
      }
    for (int y = 0; y < 6; y += 2) {
      const int r1 = DiffuseLine(a.pCtx, y, 96, &band.band, 2, 0, 96);
      const int r2 = DiffuseLineReference(b.pCtx, y, 96, &band.band, 2, 0, 96);
      EXPECT_EQ(r1, r2);
      ExpectSameState(a, b, "ink to " + std::to_string(nInk) + ", line " + std::to_string(y));
    }
  }
}

TEST(FastLineRoutines, SameAcrossJobsThatChangeTheColourTables) {
  // The fast routines remember converted colours between calls; a job with
  // other tables, or the same job after its tables change, must not see the
  // old results.
  const ModeCase& mode = kModes[0];
  for (int nPass = 0; nPass < 3; ++nPass) {
    Job a(mode.wPrintMode, mode.nScreenMode, 0, 120, 16, nPass == 1);
    Job b(mode.wPrintMode, mode.nScreenMode, 0, 120, 16, nPass == 1);
    if (nPass == 2) {
      a.aTone[2 * 256 + 100] = b.aTone[2 * 256 + 100] = 30;
      a.aCurves[50] = b.aCurves[50] = 900;
    }
    Band band(Page::kPhoto, 120, 16, 0);
    const int r1 = DiffuseLine(a.pCtx, 0, 120, &band.band, 16, 0, 120);
    const int r2 = DiffuseLineReference(b.pCtx, 0, 120, &band.band, 16, 0, 120);
    EXPECT_EQ(r1, r2);
    ExpectSameState(a, b, "pass " + std::to_string(nPass));
  }
}

}  // namespace

namespace {

TEST(FastLineRoutines, SameWhenTheLineWidthOfADotDiffersFromTheRoutines) {
  // A context whose line takes 2-bit dots, four a byte, with the 1-bit
  // pixel routines: the routines shift by their own width, the line flushes
  // by its own; the fast road must give the same bytes (by leaving such a
  // context to the plain routine).
  Job a(0x0300, 2, 0, 120, 16, false);
  Job b(0x0300, 2, 0, 120, 16, false);
  for (Job* p : {&a, &b}) {
    p->pCtx->nBitsPerDot = 2;
    p->pCtx->nDotsPerByte = 4;
  }
  Band band(Page::kPhoto, 120, 16, 0);
  const int r1 = DiffuseLine(a.pCtx, 0, 120, &band.band, 16, 3, 110);
  const int r2 = DiffuseLineReference(b.pCtx, 0, 120, &band.band, 16, 3, 110);
  EXPECT_EQ(r1, r2);
  ExpectSameState(a, b, "binary routine, 2-bit line");
}

TEST(FastLineRoutines, SameWhenTheRowsHoldErrorsNoDotLeaves) {
  // Rows the thresholds cannot have made (a value past the error bound, in
  // the first block of sixteen dots, a later one, or the last dots) are left
  // to the plain routine, whose sums wrap as stored.
  for (bool bAvx2 : {false, true}) {
    diffusion_lanes::UseAvx2Lanes(bAvx2);
    if (bAvx2 && !diffusion_lanes::Avx2LanesInUse()) break;
    for (int nDot : {3, 40, 108}) {
      for (int16_t nValue : {int16_t{30000}, int16_t{-30000}, int16_t{4096}}) {
        Job a(0x2300, 2, 0, 120, 16, false);
        Job b(0x2300, 2, 0, 120, 16, false);
        Band band(Page::kPhoto, 120, 16, 0);
        for (Job* j : {&a, &b})
          for (int s = 0; s < 3; ++s) j->aRow[1][static_cast<size_t>(3 * (nDot + 2) + s)] = nValue;
        const int r1 = DiffuseLine(a.pCtx, 0, 120, &band.band, 16, 0, 110);
        const int r2 = DiffuseLineReference(b.pCtx, 0, 120, &band.band, 16, 0, 110);
        const std::string where = std::string(bAvx2 ? "AVX2" : "SSE2") + ", dot " +
                                  std::to_string(nDot) + ", value " + std::to_string(nValue);
        EXPECT_EQ(r1, r2) << where;
        ExpectSameState(a, b, where);
      }
    }
  }
  diffusion_lanes::UseAvx2Lanes(true);
}

}  // namespace

// The band memory's set-up and release (filter/driver/band_memory.h, whose
// tone-table size clashes with the colour stage's one included above).
int AllocBandWorkMemory(int nFamily, PageInfo* pPage);
void FreeBandWorkMemory();

namespace {

// The fast routines keep their working copy of the rows from one call to
// the next on the same rows and span.  Here the calls of the fast job
// follow one another with nothing between them but what a step does, and
// what each call leaves is compared afterwards with the plain job's.

// What a job leaves after a call: the result, the output area, the rows
// (read through the context, wherever they are) and the state, pointers as
// offsets into their rows.
struct Snapshot {
  int nResult = 0;
  std::vector<uint8_t> aOut;
  std::vector<int16_t> aRows;
  std::vector<long> aState;
};

Snapshot TakeSnapshot(const Job& job, int nResult) {
  const PrintContext& ctx = *job.pCtx;
  Snapshot s;
  s.nResult = nResult;
  s.aOut.assign(ctx.pHalftoneOut, ctx.pHalftoneOut + kHalftoneOutBytes);
  const size_t nEntries = static_cast<size_t>(ErrorRowEntries(job.pCtx));
  const int16_t* apRow[4] = {ctx.pErrorK, ctx.pErrorC, ctx.pErrorM, ctx.pErrorY};
  for (const int16_t* pRow : apRow) s.aRows.insert(s.aRows.end(), pRow, pRow + nEntries);
  const HalftoneState& st = job.state;
  s.aState = {ctx.nLineCount, ctx.nDarkness, st.nNoisePos1, st.nNoisePos2, st.nLinePhase,
              st.anRowOffset[0], st.anRowOffset[1], st.anRowOffset[2]};
  for (int p = 0; p < 4; ++p) {
    const HalftonePlane& u = st.aPlane[p];
    s.aState.insert(s.aState.end(), {u.nInput, u.nOutByte, u.nWork});
    if (u.pRowCur != nullptr)
      s.aState.insert(s.aState.end(), {u.pRowCur - apRow[p], u.pRowPrev - apRow[p],
                                       u.pRowPrev2 - apRow[p]});
  }
  return s;
}

void ExpectSameSnapshot(const Snapshot& a, const Snapshot& b, const std::string& where) {
  EXPECT_EQ(a.nResult, b.nResult) << where;
  EXPECT_EQ(FirstDifference(a.aOut, b.aOut), -1) << where << ": output area";
  EXPECT_EQ(FirstDifference(a.aRows, b.aRows), -1) << where << ": error rows";
  EXPECT_EQ(FirstDifference(a.aState, b.aState), -1) << where << ": state";
}

// One step of a sequence: a call of the job's line routine (the plain form
// in the plain job), a call of the plain routine in both jobs, the rows
// seeded again, an error stored into the rows by hand (at a dot of the
// span, every plane and sub-row), or every threshold raised.
enum class Act { kLine, kPlain, kSeed, kStore, kThresholds };
struct Step {
  Act eAct;
  int nFirstLine, nLines, nFirst, nCount;
};

// Snapshots after every call of the sequence.
std::vector<Snapshot> RunSteps(Job& job, const Band& band, const std::vector<Step>& steps,
                               bool bFast) {
  const HalftoneLineFn pfnLine = job.pCtx->pfnHalftoneLine;
  const HalftoneLineFn pfnPlain = ReferenceOf(pfnLine);
  std::vector<Snapshot> snaps;
  for (const Step& s : steps) {
    switch (s.eAct) {
      case Act::kSeed:
        InitErrorRows(job.pCtx, band.band.nWidth * job.pCtx->nDotRepeat);
        continue;
      case Act::kStore: {
        int16_t* apRow[4] = {job.pCtx->pErrorK, job.pCtx->pErrorC, job.pCtx->pErrorM,
                             job.pCtx->pErrorY};
        const int x = (s.nFirst + s.nCount / 2) * job.pCtx->nDotRepeat;
        for (int p = 0; p < 4; ++p)
          for (int e = 0; e < 3; ++e) apRow[p][3 * (x + 2) + e] = static_cast<int16_t>(300 + p);
        NoteErrorRowsChanged();
        continue;
      }
      case Act::kThresholds:
        for (HalftonePlane& plane : job.state.aPlane)
          for (int16_t* pT : {&plane.nThresh1, &plane.nThresh2, &plane.nThresh3,
                              &plane.nThreshWhite})
            *pT = static_cast<int16_t>(*pT + 30);
        continue;
      case Act::kLine:
      case Act::kPlain:
        break;
    }
    const HalftoneLineFn pfn = s.eAct == Act::kLine && bFast ? pfnLine : pfnPlain;
    std::memset(job.aOut.data(), 0, job.aOut.size());
    const int r = pfn(job.pCtx, s.nFirstLine, band.band.nWidth, &band.band, s.nLines, s.nFirst,
                      s.nCount);
    snaps.push_back(TakeSnapshot(job, r));
  }
  return snaps;
}

void CompareSteps(const ModeCase& mode, Page ePage, const std::vector<Step>& steps, int nWidth,
                  int nLines, const char* pszForm) {
  Job a(mode.wPrintMode, mode.nScreenMode, mode.nMediaState, nWidth, nLines, false);
  Job b(mode.wPrintMode, mode.nScreenMode, mode.nMediaState, nWidth, nLines, false);
  Band band(ePage, nWidth, nLines, 0);
  const std::vector<Snapshot> fast = RunSteps(a, band, steps, true);
  const std::vector<Snapshot> plain = RunSteps(b, band, steps, false);
  ASSERT_EQ(fast.size(), plain.size());
  for (size_t i = 0; i < fast.size(); ++i) {
    ExpectSameSnapshot(fast[i], plain[i], std::string(mode.pszName) + ", " + PageName(ePage) +
                                              ", " + pszForm + ", call " + std::to_string(i));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(FastLineRoutines, SameWhenCallsFollowOneAnotherAndTheRowsChangeBetween) {
  constexpr int kWidth = 203;
  for (const ModeCase& mode : kModes) {
    if (mode.nScreenMode != 2) continue;
    // Chunks of the mode's size; a shorter one turns the serpentine round.
    const int c = (mode.wPrintMode & 0x0F00) == 0x0500 ? 4 : 16;
    const int nLines = 6 * c;
    const int A0 = 0, A = kWidth - 6;  // the band's span
    const std::vector<Step> steps = {
        {Act::kLine, 0, c, A0, A},
        {Act::kLine, c, c, A0, A},  // the rows as the last call left them
        {Act::kLine, 2 * c, c - 1, A0, A},
        {Act::kPlain, 3 * c, c, A0, A},  // the rows written past the copy
        {Act::kLine, 4 * c, c, A0, A},
        {Act::kLine, 5 * c, c, A0, A},
        {Act::kSeed, 0, 0, 0, 0},  // the rows seeded again
        {Act::kLine, 0, c, A0, A},
        {Act::kLine, c, c, 3, A},       // the span moved
        {Act::kLine, 2 * c, c, 3, A - 3},  // and narrower
        {Act::kLine, 3 * c, c, A0, A},  // the first span again
        {Act::kStore, 0, 0, A0, A},     // an error stored by hand
        {Act::kLine, 4 * c, c, A0, A},
        {Act::kThresholds, 0, 0, 0, 0},  // other thresholds, same rows
        {Act::kLine, 5 * c, c, A0, A},
        {Act::kLine, 0, c - 3, A0, A},
    };
    for (Page e : {Page::kPhoto, Page::kText, Page::kLetters, Page::kTypeset, Page::kBlackEdge}) {
      diffusion_lanes::UseAvx2Lanes(false);
      CompareSteps(mode, e, steps, kWidth, nLines, "SSE2");
      diffusion_lanes::UseAvx2Lanes(true);
      if (diffusion_lanes::Avx2LanesInUse()) CompareSteps(mode, e, steps, kWidth, nLines, "AVX2");
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(FastLineRoutines, SameWhenTheBandMemoryGivesRowsOutAgain) {
  // Jobs one after another, each with rows from the band memory (cleared,
  // and mostly where the last job's were), seeded only in the first: a
  // job's first call must start from its own cleared rows, not from the
  // copy of the last job's.
  const ModeCase& mode = kModes[0];
  constexpr int kWidth = 160, kLines = 48, kJobs = 3;
  Job a(mode.wPrintMode, mode.nScreenMode, mode.nMediaState, kWidth, kLines, false);
  Job b(mode.wPrintMode, mode.nScreenMode, mode.nMediaState, kWidth, kLines, false);
  Band band(Page::kText, kWidth, kLines, 0);
  BandBuffer record{};
  PageInfo page{};
  page.pContext = a.pCtx;
  page.pBand = &record;
  std::vector<Snapshot> fast;
  std::vector<const int16_t*> apFirstRow;
  for (int nJob = 0; nJob < kJobs; ++nJob) {
    // Only the rows are taken from the block; the job keeps its own tables.
    const PrintContext saved = *a.pCtx;
    ASSERT_EQ(AllocBandWorkMemory(6, &page), 0);
    int16_t* const apRow[4] = {a.pCtx->pErrorC, a.pCtx->pErrorM, a.pCtx->pErrorY,
                               a.pCtx->pErrorK};
    *a.pCtx = saved;
    a.pCtx->pErrorC = apRow[0];
    a.pCtx->pErrorM = apRow[1];
    a.pCtx->pErrorY = apRow[2];
    a.pCtx->pErrorK = apRow[3];
    apFirstRow.push_back(apRow[0]);
    if (nJob == 0) InitErrorRows(a.pCtx, kWidth);
    for (int nRow = 0; nRow < kLines; nRow += 16) {
      std::memset(a.aOut.data(), 0, a.aOut.size());
      const int r = DiffuseLine(a.pCtx, nRow, kWidth, &band.band, 16, 0, kWidth);
      fast.push_back(TakeSnapshot(a, r));
    }
    const PrintContext kept = *a.pCtx;
    FreeBandWorkMemory();
    *a.pCtx = kept;
  }
  size_t nSnap = 0;
  for (int nJob = 0; nJob < kJobs; ++nJob) {
    for (auto& row : b.aRow) std::fill(row.begin(), row.end(), int16_t{0});
    if (nJob == 0) InitErrorRows(b.pCtx, kWidth);
    for (int nRow = 0; nRow < kLines; nRow += 16) {
      std::memset(b.aOut.data(), 0, b.aOut.size());
      const int r = DiffuseLineReference(b.pCtx, nRow, kWidth, &band.band, 16, 0, kWidth);
      ExpectSameSnapshot(fast[nSnap++], TakeSnapshot(b, r),
                         "job " + std::to_string(nJob) + ", line " + std::to_string(nRow));
      if (::testing::Test::HasFailure()) return;
    }
  }
  // (Under the address sanitizer freed memory is not given out again at
  // once: the jobs' rows are then all at other addresses.)
  RecordProperty("RowsAtTheSameAddress", apFirstRow[1] == apFirstRow[0] ||
                                             apFirstRow[2] == apFirstRow[1] ? "yes" : "no");
}

}  // namespace
