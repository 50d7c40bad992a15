// Encoding a 600-dpi A4 page (4960 x 7016) the way the band driver feeds it:
// each MCU row copied into the row buffer, then compressed, every handed-over
// buffer released.  Reports megapixels per second.
//
// Beside it, libjpeg's own encoder (the library behind cjpeg) on the same
// page.  With QV_BENCH_PPM set to a path, the photo-like page is also written there
// as PPM, so that an outside encoder can be timed on the same pixels.  With
// QV_BENCH_PAGE naming a 4960 x 7016 PPM file (the page generator's photo page,
// the one the filter is measured on), both encoders also run on that page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/jpeg/jpeg_encoder.h"
#include "tests/jpeg/jpeg_test_support.h"

namespace {

constexpr uint16_t kA4Width = 4960;
constexpr uint16_t kA4Height = 7016;

const std::vector<uint8_t>& PhotoPage() {
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> rgb = jpegtest::PhotoLike(kA4Width, kA4Height, 1);
    if (const char* pszPath = std::getenv("QV_BENCH_PPM")) {
      if (FILE* pFile = std::fopen(pszPath, "wb")) {
        std::fprintf(pFile, "P6\n%d %d\n255\n", kA4Width, kA4Height);
        std::fwrite(rgb.data(), 1, rgb.size(), pFile);
        std::fclose(pFile);
      }
    }
    return rgb;
  }();
  return page;
}

const std::vector<uint8_t>& WhitePage() {
  static const std::vector<uint8_t> page(static_cast<size_t>(kA4Width) * kA4Height * 3, 255);
  return page;
}

// The page of QV_BENCH_PAGE, or an empty vector when it is not set or not a
// 4960 x 7016 PPM file with maximum value 255.
const std::vector<uint8_t>& FilePage() {
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> rgb;
    const char* pszPath = std::getenv("QV_BENCH_PAGE");
    FILE* pFile = pszPath ? std::fopen(pszPath, "rb") : nullptr;
    if (pFile == nullptr) return rgb;
    int nWidth = 0, nHeight = 0, nMax = 0;
    if (std::fscanf(pFile, "P6 %d %d %d", &nWidth, &nHeight, &nMax) == 3 && std::fgetc(pFile) != EOF &&
        nWidth == kA4Width && nHeight == kA4Height && nMax == 255) {
      rgb.resize(size_t{kA4Width} * kA4Height * 3);
      if (std::fread(rgb.data(), 1, rgb.size(), pFile) != rgb.size()) rgb.clear();
    }
    std::fclose(pFile);
    return rgb;
  }();
  return page;
}

// Encodes the page once; returns the stream's size.
size_t EncodePage(const std::vector<uint8_t>& page, int16_t nColorSelector, std::vector<uint8_t>* pRow) {
  static const std::vector<uint8_t> app0 = jpegtest::JfifApp0(600);
  const JpegParams params = jpegtest::FilterParams(kA4Width, kA4Height, app0, nColorSelector);
  JpegEncoder* pEnc = JpegCreate(&params);
  if (pEnc == nullptr) return 0;
  const size_t nRowBytes = size_t{kA4Width} * 3;
  size_t nBytes = 0;
  for (int32_t nRow = 0; nRow < kA4Height; nRow += 16) {
    const int32_t n = std::min(16, kA4Height - nRow);
    std::memcpy(pRow->data(), page.data() + nRow * nRowBytes, n * nRowBytes);
    JpegResult r;
    do {
      r = JpegCompress(pEnc, pRow->data(), static_cast<int32_t>(n * nRowBytes));
      if (r.nJpegResult == kJpegBufferReady) {
        nBytes += static_cast<size_t>(r.nJpegLength);
        JpegFreeBuffer(r.pJpegData);
      }
    } while (r.nJpegResult != kJpegRowNeeded && r.nJpegResult != kJpegComplete && r.nJpegResult != kJpegNoMemory);
  }
  JpegRelease(pEnc);
  return nBytes;
}

void Run(benchmark::State& state, const std::vector<uint8_t>& page, int16_t nColorSelector) {
  std::vector<uint8_t> row(size_t{kA4Width} * 48);
  size_t nBytes = 0;
  for (auto _ : state) {
    nBytes = EncodePage(page, nColorSelector, &row);
    benchmark::DoNotOptimize(nBytes);
  }
  const double fPixels = double{kA4Width} * kA4Height;
  state.counters["MPix/s"] = benchmark::Counter(fPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(nBytes);
}

// The peer in the same process: libjpeg's encoder at the settings of
// "cjpeg -quality 75 -sample 2x2 -dct int" (the same quantisation tables as
// quality 0.5 here), writing to memory.
void RunPeer(benchmark::State& state, const std::vector<uint8_t>& page) {
  size_t nBytes = 0;
  for (auto _ : state) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    jpeg_mem_dest(&info, &pOut, &nOut);
    info.image_width = kA4Width;
    info.image_height = kA4Height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW apRows[16];
      const JDIMENSION nRows = std::min<JDIMENSION>(16, info.image_height - info.next_scanline);
      for (JDIMENSION i = 0; i < nRows; ++i) {
        apRows[i] = const_cast<JSAMPROW>(page.data() + size_t{info.next_scanline + i} * kA4Width * 3);
      }
      jpeg_write_scanlines(&info, apRows, nRows);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    nBytes = nOut;
    std::free(pOut);
  }
  const double fPixels = double{kA4Width} * kA4Height;
  state.counters["MPix/s"] = benchmark::Counter(fPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(nBytes);
}

void BM_JpegA4Photo(benchmark::State& state) { Run(state, PhotoPage(), 2); }
void BM_PeerLibjpegA4Photo(benchmark::State& state) { RunPeer(state, PhotoPage()); }
void BM_PeerLibjpegA4White(benchmark::State& state) { RunPeer(state, WhitePage()); }
void BM_JpegA4PhotoMonochrome(benchmark::State& state) { Run(state, PhotoPage(), 1); }
void BM_JpegA4White(benchmark::State& state) { Run(state, WhitePage(), 2); }

void BM_JpegFilePage(benchmark::State& state) {
  if (FilePage().empty()) return state.SkipWithError("QV_BENCH_PAGE is not a 4960 x 7016 PPM page");
  Run(state, FilePage(), 2);
}
void BM_PeerLibjpegFilePage(benchmark::State& state) {
  if (FilePage().empty()) return state.SkipWithError("QV_BENCH_PAGE is not a 4960 x 7016 PPM page");
  RunPeer(state, FilePage());
}

}  // namespace

BENCHMARK(BM_JpegA4Photo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegA4PhotoMonochrome)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegA4White)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeerLibjpegA4Photo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeerLibjpegA4White)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegFilePage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeerLibjpegFilePage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
