// The filter's job record: input stream, paths, the settings' inner and
// numerical values, page geometry in points and the raster size.
#pragma once

#include <cstdint>
#include <cstdio>

struct JobInfo {
  FILE* pInput;
  const char* pszPaperInfoPath;
  const char* pszRcPath;
  char szPrinterName[32];
  int16_t nMedia;
  int16_t nResolution;
  int16_t nBiDir;
  int16_t nMirror;
  int16_t bBorderless;
  int16_t nPaperSize;
  int16_t nPaperWidthPt;
  int16_t nPaperHeightPt;
  int16_t nImageWidth;
  int16_t nImageHeight;
  int16_t nPrintHeightPt;
  int16_t nPrintWidthPt;
  int16_t nMarginV;
  int16_t nMarginH;
  int32_t nBytesPerLine;
  int16_t nPaperThick;
  int16_t nCopies;
  int16_t nMono;
  int16_t nCollate;
  int16_t nDocument;
  int16_t nColorMatch;
  int16_t nHalfTone;
  int16_t nColorEnhance;
  int16_t nSlowDrying;
  int16_t nBrightness;
  int16_t nContrast;
  int16_t nRedKey;
  int16_t nGreenKey;
  int16_t nBlueKey;
};
