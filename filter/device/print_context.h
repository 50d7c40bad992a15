// The records that carry one job: the page information handed to every
// device callback, the page layout, and the device context shared by every
// stage of the filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/device/halftone_state.h"
#include "filter/jpeg/jpeg_encoder.h"

struct BandBuffer;
struct PrintContext;

// Halftone line routine: context, first band line, band width, band, line
// count, first column, column count -> non-zero when a dot was set.
using HalftoneLineFn = int (*)(PrintContext* pCtx, int nFirstLine, int nBandWidth,
                               const BandBuffer* pBand, int nLines, int nFirstColumn,
                               int nColumns);
// Pixel routine of error diffusion: one output dot for every plane.
using PixelRoutineFn = void (*)(HalftoneState* pState);

// Sizes of the work areas; the raster width is checked against them when
// the paper is looked up, so no stage can overrun them.
constexpr int kLineCodeBufBytes = 6176;
constexpr int kScratchLineBytes = 6176;
constexpr int kHalftonePlaneStride = 1544;     // bytes per plane line (3088 in the wide modes)
constexpr int kHalftoneOutBytes = 98816;       // 16 output lines of 4 x 1544 bytes
constexpr int kGrayMemoryBytes = kLineCodeBufBytes + kScratchLineBytes + kHalftoneOutBytes;  // 111168
constexpr int kPlaneBufferBytes = 586815;
constexpr int kPlaneBufferBytes1200 = 1173535;
constexpr int kMaxPlaneBuffers = 40;
constexpr int kColorFileBufferBytes = 43912;
constexpr int kCurveBufferBytes = 18432;
constexpr int kPageBufferBytes = 1760701;

// dwOutputFlags
constexpr uint32_t kOutputMirror = 0x1;
constexpr uint32_t kOutputReverse = 0x2;

// nPageBufFlags
constexpr uint8_t kPageBufOn = 0x01;
constexpr uint8_t kPageBufCollecting = 0x02;
constexpr uint8_t kPageBufFirstPending = 0x04;
constexpr uint8_t kPageBufJobEnd = 0x08;

struct PageLayout {
  int16_t nMarginV;
  int16_t nMarginH;
  int16_t nPaperHeight120;
  int16_t nPaperWidth120;
  int16_t nUnitX;
  int16_t nUnitY;
  int16_t nPrintWidthPt;
  int16_t nPrintHeightPt;
  int16_t nPaperCode;
  uint16_t wToneBC;
  uint16_t wToneRG;
  uint16_t wToneB;
  int16_t nResolutionCode;
  int16_t nMediaCode;
  uint16_t wPaperFlags;
  uint16_t wPrintFlags;
};

struct PageInfo {
  int16_t nResolutionCode;
  int16_t nPaperWidth120;
  int16_t nPaperHeight120;
  int16_t nImageWidth;
  int16_t nBandCount;
  int16_t nLastBandLines;
  int16_t nBandLines;
  uint16_t nBandIndex;
  int16_t nBytesPerLine16;
  int16_t nInputFormat;
  int16_t nLineWidth;
  uint8_t* pBandData;
  uint8_t* pGrayMemory;
  uint8_t* pLineWork;
  int16_t bColor;
  PrintContext* pContext;
  BandBuffer* pBand;
  PageLayout* pLayout;
  int16_t nJpegMode;
};

// One print pass's coded-line buffer.
struct PlaneBuffer {
  uint16_t nSlots;      // slots accounted for so far, stored or skipped
  uint8_t* pStart;      // start of the storage
  uint8_t* pWrite;      // end of the stored entries
  uint16_t nSkipSlots;  // empty slots at the top counted while nothing was stored
  uint8_t* pEnd;        // end of the storage (appends never pass it)
};

struct PrintContext {
  int16_t nJobStarted;
  int16_t nPaperSize;
  int16_t nPaperWidthMm10;
  int16_t nPageModeCode;
  int16_t nColorMode;          // 2 colour, 1 monochrome
  int16_t nPaperThickClass;
  int16_t nMediaState;
  int16_t nBrightness;
  int16_t nContrast;
  int16_t nRedKey;
  int16_t nGreenKey;
  int16_t nBlueKey;
  uint32_t dwOutputFlags;
  uint8_t nColorMatch;         // 1 Vivid, 2 Natural, 3 None
  uint8_t nHalfTone;           // 1 Dither, 2 Diffusion
  uint8_t nCompression;        // 2
  int32_t bBiDir;
  int32_t bBiDirMedia;
  uint16_t wPrintMode;
  uint8_t nResolutionIndex;
  int32_t bColorMatchOn;
  int32_t bNatural;
  float fJpegQuality;
  int16_t nJpegLumaSampling;
  int16_t nJpegChromaAverage;
  uint16_t wEdgeOption;
  uint8_t bBorderless;
  uint8_t nEdgeMode;
  int32_t bSlowDrying;
  int32_t nOriginX;
  int32_t nOriginY;
  int32_t nPrintWidthDots;
  int32_t nPrintHeightDots;
  int32_t nPaperWidthDots;
  int32_t nPaperHeightDots;
  uint8_t bSwapAxes;
  uint16_t nBandCount;
  uint16_t nBandIndex;
  int16_t nBandLines;
  uint16_t nLastBandLines;
  uint8_t* pLineCodeBuf;
  HalftoneState* pHalftone;
  int16_t* pErrorC;
  int16_t* pErrorM;
  int16_t* pErrorY;
  int16_t* pErrorK;
  uint16_t wPageDots;
  int16_t nInkLeft;
  int16_t nInkRight;
  uint8_t* pHalftoneOut;
  uint8_t* pToneTable;
  const uint16_t* pColorLut;
  uint16_t wBandFlags;
  uint8_t nLutVariant;
  uint8_t nLutVariantLoaded;
  uint8_t nScreenMode;         // 1 dither, 2 error diffusion
  int32_t nFeedPos;
  PlaneBuffer aPlaneBuffer[kMaxPlaneBuffers];
  uint8_t nPhase;
  int16_t nPhaseLine;
  int16_t nBandCallState;      // 1 first call of the page, 0 later, 2 end-of-page flush
  uint8_t* pScratchLine;
  uint8_t nLastInkMode;
  uint8_t* pCurveBuffer;
  const uint16_t* pCurveSet;
  uint16_t* pLutBuffer;
  int16_t* pInkCurve;
  int16_t* pInkCorrection;
  int16_t* pGrayCurve;
  int16_t nInkLimit;
  int16_t nDarkness;
  int16_t nDpi;
  PixelRoutineFn pfnPixelForward;
  PixelRoutineFn pfnPixelBackward;
  int32_t nBitsPerDot;
  int32_t nDotRepeat;
  int32_t nDotsPerByte;
  int32_t nLineCount;
  int32_t nLutId;
  int32_t nCurveId;
  uint8_t* pColorFileBuffer;
  int32_t nPlaneStride;
  HalftoneLineFn pfnHalftoneLine;
  int32_t nPageBufInhibit;
  uint8_t* pPageBuffer;
  uint8_t* pPageBufferPos;
  uint8_t nPageBufFlags;
  int32_t nPageBufStartPos;
  int32_t anPageBufSpare[2];   // cleared with nPageBufStartPos
  uint8_t nSubLineCount;
  uint8_t bJpeg;
  uint8_t* pJpegLines;
  uint8_t abJpegSampling[8];
  ::JpegResult JpegResult;
  JpegEncoder* pJpegEncoder;
  ::JpegParams JpegParams;
  uint8_t abJpegApp0[18];       // the JFIF application segment written after SOI
  int32_t bReverse;
  uint8_t nPageSetMode;

  // Fields of this implementation beyond the device's own record.
  size_t nPageBufCapacity;     // bytes allocated at pPageBuffer (the buffer grows when a tail needs more)
  const char* pszColorDir;     // folder of the model's colour-matching files, ending in '/'; null = none
};
