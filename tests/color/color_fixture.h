// A job context for the colour tests: calloc'd like the driver's, with its
// own tone tables, curve work area and colour-file buffer.
#pragma once

#include <cstdlib>

#include "filter/device/halftone_state.h"
#include "filter/device/print_context.h"

struct ColorJob {
  PrintContext* pCtx = nullptr;
  HalftoneState* pHalftone = nullptr;

  ColorJob() {
    pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
    pHalftone = static_cast<HalftoneState*>(std::calloc(1, sizeof(HalftoneState)));
    pCtx->pToneTable = static_cast<uint8_t*>(std::calloc(1, 1792));
    pCtx->pCurveBuffer = static_cast<uint8_t*>(std::calloc(1, kCurveBufferBytes));
    pCtx->pColorFileBuffer = static_cast<uint8_t*>(std::calloc(1, kColorFileBufferBytes));
    pCtx->pHalftone = pHalftone;
    pCtx->nColorMode = 2;
    pCtx->wPrintMode = 0x300;  // 600 dpi class
    pCtx->nScreenMode = 2;
    pCtx->bColorMatchOn = 1;
    pCtx->nColorMatch = 2;
    pCtx->bNatural = 1;
  }
  ~ColorJob() {
    std::free(pCtx->pToneTable);
    std::free(pCtx->pCurveBuffer);
    std::free(pCtx->pColorFileBuffer);
    std::free(pCtx);
    std::free(pHalftone);
  }
  ColorJob(const ColorJob&) = delete;
  ColorJob& operator=(const ColorJob&) = delete;

  // Points the working-curve fields at the curve work area.
  void UseCurveBuffer() {
    pCtx->pInkCurve = reinterpret_cast<int16_t*>(pCtx->pCurveBuffer);
    pCtx->pInkCorrection = reinterpret_cast<int16_t*>(pCtx->pCurveBuffer + 8192);
    pCtx->pGrayCurve = reinterpret_cast<int16_t*>(pCtx->pCurveBuffer + 16384);
  }
};
