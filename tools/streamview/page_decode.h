// Decoding a page as the printer prints it: line records decoded, slots
// given to their planes, every block's nozzle rows placed on the paper by
// the feeds, masked sub-lines joined, and the dots composed into a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/streamview/stream_reader.h"

// Results of DecodeLineRecord.
enum LineCodeStatus : int {
  kLineOk = 0,
  kLineZeroControl = 1,   // a control byte 00 (a group that covers nothing)
  kLineOverrun = 2,       // literals run past the end of the record
  kLineTooLong = 3,       // the line would not fit the output
  kLineEmpty = 4,         // a record without any coded byte
};

// Decodes the coded bytes of one line record (without its "G" and length).
// pOut may be null to measure only; *pnDecoded receives the line length
// (up to the point of failure).  Never writes beyond nOutCapacity bytes.
int DecodeLineRecord(std::span<const uint8_t> spanCode, uint8_t* pOut, size_t nOutCapacity,
                     size_t* pnDecoded);

// Longest plane line we accept: twice the widest line the filter can make.
constexpr size_t kMaxLineBytes = 2 * 3088;

struct DecodeOptions {
  int32_t nWidth;     // raster pixels across; 0 = from the line length
  int32_t nHeight;    // raster pixel lines; 0 = down to the last inked line
  bool bCheckOnly;    // run the checks only: no dot grids, no picture
};

enum PlaneIndex : int { kPlaneC = 0, kPlaneM = 1, kPlaneY = 2, kPlaneK = 3, kPlaneCount = 4 };

struct DecodedPage {
  bool bJpeg;
  int32_t nVerticalDpi;     // raster lines per inch on paper
  int32_t nSubLines;        // raster lines per halftone line: 1, 2 (2400) or 5 (6000)
  int32_t nBitsPerDot;      // 1 or 2
  int32_t nLineBytes;       // bytes of one plane line
  int32_t nDotsPerLine;     // dots across one plane line
  int32_t nDotLines;        // halftone lines: rows of the dot grids
  int32_t nDotsPerPixel;    // dots across per raster pixel
  int32_t nLinesPerPixel;   // halftone lines per raster pixel line
  int64_t nFirstLine;       // first raster line that carries a record, -1 none
  int64_t nLastLine;        // last raster line that carries a record, -1 none
  uint32_t nRecords;        // line records placed on the page
  // Dot grids: nDotLines rows of nLineBytes bytes, dots packed from the
  // most significant bit, in the order C, M, Y, K.  Null in JPEG pages.
  uint8_t* apPlanes[kPlaneCount];
  int32_t nWidth;           // picture at the raster's pixel grid
  int32_t nHeight;
  uint8_t* pRgb;            // nWidth × nHeight pixels of R, G, B; null when checking only
};

// Decodes page nPage.  Faults found on the way go to pIssues (may be
// null).  Returns kStreamOk, kStreamNoSuchPage, kStreamNoMemory,
// kStreamTooLarge or kStreamBadData; *pOut must be freed in every case.
int DecodePage(const ParsedStream& stream, size_t nPage, const DecodeOptions& options,
               DecodedPage* pOut, IssueList* pIssues);
void FreeDecodedPage(DecodedPage* pPage);

// Dot value (0 none, 1..3 small, middle, large; 1 for a 1-bit dot) of
// plane nPlane at dot x of halftone line y; 0 outside the grid.
uint8_t DotAt(const DecodedPage& page, int nPlane, int32_t x, int32_t y);

// Composes the planes selected by nPlaneMask (bit 1 << plane) on white,
// either at the pixel grid or one picture pixel per dot (bDots).  The
// caller frees *ppRgb with std::free.
int ComposeImage(const DecodedPage& page, bool bDots, uint8_t nPlaneMask, uint8_t** ppRgb,
                 int32_t* pnWidth, int32_t* pnHeight);

// The whole check: copies the reader's complaints (stream.issues) into
// pIssues, then decodes every page for its checks and appends what it
// finds, so pIssues alone holds everything.  Returns kStreamOk or the
// first hard failure.
int CheckStream(const ParsedStream& stream, IssueList* pIssues);
