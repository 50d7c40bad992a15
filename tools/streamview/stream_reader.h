// The stream reader: splits a printer command stream into its commands,
// raster blocks and data blocks, with their offsets, and sums up each page.
// It reads the stream the way the printer does and trusts nothing in it:
// every length is checked against what is left of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Status of the reader, decoder and viewer operations.
enum StreamStatus : int {
  kStreamOk = 0,
  kStreamNoMemory = 1,     // a work block could not be allocated
  kStreamNoSuchPage = 2,   // page index out of range
  kStreamTooLarge = 3,     // the page would need more memory than we allow
  kStreamBadData = 4,      // the page cannot be decoded (JPEG error, no data)
  kStreamIoError = 5,      // a file could not be read or written
};
const char* StreamStatusText(int nStatus);

enum StreamRecordKind : uint8_t {
  kRecZeroRun,        // a run of 00 bytes (zero blocks, padding)
  kRecMode,           // 1B 7C mm 00 0B
  kRecReset,          // 1B 40
  kRecResolution,     // "R" b b
  kRecInkMode,        // "I" b (raster pages)
  kRecCompression,    // "M" b
  kRecDirection,      // "D" b
  kRecThickness,      // "N" 04 b
  kRecMediaType,      // "N" 05 b
  kRecPassMode,       // "P" 80 b b
  kRecPageMode,       // "T" b
  kRecPaperSize,      // "s" b, or "s" FF w16
  kRecMargins,        // "S" top bottom left right (int16 each)
  kRecPaperFlag,      // "y" b
  kRecYCommand,       // "Y" b b
  kRecXCommand,       // "X" b b
  kRecJpegResolution, // "q" b b
  kRecJpegImageSize,  // "p" w16 h16
  kRecJpegColor,      // "I0" / "I1" (JPEG pages)
  kRecJpegOptions,    // "h" b
  kRecFeed,           // "F" n16
  kRecRasterBlock,    // 69 76 54 32 01 and its slot entries
  kRecJpegData,       // "G" len16 00 data
  kRecJpegPageEnd,    // "G" 00 00 FF
  kRecFormFeed,       // 0C
  kRecPageMarker,     // "t"
  kRecStraySlot,      // a slot entry ("Z" or "G" record) outside any block
  kRecUnknown,        // bytes the printer would not understand
  kRecTruncated,      // a command cut off by the end of the stream
  kRecKindCount
};
const char* RecordKindName(uint8_t nKind);

// Parameters by kind (anParam):
//   ZeroRun: [0] byte count.  Mode: [0] 1 raster / 2 JPEG, [1] 1 in the job
//   header form (followed by a reset).  Resolution: [0] [1] bytes, [2]
//   vertical dpi or 0.  InkMode, Compression, Direction, Thickness,
//   MediaType, PageMode, PaperFlag, JpegOptions: [0] the byte.  PassMode:
//   [0] [1] bytes, [2] block height or 0.  PaperSize: [0] byte, [1] width
//   of the long form or -1.  Margins: top, bottom, left, right.
//   Y/X/JpegResolution: [0] [1] bytes.  JpegImageSize: [0] width, [1] height.
//   JpegColor: [0] 0 or 1.  Feed: [0] units.  RasterBlock: [0] block height,
//   [1] slots per line, [2] slots read, [3] line records; payload = the slot
//   entries.  JpegData: [0] length; payload = the data.  StraySlot: [0] 0
//   for "Z", else the record length.  Unknown: [0] first byte, [1] count.
//   Truncated: [0] first byte.
struct StreamRecord {
  size_t nOffset;                     // offset of the first byte in the stream
  size_t nSize;                       // bytes the record occupies
  uint8_t nKind;                      // StreamRecordKind
  int32_t nPage;                      // 0-based page, -1 outside any page
  int32_t anParam[4];
  std::span<const uint8_t> spanPayload;
};

// One complaint about the stream.
enum StreamIssueCode : uint8_t {
  kIssueUnknownBytes,
  kIssueTruncated,
  kIssueShortBlock,        // the slots do not fill the block
  kIssueStraySlot,         // more slots than the block holds
  kIssueBlockWithoutMode,  // block height or slots per line not known yet
  kIssueUnknownResolution,
  kIssueUnknownInkMode,
  kIssueUnknownPassMode,
  kIssueBadZeroRun,
  kIssueNoJobHeader,
  kIssueNoTrailer,
  kIssuePageNotEnded,
  kIssueOutsidePage,
  kIssueModeMismatch,
  kIssueBadJpegBlock,
  kIssueRecordLength,      // a line record decodes to another length
  kIssueRecordCode,        // a line record's code is malformed
  kIssueLineTwice,         // a raster line printed twice by one plane
  kIssueAboveTop,          // a line record placed above the page's first line
  kIssueReservedSlot,      // slot 3 (or slot 0 of two-slot lines) not empty
  kIssueFeedUnit,          // feeds that are not whole raster lines
  kIssueJpeg,              // JPEG data that does not decode or fit "p"
  kIssueTooLarge,
  kIssueSubLineOverlap,    // masked sub-lines of one halftone line share dots
  kIssuePageMarker,        // another-page marker twice, or with no page after it
};

struct StreamIssue {
  size_t nOffset;
  uint8_t nCode;         // StreamIssueCode
  int32_t nPage;         // 0-based page, -1 outside any page
  char szText[120];
};

constexpr size_t kMaxStoredIssues = 10000;

struct IssueList {
  StreamIssue* pIssues;
  size_t nCount;
  size_t nCapacity;
  size_t nDropped;       // issues beyond kMaxStoredIssues, counted only
  bool bNoMemory;        // an issue could not be stored for lack of memory
};

void AddIssue(IssueList* pList, size_t nOffset, uint8_t nCode, int32_t nPage,
              const char* pszFormat, ...) __attribute__((format(printf, 5, 6)));
void FreeIssueList(IssueList* pList);

// What a page's commands say about it.
struct PageSummary {
  size_t nFirstRecord;     // index of the page's mode record
  size_t nRecordCount;     // records up to and including the page end
  size_t nOffset;          // stream offset of the page start
  bool bJpeg;
  bool bEnded;             // form feed or JPEG page end seen
  bool bHeldBack;          // an another-page marker came inside the page
  uint32_t nPageMarkers;   // how many
  uint8_t abResolution[2];
  int32_t nVerticalDpi;    // from the "R" bytes, 0 when unknown
  int16_t nInkMode;        // first "I" byte of a raster page, -1 none
  int16_t nMedia;          // "N" 05 byte, -1 none
  int16_t nThickness;      // "N" 04 byte, -1 none
  int16_t nDirection;      // "D" byte, -1 none
  int16_t nCompression;    // "M" byte, -1 none
  int16_t nPageMode;       // "T" byte, -1 none
  int16_t nPaperFlag;      // "y" byte, -1 none
  int16_t nPaperSize;      // "s" byte, -1 none
  int32_t nPaperWidth;     // width of the long "s" form, -1 none
  uint8_t abPassMode[2];
  int32_t nBlockHeight;    // from the "P" bytes, 0 when unknown
  int16_t anMargins[4];    // top, bottom, left, right in 1/600 inch
  bool bHasMargins;
  uint32_t nBlockCount;    // raster blocks
  uint32_t nLineRecords;   // line records in the blocks
  uint32_t nFeedCount;     // "F" commands
  int64_t nFeedUnits;      // their sum, 1/24000 inch
  uint32_t nJpegBlocks;
  uint64_t nJpegBytes;
  int32_t nJpegWidth;      // from "p", -1 none
  int32_t nJpegHeight;
  int16_t nJpegColor;      // 0 "I0", 1 "I1", -1 none
  int16_t nJpegOptions;    // "h" byte, -1 none
  uint8_t abJpegResolution[2];
};

struct ParsedStream {
  std::span<const uint8_t> spanData;   // the stream; records point into it
  StreamRecord* pRecords;
  size_t nRecords;
  size_t nRecordCapacity;
  PageSummary* pPages;
  size_t nPages;
  size_t nPageCapacity;
  IssueList issues;                    // what the reader found wrong
  bool bJobHeader;                     // starts with 4096 zeros, mode, reset
  bool bTrailer;                       // ends with reset and 4096 zeros
  int16_t nJobMode;                    // 1 raster, 2 JPEG, -1 no job header
};

// Splits the stream into records.  The buffer must outlive the result.
// Returns kStreamOk or kStreamNoMemory (the result then holds what was
// parsed so far and must still be freed).
int ParseStream(std::span<const uint8_t> spanData, ParsedStream* pOut);
void FreeParsedStream(ParsedStream* pStream);

// Vertical dpi of the "R" bytes (0 when unknown) and the dot counts across
// per raster pixel that the mode uses (0 when unknown).
int32_t VerticalDpiOf(uint8_t b0, uint8_t b1);
int32_t DotsPerPixelOf(uint8_t b0, uint8_t b1);
// Block height of the "P" bytes (0 when unknown).
int32_t BlockHeightOf(uint8_t b0, uint8_t b1);
// Size of the slot entry at nAt (nAt < d.size()): 1 for "Z", 3 + length
// for a line record; 0 when the byte starts no slot entry, SIZE_MAX when a
// record runs past the end of d.
size_t SlotEntrySize(std::span<const uint8_t> d, size_t nAt);
// Plane (0..2 colour, 3 black) of slot nSlot of a line of nPerLine slots;
// -1 for the slot that always stays empty (slot 3 of five, slot 0 of two).
int PlaneOfSlot(int32_t nPerLine, int32_t nSlot);
// Slots per line (2 or 5) and bits per dot (1 or 2) of an ink-mode byte;
// 0 when the byte is unknown.
int32_t SlotsPerLineOf(uint8_t bInk);
int32_t BitsPerDotOf(uint8_t bInk);
