// rastertoquivane: the CUPS filter of the Quivane inkjet driver.
//
//   rastertoquivane job-id user title copies options [file]
//
// Reads CUPS raster pages (8-bit RGB, or 8-bit grey for monochrome jobs),
// builds the job's settings from the printer's resource file overlaid with
// the queue's defaults, the job's options and the first page's header,
// writes them to a private resource file in the temporary folder, and feeds
// the pages as PPM to rasterfilter, whose printer stream goes straight to
// our standard output.  Copies are ours: uncollated ones rasterfilter makes,
// collated ones we make by feeding it the document again.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cups/cups_options.h"
#include "setuptool/rc_writer.h"
#include "src_header/qvfiletool.h"

#ifndef QV_RASTERFILTER_PATH
#define QV_RASTERFILTER_PATH "/usr/bin/rasterfilter"
#endif

#if defined(__SANITIZE_ADDRESS__)
// libcups 2.4 builds a PPD cache for print-color-mode and print-quality in
// cupsMarkOptions and keeps 16 bytes of it past ppdClose; the leak checker
// of a sanitizer build would otherwise fail every job that CUPS sends.
// The library has no frame pointers: the slow unwinder finds the frame.
extern "C" const char* __lsan_default_suppressions() { return "leak:_ppdCacheCreateWithPPD\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

// Set by the SIGTERM handler, which does nothing else because little is allowed in a signal
// handler. The loops in main, SendPage and WriteAll poll it and leave in the normal way, so the
// cleanup still runs.
volatile sig_atomic_t g_bCancel = 0;
void OnCancel(int) { g_bCancel = 1; }

// The job's settings file, handed to rasterfilter as an open descriptor:
// its name goes as soon as it is written, so nothing is left behind
// whatever ends the filter.
constexpr int kRcChildFd = 3;
int g_fdRc = -1;

void RemoveTempFiles() {
  if (g_fdRc >= 0) close(g_fdRc);
  g_fdRc = -1;
}

// Used only while no filter process is running, so there is no child to stop or wait for.
// StartFilter's child leaves by _exit instead, which keeps it from removing the parent's files.
[[noreturn]] void Fail(const char* pszMessage) {
  std::fprintf(stderr, "ERROR: %s\n", pszMessage);
  RemoveTempFiles();
  std::exit(1);
}

// The model comes from the PPD's QvModel attribute and must be one of ours;
// paths are built from our own table, never from file content.
const ModelRow* ModelOfPpd(ppd_file_t* pPpd) {
  if (pPpd == nullptr) return nullptr;
  const ModelRow* pFound = nullptr;
  if (ppd_attr_t* pAttr = ppdFindAttr(pPpd, "QvModel", nullptr); pAttr != nullptr && pAttr->value != nullptr) {
    for (const ModelRow* p = ModelTable; p->pszModel != nullptr; ++p) {
      if (std::strcmp(p->pszModel, pAttr->value) == 0) pFound = p;
    }
  }
  return pFound;
}

std::string TempDir() {
  const char* psz = std::getenv("TMPDIR");
  return psz != nullptr && *psz != '\0' ? psz : "/tmp";
}

// Makes a private (0600) temporary file without a name: only its
// descriptor, kept by this process and handed to rasterfilter.
int MakeTempFile(const char* pszStem) {
  std::string path = TempDir() + "/" + pszStem + "XXXXXX";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd >= 0) unlink(buf.data());
  return fd;
}

bool WriteJobRcFile(RcInfo* pRc) {
  g_fdRc = MakeTempFile("qvjob");
  if (g_fdRc < 0) return false;
  const int fd = dup(g_fdRc);
  FILE* pFile = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (pFile == nullptr) {
    if (fd >= 0) close(fd);
    return false;
  }
  std::fprintf(pFile, "[%s]\n", pRc->szPrinter);
  for (int i = 0; i < kParamCount; ++i) WriteParamLine(pFile, i, pRc);
  const bool bOk = std::ferror(pFile) == 0;
  return std::fclose(pFile) == 0 && bOk;
}

// A pipe may take only part of a buffer, so this loops until all n bytes are gone. A write
// interrupted by SIGTERM gives up if the job was cancelled and is retried otherwise. A filter that
// has exited shows up as a failed write, since main ignores SIGPIPE.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) {
      if (g_bCancel) return false;
      continue;
    }
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Converts one raster line to RGB at the filter's width.  Pixel x of the
// output is input pixel (x - nOffset) * nNum / nDen: a shift for margined
// paper (nNum = nDen), a stretch for borderless paper; white beyond the
// input.
void ToRgb(const cups_page_header2_t& h, const uint8_t* pIn, uint8_t* pOut, int nWidth, int nOffset, int nNum,
           int nDen) {
  const int nIn = static_cast<int>(h.cupsWidth);
  for (int x = 0; x < nWidth; ++x) {
    uint8_t* q = pOut + 3 * x;
    const int i = static_cast<int>(int64_t{x - nOffset} * nNum / nDen);
    if (x < nOffset || i >= nIn) {
      q[0] = q[1] = q[2] = 255;
    } else if (h.cupsNumColors >= 3) {
      q[0] = pIn[3 * i];
      q[1] = pIn[3 * i + 1];
      q[2] = pIn[3 * i + 2];
    } else if (h.cupsColorSpace == CUPS_CSPACE_K) {
      q[0] = q[1] = q[2] = static_cast<uint8_t>(255 - pIn[i]);
    } else {
      q[0] = q[1] = q[2] = pIn[i];
    }
  }
}

// Where the raster lies on the paper: a renderer that honours the PPD's
// imageable area sends only that area, starting at its top-left corner.
void RasterOffset(const cups_page_header2_t& h, int* pnX, int* pnY) {
  *pnX = *pnY = 0;
  // The box is left, bottom, right, top in points, measured from the bottom-left corner, while
  // raster lines start at the top. The vertical offset is therefore page height minus box top.
  // Adding 36 before dividing by 72 rounds to the nearest pixel: an 842-point page with its box
  // top at 824 at 600 dpi gives (18 * 600 + 36) / 72 = 150 lines.
  const unsigned* box = h.ImagingBoundingBox;
  // An empty or inverted box, or one reaching above the page, leaves both offsets at 0. The last
  // test also keeps the unsigned subtraction below from wrapping.
  if (box[2] <= box[0] || box[3] <= box[1] || box[3] > h.PageSize[1]) return;
  *pnX = static_cast<int>((box[0] * h.HWResolution[0] + 36) / 72);
  *pnY = static_cast<int>(((h.PageSize[1] - box[3]) * h.HWResolution[1] + 36) / 72);
  // An offset of more than 10000 pixels is taken as a bad header value, and the raster is placed
  // at the edge instead.
  if (*pnX > 10000) *pnX = 0;
  if (*pnY > 10000) *pnY = 0;
}

bool HeaderSupported(const cups_page_header2_t& h) {
  const bool bRgb = h.cupsColorSpace == CUPS_CSPACE_RGB || h.cupsColorSpace == CUPS_CSPACE_SRGB ||
                    h.cupsColorSpace == CUPS_CSPACE_ADOBERGB;
  const bool bGrey = h.cupsColorSpace == CUPS_CSPACE_W || h.cupsColorSpace == CUPS_CSPACE_SW ||
                     h.cupsColorSpace == CUPS_CSPACE_K;
  const unsigned nBpp = bRgb ? 3u : 1u;
  // Line length must equal width times bytes per pixel, which rules out padded lines. The width
  // limit keeps that product far from 32-bit overflow. A height of 0 passes and prints as a blank
  // page.
  return (bRgb || bGrey) && h.cupsBitsPerColor == 8 && h.cupsColorOrder == CUPS_ORDER_CHUNKED &&
         h.cupsWidth > 0 && h.cupsWidth <= 100000 && h.cupsHeight <= 200000 &&
         h.cupsBytesPerLine == h.cupsWidth * nBpp;
}

struct PageSink {
  int fdFilter = -1;         // pipe to rasterfilter
  int fdSpool = -1;          // copy of the pages for collated copies, or -1
  bool bSpoolFailed = false; // the copy could not be kept: one copy only
  bool Write(const uint8_t* p, size_t n) {
    if (fdSpool >= 0 && !WriteAll(fdSpool, p, n)) {
      if (g_bCancel) return false;
      // A full or limited temporary folder: the pages still go to the
      // printer once, and the job says it printed one copy.
      std::fprintf(stderr, "ERROR: Writing the document to the temporary folder for collated copies failed (%s); "
                   "just ONE copy will be printed!\n", std::strerror(errno));
      close(fdSpool);
      fdSpool = -1;
      bSpoolFailed = true;
    }
    return WriteAll(fdFilter, p, n);
  }
};

// Sends one page; false when the filter went away or the job was cancelled.
// A borderless page (bFill) is spread over the whole raster the printer
// expects, which is larger than the paper so that ink reaches every edge;
// any other page is placed at its imageable area and cut to the paper.
bool SendPage(cups_raster_t* pRaster, const cups_page_header2_t& h, int nWidth, int nHeight, bool bFill,
              PageSink* pSink) {
  char szHeader[64];
  const int nLen = std::snprintf(szHeader, sizeof szHeader, "P6\n%d %d\n255\n", nWidth, nHeight);
  if (!pSink->Write(reinterpret_cast<const uint8_t*>(szHeader), static_cast<size_t>(nLen))) return false;
  std::vector<uint8_t> in(h.cupsBytesPerLine), out(static_cast<size_t>(nWidth) * 3);
  const uint8_t bBlank = h.cupsColorSpace == CUPS_CSPACE_K ? 0 : 255;
  int nOffsetX = 0, nOffsetY = 0;
  if (!bFill) RasterOffset(h, &nOffsetX, &nOffsetY);
  const int nInH = static_cast<int>(h.cupsHeight);
  const int nNumX = bFill ? static_cast<int>(h.cupsWidth) : 1, nDenX = bFill ? nWidth : 1;
  const int nNumY = bFill ? nInH : 1, nDenY = bFill ? nHeight : 1;
  int nRead = 0;  // input lines read so far
  for (int y = 0; y < nHeight; ++y) {
    if (g_bCancel) return false;
    const int nSource = y < nOffsetY ? -1 : static_cast<int>(int64_t{y - nOffsetY} * nNumY / nDenY);
    if (nSource < 0 || nSource >= nInH) {
      std::fill(in.begin(), in.end(), bBlank);
    } else {
      while (nRead <= nSource) {
        if (cupsRasterReadPixels(pRaster, in.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
          std::fill(in.begin(), in.end(), bBlank);
        }
        ++nRead;
      }
    }
    ToRgb(h, in.data(), out.data(), nWidth, nOffsetX, nNumX, nDenX);
    if (!pSink->Write(out.data(), out.size())) return false;
  }
  // Lines beyond the paper are read and dropped, so the next page starts
  // where it should.
  for (; nRead < nInH && !g_bCancel; ++nRead) {
    if (cupsRasterReadPixels(pRaster, in.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) break;
  }
  return true;
}

pid_t StartFilter(const std::string& paperinf, int* pfdWrite) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  char szRc[32];
  std::snprintf(szRc, sizeof szRc, "/dev/fd/%d", kRcChildFd);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    if (g_fdRc == kRcChildFd) {
      fcntl(kRcChildFd, F_SETFD, 0);
    } else {
      dup2(g_fdRc, kRcChildFd);  // without close-on-exec
    }
    lseek(kRcChildFd, 0, SEEK_SET);
    // Its own process group: a cancel that CUPS sends to our group reaches
    // us alone, and we end the job cleanly by ending its input.
    setpgid(0, 0);
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(nSignal, SIG_DFL);
    execl(QV_RASTERFILTER_PATH, "rasterfilter", "-pi", paperinf.c_str(), "-rc", szRc, static_cast<char*>(nullptr));
    std::fprintf(stderr, "ERROR: Cannot start %s: %s\n", QV_RASTERFILTER_PATH, std::strerror(errno));
    _exit(127);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return -1;
  }
  *pfdWrite = fds[1];
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return 1;
  }
  // A write beyond a file-size limit fails instead of killing us, so the
  // fall-backs apply; every way of being told to stop is a cancel.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnCancel;
  sigemptyset(&sa.sa_mask);
  for (int nSignal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(nSignal, &sa, nullptr);
  // An empty TMPDIR means none, for us and for what we start.
  if (const char* psz = std::getenv("TMPDIR"); psz != nullptr && *psz == '\0') unsetenv("TMPDIR");

  const char* pszPpd = std::getenv("PPD");
  ppd_file_t* pPpd = pszPpd != nullptr ? ppdOpenFile(pszPpd) : nullptr;
  const ModelRow* pModel = ModelOfPpd(pPpd);
  if (pModel == nullptr) Fail("The printer's PPD file names no supported Quivane model.");
  const std::string dataDir = QV_DATA_DIR;
  const std::string rcPath = dataDir + pModel->pszModel + "/inf/qv" + pModel->pszModel + "rc";
  const std::string paperinf = dataDir + "paperinf";

  cups_option_t* pOptions = nullptr;
  const int nOptions = cupsParseOptions(argv[5], 0, &pOptions);
  std::vector<QvJobOption> options;
  for (int i = 0; i < nOptions; ++i) options.push_back({pOptions[i].name, pOptions[i].value});
  cupsFreeOptions(nOptions, pOptions);

  const int fdIn = argc == 7 ? open(argv[6], O_RDONLY) : 0;
  if (fdIn < 0) Fail("Unable to open the raster file.");
  cups_raster_t* pRaster = cupsRasterOpen(fdIn, CUPS_RASTER_READ);
  if (pRaster == nullptr) Fail("Unable to read the raster stream.");

  cups_page_header2_t header;
  if (!cupsRasterReadHeader2(pRaster, &header)) Fail("No pages found in the raster stream.");
  if (!HeaderSupported(header)) Fail("Unsupported raster format: 8-bit RGB or grey pages are needed.");

  RcInfo* pRc = &g_RcInfo;
  ResetRcInfo(pRc);
  std::snprintf(pRc->szModel, sizeof pRc->szModel, "%s", pModel->pszModel);
  if (LoadRcFile(rcPath.c_str(), pRc) != 0) Fail("Cannot read the printer's settings.");
  QvPageDesc page;
  page.strPageSize = header.cupsPageSizeName;
  page.nDpi = static_cast<int>(header.HWResolution[0]);
  page.strMediaType = header.MediaType;
  page.bColor = header.cupsNumColors >= 3;
  std::vector<std::string> warnings;
  const std::vector<QvJobOption> choices = ResolveChoices(pPpd, options, &warnings);
  ppdClose(pPpd);
  for (const std::string& w : warnings) std::fprintf(stderr, "WARNING: %s\n", w.c_str());
  const int nFeeds = ApplyJobSettings(pRc, choices, std::atoi(argv[4]), page);

  QvPaperList papers;
  int nWidth = 0, nHeight = 0;
  if (!LoadPaperList(paperinf.c_str(), &papers) || !ExpectedRasterSize(papers, pRc, &nWidth, &nHeight)) {
    Fail("The paper size is not in the paper information.");
  }
  const char* pszPaper = GetParamItemByName("PaperType", pRc);
  const bool bBorderless = pszPaper != nullptr && PpdSizeName(PaperItemOfPpdSize(pszPaper)) != pszPaper;
  if (!WriteJobRcFile(pRc)) Fail("Cannot write the job's settings to the temporary folder.");

  PageSink sink;
  if (nFeeds > 1) {
    sink.fdSpool = MakeTempFile("qvcopies");
    if (sink.fdSpool < 0) {
      std::fprintf(stderr, "ERROR: Cannot make the spool file for collated copies (%s); just ONE copy will be "
                   "printed!\n", std::strerror(errno));
      sink.bSpoolFailed = true;
    }
  }
  const pid_t pid = StartFilter(paperinf, &sink.fdFilter);
  if (pid < 0) Fail("Cannot start the print filter.");
  std::fprintf(stderr, "INFO: Printing on %s, %s\n", pModel->pszPrinter, GetParamItemByName("PaperType", pRc));
  std::fprintf(stderr, "DEBUG: job settings: RResolution=%s Media=%s HalfTone=%s MirrorPrint=%s copies %d, %d feeds\n",
               GetParamItemByName("RResolution", pRc), GetParamItemByName("Media", pRc),
               GetParamItemByName("HalfTone", pRc), GetParamItemByName("MirrorPrint", pRc),
               pRc->pParam[kParamCopies].nValue, nFeeds);

  const int nCopies = GetPjpInnerValue(kParamCollate, pRc) == 0 ? pRc->pParam[kParamCopies].nValue : 1;
  int nPage = 0;
  bool bOk = true;
  do {
    if (!HeaderSupported(header)) {
      std::fprintf(stderr, "ERROR: Page %d has an unsupported raster format; it is skipped.\n", nPage + 1);
      std::vector<uint8_t> skip(header.cupsBytesPerLine > 0 && header.cupsBytesPerLine < (1u << 24)
                                    ? header.cupsBytesPerLine : 1u);
      for (unsigned y = 0; y < header.cupsHeight && bOk; ++y) {
        if (cupsRasterReadPixels(pRaster, skip.data(), static_cast<unsigned>(skip.size())) == 0) break;
      }
      continue;
    }
    ++nPage;
    std::fprintf(stderr, "INFO: Printing page %d\n", nPage);
    std::fprintf(stderr, "DEBUG: page %d: raster %ux%u at %ux%u dpi, page %ux%u pt, margins %u %u, box %u %u %u %u\n",
                 nPage, header.cupsWidth, header.cupsHeight, header.HWResolution[0], header.HWResolution[1],
                 header.PageSize[0], header.PageSize[1], header.Margins[0], header.Margins[1],
                 header.ImagingBoundingBox[0], header.ImagingBoundingBox[1], header.ImagingBoundingBox[2],
                 header.ImagingBoundingBox[3]);
    bOk = SendPage(pRaster, header, nWidth, nHeight, bBorderless, &sink);
    if (bOk && !g_bCancel) std::fprintf(stderr, "PAGE: %d %d\n", nPage, nCopies < 1 ? 1 : nCopies);
  } while (bOk && !g_bCancel && cupsRasterReadHeader2(pRaster, &header));
  cupsRasterClose(pRaster);
  if (fdIn != 0) close(fdIn);

  // Collated copies: the whole document again, from our spool file.  Each
  // copy is whole pages: a copy that cannot be read back is not started.
  std::vector<uint8_t> buf(1 << 16);
  for (int nCopy = 1; bOk && !g_bCancel && sink.fdSpool >= 0 && nCopy < nFeeds; ++nCopy) {
    if (lseek(sink.fdSpool, 0, SEEK_SET) != 0) {
      std::fprintf(stderr, "ERROR: Reading the collated copies back failed (%s).\n", std::strerror(errno));
      sink.bSpoolFailed = true;
      break;
    }
    ssize_t k;
    while (bOk && !g_bCancel && (k = read(sink.fdSpool, buf.data(), buf.size())) > 0) {
      bOk = WriteAll(sink.fdFilter, buf.data(), static_cast<size_t>(k));
    }
    for (int i = 1; bOk && !g_bCancel && i <= nPage; ++i) std::fprintf(stderr, "PAGE: %d 1\n", i);
  }
  if (sink.fdSpool >= 0) close(sink.fdSpool);
  // The end of its input is how rasterfilter learns of a cancel too: it
  // finishes the open page blank, ends the job and writes the trailer, so
  // the printer is never left in the middle of a page.
  close(sink.fdFilter);

  int nStatus = 0;
  while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  RemoveTempFiles();
  if (g_bCancel) {
    std::fprintf(stderr, "INFO: Job cancelled.\n");
    return 0;
  }
  const bool bFilterOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
  if (!bFilterOk) std::fprintf(stderr, "ERROR: The print filter failed.\n");
  if (sink.bSpoolFailed && nFeeds > 1) {
    std::fprintf(stderr, "ERROR: Only one of the %d collated copies was printed.\n", nFeeds);
    return 1;
  }
  return bFilterOk && nPage > 0 ? 0 : 1;
}
