// Bad input end to end: page streams cut or malformed at every point,
// resource files with every kind of broken line, paper entries the work
// areas cannot hold.  The filter always answers with its own status and
// message, never dies of a signal, and its output is either empty or a
// whole job that the printer reads.
#include <random>

#include "tests/reliability/reliability_support.h"

namespace reliability {
namespace {

// The A4 fixture entry is 256 x 160 pixels at 600 dpi: 128 x 80 at 300 dpi
// (30720 bytes a page), the size most cases use.
constexpr int kWidth = 128;
constexpr int kHeight = 80;

const std::string kGood = MakePage(kWidth, kHeight, 1);
const char* const kNoPages = "ERROR: No pages found!\n";
const char* const kPrintPhase = "Error: error occurred at print phase !!\n";
const char* const kReady = "INFO: The printer is ready to print.\n";

struct InputCase {
  const char* pszName;
  std::string input;
  int nStatus;
  std::vector<std::string> messages;  // each must appear on standard error
  int nSheets;                        // pages in the stream
};

// The cases for a raster of nWidth x nHeight pixels.
std::vector<InputCase> InputCases(int nWidth, int nHeight) {
  const std::string header = PageHeader(nWidth, nHeight);
  const std::string good = MakePage(nWidth, nHeight, 1);
  const std::string pixels = PagePixels(nWidth, nHeight, 2);
  const std::string size = std::to_string(nWidth) + " " + std::to_string(nHeight);
  const std::string token71(71, '1');
  return {
      {"empty input", "", 1, {kNoPages}, 0},
      {"binary garbage", Garbage(5000, 1), 1, {kPrintPhase, kNoPages}, 0},
      {"garbage after P6", "P6" + Garbage(3000, 2), 1, {kNoPages}, 0},
      {"cut in the magic", "P", 1, {kPrintPhase, kNoPages}, 0},
      {"cut in the width", "P6\n12", 1, {kPrintPhase, kNoPages}, 0},
      {"cut before the maximum", "P6\n" + size + "\n", 1, {kPrintPhase, kNoPages}, 0},
      {"cut in the maximum", "P6\n" + size + "\n25", 1, {kPrintPhase, kNoPages}, 0},
      {"cut right after the header", header, 0, {"ERROR:   Reading pixels failed\n", kReady}, 1},
      {"cut after one line", header + pixels.substr(0, 3 * nWidth), 0, {kReady}, 1},
      {"cut mid-raster", header + pixels.substr(0, pixels.size() / 2 + 7), 0, {kReady}, 1},
      {"one byte short", header + pixels.substr(0, pixels.size() - 1), 0, {kReady}, 1},
      {"blank before the magic", " " + good, 1, {kPrintPhase, kNoPages}, 0},
      {"two blanks between fields", "P6\n" + std::to_string(nWidth) + "  " + std::to_string(nHeight) + "\n255\n" + pixels, 1, {kPrintPhase, kNoPages}, 0},
      {"comment line", "P6\n# made by hand\n" + size + "\n255\n" + pixels, 0, {kReady}, 1},
      {"comment ended by a carriage return", "P6\n#x\r" + size + "\n255\n" + pixels, 0, {kReady}, 1},
      {"hash inside a token", "P6\n" + std::to_string(nWidth) + "#1 7\n255\n" + pixels, 0, {kReady}, 1},
      {"carriage returns at line ends", "P6\r\n" + size + "\r\n255\r\n" + pixels, 1, {kPrintPhase, kNoPages}, 0},
      {"tab, form feed and vertical tab", "P6\t" + std::to_string(nWidth) + "\f" + std::to_string(nHeight) + "\v255\n" + pixels, 0, {kReady}, 1},
      {"huge width and height", "P6\n99999999999999999999 -99999999999999999\n255\n" + pixels, 0, {kReady}, 1},
      {"token of 71 characters", "P6\n" + token71 + " 7\n255\n" + pixels, 1, {kPrintPhase, kNoPages}, 0},
      {"NUL inside a number", std::string("P6\n12\0 8\n255\n", 13) + pixels, 0, {kReady}, 1},
      {"P5 grey page", "P5\n" + size + "\n255\n" + pixels, 1, {kPrintPhase, kNoPages}, 0},
      {"P3 text page", "P3\n2 1\n255\n0 0 0 255 255 255\n", 1, {kPrintPhase, kNoPages}, 0},
      {"maximum 65535", "P6\n" + size + "\n65535\n" + pixels + pixels, 1, {kPrintPhase, kNoPages}, 0},
      {"maximum 15", "P6\n" + size + "\n15\n" + pixels, 1, {kPrintPhase, kNoPages}, 0},
      {"maximum 0", "P6\n" + size + "\n0\n" + pixels, 1, {kPrintPhase, kNoPages}, 0},
      {"maximum 2^32 + 255", "P6\n" + size + "\n4294967551\n" + pixels, 1, {kPrintPhase, kNoPages}, 0},
      {"page larger than the paper", MakePage(nWidth + 3, nHeight + 5, 3), 0, {kPrintPhase, kReady}, 1},
      {"page smaller than the paper", MakePage(nWidth / 2, nHeight / 2, 3), 0, {kReady}, 1},
      {"malformed second page", good + "P5\n" + size + "\n255\n" + pixels, 0, {kPrintPhase, kReady}, 1},
      {"second header cut", good + "P6\n12", 0, {kPrintPhase, kReady}, 1},
      {"garbage after a good page", good + Garbage(2000, 3), 0, {kPrintPhase, kReady}, 1},
      {"three good pages", good + MakePage(nWidth, nHeight, 2) + MakePage(nWidth, nHeight, 3), 0, {kReady}, 3},
  };
}

// Print modes the table is run in, with the raster size each takes from
// the A4 entry: the paths through halftoning, band output and the JPEG
// encoder differ, the answers to bad input must not.
struct Mode {
  Settings settings;
  int nWidth;
  int nHeight;
  int nCopies;
};
const std::vector<Mode> kModes = {
    {{{"RResolution", "300x300dpi"}}, 128, 80, 1},
    {{{"RResolution", "300x300dpi"}, {"ColorOrMono", "Mono"}, {"HalfTone", "Dither"}}, 128, 80, 1},
    {{{"RResolution", "300x300dpi"}, {"ReversePrinting", "ON"}, {"MirrorPrint", "True"}}, 128, 80, 1},
    {{{"RResolution", "300x300dpi"}, {"Copies", "2"}}, 128, 80, 2},
    {{{"RResolution", "150x150dpi"}, {"Media", "Inkjet"}}, 64, 40, 1},
    {{{"RResolution", "1200x6000dpi"}, {"Media", "QuivaneGlossy"}}, 256, 160, 1},
    {{{"RResolution", "600x600dpi"}, {"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}}, 256, 160, 1},
};

// The page count of a stream shows the sheets that reached the printer.
void ExpectOutcome(const RunResult& result, const InputCase& c, int nCopies, const std::string& what) {
  ASSERT_FALSE(result.bSignaled) << what << " died of signal " << result.nSignal;
  EXPECT_EQ(result.nStatus, c.nStatus) << what << "\n" << result.err;
  for (const std::string& message : c.messages) {
    EXPECT_NE(result.err.find(message), std::string::npos) << what << ": no \"" << message << "\" in\n" << result.err;
  }
  ExpectEmptyOrWholeJob(result.out, what);
  if (c.nSheets == 0) {
    EXPECT_TRUE(result.out.empty()) << what << ": " << result.out.size() << " bytes written";
  } else {
    EXPECT_EQ(JudgeStream(result.out).nPages, static_cast<size_t>(c.nSheets * nCopies)) << what;
  }
}

TEST(BadInput, PageStreamsInEveryPrintMode) {
  for (const Mode& mode : kModes) {
    FilterJob job(mode.settings);
    for (const InputCase& c : InputCases(mode.nWidth, mode.nHeight)) {
      const std::string what = std::string(c.pszName) + " [" + Describe(mode.settings) + "]";
      ExpectOutcome(job.Run(c.input), c, mode.nCopies, what);
      EXPECT_TRUE(FolderEmpty(job.spoolDir)) << what;
    }
  }
}

// A JPEG page whose raster is missing altogether: the page header
// announces a 256 x 160 image ("p"), so the page must carry one (white
// where the raster is missing), as a raster page prints a blank sheet.
TEST(BadInput, JpegPageWithoutRasterStillCarriesAnImage) {
  FilterJob job(kModes.back().settings);
  const RunResult result = job.Run(PageHeader(256, 160));
  ASSERT_FALSE(result.bSignaled);
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_NE(result.err.find("ERROR:   Reading pixels failed\n"), std::string::npos);
  ExpectEmptyOrWholeJob(result.out, "JPEG page without raster");
  EXPECT_EQ(JudgeStream(result.out).nPages, 1u);
}

// Input that is not a page at all, fed through the whole filter many times:
// random bytes behind a valid header, and a valid page with random damage.
TEST(BadInput, RandomDamageNeverBreaksTheStream) {
  FilterJob job({{"RResolution", "300x300dpi"}, {"Copies", "2"}});
  std::mt19937 random(2024);
  const int nRuns = kSanitized ? 40 : 200;
  for (int i = 0; i < nRuns; ++i) {
    std::string input = kGood + kGood;
    const int nFlips = 1 + static_cast<int>(random() % 8);
    for (int n = 0; n < nFlips; ++n) {
      // Damage lands mostly in and near the headers, where it changes the
      // parse, and now and then anywhere.
      const size_t nAt = (random() % 4 != 0) ? random() % 24 + (random() % 2) * kGood.size()
                                             : random() % input.size();
      input[nAt] = static_cast<char>(random() & 0xFF);
    }
    if (random() % 3 == 0) input.resize(random() % input.size());
    const RunResult result = job.Run(input);
    const std::string what = "run " + std::to_string(i);
    ASSERT_FALSE(result.bSignaled) << what;
    EXPECT_TRUE(result.nStatus == 0 || result.nStatus == 1) << what << " status " << result.nStatus;
    EXPECT_EQ(result.nStatus == 0, result.err.find(kReady) != std::string::npos) << what;
    ExpectEmptyOrWholeJob(result.out, what);
    EXPECT_TRUE(FolderEmpty(job.spoolDir)) << what;
  }
}

struct RcCase {
  const char* pszName;
  std::string rc;
  int nStatus;
  std::string err;     // whole standard error, or the text it must hold
  bool bPrints;        // the page is printed
};

TEST(BadInput, ResourceFilesWithBrokenLines) {
  const std::string good = MakeRc({{"RResolution", "300x300dpi"}});
  const std::string body = good.substr(good.find('\n') + 1);
  const std::string longLine(1100, 'x');
  const char* const kBadSection = "Error: invalid printer name at rc-file !!\n";
  const std::vector<RcCase> cases = {
      {"empty file", "", 0, kReady, true},
      {"only comments", "# one\n#two\n\n", 0, kReady, true},
      {"only a section line", "[KA101X]\n", 0, kReady, true},
      {"setting before the section", "Media=Plain\n" + good, 5, kBadSection, false},
      {"two section lines", good + "[KA103X]\nCopies=5\n", 5, kBadSection, false},
      {"empty section name", "[]\n" + body, 5, kBadSection, false},
      {"section name of 32 characters", "[" + std::string(32, 'K') + "]\n" + body, 5, kBadSection, false},
      {"section without a closing bracket", "[KA101X\n" + body, 0, kReady, true},
      {"lines without =", "[KA101X]\nMedia\nPlain\n=\n" + body, 0, kReady, true},
      {"unknown keys and items", "[KA101X]\nMediaX=Plain\nMedia=plain\nPaperType=A0\n" + body, 0, kReady, true},
      {"blanks everywhere", "[ KA101X ]\n R Resolution = 300x300dpi \n\tMedia\t=\tInkjet\n", 0, kReady, true},
      {"carriage returns", "[KA101X]\r\nRResolution=300x300dpi\r\nCopies=2\r\n", 0, kReady, true},
      {"line of 1100 characters", "[KA101X]\n" + longLine + "\n" + body, 0, kReady, true},
      {"values beyond 16 bits", "[KA101X]\nBrightness=99999999999\nContrast=-70000\nRedKey=32768\n" + body, 0, kReady, true},
      {"non-numbers", "[KA101X]\nBrightness=abc\nContrast=\nCopies=x2\n" + body, 0, kReady, true},
      {"extreme colour values", "[KA101X]\nBrightness=32767\nContrast=-32768\nRedKey=-32768\nGreenKey=32767\nBlueKey=127\n" + body, 0, kReady, true},
      {"NUL bytes inside lines", std::string("[KA101X]\nMe\0dia=Inkjet\n", 23) + body, 0, kReady, true},
      {"binary garbage", Garbage(3000, 7), -1, "", false},
      {"unknown printer name", "[NOSUCHPRINTER]\n" + body, 0, kReady, true},
  };
  for (const RcCase& c : cases) {
    FilterJob job;
    WriteFile(job.rcPath, c.rc);
    const RunResult result = job.Run(MakePage(kWidth, kHeight, 1));
    ASSERT_FALSE(result.bSignaled) << c.pszName;
    if (c.nStatus >= 0) {
      EXPECT_EQ(result.nStatus, c.nStatus) << c.pszName << "\n" << result.err;
      EXPECT_NE(result.err.find(c.err), std::string::npos) << c.pszName << "\n" << result.err;
    } else {
      EXPECT_GE(result.nStatus, 0) << c.pszName;
      EXPECT_LE(result.nStatus, 12) << c.pszName;
    }
    if (c.nStatus >= 0) {
      EXPECT_EQ(!result.out.empty(), c.bPrints) << c.pszName;
    }
    ExpectEmptyOrWholeJob(result.out, c.pszName);
  }
}

// Paper entries: sizes at and beyond what the work areas hold, zero and
// negative sizes, and a raster that rounds down to nothing.
TEST(BadInput, PaperEntriesOfEverySize) {
  struct PaperCase {
    const char* pszPaper;
    const char* pszResolution;
    int nStatus;
    const char* pszErr;
  };
  const std::vector<PaperCase> cases = {
      {"A5", "600x600dpi", 0, kReady},       // 4 x 4
      {"A5", "150x150dpi", 0, kReady},       // 1 x 1
      {"A6", "150x150dpi", 6, "Error: A6 :invalid format found in paperinf !!\n"},  // 0 x 0
      {"Executive", "1200x6000dpi", 0, kReady},
      {"QvA4_B", "1200x2400dpi", 0, kReady},
      {"EnvC5", "300x300dpi", 0, kReady},    // the widest paper every mode holds
      {"EnvC5", "1200x1200dpi", 0, kReady},
  };
  for (const PaperCase& c : cases) {
    FilterJob job({{"PaperType", c.pszPaper}, {"RResolution", c.pszResolution}});
    // Pages rendered at whatever size: the filter takes the paper's.
    const RunResult result = job.Run(MakePage(8, 8, 1) + std::string(3 * 5441 * 40, '\x40'));
    const std::string what = std::string(c.pszPaper) + " " + c.pszResolution;
    ASSERT_FALSE(result.bSignaled) << what;
    EXPECT_EQ(result.nStatus, c.nStatus) << what << "\n" << result.err;
    EXPECT_NE(result.err.find(c.pszErr), std::string::npos) << what << "\n" << result.err;
    ExpectEmptyOrWholeJob(result.out, what);
  }
  // Entries the filter must refuse before anything is printed.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"A4:\t5442\t100\n", "Error: A4 :invalid format found in paperinf !!\n"},
      {"A4:\t100\t0\n", "Error: A4 :invalid format found in paperinf !!\n"},
      {"A4:\t-64\t40\n", "Error: A4 :invalid format found in paperinf !!\n"},
      {"A4:\t64\t99999999999\n", "Error: A4 :invalid format found in paperinf !!\n"},
      {"A4:\t64 40\n", "Error: A4 :invalid format found in paperinf !!\n"},
      {"A4 :\t64\t40\n", "Error: A4: paper info not found in paperinf !!\n"},
      {"", "Error: A4: paper info not found in paperinf !!\n"},
  };
  for (const auto& [paper, err] : refused) {
    FilterJob job;
    job.paperPath = job.dir.File("pi");
    WriteFile(job.paperPath, paper);
    const RunResult result = job.Run(kGood);
    ASSERT_FALSE(result.bSignaled) << paper;
    EXPECT_EQ(result.err, err) << paper;
    EXPECT_TRUE(result.out.empty()) << paper << ": " << result.out.size() << " bytes written";
    EXPECT_NE(result.nStatus, 0) << paper;
  }
}

}  // namespace
}  // namespace reliability
