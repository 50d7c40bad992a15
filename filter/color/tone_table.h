// Tone tables from brightness, contrast and the colour keys.
#pragma once

#include "filter/device/print_context.h"

enum : int {
  kToneBrightness = 0,
  kToneContrast = 1,
  kToneRed = 2,
  kToneGreen = 3,
  kToneBlue = 4,
  kToneGrey = 5,
};

void MakeToneTable(PrintContext* pCtx);
// Once per band: sets up the job's colour tables when needed, then rebuilds
// the tone tables.
void UpdateColorTables(PrintContext* pCtx);
