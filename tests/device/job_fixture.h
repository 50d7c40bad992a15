// A job set up the way the page loop does it: settings in the store, the job
// record's geometry from the paper size, then layout and device context.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "filter/device/band_buffer.h"
#include "filter/device/job_info.h"
#include "filter/device/job_setup.h"
#include "filter/device/print_context.h"
#include "src_header/qvfiletool.h"

namespace qvtest {

// Turns a set of option names into the records that the device code works on, so a test can change
// one setting and keep defaults for the rest. Job::Setup takes a Settings through two routes:
// ApplySettings writes the named options into the global g_RcInfo, while MakeJob derives the page
// geometry and copies the numeric adjustments into a JobInfo. SetPageLayout and SetupJob then run
// on the records that Job ties together. Because g_RcInfo is shared by the whole process, the
// latest ApplySettings call decides what it holds.
struct Settings {
  const char* pszMedia = "Plain";
  const char* pszResolution = "600x600dpi";
  const char* pszColor = "Color";
  const char* pszPaper = "A4";
  const char* pszThick = "Regular";
  const char* pszBiDir = "ON";
  const char* pszMirror = "False";
  const char* pszReverse = "OFF";
  const char* pszMatch = "Natural";
  const char* pszHalfTone = "Diffusion";
  const char* pszJpeg = "QualityPrior";
  const char* pszEnhance = "OFF";
  const char* pszSlowDrying = "OFF";
  int16_t nBrightness = 0;
  int16_t nContrast = 0;
  int16_t nRedKey = 0;
  int16_t nGreenKey = 0;
  int16_t nBlueKey = 0;
};

// Paper sizes of the bundled paper-information file, 600-dpi pixels.
struct PaperSize {
  const char* pszName;
  int nWidth;
  int nHeight;
};
constexpr PaperSize kPapers[] = {
    {"A4", 4960, 7016},     {"QvA4_B", 5032, 7088},    {"Letter", 5100, 6600}, {"Legal", 5100, 8400},
    {"Postcard", 2362, 3496}, {"QvHagaki_B", 2434, 3568}, {"Env10", 2475, 5700}, {"A5", 3496, 4961},
};

inline int16_t MediaInner(const char* pszMedia) {
  struct Row {
    const char* pszName;
    int16_t nInner;
  };
  constexpr Row kRows[] = {{"Plain", 0},          {"Inkjet", 1},         {"Glossy", 2},
                           {"Transparencies", 3}, {"QuivaneGlossy", 5},  {"QuivaneGlossyR", 8}};
  for (const Row& row : kRows) {
    if (std::strcmp(row.pszName, pszMedia) == 0) return row.nInner;
  }
  // An unlisted name gets the same number as Plain, without a test failure here.
  return 0;
}

inline int16_t ResolutionInner(const char* pszResolution) {
  constexpr const char* kNames[] = {"150x150dpi", "300x300dpi", "600x600dpi", "1200x1200dpi", "1200x2400dpi", "1200x6000dpi"};
  for (int i = 0; i < 6; ++i) {
    if (std::strcmp(kNames[i], pszResolution) == 0) return static_cast<int16_t>(i);
  }
  // An unlisted name counts as index 2, 600x600dpi.
  return 2;
}

inline void SetItem(ParamId nId, const char* pszItem) {
  // A fatal assertion leaves only this function, so after a failure ApplySettings still goes on to
  // its next item.
  ASSERT_EQ(SetItemParam(nId, pszItem, &g_RcInfo, 0), 0) << pszItem;
}

inline void ApplySettings(const Settings& s) {
  ResetRcInfo(&g_RcInfo);
  SetItem(kParamMedia, s.pszMedia);
  SetItem(kParamResolution, s.pszResolution);
  SetItem(kParamColorOrMono, s.pszColor);
  SetItem(kParamPaperType, s.pszPaper);
  SetItem(kParamPaperThick, s.pszThick);
  SetItem(kParamBiDirPrint, s.pszBiDir);
  SetItem(kParamMirrorPrint, s.pszMirror);
  SetItem(kParamReversePrinting, s.pszReverse);
  SetItem(kParamColorMatch, s.pszMatch);
  SetItem(kParamHalfTone, s.pszHalfTone);
  SetItem(kParamJpegPrinting, s.pszJpeg);
  SetItem(kParamColorEnhance, s.pszEnhance);
  SetItem(kParamSlowDrying, s.pszSlowDrying);
}

// The job record's geometry as the filter entry computes it from the paper.
inline JobInfo MakeJob(const Settings& s) {
  JobInfo job{};
  int nWidth = 0;
  int nHeight = 0;
  for (const PaperSize& paper : kPapers) {
    if (std::strcmp(paper.pszName, s.pszPaper) == 0) {
      nWidth = paper.nWidth;
      nHeight = paper.nHeight;
    }
  }
  // ASSERT needs a void function, so an unlisted paper records a failure and the job continues
  // with zero width and height.
  EXPECT_NE(nWidth, 0) << "no size for " << s.pszPaper;
  const bool bBorderless = std::strstr(s.pszPaper, "_B") != nullptr;
  const int16_t nResolution = ResolutionInner(s.pszResolution);
  job.nMedia = MediaInner(s.pszMedia);
  job.nResolution = nResolution;
  job.bBorderless = bBorderless ? 1 : 0;
  // Pixels at 600 dpi become points, rounded down, before the allowance is added: A4 gives 4960 *
  // 72 / 600 = 595, plus 32 = 627.
  job.nPaperWidthPt = static_cast<int16_t>(nWidth * 72 / 600 + (bBorderless ? 4 : 32));
  job.nPaperHeightPt = static_cast<int16_t>(nHeight * 72 / 600 + (bBorderless ? 4 : 28));
  // Indexes 2 to 5 all keep the 600-dpi pixel size, even the 1200-dpi ones; A4 is 4960 wide there,
  // 2480 at 300 dpi and 1240 at 150 dpi.
  const int nDivisor = nResolution == 0 ? 4 : nResolution == 1 ? 2 : 1;
  job.nImageWidth = static_cast<int16_t>(nWidth / nDivisor);
  job.nImageHeight = static_cast<int16_t>(nHeight / nDivisor);
  job.nMarginV = bBorderless ? (nResolution == 0 ? 0 : 2) : 14;
  job.nMarginH = bBorderless ? (nResolution == 0 ? 0 : 2) : 16;
  // The margin is a total for both edges, taken off once: A4 gives 869 - 14 = 855.
  job.nPrintHeightPt = static_cast<int16_t>(job.nPaperHeightPt - job.nMarginV);
  job.nPrintWidthPt = static_cast<int16_t>(job.nPaperWidthPt - job.nMarginH);
  // Three bytes per pixel even when the colour setting is monochrome.
  job.nBytesPerLine = 3 * job.nImageWidth;
  job.nBrightness = s.nBrightness;
  job.nContrast = s.nContrast;
  job.nRedKey = s.nRedKey;
  job.nGreenKey = s.nGreenKey;
  job.nBlueKey = s.nBlueKey;
  return job;
}

// The records of one run; the context comes zero-filled as the page loop
// allocates it.
struct Job {
  JobInfo job{};
  PageInfo page{};
  PageLayout layout{};
  BandBuffer band{};
  PrintContext* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));

  Job() {
    page.pContext = pCtx;
    page.pLayout = &layout;
    page.pBand = &band;
  }
  ~Job() {
    // The page buffer is released through the context, so this has to come before the context
    // itself is freed.
    FreePageBuffer(pCtx);
    std::free(pCtx);
  }
  // A copy would free pCtx twice, and its page would still point at the first object's layout and
  // band.
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // SetPageLayout and SetupJob, as at the first sheet.
  void Setup(const Settings& s) {
    ApplySettings(s);
    job = MakeJob(s);
    SetPageLayout(&job, &page);
    // SetupJob receives only the page, so it relies on the pointers set in the constructor.
    SetupJob(&page);
  }
};

}  // namespace qvtest
