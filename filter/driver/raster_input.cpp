// Raster input: PPM page headers, the bands of a page, the spool file.
#include "filter/driver/raster_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filter/driver/callbacks.h"
#include "filter/driver/page_loop.h"
#include "filter/driver/page_source.h"
#include "src_header/qvfiletool.h"

uint8_t* pBandData = nullptr;
int nSpoolFd = -1;
char szSpoolPath[kSpoolPathBytes] = {};
int nCopyCount = 1;
int nCopyIndex = 0;

namespace {

// The read buffer outlives its band: the next band or page of the job is
// read into memory that is already mapped (a fresh 100 MB allocation costs
// more page faults and page clearing than the copy itself).
uint8_t* pReadBuffer = nullptr;
size_t nReadCapacity = 0;

// A band mapped straight from the input file (no copy at all), or none.
uint8_t* volatile pMapBase = nullptr;
volatile size_t nMapBytes = 0;
struct sigaction g_PreviousBusAction = {};

constexpr int kMaxToken = 70;
constexpr int kPpmMaxValue = 255;
// Names tried before the job falls back to one copy.
constexpr int kSpoolAttempts = 1000;

bool IsPpmBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One character of the header; a read interrupted by the termination
// signal is retried unless termination was asked for.
int ReadHeaderChar(FILE* pInput) {
  for (;;) {
    const int c = std::getc(pInput);
    if (c != EOF || !std::ferror(pInput) || errno != EINTR || TerminateRequested()) return c;
    std::clearerr(pInput);
  }
}

// A page through a pipe moves in the pipe's buffer size: a larger buffer
// means fewer switches between the writer and us.  Failure changes nothing.
void WidenInputPipe(FILE* pInput) {
  const int nFd = fileno(pInput);
  struct stat info {};
  if (nFd < 0 || fstat(nFd, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  fcntl(nFd, F_SETPIPE_SZ, static_cast<int>(kRasterReadPiece));
}

// Reads nSize bytes of raster from the input in pieces; returns the bytes
// obtained (fewer at the end of the input or on a read error).
size_t ReadRasterFromInput(FILE* pInput, uint8_t* pDest, size_t nSize) {
  if (PageSourceActive()) return ReadRasterFromSource(pDest, nSize);
  WidenInputPipe(pInput);
  size_t nDone = 0;
  while (nDone < nSize && !TerminateRequested()) {
    const size_t nAsk = nSize - nDone < kRasterReadPiece ? nSize - nDone : kRasterReadPiece;
    const size_t nGot = std::fread(pDest + nDone, 1, nAsk, pInput);
    nDone += nGot;
    if (nGot == nAsk) continue;
    if (std::ferror(pInput) && errno == EINTR) {
      std::clearerr(pInput);
      continue;
    }
    break;
  }
  return nDone;
}

// Reads a whole band back from the spool file; false on end of file or a
// read error (or when termination was asked for).
bool ReadRasterFromSpool(uint8_t* pDest, size_t nSize) {
  size_t nDone = 0;
  while (nDone < nSize) {
    if (TerminateRequested()) return false;
    const size_t nAsk = nSize - nDone < kRasterReadPiece ? nSize - nDone : kRasterReadPiece;
    const ssize_t nGot = read(nSpoolFd, pDest + nDone, nAsk);
    if (nGot < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (nGot <= 0) return false;
    nDone += static_cast<size_t>(nGot);
  }
  return true;
}

bool WriteRasterToSpool(const uint8_t* pSource, size_t nSize) {
  size_t nDone = 0;
  while (nDone < nSize) {
    const ssize_t nPut = write(nSpoolFd, pSource + nDone, nSize - nDone);
    if (nPut < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (nPut <= 0) return false;
    nDone += static_cast<size_t>(nPut);
  }
  return true;
}

// A file that shrinks while its band is mapped would stop the filter with
// SIGBUS at the first page past its new end.  Such pages are replaced by
// white ones, as a read that ends early completes its band with white.
// (The handler only maps the page, a plain system call, and fills it.)
void OnMappedInputBusError(int nSignal, siginfo_t* pInfo, void* /*pContext*/) {
  const uintptr_t nAddress = reinterpret_cast<uintptr_t>(pInfo->si_addr);
  const uintptr_t nBase = reinterpret_cast<uintptr_t>(pMapBase);
  if (nBase != 0 && nAddress >= nBase && nAddress - nBase < nMapBytes) {
    const uintptr_t nPageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* pPage = reinterpret_cast<void*>(nAddress & ~(nPageBytes - 1));
    void* pWhite = mmap(pPage, nPageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (pWhite != MAP_FAILED) {
      std::memset(pWhite, 0xFF, nPageBytes);
      return;
    }
  }
  // Not ours: the fault repeats with the default action.
  signal(nSignal, SIG_DFL);
}

// Large buffers are asked for in huge pages where the system offers them:
// a page of raster then costs some fifty page faults instead of 25000.
uint8_t* AllocReadBuffer(size_t nBytes) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (nBytes < kHugePage) return static_cast<uint8_t*>(std::malloc(nBytes));
  void* pBuffer = nullptr;
  if (posix_memalign(&pBuffer, kHugePage, nBytes) != 0) return nullptr;
  madvise(pBuffer, nBytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  return static_cast<uint8_t*>(pBuffer);
}

void UnmapBand() {
  if (pMapBase == nullptr) return;
  munmap(pMapBase, nMapBytes);
  pMapBase = nullptr;
  nMapBytes = 0;
  sigaction(SIGBUS, &g_PreviousBusAction, nullptr);
}

// Maps the next nSize bytes of the input when it is a regular file that
// holds all of them; the input then continues after them.  False leaves
// the input as it was (a pipe, a short file, no mapping possible).
bool MapRasterFromInput(FILE* pInput, size_t nSize) {
  FreeBandBuffer();
  if (PageSourceActive()) return false;
  const int nFd = fileno(pInput);
  struct stat info {};
  if (nFd < 0 || fstat(nFd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const off_t nStart = ftello(pInput);
  if (nStart < 0 || info.st_size < nStart ||
      static_cast<uint64_t>(info.st_size - nStart) < static_cast<uint64_t>(nSize)) {
    return false;
  }
  const off_t nPageBytes = static_cast<off_t>(sysconf(_SC_PAGESIZE));
  const off_t nMapStart = nStart - nStart % nPageBytes;
  const size_t nLead = static_cast<size_t>(nStart - nMapStart);
  if (nSize > SIZE_MAX - nLead) return false;
  void* pMap = mmap(nullptr, nLead + nSize, PROT_READ, MAP_PRIVATE, nFd, nMapStart);
  if (pMap == MAP_FAILED) return false;
  if (fseeko(pInput, nStart + static_cast<off_t>(nSize), SEEK_SET) != 0) {
    munmap(pMap, nLead + nSize);
    return false;
  }
  // The band is read from front to back.
  madvise(pMap, nLead + nSize, MADV_SEQUENTIAL);
  madvise(pMap, nLead + nSize, MADV_WILLNEED);
  struct sigaction action = {};
  action.sa_sigaction = OnMappedInputBusError;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  nMapBytes = nLead + nSize;
  pMapBase = static_cast<uint8_t*>(pMap);
  sigaction(SIGBUS, &action, &g_PreviousBusAction);
  pBandData = static_cast<uint8_t*>(pMap) + nLead;
  return true;
}

}  // namespace

int ReadPpmHeader(FILE* pInput) {
  char szToken[kMaxToken + 1] = {};
  int nLength = 0;
  int nField = 0;
  bool bComment = false;
  bool bAnyRead = false;
  int32_t anValue[3] = {0, 0, 0};
  for (;;) {
    const int c = ReadHeaderChar(pInput);
    if (c == EOF) return bAnyRead ? -1 : 1;
    bAnyRead = true;
    if (bComment) {
      if (c == '\n' || c == '\r') bComment = false;
      continue;
    }
    if (c == '#' && nLength == 0) {
      bComment = true;
      continue;
    }
    if (IsPpmBlank(c)) {
      // Exactly one blank between fields, none before the first.
      if (nLength == 0) return -1;
      szToken[nLength] = '\0';
      if (nField == 0) {
        // Compared by length too: a NUL byte is part of the token.
        if (nLength != 2 || std::memcmp(szToken, "P6", 2) != 0) return -1;
      } else {
        // Out-of-range numbers stick at the 32-bit ends rather than wrap, so
        // no overlong maximum value can pass for 255.
        anValue[nField - 1] = ParseDecimalValue(szToken);
      }
      nLength = 0;
      if (++nField == 4) break;
      continue;
    }
    if (nLength == kMaxToken) return -1;
    szToken[nLength++] = static_cast<char>(c);
  }
  DebugPrint("PPM Header:width(%d) length(%d) maxColor(%d)\n", anValue[0], anValue[1], anValue[2]);
  // The raster is read as one byte a sample; any other depth would be
  // taken as the wrong pixels.
  if (anValue[2] != kPpmMaxValue) return -1;
  return 0;
}

int AllocBandBuffer(int32_t nBytesPerLine, int32_t nLines) {
  const int16_t nLines16 = static_cast<int16_t>(nLines);
  if (nBytesPerLine <= 0 || nLines16 <= 0) {
    std::fprintf(stderr, "Invalid Parameter(s).\n");
    return 1;
  }
  FreeBandBuffer();
  const size_t nBytes = static_cast<size_t>(nBytesPerLine) * static_cast<size_t>(nLines16);
  if (nBytes > nReadCapacity) {
    ReleaseBandBuffers();
    pReadBuffer = AllocReadBuffer(nBytes);
    if (pReadBuffer == nullptr) {
      std::fprintf(stderr, "%s%s", "ERROR: ", "Insufficient memory!\n");
      return 1;
    }
    nReadCapacity = nBytes;
  }
  pBandData = pReadBuffer;
  return 0;
}

void FreeBandBuffer() {
  UnmapBand();
  pBandData = nullptr;
}

void ReleaseBandBuffers() {
  FreeBandBuffer();
  std::free(pReadBuffer);
  pReadBuffer = nullptr;
  nReadCapacity = 0;
}

int CreateSpoolFile(char* pszPath, size_t nSize) {
  // An empty value names no folder: the file would go to the root.
  const char* pszDir = std::getenv("TMPDIR");
  if (pszDir == nullptr || *pszDir == '\0') pszDir = "/tmp";
  for (int i = 0; i < kSpoolAttempts; ++i) {
    // The first name comes from the time of day.  Names taken already may
    // have been planted by someone who knows that, for every moment of the
    // next while: the further names are drawn at random, in the same form.
    unsigned long nHigh = 0;
    unsigned long nLow = 0;
    timeval now{};
    gettimeofday(&now, nullptr);
    uint32_t anRandom[2] = {};
    if (i == 0 || getrandom(anRandom, sizeof(anRandom), 0) != static_cast<ssize_t>(sizeof(anRandom))) {
      nHigh = static_cast<unsigned long>(now.tv_sec);
      nLow = static_cast<unsigned long>(now.tv_usec);
    } else {
      nHigh = anRandom[0];
      nLow = anRandom[1] & 0xFFFFFu;
    }
    const int nWritten = std::snprintf(pszPath, nSize, "%s/%08lx%05lx", pszDir, nHigh, nLow);
    // A cut name would point at some other file: give up instead.
    if (nWritten < 0 || static_cast<size_t>(nWritten) >= nSize) return -1;
    // Exclusive creation: a link planted under the name is never followed.
    const int nFd = open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (nFd >= 0) {
      // Only this process reads the file back: without its name nothing is
      // left behind however the filter ends, SIGKILL included.
      unlink(pszPath);
      return nFd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void RemoveSpoolFile() {
  if (nSpoolFd == -1) return;
  // The name went at creation (another file may carry it by now).
  close(nSpoolFd);
  nSpoolFd = -1;
}

int ReadPageBands(JobInfo* pJob, PageInfo* pPage) {
  if (pJob->nImageHeight == 0) return 0;
  int nStatus = 0;
  int32_t nLinesRead = 0;
  while (!TerminateRequested()) {
    const size_t nBandBytes =
        static_cast<size_t>(pJob->nBytesPerLine) * static_cast<size_t>(pPage->nBandLines);
    // A band that lies whole in an input file is used where it lies.
    const bool bMapped = nCopyIndex == 0 && nBandBytes > 0 &&
                         MapRasterFromInput(pJob->pInput, nBandBytes);
    if (!bMapped && AllocBandBuffer(pJob->nBytesPerLine, pPage->nBandLines) != 0) {
      // The sheet goes out without its raster: the job is not reported as
      // printed.
      MarkJobFailed();
      return 1;
    }
    if (nCopyIndex != 0) {
      if (nSpoolFd == -1) {
        FreeBandBuffer();
        return 1;
      }
      if (!ReadRasterFromSpool(pBandData, nBandBytes)) {
        FreeBandBuffer();
        if (TerminateRequested()) return 0;
        std::fprintf(stderr, "ERROR: Reading raster data from temporary file failed!\n");
        return 1;
      }
    } else {
      const size_t nGot =
          bMapped ? nBandBytes : ReadRasterFromInput(pJob->pInput, pBandData, nBandBytes);
      if (TerminateRequested()) {
        FreeBandBuffer();
        return 0;
      }
      // The input ended inside the band: the missing part is white, so it
      // prints nothing (and the spool file replays the same band).  A band
      // with no raster at all is still sent, as a white band, so that the
      // page reaching the printer is whole (a JPEG page needs its image).
      if (nGot == 0) std::fprintf(stderr, "ERROR:   Reading pixels failed\n");
      if (nGot < nBandBytes) std::memset(pBandData + nGot, 0xFF, nBandBytes - nGot);
      if (nSpoolFd != -1 && !WriteRasterToSpool(pBandData, nBandBytes)) {
        std::fprintf(stderr,
                     "ERROR: Writing raster data to temporary file failed,just ONE copy will be "
                     "printed!\n");
        RemoveSpoolFile();
      }
    }
    nStatus = g_FunctionTable.pfnSendBand != nullptr ? g_FunctionTable.pfnSendBand(pJob, pPage) : 1;
    FreeBandBuffer();
    pPage->nBandIndex = static_cast<uint16_t>(pPage->nBandIndex + 1);
    nLinesRead += pPage->nBandLines;
    if (nStatus != 0 || nLinesRead >= pJob->nImageHeight) break;
  }
  return nStatus;
}
