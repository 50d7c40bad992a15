// Band assembly: halftoned lines spread over the print passes, coded, and
// written as raster blocks with paper feeds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/device/print_context.h"
#include "filter/output/pass_mode.h"

struct BandBuffer;

constexpr int kMirrorAreaBytes = 4096;

// Fixed bytes of the raster stream.
constexpr uint8_t kEmptySlot = 0x5A;  // "Z"
constexpr uint8_t kRecordStart = 0x47; // "G"
constexpr uint8_t kBlockHeader[5] = {0x69, 0x76, 0x54, 0x32, 0x01};
// A buffer of this many bytes or fewer that holds only empty slots is not sent.
constexpr int kBlankBlockBytes = 470;

struct BandEmitState {
  uint16_t wMode;
  uint8_t nMethod;
  uint8_t bMirror;
  uint8_t* pCodeBuf;
  uint8_t* pScratch;
  int bInk;
  uint8_t abMirror[kMirrorAreaBytes];
  const uint8_t* pLine;
  int32_t nLineBytes;
  int32_t nPlaneStride;
  const PassModeRow* pRow;
  int32_t nSubPhase;
  bool bOverflow;   // a plane buffer would have overflowed: the page is stopped

  // Beyond the device's own record.
  bool bBadInput;         // geometry or table inconsistent with the work areas
  bool bKOnly;            // black-only job: two-slot lines, black plane only
  uint8_t nSlotsPerLine;  // 2 (black only) or 5
  int32_t nLinesLeft;     // halftone lines of the output area not yet passed
};

// Processes one chunk of nLines halftoned lines (0 with the flush state).
// Returns 0, or 1 when a plane buffer would overflow (the page must stop).
int EmitBand(PrintContext* pCtx, int nLines, const BandBuffer* pBand, int bInk);
void SetupBandEmit(PrintContext* pCtx, const BandBuffer* pBand, int bInk, BandEmitState* pState);
void SelectPassMode(PrintContext* pCtx, BandEmitState* pState);
void EmitBlock(PrintContext* pCtx, BandEmitState* pState);
void FlushEnvelopeBlocks(PrintContext* pCtx, BandEmitState* pState);
// Writes the masked copy of a sub-line (2400 and 6000 dpi classes) into the
// scratch line.
void MaskSubLine(PrintContext* pCtx, BandEmitState* pState, const uint8_t* pLine, int nLength);

// Line routines of the pass modes: one raster line into the plane buffers.
void EmitSinglePassLine(PrintContext* pCtx, BandEmitState* pState);
void EmitMultiPassLine(PrintContext* pCtx, BandEmitState* pState);

// Plane-buffer helpers.  AppendBytes stores nothing and returns false when
// the bytes would not fit the buffer's storage.
bool AppendBytes(PlaneBuffer* pBuffer, const uint8_t* pBytes, size_t nCount);
void ResetPlaneBuffer(PlaneBuffer* pBuffer);
bool BlockHasData(const PlaneBuffer* pBuffer);
bool LineHasInk(const uint8_t* pLine, int nLength);
void SendBlankSlots(PrintContext* pCtx, BandEmitState* pState, int nCount);
// A block did not fit its plane buffer: the page stops (debug builds assert).
void NotePlaneBufferOverflow(BandEmitState* pState);

// Band-output state at a page start: counters, phases and every plane buffer.
void ResetBandOutput(PrintContext* pCtx);

// Debug builds stop at a table fault (a plane buffer that would overflow);
// release builds stop the page with an error status.
#ifndef NDEBUG
constexpr bool kAssertOnTableFault = true;
#else
constexpr bool kAssertOnTableFault = false;
#endif
