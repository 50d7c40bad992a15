// RGB pixel to four ink amounts.
#pragma once

#include "filter/color/color_types.h"
#include "filter/device/print_context.h"

// 17 blocks by blue fraction, each 17 x 17 entries by green then red
// fraction; each entry a divisor W0 and eight corner weights.
extern const uint16_t TetraWeights[17 * 17 * 17 * 9];

CmykValue ConvertPixel(const uint8_t* pRgb, CmykValue* pOut, PrintContext* pCtx);
