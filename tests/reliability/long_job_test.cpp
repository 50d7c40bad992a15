// Long jobs: hundreds of pages through one filter process, pages fed
// through a pipe as a spooler does.  Memory must stay flat from page to
// page (the peak of a long job is that of a short one), and nothing may
// leak: the sanitizer build's leak check ends the filter with a non-zero
// status, and where valgrind is installed a short job runs under memcheck.
//
// The sizes here keep the normal build's run short.  QV_RELIABILITY_FULL=1
// in the environment runs the full-size jobs (A4 at 150 and 600 dpi) that
// docs/RELIABILITY.md records.
#include <thread>

#include "tests/reliability/reliability_support.h"

namespace reliability {
namespace {

bool FullSize() {
  const char* pszFull = std::getenv("QV_RELIABILITY_FULL");
  return pszFull != nullptr && std::strcmp(pszFull, "1") == 0;
}

struct PipedRun {
  RunResult result;
  uint64_t nBytesFed = 0;
  long nPeakKb = 0;   // the filter's VmHWM, last seen before it ended
};

// Peak resident memory of a running process, once it runs the program
// named (before the exec the child is a copy of this test and its peak is
// ours).  Sampled from /proc, since the rusage of a forked child counts the
// pages it held before the exec as well.
long ReadPeakKb(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool bOurs = false;
  while (std::getline(in, line)) {
    // The kernel keeps the first 15 characters of the program's name.
    if (line.rfind("Name:", 0) == 0) bOurs = line.find(name.substr(0, 15)) != std::string::npos;
    if (line.rfind("VmHWM:", 0) == 0) return bOurs ? std::strtol(line.c_str() + 6, nullptr, 10) : 0;
  }
  return 0;
}

// Runs the filter with nPages pages on a pipe; page i is pages[i % n].
PipedRun RunPiped(FilterJob* pJob, const std::vector<std::string>& pages, int nPages,
                  const std::vector<std::string>& extraArgs = {}) {
  int anPipe[2];
  PipedRun run;
  if (pipe2(anPipe, O_CLOEXEC) != 0) return run;
  std::vector<std::string> args = pJob->Args();
  if (!extraArgs.empty()) {
#if defined(QV_RASTERFILTER_DYNAMIC)
    // Under a checker the same filter linked against the shared C library,
    // whose allocator and start-up code the checker knows.
    args[0] = QV_RASTERFILTER_DYNAMIC;
#endif
    args.insert(args.begin(), extraArgs.begin(), extraArgs.end());
  }
  qvtest::Program program;
  program.path = args[0];
  program.args = args;
  program.nInputFd = anPipe[0];
  program.outputPath = pJob->dir.File("out.bin");
  program.errorPath = pJob->dir.File("err.txt");
  program.env = {{"TMPDIR", pJob->spoolDir}};
  program.nTimeLimitSeconds = 0;
  program.during = [&](pid_t pid) {
    close(anPipe[0]);
    // The writer stops early (EPIPE) if the filter ends before the input.
    signal(SIGPIPE, SIG_IGN);
    // The feeder closes the pipe when done, so the filter sees the end of
    // its input while this thread samples its memory.
    std::thread feeder([&] {
      struct CloseWriteEnd {
        int nFd;
        ~CloseWriteEnd() { close(nFd); }
      } closeWriteEnd{anPipe[1]};
      for (int i = 0; i < nPages; ++i) {
        const std::string& page = pages[static_cast<size_t>(i) % pages.size()];
        size_t nDone = 0;
        while (nDone < page.size()) {
          const ssize_t n = write(anPipe[1], page.data() + nDone, page.size() - nDone);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          nDone += static_cast<size_t>(n);
        }
        run.nBytesFed += page.size();
      }
    });
    // Sample until the filter has ended (it stays a zombie until waited for).
    for (;;) {
      const long nPeak = ReadPeakKb(pid, fs::path(args[0]).filename().string());
      if (nPeak > run.nPeakKb) run.nPeakKb = nPeak;
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    feeder.join();
  };
  run.result = qvtest::RunProgram(program);
  return run;
}

// Three kinds of page, so that a 3-page job has met every one of them and
// its peak is the peak any longer job of them may reach.
std::vector<std::string> VariedPages(int nWidth, int nHeight) {
  std::vector<std::string> pages;
  for (int nSeed = 1; nSeed <= 3; ++nSeed) pages.push_back(MakePage(nWidth, nHeight, nSeed));
  return pages;
}

// Pages counted by the reader; the full-size streams are only split, the
// short ones decoded and checked as well.
void ExpectWholeJob(const RunResult& result, size_t nSheets, bool bCheckDots, const std::string& what) {
  ASSERT_FALSE(result.bSignaled) << what << " died of signal " << result.nSignal;
  EXPECT_EQ(result.nStatus, 0) << what << "\n" << result.err.substr(0, 2000);
  EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n") << what;
  if (bCheckDots) {
    ExpectEmptyOrWholeJob(result.out, what);
    EXPECT_EQ(JudgeStream(result.out).nPages, nSheets) << what;
    return;
  }
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(result.out.data()), result.out.size());
  ParsedStream stream{};
  EXPECT_EQ(ParseStream(data, &stream), kStreamOk) << what;
  EXPECT_TRUE(stream.bJobHeader && stream.bTrailer) << what;
  EXPECT_EQ(stream.nPages, nSheets) << what;
  EXPECT_EQ(stream.issues.nCount, 0u) << what;
  FreeParsedStream(&stream);
}

struct LongJob {
  const char* pszName;
  Settings settings;
  int nWidth;       // raster pixels the paper gives at this resolution
  int nHeight;
  int nPages;
  int nCopies;
};

// Paper "B5" of the fixture is 2400 x 1600 at 600 dpi; "Postcard" is the
// A4 raster, 4960 x 7016.
LongJob Scaled(LongJob job) {
  if (FullSize()) return job;
  const bool b150 = job.settings.at("RResolution") == "150x150dpi";
  job.settings["PaperType"] = "B5";
  job.nWidth = b150 ? 600 : 2400;
  job.nHeight = b150 ? 400 : 1600;
  if (kSanitized) job.nPages = job.nPages / 10 + 2;
  return job;
}

const std::vector<LongJob> kLongJobs = {
    {"300 pages at 150 dpi", {{"RResolution", "150x150dpi"}, {"PaperType", "Postcard"}}, 1240, 1754, 300, 1},
    {"20 pages at 600 dpi, two copies",
     {{"RResolution", "600x600dpi"}, {"PaperType", "Postcard"}, {"Copies", "2"}},
     4960, 7016, 20, 2},
};

TEST(LongJob, ManyPagesPrintWholeAndMemoryStaysFlat) {
  for (const LongJob& base : kLongJobs) {
    const LongJob job = Scaled(base);
    FilterJob filter(job.settings);
    const std::vector<std::string> pages = VariedPages(job.nWidth, job.nHeight);
    const PipedRun shortRun = RunPiped(&filter, pages, 3);
    ExpectWholeJob(shortRun.result, 3u * static_cast<size_t>(job.nCopies), true, std::string(job.pszName) + " (3)");
    const auto start = std::chrono::steady_clock::now();
    const PipedRun longRun = RunPiped(&filter, pages, job.nPages);
    const double fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ExpectWholeJob(longRun.result, static_cast<size_t>(job.nPages) * static_cast<size_t>(job.nCopies), !FullSize(),
                   job.pszName);
    EXPECT_TRUE(FolderEmpty(filter.spoolDir)) << job.pszName;
    std::printf("%s: %d x %d, %d pages, %llu bytes in %.2f s; peak RSS 3 pages %ld KiB, %d pages %ld KiB\n",
                job.pszName, job.nWidth, job.nHeight, job.nPages,
                static_cast<unsigned long long>(longRun.nBytesFed), fSeconds, shortRun.nPeakKb,
                job.nPages, longRun.nPeakKb);
    // The sanitizers' quarantine grows with every allocation, so the peak
    // is compared in the normal build only.
    if (!kSanitized) {
      EXPECT_GT(shortRun.nPeakKb, 0) << job.pszName;
      EXPECT_LE(longRun.nPeakKb, shortRun.nPeakKb + 1024) << job.pszName;
    }
  }
}

#if defined(QV_VALGRIND)
// A short job of every kind of page under memcheck: no invalid access, no
// uninitialised value steering the output, nothing leaked.
TEST(LongJob, ShortJobsAreCleanUnderMemcheck) {
  if (kSanitized) GTEST_SKIP() << "valgrind does not run sanitized programs";
  const std::vector<std::pair<Settings, int>> jobs = {
      {{{"RResolution", "150x150dpi"}, {"PaperType", "B5"}, {"Copies", "2"}}, 2},
      {{{"RResolution", "1200x2400dpi"}, {"PaperType", "A4"}, {"Media", "QuivaneGlossy"}}, 1},
      {{{"RResolution", "600x600dpi"}, {"PaperType", "A4"}, {"Media", "Glossy"}, {"JpegPrinting", "SpeedPrior"}}, 1},
  };
  for (const auto& [settings, nCopies] : jobs) {
    FilterJob filter(settings);
    const bool b150 = settings.at("RResolution") == "150x150dpi";
    const std::vector<std::string> pages = b150 ? VariedPages(600, 400) : VariedPages(256, 160);
    const PipedRun run = RunPiped(&filter, pages, 3,
                                  {QV_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full",
                                   "--errors-for-leak-kinds=definite,indirect,possible", "--track-fds=no"});
    const std::string what = "memcheck " + Describe(settings);
    ASSERT_FALSE(run.result.bSignaled) << what;
    EXPECT_EQ(run.result.nStatus, 0) << what << "\n" << run.result.err.substr(0, 4000);
    EXPECT_EQ(run.result.err, "INFO: The printer is ready to print.\n") << what;
    EXPECT_EQ(JudgeStream(run.result.out).nPages, 3u * static_cast<size_t>(nCopies)) << what;
  }
}
#endif

}  // namespace
}  // namespace reliability
