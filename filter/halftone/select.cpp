// Halftone routine selection: the per-mode tables and their lookup.
#include "filter/halftone/select.h"

#include "filter/cpu/cpu_features.h"
#include "filter/device/mode_word.h"
#include "filter/halftone/diffusion.h"
#include "filter/halftone/dither.h"
#include "filter/halftone/diffusion_lanes.h"
#include "filter/halftone/halftone_forms.h"

namespace {

// Threshold sets shared by the rows below.
constexpr ThresholdSet kSetB = {0, 0, 0, 1023, 1023, 1023, 0, 388};
constexpr ThresholdSet kSetL = {506, 306, 0, 1023, 506, 447, 0, 388};
constexpr ThresholdSet kSetH = {300, 100, 0, 1536, 792, 731, 0, 388};
constexpr ThresholdSet kSetH1 = {400, 130, 0, 1023, 411, 362, 0, 325};
constexpr ThresholdSet kSetH2 = {300, 100, 0, 1536, 780, 400, 0, 388};
constexpr ThresholdSet kSetH3 = {600, 200, 0, 1536, 780, 400, 0, 388};

// Picks which forward and backward pixel routines a diffusion row gets; Row turns it into the two
// function pointers, so the tables never name them.
enum class Dot { Binary, Levels, LevelsWide };

// Every plane of a row carries the same set.
constexpr HalftoneModeRow Row(uint32_t dwKey, HalftoneLineFn pfnLine, Dot eDot, int32_t nStride,
                              int32_t nDotsPerByte, int32_t nBitsPerDot, int32_t nRepeat,
                              const ThresholdSet& set) {
  // Both directions are always replaced together, so a row cannot pair the forward routine of one
  // dot kind with the backward routine of another.
  PixelRoutineFn pfnFwd = DiffuseDotBinaryForward;
  PixelRoutineFn pfnBwd = DiffuseDotBinaryBackward;
  if (eDot == Dot::Levels) {
    pfnFwd = DiffuseDotLevelsForward;
    pfnBwd = DiffuseDotLevelsBackward;
  } else if (eDot == Dot::LevelsWide) {
    pfnFwd = DiffuseDotLevelsWideForward;
    pfnBwd = DiffuseDotLevelsWideBackward;
  }
  // The set is copied into all four plane slots because SelectHalftone reads the thresholds plane
  // by plane; a row with different sets per plane would need more than this helper.
  return {dwKey, pfnLine, {nStride, nDotsPerByte, nBitsPerDot, nRepeat}, pfnFwd, pfnBwd,
          {set, set, set, set}};
}

constexpr HalftoneLineFn kLine = DiffuseLine;
constexpr HalftoneLineFn kDouble = DiffuseLineDouble;

}  // namespace

// Keys are matched whole and the first match wins, so a repeated key would hide the later row. The
// first row is also the last resort of the fallback, so its position matters. The order of the
// others has no effect while their keys differ.
constexpr HalftoneModeRow HalftoneModeTable[kHalftoneModeRows] = {
    Row(0x0107, kLine, Dot::Binary, 1544, 8, 1, 4, kSetB),
    Row(0x0106, kLine, Dot::Binary, 1544, 8, 1, 3, kSetB),
    Row(0x0205, kLine, Dot::Binary, 1544, 8, 1, 2, kSetB),
    Row(0x0300, kLine, Dot::Binary, 1544, 8, 1, 1, kSetB),
    Row(0x2107, kLine, Dot::Levels, 1544, 4, 2, 4, kSetL),
    Row(0x2106, kLine, Dot::Levels, 1544, 4, 2, 3, kSetL),
    Row(0x2205, kLine, Dot::Levels, 1544, 4, 2, 2, kSetL),
    Row(0x2300, kLine, Dot::Levels, 1544, 4, 2, 1, kSetL),
    Row(0x2508, kDouble, Dot::Levels, 1544, 4, 2, 1, kSetH),
    Row(0x2500, kDouble, Dot::LevelsWide, 3088, 4, 2, 2, kSetH),
    Row(0x2600, kDouble, Dot::LevelsWide, 3088, 4, 2, 2, kSetH),
    Row(0x2700, kDouble, Dot::LevelsWide, 3088, 4, 2, 2, kSetH),
    Row(0x0117, kLine, Dot::Binary, 1544, 8, 1, 4, kSetB),
    Row(0x0116, kLine, Dot::Binary, 1544, 8, 1, 3, kSetB),
    Row(0x0215, kLine, Dot::Binary, 1544, 8, 1, 2, kSetB),
    Row(0x0310, kLine, Dot::Binary, 1544, 8, 1, 1, kSetB),
    Row(0x2117, kLine, Dot::Levels, 1544, 4, 2, 4, kSetL),
    Row(0x2116, kLine, Dot::Levels, 1544, 4, 2, 3, kSetL),
    Row(0x2215, kLine, Dot::Levels, 1544, 4, 2, 2, kSetL),
    Row(0x2310, kLine, Dot::Levels, 1544, 4, 2, 1, kSetL),
    Row(0x2518, kDouble, Dot::Levels, 1544, 4, 2, 1, kSetH),
    Row(0x2510, kDouble, Dot::LevelsWide, 3088, 4, 2, 2, kSetH),
    Row(0x2548, kDouble, Dot::Levels, 1544, 4, 2, 1, kSetH1),
    Row(0x2540, kDouble, Dot::LevelsWide, 3088, 4, 2, 2, kSetH2),
    Row(0x2640, kDouble, Dot::LevelsWide, 3088, 4, 2, 2, kSetH3),
    Row(0x2740, kDouble, Dot::LevelsWide, 3088, 4, 2, 2, kSetH3),
};

constexpr DitherModeRow DitherModeTable[kDitherModeRows] = {
    {0x0107, DitherLine, {1544, 8, 1, 4}},
    {0x0106, DitherLine, {1544, 8, 1, 3}},
    {0x0205, DitherLine, {1544, 8, 1, 2}},
    {0x0300, DitherLine, {1544, 8, 1, 1}},
    {0x0500, DitherLine, {3088, 8, 1, 1}},
};

namespace {

// The row chosen must fit the fixed halftone output area.
constexpr bool RowsFitOutputArea() {
  // Chunks of 16 output lines, 8 in the wide 1200-dpi modes.
  for (const HalftoneModeRow& row : HalftoneModeTable) {
    const HalftoneGeometry& g = row.geometry;
    // Both cases come to the same size for four planes: 1544 * 4 * 16 = 98816 bytes and 3088 * 4 *
    // 8 = 98816 bytes. A wider stride or more lines a chunk needs a larger output area.
    const int nOutLines = g.nPlaneStride > 1544 ? 8 : 16;
    // The dots of a byte must fill it exactly: 8 dots of 1 bit or 4 dots of 2 bits.
    if (g.nPlaneStride * 4 * nOutLines > kHalftoneOutBytes || g.nDotsPerByte * g.nBitsPerDot != 8)
      return false;
  }
  for (const DitherModeRow& row : DitherModeTable)
    if (row.geometry.nPlaneStride * 4 > kHalftoneOutBytes ||
        row.geometry.nDotsPerByte * row.geometry.nBitsPerDot != 8)
      return false;
  return true;
}
// Checked while compiling, so a row that breaks these limits stops the build instead of
// overrunning the output at print time.
static_assert(RowsFitOutputArea());

// Media offset of the diffusion key.
constexpr uint32_t kOffsetMedia = 0x40;
constexpr uint32_t kOffsetEnvelope = 0x10;
// What the fallback strips from a key: the media and envelope offsets (and
// the transparency bit that the dither key keeps).
constexpr uint32_t kOffsetMask = 0x00F0;

bool IsEnvelope(int nPaperSize) {
  switch (nPaperSize) {
    case 20: case 27: case 28: case 30: case 34: case 37: case 73: case 91:
      return true;
    default:
      return false;
  }
}

template <typename RowT, int N>
const RowT* FindRow(const RowT (&aTable)[N], uint32_t dwKey) {
  for (const RowT& row : aTable)
    if (row.dwKey == dwKey) return &row;
  return nullptr;
}

// Exact row, then the row without the offset, then that row with the other
// state of the diffusion bit, then the 600-dpi row (so a key no setting
// produces still prints).
template <typename RowT, int N>
const RowT* FindRowOrFallback(const RowT (&aTable)[N], uint32_t dwKey) {
  // For example, 0x0147 has no diffusion row; clearing the offset bits gives 0x0107, which has
  // one. 0x0500 has none either, and flipping 0x2000 finds 0x2500. An exact row must be tried
  // first, or rows such as 0x2540 with thresholds of their own would never be reached.
  if (const RowT* pRow = FindRow(aTable, dwKey)) return pRow;
  const uint32_t dwBase = dwKey & ~kOffsetMask;
  if (const RowT* pRow = FindRow(aTable, dwBase)) return pRow;
  if (const RowT* pRow = FindRow(aTable, dwBase ^ 0x2000u)) return pRow;
  // Keeps the key's own diffusion bit, so the diffusion table ends at 0x0300 or 0x2300; it holds
  // both.
  if (const RowT* pRow = FindRow(aTable, (dwKey & 0x2000u) | 0x0300u)) return pRow;
  // Guarantees a row for every key, which is why SelectHalftone uses the result without a null
  // check.
  return &aTable[0];
}

void SetRoutine(PrintContext* pCtx, HalftoneLineFn pfnLine, const HalftoneGeometry& g) {
  pCtx->pfnHalftoneLine = pfnLine;
  pCtx->nPlaneStride = g.nPlaneStride;
  pCtx->nDotsPerByte = g.nDotsPerByte;
  pCtx->nBitsPerDot = g.nBitsPerDot;
  pCtx->nDotRepeat = g.nDotRepeat;
}

}  // namespace

uint32_t HalftoneModeKey(const PrintContext* pCtx) {
  // The offsets below are added, not ORed, so the mask must leave their bits clear or the sum
  // would carry into another key.
  uint32_t dwKey = pCtx->wPrintMode & kModeDiffusionKeyMask;
  // At most one offset is added: the paper size counts only in states 0 and 12, and the remaining
  // states keep the plain key. With a base of 0x2500, the first group gives 0x2540 and an envelope
  // gives 0x2510.
  switch (pCtx->nMediaState) {
    case 1: case 2: case 3: case 9: case 10: case 11:
      dwKey += kOffsetMedia;
      break;
    case 0: case 12:
      if (IsEnvelope(pCtx->nPaperSize)) dwKey += kOffsetEnvelope;
      break;
    default:
      break;
  }
  return dwKey;
}

// The dither key keeps the transparency bit (0x10) that the diffusion key
// drops, so Transparencies at 600 dpi look for a row 0x0310 of their own
// (none exists, and the fallback gives them the 0x0300 row).
uint32_t DitherModeKey(const PrintContext* pCtx) { return pCtx->wPrintMode & kModeDitherKeyMask; }

const HalftoneModeRow* FindHalftoneModeRow(uint32_t dwKey) {
  return FindRowOrFallback(HalftoneModeTable, dwKey);
}

const DitherModeRow* FindDitherModeRow(uint32_t dwKey) {
  return FindRowOrFallback(DitherModeTable, dwKey);
}

// Writes only the eight threshold and value fields; whatever else the plane holds stays as it was.
void SetPlaneThresholds(HalftonePlane* pPlane, const ThresholdSet& set) {
  pPlane->nThresh3 = set.nThresh3;
  pPlane->nThresh2 = set.nThresh2;
  pPlane->nThresh1 = set.nThresh1;
  pPlane->nValue3 = set.nValue3;
  pPlane->nValue2 = set.nValue2;
  pPlane->nValue1 = set.nValue1;
  pPlane->nThreshWhite = set.nThreshWhite;
  pPlane->nValueWhite = set.nValueWhite;
}

// Reads the print mode, screen mode, colour mode, media state and paper size from the context, so
// these must be set before the call. The dither branch leaves the pixel routines and plane
// thresholds untouched.
void SelectHalftone(PrintContext* pCtx) {
  HalftoneState* pState = pCtx->pHalftone;
  if (pCtx->nScreenMode == 1) {
    const DitherModeRow* pRow = FindDitherModeRow(DitherModeKey(pCtx));
    SetRoutine(pCtx, pRow->pfnHalftoneLine, pRow->geometry);
  } else {
    const HalftoneModeRow* pRow = FindHalftoneModeRow(HalftoneModeKey(pCtx));
    SetRoutine(pCtx, pRow->pfnHalftoneLine, pRow->geometry);
    pCtx->pfnPixelForward = pRow->pfnPixelForward;
    pCtx->pfnPixelBackward = pRow->pfnPixelBackward;
    if (pState != nullptr) {
      for (int nPlane = 0; nPlane < 4; ++nPlane)
        SetPlaneThresholds(&pState->aPlane[nPlane], pRow->aPlane[nPlane]);
    }
  }
  // Without a halftone state the context still has its line routine and geometry; only the
  // per-state setup is skipped.
  if (pState == nullptr) return;
  pState->pNoise = NoiseTable;
  // The colour mode is tested first, so the print mode decides between the two other plane modes
  // only when it is not 2.
  if (pCtx->nColorMode == 2)
    pState->nPlaneMode = kPlaneModeColor;
  else if (IsMonoViaColor(pCtx->wPrintMode))
    pState->nPlaneMode = kPlaneModeMonoColor;
  else
    pState->nPlaneMode = kPlaneModeBlackOnly;
}

const HalftoneForms& HalftoneRoutines() {
  // Built on the first call and shared afterwards; the language makes this initialisation safe
  // between threads, and later calls return the same object.
  static const HalftoneForms forms = [] {
    const CpuFeatures& cpu = RoutineFeatures();
    HalftoneForms f{};
    f.bFastLines = cpu.bSse2;
#if QV_AVX2_FORMS
    // Needs the processor features and also a lane routine for this combination of arguments. In
    // builds without AVX2 forms the flag keeps the false it got from the empty braces.
    f.bAvx2Lanes = cpu.bSse2 && cpu.bAvx2 && diffusion_lanes::PickLanesAvx2(true, true, true) != nullptr;
#endif
    return f;
  }();
  return forms;
}
