// streamview: lists a printer command stream, checks it, draws its pages.
#include "tools/streamview/streamview_cli.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/streamview/page_decode.h"
#include "tools/streamview/png_writer.h"
#include "tools/streamview/stream_reader.h"

namespace {

// ParseOptions writes this text to pOut when help is asked for and to pErr when the command line
// is wrong.
constexpr const char* pszUsage =
    "usage: streamview [--check] [--png PREFIX [--dots] [--planes]] [--width N] [--height N] FILE|-\n"
    "  (no option)   list every command and block with its offset\n"
    "  --check       report what is wrong with the stream; status 1 when anything is\n"
    "  --png PREFIX  write page N as PREFIX-N.png (composite of the inks on white)\n"
    "  --dots        draw one picture pixel per dot instead of per raster pixel\n"
    "  --planes      also write each ink alone as PREFIX-N-c.png, -m, -y, -k\n"
    "  --width N     raster width of the pages in pixels\n"
    "  --height N    raster height of the pages in pixel lines\n";

// ParseOptions zeroes this first. A width or height of 0 therefore means the option was not given,
// because ParseCount accepts nothing below 1.
struct ViewOptions {
  const char* pszInput;
  const char* pszPngPrefix;
  bool bCheck;
  bool bDots;
  bool bPlanes;
  int32_t nWidth;
  int32_t nHeight;
};

// Accepts a decimal number from 1 to 1000000 and leaves *pnValue alone on failure. "12px" fails
// because strtol stops at the "p", so *pEnd is not the terminator.
bool ParseCount(const char* psz, int32_t* pnValue) {
  if (!psz || !*psz) return false;
  char* pEnd = nullptr;
  // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
  // reject a good number.
  errno = 0;
  const long n = std::strtol(psz, &pEnd, 10);
  // The upper limit also keeps the cast to int32_t lossless where long has 64 bits.
  if (errno || *pEnd || n <= 0 || n > 1000000) return false;
  *pnValue = static_cast<int32_t>(n);
  return true;
}

// Returns 0 on success; kViewFailed after printing the usage for a wrong
// command line; -1 when the usage was asked for.
int ParseOptions(int argc, char** argv, ViewOptions* pOpt, FILE* pOut, FILE* pErr) {
  *pOpt = ViewOptions{};
  for (int i = 1; i < argc; ++i) {
    const char* psz = argv[i];
    bool bOk = true;
    if (std::strcmp(psz, "--check") == 0) {
      pOpt->bCheck = true;
    } else if (std::strcmp(psz, "--dots") == 0) {
      pOpt->bDots = true;
    } else if (std::strcmp(psz, "--planes") == 0) {
      pOpt->bPlanes = true;
    } else if (std::strcmp(psz, "--png") == 0) {
      // The next argument is taken as the prefix whatever it starts with, so "--png --dots" writes
      // files beginning with "--dots". Only a missing or empty prefix is refused.
      bOk = i + 1 < argc && argv[i + 1][0] != '\0';
      if (bOk) pOpt->pszPngPrefix = argv[++i];
    } else if (std::strcmp(psz, "--width") == 0) {
      // The bounds test must come before ++i. The value is consumed even when ParseCount rejects
      // it, which does not matter because bOk then ends the parse.
      bOk = i + 1 < argc && ParseCount(argv[++i], &pOpt->nWidth);
    } else if (std::strcmp(psz, "--height") == 0) {
      bOk = i + 1 < argc && ParseCount(argv[++i], &pOpt->nHeight);
    } else if (std::strcmp(psz, "--help") == 0 || std::strcmp(psz, "-h") == 0) {
      // Arguments are handled strictly left to right: an error before --help wins, while anything
      // after it is not looked at.
      std::fputs(pszUsage, pOut);
      return -1;
    } else if ((psz[0] != '-' || std::strcmp(psz, "-") == 0) && !pOpt->pszInput) {
      pOpt->pszInput = psz;
    } else {
      // Reached by unknown options and also by a second input name, since the branch above takes a
      // name only while pszInput is null.
      bOk = false;
    }
    if (!bOk) {
      std::fputs(pszUsage, pErr);
      return kViewFailed;
    }
  }
  // Tested after the loop so that --dots and --planes may stand before --png. Both only affect
  // pictures and are refused without a prefix.
  if (!pOpt->pszInput || ((pOpt->bDots || pOpt->bPlanes) && !pOpt->pszPngPrefix)) {
    std::fputs(pszUsage, pErr);
    return kViewFailed;
  }
  return 0;
}

// Reads a whole file (or standard input for "-") into a malloc'd buffer.
int ReadInput(const char* pszPath, uint8_t** ppData, size_t* pnSize) {
  *ppData = nullptr;
  *pnSize = 0;
  const bool bStdin = std::strcmp(pszPath, "-") == 0;
  FILE* pFile = bStdin ? stdin : std::fopen(pszPath, "rb");
  if (!pFile) return kStreamIoError;
  // The size of the input is not asked for, since a pipe has none. The buffer starts at 64 KiB and
  // doubles whenever it is full.
  size_t nCapacity = 1 << 16;
  size_t nSize = 0;
  uint8_t* pData = static_cast<uint8_t*>(std::malloc(nCapacity));
  int nStatus = pData ? kStreamOk : kStreamNoMemory;
  while (nStatus == kStreamOk) {
    // Growing before the read means fread is always asked for at least one byte, so a return of 0
    // can only mean end of input or an error, never a full buffer.
    if (nSize == nCapacity) {
      uint8_t* pNew = nCapacity > SIZE_MAX / 2 ? nullptr
                                               : static_cast<uint8_t*>(std::realloc(pData, nCapacity * 2));
      // A failed realloc leaves the old block allocated. The result is kept apart in pNew so that
      // pData can still be freed below.
      if (!pNew) {
        nStatus = kStreamNoMemory;
        break;
      }
      pData = pNew;
      nCapacity *= 2;
    }
    const size_t nRead = std::fread(pData + nSize, 1, nCapacity - nSize, pFile);
    nSize += nRead;
    if (nRead == 0) {
      if (std::ferror(pFile)) nStatus = kStreamIoError;
      break;
    }
  }
  if (!bStdin) std::fclose(pFile);
  // On failure the caller gets the null pointer and zero size set at the top and has nothing to
  // free. Empty input is a success with size 0.
  if (nStatus != kStreamOk) {
    std::free(pData);
    return nStatus;
  }
  *ppData = pData;
  *pnSize = nSize;
  return kStreamOk;
}

const char* InkModeText(int32_t nByte) {
  switch (nByte) {
    case 0x00: return "black only, 1 bit per dot";
    case 0x10: return "four inks, 1 bit per dot";
    case 0x30: return "black only, 2 bits per dot";
    case 0x31: return "four inks, 2 bits per dot";
    default: return "unknown ink mode";
  }
}

// Line records of a block per plane, counted by slot position.
void CountBlockRecords(const StreamRecord& rec, int32_t anCount[kPlaneCount]) {
  // Walks the slot entries one after another. The position alone gives the plane: with five slots
  // per line, entry 7 is slot 7 % 5 = 2 of the second line.
  for (int p = 0; p < kPlaneCount; ++p) anCount[p] = 0;
  const std::span<const uint8_t> d = rec.spanPayload;
  const int32_t nPerLine = rec.anParam[1];
  size_t nAt = 0;
  int32_t nSlot = 0;
  // The test of nPerLine guards the modulo below against division by zero.
  while (nAt < d.size() && nPerLine > 0) {
    const size_t nSize = SlotEntrySize(d, nAt);
    // Neither result gives a length to step by, so the walk ends and the counts cover the entries
    // before this one.
    if (nSize == 0 || nSize == SIZE_MAX) break;
    const int nPlane = PlaneOfSlot(nPerLine, nSlot % nPerLine);
    // Size 1 is the empty slot "Z", and a line record takes at least 3 bytes. A record in the slot
    // that belongs to no plane is left out of the counts.
    if (nSize > 1 && nPlane >= 0) ++anCount[nPlane];
    nAt += nSize;
    ++nSlot;
  }
}

// Running state of the listing: paper position of the open page.
struct ListState {
  // Sum of the feeds since the last mode record.
  int64_t nFeedUnits;
  // Feed units per raster line, taken from the last known resolution; 0 until one has been listed.
  int32_t nUnit;
};

// Prints the rest of a line that ListStream begins and ends. Feeds and resolutions build up in
// pState, so records must be passed in stream order.
void PrintRecordDetails(FILE* pOut, const StreamRecord& rec, ListState* pState) {
  const int32_t* a = rec.anParam;
  switch (rec.nKind) {
    case kRecZeroRun:
      std::fprintf(pOut, "%d bytes", a[0]);
      // A run of 512 bytes also shows as 2 zero blocks, while one of 100 bytes shows only its byte
      // count.
      if (a[0] % 256 == 0) std::fprintf(pOut, " (%d zero blocks)", a[0] / 256);
      break;
    case kRecMode:
      std::fprintf(pOut, "%s%s", a[0] == 2 ? "JPEG" : "raster", a[1] ? " (job header)" : "");
      if (!a[1]) std::fprintf(pOut, ", page %d starts", rec.nPage + 1);
      pState->nFeedUnits = 0;
      break;
    case kRecResolution:
      std::fprintf(pOut, "%02X %02X  ", a[0], a[1]);
      if (a[2]) {
        std::fprintf(pOut, "%d lines per inch", a[2]);
        // At 600 lines per inch one raster line is 24000 / 600 = 40 units.
        pState->nUnit = 24000 / a[2];
      } else {
        std::fputs("unknown resolution", pOut);
      }
      break;
    case kRecInkMode: std::fprintf(pOut, "%02X  %s", a[0], InkModeText(a[0])); break;
    case kRecCompression: std::fprintf(pOut, "%02X%s", a[0], a[0] == 0x08 ? "  zero-run line code" : ""); break;
    case kRecDirection: std::fprintf(pOut, "%02X  %s", a[0], a[0] == 0 ? "both directions" : "one direction"); break;
    case kRecThickness: std::fprintf(pOut, "%02X  paper thickness", a[0]); break;
    case kRecMediaType: std::fprintf(pOut, "%02X  media", a[0]); break;
    case kRecPassMode:
      std::fprintf(pOut, "80 %02X %02X  ", a[0], a[1]);
      if (a[2]) std::fprintf(pOut, "blocks of %d lines", a[2]);
      else std::fputs("unknown pass mode", pOut);
      break;
    case kRecPageMode: case kRecPaperFlag: case kRecJpegOptions: std::fprintf(pOut, "%02X", a[0]); break;
    case kRecPaperSize:
      std::fprintf(pOut, "%02X", a[0]);
      if (a[1] >= 0) std::fprintf(pOut, "  width %d", a[1]);
      break;
    case kRecMargins: std::fprintf(pOut, "top %d bottom %d left %d right %d (1/600 inch)", a[0], a[1], a[2], a[3]); break;
    case kRecYCommand: case kRecXCommand: case kRecJpegResolution: std::fprintf(pOut, "%02X %02X", a[0], a[1]); break;
    case kRecJpegImageSize: std::fprintf(pOut, "%d x %d pixels", a[0], a[1]); break;
    case kRecJpegColor: std::fputs(a[0] ? "I1 colour" : "I0 monochrome", pOut); break;
    case kRecFeed:
      pState->nFeedUnits += a[0];
      std::fprintf(pOut, "%d units", a[0]);
      if (pState->nUnit > 0) {
        std::fprintf(pOut, ", paper at line %lld", static_cast<long long>(pState->nFeedUnits / pState->nUnit));
      }
      break;
    case kRecRasterBlock: {
      int32_t anCount[kPlaneCount];
      CountBlockRecords(rec, anCount);
      std::fprintf(pOut, "%d lines x %d slots, %d slots read, %d line records (C %d M %d Y %d K %d)", a[0], a[1],
                   a[2], a[3], anCount[0], anCount[1], anCount[2], anCount[3]);
      break;
    }
    case kRecJpegData: std::fprintf(pOut, "%d bytes", a[0]); break;
    case kRecJpegPageEnd: case kRecFormFeed:
      // A page end outside any page has nPage -1 and gets no text here.
      if (rec.nPage >= 0) std::fprintf(pOut, "page %d ends", rec.nPage + 1);
      break;
    case kRecPageMarker: std::fputs("another page follows", pOut); break;
    case kRecStraySlot: std::fputs(rec.nSize == 1 ? "Z outside a block" : "line record outside a block", pOut); break;
    case kRecUnknown: std::fprintf(pOut, "%d byte(s) starting with %02X", a[1], a[0]); break;
    case kRecTruncated: std::fprintf(pOut, "%zu byte(s) starting with %02X", rec.nSize, a[0]); break;
    default: break;
  }
}

void PrintPageSummary(FILE* pOut, const PageSummary& page, size_t nPage) {
  std::fprintf(pOut, "page %zu: %s, R %02X %02X (%d lpi)", nPage + 1, page.bJpeg ? "JPEG" : "raster",
               page.abResolution[0], page.abResolution[1], page.nVerticalDpi);
  // The mask shows a missing value, -1, as FF instead of FFFFFFFF. A real byte FF looks the same;
  // this holds for media and paper below too.
  if (!page.bJpeg) std::fprintf(pOut, ", ink %02X", page.nInkMode & 0xFF);
  std::fprintf(pOut, ", media %02X, paper %02X", page.nMedia & 0xFF, page.nPaperSize & 0xFF);
  if (page.bHasMargins) {
    std::fprintf(pOut, ", margins %d/%d/%d/%d", page.anMargins[0], page.anMargins[1], page.anMargins[2],
                 page.anMargins[3]);
  }
  if (page.bJpeg) {
    std::fprintf(pOut, ", %d x %d, %u data blocks (%llu bytes)", page.nJpegWidth, page.nJpegHeight,
                 page.nJpegBlocks, static_cast<unsigned long long>(page.nJpegBytes));
  } else {
    std::fprintf(pOut, ", %u blocks, %u line records, %u feeds (%lld units)", page.nBlockCount,
                 page.nLineRecords, page.nFeedCount, static_cast<long long>(page.nFeedUnits));
  }
  std::fprintf(pOut, "%s%s\n", page.bHeldBack ? ", tail held back" : "", page.bEnded ? "" : ", not ended");
}

void ListStream(FILE* pOut, const ParsedStream& stream) {
  ListState state{0, 0};
  size_t nNextPage = 0;
  for (size_t i = 0; i < stream.nRecords; ++i) {
    const StreamRecord& rec = stream.pRecords[i];
    std::fprintf(pOut, "%08zx  %-10s ", rec.nOffset, RecordKindName(rec.nKind));
    PrintRecordDetails(pOut, rec, &state);
    std::fputc('\n', pOut);
    // The page's summary follows its last record.
    while (nNextPage < stream.nPages &&
           stream.pPages[nNextPage].nFirstRecord + stream.pPages[nNextPage].nRecordCount == i + 1) {
      // The index is past the page's last record when first plus count equals i + 1: a page of 10
      // records starting at 3 is summed up after record 12. Pages must be in stream order, as
      // nNextPage only moves forward.
      PrintPageSummary(pOut, stream.pPages[nNextPage], nNextPage);
      ++nNextPage;
    }
  }
  // The note about faults rests on what ParseStream recorded; CheckStream is not run for a
  // listing.
  std::fprintf(pOut, "%zu page(s), %zu record(s), %zu byte(s)%s\n", stream.nPages, stream.nRecords,
               stream.spanData.size(),
               stream.issues.nCount ? "; the stream has faults (see --check)" : "");
}

int CheckAndReport(FILE* pOut, const ParsedStream& stream) {
  IssueList issues{};
  const int nStatus = CheckStream(stream, &issues);
  // Issues are printed even when CheckStream returned an error, so whatever it found before
  // stopping is still reported.
  for (size_t i = 0; i < issues.nCount; ++i) {
    const StreamIssue& issue = issues.pIssues[i];
    std::fprintf(pOut, "%08zx  ", issue.nOffset);
    if (issue.nPage >= 0) std::fprintf(pOut, "page %d: ", issue.nPage + 1);
    std::fprintf(pOut, "%s\n", issue.szText);
  }
  if (issues.nDropped) std::fprintf(pOut, "... and %zu more\n", issues.nDropped);
  // Dropped issues have no stored text but still count as faults.
  const size_t nFaults = issues.nCount + issues.nDropped;
  if (nFaults == 0 && nStatus == kStreamOk) {
    std::fprintf(pOut, "OK: %zu page(s), no faults\n", stream.nPages);
  } else {
    std::fprintf(pOut, "%zu fault(s) in %zu page(s)%s%s\n", nFaults, stream.nPages,
                 nStatus == kStreamOk ? "" : "; checking stopped: ",
                 nStatus == kStreamOk ? "" : StreamStatusText(nStatus));
  }
  FreeIssueList(&issues);
  // A check that could not finish also gives kViewFaults, even when it found no issue.
  return nFaults || nStatus != kStreamOk ? kViewFaults : kViewOk;
}

// Bit p of nMask selects plane p, in the order c, m, y, k.
int WritePicture(FILE* pOut, FILE* pErr, const char* pszPath, const DecodedPage& page, bool bDots,
                 uint8_t nMask) {
  uint8_t* pRgb = nullptr;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int nStatus = ComposeImage(page, bDots, nMask, &pRgb, &nWidth, &nHeight);
  if (nStatus == kStreamOk) nStatus = WriteRgbPng(pszPath, pRgb, nWidth, nHeight);
  // pRgb starts as null and is freed before the status is tested, so both the failure and the
  // success path release it.
  std::free(pRgb);
  if (nStatus != kStreamOk) {
    std::fprintf(pErr, "streamview: %s: %s\n", pszPath, StreamStatusText(nStatus));
    return kViewFailed;
  }
  std::fprintf(pOut, "%s: %d x %d\n", pszPath, nWidth, nHeight);
  return kViewOk;
}

int WritePictures(FILE* pOut, FILE* pErr, const ParsedStream& stream, const ViewOptions& opt) {
  DecodeOptions options{};
  options.nWidth = opt.nWidth;
  options.nHeight = opt.nHeight;
  int nResult = kViewOk;
  // The longest suffix is "-", 20 digits, "-c", ".png" and the terminator, 28 bytes in all, so 40
  // leaves room to spare.
  const size_t nPathSize = std::strlen(opt.pszPngPrefix) + 40;
  char* pszPath = static_cast<char*>(std::malloc(nPathSize));
  if (!pszPath) {
    std::fprintf(pErr, "streamview: %s\n", StreamStatusText(kStreamNoMemory));
    return kViewFailed;
  }
  for (size_t nPage = 0; nPage < stream.nPages; ++nPage) {
    DecodedPage page;
    const int nStatus = DecodePage(stream, nPage, options, &page, nullptr);
    if (nStatus != kStreamOk) {
      std::fprintf(pErr, "streamview: page %zu: %s\n", nPage + 1, StreamStatusText(nStatus));
      // A page that fails does not stop the later ones. nResult only ever changes to kViewFailed,
      // so a later success cannot hide it.
      nResult = kViewFailed;
      FreeDecodedPage(&page);
      continue;
    }
    std::snprintf(pszPath, nPathSize, "%s-%zu.png", opt.pszPngPrefix, nPage + 1);
    // 0x0F sets the bits of all four planes and gives the composite picture.
    if (WritePicture(pOut, pErr, pszPath, page, opt.bDots, 0x0F) != kViewOk) nResult = kViewFailed;
    if (opt.bPlanes && page.bJpeg) {
      std::fprintf(pOut, "page %zu is a JPEG page: it has no ink planes\n", nPage + 1);
    } else if (opt.bPlanes) {
      static constexpr char acPlane[kPlaneCount] = {'c', 'm', 'y', 'k'};
      for (int p = 0; p < kPlaneCount; ++p) {
        std::snprintf(pszPath, nPathSize, "%s-%zu-%c.png", opt.pszPngPrefix, nPage + 1, acPlane[p]);
        // One bit per picture: for "y", p is 2 and the mask is 0x04.
        if (WritePicture(pOut, pErr, pszPath, page, opt.bDots, static_cast<uint8_t>(1 << p)) != kViewOk) {
          nResult = kViewFailed;
        }
      }
    }
    FreeDecodedPage(&page);
  }
  std::free(pszPath);
  return nResult;
}

}  // namespace

int RunStreamView(int argc, char** argv, FILE* pOut, FILE* pErr) {
  ViewOptions opt;
  const int nParsed = ParseOptions(argc, argv, &opt, pOut, pErr);
  // Help that was asked for is -1 from ParseOptions and ends as kViewOk.
  if (nParsed != 0) return nParsed < 0 ? kViewOk : kViewFailed;
  uint8_t* pData = nullptr;
  size_t nSize = 0;
  int nStatus = ReadInput(opt.pszInput, &pData, &nSize);
  if (nStatus != kStreamOk) {
    std::fprintf(pErr, "streamview: %s: %s\n", opt.pszInput, StreamStatusText(nStatus));
    return kViewFailed;
  }
  ParsedStream stream;
  nStatus = ParseStream(std::span<const uint8_t>(pData, nSize), &stream);
  int nResult = kViewOk;
  if (nStatus != kStreamOk) {
    std::fprintf(pErr, "streamview: %s: %s\n", opt.pszInput, StreamStatusText(nStatus));
    nResult = kViewFailed;
  } else {
    // --check and --png may be given together; the report then comes before the pictures.
    if (opt.bCheck) nResult = CheckAndReport(pOut, stream);
    if (opt.pszPngPrefix) {
      const int nPng = WritePictures(pOut, pErr, stream, opt);
      // A picture failure replaces the result of the check, but written pictures leave kViewFaults
      // standing.
      if (nPng != kViewOk) nResult = nPng;
    }
    if (!opt.bCheck && !opt.pszPngPrefix) ListStream(pOut, stream);
  }
  // Needed after a failed parse too, since the result then holds the records parsed so far. The
  // records point into pData, so the buffer is freed last.
  FreeParsedStream(&stream);
  std::free(pData);
  return nResult;
}
