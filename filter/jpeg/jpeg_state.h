// The encoder's state, shared by its stages.  Only the encoder's own files
// include this; callers see JpegEncoder as an opaque record.
#pragma once

#include <cstdint>

#include "filter/jpeg/jpeg_encoder.h"
#include "filter/jpeg/jpeg_tables.h"

constexpr int kJpegMaxComponents = 4;
constexpr int kJpegMaxBlocksPerMcu = 10;  // T.81 limit for an interleaved scan
constexpr int kJpegMinFreeBeforeBlock = 256;

// Overall states.
enum : uint8_t {
  kJpegStateHeaders = 0,
  kJpegStateEoiDue = 2,
  kJpegStateScan = 4,
  kJpegStateFinished = 5,
};

// Not a result: the call has noted its MCU row (and converted it), so a call
// after a failed buffer allocation goes on with that row.
constexpr uint8_t kJpegRowNoted = 0xFE;

// Marker codes, also used as the "next marker" of the header sequence.
enum : uint8_t {
  kJpegMarkerSof0 = 0xC0,
  kJpegMarkerSof1 = 0xC1,
  kJpegMarkerDht = 0xC4,
  kJpegMarkerRst0 = 0xD0,
  kJpegMarkerSoi = 0xD8,
  kJpegMarkerEoi = 0xD9,
  kJpegMarkerSos = 0xDA,
  kJpegMarkerDqt = 0xDB,
  kJpegMarkerDri = 0xDD,
  kJpegMarkerApp0 = 0xE0,   // stands for the caller's application block
  kJpegMarkerApp14 = 0xEE,  // the Adobe segment
  kJpegMarkerCom = 0xFE,
};

struct JpegComponent {
  uint8_t nId;
  uint8_t nHSamp;
  uint8_t nVSamp;
  uint8_t nQuantTable;
  uint8_t nDcTable;
  uint8_t nAcTable;  // identifier byte: 16 + table number
  uint8_t nStepX;    // pixels between samples: largest factor / own factor
  uint8_t nStepY;
};

struct JpegQuantTable {
  uint8_t nId;
  uint8_t abValue[64];      // scaled entries, zig-zag order
  uint64_t aqwRecip[64];    // floor(2^32 / entry) + 1: exact truncating division of |x| < 2^16
  int16_t asNaturalEntry[64];  // the entries again, in natural order
  // For the vector kernel: |x| / entry truncated is
  // ((|x| awQuantPre) x awQuantMul) >> 19 for 0 <= |x| <= kJpegQuantVectorMax, the
  // first product within 16 bits.  The rows of eight in the order the
  // kernel holds them (kJpegQuantRowOrder), so that each register loads at
  // once.
  uint16_t awQuantPre[64];
  uint16_t awQuantMul[64];
};

// The coefficient rows in the order of awQuantPre and awQuantMul: the
// kernel's registers hold rows 0 and 4, 2 and 6, 1 and 7, 3 and 5.
constexpr uint8_t kJpegQuantRowOrder[8] = {0, 4, 2, 6, 1, 7, 3, 5};

constexpr int32_t kJpegQuantVectorMax = 2047;

struct JpegHuffSpec {
  uint8_t abDcBits[16];
  uint8_t abDcValues[16];
  uint16_t nDcCount;
  uint8_t abAcBits[16];
  uint8_t abAcValues[256];
  uint16_t nAcCount;
};

struct JpegHuffCode {
  uint16_t wCode;
  uint8_t nLength;  // 0 = symbol not in the table
};

// A symbol's code made ready for the value bits that follow it: shifted up by
// the symbol's category (its low four bits), the length counting them.
struct JpegPutCode {
  uint32_t dwCode;
  uint32_t nLength;
};

// Colour conversion of nPixels interleaved 3-byte pixels from pSource into
// pDest (in place when they are one).
using JpegColorFn = void (*)(const uint8_t* pSource, uint8_t* pDest, int32_t nPixels);

struct JpegEncoder {
  // Driver state.
  uint8_t nState;
  uint8_t nNextMarker;
  uint8_t nPrevResult;

  // The current block: quantised coefficients in natural order once prepared.
  int16_t asBlock[64];
  uint64_t qwBlockNonZero;  // bit k set when the term of zig-zag index k (k >= 1) is not 0

  // Scan position.
  int32_t nBlocksInRow;
  int32_t nMcuRowsDone;
  uint8_t nBlockPhase;   // 0 = extract and transform, 1 = code
  uint8_t nComponent;
  uint8_t nHBlock;       // from 1
  uint8_t nVBlock;       // from 1
  int32_t nMcuLeft;      // left pixel column of the current MCU

  // Frame.
  uint8_t nPrecision;
  uint8_t nComponents;
  uint16_t nHeight;
  uint16_t nWidth;
  uint16_t nRestartInterval;

  JpegComponent aComponent[kJpegMaxComponents];

  // Flags.
  uint8_t bOmitAdobe;
  uint8_t bChromaAverage;
  uint8_t bExtendedFrame;
  uint8_t bColorTransform;

  const uint8_t* pAppBlock;
  uint16_t nAppBlockLength;
  uint16_t nAppBlockDone;  // bytes of a long application block already written

  uint8_t nQuantTables;
  JpegQuantTable aQuant[kJpegMaxComponents];

  uint8_t nHuffTables;
  JpegHuffSpec aHuffSpec[kJpegMaxComponents];

  JpegHuffCode aDcCode[kJpegMaxComponents][16];  // 12 symbols; room for any category
  JpegHuffCode aAcCode[kJpegMaxComponents][256];
  JpegPutCode aDcPut[kJpegMaxComponents][16];
  JpegPutCode aAcPut[kJpegMaxComponents][256];

  JpegColorFn pfnColorConvert;  // null = no conversion
  // Set when both chrominance components take every second row only: the
  // odd rows of an MCU row then need their luminance alone.
  uint8_t bLumaOnlyOddRows;

  // The converted MCU row as planes (jpeg_planes.h), where bPlanes is set:
  // rows fed from a separate source are converted there (bPlanarRow), rows
  // fed in place stay interleaved in pInput.
  uint8_t bPlanes;
  uint8_t bPlanarRow;
  uint8_t nPlaneChroma;        // 0 = luminance only, 1 or 2 = pixels per chrominance sample
  uint8_t* pPlaneMemory;       // owned
  uint8_t* apPlane[3];
  int32_t anPlaneStride[3];
  int32_t anPlaneRows[3];

  uint8_t nMaxVSamp;
  uint8_t nMaxHSamp;
  uint8_t nBlocksPerMcu;

  int16_t asLastDc[kJpegMaxComponents];

  // Output buffer and input row.
  uint8_t* pOutBuffer;   // owned until handed over
  uint8_t* pInput;       // current MCU row (converted in place)
  int32_t nInputLength;
  uint8_t* pOutWrite;
  int32_t nOutFree;      // of the 1024 bytes that may be handed over

  // Geometry.
  int32_t nMcusPerRow;
  int32_t nMcuRows;
  int32_t nBlocksPerMcuRow;
  int32_t nRowsLeft;     // pixel rows not yet encoded

  // Bit buffer: bits fill from the most significant end; 8 free = empty.
  uint8_t bBitBuffer;
  uint8_t nBitFree;

  uint32_t nRestartsDone;  // restart markers written (their index is this modulo 8)
};
