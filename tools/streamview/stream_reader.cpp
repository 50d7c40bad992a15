// Splitting a command stream into records (see stream_reader.h).
#include "tools/streamview/stream_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Walks a command stream once from front to back and cuts it into records, whose payloads are
// views into the caller's bytes rather than copies. ParseStream calls ReadRecord until the data
// ends; that function picks a reader by the first byte, and each reader appends its record,
// updates the open page's summary and moves the position past what it consumed. ReaderState
// carries what later commands depend on: the open page, its mode, the block height and the slots
// per line. Odd input becomes an issue and reading goes on; running out of memory for records or
// pages stops it. CheckJobFrame then judges the finished record list.
constexpr uint8_t kEsc = 0x1B;
constexpr size_t kZeroBlock = 256;
constexpr size_t kJobPadding = 16 * kZeroBlock;
// ReadRecord compares all five bytes before it accepts a block; the first byte alone also ends an
// unknown stretch.
constexpr uint8_t abBlockHeader[5] = {0x69, 0x76, 0x54, 0x32, 0x01};

// RecordKindName indexes this table with the kind itself, so the order must follow the kRec
// values.
constexpr const char* apszKindNames[kRecKindCount] = {
    "zeros",    "mode",      "reset",      "R",         "I",
    "M",        "D",         "N 04",       "N 05",      "P",
    "T",        "s",         "S",          "y",         "Y",
    "X",        "q",         "p",          "I (jpeg)",  "h",
    "F",        "block",     "G data",     "G end",     "form feed",
    "t",        "stray slot", "unknown",   "truncated",
};
static_assert(sizeof(apszKindNames) / sizeof(apszKindNames[0]) == kRecKindCount);

// Grows a plain array of trivially copyable records by doubling.  Returns
// the array, moved or not, or null when it cannot grow (the old one then
// stays as it was).
void* GrowArray(void* pArray, size_t* pnCapacity, size_t nNeeded, size_t nElemSize) {
  if (nNeeded <= *pnCapacity) return pArray;
  size_t nNew = *pnCapacity ? *pnCapacity : 64;
  // Doubles until the request fits: with 64 elements in place and 65 needed, the new capacity is
  // 128. The test before each doubling keeps both the element count and the byte size passed to
  // realloc from wrapping.
  while (nNew < nNeeded) {
    if (nNew > (SIZE_MAX / 2) / nElemSize) return nullptr;
    nNew *= 2;
  }
  // A failed realloc leaves the old block allocated, so the capacity changes only on success and
  // the caller must keep its old pointer until it has checked the result.
  void* p = std::realloc(pArray, nNew * nElemSize);
  if (p) *pnCapacity = nNew;
  return p;
}

// Bytes that may begin a record; an unknown stretch ends before one.
constexpr bool IsCommandStart(uint8_t b) {
  // "G" and "Z" are in the list because slots can stand outside a block too. For the bytes AB CD
  // 52, the unknown stretch is two bytes long and ends before the "R".
  for (const char c : std::string_view("RIMDNPTsSyYXqphFGZt")) {
    if (b == static_cast<uint8_t>(c)) return true;
  }
  return b == 0x00 || b == kEsc || b == 0x0C || b == abBlockHeader[0];
}

// Low byte first: 10 0E gives 0x0E10, or 3600. The caller must have checked that two bytes are
// there.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reader state that follows the commands across the stream.
struct ReaderState {
  ParsedStream* pOut;
  std::span<const uint8_t> d;
  // Records and issues take their offset from here, so a reader moves it only after adding them,
  // or corrects the offset itself.
  size_t nPos;
  int32_t nPage;          // open page or -1
  // Keeps its value after the page ends, so tests of the mode also check that nPage is not
  // negative.
  int16_t nPageMode;      // 1 raster, 2 JPEG of the open page
  // This and the slot count are not reset by a new page. Both are 0 before the first such command
  // and after one with unknown bytes, which makes ReadRasterBlock refuse to count slots.
  int32_t nBlockHeight;   // from the last "P"
  int32_t nSlotsPerLine;  // from the last "I"
  bool bNoMemory;
  bool bTooManyPages;
};

PageSummary* CurrentPage(ReaderState* pState) {
  // The result points into an array that StartPage may move, so it must not be held across a new
  // page.
  return pState->nPage < 0 ? nullptr : &pState->pOut->pPages[pState->nPage];
}

StreamRecord* AddRecord(ReaderState* pState, uint8_t nKind, size_t nSize) {
  // Appends a zeroed record that starts at the current position and belongs to the page open at
  // this moment. Null means out of memory and also sets the flag that ends ParseStream's loop. The
  // pointer holds only until the next record is added, since growth may move the array.
  ParsedStream* pOut = pState->pOut;
  void* pGrown = GrowArray(pOut->pRecords, &pOut->nRecordCapacity, pOut->nRecords + 1, sizeof(StreamRecord));
  if (!pGrown) {
    pState->bNoMemory = true;
    return nullptr;
  }
  pOut->pRecords = static_cast<StreamRecord*>(pGrown);
  StreamRecord* pRec = &pOut->pRecords[pOut->nRecords++];
  *pRec = StreamRecord{};
  pRec->nOffset = pState->nPos;
  pRec->nSize = nSize;
  pRec->nKind = nKind;
  pRec->nPage = pState->nPage;
  return pRec;
}

void Issue(ReaderState* pState, uint8_t nCode, const char* pszText) {
  AddIssue(&pState->pOut->issues, pState->nPos, nCode, pState->nPage, "%s", pszText);
}

void EndPage(ReaderState* pState) {
  // The record that closes a page must be added before this call, or it is left out of the count:
  // with first record 3 and 40 records in all, the page owns 37. Without an open page nothing is
  // counted.
  if (PageSummary* pPage = CurrentPage(pState)) {
    pPage->bEnded = true;
    pPage->nRecordCount = pState->pOut->nRecords - pPage->nFirstRecord;
  }
  pState->nPage = -1;
}

void StartPage(ReaderState* pState, int16_t nMode) {
  // Runs before the page's mode record is added, so that record becomes the first one counted in
  // the new page.
  ParsedStream* pOut = pState->pOut;
  if (pState->nPage >= 0) {
    AddIssue(&pOut->issues, pState->nPos, kIssuePageNotEnded, pState->nPage,
             "no page end before the next page header");
    PageSummary* pPrev = CurrentPage(pState);
    // The abandoned page still gets its record count, but bEnded stays false, which tells it from
    // a page closed by EndPage.
    pPrev->nRecordCount = pOut->nRecords - pPrev->nFirstRecord;
  }
  // Page numbers are 32-bit: a stream of more pages would not fit in
  // memory anyway.
  if (pOut->nPages >= INT32_MAX) {
    // Later page headers come through here as well; the flag keeps the complaint to one.
    if (!pState->bTooManyPages) {
      Issue(pState, kIssueTooLarge, "too many pages: the rest of the stream is read outside any page");
    }
    pState->bTooManyPages = true;
    pState->nPage = -1;
    return;
  }
  void* pGrown = GrowArray(pOut->pPages, &pOut->nPageCapacity, pOut->nPages + 1, sizeof(PageSummary));
  if (!pGrown) {
    pState->bNoMemory = true;
    pState->nPage = -1;
    return;
  }
  pOut->pPages = static_cast<PageSummary*>(pGrown);
  PageSummary* pPage = &pOut->pPages[pOut->nPages];
  std::memset(pPage, 0, sizeof(*pPage));
  pPage->nFirstRecord = pOut->nRecords;
  pPage->nOffset = pState->nPos;
  pPage->bJpeg = nMode == 2;
  // -1 means that the command has not been seen. Zero cannot serve for that, because 00 is a valid
  // parameter, for instance as an ink-mode byte.
  pPage->nInkMode = pPage->nMedia = pPage->nThickness = pPage->nDirection = -1;
  pPage->nCompression = pPage->nPageMode = pPage->nPaperFlag = pPage->nPaperSize = -1;
  pPage->nPaperWidth = pPage->nJpegWidth = pPage->nJpegHeight = -1;
  pPage->nJpegColor = pPage->nJpegOptions = -1;
  pState->nPage = static_cast<int32_t>(pOut->nPages);
  pState->nPageMode = nMode;
  ++pOut->nPages;
  // The job mode is -1 until a job header has been read, and then there is nothing to compare
  // with.
  if (pOut->nJobMode > 0 && pOut->nJobMode != nMode) {
    Issue(pState, kIssueModeMismatch, "page mode differs from the job header's mode");
  }
}

// Consumes a run of bytes that are no command.
void ReadUnknown(ReaderState* pState) {
  const std::span<const uint8_t> d = pState->d;
  // The first byte is taken unconditionally, even if it is a command letter, because the caller
  // has already rejected it as a command. This also guarantees progress.
  size_t nEnd = pState->nPos + 1;
  // Keep running over bytes that cannot start a command either, so that a
  // stretch of garbage is one record and one complaint.
  while (nEnd < d.size()) {
    if (IsCommandStart(d[nEnd])) break;
    ++nEnd;
  }
  const size_t nCount = nEnd - pState->nPos;
  if (StreamRecord* pRec = AddRecord(pState, kRecUnknown, nCount)) {
    pRec->anParam[0] = d[pState->nPos];
    // Parameters are 32-bit, so a huge count is clamped here; the record size and the payload keep
    // the true length.
    pRec->anParam[1] = static_cast<int32_t>(nCount > INT32_MAX ? INT32_MAX : nCount);
    pRec->spanPayload = d.subspan(pState->nPos, nCount);
  }
  AddIssue(&pState->pOut->issues, pState->nPos, kIssueUnknownBytes, pState->nPage,
           "%zu unknown byte%s starting with %02X", nCount, nCount == 1 ? "" : "s",
           d[pState->nPos]);
  pState->nPos = nEnd;
}

void ReadTruncated(ReaderState* pState) {
  // Takes everything up to the end of the data, so this is the last record of the stream.
  const size_t nLeft = pState->d.size() - pState->nPos;
  if (StreamRecord* pRec = AddRecord(pState, kRecTruncated, nLeft)) {
    pRec->anParam[0] = pState->d[pState->nPos];
    pRec->spanPayload = pState->d.subspan(pState->nPos);
  }
  AddIssue(&pState->pOut->issues, pState->nPos, kIssueTruncated, pState->nPage,
           "command %02X cut off by the end of the stream", pState->d[pState->nPos]);
  pState->nPos = pState->d.size();
}

// A command of fixed size whose bytes after the letter are its parameters.
void ReadFixed(ReaderState* pState, uint8_t nKind, size_t nSize, size_t nSkip) {
  // The caller has checked that nSize bytes are there. nSkip is the number of leading bytes that
  // are not parameters: "P" 80 01 5D with size 4 and skip 2 stores 01 and 5D. A skip equal to the
  // size stores nothing, for callers that fill in 16-bit values themselves.
  StreamRecord* pRec = AddRecord(pState, nKind, nSize);
  if (pRec) {
    for (size_t i = nSkip; i < nSize && i - nSkip < 4; ++i) {
      pRec->anParam[i - nSkip] = pState->d[pState->nPos + i];
    }
    pRec->spanPayload = pState->d.subspan(pState->nPos, nSize);
  }
  PageSummary* pPage = CurrentPage(pState);
  // A reset also belongs to the job frame outside pages, and ReadFeed makes its own complaint, so
  // neither is reported here.
  if (!pPage && nKind != kRecReset && nKind != kRecFeed) {
    Issue(pState, kIssueOutsidePage, "page command outside any page");
  }
  const uint8_t* p = &pState->d[pState->nPos];
  if (pRec && pPage) {
    switch (nKind) {
      case kRecResolution:
        pPage->abResolution[0] = p[1];
        pPage->abResolution[1] = p[2];
        pPage->nVerticalDpi = VerticalDpiOf(p[1], p[2]);
        // The slot after the two raw bytes carries the derived value, 0 for an unknown pair.
        pRec->anParam[2] = pPage->nVerticalDpi;
        if (!pPage->nVerticalDpi) Issue(pState, kIssueUnknownResolution, "unknown resolution bytes");
        break;
      case kRecInkMode:
        // The first ink mode of a page wins in the summary, whereas the slot count further down
        // follows the latest one.
        if (pPage->nInkMode < 0) pPage->nInkMode = p[1];
        break;
      case kRecCompression: pPage->nCompression = p[1]; break;
      case kRecDirection: pPage->nDirection = p[1]; break;
      // p[1] is the 04 or 05 that selected the kind, so the value is the byte after it.
      case kRecThickness: pPage->nThickness = p[2]; break;
      case kRecMediaType: pPage->nMedia = p[2]; break;
      case kRecPassMode:
        pPage->abPassMode[0] = p[2];
        pPage->abPassMode[1] = p[3];
        pPage->nBlockHeight = BlockHeightOf(p[2], p[3]);
        break;
      case kRecPageMode: pPage->nPageMode = p[1]; break;
      case kRecPaperFlag: pPage->nPaperFlag = p[1]; break;
      case kRecJpegResolution:
        pPage->abJpegResolution[0] = p[1];
        pPage->abJpegResolution[1] = p[2];
        break;
      // ReadRecord chooses this kind only for the digits "0" and "1", so the result is 0 or 1.
      case kRecJpegColor: pPage->nJpegColor = static_cast<int16_t>(p[1] - '0'); break;
      case kRecJpegOptions: pPage->nJpegOptions = p[1]; break;
      default: break;
    }
  }
  // Done outside the page test, so the modes take effect for following blocks even when the
  // command stands outside any page.
  if (nKind == kRecInkMode) {
    pState->nSlotsPerLine = SlotsPerLineOf(p[1]);
    if (!pState->nSlotsPerLine) Issue(pState, kIssueUnknownInkMode, "unknown ink-mode byte");
  } else if (nKind == kRecPassMode) {
    pState->nBlockHeight = BlockHeightOf(p[2], p[3]);
    if (pRec) pRec->anParam[2] = pState->nBlockHeight;
    if (!pState->nBlockHeight) Issue(pState, kIssueUnknownPassMode, "unknown pass-mode bytes");
  }
  pState->nPos += nSize;
}

void ReadRasterBlock(ReaderState* pState) {
  const std::span<const uint8_t> d = pState->d;
  const size_t nStart = pState->nPos;
  const int32_t nHeight = pState->nBlockHeight;
  const int32_t nPerLine = pState->nSlotsPerLine;
  PageSummary* pPage = CurrentPage(pState);
  if (!pPage) Issue(pState, kIssueOutsidePage, "raster block outside any page");
  // Consumes the header alone. In a raster page the slots behind it then come back through
  // ReadRecord as stray slots.
  if (nHeight <= 0 || nPerLine <= 0) {
    Issue(pState, kIssueBlockWithoutMode,
          "raster block before a known pass-mode and ink-mode command; its slots cannot be counted");
    if (StreamRecord* pRec = AddRecord(pState, kRecRasterBlock, sizeof(abBlockHeader))) {
      pRec->spanPayload = d.subspan(nStart + sizeof(abBlockHeader), 0);
    }
    pState->nPos += sizeof(abBlockHeader);
    return;
  }
  // For example, 94 lines of 5 slots make 470 slots. The block carries no length of its own, so
  // this count is what ends it.
  const int32_t nTotal = nHeight * nPerLine;
  size_t nAt = nStart + sizeof(abBlockHeader);
  int32_t nSlots = 0;
  int32_t nRecords = 0;
  bool bCut = false;
  while (nSlots < nTotal && nAt < d.size()) {
    const size_t nSize = SlotEntrySize(d, nAt);
    // A byte that begins no slot ends the block early; nAt stays on it, so it is read next as an
    // ordinary command.
    if (nSize == 0) break;
    if (nSize == SIZE_MAX) {
      bCut = true;
      break;
    }
    // An empty slot is one byte and a line record at least three, so the size alone tells them
    // apart.
    if (nSize > 1) ++nRecords;
    nAt += nSize;
    ++nSlots;
  }
  // The size covers whole slots only; a line record that was cut off is not part of it.
  if (StreamRecord* pRec = AddRecord(pState, kRecRasterBlock, nAt - nStart)) {
    pRec->anParam[0] = nHeight;
    pRec->anParam[1] = nPerLine;
    pRec->anParam[2] = nSlots;
    pRec->anParam[3] = nRecords;
    pRec->spanPayload = d.subspan(nStart + sizeof(abBlockHeader), nAt - nStart - sizeof(abBlockHeader));
  }
  if (pPage) {
    ++pPage->nBlockCount;
    pPage->nLineRecords += static_cast<uint32_t>(nRecords);
  }
  if (nSlots < nTotal) {
    // Uses nStart so that the complaint points at the block header.
    AddIssue(&pState->pOut->issues, nStart, kIssueShortBlock, pState->nPage,
             "raster block holds %d of its %d slots (%d lines of %d)%s", nSlots, nTotal, nHeight,
             nPerLine, bCut ? "; a line record is cut off by the end of the stream" : "");
  }
  // After a cut-off line record the rest of the data is its incomplete body, so it is skipped
  // instead of being read as commands.
  pState->nPos = bCut ? d.size() : nAt;
}

void ReadG(ReaderState* pState) {
  const std::span<const uint8_t> d = pState->d;
  const size_t nLeft = d.size() - pState->nPos;
  // The same letter has two layouts: a line record has a 3-byte head, a JPEG block a 4-byte head
  // with a marker byte last. The open page's mode decides, and outside any page the JPEG layout is
  // assumed.
  if (pState->nPageMode == 1 && pState->nPage >= 0) {
    // In a raster page a "G" here is a line record beyond its block.
    const size_t nSize = SlotEntrySize(d, pState->nPos);
    if (nSize == SIZE_MAX) return ReadTruncated(pState);
    if (StreamRecord* pRec = AddRecord(pState, kRecStraySlot, nSize)) {
      // The coded length without the letter and the two length bytes.
      pRec->anParam[0] = static_cast<int32_t>(nSize - 3);
      pRec->spanPayload = d.subspan(pState->nPos, nSize);
    }
    Issue(pState, kIssueStraySlot, "line record outside a raster block (the block has too many slots)");
    pState->nPos += nSize;
    return;
  }
  if (nLeft < 4) return ReadTruncated(pState);
  const uint8_t* p = &d[pState->nPos];
  const size_t nLen = Le16(p + 1);
  // "G" 00 00 FF closes the page. Its record is added before EndPage so that it still counts as
  // part of that page.
  if (nLen == 0 && p[3] == 0xFF) {
    AddRecord(pState, kRecJpegPageEnd, 4);
    if (pState->nPage < 0) Issue(pState, kIssueOutsidePage, "JPEG page end outside any page");
    pState->nPos += 4;
    EndPage(pState);
    return;
  }
  if (p[3] != 0x00 || nLen == 0) {
    Issue(pState, kIssueBadJpegBlock, "JPEG data block with a bad header");
    return ReadUnknown(pState);
  }
  // Written as a subtraction, which cannot wrap because at least four bytes are left here.
  if (nLeft - 4 < nLen) return ReadTruncated(pState);
  if (StreamRecord* pRec = AddRecord(pState, kRecJpegData, 4 + nLen)) {
    pRec->anParam[0] = static_cast<int32_t>(nLen);
    pRec->spanPayload = d.subspan(pState->nPos + 4, nLen);
  }
  if (PageSummary* pPage = CurrentPage(pState)) {
    ++pPage->nJpegBlocks;
    pPage->nJpegBytes += nLen;
  } else {
    Issue(pState, kIssueOutsidePage, "JPEG data block outside any page");
  }
  pState->nPos += 4 + nLen;
}

// "s" FF is short (2 bytes) for unknown sizes and long (4 bytes) for a
// custom width; the command that follows ("S" and, 9 bytes on, "y") tells.
size_t PaperSizeLength(std::span<const uint8_t> d, size_t nAt) {
  if (d[nAt + 1] != 0xFF) return 2;
  // Looks ahead with a bounds check, so an offset past the end simply does not match.
  auto bAt = [&](size_t n, uint8_t b) { return nAt + n < d.size() && d[nAt + n] == b; };
  // "S" takes 9 bytes, so "y" is expected at 2 + 9 = 11 after the short form and at 4 + 9 = 13
  // after the long one. Testing both letters first keeps a width byte that happens to equal "S"
  // from deciding alone; the tests below fall back on "S" by itself.
  if (bAt(2, 'S') && bAt(11, 'y')) return 2;
  if (bAt(4, 'S') && bAt(13, 'y')) return 4;
  if (bAt(2, 'S')) return 2;
  return bAt(4, 'S') ? 4 : 2;
}

void ReadPaperSize(ReaderState* pState) {
  const size_t nSize = PaperSizeLength(pState->d, pState->nPos);
  if (pState->d.size() - pState->nPos < nSize) return ReadTruncated(pState);
  const uint8_t* p = &pState->d[pState->nPos];
  ReadFixed(pState, kRecPaperSize, nSize, 1);
  // Without memory no record was added, so the last one in the array would be another command's,
  // or there would be none.
  if (pState->bNoMemory) return;
  StreamRecord* pRec = &pState->pOut->pRecords[pState->pOut->nRecords - 1];
  // Replaces the raw low byte of the width, which ReadFixed stored here, with the full 16-bit
  // value; -1 marks the short form.
  pRec->anParam[1] = nSize == 4 ? Le16(p + 2) : -1;
  // Clears the raw high byte that ReadFixed left here for the long form.
  pRec->anParam[2] = 0;
  if (PageSummary* pPage = CurrentPage(pState)) {
    pPage->nPaperSize = p[1];
    pPage->nPaperWidth = pRec->anParam[1];
  }
}

void ReadMargins(ReaderState* pState) {
  const uint8_t* p = &pState->d[pState->nPos];
  int16_t anMargins[4];
  // Four signed 16-bit values at offsets 1, 3, 5 and 7; FF FF is read as -1.
  for (int i = 0; i < 4; ++i) anMargins[i] = static_cast<int16_t>(Le16(p + 1 + 2 * i));
  ReadFixed(pState, kRecMargins, 9, 9);
  if (pState->bNoMemory) return;
  StreamRecord* pRec = &pState->pOut->pRecords[pState->pOut->nRecords - 1];
  for (int i = 0; i < 4; ++i) pRec->anParam[i] = anMargins[i];
  if (PageSummary* pPage = CurrentPage(pState)) {
    std::memcpy(pPage->anMargins, anMargins, sizeof(anMargins));
    pPage->bHasMargins = true;
  }
}

void ReadFeed(ReaderState* pState) {
  // Must be read before ReadFixed, which moves the position past the command.
  const uint16_t nUnits = Le16(&pState->d[pState->nPos + 1]);
  ReadFixed(pState, kRecFeed, 3, 3);
  if (pState->bNoMemory) return;
  pState->pOut->pRecords[pState->pOut->nRecords - 1].anParam[0] = nUnits;
  if (PageSummary* pPage = CurrentPage(pState)) {
    ++pPage->nFeedCount;
    pPage->nFeedUnits += nUnits;
  } else {
    // The position is already behind the 3-byte feed, so it is stepped back for the complaint.
    AddIssue(&pState->pOut->issues, pState->nPos - 3, kIssueOutsidePage, -1, "feed outside any page");
  }
}

void ReadImageSize(ReaderState* pState) {
  const uint8_t* p = &pState->d[pState->nPos];
  const int32_t nWidth = Le16(p + 1);
  const int32_t nHeight = Le16(p + 3);
  // The skip of 5 keeps raw bytes out of the parameters; width and height go in below as unsigned
  // values up to 65535.
  ReadFixed(pState, kRecJpegImageSize, 5, 5);
  if (pState->bNoMemory) return;
  StreamRecord* pRec = &pState->pOut->pRecords[pState->pOut->nRecords - 1];
  pRec->anParam[0] = nWidth;
  pRec->anParam[1] = nHeight;
  if (PageSummary* pPage = CurrentPage(pState)) {
    pPage->nJpegWidth = nWidth;
    pPage->nJpegHeight = nHeight;
  }
}

void ReadZeros(ReaderState* pState) {
  const std::span<const uint8_t> d = pState->d;
  size_t nEnd = pState->nPos;
  while (nEnd < d.size() && d[nEnd] == 0) ++nEnd;
  const size_t nCount = nEnd - pState->nPos;
  // Looks back one byte in the data itself, since a form feed is a record of its own and is
  // already consumed.
  const bool bAfterFormFeed = pState->nPos > 0 && d[pState->nPos - 1] == 0x0C;
  if (StreamRecord* pRec = AddRecord(pState, kRecZeroRun, nCount)) {
    pRec->anParam[0] = static_cast<int32_t>(nCount > INT32_MAX ? INT32_MAX : nCount);
    pRec->spanPayload = d.subspan(pState->nPos, nCount);
  }
  // A held-back page tail ends in 0C 00; any other padding is whole zero blocks.
  if (nCount % kZeroBlock != 0 && !(bAfterFormFeed && nCount == 1)) {
    // 512 zeros are two blocks and pass; 300 leave a remainder of 44 and are reported. The run is
    // kept as one record either way.
    AddIssue(&pState->pOut->issues, pState->nPos, kIssueBadZeroRun, pState->nPage,
             "%zu zero bytes are not a whole number of 256-byte zero blocks", nCount);
  }
  pState->nPos = nEnd;
}

// One step: reads the record at nPos.
void ReadRecord(ReaderState* pState) {
  const std::span<const uint8_t> d = pState->d;
  const size_t nLeft = d.size() - pState->nPos;
  const uint8_t* p = &d[pState->nPos];
  auto bHave = [&](size_t n) { return nLeft >= n; };
  // Each case checks that enough bytes are left before it calls a reader, and the readers index
  // the data on the strength of that.
  switch (p[0]) {
    case 0x00: return ReadZeros(pState);
    case kEsc:
      if (nLeft >= 2 && p[1] == 0x40) return ReadFixed(pState, kRecReset, 2, 2);
      if (nLeft >= 2 && p[1] == 0x7C) {
        if (!bHave(5)) return ReadTruncated(pState);
        if ((p[2] != 1 && p[2] != 2) || p[3] != 0x00 || p[4] != 0x0B) return ReadUnknown(pState);
        // The job header and a page header share the same five bytes; an ESC 40 directly behind
        // them marks the job form, which opens no page.
        const bool bJobForm = nLeft >= 7 && p[5] == kEsc && p[6] == 0x40;
        const int16_t nMode = p[2];
        if (!bJobForm) StartPage(pState, nMode);
        // One record so far means that only a single stretch, normally the leading zeros, came
        // before. The value is provisional: StartPage needs it during the walk, and CheckJobFrame
        // settles it at the end.
        if (bJobForm && pState->pOut->nRecords == 1) pState->pOut->nJobMode = nMode;
        if (StreamRecord* pRec = AddRecord(pState, kRecMode, 5)) {
          pRec->anParam[0] = nMode;
          pRec->anParam[1] = bJobForm ? 1 : 0;
          pRec->spanPayload = d.subspan(pState->nPos, 5);
        }
        pState->nPos += 5;
        return;
      }
      if (nLeft < 2) return ReadTruncated(pState);
      return ReadUnknown(pState);
    case 'R': return bHave(3) ? ReadFixed(pState, kRecResolution, 3, 1) : ReadTruncated(pState);
    case 'I': {
      if (!bHave(2)) return ReadTruncated(pState);
      // The digits are the bytes 30 and 31, which are also valid ink modes, so only an open JPEG
      // page makes this the colour command.
      const bool bJpegColor = pState->nPageMode == 2 && pState->nPage >= 0 && (p[1] == '0' || p[1] == '1');
      return ReadFixed(pState, bJpegColor ? kRecJpegColor : kRecInkMode, 2, 1);
    }
    case 'M': return bHave(2) ? ReadFixed(pState, kRecCompression, 2, 1) : ReadTruncated(pState);
    case 'D': return bHave(2) ? ReadFixed(pState, kRecDirection, 2, 1) : ReadTruncated(pState);
    case 'T': return bHave(2) ? ReadFixed(pState, kRecPageMode, 2, 1) : ReadTruncated(pState);
    case 'y': return bHave(2) ? ReadFixed(pState, kRecPaperFlag, 2, 1) : ReadTruncated(pState);
    case 'h': return bHave(2) ? ReadFixed(pState, kRecJpegOptions, 2, 1) : ReadTruncated(pState);
    case 'Y': return bHave(3) ? ReadFixed(pState, kRecYCommand, 3, 1) : ReadTruncated(pState);
    case 'X': return bHave(3) ? ReadFixed(pState, kRecXCommand, 3, 1) : ReadTruncated(pState);
    case 'q': return bHave(3) ? ReadFixed(pState, kRecJpegResolution, 3, 1) : ReadTruncated(pState);
    case 'N':
      if (!bHave(3)) return ReadTruncated(pState);
      if (p[1] == 0x04) return ReadFixed(pState, kRecThickness, 3, 2);
      if (p[1] == 0x05) return ReadFixed(pState, kRecMediaType, 3, 2);
      return ReadUnknown(pState);
    case 'P':
      if (!bHave(4)) return ReadTruncated(pState);
      if (p[1] != 0x80) return ReadUnknown(pState);
      return ReadFixed(pState, kRecPassMode, 4, 2);
    case 's': return bHave(2) ? ReadPaperSize(pState) : ReadTruncated(pState);
    case 'S': return bHave(9) ? ReadMargins(pState) : ReadTruncated(pState);
    case 'p': return bHave(5) ? ReadImageSize(pState) : ReadTruncated(pState);
    case 'F': return bHave(3) ? ReadFeed(pState) : ReadTruncated(pState);
    case 'G': return ReadG(pState);
    case 'Z':
      if (pState->nPageMode == 1 && pState->nPage >= 0) {
        AddRecord(pState, kRecStraySlot, 1);
        Issue(pState, kIssueStraySlot, "empty slot outside a raster block (the block has too many slots)");
        ++pState->nPos;
        return;
      }
      return ReadUnknown(pState);
    case 0x0C: {
      // Added while the page is still open, so the form feed counts as its last record.
      AddRecord(pState, kRecFormFeed, 1);
      const bool bOpen = pState->nPage >= 0;
      ++pState->nPos;
      if (bOpen) EndPage(pState);
      return;
    }
    case 't':
      AddRecord(pState, kRecPageMarker, 1);
      if (PageSummary* pPage = CurrentPage(pState)) {
        pPage->bHeldBack = true;
        // Equality with 2 reports the repetition once; a third marker adds no further complaint.
        if (++pPage->nPageMarkers == 2) Issue(pState, kIssuePageMarker, "second another-page marker in one page");
      } else {
        Issue(pState, kIssueOutsidePage, "another-page marker outside any page");
      }
      ++pState->nPos;
      return;
    default:
      if (p[0] == abBlockHeader[0]) {
        // With fewer than five bytes left the header cannot be told apart, so the rest counts as
        // cut off.
        if (!bHave(5)) return ReadTruncated(pState);
        if (std::memcmp(p, abBlockHeader, 5) == 0) return ReadRasterBlock(pState);
      }
      return ReadUnknown(pState);
  }
}

// The count compared here is the clamped one, which is exact for the sizes asked about.
bool IsZeroRun(const StreamRecord& rec, size_t nCount) {
  return rec.nKind == kRecZeroRun && static_cast<size_t>(rec.anParam[0]) == nCount;
}

void CheckJobFrame(ParsedStream* pOut) {
  const StreamRecord* r = pOut->pRecords;
  const size_t n = pOut->nRecords;
  // The length test comes first and protects the indexing. Zeros, mode and reset must be the very
  // first three records.
  pOut->bJobHeader = n >= 3 && IsZeroRun(r[0], kJobPadding) && r[1].nKind == kRecMode &&
                     r[1].anParam[1] == 1 && r[2].nKind == kRecReset;
  // Overwrites the provisional mode, so a stream without a full job header ends up with -1.
  pOut->nJobMode = pOut->bJobHeader ? static_cast<int16_t>(r[1].anParam[0]) : -1;
  if (!pOut->bJobHeader) {
    AddIssue(&pOut->issues, 0, kIssueNoJobHeader, -1,
             "the stream does not start with the job header (4096 zero bytes, mode, reset)");
  }
  // Header and trailer may share the reset: the four records zeros, mode, reset, zeros satisfy
  // both tests.
  pOut->bTrailer = n >= 2 && r[n - 2].nKind == kRecReset && IsZeroRun(r[n - 1], kJobPadding);
  if (!pOut->bTrailer) {
    AddIssue(&pOut->issues, pOut->spanData.size(), kIssueNoTrailer, -1,
             "the stream does not end with the job trailer (reset, 4096 zero bytes)");
  }
}

// The "R" bytes: raster lines per inch on paper, and dots across per raster
// pixel in the modes the filter makes with them.
struct ResolutionMode {
  // Both bytes form the key. Pairs with equal resolution can differ in dots: 00 00 and 11 00 are
  // both 150 lines per inch, with 1 and 3 dots per pixel.
  uint8_t b0, b1;
  int16_t nDpi;
  int8_t nDotsPerPixel;
};
constexpr ResolutionMode aResolutionModes[] = {
    {0x00, 0x00, 150, 1},  {0x11, 0x00, 150, 3},  {0x02, 0x00, 150, 4},  {0x02, 0x01, 300, 2},
    {0x02, 0x02, 600, 1},  {0x03, 0x03, 1200, 2}, {0x02, 0x03, 1200, 2}, {0x04, 0x03, 1200, 2},
    {0x03, 0x04, 2400, 2}, {0x03, 0x06, 6000, 2},
};

const ResolutionMode* FindResolutionMode(uint8_t b0, uint8_t b1) {
  for (const ResolutionMode& mode : aResolutionModes) {
    if (mode.b0 == b0 && mode.b1 == b1) return &mode;
  }
  return nullptr;
}

// The "P" 80 bytes and the block height of their pass modes.
struct PassModeBytes {
  uint8_t b0, b1;
  int16_t nBlockHeight;
};
// Both bytes must match: 00 5D gives blocks of 94 lines, 01 5D blocks of 93.
constexpr PassModeBytes aPassModes[] = {{0x00, 0x5D, 94}, {0x01, 0x5D, 93}, {0x01, 0x2D, 45}, {0x03, 0x2D, 43}};

}  // namespace

size_t SlotEntrySize(std::span<const uint8_t> d, size_t nAt) {
  // Returns 1 for an empty slot, 0 when no slot begins here, and SIZE_MAX when a line record runs
  // past the data. "G" 05 00 gives 3 + 5 = 8 if five bytes follow. nAt must lie inside the data.
  if (d[nAt] == 'Z') return 1;
  if (d[nAt] != 'G') return 0;
  if (d.size() - nAt < 3) return SIZE_MAX;
  const size_t nLen = Le16(&d[nAt + 1]);
  if (d.size() - nAt - 3 < nLen) return SIZE_MAX;
  return 3 + nLen;
}

const char* StreamStatusText(int nStatus) {
  switch (nStatus) {
    case kStreamOk: return "no error";
    case kStreamNoMemory: return "out of memory";
    case kStreamNoSuchPage: return "no such page";
    case kStreamTooLarge: return "page too large to decode";
    case kStreamBadData: return "page data cannot be decoded";
    case kStreamIoError: return "file cannot be read or written";
    default: return "unknown error";
  }
}

const char* RecordKindName(uint8_t nKind) {
  return nKind < kRecKindCount ? apszKindNames[nKind] : "?";
}

void AddIssue(IssueList* pList, size_t nOffset, uint8_t nCode, int32_t nPage, const char* pszFormat,
              ...) {
  // Beyond the limit issues are only counted, so a badly damaged stream cannot fill memory with
  // complaints.
  if (pList->nCount >= kMaxStoredIssues) {
    ++pList->nDropped;
    return;
  }
  void* pGrown = GrowArray(pList->pIssues, &pList->nCapacity, pList->nCount + 1, sizeof(StreamIssue));
  if (!pGrown) {
    // Reading continues without this issue, but ParseStream reports the lost memory in its final
    // status.
    pList->bNoMemory = true;
    ++pList->nDropped;
    return;
  }
  pList->pIssues = static_cast<StreamIssue*>(pGrown);
  StreamIssue* pIssue = &pList->pIssues[pList->nCount++];
  pIssue->nOffset = nOffset;
  pIssue->nCode = nCode;
  pIssue->nPage = nPage;
  va_list args;
  va_start(args, pszFormat);
  // Text longer than the buffer is shortened and still ends in a zero byte.
  std::vsnprintf(pIssue->szText, sizeof(pIssue->szText), pszFormat, args);
  va_end(args);
}

void FreeIssueList(IssueList* pList) {
  std::free(pList->pIssues);
  *pList = IssueList{};
}

int ParseStream(std::span<const uint8_t> spanData, ParsedStream* pOut) {
  *pOut = ParsedStream{};
  // Kept because the payloads are views into these bytes, so the caller's buffer must outlive the
  // parsed stream.
  pOut->spanData = spanData;
  pOut->nJobMode = -1;
  ReaderState state{};
  state.pOut = pOut;
  state.d = spanData;
  state.nPage = -1;
  // The job header's mode sets the mode in which records are read until a
  // page header says otherwise.
  state.nPageMode = 1;
  while (state.nPos < spanData.size() && !state.bNoMemory) {
    const size_t nBefore = state.nPos;
    ReadRecord(&state);
    if (state.nPos == nBefore) ++state.nPos;  // never stand still
  }
  // The arrays built so far stay in *pOut, so FreeParsedStream is needed after a failure as well.
  if (state.bNoMemory) return kStreamNoMemory;
  if (state.nPage >= 0) {
    PageSummary* pPage = CurrentPage(&state);
    // EndPage is not used here because it would mark the page as properly ended.
    pPage->nRecordCount = pOut->nRecords - pPage->nFirstRecord;
    AddIssue(&pOut->issues, spanData.size(), kIssuePageNotEnded, state.nPage,
             "no page end before the end of the stream");
  }
  // The marker announces a following page: the last page never has one.
  if (pOut->nPages > 0 && pOut->pPages[pOut->nPages - 1].bHeldBack) {
    const PageSummary& last = pOut->pPages[pOut->nPages - 1];
    AddIssue(&pOut->issues, last.nOffset, kIssuePageMarker, static_cast<int32_t>(pOut->nPages - 1),
             "another-page marker in the last page, but no page follows");
  }
  CheckJobFrame(pOut);
  return pOut->issues.bNoMemory ? kStreamNoMemory : kStreamOk;
}

void FreeParsedStream(ParsedStream* pStream) {
  // The input bytes are not freed, as they belong to the caller. The reset that follows leaves
  // null pointers, so a second call does no harm.
  std::free(pStream->pRecords);
  std::free(pStream->pPages);
  FreeIssueList(&pStream->issues);
  *pStream = ParsedStream{};
}

int32_t VerticalDpiOf(uint8_t b0, uint8_t b1) {
  const ResolutionMode* pMode = FindResolutionMode(b0, b1);
  // 0 stands for an unknown pair, which callers must handle before dividing by it.
  return pMode ? pMode->nDpi : 0;
}

int32_t DotsPerPixelOf(uint8_t b0, uint8_t b1) {
  const ResolutionMode* pMode = FindResolutionMode(b0, b1);
  return pMode ? pMode->nDotsPerPixel : 0;
}

int32_t BlockHeightOf(uint8_t b0, uint8_t b1) {
  for (const PassModeBytes& mode : aPassModes) {
    if (mode.b0 == b0 && mode.b1 == b1) return mode.nBlockHeight;
  }
  return 0;
}

int PlaneOfSlot(int32_t nPerLine, int32_t nSlot) {
  // The numbers are those of PlaneIndex, -1 being a slot without a plane. With two slots per line
  // only slot 1 maps, to K; with five, slots 0 to 2 are C, M and Y, slot 3 has none and slot 4 is
  // K.
  if (nPerLine == 2) return nSlot == 1 ? 3 : -1;
  if (nSlot < 3) return nSlot;
  return nSlot == 4 ? 3 : -1;
}

int32_t SlotsPerLineOf(uint8_t bInk) {
  switch (bInk) {
    // Slot count and dot depth are independent: 00 and 30 both have two slots, but BitsPerDotOf
    // gives them 1 and 2 bits.
    case 0x00: case 0x30: return 2;
    case 0x10: case 0x31: return 5;
    default: return 0;
  }
}

int32_t BitsPerDotOf(uint8_t bInk) {
  switch (bInk) {
    case 0x00: case 0x10: return 1;
    case 0x30: case 0x31: return 2;
    default: return 0;
  }
}
