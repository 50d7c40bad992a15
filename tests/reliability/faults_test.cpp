// Faults from outside: the spooler's SIGTERM (and SIGINT, SIGHUP, SIGQUIT)
// at any moment of a job, a spool folder that fills up or a file-size
// limit, the setup tool killed while it rewrites a resource file, and
// setup runs at the same time.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "tests/reliability/reliability_support.h"

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;

// Two pages of 1200 x 800 pixels (the B5 fixture entry at 300 dpi), two
// copies each: long enough that a signal lands inside a page most of the
// time, with a spool file in existence.
TEST(Faults, TerminationAtRandomMomentsEndsEveryJobCleanly) {
  FilterJob job({{"PaperType", "B5"}, {"RResolution", "300x300dpi"}, {"Copies", "2"}});
  const std::string input = MakePage(1200, 800, 1) + MakePage(1200, 800, 2);
  // Waits until the filter holds the first page's spool file (which has no
  // name) or has ended:
  // SIGTERM takes its default action until the first sheet starts, as a
  // filter that has written nothing may simply die, so signals are sent
  // only from then on.
  auto waitForSpoolFile = [&](pid_t pid) {
    const auto start = Clock::now();
    while (!drivertest::HoldsUnnamedFileIn(pid, job.spoolDir) && Clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
        return false;
      }
    }
    return true;
  };
  // One unhurried job shows how long a job runs from that moment; the
  // signals are spread over 1.1 times that, so most land inside a sheet,
  // some between sheets (where it is ignored) and some after the end.
  Clock::time_point spoolSeen{};
  SpawnOptions measure;
  measure.during = [&](pid_t pid) {
    waitForSpoolFile(pid);
    spoolSeen = Clock::now();
  };
  const RunResult whole = job.Run(input, measure);
  const auto nJobUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - spoolSeen).count();
  ASSERT_EQ(whole.nStatus, 0) << whole.err;
  const uint32_t nSpreadUs = static_cast<uint32_t>(std::max<int64_t>(1000, nJobUs * 11 / 10));
  std::mt19937 random(99);
  const int nJobs = kSanitized ? 25 : 100;
  int nCutShort = 0;
  // The spooler's signal, and those of a terminal or an operator, in turn.
  constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  for (int i = 0; i < nJobs; ++i) {
    const auto nDelay = std::chrono::microseconds(200 + random() % nSpreadUs);
    const int nSignal = kSignals[i % 4];
    SpawnOptions options;
    options.during = [&](pid_t pid) {
      if (!waitForSpoolFile(pid)) return;
      std::this_thread::sleep_for(nDelay);
      kill(pid, nSignal);
    };
    const RunResult result = job.Run(input, options);
    const std::string what = "job " + std::to_string(i) + " " + strsignal(nSignal) + " after " +
                             std::to_string(nDelay.count()) + "us";
    ASSERT_FALSE(result.bSignaled) << what << " died of signal " << result.nSignal;
    EXPECT_EQ(result.nStatus, 0) << what << "\n" << result.err;
    ASSERT_FALSE(result.out.empty()) << what;
    const StreamVerdict verdict = JudgeStream(result.out);
    EXPECT_TRUE(verdict.bParsed) << what;
    EXPECT_TRUE(verdict.bJobHeader) << what;
    if (verdict.bTrailer) {
      // The signal came between sheets (ignored there) or after the last.
      EXPECT_EQ(verdict.nPages, 4u) << what;
      EXPECT_EQ(verdict.issues, "") << what;
    } else {
      ++nCutShort;
      EXPECT_EQ(result.out.back(), '\x0C') << what;
      EXPECT_EQ(result.err.find("The printer is ready"), std::string::npos) << what;
    }
    EXPECT_TRUE(FolderEmpty(job.spoolDir)) << what;
  }
  // Most signals must land inside a sheet, or the test shows nothing.
  EXPECT_GT(nCutShort, nJobs / 3);
  std::printf("%d jobs: %d ended by the signal inside a sheet, %d printed whole\n", nJobs, nCutShort,
              nJobs - nCutShort);
}

// A tmpfs of 64 KiB as the spool folder: the first page's raster (288000
// bytes) does not fit, so that page is printed once and the job goes on.
TEST(Faults, FullSpoolFolderPrintsOneCopy) {
  ScratchDir mountDir;
  if (geteuid() != 0 || mount("tmpfs", mountDir.path.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountDir.path.string()};

  FilterJob job({{"PaperType", "B5"}, {"RResolution", "150x150dpi"}, {"Copies", "3"}});
  // One page that does not fit (600 x 400 x 3 bytes) and one that does
  // not either: each is printed once.
  const std::string input = MakePage(600, 400, 1) + MakePage(600, 400, 2);
  SpawnOptions options;
  options.tmpDir = mountDir.path.string();
  const RunResult result = job.Run(input, options);
  ASSERT_FALSE(result.bSignaled);
  EXPECT_EQ(result.nStatus, 0) << result.err;
  const std::string message =
      "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n";
  size_t nMessages = 0;
  for (size_t nAt = result.err.find(message); nAt != std::string::npos; nAt = result.err.find(message, nAt + 1)) {
    ++nMessages;
  }
  EXPECT_EQ(nMessages, 2u) << result.err;
  const StreamVerdict verdict = JudgeStream(result.out);
  EXPECT_EQ(verdict.nPages, 2u);
  EXPECT_TRUE(verdict.bTrailer);
  EXPECT_EQ(verdict.issues, "");
  EXPECT_TRUE(FolderEmpty(mountDir.path.string()));

  // A small page (16 x 10 pixels) fits the same folder: all three copies.
  FilterJob smallJob({{"PaperType", "Letter"}, {"RResolution", "150x150dpi"}, {"Copies", "3"}});
  const RunResult small = smallJob.Run(MakePage(16, 10, 1), options);
  EXPECT_EQ(small.nStatus, 0) << small.err;
  EXPECT_EQ(small.err.find(message), std::string::npos);
  EXPECT_EQ(JudgeStream(small.out).nPages, 3u);
}

// A limit on the size of the files the filter writes (the shell's
// ulimit -f), below one page's raster: the spool file cannot hold the page,
// so it is printed once with the message, and the filter is not stopped by
// SIGXFSZ in the middle of the page.  Its output stays below the limit.
TEST(Faults, FileSizeLimitPrintsOneCopyInsteadOfKillingTheFilter) {
  FilterJob job({{"PaperType", "B5"}, {"RResolution", "300x300dpi"}, {"Copies", "2"}});
  // Pages of 1200 x 800 pixels, white but for a wedge of 300 x 200 in a
  // corner, so that the printer's stream stays small.
  auto page = [](int nSeed) {
    const std::string wedge = PagePixels(300, 200, nSeed);
    std::string text = PageHeader(1200, 800);
    for (size_t y = 0; y < 800; ++y) {
      text += y < 200 ? wedge.substr(y * 900, 900) + std::string(2700, '\xFF') : std::string(3600, '\xFF');
    }
    return text;
  };
  const std::string input = page(1) + page(2);
  constexpr rlim_t kLimit = rlim_t{1} << 20;  // the raster of a page is 2880000 bytes
  SpawnOptions options;
  options.inChild = [] {
    signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult result = job.Run(input, options);
  ASSERT_FALSE(result.bSignaled) << "ended by " << strsignal(result.nSignal);
  ASSERT_LT(result.out.size(), kLimit) << "the output reached the limit: " << result.err;
  EXPECT_EQ(result.nStatus, 0) << result.err;
  const std::string message =
      "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n";
  EXPECT_EQ(result.err, message + message + "INFO: The printer is ready to print.\n");
  const StreamVerdict verdict = JudgeStream(result.out);
  EXPECT_EQ(verdict.nPages, 2u);
  EXPECT_EQ(verdict.nEndedPages, 2u);
  EXPECT_TRUE(verdict.bTrailer);
  EXPECT_EQ(verdict.issues, "");
  EXPECT_TRUE(FolderEmpty(job.spoolDir));
}

// Standard output on a device that is always full: nothing reaches the
// printer, so the job must not be reported as printed.
TEST(Faults, OutputThatCannotBeWrittenIsNotReportedAsPrinted) {
  FilterJob job({{"RResolution", "300x300dpi"}, {"PaperType", "A4"}});
  const std::string inPath = job.dir.File("in.ppm");
  WriteFile(inPath, MakePage(128, 80, 1));
  SpawnOptions options;
  options.tmpDir = job.spoolDir;
  options.bReadOutput = false;
  const RunResult result = RunProgram(QV_RASTERFILTER, job.Args(), inPath, "/dev/full", job.dir.File("err"), options);
  ASSERT_FALSE(result.bSignaled);
  EXPECT_NE(result.nStatus, 0) << result.err;
  EXPECT_EQ(result.err.find("The printer is ready to print."), std::string::npos) << result.err;
}

// The printer's connection closes in the middle of a job: the reader of
// standard output goes away after a few bytes.  The filter must say so and
// fail, not die of SIGPIPE, and leave no spool file.
TEST(Faults, PrinterConnectionClosedMidJob) {
  FilterJob job({{"RResolution", "300x300dpi"}, {"PaperType", "B5"}, {"Copies", "2"}});
  const std::string inPath = job.dir.File("in.ppm");
  WriteFile(inPath, MakePage(1200, 800, 1) + MakePage(1200, 800, 2));
  for (size_t nKeep : {size_t{0}, size_t{100}, size_t{5000}, size_t{200000}}) {
    int anPipe[2];
    ASSERT_EQ(pipe2(anPipe, O_CLOEXEC), 0);
    qvtest::Program run;
    run.path = QV_RASTERFILTER;
    run.args = job.Args();
    run.inputPath = inPath;
    run.nOutputFd = anPipe[1];
    run.env = {{"TMPDIR", job.spoolDir}};
    run.during = [&](pid_t) {
      close(anPipe[1]);
      char abChunk[4096];
      size_t nRead = 0;
      while (nRead < nKeep) {
        const ssize_t n = read(anPipe[0], abChunk, std::min(sizeof(abChunk), nKeep - nRead));
        if (n <= 0) break;
        nRead += static_cast<size_t>(n);
      }
      close(anPipe[0]);
    };
    const RunResult result = qvtest::RunProgram(run);
    const std::string what = "closed after " + std::to_string(nKeep) + " bytes";
    ASSERT_FALSE(result.bSignaled) << what << ": died of signal " << result.nSignal;
    EXPECT_EQ(result.nStatus, 1) << what;
    const std::string& err = result.err;
    EXPECT_EQ(err.find("The printer is ready to print."), std::string::npos) << what << "\n" << err;
    EXPECT_NE(err.find("ERROR: "), std::string::npos) << what << "\n" << err;
    EXPECT_TRUE(FolderEmpty(job.spoolDir)) << what;
  }
}

#if defined(QV_SETUPTOOL_TEST)
std::string WithSettings(const std::string& rc, int nCopies, int nBrightness) {
  std::istringstream in(rc);
  std::string text;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Copies=", 0) == 0) line = "Copies=" + std::to_string(nCopies);
    if (line.rfind("Brightness=", 0) == 0) line = "Brightness=" + std::to_string(nBrightness);
    text += line + "\n";
  }
  return text;
}

// A fresh folder for model in the setup tool's scratch data folder, with
// the bundled function list and resource file; the folder's path (ending
// in "/").
std::string InstallBundledModel(const std::string& model) {
  const std::string dir = std::string(QV_SETUP_SCRATCH) + model + "/inf/";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const std::string bundled = std::string(QV_BUILD_DIR) + "/data/" + model + "/inf/qv" + model;
  WriteFile(dir + "qv" + model + "func", ReadFile(bundled + "func"));
  WriteFile(dir + "qv" + model + "rc", ReadFile(bundled + "rc"));
  return dir;
}

struct KillStats {
  int nKilled = 0;
  int nOld = 0;
  int nNew = 0;
  size_t nStray = 0;   // files other than the resource file and function list
};

// nRuns rewrites of model's resource file by the setup tool, each killed
// with SIGKILL after a random delay; after every one the file must be the
// old or the new settings, never missing, cut or mixed.
KillStats KillRewrites(const std::string& model, int nRuns, unsigned nSeed) {
  KillStats stats;
  const std::string dir = InstallBundledModel(model);
  const std::string rcPath = dir + "qv" + model + "rc";
  std::error_code ec;
  ScratchDir tmp;
  const std::string in = tmp.File("in");
  WriteFile(in, "");
  // The tool's own format, from unhurried runs, which also show how long
  // a run takes here (the quickest of five): the kills are spread over one and a half times
  // that, so some land before, some during and some after the rewrite.
  int64_t nRunUs = INT64_MAX;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult first =
        RunProgram(QV_SETUPTOOL_TEST, {model, "-copy", "1", "-brit", "0"}, in, tmp.File("out"), tmp.File("err"));
    EXPECT_EQ(first.nStatus, 0) << first.err;
    nRunUs = std::min<int64_t>(
        nRunUs, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  }
  const uint32_t nSpreadUs = static_cast<uint32_t>(std::max<int64_t>(200, nRunUs * 3 / 2));

  std::mt19937 random(nSeed);
  for (int i = 0; i < nRuns; ++i) {
    const std::string before = ReadFile(rcPath);
    const int nCopies = 1 + i % 99;
    const int nBrightness = (i * 7) % 101 - 50;
    const std::string after = WithSettings(before, nCopies, nBrightness);
    const auto nDelay = std::chrono::microseconds(random() % nSpreadUs);
    SpawnOptions options;
    options.during = [&](pid_t pid) {
      std::this_thread::sleep_for(nDelay);
      kill(pid, SIGKILL);
    };
    const RunResult result = RunProgram(
        QV_SETUPTOOL_TEST, {model, "-copy", std::to_string(nCopies), "-brit", std::to_string(nBrightness)}, in,
        tmp.File("out"), tmp.File("err"), options);
    const std::string now = ReadFile(rcPath);
    const std::string what = "run " + std::to_string(i) + " delay " + std::to_string(nDelay.count()) + "us";
    EXPECT_TRUE(fs::exists(rcPath)) << what;
    EXPECT_TRUE(now == before || now == after) << what << "\n" << now;
    if (!result.bSignaled) {
      EXPECT_EQ(now, after) << what;
    }
    if (now != before && now != after) break;
    stats.nKilled += result.bSignaled ? 1 : 0;
    stats.nOld += now == before && before != after ? 1 : 0;
    stats.nNew += now == after ? 1 : 0;
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "qv" + model + "rc" && name != "qv" + model + "func") ++stats.nStray;
  }
  fs::remove_all(fs::path(dir).parent_path().parent_path(), ec);
  return stats;
}

TEST(Faults, SetupToolKilledDuringRewritesKeepsAWholeFile) {
  ScratchLock lock;
  ASSERT_GE(lock.nFd, 0);
  const int nRuns = kSanitized ? 100 : 500;
  const KillStats stats = KillRewrites("kb710xn", nRuns, 5);
  // Both outcomes must have occurred for the test to mean anything.
  EXPECT_GT(stats.nKilled, 0);
  EXPECT_GT(stats.nOld, 0);
  EXPECT_GT(stats.nNew, 0);
  std::printf("killed %d of %d rewrites: %d left the old file, %d the new; %zu stray files\n", stats.nKilled,
              nRuns, stats.nOld, stats.nNew, stats.nStray);
}

// A rewrite killed before its rename leaves its temporary behind; the
// next run must reuse or replace it, so kills never fill the folder.
TEST(Faults, SetupToolKillsLeaveNoPileOfTemporaries) {
  ScratchLock lock;
  ASSERT_GE(lock.nFd, 0);
  const KillStats stats = KillRewrites("kb710xn", 60, 6);
  EXPECT_GT(stats.nKilled, 0);
  // The stale ".old" name and the temporary of the last killed run.
  EXPECT_LE(stats.nStray, 2u);
}

// N setup runs started together on one resource file, M rounds, with a
// reader that reads the file in a tight loop.  Every read must find the
// whole file, mode 0644, with the settings no run touches as they were; a
// round must end with the value of a run that exited 0; a run that did not
// get the lock in time says so and changes nothing.  A few seconds by
// default; QV_SETUP_STRESS_SECONDS=n runs longer.
TEST(Faults, ConcurrentSetupRunsNeverLoseOrEmptyTheFile) {
  ScratchLock lock;
  ASSERT_GE(lock.nFd, 0);
  const std::string model = "kb710xn";
  const std::string dir = InstallBundledModel(model);
  const std::string rcPath = dir + "qv" + model + "rc";
  std::error_code ec;
  // Settings away from the built-in defaults (A4 and Color), which a run
  // that read an empty file would put back.
  const std::string base = ReadFile(rcPath);
  ASSERT_NE(base.find("\nPaperType=A4\n"), std::string::npos);
  ASSERT_NE(base.find("\nColorOrMono=Color\n"), std::string::npos);
  chmod(rcPath.c_str(), 0644);
  ScratchDir tmp;
  const std::string in = tmp.File("in");
  WriteFile(in, "");

  const char* pszSeconds = std::getenv("QV_SETUP_STRESS_SECONDS");
  const int nSeconds = pszSeconds != nullptr && std::atoi(pszSeconds) > 0 ? std::atoi(pszSeconds) : 3;
  constexpr int kRuns = 8;
  const std::string lockMessage = "Error: " + rcPath + " :locked by another setup run !!\n";

  // The copies a read found, or -1 when the read was not a whole file of
  // the base settings.
  auto judge = [&](const std::string& text) {
    const size_t nAt = text.find("\nCopies=");
    if (nAt == std::string::npos) return -1;
    const size_t nEnd = text.find('\n', nAt + 1);
    if (nEnd == std::string::npos) return -1;
    const int nCopies = std::atoi(text.c_str() + nAt + 8);
    return text == WithSettings(base, nCopies, 0) ? nCopies : -1;
  };

  std::atomic<bool> bStop{false};
  std::atomic<long> nReads{0};
  std::atomic<long> nBadReads{0};
  std::string firstBad;
  std::thread reader([&] {
    std::vector<char> buffer(4096);
    while (!bStop.load()) {
      const int nFd = open(rcPath.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      std::string text;
      bool bOk = nFd >= 0 && fstat(nFd, &info) == 0 && (info.st_mode & 07777) == 0644;
      for (ssize_t n = 0; bOk && (n = read(nFd, buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<size_t>(n));
      }
      if (nFd >= 0) close(nFd);
      bOk = bOk && judge(text) > 0;
      nReads.fetch_add(1);
      if (!bOk && nBadReads.fetch_add(1) == 0) {
        firstBad = "mode " + std::to_string(info.st_mode & 07777) + ":\n" + text;
      }
    }
  });
  // Stopped on every way out, a failed assertion included.
  struct StopReader {
    std::atomic<bool>& bStop;
    std::thread& reader;
    ~StopReader() {
      bStop = true;
      if (reader.joinable()) reader.join();
    }
  } stopReader{bStop, reader};

  const auto tEnd = Clock::now() + std::chrono::seconds(nSeconds);
  int nRounds = 0;
  int nTimedOut = 0;
  int nLastCopies = 1;
  while (Clock::now() < tEnd) {
    // All runs of a round wait on one pipe and start when it closes.
    int anGate[2];
    ASSERT_EQ(pipe2(anGate, O_CLOEXEC), 0);
    std::vector<qvtest::Started> runs;
    std::vector<int> copies;
    for (int i = 0; i < kRuns; ++i) {
      copies.push_back(1 + (nRounds * kRuns + i) % 99);
      qvtest::Program run;
      run.path = QV_SETUPTOOL_TEST;
      run.args = {model, "-copy", std::to_string(copies.back())};
      run.inChild = [&anGate] {
        close(anGate[1]);
        char c;
        while (read(anGate[0], &c, 1) < 0 && errno == EINTR) {
        }
        return true;
      };
      runs.push_back(qvtest::StartProgram(run));
      ASSERT_GT(runs.back().pid, 0);
    }
    close(anGate[0]);
    close(anGate[1]);
    std::vector<int> installed;
    for (int i = 0; i < kRuns; ++i) {
      const RunResult result = qvtest::FinishProgram(runs[static_cast<size_t>(i)]);
      ASSERT_FALSE(result.bSignaled) << "signal " << result.nSignal;
      const std::string& err = result.err;
      if (result.nStatus == 0) {
        EXPECT_EQ(err, "");
        installed.push_back(copies[static_cast<size_t>(i)]);
      } else {
        // The only way a run may fail here: the wait ran out.
        ASSERT_EQ(result.nStatus, 1) << err;
        ASSERT_EQ(err, lockMessage);
        ++nTimedOut;
      }
    }
    const int nNow = judge(ReadFile(rcPath));
    if (installed.empty()) {
      EXPECT_EQ(nNow, nLastCopies) << "round " << nRounds;
    } else {
      EXPECT_NE(std::find(installed.begin(), installed.end(), nNow), installed.end())
          << "round " << nRounds << ": the file holds copies " << nNow;
    }
    nLastCopies = nNow;
    ++nRounds;
    if (::testing::Test::HasFailure()) break;
  }
  bStop = true;
  reader.join();
  EXPECT_EQ(nBadReads.load(), 0) << firstBad;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"qv" + model + "rc", "qv" + model + "func"}));
  EXPECT_GT(nRounds, 0);
  std::printf("%d rounds of %d runs: %ld reads, %ld bad; %d runs timed out waiting\n", nRounds, kRuns,
              nReads.load(), nBadReads.load(), nTimedOut);
  fs::remove_all(fs::path(dir).parent_path().parent_path(), ec);
}
#endif

}  // namespace
}  // namespace reliability
