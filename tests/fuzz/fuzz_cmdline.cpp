// Filter command lines of any content (arguments separated by NUL bytes):
// the parser answers 0, 1 or 2, a success names both paths, and the
// settings and paper lookup that follow never fail in another way.  The
// harness works in a scratch folder holding a resource file "rc", a paper
// file "pi" and a page "in", so short names reach the later steps.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/device/job_info.h"
#include "filter/driver/entry.h"
#include "src_header/qvfiletool.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr size_t kMaxArgs = 16;
constexpr size_t kMaxArgLength = 256;

char g_szDir[] = "/tmp/qvfuzzcmdXXXXXX";

void LeaveScratchFolder() {
  for (const char* pszName : {"rc", "pi", "in"}) unlink(pszName);
  if (chdir("/") == 0) rmdir(g_szDir);
}

void EnterScratchFolder() {
  static bool bDone = false;
  if (bDone) return;
  bDone = true;
  if (mkdtemp(g_szDir) == nullptr || chdir(g_szDir) != 0) std::abort();
  std::atexit(LeaveScratchFolder);
  auto write = [](const char* pszName, const char* pszText) {
    FILE* pFile = std::fopen(pszName, "w");
    if (pFile == nullptr) std::abort();
    std::fputs(pszText, pFile);
    std::fclose(pFile);
  };
  write("rc", "[KA101X]\nMedia=Plain\nRResolution=300x300dpi\nPaperType=A4\nCopies=2\n");
  write("pi", "A4:\t64\t48\n");
  write("in", "P6\n64 48\n255\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  EnterScratchFolder();
  std::vector<std::string> args = {"rasterfilter"};
  std::string current;
  for (size_t i = 0; i < nSize && args.size() <= kMaxArgs; ++i) {
    if (pData[i] == 0) {
      args.push_back(current);
      current.clear();
    } else if (current.size() < kMaxArgLength) {
      current.push_back(static_cast<char>(pData[i]));
    }
  }
  if (!current.empty() && args.size() <= kMaxArgs) args.push_back(current);
  // Only names inside the scratch folder: no absolute paths.
  for (std::string& arg : args) {
    if (!arg.empty() && arg[0] == '/') arg[0] = '_';
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  ResetRcInfo(&g_RcInfo);
  JobInfo job{};
  const int nResult = ParseCommandLine(static_cast<int>(args.size()), argv.data(), &job);
  FUZZ_CHECK(nResult == 0 || nResult == 1 || nResult == 2);
  FUZZ_CHECK(job.pInput != nullptr);
  if (nResult == 0) {
    FUZZ_CHECK(job.pszPaperInfoPath != nullptr && job.pszRcPath != nullptr);
    const int nLoad = LoadJobSettings(&job);
    FUZZ_CHECK(nLoad >= 0 && nLoad <= 12);
    if (nLoad == 0) FUZZ_CHECK(job.nBytesPerLine == 3 * job.nImageWidth);
  }
  if (job.pInput != stdin) std::fclose(job.pInput);
  return 0;
}
