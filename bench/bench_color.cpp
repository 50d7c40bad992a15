// Colour conversion and ink processing per pixel, on photo-like pixels where
// every pixel differs from the one before (so no caching helps).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "filter/color/color_match.h"
#include "filter/color/convert_pixel.h"
#include "filter/color/ink_curves.h"
#include "filter/color/tone_table.h"
#include "filter/device/print_context.h"
#include "tests/color/color_fixture.h"

namespace {

constexpr int kPixels = 1 << 16;

// Smooth gradients with sensor-like noise: neighbouring pixels are close,
// yet no two in a row are equal.
std::vector<uint8_t> PhotoPixels() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kPixels) * 3);
  std::mt19937 rng(1);
  uint8_t anLast[3] = {0, 0, 0};
  for (int i = 0; i < kPixels; ++i) {
    const int x = i % 256;
    const int y = i / 256;
    const int base[3] = {x, (x + y) / 2, 255 - y};
    for (int c = 0; c < 3; ++c) {
      int v = base[c] + static_cast<int>(rng() % 9) - 4;
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      rgb[static_cast<size_t>(i) * 3 + static_cast<size_t>(c)] = static_cast<uint8_t>(v);
    }
    uint8_t* p = &rgb[static_cast<size_t>(i) * 3];
    if (p[0] == anLast[0] && p[1] == anLast[1] && p[2] == anLast[2]) {
      p[0] = static_cast<uint8_t>(p[0] ^ 1);
    }
    anLast[0] = p[0];
    anLast[1] = p[1];
    anLast[2] = p[2];
  }
  return rgb;
}

// The colour tests' job context, set up as the first band of a job does:
// Natural matching, 600 dpi, a little brightness and contrast.
struct BenchJob : ColorJob {
  explicit BenchJob(uint8_t nScreenMode) {
    pCtx->nScreenMode = nScreenMode;
    pCtx->nBrightness = 10;
    pCtx->nContrast = 5;
    UpdateColorTables(pCtx);
  }
};

void BM_ConvertPixel(benchmark::State& state) {
  const std::vector<uint8_t> rgb = PhotoPixels();
  BenchJob job(2);
  for (auto _ : state) {
    for (int i = 0; i < kPixels; ++i) {
      CmykValue conv;
      ConvertPixel(&rgb[static_cast<size_t>(i) * 3], &conv, job.pCtx);
      benchmark::DoNotOptimize(conv);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

template <void (*Ink)(const CmykValue*, CmykValue*, const PrintContext*)>
void BM_ConvertAndInk(benchmark::State& state) {
  const std::vector<uint8_t> rgb = PhotoPixels();
  BenchJob job(Ink == ApplyInkCurves ? 2 : 1);
  for (auto _ : state) {
    for (int i = 0; i < kPixels; ++i) {
      CmykValue conv;
      CmykValue ink;
      ConvertPixel(&rgb[static_cast<size_t>(i) * 3], &conv, job.pCtx);
      Ink(&conv, &ink, job.pCtx);
      benchmark::DoNotOptimize(ink);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

}  // namespace

// On a shared machine the fastest repetition is the steadiest figure.
double Fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_ConvertPixel)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ConvertAndInk<ApplyInkCurves>)
    ->Name("BM_ConvertPixel_ApplyInkCurves")
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ConvertAndInk<ApplyInkCurvesDither>)
    ->Name("BM_ConvertPixel_ApplyInkCurvesDither")
    ->ComputeStatistics("min", Fastest);
