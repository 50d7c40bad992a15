// Start of rasterfilter: command line, settings, paper, geometry.
#pragma once

#include <cstdint>

#include "filter/device/job_info.h"
#include "filter/device/mode_word.h"
#include "filter/device/print_context.h"
#include "filter/output/band_output.h"
#include "src_header/qvfiletool.h"

int FilterMain(int argc, char** argv);
int ParseCommandLine(int argc, char** argv, JobInfo* pJob);
int LoadJobSettings(JobInfo* pJob);
int SetJobParameters(RcInfo* pRcInfo, JobInfo* pJob);
int GetPaperInfo(const char* pszPath, JobInfo* pJob, RcInfo* pRcInfo);

// Whether a paper of nWidth600 pixels at 600 dpi fits every fixed work area
// of the filter in the given print mode (low 12 bits of the mode word, and
// whether the mode prints two bits per dot).
//
// A plane line of the mode takes ceil(raster width / 8) x m bytes (m = 2, 3
// or 4 in the modes that repeat dots, doubled with two bits per dot).  It
// must fit the halftone output stride (1544, 3088 in the wide 1200-dpi
// modes), the line-code and scratch areas (6176 bytes, a coded record being
// at most length + ceil(length / 7) + 3 bytes) and the 4096-byte mirror
// area; and one block of the tallest pass mode, 94 nozzle rows of four coded
// records and one empty slot (slot 3 always holds "Z"), must fit a plane
// buffer (586815 bytes, 1173535 in the 1200-dpi classes).
constexpr bool PaperWidthFitsMode(int32_t nWidth600, uint16_t wMode, bool bTwoBits) {
  const int32_t nClass = ModeClassNumber(wMode);
  const int32_t nPixels = nClass == 1 ? nWidth600 / 4 : (nClass == 2 ? nWidth600 / 2 : nWidth600);
  const bool bWide = IsWideMode(wMode);
  int32_t nMult = PlaneLineFactor(wMode);
  if (bTwoBits) nMult *= 2;
  const int32_t nLineBytes = (nPixels + 7) / 8 * nMult;
  const int32_t nRecord = nLineBytes + (nLineBytes + 6) / 7 + 3;
  const int32_t nStride = bWide ? 2 * kHalftonePlaneStride : kHalftonePlaneStride;
  const int64_t nPlane = bWide ? kPlaneBufferBytes1200 : kPlaneBufferBytes;
  constexpr int64_t kTallestBlock = 94;
  return nLineBytes <= nStride && nRecord <= kLineCodeBufBytes && nLineBytes <= kScratchLineBytes &&
         nLineBytes <= kMirrorAreaBytes && kTallestBlock * (4 * int64_t{nRecord} + 1) <= nPlane;
}

constexpr bool PaperWidthFitsAllModes(int32_t nWidth600) {
  // Every mode word that the tables know; the 150-dpi class never prints two
  // bits per dot, every other class may.
  for (uint16_t w : kTableModes) {
    if (!PaperWidthFitsMode(nWidth600, w, false)) return false;
    if (!IsClass150(w) && !PaperWidthFitsMode(nWidth600, w, true)) return false;
  }
  return true;
}

// The widest paper (600-dpi pixels) that fits every mode.  The binding case
// is 300 dpi with two bits per dot (1360-byte plane lines), which gives 5441.
// Fitting is monotonic in the width, so a binary search finds the bound.
constexpr int32_t MaxPaperWidth600() {
  int32_t nLow = 0;        // fits
  int32_t nHigh = 32768;   // does not fit
  while (nHigh - nLow > 1) {
    const int32_t nMid = (nLow + nHigh) / 2;
    if (PaperWidthFitsAllModes(nMid)) {
      nLow = nMid;
    } else {
      nHigh = nMid;
    }
  }
  return nLow;
}

constexpr int32_t kMaxPaperWidth600 = MaxPaperWidth600();
static_assert(kMaxPaperWidth600 == 5441);
// Every raster size must fit the 16-bit geometry fields.
constexpr int32_t kMaxPaperHeight600 = 32767;
