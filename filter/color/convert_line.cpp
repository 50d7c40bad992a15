// Tables of the inlined pixel-to-ink conversion.
#include "filter/color/convert_line.h"

namespace convert_line {

namespace {

// Splits an 8-bit value into a grid cell (high four bits) and a position within it (low four). 200
// gives cell 12, fraction 8. The cell is stored already multiplied by each channel's node factor,
// which saves that work per pixel.
constexpr std::array<Sample, 256> MakeSamples() {
  std::array<Sample, 256> t{};
  for (int v = 0; v < 256; ++v) {
    Sample& s = t[static_cast<size_t>(v)];
    s.nRed = static_cast<uint16_t>((v >> 4) * kNodeRed);
    s.nGreen = static_cast<uint16_t>((v >> 4) * kNodeGreen);
    s.nBlue = static_cast<uint16_t>((v >> 4) * kNodeBlue);
    // 255 is the last cell with fraction 16, so it lands on node 16.
    s.nFraction = static_cast<uint8_t>((v & 15) + (v == 255 ? 1 : 0));
  }
  return t;
}

constexpr std::array<uint32_t, 17> MakeDistanceWeights() {
  std::array<uint32_t, 17> t{};
  for (int d = 0; d <= 16; ++d) t[static_cast<size_t>(d)] = TetraCornerWeight(d);
  return t;
}

constexpr std::array<uint64_t, 4> MakeReciprocals() {
  std::array<uint64_t, 4> t{};
  // Multiplying by this entry and shifting right by 48 replaces a division by kMinW0 + i for small
  // enough numerators. The added 1 stops exact multiples from coming out one too low: for divisor
  // 3, the plain quotient times 3 is 2^48 - 1, which shifts to 0 instead of 1.
  for (uint64_t i = 0; i < 4; ++i) t[i] = ((uint64_t{1} << 48) / (kMinW0 + i)) + 1;
  return t;
}

// The sum of a pixel's four weights is always one of the four divisors.
constexpr bool WeightSumsCovered() {
  for (size_t i = 0; i < kTetraWeightValues; i += kTetraEntryValues) {
    if (TetraWeights[i] < kMinW0 || TetraWeights[i] > kMinW0 + 3) return false;
  }
  return true;
}
// Stops the build if an edited weight table has a sum with no entry in kReciprocal.
static_assert(WeightSumsCovered());

}  // namespace

constexpr std::array<Sample, 256> kSample = MakeSamples();
constexpr std::array<uint32_t, 17> kDistanceWeight = MakeDistanceWeights();
constexpr std::array<uint64_t, 4> kReciprocal = MakeReciprocals();
// Index (r >= g) | (g >= b) << 1 | (r >= b) << 2; 3 and 4 cannot occur.
constexpr std::array<uint32_t, 8> kWalkFirst = {kNodeBlue, kNodeBlue,  kNodeGreen, kNodeRed,
                                                kNodeRed,  kNodeRed,   kNodeGreen, kNodeRed};
// The walk steps along the largest channel first, then adds the second largest. For r >= g >= b
// the index is 7: red, then red plus green.
constexpr std::array<uint32_t, 8> kWalkSecond = {
    kNodeBlue + kNodeGreen, kNodeBlue + kNodeRed,  kNodeGreen + kNodeBlue, kNodeRed + kNodeGreen,
    kNodeRed + kNodeGreen,  kNodeRed + kNodeBlue,  kNodeGreen + kNodeRed,  kNodeRed + kNodeGreen};

}  // namespace convert_line

// On false, pConv is left untouched. The tables are borrowed, so they must outlive the converter;
// pCorrection may be null when bDither is set.
bool SetupInkConverter(InkConverter* pConv, const PrintContext* pCtx, bool bDither) {
  const HalftoneState* pState = pCtx->pHalftone;
  if (pState == nullptr || pState->nPlaneMode == kPlaneModeBlackOnly) return false;
  if (pCtx->pToneTable == nullptr || pCtx->pColorLut == nullptr || pCtx->pInkCurve == nullptr ||
      (!bDither && pCtx->pInkCorrection == nullptr))
    return false;
  pConv->pTone = pCtx->pToneTable;
  pConv->pLut = pCtx->pColorLut;
  pConv->pCurve = pCtx->pInkCurve;
  pConv->pCorrection = pCtx->pInkCorrection;
  // Undoes the signed storage: a limit of 40000 is held as -25536 and becomes 40000 again.
  pConv->nLimit = static_cast<uint16_t>(pCtx->nInkLimit);
  pConv->bMono = pCtx->nColorMode == 1;
  pConv->bNeutral = pCtx->nScreenMode == 1;
  pConv->bDither = bDither;
  // Nothing has checked the table values at this point; InkTablesInRange does that scan.
  pConv->bInRange = false;
  return true;
}

bool InkTablesInRange(const PrintContext* pCtx) {
  if (pCtx->pColorLut == nullptr || pCtx->pInkCurve == nullptr) return false;
  uint16_t nMax = 0;
  for (size_t i = 0; i < kLutValues; ++i)
    nMax = pCtx->pColorLut[i] > nMax ? pCtx->pColorLut[i] : nMax;
  // 1023 is also the last index of a 1024-entry ink curve. One value outside the range, in either
  // table, makes the result false.
  bool bInRange = nMax <= 1023;
  for (size_t i = 0; i < 4 * 1024; ++i) {
    const int16_t v = pCtx->pInkCurve[i];
    bInRange = bInRange && v >= 0 && v <= 1023;
  }
  return bInRange;
}
