// The line coder on plane lines of an A4-wide 600-dpi page (1240 bytes, two
// bits a dot), fast and byte by byte, on the textures a halftoned page
// gives: light and dark tones of scattered dots, tone ramps across the
// line, text-like stretches of solid ink between white, and blank lines
// that end in a few dots.  Reported per line byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "filter/output/line_code.h"

namespace {

constexpr int kLineBytes = 1240;
constexpr int kLines = 64;

using Lines = std::vector<std::vector<uint8_t>>;

// A byte of four 2-bit dots, each inked with probability dInk.
uint8_t DotByte(std::mt19937& rng, double dInk) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  unsigned v = 0;
  for (int d = 0; d < 4; ++d) {
    if (u(rng) < dInk) v |= (1u + rng() % 3u) << (2 * d);
  }
  return static_cast<uint8_t>(v);
}

Lines MakeLines(int nKind) {
  std::mt19937 rng(static_cast<uint32_t>(1000 + nKind));
  Lines lines(kLines, std::vector<uint8_t>(kLineBytes));
  for (int y = 0; y < kLines; ++y) {
    std::vector<uint8_t>& line = lines[static_cast<size_t>(y)];
    for (int x = 0; x < kLineBytes; ++x) {
      double dInk = 0.0;
      switch (nKind) {
        case 0: dInk = 0.05; break;                                      // light tone
        case 1: dInk = 0.5; break;                                       // dark tone
        case 2: dInk = 0.02 + 0.6 * x / kLineBytes; break;               // ramp
        case 3: dInk = (x / 40 + y / 8) % 5 == 0 ? 1.0 : 0.0; break;     // text-like
        default: dInk = x > kLineBytes - 20 ? 0.3 : 0.0; break;          // nearly blank
      }
      line[static_cast<size_t>(x)] = DotByte(rng, dInk);
    }
  }
  return lines;
}

using CoderFn = int (*)(uint8_t*, const uint8_t*, int);

void RunCoder(benchmark::State& state, CoderFn pfnCode) {
  const Lines lines = MakeLines(static_cast<int>(state.range(0)));
  std::vector<uint8_t> code(static_cast<size_t>(MaxCodedBytes(kLineBytes)));
  size_t nLine = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pfnCode(code.data(), lines[nLine].data(), kLineBytes));
    benchmark::ClobberMemory();
    nLine = (nLine + 1) % lines.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLineBytes);
}

void BM_CompressLine(benchmark::State& state) { RunCoder(state, CompressLine); }
void BM_CompressLineReference(benchmark::State& state) { RunCoder(state, CompressLineReference); }

// 0 light, 1 dark, 2 ramp, 3 text-like, 4 nearly blank.
BENCHMARK(BM_CompressLine)->DenseRange(0, 4);
BENCHMARK(BM_CompressLineReference)->DenseRange(0, 4);

}  // namespace
