// Band assembly: halftoned lines spread over the print passes, coded, and
// written as raster blocks with paper feeds.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"
#include "filter/output/pass_mode.h"

struct BandBuffer;

constexpr int kMirrorAreaBytes = 4096;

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
};

// Processes one chunk of nLines halftoned lines (0 with the flush state).
// Returns 0, or 1 when a plane buffer would overflow (the page must stop).
int EmitBand(PrintContext* pCtx, int nLines, const BandBuffer* pBand, int bInk);
void ResetPlaneBuffer(PlaneBuffer* pBuffer);
// Band-output state at a page start: counters, phases and every plane buffer.
void ResetBandOutput(PrintContext* pCtx);
