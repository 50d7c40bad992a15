// A small job for the halftone routines: a cleared context with its own
// error rows, output area and colour tables simple enough that a pixel's
// ink amounts are known exactly.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filter/color/color_types.h"
#include "filter/device/band_buffer.h"
#include "filter/device/print_context.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/select.h"

// A well-mixed hash of n, for the pixels of made-up pages.
inline uint32_t Hash(uint32_t n) {
  n ^= n >> 16;
  n *= 0x7feb352du;
  n ^= n >> 15;
  n *= 0x846ca68bu;
  return n ^ (n >> 16);
}

// Makes the context's lookup table a copy (in aLut) whose white node
// carries ink, as a colour-matching file may say: converted white then
// differs from the inkless white the line routines start from.
inline void UseInkedWhiteTable(PrintContext* pCtx, std::vector<uint16_t>& aLut) {
  aLut.assign(pCtx->pColorLut, pCtx->pColorLut + kLutValues);
  const size_t nWhite = static_cast<size_t>(((16 * 17 + 16) * 17 + 16) * 4);
  aLut[nWhite] = 40;
  aLut[nWhite + 3] = 25;
  pCtx->pColorLut = aLut.data();
}

// Ink amounts of a test case.
struct InkCase {
  uint16_t nC, nM, nY, nK;
};

struct HalftoneRig {
  PrintContext* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  HalftoneState state{};
  std::vector<int16_t> aRow[4];
  std::vector<uint8_t> aOut = std::vector<uint8_t>(kHalftoneOutBytes, 0);
  std::vector<uint8_t> aTone = std::vector<uint8_t>(kToneTableBytes, 0);
  std::vector<uint16_t> aLut = std::vector<uint16_t>(kLutValues, 0);
  std::vector<int16_t> aInkCurve = std::vector<int16_t>(4 * 1024, 0);
  std::vector<int16_t> aCorrection = std::vector<int16_t>(4 * 1024, 0);
  std::vector<int16_t> aGray = std::vector<int16_t>(256, 0);
  std::vector<uint8_t> aPixels;
  BandBuffer band{};

  HalftoneRig(const HalftoneRig&) = delete;
  HalftoneRig& operator=(const HalftoneRig&) = delete;
  ~HalftoneRig() { std::free(pCtx); }

  // A job of the given print mode and screening on a band of nWidth x
  // nLines white pixels; nPrintPixels is the printable width in pixels that
  // sizes the error rows (the band width when 0).
  HalftoneRig(uint16_t wPrintMode, uint8_t nScreenMode, int nWidth, int nLines,
              int16_t nMediaState = 0, int16_t nPaperSize = 9, int nPrintPixels = 0) {
    PrintContext& ctx = *pCtx;
    ctx.wPrintMode = wPrintMode;
    ctx.nScreenMode = nScreenMode;
    ctx.nColorMode = (wPrintMode & 0x1000) ? 1 : 2;
    ctx.nMediaState = nMediaState;
    ctx.nPaperSize = nPaperSize;
    const int nClass = (wPrintMode >> 8) & 0xF;
    ctx.nDpi = static_cast<int16_t>(nClass == 1 ? 150 : nClass == 2 ? 300 : 600);
    ctx.nPrintWidthDots = (nPrintPixels > 0 ? nPrintPixels : nWidth) * 600 / ctx.nDpi;
    ctx.nBandCount = 1;
    ctx.nBandLines = static_cast<int16_t>(nLines);
    ctx.nLastBandLines = static_cast<uint16_t>(nLines);
    ctx.pHalftone = &state;
    ctx.pHalftoneOut = aOut.data();

    for (int t = 0; t < kToneTableBytes; ++t) aTone[static_cast<size_t>(t)] = static_cast<uint8_t>(t & 255);
    ctx.pToneTable = aTone.data();
    ctx.pColorLut = aLut.data();
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 1024; ++i) aInkCurve[static_cast<size_t>(k * 1024 + i)] = static_cast<int16_t>(i);
    for (int i = 0; i < 256; ++i) aGray[static_cast<size_t>(i)] = static_cast<int16_t>(i * 4);
    ctx.pInkCurve = aInkCurve.data();
    ctx.pInkCorrection = aCorrection.data();
    ctx.pGrayCurve = aGray.data();
    ctx.nInkLimit = 4092;

    SelectHalftone(pCtx);
    const size_t nEntries = static_cast<size_t>(ErrorRowEntries(pCtx));
    for (auto& row : aRow) row.assign(nEntries, 0);
    ctx.pErrorC = aRow[0].data();
    ctx.pErrorM = aRow[1].data();
    ctx.pErrorY = aRow[2].data();
    ctx.pErrorK = aRow[3].data();

    aPixels.assign(static_cast<size_t>(nWidth) * nLines * 3, 255);
    band.nWidth = nWidth;
    band.nLines = nLines;
    band.nPixels = nWidth * nLines;
    band.pData = band.pLine = aPixels.data();
    band.nStride = nWidth * 3;
    band.nFormat = kBandFormatRgb;
    if (nScreenMode != 1) InitErrorRows(pCtx, nWidth * ctx.nDotRepeat);
  }

  // Every colour-table node gives these ink amounts (so does every pixel
  // that gets converted, white included).
  void SetLutInk(uint16_t nC, uint16_t nM, uint16_t nY, uint16_t nK) {
    for (size_t i = 0; i < aLut.size(); i += 4) {
      aLut[i] = nC;
      aLut[i + 1] = nM;
      aLut[i + 2] = nY;
      aLut[i + 3] = nK;
    }
  }

  void Fill(uint8_t r, uint8_t g, uint8_t b) {
    for (size_t i = 0; i < aPixels.size(); i += 3) {
      aPixels[i] = r;
      aPixels[i + 1] = g;
      aPixels[i + 2] = b;
    }
  }

  void SetPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &aPixels[static_cast<size_t>((y * band.nWidth + x) * 3)];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }

  int Run(int nFirstLine, int nLines, int nFirstColumn = 0, int nColumns = -1) {
    return pCtx->pfnHalftoneLine(pCtx, nFirstLine, band.nWidth, &band, nLines, nFirstColumn,
                                 nColumns < 0 ? band.nWidth - nFirstColumn : nColumns);
  }

  // Plane byte of an output line: plane 0 C, 1 M, 2 Y, 3 K.
  uint8_t Byte(int nLine, int nPlane, int nByte) const {
    return aOut[static_cast<size_t>((nLine * 4 + nPlane) * pCtx->nPlaneStride + nByte)];
  }

  // Dot value at dot position x of an output line.
  int Dot(int nLine, int nPlane, int x) const {
    const int d = pCtx->nDotsPerByte, b = pCtx->nBitsPerDot;
    const int nShift = 8 - b * (x % d + 1);
    return (Byte(nLine, nPlane, x / d) >> nShift) & ((1 << b) - 1);
  }
};
