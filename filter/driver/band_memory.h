// The band descriptor's refresh, the band counters, the per-job work memory
// of the stages and the per-band work block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/device/print_context.h"

// Per-band block: line-code buffer, scratch line, halftone output area.
constexpr size_t kLineCodeOffset = 0;
constexpr size_t kScratchLineOffset = kLineCodeBufBytes;
constexpr size_t kHalftoneOutOffset = kLineCodeBufBytes + kScratchLineBytes;
static_assert(kHalftoneOutOffset == 12352 && kGrayMemoryBytes == 111168);

constexpr int32_t kToneTableBytes = 1792;
// Areas of the stage block start on this boundary: the plane areas are an
// odd number of bytes, and the records after them hold 16-bit values and
// pointers.
constexpr size_t kStageAlign = 64;

// Layout of the stage block for n plane buffers of a job whose printable
// width gives nLineWidth output dots.
struct StageLayout {
  size_t nPlaneBytes;      // storage of one plane buffer
  size_t nPlaneStep;       // distance between plane areas
  size_t nToneOffset;
  size_t nHalftoneOffset;
  size_t nErrorOffset;     // four rows of nErrorRowBytes
  size_t nErrorRowStep;
  size_t nErrorRowBytes;
  size_t nCurveOffset;
  size_t nTotal;
};
StageLayout ComputeStageLayout(uint16_t wPrintMode, int nPlanes, int32_t nPrintWidthDots,
                               int32_t nDpi);

void UpdateBandCounters(PageInfo* pPage);
// 1 on success, 0 when the block cannot be allocated.
int InitGrayMemory(PageInfo* pPage, uint8_t* pBand);
void ReleaseGrayMemory();
// 0 on success; 1 for an unknown family ("Unknown printer model."); 9 after
// reporting the memory error when a block cannot be allocated.
int AllocBandWorkMemory(int nFamily, PageInfo* pPage);
void FreeBandWorkMemory();
