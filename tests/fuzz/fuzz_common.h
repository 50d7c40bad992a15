// Helpers shared by the harnesses that feed a file path to the code under test.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One scratch file per process, rewritten for every input and removed at exit.
inline const char* FuzzScratchPath() {
  static char szPath[64] = "";
  if (szPath[0] == '\0') {
    const char* pszDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(szPath, sizeof(szPath), "%s/qvfuzz.XXXXXX", pszDir);
    const int nFd = mkstemp(szPath);
    if (nFd < 0) std::abort();
    close(nFd);
    std::atexit([] { unlink(FuzzScratchPath()); });
  }
  return szPath;
}

inline const char* FuzzWriteScratch(const uint8_t* pData, size_t nSize) {
  const char* pszPath = FuzzScratchPath();
  FILE* pFile = std::fopen(pszPath, "wb");
  if (pFile == nullptr) std::abort();
  if (nSize > 0 && std::fwrite(pData, 1, nSize, pFile) != nSize) std::abort();
  std::fclose(pFile);
  return pszPath;
}

// Stops with a report the fuzzer keeps as a crash.
#define FUZZ_CHECK(cond)                                              \
  do {                                                                \
    if (!(cond)) {                                                    \
      std::fprintf(stderr, "fuzz check failed: %s\n", #cond);         \
      std::abort();                                                   \
    }                                                                 \
  } while (0)
