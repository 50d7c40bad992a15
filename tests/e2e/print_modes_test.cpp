// Every print mode the settings produce, end to end: the built filter prints
// a small test page, the stream reader and page checker find nothing wrong
// with the stream, and the page decoded as the printer prints it matches the
// page that went in (colour within a tolerance after blurring both, ink
// where the page has ink, none where it is white).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::Settings;

struct ModeJob {
  const char* pszName;
  const char* pszKind;        // pagegen picture
  const char* pszPaper;       // PaperType item, sized in the test paper file
  Settings settings;          // on top of the bundled defaults
  int32_t nVerticalDpi;       // lines per inch the "R" command must announce
  int nInkByte;               // "I" byte of the page's blocks: dot depth and black-only lines
};

// Raster-mode jobs: JpegPrinting QualityPrior keeps the photo media at 600
// and 1200 dpi on the raster path.  The ink byte of the blocks says which
// path the job took: 0x00 / 0x30 black-only lines of 1 / 2 bits a dot,
// 0x10 / 0x31 the four inks.  Diffusion gives 2-bit dots except at 150 dpi;
// dither gives way to diffusion at the 1200-dpi classes, for monochrome
// jobs printed through the colour inks, and on plain paper with slow drying.
const ModeJob kJobs[] = {
    // 150 dpi
    {"Color150Plain", "demo", "A5", {{"RResolution", "150x150dpi"}}, 150, 0x10},
    {"Mono150Plain", "demo", "A5", {{"RResolution", "150x150dpi"}, {"ColorOrMono", "Mono"}}, 150, 0x00},
    {"Mono150InkjetColourPath", "ramps", "A5",
     {{"RResolution", "150x150dpi"}, {"ColorOrMono", "Mono"}, {"Media", "Inkjet"}}, 150, 0x10},
    {"Color150DitherVivid", "photo", "A5",
     {{"RResolution", "150x150dpi"}, {"HalfTone", "Dither"}, {"ColorMatch", "Vivid"}}, 150, 0x10},
    // 300 dpi
    {"Color300Plain", "demo", "A5", {{"RResolution", "300x300dpi"}}, 300, 0x31},
    {"Mono300DitherNone", "demo", "A5",
     {{"RResolution", "300x300dpi"}, {"ColorOrMono", "Mono"}, {"HalfTone", "Dither"}, {"ColorMatch", "None"}},
     300, 0x00},
    {"Color300Transparencies", "ramps", "A5", {{"RResolution", "300x300dpi"}, {"Media", "Transparencies"}}, 300,
     0x31},
    {"Color300InkjetDither", "photo", "A5",
     {{"RResolution", "300x300dpi"}, {"Media", "Inkjet"}, {"HalfTone", "Dither"}}, 300, 0x10},
    // 600 dpi
    {"Color600Plain", "demo", "A6", {}, 600, 0x31},
    {"Color600PlainDitherVivid", "demo", "A6", {{"HalfTone", "Dither"}, {"ColorMatch", "Vivid"}}, 600, 0x10},
    {"Color600NoneDiffusion", "photo", "A6", {{"ColorMatch", "None"}}, 600, 0x31},
    {"Color600NoneDither", "ramps", "A6", {{"ColorMatch", "None"}, {"HalfTone", "Dither"}}, 600, 0x10},
    {"Color600PlainSlowDrying", "demo", "A6", {{"SlowDrying", "ON"}}, 600, 0x31},
    {"Mono600PlainSlowDryingDither", "demo", "A6",
     {{"ColorOrMono", "Mono"}, {"SlowDrying", "ON"}, {"HalfTone", "Dither"}}, 600, 0x31},
    {"Mono600PlainDither", "demo", "A6", {{"ColorOrMono", "Mono"}, {"HalfTone", "Dither"}}, 600, 0x00},
    {"Mono600InkjetDither", "photo", "A6",
     {{"ColorOrMono", "Mono"}, {"Media", "Inkjet"}, {"HalfTone", "Dither"}}, 600, 0x31},
    {"Color600TransparenciesDitherNone", "ramps", "A6",
     {{"Media", "Transparencies"}, {"HalfTone", "Dither"}, {"ColorMatch", "None"}}, 600, 0x10},
    {"Color600Glossy", "photo", "A6", {{"Media", "Glossy"}, {"JpegPrinting", "QualityPrior"}}, 600, 0x31},
    {"Mono600QuivaneGlossy", "demo", "A6",
     {{"Media", "QuivaneGlossy"}, {"ColorOrMono", "Mono"}, {"JpegPrinting", "QualityPrior"}}, 600, 0x31},
    {"Color600QuivaneGlossyRVivid", "photo", "A6",
     {{"Media", "QuivaneGlossyR"}, {"ColorMatch", "Vivid"}, {"JpegPrinting", "QualityPrior"}}, 600, 0x31},
    // 1200 x 1200 dpi
    {"Color1200Inkjet", "demo", "A6", {{"RResolution", "1200x1200dpi"}, {"Media", "Inkjet"}}, 1200, 0x31},
    {"Color1200Glossy", "photo", "A6",
     {{"RResolution", "1200x1200dpi"}, {"Media", "Glossy"}, {"JpegPrinting", "QualityPrior"}}, 1200, 0x31},
    {"Color1200Transparencies", "ramps", "A6", {{"RResolution", "1200x1200dpi"}, {"Media", "Transparencies"}},
     1200, 0x31},
    {"Mono1200QuivaneGlossyR", "demo", "A6",
     {{"RResolution", "1200x1200dpi"}, {"Media", "QuivaneGlossyR"}, {"ColorOrMono", "Mono"},
      {"JpegPrinting", "QualityPrior"}},
     1200, 0x31},
    {"Mono1200PlainDitherIsDiffused", "demo", "A6",
     {{"RResolution", "1200x1200dpi"}, {"ColorOrMono", "Mono"}, {"HalfTone", "Dither"}}, 1200, 0x30},
    // 1200 x 2400 dpi
    {"Color2400Plain", "demo", "A6", {{"RResolution", "1200x2400dpi"}}, 2400, 0x31},
    {"Color2400PlainDitherVivid", "photo", "A6",
     {{"RResolution", "1200x2400dpi"}, {"HalfTone", "Dither"}, {"ColorMatch", "Vivid"}}, 2400, 0x31},
    {"Mono2400QuivaneGlossy", "demo", "A6",
     {{"RResolution", "1200x2400dpi"}, {"Media", "QuivaneGlossy"}, {"ColorOrMono", "Mono"},
      {"JpegPrinting", "QualityPrior"}},
     2400, 0x31},
    // 1200 x 6000 dpi
    {"Color6000Glossy", "photo", "A6",
     {{"RResolution", "1200x6000dpi"}, {"Media", "Glossy"}, {"JpegPrinting", "QualityPrior"}}, 6000, 0x31},
    {"Mono6000Plain", "demo", "A6", {{"RResolution", "1200x6000dpi"}, {"ColorOrMono", "Mono"}}, 6000, 0x30},
    // Borderless paper
    {"Borderless150", "demo", "QvPostC4x6_B", {{"RResolution", "150x150dpi"}}, 150, 0x10},
    {"Borderless600", "demo", "QvA6_B", {}, 600, 0x31},
    {"Borderless1200Glossy", "photo", "QvA6_B",
     {{"RResolution", "1200x1200dpi"}, {"Media", "Glossy"}, {"JpegPrinting", "QualityPrior"}}, 1200, 0x31},
    {"Borderless6000Mono", "demo", "QvA6_B", {{"RResolution", "1200x6000dpi"}, {"ColorOrMono", "Mono"}}, 6000,
     0x30},
    // Envelopes (the last blocks of the page are pushed down by their empty lines)
    {"Envelope150Mono", "demo", "EnvDL", {{"RResolution", "150x150dpi"}, {"ColorOrMono", "Mono"}}, 150, 0x00},
    {"Envelope300", "demo", "EnvDL", {{"RResolution", "300x300dpi"}}, 300, 0x31},
    {"Envelope600Dither", "demo", "Env10", {{"HalfTone", "Dither"}}, 600, 0x10},
    {"Envelope1200", "photo", "Env10", {{"RResolution", "1200x1200dpi"}}, 1200, 0x31},
    {"Envelope2400", "demo", "Env10", {{"RResolution", "1200x2400dpi"}}, 2400, 0x31},
    {"Envelope6000", "demo", "Env10", {{"RResolution", "1200x6000dpi"}}, 6000, 0x31},
    // Mirror and reverse printing
    {"Mirror150", "demo", "A5", {{"RResolution", "150x150dpi"}, {"MirrorPrint", "True"}}, 150, 0x10},
    {"Mirror600", "demo", "A6", {{"MirrorPrint", "True"}}, 600, 0x31},
    {"Mirror600PaddedWidth", "demo", "Executive", {{"MirrorPrint", "True"}}, 600, 0x31},
    {"Mirror600Dither", "demo", "A6", {{"MirrorPrint", "True"}, {"HalfTone", "Dither"}}, 600, 0x10},
    {"Mirror2400", "demo", "A6", {{"RResolution", "1200x2400dpi"}, {"MirrorPrint", "True"}}, 2400, 0x31},
    {"Reverse150Mono", "demo", "A5",
     {{"RResolution", "150x150dpi"}, {"ReversePrinting", "ON"}, {"ColorOrMono", "Mono"}}, 150, 0x00},
    {"Reverse300", "demo", "A5", {{"RResolution", "300x300dpi"}, {"ReversePrinting", "ON"}}, 300, 0x31},
    {"Reverse600", "demo", "A6", {{"ReversePrinting", "ON"}}, 600, 0x31},
    {"Reverse600PaddedWidth", "demo", "Executive", {{"ReversePrinting", "ON"}}, 600, 0x31},
    {"Reverse1200", "photo", "A6", {{"RResolution", "1200x1200dpi"}, {"ReversePrinting", "ON"}}, 1200, 0x31},
    {"Reverse6000", "demo", "A6", {{"RResolution", "1200x6000dpi"}, {"ReversePrinting", "ON"}}, 6000, 0x31},
    {"MirrorReverse600", "demo", "A6", {{"MirrorPrint", "True"}, {"ReversePrinting", "ON"}}, 600, 0x31},
    {"MirrorReverse1200Dither", "demo", "A6",
     {{"RResolution", "1200x1200dpi"}, {"MirrorPrint", "True"}, {"ReversePrinting", "ON"}, {"HalfTone", "Dither"}},
     1200, 0x31},
    {"MirrorReverseEnvelope600", "demo", "Env10", {{"MirrorPrint", "True"}, {"ReversePrinting", "ON"}}, 600, 0x31},
};

bool IsOn(const Settings& settings, const char* pszKey, const char* pszValue) {
  const auto it = settings.find(pszKey);
  return it != settings.end() && it->second == pszValue;
}

class PrintModes : public testing::TestWithParam<ModeJob> {};

TEST_P(PrintModes, DecodedPageMatchesTheInput) {
  const ModeJob& job = GetParam();
  Settings settings = job.settings;
  settings["PaperType"] = job.pszPaper;
  if (!settings.count("JpegPrinting")) settings["JpegPrinting"] = "QualityPrior";
  int32_t nPaperW = 0;
  int32_t nPaperH = 0;
  ASSERT_TRUE(e2e::PaperSize(job.pszPaper, &nPaperW, &nPaperH)) << job.pszPaper;
  const int32_t nRasterDpi = job.nVerticalDpi <= 600 ? job.nVerticalDpi : 600;
  const int32_t nWidth = nPaperW * nRasterDpi / 600;
  const int32_t nHeight = nPaperH * nRasterDpi / 600;

  e2e::ScratchDir dir;
  const std::string input = e2e::MakePages(dir, job.pszKind, nWidth, nHeight);
  const std::vector<e2e::Image> pages = e2e::ParsePpm(input);
  ASSERT_EQ(pages.size(), 1u);
  const e2e::RunResult run = e2e::RunFilter(dir, settings, input);
  ASSERT_EQ(run.nStatus, 0) << run.err;

  const e2e::Stream stream(run.out);
  ASSERT_EQ(stream.nStatus, kStreamOk);
  EXPECT_EQ(stream.Issues(), "");
  ASSERT_EQ(stream.parsed.nPages, 1u);
  const PageSummary& summary = stream.parsed.pPages[0];
  EXPECT_TRUE(stream.parsed.bJobHeader);
  EXPECT_TRUE(stream.parsed.bTrailer);
  EXPECT_FALSE(summary.bJpeg);
  EXPECT_TRUE(summary.bEnded);
  EXPECT_EQ(summary.nVerticalDpi, job.nVerticalDpi);
  EXPECT_EQ(stream.BlockInkMode(0), job.nInkByte);

  e2e::Image decoded;
  ASSERT_TRUE(stream.Decode(0, nWidth, nHeight, &decoded));
  ASSERT_EQ(decoded.nWidth, nWidth);
  ASSERT_EQ(decoded.nHeight, nHeight);

  // Mirror printing reverses every line on the printer's side; reverse
  // printing sends the lines from the page's last to its first and, since a
  // line is reversed when exactly one of the two is set, reverses them too:
  // alone it gives the page turned by half a turn, with mirror printing the
  // page upside down but not reversed left to right.  (The swapped top and
  // bottom margins of reverse printing are the printer's business: the
  // decoded page starts at the first line sent.)
  const bool bMirror = IsOn(settings, "MirrorPrint", "True");
  const bool bReverse = IsOn(settings, "ReversePrinting", "ON");
  const bool bMono = IsOn(settings, "ColorOrMono", "Mono");
  const e2e::Image expected = e2e::ExpectedPage(pages[0], bMirror != bReverse, bReverse, bMono);

  const int32_t nBlur = nRasterDpi == 150 ? 2 : 3;
  const e2e::PageDiff diff = e2e::ComparePages(decoded, expected, nBlur, 2);
  RecordProperty("diff", diff.Text());
  EXPECT_EQ(diff.nDotsInWhite, 0) << diff.Text();
  EXPECT_EQ(diff.nMissingInk, 0) << diff.Text();
  // Measured on these pages: at most 40% left by the tone curve (colour
  // photo content, whose smooth fields make the grain count most; 5 to 20%
  // for monochrome pages), while the same decoded page against its input
  // flipped the other way leaves 62% or more.  The plain colour error is at
  // most 58 at 150 and 300 dpi, 69 at 600 dpi and 135 at the 1200-dpi
  // classes, whose curves print pale.
  EXPECT_LE(diff.MaxToneError(), 50.0) << diff.Text();
  EXPECT_LE(diff.MaxMeanError(), job.nVerticalDpi <= 300 ? 70.0 : job.nVerticalDpi == 600 ? 85.0 : 150.0)
      << diff.Text();
  // Pages with sharp edges (ramps, patches, fine lines, text) fix the
  // page's place to the pixel; the smooth photo page does not.
  if (std::string(job.pszKind) != "photo") {
    const e2e::Shift shift = e2e::BestShift(decoded, expected, 2);
    EXPECT_EQ(shift.nX, 0) << "the decoded page sits best " << shift.nX << " pixels to the right";
    EXPECT_EQ(shift.nY, 0) << "the decoded page sits best " << shift.nY << " lines down";
  }
}

// The plain routines, forced at run time, print the same bytes as the fast
// forms this processor takes.
TEST_P(PrintModes, PlainRoutinesForcedGiveTheSameStream) {
  const ModeJob& job = GetParam();
  Settings settings = job.settings;
  settings["PaperType"] = job.pszPaper;
  int32_t nPaperW = 0;
  int32_t nPaperH = 0;
  ASSERT_TRUE(e2e::PaperSize(job.pszPaper, &nPaperW, &nPaperH)) << job.pszPaper;
  const int32_t nRasterDpi = job.nVerticalDpi <= 600 ? job.nVerticalDpi : 600;
  e2e::ScratchDir dir;
  const std::string input =
      e2e::MakePages(dir, job.pszKind, nPaperW * nRasterDpi / 600, nPaperH * nRasterDpi / 600);
  const e2e::RunResult fast = e2e::RunFilter(dir, settings, input);
  const e2e::RunResult plain = e2e::RunFilter(dir, settings, input, e2e::kPaperInfo, {{"QV_PLAIN_ROUTINES", "1"}});
  ASSERT_EQ(fast.nStatus, 0) << fast.err;
  ASSERT_EQ(plain.nStatus, 0) << plain.err;
  EXPECT_GT(fast.out.size(), 0u);
  EXPECT_TRUE(fast.out == plain.out) << fast.out.size() << " bytes fast, " << plain.out.size() << " plain";
}

INSTANTIATE_TEST_SUITE_P(Jobs, PrintModes, testing::ValuesIn(kJobs),
                         [](const testing::TestParamInfo<ModeJob>& info) { return std::string(info.param.pszName); });

}  // namespace
