// The service's print path against rasterfilter: for the same page raster
// and the same settings the command stream is the same, byte for byte; a
// cancelled job ends its sheet as a termination request does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "printer-app/qv_raster.h"
#include "src_header/qvfiletool.h"
#include "tests/support/resource_text.h"

namespace {

using Settings = std::map<std::string, std::string>;

// RasterSize, the rasterfilter process and the in-process run all read this one file, so they
// agree on the size of a page.
const std::string kPaperInfo = std::string(QV_TEST_DATA) + "/printer-app/paperinf";
const std::string kTrailer = std::string("\x1B\x40", 2) + std::string(4096, '\0');
// The length is given because the fourth byte is NUL; built from the bare literal the string would
// stop after three bytes.
const std::string kJpegMode("\x1B\x7C\x02\x00\x0B", 5);

// A private folder for one test case, removed with everything in it when the case ends. Both print
// paths keep their input, output and spool here.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char szTemplate[] = "/tmp/qvappXXXXXX";
    path = mkdtemp(szTemplate);
  }
  ~Scratch() {
    // The error_code overload reports a failed removal through ec; the other one would throw out
    // of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return (path / name).string(); }
  // is_empty throws for a folder that does not exist, so the test must create sub before it asks.
  bool Empty(const std::string& sub) const { return std::filesystem::is_empty(path / sub); }
};

// A file that cannot be opened reads as an empty string, so callers check the size or the content.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// caller forks the process that reads it.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The bundled resource file of the KA105X with some settings replaced.
std::string MakeRc(const Settings& settings) {
  return qvtest::ResourceTextWith(std::string(QV_BUILD_DIR) + "/data/ka105x/inf/qvka105xrc", settings);
}

// A page of soft colour ramps with a dark block: every ink and both
// halftone paths have work to do.
std::vector<uint8_t> MakePixels(int nWidth, int nHeight, int nSeed) {
  // The factors are widened before they are multiplied, so the product is not computed in int.
  std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * 3);
  for (int y = 0; y < nHeight; ++y) {
    for (int x = 0; x < nWidth; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(nWidth) + static_cast<size_t>(x)) * 3];
      // On a page 600 pixels wide the block covers columns 201 to 299. Each step of nSeed adds one
      // row at its lower edge and shifts the blue ramp by 40, so the pages of one job differ and a
      // lost, repeated or swapped page changes the stream.
      const bool bBlock = x > nWidth / 3 && x < nWidth / 2 && y > nHeight / 4 && y < nHeight / 3 + nSeed;
      p[0] = bBlock ? 20 : static_cast<uint8_t>(255 * x / nWidth);
      p[1] = bBlock ? 20 : static_cast<uint8_t>(255 * y / nHeight);
      p[2] = bBlock ? 40 : static_cast<uint8_t>((x + y + 40 * nSeed) % 256);
    }
  }
  return pixels;
}

std::string Ppm(const std::vector<uint8_t>& pixels, int nWidth, int nHeight) {
  return "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n" +
         std::string(pixels.begin(), pixels.end());
}

// The raster size the filter expects for the paper and resolution.
void RasterSize(const std::string& paper, const std::string& resolution, int* pnWidth, int* pnHeight) {
  // The colon belongs to the prefix, so a paper name does not match a longer name that begins with
  // it. Without a matching line the caller's values are only divided: callers start from 0, and 0
  // then means the paper was not found.
  std::ifstream in(kPaperInfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(paper + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(paper.size() + 1));
    fields >> *pnWidth >> *pnHeight;
  }
  // The table is in 600 dpi pixels, and higher resolutions keep that raster too. An entry 4800
  // wide gives 1200 at 150 dpi, 2400 at 300 dpi and 4800 at 600 or 1200 dpi.
  const int nDiv = resolution == "150x150dpi" ? 4 : resolution == "300x300dpi" ? 2 : 1;
  *pnWidth /= nDiv;
  *pnHeight /= nDiv;
}

// Runs the real program in a child process and returns what it wrote to standard output. The
// folder spool-filter has to exist already, since the child gets it as TMPDIR.
std::string RunRasterfilter(const Scratch& dir, const std::string& rcPath, const std::string& input) {
  const std::string inPath = dir.File("in.ppm");
  const std::string outPath = dir.File("filter.prn");
  WriteAll(inPath, input);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open("/dev/null", O_WRONLY), 2);
    // Set after the fork, so the test process keeps its own environment.
    setenv("TMPDIR", dir.File("spool-filter").c_str(), 1);
    execl(QV_RASTERFILTER, "rasterfilter", "-pi", kPaperInfo.c_str(), "-rc", rcPath.c_str(), inPath.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and status 127 fails the check below.
    _exit(127);
  }
  int nWait = 0;
  // The output file is complete only once the child has ended, so the wait comes before ReadAll.
  waitpid(pid, &nWait, 0);
  EXPECT_TRUE(WIFEXITED(nWait) && WEXITSTATUS(nWait) == 0);
  return ReadAll(outPath);
}

struct InProcess {
  std::string stream;
  int nStatus;
};

// Prints the pages through QvPrintRasterJob inside the test process. The pages only point at their
// pixels, so the caller's buffers must live until this returns.
InProcess RunInProcess(const Scratch& dir, const std::string& rcPath, const std::vector<QvRasterPage>& pages,
                       const QvJobHooks* pHooks = nullptr) {
  ParamInfo aParam[kParamCount];
  RcInfo rc{};
  // The array is attached and reset to the defaults first, then the file is loaded, so that its
  // values replace the defaults.
  rc.pParam = aParam;
  ResetRcInfo(&rc);
  EXPECT_EQ(LoadRcFile(rcPath.c_str(), &rc), 0);
  const std::string outPath = dir.File("app.prn");
  FILE* pOut = std::fopen(outPath.c_str(), "wb");
  // This changes the environment of the whole test process, hence the unsetenv after the job.
  setenv("TMPDIR", dir.File("spool-app").c_str(), 1);
  const int nStatus = QvPrintRasterJob(rc, kPaperInfo.c_str(), pages.data(), static_cast<int>(pages.size()), pOut,
                                       pHooks);
  // Closing flushes the buffered end of the stream; ReadAll would miss it otherwise.
  std::fclose(pOut);
  unsetenv("TMPDIR");
  return {ReadAll(outPath), nStatus};
}

// The settings hold only what differs from the bundled resource file; an empty map prints with
// that file as it is.
struct ModeCase {
  const char* pszName;
  Settings settings;
  int nPages;
};

// Every case runs in this one process after the others: state one job
// leaves behind in the stages would change the next job's stream.
TEST(SameStream, InProcessPrintingWritesWhatRasterfilterWrites) {
  const std::vector<ModeCase> cases = {
      {"diffusion, colour, 600 dpi", {}, 1},
      {"dither, grey, 300 dpi", {{"RResolution", "300x300dpi"}, {"ColorOrMono", "Mono"}, {"HalfTone", "Dither"}}, 1},
      {"150 dpi, two pages", {{"RResolution", "150x150dpi"}}, 2},
      {"JPEG on glossy paper, 1200 dpi", {{"Media", "Glossy"}, {"RResolution", "1200x1200dpi"}}, 2},
      {"borderless, two uncollated copies", {{"PaperType", "QvA4_B"}, {"Copies", "2"}}, 2},
      {"mirror, reverse, one direction, 1200x2400",
       {{"MirrorPrint", "True"}, {"ReversePrinting", "ON"}, {"BiDirPrint", "OFF"}, {"RResolution", "1200x2400dpi"},
        {"Media", "Inkjet"}, {"ColorMatch", "Vivid"}, {"SlowDrying", "ON"}, {"PaperThick", "Thick"}}, 1},
      {"JPEG speed first, Letter", {{"Media", "QuivaneGlossy"}, {"PaperType", "Letter"}, {"JpegPrinting", "SpeedPrior"}}, 1},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    Scratch dir;
    std::filesystem::create_directory(dir.File("spool-filter"));
    std::filesystem::create_directory(dir.File("spool-app"));
    const std::string rcPath = dir.File("qvka105xrc");
    WriteAll(rcPath, MakeRc(c.settings));
    // Looks up the case's own value, else the given default. The defaults must agree with the
    // bundled resource file, or the raster is sized for another paper or resolution than the job
    // prints.
    auto setting = [&](const char* pszKey, const char* pszDefault) {
      auto it = c.settings.find(pszKey);
      return it != c.settings.end() ? it->second : std::string(pszDefault);
    };
    int nWidth = 0, nHeight = 0;
    RasterSize(setting("PaperType", "A4"), setting("RResolution", "600x600dpi"), &nWidth, &nHeight);
    ASSERT_GT(nWidth, 0);
    std::vector<std::vector<uint8_t>> pixels;
    std::string ppm;
    std::vector<QvRasterPage> pages;
    for (int i = 0; i < c.nPages; ++i) pixels.push_back(MakePixels(nWidth, nHeight, i));
    for (int i = 0; i < c.nPages; ++i) {
      ppm += Ppm(pixels[static_cast<size_t>(i)], nWidth, nHeight);
      pages.push_back({pixels[static_cast<size_t>(i)].data(), nWidth, nHeight, 3});
    }
    const std::string expected = RunRasterfilter(dir, rcPath, ppm);
    const InProcess got = RunInProcess(dir, rcPath, pages);
    EXPECT_EQ(got.nStatus, 0);
    // Rules out that two empty or trailer-only streams pass as equal.
    ASSERT_GT(expected.size(), kTrailer.size());
    // Compared inside EXPECT_TRUE, so that a mismatch prints the two sizes and not two binary
    // streams.
    EXPECT_TRUE(got.stream == expected) << "in-process " << got.stream.size() << " bytes, rasterfilter "
                                        << expected.size() << " bytes";
    // The glossy cases must really take the JPEG path; equal streams alone would not show that
    // both sides had skipped it.
    if (setting("Media", "Plain") != "Plain" && setting("Media", "Plain") != "Inkjet") {
      EXPECT_NE(got.stream.find(kJpegMode), std::string::npos) << "the JPEG path was not taken";
    }
    EXPECT_TRUE(dir.Empty("spool-app"));
  }
}

// Grey rasters (sgray) print as the same page given in RGB.
TEST(SameStream, GreyRasterPrintsAsItsRgbForm) {
  Scratch dir;
  const std::string rcPath = dir.File("qvka105xrc");
  WriteAll(rcPath, MakeRc({{"ColorOrMono", "Mono"}}));
  int nWidth = 0, nHeight = 0;
  RasterSize("A4", "600x600dpi", &nWidth, &nHeight);
  std::vector<uint8_t> grey(static_cast<size_t>(nWidth * nHeight));
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < grey.size(); ++i) {
    // As 7 is odd, 256 neighbouring pixels take all 256 grey levels once. Pixel 10 gets 70 and
    // becomes 70, 70, 70 in the RGB form.
    grey[i] = static_cast<uint8_t>((i * 7) % 256);
    rgb.insert(rgb.end(), 3, grey[i]);
  }
  // The last field is the number of bytes per pixel. Both runs write the same app.prn, but each
  // result already holds its own copy of the stream.
  const InProcess fromGrey = RunInProcess(dir, rcPath, {{grey.data(), nWidth, nHeight, 1}});
  const InProcess fromRgb = RunInProcess(dir, rcPath, {{rgb.data(), nWidth, nHeight, 3}});
  EXPECT_EQ(fromGrey.nStatus, 0);
  EXPECT_TRUE(fromGrey.stream == fromRgb.stream);
}

struct CancelAfter {
  int nPolls;
};

// Does nothing; the test only looks for its address, to see whether a job replaced it.
void OwnHandler(int) {}

// Counts down before it compares: with nPolls at 2 the answers are false, false, true, and with 0
// the first poll already cancels.
bool CancelAfterPolls(void* pData) {
  auto* p = static_cast<CancelAfter*>(pData);
  return --p->nPolls < 0;
}

// A job cancelled in the middle of a page: the sheet is fed out and the
// job ends without its trailer, as after SIGTERM; the copies' spool file
// is gone, the service's own signal handlers are untouched, and the next
// job prints normally.
TEST(SameStream, CancelInTheMiddleOfAPageEndsTheSheetCleanly) {
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  struct sigaction own = {};
  own.sa_handler = OwnHandler;
  sigemptyset(&own.sa_mask);
  struct sigaction saved[4] = {};
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &own, &saved[i]);
  Scratch dir;
  std::filesystem::create_directory(dir.File("spool-app"));
  std::filesystem::create_directory(dir.File("spool-filter"));
  const std::string rcPath = dir.File("qvka105xrc");
  // Three copies make the job use a spool file, which gives the check for an empty spool folder
  // something to prove.
  WriteAll(rcPath, MakeRc({{"Copies", "3"}}));
  int nWidth = 0, nHeight = 0;
  RasterSize("A4", "600x600dpi", &nWidth, &nHeight);
  const std::vector<uint8_t> pixels = MakePixels(nWidth, nHeight, 0);
  CancelAfter cancel{nHeight / 2};
  const QvJobHooks hooks{CancelAfterPolls, &cancel};
  const InProcess cancelled = RunInProcess(dir, rcPath, {{pixels.data(), nWidth, nHeight, 3}}, &hooks);
  // A cancelled job is not an error to the caller.
  EXPECT_EQ(cancelled.nStatus, 0);
  // Fatal, because back() on an empty string is undefined.
  ASSERT_FALSE(cancelled.stream.empty());
  EXPECT_EQ(cancelled.stream.back(), '\x0C');
  // The size is tested first: for a stream shorter than the trailer the unsigned subtraction would
  // wrap around.
  EXPECT_EQ(cancelled.stream.size() < kTrailer.size() ||
                cancelled.stream.compare(cancelled.stream.size() - kTrailer.size(), kTrailer.size(), kTrailer) != 0,
            true);
  EXPECT_TRUE(dir.Empty("spool-app"));
  for (int i = 0; i < 4; ++i) {
    struct sigaction now = {};
    // One call puts the saved handler back and fetches the one in force, so the handlers are
    // restored even where the check fails.
    sigaction(kSignals[i], &saved[i], &now);
    EXPECT_EQ(now.sa_handler, OwnHandler) << "signal " << kSignals[i];
  }

  // Cancelled before its first page: nothing reaches the printer, not even
  // a form feed.
  CancelAfter early{0};
  const QvJobHooks earlyHooks{CancelAfterPolls, &early};
  // The output file is opened with truncation, so an empty result cannot be hidden by the stream
  // of the cancelled job before it.
  EXPECT_EQ(RunInProcess(dir, rcPath, {{pixels.data(), nWidth, nHeight, 3}}, &earlyHooks).stream, "");

  // Runs after two cancelled jobs in this process and is compared with a fresh rasterfilter
  // process, so any state they left behind shows up as a difference.
  const InProcess next = RunInProcess(dir, rcPath, {{pixels.data(), nWidth, nHeight, 3}});
  EXPECT_TRUE(next.stream == RunRasterfilter(dir, rcPath, Ppm(pixels, nWidth, nHeight)));
}

}  // namespace
