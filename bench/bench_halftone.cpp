// The halftone line routines on a 600-dpi A4-wide band of photo-like
// pixels (smooth gradients with noise, so the conversion cache rarely
// helps), with the built-in colour tables, in their fast form and in the
// plain dot-by-dot form they are tested against.  Each iteration is the
// next chunk of a 512-line band, so the fast routines' colour memory meets
// new colours as it would on a page.  Reported per input pixel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "filter/color/ink_curves.h"
#include "filter/color/tone_table.h"
#include "filter/device/print_context.h"
#include "filter/driver/band_buffer.h"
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

  HalftoneJob(uint16_t wPrintMode, uint8_t nScreenMode, int16_t nMediaState, int nLines) {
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

    // Photo-like: slow colour waves plus sensor noise.
    std::mt19937 rng(7);
    aPixels.resize(static_cast<size_t>(kWidth) * nLines * 3);
    for (int y = 0; y < nLines; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) {
          const double f = 128.0 + 110.0 * std::sin(x / (300.0 + 70.0 * c) + y / 40.0 + c);
          int v = static_cast<int>(f) + static_cast<int>(rng() % 9) - 4;
          v = v < 0 ? 0 : (v > 255 ? 255 : v);
          aPixels[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3 +
                  static_cast<size_t>(c)] = static_cast<uint8_t>(v);
        }
    band.nWidth = kWidth;
    band.nLines = nLines;
    band.nPixels = kWidth * nLines;
    band.pData = band.pLine = aPixels.data();
    band.nStride = kWidth * 3;
    band.nFormat = kBandFormatRgb;
  }
  ~HalftoneJob() { std::free(pCtx); }
  HalftoneJob(const HalftoneJob&) = delete;
  HalftoneJob& operator=(const HalftoneJob&) = delete;
};

// One chunk of the band driver per iteration: 16 lines, 4 for the double
// routines.
void BenchLine(benchmark::State& state, uint16_t wPrintMode, uint8_t nScreenMode,
               int16_t nMediaState, int nLines, bool bPlain) {
  HalftoneJob job(wPrintMode, nScreenMode, nMediaState, kBandLines);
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
