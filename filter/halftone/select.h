// Choice of the halftone routines for the print mode.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

void SelectHalftone(PrintContext* pCtx);
