// The band driver: ink extent, per-band mode set-up and the raster path.
#include "filter/driver/band_driver.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/color/tone_table.h"
#include "filter/device/mode_word.h"
#include "filter/driver/band_jpeg.h"
#include "filter/driver/band_memory.h"
#include "filter/driver/callbacks.h"
#include "filter/driver/page_loop.h"
#include "filter/driver/raster_input.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/select.h"
#include "filter/output/band_output.h"
#include "filter/output/commands.h"
#include "src_header/qvfiletool.h"

namespace {

constexpr uint16_t kBandHasInk = 0x0001;

// The ink scans read white paper 64 bytes a step: the bytes of four blocks
// ANDed together are all 0xFF only when every byte of the step is (two
// steps at once over long white stretches).  A row
// part shorter than a step is read a word, then a byte at a time.
#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i LoadBlock(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Bit i set when byte i of the block is not white.
[[gnu::always_inline]] inline uint32_t InkBits(__m128i v) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1)))) ^ 0xFFFFu;
}
[[gnu::always_inline]] inline __m128i And64(const uint8_t* p) {
  return _mm_and_si128(_mm_and_si128(LoadBlock(p), LoadBlock(p + 16)),
                       _mm_and_si128(LoadBlock(p + 32), LoadBlock(p + 48)));
}
[[gnu::always_inline]] inline bool AllWhite64(const uint8_t* p) { return InkBits(And64(p)) == 0; }
[[gnu::always_inline]] inline bool AllWhite128(const uint8_t* p) {
  return InkBits(_mm_and_si128(And64(p), And64(p + 64))) == 0;
}
// First and last byte that is not white in a step known to have one.
size_t FirstInStep(const uint8_t* p) {
  for (size_t k = 0; k < 48; k += 16) {
    if (const uint32_t n = InkBits(LoadBlock(p + k)); n != 0) return k + static_cast<unsigned>(__builtin_ctz(n));
  }
  return 48 + static_cast<unsigned>(__builtin_ctz(InkBits(LoadBlock(p + 48)) | 0x10000u));
}
size_t LastInStep(const uint8_t* p) {
  for (size_t k = 48; k > 0; k -= 16) {
    if (const uint32_t n = InkBits(LoadBlock(p + k)); n != 0) return k + 31 - static_cast<unsigned>(__builtin_clz(n));
  }
  return 31 - static_cast<unsigned>(__builtin_clz(InkBits(LoadBlock(p)) | 1u));
}
#else
[[gnu::always_inline]] inline bool AllWhite64(const uint8_t* p) {
  uint64_t aw[8];
  std::memcpy(aw, p, sizeof aw);
  return (aw[0] & aw[1] & aw[2] & aw[3] & aw[4] & aw[5] & aw[6] & aw[7]) == ~uint64_t{0};
}
[[gnu::always_inline]] inline bool AllWhite128(const uint8_t* p) { return AllWhite64(p) && AllWhite64(p + 64); }
size_t FirstInStep(const uint8_t* p) {
  size_t i = 0;
  while (i < 63 && p[i] == 0xFF) ++i;
  return i;
}
size_t LastInStep(const uint8_t* p) {
  size_t i = 63;
  while (i > 0 && p[i] == 0xFF) --i;
  return i;
}
#endif

// Index of the first byte that is not 0xFF, or nBytes.
size_t FirstNonWhiteByte(const uint8_t* pBytes, size_t nBytes) {
  size_t i = 0;
  if (nBytes >= 64) {
    while (i + 128 <= nBytes && AllWhite128(pBytes + i)) i += 128;
    for (; i + 64 <= nBytes; i += 64) {
      if (!AllWhite64(pBytes + i)) return i + FirstInStep(pBytes + i);
    }
    // The last step ends at the row part's end; its bytes before i are
    // white already.
    i = nBytes - 64;
    return AllWhite64(pBytes + i) ? nBytes : i + FirstInStep(pBytes + i);
  }
  for (; i + 8 <= nBytes; i += 8) {
    uint64_t nWord;
    std::memcpy(&nWord, pBytes + i, sizeof(nWord));
    if (nWord != ~uint64_t{0}) break;
  }
  for (; i < nBytes; ++i) {
    if (pBytes[i] != 0xFF) return i;
  }
  return nBytes;
}

// Index of the last byte that is not 0xFF, or nBytes when all are white.
size_t LastNonWhiteByte(const uint8_t* pBytes, size_t nBytes) {
  size_t i = nBytes;
  if (nBytes >= 64) {
    while (i >= 128 && AllWhite128(pBytes + i - 128)) i -= 128;
    for (; i >= 64; i -= 64) {
      if (!AllWhite64(pBytes + i - 64)) return i - 64 + LastInStep(pBytes + i - 64);
    }
    // The first step starts at the row part's start; its bytes from i on
    // are white already.
    return AllWhite64(pBytes) ? nBytes : LastInStep(pBytes);
  }
  for (; i >= 8; i -= 8) {
    uint64_t nWord;
    std::memcpy(&nWord, pBytes + i - 8, sizeof(nWord));
    if (nWord != ~uint64_t{0}) break;
  }
  while (i > 0) {
    --i;
    if (pBytes[i] != 0xFF) return i;
  }
  return nBytes;
}

}  // namespace

int PageTailStart(const PrintContext* pCtx, const BandBuffer* pBand, HalftoneLineFn pfnLine) {
  const int nLines = pBand->nLines;
  if (pfnLine != DiffuseLine && pfnLine != DiffuseLineDouble) return nLines;
  if (pCtx->bReverse != 0 || int32_t{pCtx->nBandIndex} != int32_t{pCtx->nBandCount} - 1) return nLines;
  if (pBand->nFormat != kBandFormatRgb || pBand->pLine == nullptr ||
      pBand->nStride < pBand->nWidth * 3)
    return nLines;
  const int nLeft = pCtx->nInkLeft, nRight = pCtx->nInkRight;
  if (nLeft < 0 || nRight <= nLeft || nRight > pBand->nWidth) return nLines;
  const size_t nBytes = static_cast<size_t>(nRight - nLeft) * 3;
  int y = nLines;
  while (y > 0) {
    const uint8_t* pRow = pBand->pLine + static_cast<size_t>(y - 1) * static_cast<size_t>(pBand->nStride) +
                          static_cast<size_t>(nLeft) * 3;
    if (FirstNonWhiteByte(pRow, nBytes) < nBytes) break;
    --y;
  }
  return y;
}

// The scans look at every line but the last and every column but the last.
// The first inked column is the smallest first inked column of any line,
// so the lines are walked one after the other (in memory order) and each
// line only up to the best column found so far.
int FindInkLeft(PrintContext* pCtx, const BandBuffer* pBand) {
  const int nWidth = pBand->nWidth;
  int nBest = nWidth - 1;  // columns 0 .. nWidth - 2 are looked at
  for (int y = 0; y + 1 < pBand->nLines && nBest > 0; ++y) {
    const uint8_t* pRow = pBand->pData + static_cast<size_t>(y) * static_cast<size_t>(pBand->nStride);
    const size_t nBytes = static_cast<size_t>(nBest) * 3;
    const size_t nByte = FirstNonWhiteByte(pRow, nBytes);
    if (nByte < nBytes) nBest = static_cast<int>(nByte / 3);
  }
  if (nBest >= 0 && nBest < nWidth - 1) {
    pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags | kBandHasInk);
    return nBest;
  }
  pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags & ~kBandHasInk);
  return nWidth;
}

int FindInkRight(PrintContext* pCtx, const BandBuffer* pBand) {
  const int nWidth = pBand->nWidth < 2 ? 1 : pBand->nWidth;
  int nBest = -1;  // last inked column found so far
  for (int y = 0; y + 1 < pBand->nLines && nBest < nWidth - 2; ++y) {
    const uint8_t* pRow = pBand->pData + static_cast<size_t>(y) * static_cast<size_t>(pBand->nStride);
    const size_t nFrom = static_cast<size_t>(nBest + 1) * 3;
    const size_t nBytes = static_cast<size_t>(nWidth - 1) * 3 - nFrom;
    const size_t nByte = LastNonWhiteByte(pRow + nFrom, nBytes);
    if (nByte < nBytes) nBest = static_cast<int>((nFrom + nByte) / 3);
  }
  if (nBest >= 0) {
    pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags | kBandHasInk);
    return nBest + 1;
  }
  pCtx->wBandFlags = static_cast<uint16_t>(pCtx->wBandFlags & ~kBandHasInk);
  return 0;
}

void ClearHalftoneOut(PrintContext* pCtx) {
  if (pCtx->pHalftoneOut != nullptr) std::memset(pCtx->pHalftoneOut, 0, kHalftoneOutBytes);
}

int BandChunkLines(const PrintContext* pCtx) {
  if (pCtx->bReverse != 0) return 1;
  return IsChunk4Mode(ModeLow(pCtx->wPrintMode)) ? 4 : 16;
}

void BandModeSetup(PrintContext* pCtx, BandBuffer* pBand) {
  const uint16_t wMode12 = ModeLow(pCtx->wPrintMode);
  const bool bPlainLike = pCtx->nMediaState == 0 || pCtx->nMediaState == 12;
  uint8_t nScreen = pCtx->nHalfTone == 1 ? 1 : 2;
  if (Is1200Class(pCtx->wPrintMode) || IsMonoViaColor(pCtx->wPrintMode) || pCtx->nMediaState == 8 ||
      (bPlainLike && pCtx->bSlowDrying == 1) || (bPlainLike && pCtx->nPageSetMode != 0)) {
    nScreen = 2;
  }
  pCtx->nScreenMode = nScreen;
  pCtx->wPrintMode = static_cast<uint16_t>(pCtx->wPrintMode & ~kModeTwoBits);
  if (nScreen == 2 && !IsClass150(pCtx->wPrintMode)) {
    pCtx->wPrintMode = static_cast<uint16_t>(pCtx->wPrintMode | kModeTwoBits);
  }
  SendInkMode(pCtx);
  // After the page's first dot the routine and the error rows stay.
  if (pCtx->wPageDots != 0) return;
  SelectHalftone(pCtx);
  if (nScreen == 2) InitErrorRows(pCtx, pBand->nWidth * OutputDotsFactor(wMode12));
}

int WalkBandChunks(PrintContext* pCtx, BandBuffer* pBand, HalftoneLineFn pfnLine,
                   EmitBandFn pfnEmit) {
  const bool bInk = (pCtx->wBandFlags & kBandHasInk) != 0;
  const int nLines = pBand->nLines;
  int nChunk = BandChunkLines(pCtx);
  ClearHalftoneOut(pCtx);
  // White paper at the end of the page is not diffused: its lines make no
  // dot, and the error rows it would change are read by no later line (the
  // next page seeds them afresh); what lasts beyond the page moves on.
  const int nTail = bInk ? PageTailStart(pCtx, pBand, pfnLine) : nLines;
  for (int nRow = 0; nRow < nLines; nRow += nChunk) {
    if (TerminateRequested()) return 2;
    if (nChunk > nLines - nRow) nChunk = nLines - nRow;
    const int nFirst = pCtx->bReverse != 0 ? nLines - nRow - 1 : nRow;
    int nDots = 0;
    if (bInk && pfnLine != nullptr) {
      const int nColumns = pCtx->nInkRight - pCtx->nInkLeft;
      nDots = nFirst >= nTail ? DiffuseBlankLines(pCtx, nFirst, pBand, nChunk, pCtx->nInkLeft,
                                                  nColumns, pfnLine == DiffuseLineDouble)
                              : pfnLine(pCtx, nFirst, pBand->nWidth, pBand, nChunk,
                                        pCtx->nInkLeft, nColumns);
    }
    if (pfnEmit(pCtx, nChunk, pBand, nDots) != 0) return 1;
    pCtx->nBandCallState = 0;
    if (nDots != 0) {
      pCtx->wPageDots = static_cast<uint16_t>(pCtx->wPageDots | nDots);
      if (pCtx->nScreenMode == 1 && !Is1200Class(pCtx->wPrintMode)) ClearHalftoneOut(pCtx);
    }
  }
  if (int32_t{pCtx->nBandIndex} == int32_t{pCtx->nBandCount} - 1) {
    pCtx->nBandCallState = 2;
    const int nFlush = pfnEmit(pCtx, 0, pBand, 1);
    pCtx->nBandCallState = 1;
    if (nFlush != 0) return 1;
  }
  return 0;
}

int SendBandRaster(PrintContext* pCtx, BandBuffer* pBand) {
  if (pCtx->nBandIndex == 0) {
    ResetBandOutput(pCtx);
    pCtx->wPageDots = 0;
  }
  if ((pCtx->wBandFlags & kBandHasInk) != 0) ClearHalftoneOut(pCtx);
  BandModeSetup(pCtx, pBand);
  UpdateColorTables(pCtx);
  const int nStatus = WalkBandChunks(pCtx, pBand, pCtx->pfnHalftoneLine, EmitBand);
  if (nStatus == 1) {
    std::fprintf(stderr, "%s%s", "ERROR: ",
                 "Raster data does not fit the print buffer; the page is stopped.\n");
    MarkJobFailed();
    return 1;
  }
  if (nStatus != 0) return 0;  // termination: the page loop shuts down
  pCtx->wBandFlags = 0;
  if (pCtx->wPageDots == 0) pCtx->nLutVariant = 0;
  return 0;
}

int16_t MSendBandData_INK(JobInfo* /*pJob*/, PageInfo* pPage) {
  if (InitGrayMemory(pPage, pBandData) == 0) {
    std::fprintf(stderr, "DEBUG:   MSendBandData_INK() InitGrayMemory\n");
    ReportError(9, nullptr);
    MarkJobFailed();
    return 1;
  }
  UpdateBandCounters(pPage);
  PrintContext* pCtx = pPage->pContext;
  BandBuffer* pBand = pPage->pBand;
  if (pBand->nFormat == kBandFormatRgb) {
    pCtx->nInkLeft = static_cast<int16_t>(FindInkLeft(pCtx, pBand));
    if ((pCtx->wBandFlags & kBandHasInk) != 0) {
      pCtx->nInkRight = static_cast<int16_t>(FindInkRight(pCtx, pBand));
    }
  }
  const int nStatus = pCtx->bJpeg == 1 ? SendBandJpeg(pCtx, pBand) : SendBandRaster(pCtx, pBand);
  ReleaseGrayMemory();
  return static_cast<int16_t>(nStatus != 0 ? 1 : 0);
}
