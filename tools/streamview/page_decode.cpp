// Page decoding (see page_decode.h).
#include "tools/streamview/page_decode.h"

#include <cstdlib>
#include <cstring>

#include "tools/streamview/jpeg_page.h"

namespace {

// Limits that keep a hostile stream from asking for absurd amounts of memory.
constexpr uint64_t kMaxGridBytes = 1ull << 30;     // all four dot grids together
// DecodePage gives each raster line one byte in its seen map, so this limit also holds that map to
// about 16 MiB.
constexpr int64_t kMaxRasterLines = 1ll << 24;     // raster lines on one page
constexpr uint64_t kMaxImageBytes = 1ull << 30;    // one composed picture

// One slot entry of a raster block, placed on the paper.
struct SlotVisit {
  int nPlane;                          // 0..3, or -1 for a slot that must stay empty
  int64_t nLine;                       // raster line from the page's first line
  size_t nOffset;                      // stream offset of the entry
  bool bRecord;                        // a line record rather than "Z"
  std::span<const uint8_t> spanCode;   // the record's coded bytes
  int32_t nBitsPerDot;
};

using SlotVisitor = void (*)(void* pCtx, const SlotVisit& visit);

// Walks the slots of every raster block of a page in stream order.  The
// paper position S (raster lines) is the sum of the feeds so far; a block
// written at S prints with nozzle row j the colour line
// S - pitch*B + pitch*j + pitch/2 - 1 and the black line
// S - pitch*B + pitch*j + pitch - 1, pitch being the nozzle distance of
// 1/150 inch in raster lines.  With pitch 1 (150 dpi, one pass) both are
// S - B + j.  With bReport the walk also reports feed and mode faults.
void WalkPageSlots(const ParsedStream& stream, size_t nPage, IssueList* pIssues, bool bReport,
                   SlotVisitor pfnVisit, void* pCtx) {
  // Resolution, ink mode and paper position start afresh with each page and change as records are
  // met, so a raster block is placed by the records before it, not by those after it.
  const PageSummary& page = stream.pPages[nPage];
  const int32_t nPageNo = static_cast<int32_t>(nPage);
  int32_t nUnit = 0;
  int32_t nPitch = 0;
  int32_t nBitsPerDot = 1;
  // Paper position in 1/24000 inch. It is summed in these fine units and divided only when a block
  // is placed, so several small feeds lose nothing to rounding.
  int64_t nUnits = 0;
  bool bFeedReported = false;
  bool bDpiReported = false;
  for (size_t i = page.nFirstRecord; i < page.nFirstRecord + page.nRecordCount && i < stream.nRecords; ++i) {
    const StreamRecord& rec = stream.pRecords[i];
    if (rec.nKind == kRecResolution) {
      const int32_t nDpi = rec.anParam[2];
      // Both values come from the vertical resolution: at 600 dpi one raster line is 24000 / 600 =
      // 40 units and the pitch is 600 / 150 = 4 lines. A zero resolution gives zero for both,
      // which makes the blocks that follow count as unplaceable.
      nUnit = nDpi ? 24000 / nDpi : 0;
      nPitch = nDpi / 150;
      continue;
    }
    if (rec.nKind == kRecInkMode) {
      const int32_t nBits = BitsPerDotOf(static_cast<uint8_t>(rec.anParam[0]));
      // A mode for which BitsPerDotOf gives 0 leaves the earlier dot depth in force.
      if (nBits) nBitsPerDot = nBits;
      continue;
    }
    if (rec.nKind == kRecFeed) {
      nUnits += rec.anParam[0];
      continue;
    }
    if (rec.nKind != kRecRasterBlock) continue;
    const int32_t nHeight = rec.anParam[0];
    const int32_t nPerLine = rec.anParam[1];
    if (nHeight <= 0 || nPerLine <= 0) continue;
    if (nUnit <= 0 || nPitch <= 0) {
      if (bReport && pIssues && !bDpiReported) {
        AddIssue(pIssues, rec.nOffset, kIssueUnknownResolution, nPageNo,
                 "raster block without a known resolution: its lines cannot be placed");
      }
      bDpiReported = true;
      continue;
    }
    // Reported once per page, since one odd feed usually shifts the blocks after it as well. The
    // block is still walked, with its position cut down to a whole line.
    if (nUnits % nUnit != 0 && bReport && pIssues && !bFeedReported) {
      AddIssue(pIssues, rec.nOffset, kIssueFeedUnit, nPageNo,
               "paper position %lld/24000 inch is not a whole number of raster lines of %d units",
               static_cast<long long>(nUnits), nUnit);
      bFeedReported = true;
    }
    const int64_t nPos = nUnits / nUnit;
    const int64_t nTop = nPitch == 1 ? nPos - nHeight : nPos - static_cast<int64_t>(nPitch) * nHeight;
    // Pitch 1 needs its own case because 1 / 2 - 1 would be -1 and put colour one line above
    // black.
    const int64_t nColorOffset = nPitch == 1 ? 0 : nPitch / 2 - 1;
    const int64_t nBlackOffset = nPitch - 1;
    const std::span<const uint8_t> d = rec.spanPayload;
    size_t nAt = 0;
    int32_t nSlot = 0;
    while (nAt < d.size()) {
      SlotVisit visit{};
      // The payload begins 5 bytes into its record, so issues point at the slot entry itself and
      // not at the block.
      visit.nOffset = rec.nOffset + 5 + nAt;
      visit.nBitsPerDot = nBitsPerDot;
      const size_t nSize = SlotEntrySize(d, nAt);
      // Either value ends the walk of this block only; the slots already visited stand, and the
      // next record is still read.
      if (nSize == 0 || nSize == SIZE_MAX) break;
      // An entry longer than one byte is a line record with 3 bytes in front of its code. A
      // one-byte entry carries no dots but is still visited and still uses up a slot.
      if (nSize > 1) {
        visit.bRecord = true;
        visit.spanCode = d.subspan(nAt + 3, nSize - 3);
      }
      // Slots run across the planes first and then down the rows: with 4 slots per line, slot 9 is
      // row 2, position 1. Skipping an entry without counting it would shift every later record of
      // the block to a wrong plane or row.
      const int32_t nRow = nSlot / nPerLine;
      visit.nPlane = PlaneOfSlot(nPerLine, nSlot % nPerLine);
      visit.nLine = nTop + static_cast<int64_t>(nPitch) * nRow +
                    (visit.nPlane == kPlaneK ? nBlackOffset : nColorOffset);
      pfnVisit(pCtx, visit);
      nAt += nSize;
      ++nSlot;
    }
  }
}

// The text finishes the sentence that MeasureSlot begins with "line record (C)", so a new entry
// has to read on from there.
const char* LineCodeText(int nStatus) {
  switch (nStatus) {
    case kLineZeroControl: return "has a control byte 00";
    case kLineOverrun: return "has literals running past its end";
    case kLineTooLong: return "decodes to more than the longest plane line";
    case kLineEmpty: return "is empty";
    default: return "is malformed";
  }
}

// Indexed by plane number, so a negative plane must be turned away before a name is looked up.
constexpr const char* apszPlaneNames[kPlaneCount] = {"C", "M", "Y", "K"};

// First walk: checks each record and finds the page's line length and extent.
struct MeasureCtx {
  IssueList* pIssues;
  int32_t nPage;
  // Decoded length of a plane line, 0 until the first record decodes. A record that decodes
  // without fault yields at least one byte, so 0 cannot be mistaken for a real length.
  size_t nLineBytes;
  int32_t nBitsPerDot;
  // First and last raster line with an accepted record, both -1 while there is none.
  int64_t nFirstLine;
  int64_t nLastLine;
  uint32_t nRecords;
};

// Whether a record is placed on the page; the fill walk asks the same.
bool RecordIsPlaced(const SlotVisit& v, int nStatus, size_t nDecoded, size_t nLineBytes) {
  // The length test keeps the OR loop of FillSlot inside one grid row, and the line test keeps its
  // index into the seen map from going negative.
  return v.bRecord && v.nPlane >= 0 && v.nLine >= 0 && nStatus == kLineOk && nDecoded == nLineBytes;
}

// Decodes without an output buffer, just to learn status and length. The tests run from code to
// length to position, and each fault ends the visit, so one record adds at most one issue here and
// only a faultless one widens the page's extent.
void MeasureSlot(void* pVoid, const SlotVisit& v) {
  MeasureCtx* pCtx = static_cast<MeasureCtx*>(pVoid);
  if (!v.bRecord) return;
  if (v.nPlane < 0) {
    AddIssue(pCtx->pIssues, v.nOffset, kIssueReservedSlot, pCtx->nPage,
             "line record in a slot that is always empty");
    return;
  }
  size_t nDecoded = 0;
  const int nStatus = DecodeLineRecord(v.spanCode, nullptr, kMaxLineBytes, &nDecoded);
  if (nStatus != kLineOk) {
    AddIssue(pCtx->pIssues, v.nOffset, kIssueRecordCode, pCtx->nPage, "line record (%s) %s",
             apszPlaneNames[v.nPlane], LineCodeText(nStatus));
    return;
  }
  // The first record that decodes sets the length the others are held to, even if it then turns
  // out to lie above the page. Its dot depth becomes the depth of the whole page.
  if (pCtx->nLineBytes == 0) {
    pCtx->nLineBytes = nDecoded;
    pCtx->nBitsPerDot = v.nBitsPerDot;
  } else if (nDecoded != pCtx->nLineBytes) {
    AddIssue(pCtx->pIssues, v.nOffset, kIssueRecordLength, pCtx->nPage,
             "line record (%s) decodes to %zu bytes; the page's plane lines are %zu bytes",
             apszPlaneNames[v.nPlane], nDecoded, pCtx->nLineBytes);
    return;
  }
  if (v.nLine < 0) {
    AddIssue(pCtx->pIssues, v.nOffset, kIssueAboveTop, pCtx->nPage,
             "line record (%s) lands on raster line %lld, above the page's first line",
             apszPlaneNames[v.nPlane], static_cast<long long>(v.nLine));
    return;
  }
  if (pCtx->nFirstLine < 0 || v.nLine < pCtx->nFirstLine) pCtx->nFirstLine = v.nLine;
  if (v.nLine > pCtx->nLastLine) pCtx->nLastLine = v.nLine;
  ++pCtx->nRecords;
}

// Second walk: finds lines printed twice and ORs the records into the grids.
struct FillCtx {
  DecodedPage* pPage;
  IssueList* pIssues;
  int32_t nPage;
  uint8_t* pSeen;          // one byte per raster line: bit per plane printed
  uint8_t* pLine;          // kMaxLineBytes of decoding room
  uint32_t nOverlaps;      // sub-lines that repeat dots of their halftone line
  // Meaningful only once nOverlaps is above 0.
  size_t nFirstOverlap;
};

// Decodes the record again, because the measuring walk kept no bytes. Faults in the code, length
// or position were listed by that walk, so such records are dropped here without a word.
void FillSlot(void* pVoid, const SlotVisit& v) {
  FillCtx* pCtx = static_cast<FillCtx*>(pVoid);
  DecodedPage* pPage = pCtx->pPage;
  if (!v.bRecord || v.nPlane < 0 || v.nLine < 0) return;
  size_t nDecoded = 0;
  const int nStatus = DecodeLineRecord(v.spanCode, pCtx->pLine, kMaxLineBytes, &nDecoded);
  if (!RecordIsPlaced(v, nStatus, nDecoded, static_cast<size_t>(pPage->nLineBytes))) return;
  const uint8_t bBit = static_cast<uint8_t>(1u << v.nPlane);
  // Nothing is lost on a repeat: the line is reported and its dots are still joined into the grid.
  // The index stays inside the map because the measuring walk raised nLastLine to cover each
  // record accepted here.
  if (pCtx->pSeen[v.nLine] & bBit) {
    AddIssue(pCtx->pIssues, v.nOffset, kIssueLineTwice, pCtx->nPage,
             "raster line %lld is printed twice by plane %s", static_cast<long long>(v.nLine),
             apszPlaneNames[v.nPlane]);
  }
  pCtx->pSeen[v.nLine] |= bBit;
  uint8_t* pGrid = pPage->apPlanes[v.nPlane];
  const int64_t nRow = v.nLine / pPage->nSubLines;
  // There is no grid in a plain check, which still needs the test for repeated lines above. Rows
  // past nDotLines occur when the caller states a height smaller than what the page prints; they
  // are cut off.
  if (!pGrid || nRow >= pPage->nDotLines) return;
  // Masked sub-lines of one halftone line are joined by OR-ing them; their
  // masks are complementary, so no dot may come twice.
  uint8_t* pDst = pGrid + static_cast<size_t>(nRow) * static_cast<size_t>(pPage->nLineBytes);
  uint8_t bOverlap = 0;
  for (size_t i = 0; i < nDecoded; ++i) {
    // The overlap must be taken before the OR, which would make every dot of the record look like
    // a repeat.
    bOverlap = static_cast<uint8_t>(bOverlap | (pDst[i] & pCtx->pLine[i]));
    pDst[i] = static_cast<uint8_t>(pDst[i] | pCtx->pLine[i]);
  }
  // With a single sub-line a shared dot means the same raster line came twice, which is already
  // reported. Overlaps are only counted here and become one issue for the page in DecodePage.
  if (bOverlap && pPage->nSubLines > 1) {
    if (pCtx->nOverlaps++ == 0) pCtx->nFirstOverlap = v.nOffset;
  }
}

// Raster lines that make up one halftone line. 2400 / 2 and 6000 / 5 both come to 1200 halftone
// lines per inch.
int32_t SubLinesOf(int32_t nDpi) {
  if (nDpi == 2400) return 2;
  if (nDpi == 6000) return 5;
  return 1;
}

int DecodeJpegPage(const ParsedStream& stream, size_t nPage, const DecodeOptions& options,
                   DecodedPage* pOut, IssueList* pIssues) {
  const PageSummary& page = stream.pPages[nPage];
  const int32_t nPageNo = static_cast<int32_t>(nPage);
  pOut->bJpeg = true;
  pOut->nVerticalDpi = page.nVerticalDpi;
  // The extra byte keeps the request above zero, so a null result can only mean that memory ran
  // out.
  uint8_t* pJpeg = static_cast<uint8_t*>(std::malloc(page.nJpegBytes + 1));
  if (!pJpeg) return kStreamNoMemory;
  size_t nJoined = 0;
  for (size_t i = page.nFirstRecord; i < page.nFirstRecord + page.nRecordCount && i < stream.nRecords; ++i) {
    const StreamRecord& rec = stream.pRecords[i];
    // nJoined never exceeds nJpegBytes, so the subtraction cannot wrap. A block that would not fit
    // in the remaining room is left out whole.
    if (rec.nKind != kRecJpegData || rec.spanPayload.size() > page.nJpegBytes - nJoined) continue;
    std::memcpy(pJpeg + nJoined, rec.spanPayload.data(), rec.spanPayload.size());
    nJoined += rec.spanPayload.size();
  }
  char szError[200];
  uint8_t* pRgb = nullptr;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  const int nStatus = DecodeJpegImage(std::span<const uint8_t>(pJpeg, nJoined), &pRgb, &nWidth,
                                      &nHeight, szError, sizeof(szError));
  std::free(pJpeg);
  // Running out of memory says nothing about the stream, so it is passed on as a status and not
  // listed as an issue.
  if (pIssues && nStatus != kStreamNoMemory && szError[0]) {
    AddIssue(pIssues, page.nOffset, kIssueJpeg, nPageNo, "%s JPEG data: %s",
             nStatus == kStreamOk ? "damaged" : "undecodable", szError);
  }
  if (nStatus != kStreamOk) return nStatus;
  // A mismatch is only reported; the size found in the image is the one that is kept.
  if (pIssues && (nWidth != page.nJpegWidth || nHeight != page.nJpegHeight)) {
    AddIssue(pIssues, page.nOffset, kIssueJpeg, nPageNo,
             "JPEG image is %d x %d but the page header says %d x %d", nWidth, nHeight,
             page.nJpegWidth, page.nJpegHeight);
  }
  pOut->nWidth = nWidth;
  pOut->nHeight = nHeight;
  if (options.bCheckOnly) {
    std::free(pRgb);
  } else {
    // The picture now belongs to pOut and is released by FreeDecodedPage.
    pOut->pRgb = pRgb;
  }
  return kStreamOk;
}

// Fills the geometry of a raster page from the measured records and the options.
void SetRasterGeometry(const PageSummary& page, const MeasureCtx& measure, const DecodeOptions& options,
                       DecodedPage* pOut) {
  pOut->nVerticalDpi = page.nVerticalDpi;
  pOut->nSubLines = SubLinesOf(page.nVerticalDpi);
  // From 1200 dpi up a pixel is two halftone lines high, which gives 600 pixel rows per inch at
  // 1200, 2400 and 6000 dpi alike.
  pOut->nLinesPerPixel = page.nVerticalDpi >= 1200 ? 2 : 1;
  pOut->nBitsPerDot = measure.nBitsPerDot ? measure.nBitsPerDot : 1;
  int32_t nDotsPerPixel = DotsPerPixelOf(page.abResolution[0], page.abResolution[1]);
  if (nDotsPerPixel <= 0) nDotsPerPixel = 1;
  const int32_t nBits = pOut->nBitsPerDot;
  int32_t nLineBytes = static_cast<int32_t>(measure.nLineBytes);
  if (options.nWidth > 0) {
    // The filter makes ceil(width / 8) bytes per dot across per pixel and
    // per dot bit; where the records agree with the stated width, that
    // gives the dots per pixel exactly.
    const int64_t nUnit = ((static_cast<int64_t>(options.nWidth) + 7) / 8) * nBits;
    // Example: width 4800 at 1 bit gives a unit of 600 bytes, so records of 1200 bytes mean 2 dots
    // per pixel. If the division leaves a remainder, the value from the resolution bytes stays.
    if (nLineBytes > 0 && nLineBytes % nUnit == 0) {
      nDotsPerPixel = static_cast<int32_t>(nLineBytes / nUnit);
    } else if (nLineBytes == 0 && nUnit * nDotsPerPixel <= static_cast<int64_t>(kMaxLineBytes)) {
      nLineBytes = static_cast<int32_t>(nUnit * nDotsPerPixel);
    }
  }
  pOut->nDotsPerPixel = nDotsPerPixel;
  pOut->nLineBytes = nLineBytes;
  pOut->nDotsPerLine = nLineBytes * 8 / nBits;
  pOut->nWidth = options.nWidth > 0 ? options.nWidth
                                    : (pOut->nDotsPerLine + nDotsPerPixel - 1) / nDotsPerPixel;
  const int64_t nHalftoneLines = measure.nLastLine >= 0 ? measure.nLastLine / pOut->nSubLines + 1 : 0;
  pOut->nHeight = options.nHeight > 0
                      ? options.nHeight
                      : static_cast<int32_t>((nHalftoneLines + pOut->nLinesPerPixel - 1) / pOut->nLinesPerPixel);
  // A blank page with no stated size becomes 1 x 1, so composing it still has a picture to make.
  if (pOut->nWidth <= 0) pOut->nWidth = 1;
  if (pOut->nHeight <= 0) pOut->nHeight = 1;
  // Taken from the final height, so the grids match the stated height and not the printed extent.
  pOut->nDotLines = pOut->nHeight * pOut->nLinesPerPixel;
  pOut->nFirstLine = measure.nFirstLine;
  pOut->nLastLine = measure.nLastLine;
  pOut->nRecords = measure.nRecords;
}

// ComposeImage relies on this order too: it treats planes 0 to 2 as the colours that darken red,
// green and blue, and black as the one left over.
static_assert(kPlaneK == 3, "PlaneOfSlot gives black as plane 3");

}  // namespace

// Each control byte holds a count of zero bytes in its low 5 bits and a count of literal bytes in
// its top 3. The code 43 AA 55 (hexadecimal) means 3 zeros and 2 literals and decodes to 00 00 00
// AA 55. With pOut null the bytes are counted but not stored. After a fault *pnDecoded holds the
// count reached so far, so the status has to be tested first.
int DecodeLineRecord(std::span<const uint8_t> spanCode, uint8_t* pOut, size_t nOutCapacity,
                     size_t* pnDecoded) {
  size_t nOut = 0;
  size_t nAt = 0;
  int nStatus = spanCode.empty() ? kLineEmpty : kLineOk;
  while (nAt < spanCode.size()) {
    const uint8_t c = spanCode[nAt++];
    if (c == 0) {
      nStatus = kLineZeroControl;
      break;
    }
    const size_t nZeros = c & 0x1F;
    const size_t nLiterals = c >> 5;
    // Compared with the room left rather than as a sum; nOut never passes nOutCapacity, so the
    // subtraction cannot wrap.
    if (nZeros > nOutCapacity - nOut) {
      nStatus = kLineTooLong;
      break;
    }
    if (pOut) std::memset(pOut + nOut, 0, nZeros);
    nOut += nZeros;
    // Tested before the copy, so memcpy never reads past the end of the code.
    if (nLiterals > spanCode.size() - nAt) {
      nStatus = kLineOverrun;
      break;
    }
    if (nLiterals > nOutCapacity - nOut) {
      nStatus = kLineTooLong;
      break;
    }
    if (pOut) std::memcpy(pOut + nOut, spanCode.data() + nAt, nLiterals);
    nOut += nLiterals;
    nAt += nLiterals;
  }
  *pnDecoded = nOut;
  return nStatus;
}

// Walks the page twice: MeasureSlot finds line length and extent, from which the buffers are
// sized, and FillSlot then fills them. pOut is overwritten at the start without freeing what it
// held, so a page used before must go through FreeDecodedPage first. A failure can leave grids in
// pOut, so the caller frees it after any return.
int DecodePage(const ParsedStream& stream, size_t nPage, const DecodeOptions& options,
               DecodedPage* pOut, IssueList* pIssues) {
  *pOut = DecodedPage{};
  pOut->nFirstLine = pOut->nLastLine = -1;
  if (nPage >= stream.nPages) return kStreamNoSuchPage;
  if (stream.pPages[nPage].bJpeg) return DecodeJpegPage(stream, nPage, options, pOut, pIssues);
  const PageSummary& page = stream.pPages[nPage];
  const int32_t nPageNo = static_cast<int32_t>(nPage);
  // Stands in when the caller passes no list, so the walks can report without testing for null. It
  // stays empty otherwise.
  IssueList scratch{};
  IssueList* pList = pIssues ? pIssues : &scratch;

  MeasureCtx measure{pList, nPageNo, 0, 0, -1, -1, 0};
  WalkPageSlots(stream, nPage, pList, true, MeasureSlot, &measure);
  // Must come before the geometry and the seen map, whose sizes both grow with the last line.
  if (measure.nLastLine >= kMaxRasterLines) {
    AddIssue(pList, page.nOffset, kIssueTooLarge, nPageNo, "page reaches raster line %lld, too far to decode",
             static_cast<long long>(measure.nLastLine));
    FreeIssueList(&scratch);
    return kStreamTooLarge;
  }
  SetRasterGeometry(page, measure, options, pOut);
  const uint64_t nPlaneBytes = static_cast<uint64_t>(pOut->nDotLines) * static_cast<uint64_t>(pOut->nLineBytes);
  // A check does not stop here: it can do without grids and still look for repeated lines.
  if (!options.bCheckOnly && nPlaneBytes * kPlaneCount > kMaxGridBytes) {
    AddIssue(pList, page.nOffset, kIssueTooLarge, nPageNo, "page of %d x %d dots is too large to decode",
             pOut->nDotsPerLine, pOut->nDotLines);
    FreeIssueList(&scratch);
    return kStreamTooLarge;
  }

  int nStatus = kStreamOk;
  FillCtx fill{pOut, pList, nPageNo, nullptr, nullptr, 0, 0};
  // Indices 0 to nLastLine are used. The + 2 keeps the size at 1 for a page without records, where
  // nLastLine is -1.
  fill.pSeen = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(measure.nLastLine + 2), 1));
  fill.pLine = static_cast<uint8_t*>(std::malloc(kMaxLineBytes));
  if (!fill.pSeen || !fill.pLine) nStatus = kStreamNoMemory;
  // Checking sub-lines needs the grids too, when they fit.
  const bool bGrids = !options.bCheckOnly ||
                      (pOut->nSubLines > 1 && nPlaneBytes * kPlaneCount <= kMaxGridBytes);
  for (int p = 0; p < kPlaneCount && nStatus == kStreamOk && bGrids; ++p) {
    // The grids must start out zeroed because records are ORed in. A page with no line length
    // still asks for one byte, so null keeps meaning a lack of memory.
    pOut->apPlanes[p] = static_cast<uint8_t*>(std::calloc(nPlaneBytes ? nPlaneBytes : 1, 1));
    if (!pOut->apPlanes[p]) nStatus = kStreamNoMemory;
  }
  // Reporting is off in this walk, or the feed and resolution issues of the first walk would be
  // listed again.
  if (nStatus == kStreamOk) WalkPageSlots(stream, nPage, pList, false, FillSlot, &fill);
  if (fill.nOverlaps) {
    AddIssue(pList, fill.nFirstOverlap, kIssueSubLineOverlap, nPageNo,
             "%u sub-line(s) repeat dots of their halftone line (masks not complementary)", fill.nOverlaps);
  }
  std::free(fill.pSeen);
  std::free(fill.pLine);
  FreeIssueList(&scratch);
  // Grids made just to compare sub-lines are dropped here, whatever the status.
  if (options.bCheckOnly) {
    for (uint8_t*& p : pOut->apPlanes) {
      std::free(p);
      p = nullptr;
    }
  } else if (nStatus == kStreamOk) {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    // Mask 0x0F selects all four planes. The width and height returned equal those already in
    // pOut, so they are not kept.
    nStatus = ComposeImage(*pOut, false, 0x0F, &pOut->pRgb, &nWidth, &nHeight);
  }
  return nStatus;
}

// Resetting the struct clears the freed pointers, so a second call finds nothing left to free.
void FreeDecodedPage(DecodedPage* pPage) {
  for (uint8_t*& p : pPage->apPlanes) std::free(p);
  std::free(pPage->pRgb);
  *pPage = DecodedPage{};
}

// Positions outside the grid and planes that are absent read as 0, so callers need not clip.
uint8_t DotAt(const DecodedPage& page, int nPlane, int32_t x, int32_t y) {
  if (nPlane < 0 || nPlane >= kPlaneCount || !page.apPlanes[nPlane] || x < 0 || y < 0 ||
      x >= page.nDotsPerLine || y >= page.nDotLines) {
    return 0;
  }
  const int32_t nBits = page.nBitsPerDot;
  const size_t nBit = static_cast<size_t>(x) * static_cast<size_t>(nBits);
  const uint8_t b = page.apPlanes[nPlane][static_cast<size_t>(y) * static_cast<size_t>(page.nLineBytes) + nBit / 8];
  // The leftmost dot sits in the highest bits. With 2-bit dots x = 5 starts at bit 10, which is
  // byte 1, bit 2, so the shift is 8 - 2 - 2 = 4.
  const int nShift = 8 - nBits - static_cast<int>(nBit % 8);
  return static_cast<uint8_t>((b >> nShift) & ((1 << nBits) - 1));
}

// With bDots each dot becomes one picture pixel; without it the dots of a pixel are averaged. Bit
// p of nPlaneMask switches plane p on. The caller owns *ppRgb, which stays null with a size of 0 x
// 0 on failure.
int ComposeImage(const DecodedPage& page, bool bDots, uint8_t nPlaneMask, uint8_t** ppRgb,
                 int32_t* pnWidth, int32_t* pnHeight) {
  *ppRgb = nullptr;
  *pnWidth = *pnHeight = 0;
  // A JPEG page has no planes, so bDots and the mask have no effect and the caller gets a copy of
  // its own.
  if (page.bJpeg) {
    if (!page.pRgb) return kStreamBadData;
    const size_t nBytes = static_cast<size_t>(page.nWidth) * static_cast<size_t>(page.nHeight) * 3;
    *ppRgb = static_cast<uint8_t*>(std::malloc(nBytes ? nBytes : 1));
    if (!*ppRgb) return kStreamNoMemory;
    std::memcpy(*ppRgb, page.pRgb, nBytes);
    *pnWidth = page.nWidth;
    *pnHeight = page.nHeight;
    return kStreamOk;
  }
  const int32_t nAcross = bDots ? 1 : page.nDotsPerPixel;
  const int32_t nDown = bDots ? 1 : page.nLinesPerPixel;
  const int32_t nWidth = bDots ? (page.nDotsPerLine > 0 ? page.nDotsPerLine : 1) : page.nWidth;
  const int32_t nHeight = bDots ? (page.nDotLines > 0 ? page.nDotLines : 1) : page.nHeight;
  if (nWidth <= 0 || nHeight <= 0 || nAcross <= 0 || nDown <= 0) return kStreamBadData;
  const uint64_t nBytes = static_cast<uint64_t>(nWidth) * static_cast<uint64_t>(nHeight) * 3;
  if (nBytes > kMaxImageBytes) return kStreamTooLarge;
  uint8_t* pRgb = static_cast<uint8_t*>(std::malloc(nBytes));
  // Ink sums per pixel and plane for one picture row.
  uint32_t* pSums = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(nWidth) * kPlaneCount * sizeof(uint32_t)));
  if (!pRgb || !pSums) {
    std::free(pRgb);
    std::free(pSums);
    return kStreamNoMemory;
  }
  // A dot covers its share of the pixel; a 2-bit dot by its size (1/3,
  // 2/3, all of it for small, middle, large).
  const uint32_t nFull = static_cast<uint32_t>(nAcross) * static_cast<uint32_t>(nDown) *
                         (page.nBitsPerDot == 2 ? 3u : 1u);
  // The smaller of the two counts, so that x / nAcross stays below nWidth and the reads stay
  // inside the plane line. Pixels beyond the last dot remain white.
  const int32_t nDotsUsed = page.nDotsPerLine < nWidth * nAcross ? page.nDotsPerLine : nWidth * nAcross;
  for (int32_t y = 0; y < nHeight; ++y) {
    std::memset(pSums, 0, static_cast<size_t>(nWidth) * kPlaneCount * sizeof(uint32_t));
    for (int32_t j = 0; j < nDown; ++j) {
      const int32_t nLine = y * nDown + j;
      // Matters with bDots on a page without dot lines: the height is raised to 1, but there is no
      // row to read.
      if (nLine >= page.nDotLines) break;
      for (int p = 0; p < kPlaneCount; ++p) {
        if (!(nPlaneMask & (1 << p)) || !page.apPlanes[p]) continue;
        const uint8_t* pRow = page.apPlanes[p] + static_cast<size_t>(nLine) * static_cast<size_t>(page.nLineBytes);
        const int32_t nBits = page.nBitsPerDot;
        const uint32_t nDotMask = (1u << nBits) - 1;
        const int32_t nPerByte = 8 / nBits;
        const int32_t nBytesUsed = (nDotsUsed + nPerByte - 1) / nPerByte;
        for (int32_t i = 0; i < nBytesUsed; ++i) {
          const uint32_t b = pRow[i];
          if (!b) continue;  // most of a page is white
          for (int32_t k = 0; k < nPerByte; ++k) {
            const int32_t x = i * nPerByte + k;
            // Skips the padding dots in the last byte of a line.
            if (x >= nDotsUsed) break;
            const uint32_t nDot = (b >> (8 - nBits * (k + 1))) & nDotMask;
            pSums[static_cast<size_t>(x / nAcross) * kPlaneCount + p] += nDot;
          }
        }
      }
    }
    uint8_t* pRow = pRgb + static_cast<size_t>(y) * static_cast<size_t>(nWidth) * 3;
    for (int32_t x = 0; x < nWidth; ++x) {
      uint32_t anInk[kPlaneCount];
      for (int p = 0; p < kPlaneCount; ++p) {
        const uint32_t nSum = pSums[static_cast<size_t>(x) * kPlaneCount + p];
        // Rounded to the nearest value: 2 of 4 one-bit dots give (2 * 255 + 2) / 4 = 128.
        anInk[p] = (nSum * 255 + nFull / 2) / nFull;
        if (anInk[p] > 255) anInk[p] = 255;
      }
      const uint32_t nWhite = 255 - anInk[kPlaneK];
      for (int c = 0; c < 3; ++c) {
        // Black scales what the colour leaves: cyan 128 with black 128 gives (127 * 127 + 127) /
        // 255 = 63 for red. Full black makes nWhite 0 and so all three channels 0.
        pRow[3 * x + c] = static_cast<uint8_t>(((255 - anInk[c]) * nWhite + 127) / 255);
      }
    }
  }
  std::free(pSums);
  *ppRgb = pRgb;
  *pnWidth = nWidth;
  *pnHeight = nHeight;
  return kStreamOk;
}

// Adds the parser's own issues first and then those of each page, so one list covers the whole
// stream.
int CheckStream(const ParsedStream& stream, IssueList* pIssues) {
  for (size_t i = 0; i < stream.issues.nCount; ++i) {
    const StreamIssue& issue = stream.issues.pIssues[i];
    // The text goes through "%s" because a percent sign in it would otherwise be taken as a
    // format.
    AddIssue(pIssues, issue.nOffset, issue.nCode, issue.nPage, "%s", issue.szText);
  }
  // Carried over so that the total still counts issues the parser had no room to keep.
  pIssues->nDropped += stream.issues.nDropped;
  DecodeOptions options{};
  options.bCheckOnly = true;
  for (size_t nPage = 0; nPage < stream.nPages; ++nPage) {
    DecodedPage page;
    const int nStatus = DecodePage(stream, nPage, options, &page, pIssues);
    FreeDecodedPage(&page);
    // Only a lack of memory ends the check early; any other failure concerns a single page, and
    // the next one is still examined.
    if (nStatus == kStreamNoMemory) return nStatus;
  }
  // If the list itself ran out of memory it is incomplete, so the check must not report success.
  return pIssues->bNoMemory ? kStreamNoMemory : kStreamOk;
}
