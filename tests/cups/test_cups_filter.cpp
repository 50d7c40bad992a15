// The CUPS filter run as CUPS runs it: raster pages in, printer stream out,
// the job's options reaching the filter through its private resource file.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "cups/cups_options.h"
#include "tests/support/run_program.h"
#include "tools/streamview/page_decode.h"
#include "tools/streamview/stream_reader.h"

namespace fs = std::filesystem;

namespace {

// Runs the real filter program as a child process and checks the printer stream it writes.
// WriteRaster makes the input file, RunFilter starts the filter on it and collects exit status,
// output and messages, and ParseStream turns the output into pages that the tests examine. The
// CupsFilter fixture gives each test its own folder, with a tmp folder inside for the filter's
// temporary files. The last test stays in this process and calls ApplyJobSettings on the global
// settings directly.
struct RasterPage {
  const char* pszSize;      // cupsPageSizeName
  int nDpi;
  bool bColor;
  const char* pszMedia;
  int nWidth, nHeight;      // pixels
};

// Writes CUPS raster pages: a dark square in the middle of a white page.
void WriteRaster(const fs::path& path, const std::vector<RasterPage>& pages) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  cups_raster_t* pRaster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  ASSERT_NE(pRaster, nullptr);
  for (const RasterPage& p : pages) {
    // Zeroed first, so that fields not set below hold no leftovers.
    cups_page_header2_t h{};
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", p.pszSize);
    std::snprintf(h.MediaType, sizeof h.MediaType, "%s", p.pszMedia);
    h.HWResolution[0] = h.HWResolution[1] = static_cast<unsigned>(p.nDpi);
    h.cupsWidth = static_cast<unsigned>(p.nWidth);
    h.cupsHeight = static_cast<unsigned>(p.nHeight);
    h.cupsBitsPerColor = 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    // In both colour spaces 255 is white, so one background value serves colour and grey pages.
    h.cupsColorSpace = p.bColor ? CUPS_CSPACE_RGB : CUPS_CSPACE_W;
    h.cupsNumColors = p.bColor ? 3 : 1;
    h.cupsBitsPerPixel = p.bColor ? 24 : 8;
    // Must agree with width and bits per pixel, because a reader takes this many bytes for each
    // line.
    h.cupsBytesPerLine = h.cupsWidth * (p.bColor ? 3 : 1);
    // Page size in points, cut to whole numbers: 620 pixels at 150 dpi give 297 and 874 give 419.
    h.PageSize[0] = static_cast<unsigned>(p.nWidth * 72 / p.nDpi);
    h.PageSize[1] = static_cast<unsigned>(p.nHeight * 72 / p.nDpi);
    ASSERT_TRUE(cupsRasterWriteHeader2(pRaster, &h));
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    for (int y = 0; y < p.nHeight; ++y) {
      for (int x = 0; x < p.nWidth; ++x) {
        // Strict comparisons on whole thirds: at 620 x 874 the ink covers columns 207 to 412 and
        // rows 292 to 581.
        const bool bInk = x > p.nWidth / 3 && x < 2 * p.nWidth / 3 && y > p.nHeight / 3 && y < 2 * p.nHeight / 3;
        for (int c = 0; c < (p.bColor ? 3 : 1); ++c) {
          line[static_cast<size_t>(x) * (p.bColor ? 3 : 1) + c] = bInk ? static_cast<uint8_t>(c == 0 ? 200 : 30) : 255;
        }
      }
      ASSERT_EQ(cupsRasterWritePixels(pRaster, line.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
    }
  }
  // Closing the raster stream does not close the descriptor, so that follows as a separate step.
  cupsRasterClose(pRaster);
  close(fd);
}

using qvtest::RunResult;

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// How a run differs from a plain one.
struct RunExtras {
  bool bEmptyTmpdir = false;  // TMPDIR set to ""
  uid_t nUid = 0;             // run as this user (0: as we are)
  rlim_t nFileLimit = 0;      // RLIMIT_FSIZE in bytes (0: none)
  int nSignal = 0;            // sent once the filter has started a page, input held open
  std::string strPpd = QV_PPD_DIR "/quivane-ka105x.ppd";
};

RunResult RunFilter(const fs::path& dir, const std::string& copies, const std::string& options,
                    const fs::path& raster, const RunExtras& extras = {}) {
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  fs::permissions(tmp, fs::perms::all);
  qvtest::Program run;
  run.path = QV_CUPS_FILTER;
  run.args = {"rastertoquivane", "42", "alice", "title", copies, options};
  run.outputPath = (dir / "out.prn").string();
  run.errorPath = (dir / "err.txt").string();
  run.bEmptyEnvironment = true;
  run.env = {{"PPD", extras.strPpd}, {"TMPDIR", extras.bEmptyTmpdir ? std::string() : tmp.string()}};
  run.inChild = [&extras] {
    if (extras.nFileLimit != 0) {
      const rlimit limit{extras.nFileLimit, extras.nFileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    return extras.nUid == 0 || setuid(extras.nUid) == 0;
  };
  // With a signal to send, the raster comes through a pipe that stays open
  // after the first page, so the filter is caught in the middle of the job.
  int fdIn[2] = {-1, -1};
  if (extras.nSignal == 0) {
    run.args.push_back(raster.string());
  } else {
    if (pipe2(fdIn, O_CLOEXEC) != 0) return {};
    run.nInputFd = fdIn[0];
    run.during = [&](pid_t pid) {
      close(fdIn[0]);
      std::ifstream in(raster, std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
      // Everything but the last 100 kB: the filter is inside a page.
      const size_t nPart = bytes.size() > 100000 ? bytes.size() - 100000 : bytes.size() / 2;
      signal(SIGPIPE, SIG_IGN);
      for (size_t n = 0; n < nPart;) {
        const ssize_t k = write(fdIn[1], bytes.data() + n, nPart - n);
        if (k <= 0) break;
        n += static_cast<size_t>(k);
      }
      usleep(300000);
      kill(pid, extras.nSignal);
      usleep(100000);
      close(fdIn[1]);
    };
  }
  return qvtest::RunProgram(run);
}

class CupsFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name keep tests that run at the same time apart. An old folder of
    // the same name is removed before use.
    dir_ = fs::temp_directory_path() / ("qvcups-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A6 at 150 dpi: 620 x 874 pixels, small and quick.
constexpr RasterPage kA6Color{"A6", 150, true, "Plain", 620, 874};

}  // namespace

TEST_F(CupsFilter, PrintsEveryPageWithTheJobsOptionsAndLeavesNoTemporaryFile) {
  RasterPage inkjet = kA6Color;
  inkjet.pszMedia = "Inkjet";
  WriteRaster(dir_ / "in.ras", {inkjet, inkjet});
  const RunResult r = RunFilter(dir_, "1", "QvHalfTone=Dither", dir_ / "in.ras");
  ASSERT_EQ(r.nStatus, 0) << r.err;
  EXPECT_NE(r.err.find("PAGE: 1 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PAGE: 2 1"), std::string::npos) << r.err;
  ParsedStream s{};
  ASSERT_EQ(ParseStream(Bytes(r.out), &s), kStreamOk);
  EXPECT_TRUE(s.bJobHeader);
  EXPECT_TRUE(s.bTrailer);
  ASSERT_EQ(s.nPages, 2u);
  for (size_t i = 0; i < s.nPages; ++i) {
    EXPECT_EQ(s.pPages[i].nPaperSize, 0x0B);           // A6
    EXPECT_EQ(s.pPages[i].abResolution[0], 0x02);      // 150 dpi colour
    EXPECT_EQ(s.pPages[i].abResolution[1], 0x00);
    EXPECT_EQ(s.pPages[i].nMedia, 0x01);               // Inkjet
    EXPECT_GT(s.pPages[i].nLineRecords, 0u);           // the square was printed
  }
  FreeParsedStream(&s);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(CupsFilter, GreyRasterPrintsBlackOnlyAndCopiesAreMadeByTheFilter) {
  RasterPage grey = kA6Color;
  grey.bColor = false;
  grey.nDpi = 300;
  grey.nWidth = 1240;
  grey.nHeight = 1748;
  grey.pszMedia = "Plain";
  WriteRaster(dir_ / "in.ras", {grey});
  const RunResult r = RunFilter(dir_, "3", "", dir_ / "in.ras");
  ASSERT_EQ(r.nStatus, 0) << r.err;
  EXPECT_NE(r.err.find("PAGE: 1 3"), std::string::npos) << r.err;
  ParsedStream s{};
  ASSERT_EQ(ParseStream(Bytes(r.out), &s), kStreamOk);
  ASSERT_EQ(s.nPages, 3u);                 // three uncollated copies
  EXPECT_EQ(s.pPages[0].nMedia, 0x00);     // Plain
  EXPECT_EQ(s.pPages[0].abResolution[0], 0x02);
  EXPECT_EQ(s.pPages[0].abResolution[1], 0x01);  // 300 dpi
  EXPECT_EQ(s.pPages[0].nInkMode, 0x30);  // black only, two bits a dot
  FreeParsedStream(&s);
}

TEST_F(CupsFilter, CollatedCopiesRepeatTheWholeDocument) {
  RasterPage a = kA6Color, b = kA6Color;
  b.pszMedia = "Plain";
  WriteRaster(dir_ / "in.ras", {a, b});
  const RunResult r = RunFilter(dir_, "2", "Collate=True", dir_ / "in.ras");
  ASSERT_EQ(r.nStatus, 0) << r.err;
  ParsedStream s{};
  ASSERT_EQ(ParseStream(Bytes(r.out), &s), kStreamOk);
  EXPECT_EQ(s.nPages, 4u);
  FreeParsedStream(&s);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(CupsFilter, RefusesWhatItCannotPrint) {
  WriteRaster(dir_ / "in.ras", {});
  RunResult r = RunFilter(dir_, "1", "", dir_ / "in.ras");
  EXPECT_EQ(r.nStatus, 1);
  EXPECT_NE(r.err.find("ERROR: No pages found in the raster stream."), std::string::npos) << r.err;
  // A failed job must send nothing to the printer, not even a job header.
  EXPECT_TRUE(r.out.empty());

  RasterPage odd = kA6Color;
  odd.pszSize = "Tabloid";  // not a paper of ours: the printer's default paper is used
  WriteRaster(dir_ / "in.ras", {odd});
  r = RunFilter(dir_, "1", "", dir_ / "in.ras");
  EXPECT_EQ(r.nStatus, 0) << r.err;
}

// Collated copies whose spool cannot be written (a full temporary folder,
// here a file-size limit, which also must not kill the filter): every page
// printed once, an ERROR that says so, a failing status, nothing left.
TEST_F(CupsFilter, CollatedCopiesThatCannotBeSpooledPrintOneCopyAndSaySo) {
  WriteRaster(dir_ / "in.ras", {kA6Color, kA6Color, kA6Color});  // 1.6 MB of RGB a page
  RunExtras extras;
  extras.nFileLimit = 2000000;
  const RunResult r = RunFilter(dir_, "2", "Collate=True", dir_ / "in.ras", extras);
  EXPECT_EQ(r.nStatus, 1) << r.err;
  EXPECT_NE(r.err.find("ERROR: Writing the document to the temporary folder for collated copies failed"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("just ONE copy"), std::string::npos) << r.err;
  ParsedStream s{};
  ASSERT_EQ(ParseStream(Bytes(r.out), &s), kStreamOk);
  EXPECT_EQ(s.nPages, 3u);
  EXPECT_TRUE(s.bTrailer);
  FreeParsedStream(&s);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// Every way of being stopped: the stream still ends with a page end and
// the trailer (the catchable signals), and no temporary file is left (even
// after SIGKILL: the files have no names).
TEST_F(CupsFilter, StoppedJobsEndTheStreamCleanlyAndLeaveNoTemporaryFile) {
  RasterPage page = kA6Color;
  page.nDpi = 300;
  page.nWidth = 1240;
  page.nHeight = 1748;
  WriteRaster(dir_ / "in.ras", {page, page, page});
  for (int nSignal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL}) {
    RunExtras extras;
    extras.nSignal = nSignal;
    const RunResult r = RunFilter(dir_, "2", "Collate=True", dir_ / "in.ras", extras);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << strsignal(nSignal);
    if (nSignal == SIGKILL) continue;
    EXPECT_EQ(r.nStatus, 0) << strsignal(nSignal) << r.err;
    EXPECT_NE(r.err.find("INFO: Job cancelled."), std::string::npos) << r.err;
    ParsedStream s{};
    ASSERT_EQ(ParseStream(Bytes(r.out), &s), kStreamOk) << strsignal(nSignal);
    EXPECT_TRUE(s.bTrailer) << strsignal(nSignal);
    EXPECT_GE(s.nPages, 1u);
    EXPECT_LT(s.nPages, 6u);
    IssueList issues{};
    EXPECT_EQ(CheckStream(s, &issues), kStreamOk);
    EXPECT_EQ(issues.nCount, 0u) << strsignal(nSignal) << ": " << (issues.nCount ? issues.pIssues[0].szText : "");
    FreeIssueList(&issues);
    FreeParsedStream(&s);
  }
}

// An empty TMPDIR is no TMPDIR, for the filter and for rasterfilter: a
// user who may not write "/" still gets every copy.
TEST_F(CupsFilter, EmptyTmpdirMeansTheDefaultFolderForEveryProgram) {
  const passwd* pNobody = getpwnam("nobody");
  if (geteuid() != 0 || pNobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  fs::permissions(dir_, fs::perms::all);
  WriteRaster(dir_ / "in.ras", {kA6Color});
  fs::permissions(dir_ / "in.ras", fs::perms(0644));
  RunExtras extras;
  extras.bEmptyTmpdir = true;
  extras.nUid = pNobody->pw_uid;
  const RunResult r = RunFilter(dir_, "3", "", dir_ / "in.ras", extras);
  // 126 or 127 with nothing said: the exec failed, because nobody cannot
  // reach the build (a clone under root's home or in a mktemp -d folder).
  if ((r.nStatus == 126 || r.nStatus == 127) && r.err.empty())
    GTEST_SKIP() << "user nobody cannot reach the built filter at " << QV_CUPS_FILTER;
  ASSERT_EQ(r.nStatus, 0) << r.err;
  ParsedStream s{};
  ASSERT_EQ(ParseStream(Bytes(r.out), &s), kStreamOk);
  EXPECT_EQ(s.nPages, 3u) << r.err;
  FreeParsedStream(&s);
}

// A boolean option as CUPS hands it on (the bare name), and a value that
// matches no choice, which is told in the job's log.
TEST_F(CupsFilter, BareBooleanOptionsPrintAndUnknownValuesAreWarnings) {
  WriteRaster(dir_ / "in.ras", {kA6Color});
  const RunResult plain = RunFilter(dir_, "1", "", dir_ / "in.ras");
  const RunResult mirrored = RunFilter(dir_, "1", "QvMirrorPrint", dir_ / "in.ras");
  const RunResult nonsense = RunFilter(dir_, "1", "QvMirrorPrint=sideways", dir_ / "in.ras");
  ASSERT_EQ(plain.nStatus, 0);
  ASSERT_EQ(mirrored.nStatus, 0) << mirrored.err;
  EXPECT_NE(plain.out, mirrored.out);
  EXPECT_EQ(plain.out, nonsense.out);
  EXPECT_NE(nonsense.err.find("WARNING: Option QvMirrorPrint=sideways matches no choice"), std::string::npos)
      << nonsense.err;
}

// A queue default (the queue's own PPD) changes the print like the job's option.
TEST_F(CupsFilter, TheQueuesPpdDefaultsApply) {
  WriteRaster(dir_ / "in.ras", {kA6Color});
  std::ifstream in(QV_PPD_DIR "/quivane-ka105x.ppd");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  const std::string from = "*DefaultQvHalfTone: PrinterDefault";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), "*DefaultQvHalfTone: Dither");
  std::ofstream(dir_ / "queue.ppd") << text;
  RunExtras extras;
  extras.strPpd = (dir_ / "queue.ppd").string();
  const RunResult queue = RunFilter(dir_, "1", "", dir_ / "in.ras", extras);
  const RunResult job = RunFilter(dir_, "1", "finishings=3 number-up=1 print-color-mode=color QvHalfTone=Dither", dir_ / "in.ras");
  const RunResult plain = RunFilter(dir_, "1", "", dir_ / "in.ras");
  ASSERT_EQ(queue.nStatus, 0) << queue.err;
  EXPECT_EQ(queue.out, job.out);
  EXPECT_NE(queue.out, plain.out);
  const RunResult jobWins = RunFilter(dir_, "1", "QvHalfTone=Diffusion", dir_ / "in.ras", extras);
  EXPECT_EQ(jobWins.out, plain.out);
}

// The queue's PPD as built, opened afresh for each case.
struct PpdHolder {
  ppd_file_t* p = ppdOpenFile(QV_PPD_DIR "/quivane-ka105x.ppd");
  ~PpdHolder() { ppdClose(p); }
};

std::string ChoiceOf(const std::vector<QvJobOption>& choices, const char* pszKeyword) {
  for (const QvJobOption& c : choices) {
    if (c.strName == pszKeyword) return c.strValue;
  }
  return "(none)";
}

TEST(CupsSettings, EverySpellingOfAValueReachesItsChoiceAndNonsenseIsAWarning) {
  struct Case {
    const char* pszName;
    const char* pszValue;  // as CUPS hands it on
    const char* pszChoice;
  };
  const Case kCases[] = {
      {"QvMirrorPrint", "true", "True"},   // "QvMirrorPrint" alone
      {"QvMirrorPrint", "false", "False"}, // "noQvMirrorPrint"
      {"QvBiDirPrint", "no", "OFF"},       {"QvBiDirPrint", "Yes", "ON"},
      {"QvSlowDrying", "on", "ON"},        {"QvReversePrinting", "TRUE", "ON"},
      {"QvColorEnhance", "off", "OFF"},    {"qvhalftone", "dither", "Dither"},
      {"QvBrightness", "20", "20"},        {"MediaType", "glossy", "Glossy"},
      {"Collate", "true", "True"},
  };
  for (const Case& c : kCases) {
    PpdHolder ppd;
    ASSERT_NE(ppd.p, nullptr);
    std::vector<std::string> warnings;
    const std::vector<QvJobOption> choices = ResolveChoices(ppd.p, {{c.pszName, c.pszValue}}, &warnings);
    std::string keyword = c.pszName;
    if (keyword == "qvhalftone") keyword = "QvHalfTone";
    EXPECT_EQ(ChoiceOf(choices, keyword.c_str()), c.pszChoice) << c.pszName << "=" << c.pszValue;
    EXPECT_TRUE(warnings.empty()) << c.pszName;
  }
  PpdHolder ppd;
  std::vector<std::string> warnings;
  const std::vector<QvJobOption> choices =
      ResolveChoices(ppd.p, {{"QvHalfTone", "Nonsense"}, {"QvMirrorPrint", "maybe"}}, &warnings);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("QvHalfTone=Nonsense"), std::string::npos) << warnings[0];
  EXPECT_EQ(ChoiceOf(choices, "QvHalfTone"), kQvPrinterDefault);
  EXPECT_EQ(ChoiceOf(choices, "cupsPrintQuality"), "Normal");
}

TEST(CupsSettings, JobBeatsQueueDefaultWhichBeatsThePrintersSetting) {
  ResetRcInfo(&g_RcInfo);
  // The printer's settings file (what the setup tool wrote).
  SetItemParam(kParamMedia, "Inkjet", &g_RcInfo, 0);
  SetItemParam(kParamHalfTone, "Dither", &g_RcInfo, 0);
  SetItemParam(kParamMirrorPrint, "True", &g_RcInfo, 0);
  QvPageDesc page;
  page.strPageSize = "A4.Fullbleed";
  page.nDpi = 600;
  page.strMediaType = "";  // the queue's MediaType is the printer's setting
  const std::vector<QvJobOption> choices = {{"QvHalfTone", kQvPrinterDefault}, {"QvMirrorPrint", "False"},
                                            {"QvColorMatch", "Vivid"}, {"QvBrightness", "-30"},
                                            {"cupsPrintQuality", "High"}, {"QvHighQuality", "Photo"}};
  EXPECT_EQ(ApplyJobSettings(&g_RcInfo, choices, 2, page), 1);
  EXPECT_STREQ(GetParamItemByName("Media", &g_RcInfo), "Inkjet");
  EXPECT_STREQ(GetParamItemByName("HalfTone", &g_RcInfo), "Dither");
  EXPECT_STREQ(GetParamItemByName("MirrorPrint", &g_RcInfo), "False");
  EXPECT_STREQ(GetParamItemByName("ColorMatch", &g_RcInfo), "Vivid");
  EXPECT_STREQ(GetParamItemByName("PaperType", &g_RcInfo), "QvA4_B");
  EXPECT_STREQ(GetParamItemByName("RResolution", &g_RcInfo), "1200x2400dpi");
  EXPECT_EQ(g_RcInfo.pParam[kParamBrightness].nValue, -30);
  EXPECT_EQ(g_RcInfo.pParam[kParamCopies].nValue, 2);

  page.strMediaType = "Glossy";  // chosen by the job or the queue
  page.nDpi = 150;
  EXPECT_EQ(ApplyJobSettings(&g_RcInfo, {{"Collate", "True"}, {"cupsPrintQuality", "High"}}, 3, page), 3);
  EXPECT_STREQ(GetParamItemByName("Media", &g_RcInfo), "Glossy");
  EXPECT_STREQ(GetParamItemByName("RResolution", &g_RcInfo), "150x150dpi");
  EXPECT_EQ(g_RcInfo.pParam[kParamCopies].nValue, 1);
  ResetRcInfo(&g_RcInfo);
}

TEST(CupsSettings, BorderlessSizesCarryTheStandardNameOfTheirPaper) {
  EXPECT_EQ(PpdSizeName(PaperItemOfPpdSize("QvA4_B")), "A4.Fullbleed");
  EXPECT_EQ(PpdSizeName(PaperItemOfPpdSize("QvHagaki_B")), "Postcard.Fullbleed");
  EXPECT_EQ(PpdSizeName(PaperItemOfPpdSize("Letter")), "Letter");
  EXPECT_EQ(PaperItemOfPpdSize("Tabloid"), -1);
}
