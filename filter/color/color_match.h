// Colour-matching files: table ids, file choice, loading.
#pragma once

#include "filter/device/print_context.h"

// variant: 1 Natural, 2 Vivid.  Returns the lookup table to use.
const uint16_t* SetupColorTables(PrintContext* pCtx, int nVariant);
void MakeColorTableIds(PrintContext* pCtx, int nVariant);
// File name (no folder) for the job's media state.
const char* ColorMatchFileName(const PrintContext* pCtx);
// 1 when both records were read whole and their lengths are right, else 0.
int LoadColorMatchFile(PrintContext* pCtx, const char* pszPath);
