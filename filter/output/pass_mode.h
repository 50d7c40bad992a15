// The pass modes: how each print mode spreads its raster over the head's
// passes (phases, block height, feeds, line maps).
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

// Which plane buffer and nozzle row print one raster line of a phase.
struct LineMapEntry {
  uint8_t nColorBuffer;  // colour buffer offset from the map's base
  uint8_t nColorRow;     // nozzle row of the colour planes
  uint8_t nBlackBuffer;  // black buffer offset
  uint8_t nBlackRow;     // nozzle row of black
};

struct PassModeRow {
  uint16_t wSubModeKey;     // wPrintMode & 0x30
  uint16_t wClassKey;       // wPrintMode & 0xF00
  uint16_t wKOnlyKey;       // 0x1000 for black-only jobs, else 0
  uint8_t nEdgeKey;         // nEdgeMode & 0x7F
  uint8_t bMultiPass;       // 0 single-pass line routine, 1 multi-pass
  uint8_t nPhases;          // N
  uint8_t nBlockHeight;     // B
  const uint16_t* pnPhaseLines;  // lines per phase, N entries
  const uint16_t* pnPhaseFeed;   // feed per phase in raster lines, N entries
  uint8_t abPassCommand[2];      // bytes of the "P" 80 command
  uint8_t nPitch;                // nozzle pitch in raster lines
  uint8_t nMaps;                 // number of line maps
  const uint8_t* pFlushOffsets;  // N entries, or null
  const LineMapEntry* const* ppMaps;  // nMaps maps, each indexed by the line of the phase
  uint16_t nFeedUnit;            // 1/24000 inch per raster line
};

constexpr int kPassModeRows = 34;
extern const PassModeRow PassModeTable[kPassModeRows];

// The job's row (row 0 when no row matches).
const PassModeRow* FindPassModeRow(const PrintContext* pCtx);
int GetPassCount(const PrintContext* pCtx);
