// Printing through a real CUPS server: a private cupsd on a loopback port
// with its own configuration folder and a file device, a queue made from
// one of our PPD files by its name in the model folder, a three-page PDF (text, line art, a photograph; made
// by our document generator) printed with lp for a table of options, and
// every output file read back with the stream reader and compared with the
// PDF as Ghostscript renders it.  Every outside command has its status
// checked and its output shown when it fails; a job is followed through its
// state, so a failed job fails its case as soon as the server gives up on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cups/cups_server.h"
#include "tools/streamview/page_decode.h"
#include "tools/streamview/stream_reader.h"

namespace fs = std::filesystem;
using namespace qvcups;

namespace {

using qvtest::ReadPpm;

// One printing run: the options that go to lp, the data needed to render a matching reference, and
// the values expected in the parsed stream.
struct PrintCase {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits and
  // underscores.
  const char* pszName;
  // Separated by single spaces, which Print splits on, so no value may contain a space itself.
  const char* pszOptions;  // lp -o options
  // Also the base name of the PDF to print, so it has to be one of the papers SetUpTestSuite makes
  // a document for.
  const char* pszPaper;    // Ghostscript paper of the document
  int nDpi;
  bool bColor;
  uint8_t nPaperByte;      // "s" command
  // In the table the second byte follows the resolution: 0 for 150 dpi, 1 for 300 and 2 for 600.
  uint8_t abRes[2];        // "R" command
  uint8_t nMediaByte;      // "N" 05
  bool bJpeg;
};

// Both papers, colour and grey, and three media appear here. Only the last row, at 600 dpi with
// SpeedPrior, is expected to leave as JPEG.
const PrintCase kCases[] = {
    {"A4Colour150Plain", "PageSize=A4 Resolution=150dpi ColorModel=RGB MediaType=Plain", "a4", 150, true, 0x01,
     {0x02, 0x00}, 0x00, false},
    {"LetterGrey300Plain", "PageSize=Letter Resolution=300dpi ColorModel=Gray MediaType=Plain", "letter", 300, false,
     0x00, {0x02, 0x01}, 0x00, false},
    {"A4Colour300InkjetDither", "PageSize=A4 Resolution=300dpi ColorModel=RGB MediaType=Inkjet QvHalfTone=Dither",
     "a4", 300, true, 0x01, {0x02, 0x01}, 0x01, false},
    {"LetterGrey150Glossy", "PageSize=Letter Resolution=150dpi ColorModel=Gray MediaType=Glossy", "letter", 150, false,
     0x00, {0x02, 0x00}, 0x02, false},
    {"A4Colour600GlossyJpeg", "PageSize=A4 Resolution=600dpi ColorModel=RGB MediaType=Glossy QvJpegPrinting=SpeedPrior",
     "a4", 600, true, 0x01, {0x02, 0x02}, 0x02, true},
};

class CupsServer : public CupsServerTest, public ::testing::WithParamInterface<PrintCase> {
 protected:
  // Prints the document and waits for the job; returns the output file.
  std::vector<uint8_t> Print(const PrintCase& c) {
    std::string args = "-o print-scaling=none";
    std::string opts = c.pszOptions;
    for (size_t p = 0; p != std::string::npos;) {
      const size_t q = opts.find(' ', p);
      args += " -o " + opts.substr(p, q == std::string::npos ? q : q - p);
      p = q == std::string::npos ? q : q + 1;
    }
    return server_->Print("qv", args, Doc(c.pszPaper)).stream;
  }

  static fs::path Doc(const std::string& paper) { return server_->Document(paper, paper); }

};

}  // namespace

TEST_P(CupsServer, PrintsTheDocumentWithTheChosenOptions) {
  const PrintCase& c = GetParam();
  const std::vector<uint8_t> job = Print(c);
  ASSERT_FALSE(job.empty());
  ParsedStream s{};
  ASSERT_EQ(ParseStream(job, &s), kStreamOk);
  IssueList issues{};
  EXPECT_EQ(CheckStream(s, &issues), kStreamOk);
  EXPECT_EQ(issues.nCount, 0u) << (issues.nCount ? issues.pIssues[0].szText : "");
  FreeIssueList(&issues);
  EXPECT_TRUE(s.bJobHeader);
  EXPECT_TRUE(s.bTrailer);
  ASSERT_EQ(s.nPages, 3u);
  for (size_t i = 0; i < s.nPages; ++i) {
    const PageSummary& p = s.pPages[i];
    EXPECT_EQ(p.bJpeg, c.bJpeg);
    EXPECT_EQ(p.nPaperSize, c.nPaperByte);
    EXPECT_EQ(p.abResolution[0], c.abRes[0]);
    EXPECT_EQ(p.abResolution[1], c.abRes[1]);
    EXPECT_EQ(p.nMedia, c.nMediaByte);
    if (!c.bJpeg) {
      // Black-only grey pages on plain paper, four inks otherwise.
      const bool bKOnly = p.nInkMode == 0x00 || p.nInkMode == 0x30;
      EXPECT_EQ(bKOnly, !c.bColor && c.nMediaByte == 0x00) << p.nInkMode;
    } else {
      EXPECT_EQ(p.nJpegColor, c.bColor ? 1 : 0);
    }
  }

  // The printed pages look like the document: render it with Ghostscript at
  // the same resolution and compare both after blurring away the screen.
  for (size_t nPage = 0; nPage < s.nPages; ++nPage) {
    const fs::path ref = server_->Dir() / "ref.ppm";
    const std::string render = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::to_string(c.nDpi) +
                               " -dFirstPage=" + std::to_string(nPage + 1) + " -dLastPage=" +
                               std::to_string(nPage + 1) + " -sOutputFile=" + ref.string() + " " +
                               Doc(c.pszPaper).string();
    std::string said;
    const int st = RunShell(render, &said);
    ASSERT_EQ(st, 0) << Failed(render, st, said);
    std::vector<uint8_t> refRgb;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadPpm(ref.string(), &refRgb, &w, &h));
    DecodedPage page{};
    const DecodeOptions opt{c.bJpeg ? 0 : w, c.bJpeg ? 0 : h, false};
    ASSERT_EQ(DecodePage(s, nPage, opt, &page, nullptr), kStreamOk);
    ASSERT_NE(page.pRgb, nullptr);
    // JPEG pages carry the filter's raster size, which may differ from
    // Ghostscript's rounding of the paper by a pixel or two.
    ASSERT_LE(std::abs(page.nWidth - w), 4);
    ASSERT_LE(std::abs(page.nHeight - h), 4);
    std::vector<uint8_t> printed(refRgb.size(), 255);
    for (int y = 0; y < std::min(h, page.nHeight); ++y) {
      std::copy_n(page.pRgb + static_cast<size_t>(y) * page.nWidth * 3, std::min(w, page.nWidth) * 3,
                  printed.data() + static_cast<size_t>(y) * w * 3);
    }
    FreeDecodedPage(&page);
    const int nCell = c.nDpi / 15;  // cells of 1/15 inch
    int cw = 0, ch = 0;
    const std::vector<double> a = Blur(refRgb.data(), w, h, nCell, &cw, &ch);
    const std::vector<double> b = Blur(printed.data(), w, h, nCell, &cw, &ch);
    double sum = 0;
    int nWhiteInked = 0, nInkMissing = 0, nWhite = 0, nInked = 0;
    for (size_t i = 0; i < a.size(); i += 3) {
      double la = 0.299 * a[i] + 0.587 * a[i + 1] + 0.114 * a[i + 2];
      double lb = 0.299 * b[i] + 0.587 * b[i + 1] + 0.114 * b[i + 2];
      if (c.bColor) {
        for (int k = 0; k < 3; ++k) sum += std::fabs(a[i + k] - b[i + k]) / 3;
      } else {
        sum += std::fabs(la - lb);
      }
      if (la > 252) {
        ++nWhite;
        if (lb < 240) ++nWhiteInked;
      } else if (la < 200) {
        ++nInked;
        if (lb > 250) ++nInkMissing;
      }
    }
    const double dMean = sum / (a.size() / 3);
    RecordProperty("mean_difference_page" + std::to_string(nPage + 1), std::to_string(dMean));
    std::printf("%s page %zu: mean difference %.1f, white cells inked %d of %d, inked cells blank %d of %d\n", c.pszName,
                nPage + 1, dMean, nWhiteInked, nWhite, nInkMissing, nInked);
    // Ink on paper is not the screen's RGB: the pages measure 1 to 11 levels
    // (of 255) of mean difference after blurring; 20 allows for the colour
    // separation, while a page printed shifted by a margin, scaled,
    // mirrored or blank is far beyond it.
    EXPECT_LT(dMean, 20.0) << c.pszName << " page " << nPage + 1;
    EXPECT_LE(nWhiteInked, nWhite / 100) << "ink where the document is white";
    EXPECT_LE(nInkMissing, nInked / 100) << "no ink where the document has ink";
  }
  FreeParsedStream(&s);
}

INSTANTIATE_TEST_SUITE_P(Options, CupsServer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PrintCase>& i) { return std::string(i.param.pszName); });
