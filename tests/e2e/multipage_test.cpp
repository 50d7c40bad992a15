// Jobs of several sheets end to end: every sheet starts its band output (or
// its JPEG encoder) afresh and decodes to its own page, also when copies
// are replayed from the spool file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::Image;
using e2e::Settings;

struct SheetJob {
  const char* pszName;
  const char* pszPaper;
  Settings settings;
  int nCopies;       // uncollated: each page this many times in a row
};

const SheetJob kJobs[] = {
    {"Raster2400", "A6", {{"RResolution", "1200x2400dpi"}, {"JpegPrinting", "QualityPrior"}}, 1},
    {"Envelope600Dither", "Env10", {{"HalfTone", "Dither"}}, 1},
    {"Reverse6000Mono", "A6", {{"RResolution", "1200x6000dpi"}, {"ReversePrinting", "ON"}, {"ColorOrMono", "Mono"}},
     1},
    {"JpegGlossy600", "A6", {{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}}, 1},
    {"TwoCopies600", "A6", {{"Copies", "2"}, {"Collate", "OFF"}}, 2},
};

class Sheets : public testing::TestWithParam<SheetJob> {};

TEST_P(Sheets, EverySheetDecodesToItsOwnPage) {
  const SheetJob& job = GetParam();
  Settings settings = job.settings;
  settings["PaperType"] = job.pszPaper;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  ASSERT_TRUE(e2e::PaperSize(job.pszPaper, &nWidth, &nHeight));
  e2e::ScratchDir dir;
  const std::string input = e2e::MakePages(dir, "demo", nWidth, nHeight) + e2e::MakePages(dir, "ramps", nWidth, nHeight);
  const std::vector<Image> pages = e2e::ParsePpm(input);
  ASSERT_EQ(pages.size(), 2u);
  const e2e::RunResult run = e2e::RunFilter(dir, settings, input);
  ASSERT_EQ(run.nStatus, 0) << run.err;
  const e2e::Stream stream(run.out);
  ASSERT_EQ(stream.nStatus, kStreamOk);
  EXPECT_EQ(stream.Issues(), "");
  ASSERT_EQ(stream.parsed.nPages, 2u * static_cast<size_t>(job.nCopies));
  const bool bReverse = settings.count("ReversePrinting") != 0;
  const bool bMono = settings.count("ColorOrMono") != 0;
  for (size_t n = 0; n < stream.parsed.nPages; ++n) {
    SCOPED_TRACE("sheet " + std::to_string(n + 1));
    EXPECT_TRUE(stream.parsed.pPages[n].bEnded);
    Image decoded;
    ASSERT_TRUE(stream.Decode(n, nWidth, nHeight, &decoded));
    const Image& page = pages[n / static_cast<size_t>(job.nCopies)];
    const bool bJpeg = stream.parsed.pPages[n].bJpeg;
    const Image expected = e2e::ExpectedPage(page, bReverse, bReverse, bMono, bJpeg ? 1 : 8);
    const Image& other = pages[1 - n / static_cast<size_t>(job.nCopies)];
    // The same bounds as the print-mode table; and the sheet must be far
    // nearer its own page than the job's other page.
    const e2e::PageDiff own = e2e::ComparePages(decoded, expected, 3, 2);
    const e2e::PageDiff wrong =
        e2e::ComparePages(decoded, e2e::ExpectedPage(other, bReverse, bReverse, bMono, bJpeg ? 1 : 8), 3, 2);
    // (A JPEG page has no dots; its white paper is the JPEG tests' business.)
    if (!bJpeg) {
      EXPECT_EQ(own.nDotsInWhite, 0) << own.Text();
    }
    EXPECT_EQ(own.nMissingInk, 0) << own.Text();
    EXPECT_LE(own.MaxToneError(), 50.0) << own.Text();
    EXPECT_LT(own.MaxToneError() * 1.5, wrong.MaxToneError()) << own.Text() << " / other page: " << wrong.Text();
    const e2e::Shift shift = e2e::BestShift(decoded, expected, 2);
    EXPECT_EQ(shift.nX, 0);
    EXPECT_EQ(shift.nY, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, Sheets, testing::ValuesIn(kJobs),
                         [](const testing::TestParamInfo<SheetJob>& info) { return std::string(info.param.pszName); });

}  // namespace
