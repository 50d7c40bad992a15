// Writes filter/halftone/dither_matrix.cpp: the 128 x 128 threshold matrix
// of ordered dither.  Deterministic; run as
//   <build>/tools/gen_dither_matrix > filter/halftone/dither_matrix.cpp
//
// Void-and-cluster on a torus: every pixel gets a rank 0..16383 in the
// order in which a dispersed (blue-noise) dot pattern fills, measured with
// a Gaussian energy that wraps at the edges, so tiles join without seams.
// Ranks become thresholds 1..252 (64 pixels each) and 253 (the last 256).
// The first 16 values of rows 0 and 1 are fixed: each fixed position swaps
// its value with the nearest free position that holds the wanted value,
// which keeps every count.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSide = 128;
constexpr int kCells = kSide * kSide;
constexpr double kSigma = 1.5;

constexpr uint8_t kRow0[16] = {67, 160, 48, 101, 197, 53, 229, 5, 77, 148, 36, 100, 201, 57, 233, 9};
constexpr uint8_t kRow1[16] = {176, 96, 253, 128, 133, 213, 21, 181,
                               164, 84, 244, 116, 137, 217, 25, 185};

int Wrap(int v) { return v & (kSide - 1); }  // kSide is a power of two

struct Field {
  std::vector<double> aKernel;  // energy at offset (dy, dx), wrapped
  std::vector<double> aEnergy;  // energy of the set pixels at every cell
  std::vector<uint8_t> aSet;

  Field() : aKernel(kCells), aEnergy(kCells, 0.0), aSet(kCells, 0) {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int dy = y <= kSide / 2 ? y : y - kSide;
        const int dx = x <= kSide / 2 ? x : x - kSide;
        aKernel[static_cast<size_t>(y * kSide + x)] =
            std::exp(-(dx * dx + dy * dy) / (2.0 * kSigma * kSigma));
      }
  }
  void Toggle(int nCell, bool bOn) {
    aSet[static_cast<size_t>(nCell)] = bOn ? 1 : 0;
    const double s = bOn ? 1.0 : -1.0;
    const int cy = nCell / kSide, cx = nCell % kSide;
    for (int y = 0; y < kSide; ++y) {
      const int ky = Wrap(y - cy) * kSide;
      for (int x = 0; x < kSide; ++x)
        aEnergy[static_cast<size_t>(y * kSide + x)] += s * aKernel[static_cast<size_t>(ky + Wrap(x - cx))];
    }
  }
  // Tightest cluster: the set pixel of most energy.  Largest void: the
  // free pixel of least energy.  Ties go to the lowest index.
  int Tightest() const {
    int nBest = -1;
    for (int i = 0; i < kCells; ++i)
      if (aSet[static_cast<size_t>(i)] &&
          (nBest < 0 || aEnergy[static_cast<size_t>(i)] > aEnergy[static_cast<size_t>(nBest)]))
        nBest = i;
    return nBest;
  }
  int Largest() const {
    int nBest = -1;
    for (int i = 0; i < kCells; ++i)
      if (!aSet[static_cast<size_t>(i)] &&
          (nBest < 0 || aEnergy[static_cast<size_t>(i)] < aEnergy[static_cast<size_t>(nBest)]))
        nBest = i;
    return nBest;
  }
};

uint64_t NextRandom(uint64_t* pState) {
  uint64_t z = (*pState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int Distance2(int a, int b) {
  int dy = std::abs(a / kSide - b / kSide), dx = std::abs(a % kSide - b % kSide);
  if (dy > kSide / 2) dy = kSide - dy;
  if (dx > kSide / 2) dx = kSide - dx;
  return dy * dy + dx * dx;
}

}  // namespace

int main() {
  // Initial pattern: a tenth of the pixels at random, then moved from the
  // tightest cluster to the largest void until that no longer changes it.
  Field field;
  uint64_t nSeed = 0xD17E5EEDull;
  const int nInitial = kCells / 10;
  for (int n = 0; n < nInitial;) {
    const int nCell = static_cast<int>(NextRandom(&nSeed) % kCells);
    if (field.aSet[static_cast<size_t>(nCell)]) continue;
    field.Toggle(nCell, true);
    ++n;
  }
  for (int nMove = 0; nMove < 10 * kCells; ++nMove) {
    const int nCluster = field.Tightest();
    field.Toggle(nCluster, false);
    const int nVoid = field.Largest();
    if (nVoid == nCluster) {
      field.Toggle(nCluster, true);
      break;
    }
    field.Toggle(nVoid, true);
  }

  std::vector<int> aRank(kCells, -1);
  // Ranks below the initial count: take the initial pattern apart.
  Field phase1 = field;
  for (int nRank = nInitial - 1; nRank >= 0; --nRank) {
    const int nCell = phase1.Tightest();
    aRank[static_cast<size_t>(nCell)] = nRank;
    phase1.Toggle(nCell, false);
  }
  // Ranks from there on: fill the largest void.  (On a torus the free pixel
  // of least energy is also the tightest cluster of free pixels, so this
  // one rule serves past the half-way point too.)
  for (int nRank = nInitial; nRank < kCells; ++nRank) {
    const int nCell = field.Largest();
    aRank[static_cast<size_t>(nCell)] = nRank;
    field.Toggle(nCell, true);
  }

  std::array<uint8_t, kCells> aValue{};
  for (int i = 0; i < kCells; ++i) {
    const int r = aRank[static_cast<size_t>(i)];
    aValue[static_cast<size_t>(i)] = static_cast<uint8_t>(r < 252 * 64 ? r / 64 + 1 : 253);
  }

  std::array<bool, kCells> aFixed{};
  for (int nRowIndex = 0; nRowIndex < 2; ++nRowIndex)
    for (int x = 0; x < 16; ++x) {
      const int nCell = nRowIndex * kSide + x;
      const uint8_t nWant = nRowIndex == 0 ? kRow0[x] : kRow1[x];
      aFixed[static_cast<size_t>(nCell)] = true;
      if (aValue[static_cast<size_t>(nCell)] == nWant) continue;
      int nBest = -1;
      for (int i = 0; i < kCells; ++i)
        if (!aFixed[static_cast<size_t>(i)] && aValue[static_cast<size_t>(i)] == nWant &&
            (nBest < 0 || Distance2(i, nCell) < Distance2(nBest, nCell)))
          nBest = i;
      aValue[static_cast<size_t>(nBest)] = aValue[static_cast<size_t>(nCell)];
      aValue[static_cast<size_t>(nCell)] = nWant;
    }

  std::printf("// Generated by tools/gen/gen_dither_matrix.cpp; do not edit.  Regenerate with:\n");
  std::printf("//   <build>/tools/gen_dither_matrix > filter/halftone/dither_matrix.cpp\n");
  std::printf("// Threshold matrix of ordered dither (blue noise, tileable).\n");
  std::printf("#include \"filter/halftone/dither.h\"\n\n");
  std::printf("const uint8_t DitherMatrix[128][128] = {\n");
  for (int y = 0; y < kSide; ++y) {
    std::printf("    {");
    for (int x = 0; x < kSide; ++x)
      std::printf("%s%s%d", x == 0 ? "" : ",", x % 16 == 0 && x > 0 ? "\n     " : (x ? " " : ""),
                  aValue[static_cast<size_t>(y * kSide + x)]);
    std::printf("},\n");
  }
  std::printf("};\n");
  return 0;
}
