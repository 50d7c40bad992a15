// RGB to ink: tone tables, then tetrahedral interpolation in the 17-node
// colour lookup table.
//
// The interpolation uses the same weights as TetraWeights but finds the
// pixel's tetrahedron by comparing the three fractions, so it touches only
// the four corners that carry weight, and it divides by W0 through an exact
// fixed-point reciprocal.
#include "filter/color/convert_pixel.h"

#include "filter/color/tone_table.h"

namespace {

constexpr int kNodeBlue = 4;                       // values between blue neighbours
constexpr int kNodeGreen = kLutNodes * kNodeBlue;  // 68
constexpr int kNodeRed = kLutNodes * kNodeGreen;   // 1156
constexpr int kNodeWhite = 16 * (kNodeRed + kNodeGreen + kNodeBlue);

// Per sample value: its cell's offset along one axis, and its fraction
// (255 is the last cell with fraction 16, so it lands on node 16).
struct SampleTables {
  std::array<uint16_t, 256> red, green, blue;
  std::array<uint8_t, 256> fraction;
};
constexpr SampleTables MakeSampleTables() {
  SampleTables t{};
  for (int v = 0; v < 256; ++v) {
    const size_t i = static_cast<size_t>(v);
    t.red[i] = static_cast<uint16_t>((v >> 4) * kNodeRed);
    t.green[i] = static_cast<uint16_t>((v >> 4) * kNodeGreen);
    t.blue[i] = static_cast<uint16_t>((v >> 4) * kNodeBlue);
    t.fraction[i] = static_cast<uint8_t>((v & 15) + (v == 255 ? 1 : 0));
  }
  return t;
}
constexpr SampleTables kSample = MakeSampleTables();

constexpr std::array<uint16_t, 17> MakeDistanceWeights() {
  std::array<uint16_t, 17> table{};
  for (int d = 0; d <= 16; ++d) {
    table[static_cast<size_t>(d)] = TetraCornerWeight(d);
  }
  return table;
}
constexpr std::array<uint16_t, 17> kDistanceWeight = MakeDistanceWeights();

// W0 lies in 43687..43690.  q = (sum * m) >> 48 with m = floor(2^48 / W0) + 1
// is exact for every sum below 2^32: the error term stays below 2^-16, less
// than the 1 / W0 gap to the next integer.
constexpr uint16_t kMinW0 = 43687;
constexpr std::array<uint64_t, 4> MakeReciprocals() {
  std::array<uint64_t, 4> table{};
  for (uint64_t i = 0; i < 4; ++i) {
    table[i] = ((uint64_t{1} << 48) / (kMinW0 + i)) + 1;
  }
  return table;
}
constexpr std::array<uint64_t, 4> kReciprocal = MakeReciprocals();

constexpr bool W0InRange() {
  for (size_t i = 0; i < kTetraWeightValues; i += kTetraEntryValues) {
    if (TetraWeights[i] < kMinW0 || TetraWeights[i] > kMinW0 + 3) {
      return false;
    }
  }
  return true;
}
static_assert(W0InRange());
static_assert(TetraWeights[(((14 * 17) + 14) * 17 + 14) * 9] == 43690);

// Offsets of the second and third corner of the walk, indexed by
// (r >= g) | (g >= b) << 1 | (r >= b) << 2.  Indexes 3 and 4 cannot occur.
struct WalkCorners {
  uint16_t nFirst;
  uint16_t nSecond;
};
constexpr std::array<WalkCorners, 8> kWalk = {{
    {kNodeBlue, kNodeBlue + kNodeGreen},  // 0: b > g > r
    {kNodeBlue, kNodeBlue + kNodeRed},    // 1: b > r >= g
    {kNodeGreen, kNodeGreen + kNodeBlue}, // 2: g >= b > r
    {kNodeRed, kNodeRed + kNodeGreen},    // 3: unused
    {kNodeRed, kNodeRed + kNodeGreen},    // 4: unused
    {kNodeRed, kNodeRed + kNodeBlue},     // 5: r >= b > g
    {kNodeGreen, kNodeGreen + kNodeRed},  // 6: g > r >= b
    {kNodeRed, kNodeRed + kNodeGreen},    // 7: r >= g >= b
}};

inline int Max3(int a, int b, int c) {
  const int m = a > b ? a : b;
  return m > c ? m : c;
}

inline CmykValue Node(const uint16_t* pLut, int nOffset) {
  return CmykValue{pLut[nOffset], pLut[nOffset + 1], pLut[nOffset + 2], pLut[nOffset + 3]};
}

}  // namespace

CmykValue ConvertPixel(const uint8_t* pRgb, CmykValue* pOut, PrintContext* pCtx) {
  const uint8_t* pTone = pCtx->pToneTable;
  int r = 0;
  int g = 0;
  int b = 0;
  if (pCtx->nColorMode == 1) {
    const int nGrey = (pRgb[0] * 30 + pRgb[1] * 59 + pRgb[2] * 11) / 100;
    if (pCtx->pHalftone != nullptr && pCtx->pHalftone->nPlaneMode == kPlaneModeBlackOnly) {
      // Black only: the grey ink amount through the grey tone table.
      const int v = 255 - nGrey;
      const uint16_t nInk = v == 0 ? uint16_t{0} : pTone[kToneGrey * 256 + v];
      *pOut = CmykValue{nInk, nInk, nInk, nInk};
      return *pOut;
    }
    r = g = b = nGrey;
  } else if (pRgb[0] == 255 && pRgb[1] == 255 && pRgb[2] == 255) {
    r = g = b = 255;  // paper white is never toned
  } else {
    r = pTone[kToneRed * 256 + pRgb[0]];
    g = pTone[kToneGreen * 256 + pRgb[1]];
    b = pTone[kToneBlue * 256 + pRgb[2]];
  }

  const int nDark = (255 - Max3(r, g, b)) * 4;
  pCtx->nDarkness = static_cast<int16_t>(nDark > 1019 ? 1023 : nDark);

  const uint16_t* pLut = pCtx->pColorLut;
  const int nSum = r + g + b;
  if (nSum == 0 || nSum == 765) {
    *pOut = Node(pLut, nSum == 0 ? 0 : kNodeWhite);
    return *pOut;
  }

  const size_t ir = static_cast<size_t>(r);
  const size_t ig = static_cast<size_t>(g);
  const size_t ib = static_cast<size_t>(b);
  const uint32_t fr = kSample.fraction[ir];
  const uint32_t fg = kSample.fraction[ig];
  const uint32_t fb = kSample.fraction[ib];
  const uint32_t nHi = fr > fg ? fr : fg;
  const uint32_t nLo = fr < fg ? fr : fg;
  const uint32_t a = nHi > fb ? nHi : fb;
  const uint32_t c = nLo < fb ? nLo : fb;
  const uint32_t m = fr + fg + fb - a - c;
  const WalkCorners walk = kWalk[(fr >= fg) | ((fg >= fb) << 1) | ((fr >= fb) << 2)];
  const uint32_t w0 = kDistanceWeight[16 - a];
  const uint32_t w1 = kDistanceWeight[a - m];
  const uint32_t w2 = kDistanceWeight[m - c];
  const uint32_t w3 = kDistanceWeight[c];
  const uint64_t nRecip = kReciprocal[w0 + w1 + w2 + w3 - kMinW0];

  const uint16_t* p0 = pLut + kSample.red[ir] + kSample.green[ig] + kSample.blue[ib];
  const uint16_t* p1 = p0 + walk.nFirst;
  const uint16_t* p2 = p0 + walk.nSecond;
  const uint16_t* p3 = p0 + (kNodeRed + kNodeGreen + kNodeBlue);
  auto interpolate = [&](int k) {
    const uint64_t nAcc = w0 * p0[k] + w1 * p1[k] + w2 * p2[k] + w3 * p3[k];
    return static_cast<uint16_t>((nAcc * nRecip) >> 48);
  };
  uint16_t anInk[4] = {interpolate(0), interpolate(1), interpolate(2), interpolate(3)};

  if (pCtx->nScreenMode == 1 && r == g && g == b) {
    // Dither prints neutrals as equal amounts, black at least as strong.
    anInk[1] = anInk[2] = anInk[0];
    if (anInk[3] < anInk[0]) {
      anInk[3] = anInk[0];
    }
  }
  *pOut = CmykValue{anInk[0], anInk[1], anInk[2], anInk[3]};
  return *pOut;
}
