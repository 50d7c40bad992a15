// Tone order end to end: a page of grey steps from white to black prints
// darker at every step, in every resolution class and screening.  The page
// comparison of the print-mode table learns each page's tone curve, so it
// cannot see a curve that runs backwards; this test can.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::Image;
using e2e::Settings;

constexpr int kSteps = 16;

// kSteps bands from top to bottom, grey 255 - 17 k (white to black).
std::string GreyStepPage(int32_t nWidth, int32_t nHeight) {
  std::string page = "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
  for (int32_t y = 0; y < nHeight; ++y) {
    const char g = static_cast<char>(255 - 17 * (y * kSteps / nHeight));
    page.append(static_cast<size_t>(nWidth) * 3, g);
  }
  return page;
}

struct RampJob {
  const char* pszName;
  Settings settings;
  int32_t nRasterDpi;
};


const RampJob kJobs[] = {
    {"Color150", {{"RResolution", "150x150dpi"}}, 150},
    {"Color300", {{"RResolution", "300x300dpi"}}, 300},
    {"Color600", {}, 600},
    {"Color1200", {{"RResolution", "1200x1200dpi"}}, 600},
    {"Color2400", {{"RResolution", "1200x2400dpi"}}, 600},
    {"Color6000", {{"RResolution", "1200x6000dpi"}}, 600},
    {"Color150Dither", {{"RResolution", "150x150dpi"}, {"HalfTone", "Dither"}}, 150},
    {"Color300Dither", {{"RResolution", "300x300dpi"}, {"HalfTone", "Dither"}}, 300},
    {"Color600Dither", {{"HalfTone", "Dither"}}, 600},
    {"Color600None", {{"ColorMatch", "None"}}, 600},
    {"Mono150", {{"RResolution", "150x150dpi"}, {"ColorOrMono", "Mono"}}, 150},
    {"Mono300", {{"RResolution", "300x300dpi"}, {"ColorOrMono", "Mono"}}, 300},
    {"Mono600", {{"ColorOrMono", "Mono"}}, 600},
    {"Mono600Inkjet", {{"ColorOrMono", "Mono"}, {"Media", "Inkjet"}}, 600},
    {"Mono1200", {{"RResolution", "1200x1200dpi"}, {"ColorOrMono", "Mono"}}, 600},
};

class GreySteps : public testing::TestWithParam<RampJob> {};

TEST_P(GreySteps, EveryStepPrintsDarkerThanTheOneBefore) {
  const RampJob& job = GetParam();
  Settings settings = job.settings;
  settings["PaperType"] = job.nRasterDpi == 600 ? "A6" : "A5";
  settings["JpegPrinting"] = "QualityPrior";
  const int32_t nWidth = (job.nRasterDpi == 600 ? 480 : 960) * job.nRasterDpi / 600;
  const int32_t nHeight = (job.nRasterDpi == 600 ? 640 : 1280) * job.nRasterDpi / 600;
  e2e::ScratchDir dir;
  const e2e::RunResult run = e2e::RunFilter(dir, settings, GreyStepPage(nWidth, nHeight));
  ASSERT_EQ(run.nStatus, 0) << run.err;
  const e2e::Stream stream(run.out);
  ASSERT_EQ(stream.nStatus, kStreamOk);
  EXPECT_EQ(stream.Issues(), "");
  Image decoded;
  ASSERT_TRUE(stream.Decode(0, nWidth, nHeight, &decoded));

  // Mean lightness (R + G + B) of each step, a few pixels in from its edges.
  double adLight[kSteps] = {};
  std::string steps;
  for (int k = 0; k < kSteps; ++k) {
    const int32_t y0 = k * nHeight / kSteps + 3;
    const int32_t y1 = (k + 1) * nHeight / kSteps - 3;
    double dSum = 0;
    int64_t nCount = 0;
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = 3; x < nWidth - 3; ++x) {
        const uint8_t* p = decoded.At(x, y);
        dSum += (p[0] + p[1] + p[2]) / 3.0;
        ++nCount;
      }
    }
    adLight[k] = dSum / static_cast<double>(nCount);
    char sz[16];
    std::snprintf(sz, sizeof sz, " %.0f", adLight[k]);
    steps += sz;
  }
  RecordProperty("steps", steps);
  std::string inversions;
  for (int k = 1; k < kSteps; ++k) {
    // Two levels of slack for halftone grain in flat areas.
    if (adLight[k] > adLight[k - 1] + 2.0) {
      inversions += " grey " + std::to_string(255 - 17 * k) + " prints lighter than grey " +
                    std::to_string(255 - 17 * (k - 1)) + ";";
    }
  }
  EXPECT_EQ(inversions, "") << "step lightness:" << steps;
  // White stays paper; black is far darker (the 1200-dpi curve sets stop
  // at 59% of full ink, so their black decodes to about 148 of 255).
  EXPECT_EQ(adLight[0], 255.0);
  EXPECT_LT(adLight[kSteps - 1], 160.0) << "step lightness:" << steps;
}

INSTANTIATE_TEST_SUITE_P(Jobs, GreySteps, testing::ValuesIn(kJobs),
                         [](const testing::TestParamInfo<RampJob>& info) { return std::string(info.param.pszName); });

}  // namespace
