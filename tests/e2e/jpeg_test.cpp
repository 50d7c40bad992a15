// JPEG printing end to end: which settings print a page as JPEG, and that
// the page's "G" data blocks, joined, decode with libjpeg to the input page
// in each of the four combinations of mirror and reverse printing.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::Image;
using e2e::Settings;

// libjpeg reports fatal errors through error_exit; we jump back out.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char szText[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr pInfo) {
  JpegError* pError = reinterpret_cast<JpegError*>(pInfo->err);
  (*pInfo->err->format_message)(pInfo, pError->szText);
  longjmp(pError->jump, 1);
}

// Decodes a whole JPEG stream to RGB; false (and the reason) when libjpeg
// refuses it or warns about damaged data.
bool DecodeJpeg(const std::string& data, Image* pImage, std::string* pError) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = OnJpegError;
  if (setjmp(error.jump)) {
    *pError = error.szText;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  pImage->nWidth = static_cast<int32_t>(info.output_width);
  pImage->nHeight = static_cast<int32_t>(info.output_height);
  pImage->rgb.assign(static_cast<size_t>(pImage->nWidth) * static_cast<size_t>(pImage->nHeight) * 3, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pImage->At(0, static_cast<int32_t>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  const long nWarnings = error.mgr.num_warnings;
  jpeg_destroy_decompress(&info);
  if (nWarnings != 0) {
    *pError = "libjpeg warned about the data";
    return false;
  }
  return true;
}

// The page's JPEG data: every "G" data block of page nPage, joined in order.
std::string JoinJpegBlocks(const e2e::Stream& stream, size_t nPage, size_t* pnBlocks) {
  const PageSummary& page = stream.parsed.pPages[nPage];
  std::string data;
  *pnBlocks = 0;
  for (size_t i = page.nFirstRecord; i < page.nFirstRecord + page.nRecordCount && i < stream.parsed.nRecords; ++i) {
    const StreamRecord& rec = stream.parsed.pRecords[i];
    if (rec.nKind != kRecJpegData) continue;
    data.append(reinterpret_cast<const char*>(rec.spanPayload.data()), rec.spanPayload.size());
    ++*pnBlocks;
  }
  return data;
}

double Psnr(const Image& a, const Image& b) {
  double dSum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - static_cast<double>(b.rgb[i]);
    dSum += d * d;
  }
  const double dMse = dSum / static_cast<double>(a.rgb.size());
  return dMse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / dMse);
}

struct JpegJob {
  const char* pszName;
  const char* pszPaper;
  Settings settings;   // on top of the bundled defaults (colour, plain, 600 dpi, Natural)
  bool bJpeg;          // printed as JPEG, not raster
};

// When the settings print JPEG: photo media or plain colour paper at 600,
// 1200 x 1200 and 1200 x 2400 dpi; Recommended only in the glossy
// 1200 x 1200 mode, QualityPrior never.
const JpegJob kJobs[] = {
    {"GlossySpeedPrior600", "A6", {{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}}, true},
    {"GlossyRecommended1200", "PhotoL",
     {{"Media", "Glossy"}, {"JpegPrinting", "Recommended"}, {"RResolution", "1200x1200dpi"}}, true},
    {"QuivaneGlossySpeedPrior2400", "PhotoL",
     {{"Media", "QuivaneGlossy"}, {"JpegPrinting", "SpeedPrior"}, {"RResolution", "1200x2400dpi"}}, true},
    {"PlainColourSpeedPrior600", "A6", {{"JpegPrinting", "SpeedPrior"}}, true},
    {"GlossyMonoSpeedPrior600", "A6", {{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}, {"ColorOrMono", "Mono"}},
     true},
    {"PlainRecommended600IsRaster", "A6", {{"JpegPrinting", "Recommended"}}, false},
    {"GlossyRecommended600IsRaster", "A6", {{"Media", "Glossy"}, {"JpegPrinting", "Recommended"}}, false},
    {"GlossySpeedPrior300IsRaster", "A5",
     {{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}, {"RResolution", "300x300dpi"}}, false},
    {"GlossySpeedPrior6000IsRaster", "A6",
     {{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}, {"RResolution", "1200x6000dpi"}}, false},
    {"GlossyQualityPriorIsRaster", "A6", {{"Media", "Glossy"}, {"JpegPrinting", "QualityPrior"}}, false},
    {"PlainMonoSpeedPriorIsRaster", "A6", {{"JpegPrinting", "SpeedPrior"}, {"ColorOrMono", "Mono"}}, false},
    {"PlainEnvelopeSpeedPriorIsRaster", "Env10", {{"JpegPrinting", "SpeedPrior"}}, false},
    {"TransparenciesSpeedPriorIsRaster", "A6", {{"Media", "Transparencies"}, {"JpegPrinting", "SpeedPrior"}}, false},
};

// Prints a page of pagegen's kind with the settings; keeps the input page
// and the stream.
struct PrintedPage {
  e2e::ScratchDir dir;
  Image input;
  std::string out;
};

void PrintPage(const char* pszKind, const char* pszPaper, const Settings& extra, PrintedPage* pPrinted) {
  Settings settings = extra;
  settings["PaperType"] = pszPaper;
  const int32_t nDiv = settings.count("RResolution") && settings["RResolution"] == "300x300dpi" ? 2 : 1;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  ASSERT_TRUE(e2e::PaperSize(pszPaper, &nWidth, &nHeight)) << pszPaper;
  const std::string input = e2e::MakePages(pPrinted->dir, pszKind, nWidth / nDiv, nHeight / nDiv);
  const std::vector<Image> pages = e2e::ParsePpm(input);
  ASSERT_EQ(pages.size(), 1u);
  pPrinted->input = pages[0];
  const e2e::RunResult run = e2e::RunFilter(pPrinted->dir, settings, input);
  ASSERT_EQ(run.nStatus, 0) << run.err;
  pPrinted->out = run.out;
}

// The stream of a one-page JPEG job: clean, one JPEG page, whose joined
// data blocks libjpeg decodes to a picture of the input's size.
void DecodeJpegJob(const PrintedPage& printed, Image* pDecoded) {
  const e2e::Stream stream(printed.out);
  ASSERT_EQ(stream.nStatus, kStreamOk);
  EXPECT_EQ(stream.Issues(), "");
  ASSERT_EQ(stream.parsed.nPages, 1u);
  ASSERT_TRUE(stream.parsed.pPages[0].bJpeg);
  size_t nBlocks = 0;
  std::string error;
  ASSERT_TRUE(DecodeJpeg(JoinJpegBlocks(stream, 0, &nBlocks), pDecoded, &error)) << error;
  EXPECT_GT(nBlocks, 1u);
  ASSERT_EQ(pDecoded->nWidth, printed.input.nWidth);
  ASSERT_EQ(pDecoded->nHeight, printed.input.nHeight);
}

class JpegChoice : public testing::TestWithParam<JpegJob> {};

TEST_P(JpegChoice, SettingsChooseJpegOrRasterAndJpegPagesDecodeToTheInput) {
  const JpegJob& job = GetParam();
  PrintedPage printed;
  ASSERT_NO_FATAL_FAILURE(PrintPage("photo", job.pszPaper, job.settings, &printed));
  const e2e::Stream stream(printed.out);
  ASSERT_EQ(stream.nStatus, kStreamOk);
  EXPECT_EQ(stream.Issues(), "");
  ASSERT_EQ(stream.parsed.nPages, 1u);
  const PageSummary& page = stream.parsed.pPages[0];
  EXPECT_TRUE(page.bEnded);
  ASSERT_EQ(page.bJpeg, job.bJpeg);
  EXPECT_EQ(stream.parsed.nJobMode, job.bJpeg ? 2 : 1);
  if (!job.bJpeg) {
    EXPECT_EQ(page.nJpegBlocks, 0u);
    EXPECT_GT(page.nBlockCount, 0u);
    return;
  }
  EXPECT_EQ(page.nJpegWidth, printed.input.nWidth);
  EXPECT_EQ(page.nJpegHeight, printed.input.nHeight);
  Image decoded;
  ASSERT_NO_FATAL_FAILURE(DecodeJpegJob(printed, &decoded));
  const bool bMono = job.settings.count("ColorOrMono") != 0;
  const double dPsnr = Psnr(decoded, e2e::ExpectedPage(printed.input, false, false, bMono, 1));
  RecordProperty("psnr", std::to_string(dPsnr));
  // Quality 0.5 (half the standard tables) with 2 x 2 chroma subsampling
  // gives 38.4 dB on this content (41.4 dB for the monochrome job).
  EXPECT_GE(dPsnr, 30.0);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JpegChoice, testing::ValuesIn(kJobs),
                         [](const testing::TestParamInfo<JpegJob>& info) { return std::string(info.param.pszName); });

// White paper must come back as white (255), or the printer lays a tint
// over every margin.  Measured far enough from any ink (16 pixels: no
// block or chroma sample that covers ink reaches there).
// The encoder's arithmetic is fixed to the byte: a flat white block
// transforms to DC 1015, which quantisation (truncating) makes 126, so white
// paper decodes as 254, one level below white, and never darker.
TEST(JpegPage, WhitePaperComesBackOneLevelBelowWhiteAtMost) {
  PrintedPage printed;
  ASSERT_NO_FATAL_FAILURE(
      PrintPage("demo", "A6", {{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}}, &printed));
  Image decoded;
  ASSERT_NO_FATAL_FAILURE(DecodeJpegJob(printed, &decoded));
  const e2e::BoxSums in(printed.input);
  int64_t nWhite = 0;
  int64_t nFarOff = 0;   // more than one level below white
  for (int32_t y = 0; y < decoded.nHeight; ++y) {
    for (int32_t x = 0; x < decoded.nWidth; ++x) {
      if (!in.AllWhite(x, y, 16)) continue;
      ++nWhite;
      const uint8_t* p = decoded.At(x, y);
      for (int c = 0; c < 3; ++c) {
        if (p[c] < 254) ++nFarOff;
      }
    }
  }
  ASSERT_GT(nWhite, 10000);
  EXPECT_EQ(nFarOff, 0);
}

struct Orientation {
  const char* pszName;
  bool bMirror;
  bool bReverse;
};

// The band driver reverses each line when exactly one of mirror and reverse
// printing is set, and with reverse printing sends the lines from the
// bottom up: mirror alone flips the page left to right, reverse alone turns
// it by half a turn (upside down and reversed), both together turn it
// upside down only.
const Orientation kOrientations[] = {
    {"Plain", false, false},
    {"Mirror", true, false},
    {"Reverse", false, true},
    {"MirrorReverse", true, true},
};

class JpegOrientation : public testing::TestWithParam<Orientation> {};

TEST_P(JpegOrientation, DecodedImageIsTheInputTurnedAsTheLinesWereSent) {
  const Orientation& o = GetParam();
  PrintedPage printed;
  ASSERT_NO_FATAL_FAILURE(PrintPage("photo", "PhotoL",
                                     {{"Media", "Glossy"},
                                      {"JpegPrinting", "SpeedPrior"},
                                      {"MirrorPrint", o.bMirror ? "True" : "False"},
                                      {"ReversePrinting", o.bReverse ? "ON" : "OFF"}},
                                     &printed));
  Image decoded;
  ASSERT_NO_FATAL_FAILURE(DecodeJpegJob(printed, &decoded));
  const double dPsnr =
      Psnr(decoded, e2e::ExpectedPage(printed.input, o.bMirror != o.bReverse, o.bReverse, false, 1));
  // 38.4 dB; the other three orientations of the same page give 11.2 dB
  // at most, so the comparison tells them apart by far.
  const double dOther = std::max({Psnr(decoded, e2e::ExpectedPage(printed.input, o.bMirror == o.bReverse, o.bReverse, false, 1)),
                                  Psnr(decoded, e2e::ExpectedPage(printed.input, o.bMirror != o.bReverse, !o.bReverse, false, 1)),
                                  Psnr(decoded, e2e::ExpectedPage(printed.input, o.bMirror == o.bReverse, !o.bReverse, false, 1))});
  RecordProperty("psnr", std::to_string(dPsnr));
  RecordProperty("psnr_other_orientations", std::to_string(dOther));
  EXPECT_GE(dPsnr, 30.0) << "best of the other orientations " << dOther;
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegOrientation, testing::ValuesIn(kOrientations),
                         [](const testing::TestParamInfo<Orientation>& info) { return std::string(info.param.pszName); });

}  // namespace
