// The built rasterfilter run on small pages: failures of the start, empty
// and malformed input, copies and spooling, termination during a page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_test_support.h"
#include "filter/cpu/cpu_features.h"
#include "tests/support/resource_text.h"
#include "tests/support/run_program.h"
#if defined(QV_HAVE_STREAMVIEW)
#include "tools/streamview/page_decode.h"
#include "tools/streamview/stream_reader.h"
#endif

using drivertest::ReadFile;
using drivertest::ScratchDir;
using drivertest::WriteFile;

namespace {

using Settings = std::map<std::string, std::string>;

const std::string kPaperInfo = std::string(QV_TEST_DATA) + "/driver/paperinf";
const std::string kRasterMode("\x1B\x7C\x01\x00\x0B", 5);
const std::string kJpegMode("\x1B\x7C\x02\x00\x0B", 5);
const std::string kTrailer = std::string("\x1B\x40", 2) + std::string(4096, '\0');

// A resource file: the bundled defaults with some settings replaced.
std::string MakeRc(const std::map<std::string, std::string>& settings) {
  return qvtest::ResourceTextWith(std::string(QV_BUILD_DIR) + "/data/ka101x/inf/qvka101xrc", settings);
}

// One PPM page of nWidth x nHeight pixels; `seed` varies the picture.
std::string MakePage(int nWidth, int nHeight, int nSeed) {
  std::string page = "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
  for (int y = 0; y < nHeight; ++y) {
    for (int x = 0; x < nWidth; ++x) {
      const bool bInk = x > 4 + nSeed && x < 40 && y > 6 && y < 30 + nSeed;
      page += bInk ? std::string{static_cast<char>(40 * nSeed), '\x20', '\x90'} : std::string(3, '\xFF');
    }
  }
  return page;
}

// The filter with the given arguments and its spool folder.
qvtest::Program FilterProgram(const std::vector<std::string>& args, const std::string& spoolDir) {
  qvtest::Program program;
  program.path = QV_RASTERFILTER;
  program.args = {QV_RASTERFILTER};
  program.args.insert(program.args.end(), args.begin(), args.end());
  program.env = {{"TMPDIR", spoolDir}};
  return program;
}

using qvtest::RunResult;

struct FilterRun {
  ScratchDir dir;
  std::string rcPath = dir.File("rc");
  std::string spoolDir = dir.File("spool");
  std::vector<std::string> args;

  explicit FilterRun(const std::map<std::string, std::string>& settings = {}) {
    WriteFile(rcPath, MakeRc(settings));
    std::filesystem::create_directory(spoolDir);
    args = {"-pi", kPaperInfo, "-rc", rcPath};
  }

  // Runs the filter with `input` on standard input; a limit on the address
  // space can be set for the child.
  RunResult Run(const std::string& input, rlim_t nAddressLimit = 0) {
    qvtest::Program program = Program();
    program.input = input;
    if (nAddressLimit != 0) {
      program.inChild = [nAddressLimit] {
        const rlimit limit{nAddressLimit, nAddressLimit};
        return setrlimit(RLIMIT_AS, &limit) == 0;
      };
    }
    return qvtest::RunProgram(program);
  }
  qvtest::Program Program() const { return FilterProgram(args, spoolDir); }

  bool SpoolDirEmpty() const { return std::filesystem::is_empty(spoolDir); }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t nCount = 0;
  for (size_t nAt = text.find(what); nAt != std::string::npos; nAt = text.find(what, nAt + 1)) ++nCount;
  return nCount;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The sheets of a raster stream: from each page header up to the next page
// header or the job trailer.
std::vector<std::string> Sheets(const std::string& out) {
  std::vector<std::string> sheets;
  const size_t nJob = out.find(kRasterMode);
  if (nJob == std::string::npos || !EndsWith(out, kTrailer)) return sheets;
  const size_t nEnd = out.size() - kTrailer.size();
  size_t nAt = out.find(kRasterMode, nJob + 1);
  while (nAt != std::string::npos && nAt < nEnd) {
    size_t nNext = out.find(kRasterMode, nAt + 1);
    if (nNext == std::string::npos || nNext > nEnd) nNext = nEnd;
    sheets.push_back(out.substr(nAt, nNext - nAt));
    nAt = nNext < nEnd ? nNext : std::string::npos;
  }
  return sheets;
}

// A sheet without its page header (which ends with "X" 00 00 and three
// zero blocks).
std::string Body(const std::string& sheet) {
  const std::string end = std::string("X\0\0", 3) + std::string(768, '\0');
  const size_t nAt = sheet.find(end);
  return nAt == std::string::npos ? sheet : sheet.substr(nAt + end.size());
}

// Reads the stream as the printer would: job header and trailer, every
// page ended, no complaint of the reader or the page decoder (which also
// decodes JPEG pages).
void ExpectCleanStream(const std::string& out, size_t nPages) {
#if defined(QV_HAVE_STREAMVIEW)
  ParsedStream stream{};
  const auto* pBytes = reinterpret_cast<const uint8_t*>(out.data());
  ASSERT_EQ(ParseStream(std::span<const uint8_t>(pBytes, out.size()), &stream), kStreamOk);
  IssueList issues{};
  EXPECT_EQ(CheckStream(stream, &issues), kStreamOk);
  EXPECT_TRUE(stream.bJobHeader);
  EXPECT_TRUE(stream.bTrailer);
  EXPECT_EQ(stream.nPages, nPages);
  for (size_t i = 0; i < stream.nPages; ++i) EXPECT_TRUE(stream.pPages[i].bEnded) << "page " << i;
  for (const IssueList* pList :
       {static_cast<const IssueList*>(&stream.issues), static_cast<const IssueList*>(&issues)}) {
    for (size_t i = 0; i < pList->nCount; ++i) {
      ADD_FAILURE() << "stream issue at " << pList->pIssues[i].nOffset << ": " << pList->pIssues[i].szText;
    }
  }
  FreeIssueList(&issues);
  FreeParsedStream(&stream);
#else
  (void)out;
  (void)nPages;
#endif
}

struct StartFailure {
  std::vector<std::string> args;  // replaces the command line; "%rc" = a valid resource file
  const char* pszPaper;
  std::string err;
  int nStatus;
};

TEST(FilterProcess, StartFailuresLeaveTheStreamEmpty) {
  const std::vector<StartFailure> cases = {
      {{"-pi", kPaperInfo, "-rc", "%rc", "/nonexistent.ppm"}, "A4",
       "Error: /nonexistent.ppm :cannot open file !!\n", 1},
      {{"-pi", kPaperInfo, "-rc", "%rc", kPaperInfo, "second"}, "A4",
       "Error: second :invalid option !!\n", 2},
      {{"-rc", "%rc"}, "A4", "Error: invalid option !!\n", 2},
      {{"-rc", "%rc", "-pi"}, "A4", "Error: invalid option !!\n", 2},
      {{"-pi", kPaperInfo, "-rc", "/nonexistent.rc"}, "A4",
       "Error: /nonexistent.rc :cannot open file !!\n", 1},
      {{"-pi", "/nonexistent.pi", "-rc", "%rc"}, "A4", "Error: /nonexistent.pi :cannot open file !!\n", 1},
      {{"-pi", kPaperInfo, "-rc", "%rc"}, "B5", "Error: B5: paper info not found in paperinf !!\n", 7},
      {{"-pi", kPaperInfo, "-rc", "%rc"}, "Letter",
       "Error: Letter :invalid format found in paperinf !!\n", 6},
      {{"-pi", kPaperInfo, "-rc", "%rc"}, "A5", "Error: A5 :invalid format found in paperinf !!\n", 6},
      {{"-pi", kPaperInfo, "-rc", "%rc"}, "A6", "Error: A6 :invalid format found in paperinf !!\n", 6},
  };
  for (const StartFailure& c : cases) {
    FilterRun run(Settings{{"PaperType", c.pszPaper}});
    run.args = c.args;
    for (auto& arg : run.args) {
      if (arg == "%rc") arg = run.rcPath;
    }
    const RunResult result = run.Run(MakePage(64, 48, 1));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.nStatus, c.nStatus) << c.err;
    EXPECT_EQ(result.out, "") << c.err;
  }
}

TEST(FilterProcess, EmptyInputFindsNoPages) {
  FilterRun run;
  const RunResult result = run.Run("");
  EXPECT_EQ(result.nStatus, 1);
  EXPECT_EQ(result.err, "ERROR: No pages found!\n");
  EXPECT_EQ(result.out, "");
}

TEST(FilterProcess, OnePageStreamShape) {
  FilterRun run;
  const RunResult result = run.Run(MakePage(64, 48, 1));
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
  ASSERT_GT(result.out.size(), 4096u + 7 + kTrailer.size());
  EXPECT_EQ(result.out.substr(0, 4096 + 7), std::string(4096, '\0') + kRasterMode + "\x1B\x40");
  const std::vector<std::string> sheets = Sheets(result.out);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].back(), '\x0C');
  ExpectCleanStream(result.out, 1);
}

TEST(FilterProcess, MalformedSecondHeaderEndsTheJobNormally) {
  FilterRun run;
  const RunResult result = run.Run(MakePage(64, 48, 1) + "P5\n64 48\n255\n");
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_EQ(result.err, "Error: error occurred at print phase !!\nINFO: The printer is ready to print.\n");
  EXPECT_EQ(Sheets(result.out).size(), 1u);
  EXPECT_TRUE(EndsWith(result.out, kTrailer));
  ExpectCleanStream(result.out, 1);
}

struct CopiesCase {
  const char* pszCopies;
  const char* pszCollate;
  size_t nSheets;
};

TEST(FilterProcess, CopiesAndCollate) {
  // Dither screening is the same on every sheet, so copies are identical.
  const std::vector<CopiesCase> cases = {
      {"3", "OFF", 6}, {"3", "ON", 2}, {"1", "OFF", 2}, {"0", "OFF", 2},
  };
  for (const CopiesCase& c : cases) {
    FilterRun run(Settings{{"Copies", c.pszCopies}, {"Collate", c.pszCollate}, {"HalfTone", "Dither"}});
    const RunResult result = run.Run(MakePage(64, 48, 1) + MakePage(64, 48, 3));
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
    const std::vector<std::string> sheets = Sheets(result.out);
    ASSERT_EQ(sheets.size(), c.nSheets) << c.pszCopies << " " << c.pszCollate;
    // Copies carry the same raster; page headers may differ in the ink
    // mode, which the first band of the job settles.
    const size_t nPerPage = c.nSheets / 2;
    for (size_t i = 0; i < sheets.size(); ++i) {
      EXPECT_EQ(sheets[i].back(), '\x0C');
      EXPECT_TRUE(Body(sheets[i]) == Body(sheets[i / nPerPage * nPerPage])) << "sheet " << i;
    }
    EXPECT_FALSE(Body(sheets.front()) == Body(sheets.back()));
    ExpectCleanStream(result.out, c.nSheets);
    EXPECT_TRUE(run.SpoolDirEmpty());
  }
}

TEST(FilterProcess, WithoutASpoolFileOnlyTheFirstCopyIsPrinted) {
  FilterRun run(Settings{{"Copies", "3"}, {"Collate", "OFF"}});
  std::filesystem::remove(run.spoolDir);  // TMPDIR names a folder that is not there
  const RunResult result = run.Run(MakePage(64, 48, 1) + MakePage(64, 48, 2));
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_EQ(result.err,
            "ERROR: Unable to create a temporay file\nERROR: Unable to create a temporay file\n"
            "INFO: The printer is ready to print.\n");
  EXPECT_EQ(Sheets(result.out).size(), 2u);
}

TEST(FilterProcess, HeldBackPageEndsGoOutAtTheNextPageOrTheJobEnd) {
  // 150 dpi on A4 holds each page's tail back until the next page starts:
  // the page end waits as 0C 00, announced by "t" when another page follows.
  FilterRun run(Settings{{"RResolution", "150x150dpi"}});
  const std::string page = MakePage(16, 12, 1);
  const RunResult result = run.Run(page + page + page);
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
  const std::vector<std::string> sheets = Sheets(result.out);
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_TRUE(EndsWith(sheets[0], std::string("t\x0C\0", 3)));
  EXPECT_TRUE(EndsWith(sheets[1], std::string("t\x0C\0", 3)));
  EXPECT_TRUE(EndsWith(sheets[2], std::string("\x0C\0", 2)));
  EXPECT_FALSE(EndsWith(sheets[2], std::string("t\x0C\0", 3)));
  ExpectCleanStream(result.out, 3);
}

// The widest paper the lookup accepts, in the mode that leaves the least
// room (300 dpi, two bits per dot, the 94-row envelope blocks), with a
// picture of noise that the line code cannot shorten.
TEST(FilterProcess, WidestPaperFitsTheTightestMode) {
  FilterRun run(Settings{{"RResolution", "300x300dpi"}, {"PaperType", "Env10"}});
  const int nWidth = 5441 / 2;
  const int nHeight = 100;
  std::string page = "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
  uint32_t nSeed = 12345;
  for (int i = 0; i < nWidth * nHeight * 3; ++i) {
    nSeed = nSeed * 1103515245u + 12345u;
    page += static_cast<char>(nSeed >> 24);
  }
  const RunResult result = run.Run(page);
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
  ExpectCleanStream(result.out, 1);
}

TEST(FilterProcess, JpegPageIsSentAsDataBlocks) {
  FilterRun run(Settings{{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}});
  const RunResult result = run.Run(MakePage(64, 48, 1));
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
  EXPECT_EQ(result.out.substr(4096, 5), kJpegMode);
  EXPECT_EQ(Count(result.out, kJpegMode), 2u);
  // The first data block ("G", 16-bit length, 00) starts the image; the
  // image ends before the page end "G" 00 00 FF.
  const size_t nSoi = result.out.find(std::string("\xFF\xD8\xFF\xE0", 4));
  ASSERT_NE(nSoi, std::string::npos);
  ASSERT_GE(nSoi, 4u);
  EXPECT_EQ(result.out[nSoi - 4], 'G');
  EXPECT_EQ(result.out[nSoi - 1], '\0');
  const size_t nEoi = result.out.rfind(std::string("\xFF\xD9", 2));
  ASSERT_NE(nEoi, std::string::npos);
  EXPECT_EQ(nEoi + 2 + 4 + kTrailer.size(), result.out.size());
  ExpectCleanStream(result.out, 1);
  EXPECT_TRUE(EndsWith(result.out, std::string("G\x00\x00\xFF", 4) + kTrailer));
}

// The JPEG image of a page: from its start of image to its end.
std::string JpegImage(const std::string& out) {
  const size_t nSoi = out.find(std::string("\xFF\xD8\xFF\xE0", 4));
  const size_t nEoi = out.rfind(std::string("\xFF\xD9", 2));
  if (nSoi == std::string::npos || nEoi == std::string::npos || nEoi < nSoi) return {};
  return out.substr(nSoi, nEoi + 2 - nSoi);
}

// A page of coloured noise whose every line is as it is, or the other way round.
std::string NoisePage(int nWidth, int nHeight, bool bFlipped) {
  std::string page = "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
  uint32_t n = 7;
  std::string line(static_cast<size_t>(nWidth) * 3, '\0');
  for (int y = 0; y < nHeight; ++y) {
    for (char& c : line) c = static_cast<char>((n = n * 1664525u + 1013904223u) >> 24);
    if (!bFlipped) {
      page += line;
      continue;
    }
    for (int x = nWidth - 1; x >= 0; --x) page += line.substr(static_cast<size_t>(x) * 3, 3);
  }
  return page;
}

// Lines the encoder reads where they lie in the page, and lines put in
// order first (mirror printing), make the same image of the same pixels.
TEST(FilterProcess, JpegImageOfAMirroredPageIsTheFlippedPages) {
  FilterRun plain(Settings{{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}});
  FilterRun mirrored(Settings{{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}, {"MirrorPrint", "True"}});
  const RunResult a = plain.Run(NoisePage(64, 48, true));
  const RunResult b = mirrored.Run(NoisePage(64, 48, false));
  ASSERT_EQ(a.nStatus, 0) << a.err;
  ASSERT_EQ(b.nStatus, 0) << b.err;
  const std::string image = JpegImage(a.out);
  EXPECT_GT(image.size(), 1000u);
  EXPECT_EQ(image, JpegImage(b.out));
  EXPECT_NE(image, JpegImage(plain.Run(NoisePage(64, 48, false)).out));
}

// Standard output on a device that takes no byte: the job stops after the
// sheet whose data was lost and is not reported as printed.
TEST(FilterProcess, OutputThatCannotBeWrittenFailsTheJob) {
  FilterRun run(Settings{{"Copies", "2"}, {"Collate", "OFF"}});
  qvtest::Program program = run.Program();
  program.input = MakePage(64, 48, 1) + MakePage(64, 48, 2);
  program.outputPath = "/dev/full";
  program.bReadOutput = false;
  const RunResult result = qvtest::RunProgram(program);
  ASSERT_FALSE(result.bSignaled) << strsignal(result.nSignal);
  EXPECT_EQ(result.nStatus, 1);
  EXPECT_EQ(result.err, "ERROR: Writing data to the printer failed!\n");
  EXPECT_TRUE(run.SpoolDirEmpty());
}

// 33 lines: two whole strips of 16 and one of a single line, all of which
// the image must hold.
TEST(FilterProcess, JpegPageOfAPartialStripIsWhole) {
  FilterRun run(Settings{{"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}, {"PaperType", "Executive"}});
  const RunResult result = run.Run(MakePage(64, 33, 1));
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
  // The frame header (SOF0) states the page height.
  const size_t nSof = result.out.find(std::string("\xFF\xC0", 2));
  ASSERT_NE(nSof, std::string::npos);
  ASSERT_LT(nSof + 9, result.out.size());
  EXPECT_EQ((static_cast<uint8_t>(result.out[nSof + 5]) << 8) | static_cast<uint8_t>(result.out[nSof + 6]), 33);
  ExpectCleanStream(result.out, 1);
}

// The reader of standard output has gone: the job ends as a failure, in
// order, and leaves no spool file behind.
TEST(FilterProcess, ClosedOutputPipeFailsTheJobInOrder) {
  FilterRun run(Settings{{"Copies", "2"}, {"Collate", "OFF"}});
  int aOut[2];
  ASSERT_EQ(pipe2(aOut, O_CLOEXEC), 0);
  close(aOut[0]);
  qvtest::Program program = run.Program();
  program.input = MakePage(64, 48, 1) + MakePage(64, 48, 2);
  program.nOutputFd = aOut[1];
  // The write end is the child's alone once it runs.
  program.during = [&aOut](pid_t) { close(aOut[1]); };
  const RunResult result = qvtest::RunProgram(program);
  ASSERT_FALSE(result.bSignaled) << "signal " << result.nSignal;
  EXPECT_EQ(result.nStatus, 1);
  EXPECT_EQ(result.err, "ERROR: Writing data to the printer failed!\n");
  EXPECT_TRUE(run.SpoolDirEmpty());
}

#if !defined(QV_SANITIZED)
TEST(FilterProcess, WorkMemoryThatCannotBeHadEndsTheJobAsAFailure) {
  // 1200 x 6000 dpi takes 40 plane buffers of 1173535 bytes.
  FilterRun run(Settings{{"RResolution", "1200x6000dpi"}});
  const RunResult result = run.Run(MakePage(64, 48, 1), rlim_t{40} << 20);
  EXPECT_EQ(result.nStatus, 1);
  EXPECT_EQ(result.err,
            "Error: memory allocation failed !!\nERROR: Initializing printer for new job failed.\n");
  EXPECT_EQ(result.out, "");
}
#endif

// Reads what the child writes until `done` says enough or the output ends;
// false when the time is up first.
bool ReadUntil(int nFd, std::string* pOut, const std::function<bool(const std::string&)>& done) {
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char abChunk[65536];
  while (!done(*pOut)) {
    if (std::chrono::steady_clock::now() > tEnd) return false;
    pollfd fd{nFd, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    const ssize_t nGot = read(nFd, abChunk, sizeof(abChunk));
    if (nGot <= 0) return true;
    pOut->append(abChunk, static_cast<size_t>(nGot));
  }
  return true;
}

// The spooler's SIGTERM, and what a terminal or an operator sends, during
// a page: the sheet is ended, and the spool file (which has had no name
// since it was made) goes with the filter.  Even SIGKILL leaves nothing.
TEST(FilterProcess, TerminationDuringAPageEndsTheSheetAndLeavesNoSpoolFile) {
  for (const int nSignal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL}) {
    const std::string what = strsignal(nSignal);
    FilterRun run(Settings{{"Copies", "3"}, {"Collate", "OFF"}});
    int aIn[2];
    int aOut[2];
    // Close-on-exec: the child keeps only its standard input and output.
    ASSERT_EQ(pipe2(aIn, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(aOut, O_CLOEXEC), 0);
    qvtest::Program program = run.Program();
    program.nInputFd = aIn[0];
    program.nOutputFd = aOut[1];
    std::string out;
    program.during = [&](pid_t pid) {
      close(aIn[0]);
      close(aOut[1]);
      // The header and half the raster: the filter starts the sheet and
      // waits for the rest of the page.
      const std::string page = MakePage(64, 48, 1);
      const std::string half = page.substr(0, page.size() / 2);
      EXPECT_EQ(write(aIn[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
      const bool bStarted = ReadUntil(aOut[0], &out, [](const std::string& s) {
        return Count(s, kRasterMode) >= 2 && EndsWith(s, std::string(768, '\0'));
      });
      EXPECT_TRUE(bStarted) << what;
      // The page's further copies are spooled to a file without a name.
      EXPECT_TRUE(run.SpoolDirEmpty()) << what;
      EXPECT_TRUE(drivertest::HoldsUnnamedFileIn(pid, run.spoolDir)) << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(pid, nSignal);
      const bool bEnded = ReadUntil(aOut[0], &out, [](const std::string&) { return false; });
      EXPECT_TRUE(bEnded) << what;
      if (!bEnded) kill(pid, SIGKILL);
    };
    const RunResult result = qvtest::RunProgram(program);
    close(aIn[1]);
    close(aOut[0]);
    EXPECT_TRUE(run.SpoolDirEmpty()) << what;
    if (nSignal == SIGKILL) {
      EXPECT_TRUE(result.bSignaled) << what;
      continue;
    }
    ASSERT_FALSE(result.bSignaled) << what << ": ended by " << strsignal(result.nSignal);
    EXPECT_EQ(result.nStatus, 0) << what;
    ASSERT_FALSE(out.empty()) << what;
    EXPECT_EQ(out.back(), '\x0C') << what;
    EXPECT_FALSE(EndsWith(out, kTrailer)) << what;
    EXPECT_EQ(result.err, "") << what;
  }
}

// A terminal's signals that the filter was started with ignored (as by
// nohup, or a shell's background job) stay ignored: the job goes on whole.
TEST(FilterProcess, TerminalSignalsIgnoredAtStartStayIgnored) {
  FilterRun run(Settings{{"Copies", "2"}, {"Collate", "OFF"}});
  int aIn[2];
  int aOut[2];
  ASSERT_EQ(pipe2(aIn, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(aOut, O_CLOEXEC), 0);
  // An ignored disposition is inherited through the exec.
  constexpr int kSignals[] = {SIGINT, SIGHUP, SIGQUIT};
  qvtest::Program program = run.Program();
  program.nInputFd = aIn[0];
  program.nOutputFd = aOut[1];
  program.inChild = [&kSignals] {
    for (const int nSignal : kSignals) signal(nSignal, SIG_IGN);
    return true;
  };
  std::string out;
  program.during = [&](pid_t pid) {
    close(aIn[0]);
    close(aOut[1]);
    const std::string page = MakePage(64, 48, 1);
    const size_t nHalf = page.size() / 2;
    EXPECT_EQ(write(aIn[1], page.data(), nHalf), static_cast<ssize_t>(nHalf));
    EXPECT_TRUE(ReadUntil(aOut[0], &out, [](const std::string& s) {
      return Count(s, kRasterMode) >= 2 && EndsWith(s, std::string(768, '\0'));
    }));
    for (const int nSignal : kSignals) kill(pid, nSignal);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A filter that died of them would close the pipe: no SIGPIPE for us.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write(aIn[1], page.data() + nHalf, page.size() - nHalf), static_cast<ssize_t>(page.size() - nHalf));
    signal(SIGPIPE, SIG_DFL);
    close(aIn[1]);
    EXPECT_TRUE(ReadUntil(aOut[0], &out, [](const std::string&) { return false; }));
    close(aOut[0]);
  };
  const RunResult result = qvtest::RunProgram(program);
  ASSERT_FALSE(result.bSignaled) << "ended by " << strsignal(result.nSignal);
  EXPECT_EQ(result.nStatus, 0);
  EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
  ExpectCleanStream(out, 2);
  EXPECT_TRUE(run.SpoolDirEmpty());
}

}  // namespace
