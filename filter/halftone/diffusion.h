// Serpentine error diffusion.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

extern const int16_t NoiseTable[1024];
extern const int16_t ErrorFloorTable[1024];
extern const int16_t ErrorSeedTable[4][256];

void InitErrorRows(PrintContext* pCtx, int nDotsPerLine);
int DiffuseLine(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                int nLines, int nFirstColumn, int nColumns);
int DiffuseLineDouble(PrintContext* pCtx, int nFirstLine, int nBandWidth, const BandBuffer* pBand,
                      int nLines, int nFirstColumn, int nColumns);

void DiffuseDotBinaryForward(HalftoneState* pState);
void DiffuseDotBinaryBackward(HalftoneState* pState);
void DiffuseDotLevelsForward(HalftoneState* pState);
void DiffuseDotLevelsBackward(HalftoneState* pState);
void DiffuseDotLevelsWideForward(HalftoneState* pState);
void DiffuseDotLevelsWideBackward(HalftoneState* pState);
