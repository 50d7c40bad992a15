// Filter entry: command line, paper lookup, job geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "filter/driver/entry.h"

using drivertest::ScratchDir;
using drivertest::UseSettings;
using drivertest::WriteFile;

namespace {

// Builds an argument vector like the one main gets: program name first, null pointer last. argv
// points into the strings of args, so args must not change once the constructor has filled argv.
struct CommandLine {
  std::vector<std::string> args;
  std::vector<char*> argv;
  explicit CommandLine(std::vector<std::string> list) : args(std::move(list)) {
    // Inserted before any pointer is taken, because the insertion moves the strings.
    args.insert(args.begin(), "rasterfilter");
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
  }
  int Parse(JobInfo* pJob) { return ParseCommandLine(static_cast<int>(args.size()), argv.data(), pJob); }
};

struct ParseCase {
  std::vector<std::string> args;
  int nResult;
  const char* pszMessage;
};

// A repeated option takes its last value, so "old" gives way to "p". An unknown word such as -x
// counts as the input file and fails with 1 when it can't be opened. A second input file, a
// missing option or an option without its value gives 2. Both paths are required, in either order.
TEST(FilterCommandLine, OptionsPathsAndInputFile) {
  ScratchDir dir;
  const std::string input = dir.File("page.ppm");
  WriteFile(input, "P6\n");
  const std::vector<ParseCase> cases = {
      {{"-rc", "r", "-pi", "p"}, 0, ""},
      {{"-pi", "p", "-rc", "r"}, 0, ""},
      {{input, "-pi", "p", "-rc", "r"}, 0, ""},
      {{"-pi", "old", "-rc", "r", "-pi", "p"}, 0, ""},
      {{"-rc", "r", "-x", "-pi", "p"}, 1, "Error: -x :cannot open file !!\n"},
      {{"-rc", "r", input, "second", "-pi", "p"}, 2, "Error: second :invalid option !!\n"},
      {{"-rc", "r"}, 2, "Error: invalid option !!\n"},
      {{"-rc", "r", "-pi"}, 2, "Error: invalid option !!\n"},
      {{"-pi", "p", "-rc"}, 2, "Error: invalid option !!\n"},
  };
  for (const ParseCase& c : cases) {
    CommandLine line(c.args);
    JobInfo job{};
    testing::internal::CaptureStderr();
    const int nResult = line.Parse(&job);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.pszMessage) << line.args[1];
    EXPECT_EQ(nResult, c.nResult) << line.args[1];
    if (nResult == 0) {
      EXPECT_STREQ(job.pszPaperInfoPath, "p");
      EXPECT_STREQ(job.pszRcPath, "r");
      // Without an input file argument the job reads standard input. Only the case that starts
      // with the file expects anything else.
      EXPECT_EQ(job.pInput == stdin, c.args[0] != input);
    }
    // The file may be open even after a failed parse, as when "second" is rejected after the input
    // was accepted. Standard input is left open for the next case.
    if (job.pInput != nullptr && job.pInput != stdin) std::fclose(job.pInput);
  }
}

// Runs the paper lookup over a paper file holding `text`.
int LookUp(const std::string& text, const char* pszPaper, JobInfo* pJob, std::string* pMessage) {
  ScratchDir dir;
  const std::string path = dir.File("paperinf");
  WriteFile(path, text);
  // The lookup takes the paper's name from the settings store, so the store is set before the
  // call, and before the capture starts.
  UseSettings(pszPaper);
  testing::internal::CaptureStderr();
  const int nResult = GetPaperInfo(path.c_str(), pJob, &g_RcInfo);
  *pMessage = testing::internal::GetCapturedStderr();
  return nResult;
}

// nResult is 0 for a hit, 6 for a bad line and 7 for a paper that isn't listed. The sizes are
// compared only on a hit.
struct PaperCase {
  const char* pszText;
  const char* pszPaper;
  int nResult;
  int nWidth;
  int nHeight;
};

// The colon must follow the name directly, so "A4 :" isn't found. The first line with the name
// decides: a bad one gives 6 even if a good one follows. Numbers are taken after the first and
// second tab, with leading blanks, a plus sign and trailing text allowed. Zero, negative and
// oversized values are bad lines.
TEST(PaperLookup, LinesAndSizes) {
  const std::string kMax = std::to_string(kMaxPaperWidth600);
  const std::string kOver = std::to_string(kMaxPaperWidth600 + 1);
  // Named strings, because the table keeps only their c_str() pointers and they must outlive it.
  const std::string lineMax = "A4:\t" + kMax + "\t100\n";
  const std::string lineOver = "A4:\t" + kOver + "\t100\n";
  const std::vector<PaperCase> cases = {
      {"A4:\t4960\t7016\n", "A4", 0, 4960, 7016},
      {"A4:\t4960\t7016\n", "QvA4_B", 7, 0, 0},
      {"A4 :\t4960\t7016\n", "A4", 7, 0, 0},
      {"# note\nA3:\t1\t2\nA4:any text\t 4960\t+7016 trailing\tmore\n", "A4", 0, 4960, 7016},
      {"A4:\t4960 7016\nA4:\t4960\t7016\n", "A4", 6, 0, 0},
      {"A4:\t4960\n", "A4", 6, 0, 0},
      {"A4:\t0\t7016\n", "A4", 6, 0, 0},
      {"A4:\t4960\t0\n", "A4", 6, 0, 0},
      {"A4:\t-4960\t7016\n", "A4", 6, 0, 0},
      {"A4:\tabc\t7016\n", "A4", 6, 0, 0},
      {"A4:\t4960\t32768\n", "A4", 6, 0, 0},
      {"A4:\t99999999999999999999\t7016\n", "A4", 6, 0, 0},
      {lineMax.c_str(), "A4", 0, kMaxPaperWidth600, 100},
      {lineOver.c_str(), "A4", 6, 0, 0},
      {"", "A4", 7, 0, 0},
  };
  for (const PaperCase& c : cases) {
    JobInfo job{};
    std::string message;
    EXPECT_EQ(LookUp(c.pszText, c.pszPaper, &job, &message), c.nResult) << c.pszText;
    if (c.nResult == 0) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(job.nImageWidth, c.nWidth);
      EXPECT_EQ(job.nImageHeight, c.nHeight);
    } else if (c.nResult == 6) {
      EXPECT_EQ(message, std::string("Error: ") + c.pszPaper + " :invalid format found in paperinf !!\n");
    } else {
      EXPECT_EQ(message, std::string("Error: ") + c.pszPaper + ": paper info not found in paperinf !!\n");
    }
  }
}

// The message names the file here, not the paper as the other lookup errors do.
TEST(PaperLookup, MissingFileIsCannotOpen) {
  UseSettings("A4");
  JobInfo job{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetPaperInfo("/nonexistent/paperinf", &job, &g_RcInfo), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: /nonexistent/paperinf :cannot open file !!\n");
}

// The widest supported paper must print in every mode, so the bound must
// leave room for every item of the bundled file.
TEST(PaperLookup, EveryBundledPaperFitsTheWorkAreas) {
  const std::string path = std::string(QV_BUILD_DIR) + "/data/paperinf";
  FILE* pFile = std::fopen(path.c_str(), "r");
  ASSERT_NE(pFile, nullptr) << path;
  char szLine[1024];
  int nItems = 0;
  while (ReadTextLine(szLine, sizeof(szLine), pFile) != nullptr) {
    if (szLine[0] == '#' || szLine[0] == '\0') continue;
    // Every line that isn't blank or a comment must hold a colon, and the name before it must be a
    // paper the settings store accepts.
    const std::string name(szLine, std::strchr(szLine, ':') - szLine);
    UseSettings(name.c_str());
    JobInfo job{};
    EXPECT_EQ(GetPaperInfo(path.c_str(), &job, &g_RcInfo), 0) << name;
    EXPECT_GT(job.nImageWidth, 0) << name;
    ++nItems;
  }
  std::fclose(pFile);
  // Keeps the test from passing on an empty or nearly empty file, where the loop would check next
  // to nothing.
  EXPECT_GT(nItems, 20);
}

TEST(PaperLimits, BoundIsSetByTheNarrowestMode) {
  // 300 dpi with two bits per dot: 2720 raster pixels give 1360-byte plane
  // lines, whose 94-row block just fits a 586815-byte plane buffer.
  EXPECT_TRUE(PaperWidthFitsMode(5441, 0x205, true));
  // At 300 dpi the width is halved and rounded down: 5441 still gives 2720 pixels, while 5442
  // gives 2721, one too many. The other two modes tried here hold out until 5448.
  EXPECT_FALSE(PaperWidthFitsMode(5442, 0x205, true));
  EXPECT_TRUE(PaperWidthFitsMode(5448, 0x300, true));
  EXPECT_FALSE(PaperWidthFitsMode(5449, 0x300, true));
  EXPECT_TRUE(PaperWidthFitsMode(5448, 0x500, true));
  EXPECT_FALSE(PaperWidthFitsMode(5449, 0x500, true));
  // The constant must be the exact limit: one more has to fail, so a change to the buffer sizes
  // shows up here.
  EXPECT_TRUE(PaperWidthFitsAllModes(kMaxPaperWidth600));
  EXPECT_FALSE(PaperWidthFitsAllModes(kMaxPaperWidth600 + 1));
}

// nWidth and nHeight are the paper file's numbers, which count pixels at 600 dpi. The rest is what
// the job record should hold.
struct GeometryCase {
  const char* pszPaper;      // a "_B" name is borderless
  const char* pszResolution;
  int nWidth;
  int nHeight;
  // expected
  int nPaperWidthPt, nPaperHeightPt, nImageWidth, nImageHeight, nMarginV, nMarginH;
};

// The raster is the paper size scaled down and cut to whole pixels: 4961 at 150 dpi gives 4961 / 4
// = 1240. Above 600 dpi it stays at the 600 dpi size. The A4 width of 627 points matches 4960 * 72
// / 600 = 595.2 plus twice the margin of 16, cut to an integer. Borderless papers have margins of
// 2, or 0 at 150 dpi.
TEST(JobGeometry, SizesMarginsAndRasterFromThePaper) {
  const std::vector<GeometryCase> cases = {
      {"A4", "300x300dpi", 4960, 7016, 627, 869, 2480, 3508, 14, 16},
      {"A4", "150x150dpi", 4961, 7016, 627, 869, 1240, 1754, 14, 16},
      {"A4", "600x600dpi", 4960, 7016, 627, 869, 4960, 7016, 14, 16},
      {"A4", "1200x2400dpi", 4960, 7016, 627, 869, 4960, 7016, 14, 16},
      {"QvA4_B", "150x150dpi", 5032, 7088, 607, 854, 1258, 1772, 0, 0},
      {"QvA4_B", "300x300dpi", 5032, 7088, 607, 854, 2516, 3544, 2, 2},
      {"QvHagaki_B", "1200x1200dpi", 2434, 3568, 296, 432, 2434, 3568, 2, 2},
  };
  for (const GeometryCase& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("paperinf");
    WriteFile(path, std::string(c.pszPaper) + ":\t" + std::to_string(c.nWidth) + "\t" +
                        std::to_string(c.nHeight) + "\n");
    UseSettings(c.pszPaper, c.pszResolution);
    JobInfo job{};
    job.pszPaperInfoPath = path.c_str();
    ASSERT_EQ(SetJobParameters(&g_RcInfo, &job), 0) << c.pszPaper;
    const std::string where = std::string(c.pszPaper) + " " + c.pszResolution;
    EXPECT_EQ(job.bBorderless, std::strstr(c.pszPaper, "_B") != nullptr ? 1 : 0) << where;
    EXPECT_EQ(job.nPaperWidthPt, c.nPaperWidthPt) << where;
    EXPECT_EQ(job.nPaperHeightPt, c.nPaperHeightPt) << where;
    EXPECT_EQ(job.nImageWidth, c.nImageWidth) << where;
    EXPECT_EQ(job.nImageHeight, c.nImageHeight) << where;
    EXPECT_EQ(job.nMarginV, c.nMarginV) << where;
    EXPECT_EQ(job.nMarginH, c.nMarginH) << where;
    // Only one margin is taken off, not two: for A4 the print height is 869 - 14 = 855 points.
    EXPECT_EQ(job.nPrintHeightPt, c.nPaperHeightPt - c.nMarginV) << where;
    EXPECT_EQ(job.nPrintWidthPt, c.nPaperWidthPt - c.nMarginH) << where;
    EXPECT_EQ(job.nBytesPerLine, 3 * c.nImageWidth) << where;
  }
}

// A width of 3 is valid in the file, but at 150 dpi 3 / 4 leaves no pixel, so the job is refused
// with the same code and message as a bad line. At 600 dpi all 3 pixels remain.
TEST(JobGeometry, PaperWithoutAPixelAtTheResolutionIsInvalid) {
  ScratchDir dir;
  const std::string path = dir.File("paperinf");
  WriteFile(path, "A4:\t3\t100\n");
  for (const char* pszResolution : {"150x150dpi", "600x600dpi"}) {
    UseSettings("A4", pszResolution);
    JobInfo job{};
    job.pszPaperInfoPath = path.c_str();
    testing::internal::CaptureStderr();
    const int nResult = SetJobParameters(&g_RcInfo, &job);
    const std::string message = testing::internal::GetCapturedStderr();
    if (std::strcmp(pszResolution, "150x150dpi") == 0) {
      EXPECT_EQ(nResult, 6);
      EXPECT_EQ(message, "Error: A4 :invalid format found in paperinf !!\n");
    } else {
      EXPECT_EQ(nResult, 0);
      EXPECT_EQ(job.nImageWidth, 3);
    }
  }
}

TEST(JobGeometry, SettingsReachTheJobRecord) {
  ScratchDir dir;
  const std::string path = dir.File("paperinf");
  WriteFile(path, "A4:\t64\t48\n");
  // Must come before the settings below, because it resets the whole store to its defaults.
  UseSettings("A4");
  ASSERT_EQ(SetItemParam(kParamCollate, "ON", &g_RcInfo, 0), 0);
  ASSERT_EQ(SetItemParam(kParamColorOrMono, "Mono", &g_RcInfo, 0), 0);
  ASSERT_EQ(SetNumericalParam(kParamCopies, "3", &g_RcInfo, 0), 0);
  // A negative value has to keep its sign on the way from text to the job record.
  ASSERT_EQ(SetNumericalParam(kParamBrightness, "-7", &g_RcInfo, 0), 0);
  JobInfo job{};
  job.pszPaperInfoPath = path.c_str();
  ASSERT_EQ(SetJobParameters(&g_RcInfo, &job), 0);
  EXPECT_EQ(job.nCollate, 1);
  EXPECT_EQ(job.nMono, 1);
  EXPECT_EQ(job.nCopies, 3);
  EXPECT_EQ(job.nBrightness, -7);
  EXPECT_EQ(job.nPaperSize, 9);
  EXPECT_EQ(job.nResolution, 2);
}

}  // namespace
