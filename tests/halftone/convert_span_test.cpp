// The fast line routines' whole-span conversion against the pixel-by-pixel
// conversion: every record of every line, on lines built to reach each of
// its roads (runs of one colour in whole and broken blocks of sixteen,
// blocks of two colours and of three, colours that come back, more colours
// than the memory holds, line ends inside a block, lines longer than one
// span), in every screening and colour mode it serves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/color/ink_curves.h"
#include "filter/device/print_context.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/line_common.h"
#include "filter/halftone/line_convert.h"
#include "tests/halftone/halftone_rig.h"

namespace {

// A job with the built-in Natural tables behind tone tables that move
// every sample, optionally with a white node that carries ink.
struct SpanJob {
  PrintContext* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  HalftoneState state{};
  std::vector<uint8_t> aTone = std::vector<uint8_t>(kToneTableBytes, 0);
  std::vector<int16_t> aCurves = std::vector<int16_t>(4 * 1024 * 2 + 256, 0);
  std::vector<uint16_t> aLut;

  SpanJob(const SpanJob&) = delete;
  SpanJob& operator=(const SpanJob&) = delete;
  ~SpanJob() { std::free(pCtx); }

  SpanJob(bool bDither, int16_t nColorMode, int32_t nPlaneMode, bool bInkedWhite) {
    PrintContext& ctx = *pCtx;
    ctx.wPrintMode = nColorMode == 1 ? 0x5300 : 0x0300;
    ctx.nColorMode = nColorMode;
    ctx.nScreenMode = bDither ? 1 : 2;
    ctx.bColorMatchOn = 1;
    ctx.pHalftone = &state;
    state.nPlaneMode = nPlaneMode;
    for (int t = 0; t < kToneTableBytes; ++t) {
      const int v = t & 255;
      aTone[static_cast<size_t>(t)] = static_cast<uint8_t>(v < 245 ? v + (t >> 8) * 2 : v);
    }
    ctx.pToneTable = aTone.data();
    ctx.pInkCurve = aCurves.data();
    ctx.pInkCorrection = aCurves.data() + 4096;
    ctx.pGrayCurve = aCurves.data() + 8192;
    SetDefaultColorTables(pCtx, 1);
    MakeInkCurves(pCtx);
    if (bInkedWhite) UseInkedWhiteTable(pCtx, aLut);
  }
};

// What the line routines read of one pixel, made from the plain conversion:
// all eight values under diffusion (inputs 1 less, +1 on ink 0), the four
// inks under dither.
void ReferenceRecord(PrintContext* pCtx, const uint8_t* pRgb, bool bBlackOnly, bool bDither,
                     int16_t* pRecord) {
  int16_t anInk[4];
  ConvertInk(pCtx, pRgb, bBlackOnly, bDither, anInk);
  for (int p = 0; p < 4; ++p) {
    const int16_t nWhite = !bDither && anInk[p] == 0 ? 1 : 0;
    pRecord[p] = static_cast<int16_t>(anInk[p] + nWhite - (bDither ? 0 : 1));
    pRecord[4 + p] = static_cast<int16_t>(ErrorFloorTable[static_cast<size_t>(anInk[p])] + nWhite);
  }
}

using Line = std::vector<uint8_t>;

void Put(Line* pLine, uint8_t r, uint8_t g, uint8_t b, int nCount) {
  for (int i = 0; i < nCount; ++i) pLine->insert(pLine->end(), {r, g, b});
}

// Lines that reach every road of the conversion.
std::vector<std::pair<std::string, Line>> Lines() {
  std::vector<std::pair<std::string, Line>> lines;
  std::mt19937 rng(5);
  auto random = [&](int nPixels, int nRange) {
    Line l;
    for (int i = 0; i < nPixels; ++i)
      Put(&l, static_cast<uint8_t>(rng() % nRange), static_cast<uint8_t>(rng() % nRange),
          static_cast<uint8_t>(255 - rng() % nRange), 1);
    return l;
  };
  {
    // Runs of every length around the block size, starting anywhere in a
    // block, of colours that come back (white among them).
    Line l;
    const uint8_t aColour[4][3] = {{255, 255, 255}, {200, 40, 90}, {0, 0, 0}, {200, 40, 91}};
    int k = 0;
    for (int n : {16, 15, 17, 1, 31, 32, 33, 48, 3, 64, 16, 16, 5, 47, 16}) {
      const uint8_t* c = aColour[k++ % 4];
      Put(&l, c[0], c[1], c[2], n);
    }
    lines.emplace_back("runs", l);
  }
  {
    // Blocks of one colour but for a single byte, at every byte of the
    // block; between them whole blocks of the same colour.
    Line l;
    for (int nByte = 0; nByte < 48; ++nByte) {
      Put(&l, 120, 130, 140, 16);
      Line block;
      Put(&block, 120, 130, 140, 16);
      block[static_cast<size_t>(nByte)] = static_cast<uint8_t>(block[static_cast<size_t>(nByte)] + 1);
      l.insert(l.end(), block.begin(), block.end());
    }
    lines.emplace_back("one byte off", l);
  }
  {
    // Whole blocks whose colour changes from block to block and back.
    Line l;
    for (int i = 0; i < 40; ++i) Put(&l, static_cast<uint8_t>(i % 3 * 60), 90, static_cast<uint8_t>(i % 5 * 50), 16);
    lines.emplace_back("block colours", l);
  }
  lines.emplace_back("many colours", random(70000, 256));
  {
    // Every grey, with the colours beside each one (dither prints greys
    // as equal amounts).
    Line l;
    for (int v = 0; v < 256; ++v) {
      const uint8_t g = static_cast<uint8_t>(v);
      Put(&l, g, g, g, 1);
      Put(&l, g, static_cast<uint8_t>(v ^ 1), g, 1);
      Put(&l, static_cast<uint8_t>(v ^ 16), g, g, 1);
    }
    lines.emplace_back("greys", l);
  }
  lines.emplace_back("few colours", random(4999, 3));
  {
    // Noise with runs of its own colours, ending inside a block.
    Line l = random(203, 256);
    Put(&l, l[0], l[1], l[2], 40);
    Line t = random(77, 8);
    l.insert(l.end(), t.begin(), t.end());
    lines.emplace_back("noise and runs", l);
  }
  {
    // Type on paper: runs of every length from 1 to 40 starting at every
    // pixel of a block, of two colours and of three (the third sharing
    // bytes with the other two, so a pixel can match byte by byte without
    // being either), each line ending at another pixel of its last block.
    struct Colours {
      const char* pszName;
      int nCount;
      uint8_t aab[3][3];
    };
    const Colours kSets[] = {
        {"black on white", 2, {{255, 255, 255}, {0, 0, 0}}},
        {"red on white", 2, {{255, 255, 255}, {200, 30, 40}}},
        {"blue on yellow", 2, {{250, 240, 10}, {20, 30, 160}}},
        {"black and magenta on white", 3, {{255, 255, 255}, {0, 0, 0}, {255, 0, 255}}},
        {"black and yellow on white", 3, {{255, 255, 255}, {0, 0, 0}, {255, 255, 0}}},
        {"black and cyan on white", 3, {{255, 255, 255}, {0, 0, 0}, {0, 255, 255}}},
    };
    for (const Colours& set : kSets) {
      for (int nRun = 1; nRun <= 40; ++nRun) {
        Line l;
        int k = 1;
        for (int nOffset = 0; nOffset < 16; ++nOffset) {
          const uint8_t* c = set.aab[0];
          Put(&l, c[0], c[1], c[2], nOffset);
          c = set.aab[k];
          Put(&l, c[0], c[1], c[2], nRun);
          k = k % (set.nCount - 1) + 1;
          c = set.aab[0];
          Put(&l, c[0], c[1], c[2], 16 - nOffset + nRun % 3);
          if (set.nCount == 3 && nOffset % 4 == 3) {
            // A run of the third colour right after the second's.
            Put(&l, set.aab[1][0], set.aab[1][1], set.aab[1][2], nRun);
            Put(&l, set.aab[2][0], set.aab[2][1], set.aab[2][2], 1 + nOffset % 5);
          }
        }
        // The last pixels: a run cut at a pixel of the last block.
        const uint8_t* c = set.aab[1];
        Put(&l, c[0], c[1], c[2], 1 + nRun % 16);
        l.resize(l.size() - 3 * static_cast<size_t>(nRun % 2));
        lines.emplace_back(std::string(set.pszName) + ", runs of " + std::to_string(nRun), l);
      }
    }
    // Strokes and gaps as a page of type has them, rows after rows.
    for (int nRow = 0; nRow < 6; ++nRow) {
      Line l;
      while (l.size() < 3 * 2000) {
        Put(&l, 255, 255, 255, static_cast<int>(8 + rng() % 16));
        Put(&l, 0, 0, 0, static_cast<int>(1 + rng() % 12));
      }
      l.resize(3 * static_cast<size_t>(1990 + nRow));
      lines.emplace_back("type, row " + std::to_string(nRow), l);
    }
  }
  for (int n : {1, 2, 15, 17}) lines.emplace_back("short " + std::to_string(n), random(n, 256));
  {
    // Longer than one span: the conversion takes it in pieces.
    Line l = random(kSpanMaxPixels + 37, 64);
    Put(&l, 255, 255, 255, 21);
    lines.emplace_back("longer than a span", l);
  }
  return lines;
}

// Every form of the conversion (pixel by pixel, the vector form with the
// memory, the vector form for whole spans) against the plain one.
TEST(ConvertSpan, EveryRecordAsThePixelConversionGivesIt) {
  struct Mode {
    const char* pszName;
    bool bDither;
    int16_t nColorMode;
    int32_t nPlaneMode;
    bool bInkedWhite;
    int16_t nInkLimit;   // 0: the curves' own
    bool bToneIdentity;  // tone tables that change nothing
    bool bScrambled;     // a lookup table of unrelated nodes (greys not neutral)
  };
  const Mode kModes[] = {
      {"diffusion", false, 2, kPlaneModeColor, false, 0, false, false},
      {"dither", true, 2, kPlaneModeColor, false, 0, false, false},
      {"diffusion, inked white", false, 2, kPlaneModeColor, true, 0, false, false},
      {"dither, inked white", true, 2, kPlaneModeColor, true, 0, false, false},
      {"diffusion, low ink limit, plain tones", false, 2, kPlaneModeColor, false, 700, true, false},
      {"dither, low ink limit, plain tones", true, 2, kPlaneModeColor, false, 700, true, false},
      {"diffusion, scrambled table, plain tones", false, 2, kPlaneModeColor, false, 0, true, true},
      {"dither, scrambled table, plain tones", true, 2, kPlaneModeColor, false, 0, true, true},
      {"monochrome through the colour tables", false, 1, kPlaneModeMonoColor, false, 0, false, false},
      {"monochrome dither, black only", true, 1, kPlaneModeBlackOnly, false, 0, false, false},
  };
  struct Form {
    const char* pszName;
    SpanForm form;
  };
  const Form kForms[] = {{"plain", SpanForm::kPlain},
                         {"vector", SpanForm::kVector},
                         {"vector, whole spans", SpanForm::kVectorWhole}};
  const auto lines = Lines();
  for (const Form& form : kForms) {
    if (form.form != SpanForm::kPlain && !SpanVectorFormPresent()) break;
    UseSpanForm(form.form);
    for (const Mode& mode : kModes) {
      SpanJob job(mode.bDither, mode.nColorMode, mode.nPlaneMode, mode.bInkedWhite);
      SpanJob ref(mode.bDither, mode.nColorMode, mode.nPlaneMode, mode.bInkedWhite);
      for (SpanJob* j : {&job, &ref}) {
        if (mode.nInkLimit != 0) j->pCtx->nInkLimit = mode.nInkLimit;
        if (mode.bToneIdentity)
          for (int t = 0; t < kToneTableBytes; ++t) j->aTone[static_cast<size_t>(t)] = static_cast<uint8_t>(t);
        if (mode.bScrambled) {
          j->aLut.resize(kLutValues);
          for (size_t i = 0; i < kLutValues; ++i) j->aLut[i] = static_cast<uint16_t>(Hash(static_cast<uint32_t>(i)) % 1024);
          j->pCtx->pColorLut = j->aLut.data();
        }
      }
      const bool bBlackOnly = mode.nPlaneMode == kPlaneModeBlackOnly;
      SpanConverter* pConv = SharedSpanConverter();
      // Twice over, so the second round meets the colours the first left.
      for (int nRound = 0; nRound < 2; ++nRound) {
        for (const auto& [name, line] : lines) {
          const int32_t nPixels = static_cast<int32_t>(line.size() / 3);
          // One record of room after the line, which must stay as it is.
          std::vector<int16_t> aGot(static_cast<size_t>(nPixels + 1) * 8 + 8, 0x5A5A);
          int16_t* pGot = aGot.data() + (reinterpret_cast<uintptr_t>(aGot.data()) & 15 ? 4 : 0);
          BeginSpanConversion(pConv, job.pCtx, bBlackOnly, mode.bDither);
          ConvertSpan(pConv, line.data(), nPixels, pGot);
          EndSpanConversion(pConv);
          for (int32_t i = 0; i < nPixels; ++i) {
            int16_t anWant[8];
            ReferenceRecord(ref.pCtx, &line[static_cast<size_t>(i) * 3], bBlackOnly, mode.bDither,
                            anWant);
            ASSERT_EQ(std::memcmp(pGot + 8 * i, anWant, sizeof(int16_t) * (mode.bDither ? 4 : 8)), 0)
                << form.pszName << ", " << mode.pszName << ", " << name << ", round " << nRound
                << ", pixel " << i;
          }
          for (int v = 0; v < 8; ++v)
            ASSERT_EQ(pGot[8 * nPixels + v], 0x5A5A)
                << form.pszName << ", " << mode.pszName << ", " << name << ": past the line";
        }
      }
    }
  }
  UseSpanForm(SpanForm::kVector);
}

}  // namespace
