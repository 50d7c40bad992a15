// Helpers of the reliability tests: scratch folders, resource files and
// pages, the built filter started as a child process (input from a file or
// fed through a pipe), and the check that a stream is one the printer reads.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filter/cpu/cpu_features.h"
#include "tests/driver/driver_test_support.h"
#include "tests/support/run_program.h"
#include "tools/streamview/page_decode.h"
#include "tools/streamview/stream_reader.h"

namespace reliability {

namespace fs = std::filesystem;

using Settings = std::map<std::string, std::string>;

// The sanitizer build runs every test program too; long runs are scaled
// down there.
#if defined(QV_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kPaperInfo = std::string(QV_TEST_DATA) + "/reliability/paperinf";
const std::string kBundledRc = std::string(QV_BUILD_DIR) + "/data/ka101x/inf/qvka101xrc";

using drivertest::ReadFile;
using drivertest::ScratchDir;
using drivertest::WriteFile;

inline bool FolderEmpty(const std::string& path) {
  std::error_code ec;
  return fs::is_empty(path, ec);
}

// The bundled resource file with some settings replaced (or added).
inline std::string MakeRc(const Settings& settings,
                          const std::string& section = "[KA101X]") {
  std::istringstream in(ReadFile(kBundledRc));
  std::string text = section + "\n";
  std::string line;
  std::map<std::string, std::string> left = settings;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') continue;
    const size_t nEqual = line.find('=');
    if (nEqual != std::string::npos) {
      auto it = left.find(line.substr(0, nEqual));
      if (it != left.end()) {
        line = it->first + "=" + it->second;
        left.erase(it);
      }
    }
    text += line + "\n";
  }
  for (const auto& [key, value] : left) text += key + "=" + value + "\n";
  return text;
}

inline std::string Describe(const Settings& settings) {
  std::string text;
  for (const auto& [key, value] : settings) text += key + "=" + value + " ";
  return text;
}

inline std::string Garbage(size_t nBytes, unsigned nSeed) {
  std::mt19937 random(nSeed);
  std::string text;
  for (size_t i = 0; i < nBytes; ++i) text.push_back(static_cast<char>(random() & 0xFF));
  return text;
}

#if defined(QV_SETUP_SCRATCH)
// The setup tool's scratch data folder is shared with its own tests, which
// take the same lock while they use it.
struct ScratchLock {
  int nFd = -1;
  ScratchLock() {
    nFd = open((std::string(QV_SETUP_SCRATCH) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (nFd >= 0) flock(nFd, LOCK_EX);
  }
  ~ScratchLock() {
    if (nFd >= 0) close(nFd);
  }
  ScratchLock(const ScratchLock&) = delete;
  ScratchLock& operator=(const ScratchLock&) = delete;
};
#endif

// A page header and nWidth x nHeight pixels; nSeed varies the picture (a
// colour wedge with white borders, so every page has ink and blank lines).
inline std::string PageHeader(int nWidth, int nHeight) {
  return "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
}

inline std::string PagePixels(int nWidth, int nHeight, int nSeed) {
  std::string pixels;
  pixels.reserve(3 * static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight));
  for (int y = 0; y < nHeight; ++y) {
    for (int x = 0; x < nWidth; ++x) {
      const bool bInk = x > nWidth / 8 && x < nWidth - nWidth / 8 && y > nHeight / 6 && y < nHeight - nHeight / 6;
      if (!bInk) {
        pixels.append(3, '\xFF');
        continue;
      }
      pixels.push_back(static_cast<char>((x * 255) / nWidth));
      pixels.push_back(static_cast<char>((y * 255) / nHeight));
      pixels.push_back(static_cast<char>(40 * nSeed + x + y));
    }
  }
  return pixels;
}

inline std::string MakePage(int nWidth, int nHeight, int nSeed = 1) {
  return PageHeader(nWidth, nHeight) + PagePixels(nWidth, nHeight, nSeed);
}

using qvtest::RunResult;

struct SpawnOptions {
  std::string tmpDir;                 // TMPDIR of the child; empty = unset
  std::function<void(pid_t)> during;  // called once the child runs
  bool bReadOutput = true;            // false for outputs such as /dev/full
  std::function<void()> inChild;      // last set-up in the child (limits)
};

// Runs a program with standard input from inPath and standard output and
// error into files; returns how it ended and what it wrote.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& inPath, const std::string& outPath,
                            const std::string& errPath, const SpawnOptions& options = {}) {
  qvtest::Program run;
  run.path = program;
  run.args = args;
  run.inputPath = inPath;
  run.outputPath = outPath;
  run.errorPath = errPath;
  run.bReadOutput = options.bReadOutput;
  if (options.tmpDir.empty()) {
    run.unset = {"TMPDIR"};
  } else {
    run.env = {{"TMPDIR", options.tmpDir}};
  }
  run.during = options.during;
  if (options.inChild) {
    run.inChild = [&options] {
      options.inChild();
      return true;
    };
  }
  return qvtest::RunProgram(run);
}

// A filter job in a scratch folder: resource file, spool folder, input.
struct FilterJob {
  ScratchDir dir;
  std::string rcPath = dir.File("rc");
  std::string spoolDir = dir.File("spool");
  std::string paperPath = kPaperInfo;

  explicit FilterJob(const Settings& settings = {}) {
    WriteFile(rcPath, MakeRc(settings));
    fs::create_directory(spoolDir);
  }
  std::vector<std::string> Args() const { return {QV_RASTERFILTER, "-pi", paperPath, "-rc", rcPath}; }

  RunResult Run(const std::string& input, SpawnOptions options = {}) {
    const std::string inPath = dir.File("in.ppm");
    WriteFile(inPath, input);
    if (options.tmpDir.empty()) options.tmpDir = spoolDir;
    return RunProgram(QV_RASTERFILTER, Args(), inPath, dir.File("out.bin"), dir.File("err.txt"), options);
  }
};

// What the printer would make of a stream: parsed, every page decoded and
// checked.  Empty text when the stream is sound.
struct StreamVerdict {
  bool bParsed = false;
  bool bJobHeader = false;
  bool bTrailer = false;
  size_t nPages = 0;
  size_t nEndedPages = 0;
  std::string issues;   // the checker's complaints, one a line
};

inline StreamVerdict JudgeStream(const std::string& out) {
  StreamVerdict verdict;
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  ParsedStream stream{};
  verdict.bParsed = ParseStream(data, &stream) == kStreamOk;
  verdict.bJobHeader = stream.bJobHeader;
  verdict.bTrailer = stream.bTrailer;
  verdict.nPages = stream.nPages;
  for (size_t i = 0; i < stream.nPages; ++i) verdict.nEndedPages += stream.pPages[i].bEnded ? 1 : 0;
  IssueList issues{};
  if (verdict.bParsed && CheckStream(stream, &issues) != kStreamOk) verdict.issues += "check failed\n";
  for (size_t i = 0; i < stream.issues.nCount; ++i) verdict.issues += std::string(stream.issues.pIssues[i].szText) + "\n";
  for (size_t i = 0; i < issues.nCount; ++i) verdict.issues += std::string(issues.pIssues[i].szText) + "\n";
  FreeIssueList(&issues);
  FreeParsedStream(&stream);
  return verdict;
}

// The filter's stream is empty, or a whole job the printer accepts: job
// header, every page ended, job trailer, nothing the checker objects to.
inline void ExpectEmptyOrWholeJob(const std::string& out, const std::string& what) {
  if (out.empty()) return;
  const StreamVerdict verdict = JudgeStream(out);
  EXPECT_TRUE(verdict.bParsed) << what;
  EXPECT_TRUE(verdict.bJobHeader) << what;
  EXPECT_TRUE(verdict.bTrailer) << what;
  EXPECT_EQ(verdict.nEndedPages, verdict.nPages) << what;
  EXPECT_EQ(verdict.issues, "") << what;
}

}  // namespace reliability
