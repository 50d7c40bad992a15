// Ink curves, ink limit and the built-in colour tables.
#pragma once

#include "filter/color/color_types.h"
#include "filter/device/print_context.h"

extern const uint16_t LutNone[kLutValues];
extern const uint16_t LutNoneDither[kLutValues];
extern const uint16_t LutNatural[kLutValues];
extern const uint16_t LutVivid[kLutValues];
extern const uint16_t LutNaturalDither[kLutValues];
extern const uint16_t LutVividDither[kLutValues];

// Four 256-point ink curves, four signed correction curves from 1024, then the grey curve from
// 2048.
extern const uint16_t CurveSet150[kCurveSetValues];
extern const uint16_t CurveSet300[kCurveSetValues];
extern const uint16_t CurveSet600[kCurveSetValues];
extern const uint16_t CurveSet1200[kCurveSetValues];

void SetDefaultColorTables(PrintContext* pCtx, int nVariant);
// Needs pCurveSet chosen first; with it or pGrayCurve null, nothing is built.
void MakeInkCurves(PrintContext* pCtx);
// Corrections are picked by nDarkness, so call this before ConvertPixel moves to another pixel.
void ApplyInkCurves(const CmykValue* pIn, CmykValue* pOut, const PrintContext* pCtx);
// Ignores nDarkness and the corrections; black is taken out of each colour before limiting.
void ApplyInkCurvesDither(const CmykValue* pIn, CmykValue* pOut, const PrintContext* pCtx);
