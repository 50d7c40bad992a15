// The halftone line routines on a 600-dpi A4-wide band of photo-like
// pixels (smooth gradients with noise, so the conversion cache rarely
// helps), with the built-in colour tables, in their fast form and in the
// plain dot-by-dot form they are tested against.  Each iteration is the
// next chunk of a 512-line band, so the fast routines' colour memory meets
// new colours as it would on a page.  Reported per input pixel.
//
// The Page_ benchmarks diffuse a band of lines of text instead (strokes on
// white paper, the case where most dots are inkless), or 512 lines from the
// middle of the PPM page that QV_BENCH_PAGE names (a pagegen page, a
// rendered tiger).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "filter/color/ink_curves.h"
#include "filter/color/tone_table.h"
#include "filter/device/band_buffer.h"
#include "filter/device/print_context.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/dither.h"
#include "filter/halftone/select.h"

namespace {

constexpr int kWidth = 4960;  // A4 across at 600 dpi
constexpr int kBandLines = 512;

HalftoneLineFn PlainOf(HalftoneLineFn pfn) {
  if (pfn == DiffuseLine) return DiffuseLineReference;
  if (pfn == DiffuseLineDouble) return DiffuseLineDoubleReference;
  if (pfn == DitherLine) return DitherLineReference;
  return pfn;
}

struct HalftoneJob {
  PrintContext* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  HalftoneState state{};
  std::vector<uint8_t> aTone = std::vector<uint8_t>(kToneTableBytes);
  std::vector<uint8_t> aCurves = std::vector<uint8_t>(kCurveBufferBytes);
  std::vector<uint8_t> aOut = std::vector<uint8_t>(kHalftoneOutBytes);
  std::vector<int16_t> aRows[4];
  std::vector<uint8_t> aPixels;
  BandBuffer band{};

  // Pixels: photo-like waves (nKind 0), lines of text (1), or the middle of
  // the page in QV_BENCH_PAGE (2; bLoaded says whether it could be read).
  HalftoneJob(uint16_t wPrintMode, uint8_t nScreenMode, int16_t nMediaState, int nLines,
              int nKind = 0) {
    PrintContext& ctx = *pCtx;
    ctx.wPrintMode = wPrintMode;
    ctx.nScreenMode = nScreenMode;
    ctx.nMediaState = nMediaState;
    ctx.nPaperSize = 9;
    ctx.nColorMode = 2;
    ctx.nDpi = 600;
    ctx.nPrintWidthDots = kWidth;
    ctx.bColorMatchOn = 1;
    ctx.pHalftone = &state;
    ctx.pHalftoneOut = aOut.data();
    ctx.pToneTable = aTone.data();
    MakeToneTable(pCtx);
    ctx.pCurveBuffer = aCurves.data();
    ctx.pInkCurve = reinterpret_cast<int16_t*>(aCurves.data());
    ctx.pInkCorrection = reinterpret_cast<int16_t*>(aCurves.data() + 8192);
    ctx.pGrayCurve = reinterpret_cast<int16_t*>(aCurves.data() + 16384);
    SelectHalftone(pCtx);
    SetDefaultColorTables(pCtx, 1);
    MakeInkCurves(pCtx);
    for (auto& row : aRows) row.assign(static_cast<size_t>(ErrorRowEntries(pCtx)), 0);
    ctx.pErrorC = aRows[0].data();
    ctx.pErrorM = aRows[1].data();
    ctx.pErrorY = aRows[2].data();
    ctx.pErrorK = aRows[3].data();
    if (nScreenMode != 1) InitErrorRows(pCtx, kWidth * ctx.nDotRepeat);

    aPixels.resize(static_cast<size_t>(kWidth) * nLines * 3);
    if (nKind == 2) {
      bLoaded = LoadPage(nLines);
    } else if (nKind == 1) {
      // Text: rows of strokes 6 to 11 pixels wide with gaps of 10 to 60,
      // white paper between the rows and in the margins.
      std::mt19937 rng(11);
      std::memset(aPixels.data(), 255, aPixels.size());
      for (int y = 0; y < nLines; ++y) {
        if (y % 100 >= 70) continue;
        for (int x = 300; x < kWidth - 300;) {
          const int nInk = 6 + static_cast<int>(rng() % 6);
          for (int i = 0; i < nInk && x < kWidth - 300; ++i, ++x)
            if (rng() % 8 != 0)
              std::memset(&aPixels[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3],
                          20, 3);
          x += 10 + static_cast<int>(rng() % 50);
        }
      }
    } else {
      // Photo-like: slow colour waves plus sensor noise.
      std::mt19937 rng(7);
      for (int y = 0; y < nLines; ++y)
        for (int x = 0; x < kWidth; ++x)
          for (int c = 0; c < 3; ++c) {
            const double f = 128.0 + 110.0 * std::sin(x / (300.0 + 70.0 * c) + y / 40.0 + c);
            int v = static_cast<int>(f) + static_cast<int>(rng() % 9) - 4;
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            aPixels[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3 +
                    static_cast<size_t>(c)] = static_cast<uint8_t>(v);
          }
    }
    band.nWidth = kWidth;
    band.nLines = nLines;
    band.nPixels = kWidth * nLines;
    band.pData = band.pLine = aPixels.data();
    band.nStride = kWidth * 3;
    band.nFormat = kBandFormatRgb;
  }
  ~HalftoneJob() { std::free(pCtx); }

  // nLines lines from the middle of a P6 page kWidth pixels wide (narrower
  // pages are padded with white).
  bool LoadPage(int nLines) {
    std::memset(aPixels.data(), 255, aPixels.size());
    const char* pszPath = std::getenv("QV_BENCH_PAGE");
    if (pszPath == nullptr) return false;
    FILE* f = std::fopen(pszPath, "rb");
    if (f == nullptr) return false;
    int nWidth = 0, nHeight = 0, nMax = 0;
    char szMagic[3] = {};
    // A comment line after the magic (as some renderers write) is skipped.
    bool bOk = std::fscanf(f, "%2s", szMagic) == 1 && std::strcmp(szMagic, "P6") == 0;
    int c = std::fgetc(f);
    while (bOk && (c == ' ' || c == '\n' || c == '#')) {
      if (c == '#')
        while (c != '\n' && c != EOF) c = std::fgetc(f);
      c = std::fgetc(f);
    }
    if (bOk) std::ungetc(c, f);
    bOk = bOk && std::fscanf(f, "%d %d %d", &nWidth, &nHeight, &nMax) == 3 && nMax == 255 &&
          nWidth > 0 && nWidth <= kWidth && nHeight > 0 && std::fgetc(f) != EOF;
    const int nFirst = nHeight > nLines ? (nHeight - nLines) / 2 : 0;
    if (bOk) bOk = std::fseek(f, static_cast<long>(nFirst) * nWidth * 3, SEEK_CUR) == 0;
    for (int y = 0; bOk && y < nLines && nFirst + y < nHeight; ++y)
      bOk = std::fread(&aPixels[static_cast<size_t>(y) * kWidth * 3], 3,
                       static_cast<size_t>(nWidth), f) == static_cast<size_t>(nWidth);
    std::fclose(f);
    return bOk;
  }

  bool bLoaded = true;
  HalftoneJob(const HalftoneJob&) = delete;
  HalftoneJob& operator=(const HalftoneJob&) = delete;
};

// One chunk of the band driver per iteration: 16 lines, 4 for the double
// routines.
void BenchLine(benchmark::State& state, uint16_t wPrintMode, uint8_t nScreenMode,
               int16_t nMediaState, int nLines, bool bPlain, int nKind = 0) {
  HalftoneJob job(wPrintMode, nScreenMode, nMediaState, kBandLines, nKind);
  if (!job.bLoaded) {
    state.SkipWithError("QV_BENCH_PAGE names no readable P6 page at most 4960 pixels wide");
    return;
  }
  const HalftoneLineFn pfn = bPlain ? PlainOf(job.pCtx->pfnHalftoneLine) : job.pCtx->pfnHalftoneLine;
  int nRow = 0;
  for (auto _ : state) {
    const int r = pfn(job.pCtx, nRow, kWidth, &job.band, nLines, 0, kWidth);
    nRow = (nRow + nLines) % kBandLines;
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  const double fPixels = static_cast<double>(kWidth) * nLines;
  state.counters["ns_per_pixel"] = benchmark::Counter(
      fPixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BenchLine, DiffuseLine_Binary_0x0300, 0x0300, 2, 0, 16, false);
BENCHMARK_CAPTURE(BenchLine, DiffuseLine_Levels_0x2300, 0x2300, 2, 0, 16, false);
BENCHMARK_CAPTURE(BenchLine, DiffuseLineDouble_Levels_0x2508, 0x2508, 2, 3, 4, false);
BENCHMARK_CAPTURE(BenchLine, DiffuseLineDouble_LevelsWide_0x2500, 0x2500, 2, 0, 4, false);
BENCHMARK_CAPTURE(BenchLine, DitherLine_0x0300, 0x0300, 1, 0, 16, false);
BENCHMARK_CAPTURE(BenchLine, Plain_DiffuseLine_Binary_0x0300, 0x0300, 2, 0, 16, true);
BENCHMARK_CAPTURE(BenchLine, Plain_DiffuseLine_Levels_0x2300, 0x2300, 2, 0, 16, true);
BENCHMARK_CAPTURE(BenchLine, Plain_DiffuseLineDouble_Levels_0x2508, 0x2508, 2, 3, 4, true);
BENCHMARK_CAPTURE(BenchLine, Plain_DiffuseLineDouble_LevelsWide_0x2500, 0x2500, 2, 0, 4, true);
BENCHMARK_CAPTURE(BenchLine, Plain_DitherLine_0x0300, 0x0300, 1, 0, 16, true);
BENCHMARK_CAPTURE(BenchLine, Page_Text_DiffuseLine_Levels_0x2300, 0x2300, 2, 0, 16, false, 1);
BENCHMARK_CAPTURE(BenchLine, Page_Text_DiffuseLine_Binary_0x0300, 0x0300, 2, 0, 16, false, 1);
BENCHMARK_CAPTURE(BenchLine, Page_File_DiffuseLine_Levels_0x2300, 0x2300, 2, 0, 16, false, 2);
BENCHMARK_CAPTURE(BenchLine, Page_File_DiffuseLineDouble_Levels_0x2508, 0x2508, 2, 3, 4, false, 2);
