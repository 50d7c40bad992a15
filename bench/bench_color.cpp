// Colour conversion and ink processing per pixel, on photo-like pixels where
// every pixel differs from the one before (so no caching helps), and the
// line routines' whole-span conversion with its colour memory over a page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "filter/color/color_match.h"
#include "filter/color/convert_pixel.h"
#include "filter/color/ink_curves.h"
#include "filter/color/tone_table.h"
#include "filter/device/print_context.h"
#include "filter/halftone/line_convert.h"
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

// A page of RGB lines: the P6 file named by QV_BENCH_PAGE, else a 4960 x
// 1024 band of the photo-like pixels above, row after row.
struct Page {
  int nWidth = 0;
  int nHeight = 0;
  std::vector<uint8_t> aPixels;
};

bool ReadPpm(const char* pszPath, Page* pPage) {
  FILE* pFile = std::fopen(pszPath, "rb");
  if (pFile == nullptr) return false;
  int anValue[3] = {0, 0, 0};
  bool bOk = std::fgetc(pFile) == 'P' && std::fgetc(pFile) == '6';
  for (int n = 0; bOk && n < 3;) {
    const int c = std::fgetc(pFile);
    if (c == '#') {
      while (std::fgetc(pFile) != '\n' && !std::feof(pFile)) {
      }
    } else if (c >= '0' && c <= '9') {
      anValue[n] = anValue[n] * 10 + (c - '0');
      bOk = anValue[n] < 100000;
    } else if (c == EOF) {
      bOk = false;
    } else if (anValue[n] > 0) {
      ++n;  // the single blank after the last value ends the header
    }
  }
  bOk = bOk && anValue[0] > 0 && anValue[0] <= kSpanMaxPixels && anValue[1] > 0 && anValue[2] == 255;
  if (bOk) {
    pPage->nWidth = anValue[0];
    pPage->nHeight = anValue[1];
    pPage->aPixels.resize(static_cast<size_t>(anValue[0]) * static_cast<size_t>(anValue[1]) * 3);
    bOk = std::fread(pPage->aPixels.data(), 1, pPage->aPixels.size(), pFile) == pPage->aPixels.size();
  }
  std::fclose(pFile);
  return bOk;
}

const Page& BenchPage() {
  static const Page page = [] {
    Page p;
    const char* pszPath = std::getenv("QV_BENCH_PAGE");
    if (pszPath != nullptr && ReadPpm(pszPath, &p)) return p;
    const std::vector<uint8_t> rgb = PhotoPixels();
    p.nWidth = 4960;
    p.nHeight = 1024;
    p.aPixels.resize(static_cast<size_t>(p.nWidth) * p.nHeight * 3);
    for (size_t i = 0; i < p.aPixels.size(); ++i) p.aPixels[i] = rgb[i % rgb.size()];
    return p;
  }();
  return page;
}

// The page converted as the fast line routines do it, 16 lines a call,
// with the colour memory empty at the page's start.
void BM_ConvertSpanPage(benchmark::State& state) {
  const bool bDither = state.range(0) != 0;
  const Page& page = BenchPage();
  BenchJob job(bDither ? 1 : 2);
  std::vector<int16_t> aRecord(static_cast<size_t>(page.nWidth) * 8 + 8);
  int16_t* pRecord = aRecord.data() + (reinterpret_cast<uintptr_t>(aRecord.data()) & 15 ? 4 : 0);
  SpanConverter* pConv = SharedSpanConverter();
  const size_t nStride = static_cast<size_t>(page.nWidth) * 3;
  for (auto _ : state) {
    pConv->tables.bValid = false;  // forget every colour
    for (int y = 0; y < page.nHeight; y += 16) {
      BeginSpanConversion(pConv, job.pCtx, false, bDither);
      for (int i = y; i < y + 16 && i < page.nHeight; ++i) {
        ConvertSpan(pConv, page.aPixels.data() + nStride * static_cast<size_t>(i), page.nWidth,
                    pRecord);
        benchmark::DoNotOptimize(pRecord[0]);
      }
      EndSpanConversion(pConv);
    }
  }
  state.SetItemsProcessed(state.iterations() * page.nWidth * page.nHeight);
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
BENCHMARK(BM_ConvertSpanPage)
    ->ArgName("dither")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
