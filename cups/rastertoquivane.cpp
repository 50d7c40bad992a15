// rastertoquivane: the CUPS filter of the Quivane inkjet driver.
//
//   rastertoquivane job-id user title copies options [file]
//
// Reads CUPS raster pages (8-bit RGB, or 8-bit grey for monochrome jobs),
// builds the job's settings from the printer's resource file overlaid with
// the job's options and the first page's header, writes them to a private
// resource file in the temporary folder, and feeds the pages as PPM to
// rasterfilter, whose printer stream goes straight to our standard output.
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

namespace {

// Set by the SIGTERM handler, which does nothing else because little is allowed in a signal
// handler. The loops in main, SendPage and WriteAll poll it and leave in the normal way, so the
// cleanup still runs.
volatile sig_atomic_t g_bCancel = 0;
void OnCancel(int) { g_bCancel = 1; }

// Temporary files of the job, removed on every way out.
std::string g_strRcPath;
std::string g_strSpoolPath;

// An empty path means that no such file was made. Clearing the paths after the unlink makes a
// second call do nothing.
void RemoveTempFiles() {
  if (!g_strRcPath.empty()) unlink(g_strRcPath.c_str());
  if (!g_strSpoolPath.empty()) unlink(g_strSpoolPath.c_str());
  g_strRcPath.clear();
  g_strSpoolPath.clear();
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
const ModelRow* ModelOfPpd() {
  // The result points into ModelTable, so it stays valid after ppdClose. The attribute's value
  // belongs to the open PPD and has to be compared before that call. Null covers a missing
  // variable, an unreadable PPD and an unknown model alike.
  const char* pszPpd = std::getenv("PPD");
  if (pszPpd == nullptr) return nullptr;
  ppd_file_t* pPpd = ppdOpenFile(pszPpd);
  if (pPpd == nullptr) return nullptr;
  const ModelRow* pFound = nullptr;
  if (ppd_attr_t* pAttr = ppdFindAttr(pPpd, "QvModel", nullptr); pAttr != nullptr && pAttr->value != nullptr) {
    for (const ModelRow* p = ModelTable; p->pszModel != nullptr; ++p) {
      if (std::strcmp(p->pszModel, pAttr->value) == 0) pFound = p;
    }
  }
  ppdClose(pPpd);
  return pFound;
}

std::string TempDir() {
  const char* psz = std::getenv("TMPDIR");
  return psz != nullptr && *psz != '\0' ? psz : "/tmp";
}

// Makes a private (0600) temporary file and returns its descriptor.
int MakeTempFile(const char* pszStem, std::string* pPath) {
  // mkstemp overwrites the six X characters in place, hence the writable, null-terminated copy.
  // The caller's path is set only on success, so after a failure RemoveTempFiles has nothing to
  // delete.
  std::string path = TempDir() + "/" + pszStem + "XXXXXX";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd >= 0) *pPath = buf.data();
  return fd;
}

bool WriteJobRcFile(RcInfo* pRc) {
  const int fd = MakeTempFile("qvjob", &g_strRcPath);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  FILE* pFile = fdopen(fd, "w");
  if (pFile == nullptr) {
    // A failed fdopen leaves the descriptor with us. Once it succeeds, fclose closes both the
    // stream and the descriptor.
    close(fd);
    return false;
  }
  std::fprintf(pFile, "[%s]\n", pRc->szPrinter);
  for (int i = 0; i < kParamCount; ++i) WriteParamLine(pFile, i, pRc);
  // The error flag must be read before fclose ends the stream. The result of fclose counts too,
  // because the last buffered text is written there and a full disk may show up only then.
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

// Converts one raster line to RGB at the filter's width, nOffset pixels in
// from the left edge of the paper: cut when longer, white elsewhere.
void ToRgb(const cups_page_header2_t& h, const uint8_t* pIn, uint8_t* pOut, int nWidth, int nOffset) {
  const int nIn = static_cast<int>(h.cupsWidth);
  // With nWidth 2400, nOffset 100 and a 2200-pixel raster, x 0 to 99 is white, 100 to 2299 is
  // copied and 2300 to 2399 is white again.
  for (int x = 0; x < nWidth; ++x) {
    uint8_t* q = pOut + 3 * x;
    const int i = x - nOffset;
    if (i < 0 || i >= nIn) {
      q[0] = q[1] = q[2] = 255;
    } else if (h.cupsNumColors >= 3) {
      q[0] = pIn[3 * i];
      q[1] = pIn[3 * i + 1];
      q[2] = pIn[3 * i + 2];
    } else if (h.cupsColorSpace == CUPS_CSPACE_K) {
      // In the K space 0 means no ink, so the value is inverted: 0 becomes white, 255.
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
  int fdFilter = -1;  // pipe to rasterfilter
  int fdSpool = -1;   // copy of the pages for collated copies, or -1
  // The spool gets the same bytes as the filter, PPM headers included, so replaying it repeats the
  // document exactly. A failed spool write ends the job, as the later copies would be incomplete.
  bool Write(const uint8_t* p, size_t n) {
    if (fdSpool >= 0 && !WriteAll(fdSpool, p, n)) return false;
    return WriteAll(fdFilter, p, n);
  }
};

// Sends one page; false when the filter went away or the job was cancelled.
bool SendPage(cups_raster_t* pRaster, const cups_page_header2_t& h, int nWidth, int nHeight, PageSink* pSink) {
  char szHeader[64];
  // The header promises nHeight rows of nWidth pixels, so exactly that many must follow or the
  // filter would lose its place before the next page. White rows above and below the raster make
  // up the difference.
  const int nLen = std::snprintf(szHeader, sizeof szHeader, "P6\n%d %d\n255\n", nWidth, nHeight);
  if (!pSink->Write(reinterpret_cast<const uint8_t*>(szHeader), static_cast<size_t>(nLen))) return false;
  std::vector<uint8_t> in(h.cupsBytesPerLine), out(static_cast<size_t>(nWidth) * 3), white(out.size(), 255);
  int nOffsetX = 0, nOffsetY = 0;
  RasterOffset(h, &nOffsetX, &nOffsetY);
  int nLine = 0;
  for (; nLine < nOffsetY && nLine < nHeight; ++nLine) {
    if (!pSink->Write(white.data(), white.size())) return false;
  }
  for (unsigned y = 0; y < h.cupsHeight; ++y) {
    if (g_bCancel) return false;
    // A short read becomes a white line, which is 0 in the K space and 255 elsewhere. The page
    // thus keeps its full height even when the raster stream ends early.
    if (cupsRasterReadPixels(pRaster, in.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
      std::fill(in.begin(), in.end(), h.cupsColorSpace == CUPS_CSPACE_K ? 0 : 255);
    }
    // Rows beyond the paper are still read, so that the stream stands at the next page header
    // afterwards. With nHeight 7016, an offset of 150 and 7000 raster lines, 6866 lines are sent
    // and 134 are read and dropped.
    if (nLine >= nHeight) continue;
    ToRgb(h, in.data(), out.data(), nWidth, nOffsetX);
    if (!pSink->Write(out.data(), out.size())) return false;
    ++nLine;
  }
  for (; nLine < nHeight; ++nLine) {
    if (!pSink->Write(white.data(), white.size())) return false;
  }
  return true;
}

pid_t StartFilter(const std::string& paperinf, int* pfdWrite) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    // The child must not keep the write end, or it would never see the end of its own input.
    close(fds[1]);
    signal(SIGTERM, SIG_DFL);
    execl(QV_RASTERFILTER_PATH, "rasterfilter", "-pi", paperinf.c_str(), "-rc", g_strRcPath.c_str(),
          static_cast<char*>(nullptr));
    std::fprintf(stderr, "ERROR: Cannot start %s: %s\n", QV_RASTERFILTER_PATH, std::strerror(errno));
    // Reached only when execl fails. The non-zero status makes main report a failed filter, and
    // _exit skips the parent's exit handlers and buffered output.
    _exit(127);
  }
  // With the parent's read end closed, the filter is the pipe's reader, so its death turns our
  // next write into an error instead of a block.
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
  std::signal(SIGPIPE, SIG_IGN);
  // The zeroed flags leave out SA_RESTART, so SIGTERM interrupts a blocked write or waitpid.
  // WriteAll and the wait loop at the end rely on this to notice a cancel.
  struct sigaction sa {};
  sa.sa_handler = OnCancel;
  sigaction(SIGTERM, &sa, nullptr);

  const ModelRow* pModel = ModelOfPpd();
  if (pModel == nullptr) Fail("The printer's PPD file names no supported Quivane model.");
  const std::string dataDir = QV_DATA_DIR;
  // No slash is added after QV_DATA_DIR, so it must end with one. For a model named m1 the path
  // below it is m1/inf/qvm1rc.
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
  // The first header is read ahead of the page loop because the settings depend on it. The loop is
  // a do-while so that this page is printed without reading its header again.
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
  // nFeeds is how often the whole document goes to the filter: once while it is read, and the rest
  // from the spool file.
  const int nFeeds = ApplyJobSettings(pRc, options, std::atoi(argv[4]), page);

  QvPaperList papers;
  int nWidth = 0, nHeight = 0;
  // The size is worked out once for the job. Later pages with another raster size are cut or
  // padded to it by SendPage.
  if (!LoadPaperList(paperinf.c_str(), &papers) || !ExpectedRasterSize(papers, pRc, &nWidth, &nHeight)) {
    Fail("The paper size is not in the paper information.");
  }
  if (!WriteJobRcFile(pRc)) Fail("Cannot write the job's settings to the temporary folder.");

  PageSink sink;
  // The spool must exist before the first page is sent, because the raster input may be a pipe
  // that cannot be rewound.
  if (nFeeds > 1) {
    sink.fdSpool = MakeTempFile("qvcopies", &g_strSpoolPath);
    if (sink.fdSpool < 0) Fail("Cannot make the spool file for collated copies.");
  }
  const pid_t pid = StartFilter(paperinf, &sink.fdFilter);
  if (pid < 0) Fail("Cannot start the print filter.");
  std::fprintf(stderr, "INFO: Printing on %s, %s\n", pModel->pszPrinter, GetParamItemByName("PaperType", pRc));

  // Copies reported per page sent. Three uncollated copies of two pages log "PAGE: 1 3" and "PAGE:
  // 2 3"; with three feeds each page is logged as 1 on every pass, so both ways add up to six.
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
      // In a do-while, continue jumps to the condition, which reads the next header. The skipped
      // page is not added to nPage.
      continue;
    }
    ++nPage;
    std::fprintf(stderr, "INFO: Printing page %d\n", nPage);
    std::fprintf(stderr, "DEBUG: page %d: raster %ux%u at %ux%u dpi, page %ux%u pt, margins %u %u, box %u %u %u %u\n",
                 nPage, header.cupsWidth, header.cupsHeight, header.HWResolution[0], header.HWResolution[1],
                 header.PageSize[0], header.PageSize[1], header.Margins[0], header.Margins[1],
                 header.ImagingBoundingBox[0], header.ImagingBoundingBox[1], header.ImagingBoundingBox[2],
                 header.ImagingBoundingBox[3]);
    bOk = SendPage(pRaster, header, nWidth, nHeight, &sink);
    if (bOk) std::fprintf(stderr, "PAGE: %d %d\n", nPage, nCopies < 1 ? 1 : nCopies);
  } while (bOk && !g_bCancel && cupsRasterReadHeader2(pRaster, &header));
  cupsRasterClose(pRaster);
  // cupsRasterClose leaves the descriptor open, so a file opened here is closed here; standard
  // input is left alone.
  if (fdIn != 0) close(fdIn);

  // Collated copies: the whole document again, from our spool file.
  for (int nCopy = 1; bOk && !g_bCancel && nCopy < nFeeds; ++nCopy) {
    if (lseek(sink.fdSpool, 0, SEEK_SET) != 0) break;
    std::vector<uint8_t> buf(1 << 16);
    ssize_t k;
    while (bOk && (k = read(sink.fdSpool, buf.data(), buf.size())) > 0) {
      bOk = WriteAll(sink.fdFilter, buf.data(), static_cast<size_t>(k));
    }
    for (int i = 1; bOk && i <= nPage; ++i) std::fprintf(stderr, "PAGE: %d 1\n", i);
  }
  if (sink.fdSpool >= 0) close(sink.fdSpool);
  // Closing the pipe is the filter's end of input. It must come before waitpid, or the filter and
  // this process would wait for each other.
  close(sink.fdFilter);
  if (g_bCancel) kill(pid, SIGTERM);

  int nStatus = 0;
  while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    if (g_bCancel) kill(pid, SIGTERM);
  }
  // Done only after the filter has ended, since it was given the settings file by path.
  RemoveTempFiles();
  // A cancelled job returns 0 whatever the filter's status, because a filter stopped by SIGTERM
  // would otherwise be reported as failed.
  if (g_bCancel) {
    std::fprintf(stderr, "INFO: Job cancelled.\n");
    return 0;
  }
  const bool bFilterOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
  if (!bFilterOk) std::fprintf(stderr, "ERROR: The print filter failed.\n");
  return bFilterOk && nPage > 0 ? 0 : 1;
}
