// Generator of the built-in colour tables: the six 17 x 17 x 17 lookup
// tables and the four curve sets the filter uses when a model has no usable
// colour-matching file.  Deterministic; writes the C++ source to standard
// output:
//
//   <build>/tools/gen_builtin_tables > filter/color/builtin_tables.cpp
//
// Lookup tables.  A node's RGB is turned into its complement (c, m, y) in
// 0..1.  Its grey part g = min(c, m, y) is printed with the neutral inks of
// the table: for error diffusion a grey-balanced C, M, Y hump that fades out
// toward black plus a separate black ramp (full black is black ink alone);
// for dither equal amounts of all four inks.  The chromatic rest d = (c, m, y)
// - g adds to each coloured ink as d * (1 - N(g)) * (1 + g), which reaches
// full ink at the pure primaries and secondaries, stays within the scale
// everywhere, and shrinks smoothly toward black so that no neighbouring nodes
// jump.  The matched tables first desaturate the chromatic part per ink and
// deepen reds with a trace of cyan that fades to nothing at magenta and
// yellow.  The curve parameters are solved so that the fixed nodes (white,
// black, red, mid grey) come out exactly.
//
// Curve sets.  Output and black curves are monotone piecewise cubics
// (Fritsch-Carlson) through their five given points.  Corrections are made
// of half-cosine stretches, zero at both ends and reaching exactly the set's
// minimum and maximum: the coloured inks gain in the light tones and lose in
// the shadows, black the other way round (see kCorrections).
//
// Grey order.  Before writing, every lookup table is run along its grey
// axis with every curve set the filter may pair it with, exactly as the
// filter prints it (interpolation, correction by darkness, output curves,
// ink limit), and the generator stops if any grey would print lighter than
// the grey above it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kNodes = 17;
constexpr int kLutValues = kNodes * kNodes * kNodes * 4;
constexpr int kCurveValues = 2304;
constexpr double kInk = 1023.0;

[[noreturn]] void Fail(const char* pszWhat) {
  std::fprintf(stderr, "gen_builtin_tables: %s\n", pszWhat);
  std::exit(1);
}

// ---------------------------------------------------------------- lookup tables

struct Ink4 {
  double c, m, y, k;
};

struct LutTarget {
  const char* pszName;
  bool bDither;
  bool bMatched;
  std::array<int, 4> black;
  std::array<int, 4> red;
  std::array<int, 4> grey;
};

constexpr std::array<LutTarget, 6> kLutTargets = {{
    {"LutNone", false, false, {0, 0, 0, 1023}, {0, 1023, 1023, 0}, {206, 130, 163, 230}},
    {"LutNoneDither", true, false, {1023, 1023, 1023, 1023}, {0, 1023, 1023, 0}, {278, 278, 278, 278}},
    {"LutNatural", false, true, {0, 0, 0, 1023}, {21, 954, 831, 0}, {210, 132, 166, 235}},
    {"LutVivid", false, true, {0, 0, 0, 1023}, {21, 966, 839, 0}, {210, 132, 166, 235}},
    {"LutNaturalDither", true, true, {1023, 1023, 1023, 1023}, {5, 953, 828, 5}, {317, 317, 317, 317}},
    {"LutVividDither", true, true, {1023, 1023, 1023, 1023}, {5, 965, 836, 5}, {317, 317, 317, 317}},
}};

// Grey part of the mid-grey node (sample 128).
constexpr double kGreyNodeG = 1.0 - 128.0 / 255.0;

struct Separation {
  bool bDither;
  std::array<double, 3> alpha;  // diffusion: C, M, Y hump heights
  double dBlackPower;           // diffusion: black ramp g^p; dither: all inks g^p
  bool bMatched;
  std::array<double, 3> sigma;  // matched: chroma kept per ink
  double dRedCyan;              // matched: cyan trace added to reds
};

// Neutral inks for grey part g.
Ink4 Neutral(const Separation& sep, double g) {
  if (sep.bDither) {
    const double v = std::pow(g, sep.dBlackPower);
    return {v, v, v, v};
  }
  const double hump = g * (1.0 - g);
  return {sep.alpha[0] * hump, sep.alpha[1] * hump, sep.alpha[2] * hump, std::pow(g, sep.dBlackPower)};
}

Ink4 Separate(const Separation& sep, std::array<double, 3> p) {
  if (sep.bMatched) {
    const double g0 = std::fmin(p[0], std::fmin(p[1], p[2]));
    const double dRed = std::fmin(p[1] - g0, p[2] - g0);  // zero unless cyan is the smallest
    for (int i = 0; i < 3; ++i) {
      p[static_cast<size_t>(i)] = g0 + sep.sigma[static_cast<size_t>(i)] * (p[static_cast<size_t>(i)] - g0);
    }
    p[0] += sep.dRedCyan * dRed;
  }
  const double g = std::fmin(p[0], std::fmin(p[1], p[2]));
  const Ink4 n = Neutral(sep, g);
  auto chroma = [&](double dN, double x) { return dN + (x - g) * (1.0 - dN) * (1.0 + g); };
  return {chroma(n.c, p[0]), chroma(n.m, p[1]), chroma(n.y, p[2]), n.k};
}

// Solves the separation's parameters from the table's fixed nodes.
Separation Solve(const LutTarget& t) {
  Separation sep{};
  sep.bDither = t.bDither;
  sep.bMatched = t.bMatched;
  const double dHump = kGreyNodeG * (1.0 - kGreyNodeG);
  if (t.bDither) {
    sep.dBlackPower = std::log(t.grey[0] / kInk) / std::log(kGreyNodeG);
  } else {
    for (size_t i = 0; i < 3; ++i) {
      sep.alpha[i] = t.grey[i] / kInk / dHump;
    }
    sep.dBlackPower = std::log(t.grey[3] / kInk) / std::log(kGreyNodeG);
  }
  sep.sigma = {1.0, 1.0, 1.0};
  if (!t.bMatched) {
    return sep;
  }
  // At the red node the matched complement is (kappa, sigma_M, sigma_Y), so
  // the grey part is kappa and the cyan target fixes it.
  const double tC = t.red[0] / kInk;
  double kappa = 0.0;
  if (t.bDither) {
    kappa = std::pow(tC, 1.0 / sep.dBlackPower);
  } else {
    kappa = (1.0 - std::sqrt(1.0 - 4.0 * tC / sep.alpha[0])) / 2.0;
  }
  sep.dRedCyan = kappa;
  const Ink4 n = Neutral(sep, kappa);
  const double nm[2] = {n.m, n.y};
  for (size_t i = 1; i < 3; ++i) {
    const double target = t.red[i] / kInk;
    sep.sigma[i] = kappa + (target - nm[i - 1]) / ((1.0 - nm[i - 1]) * (1.0 + kappa));
  }
  sep.sigma[0] = sep.sigma[1];  // cyan desaturates like magenta
  return sep;
}

double Sample(int n) {
  return n == 16 ? 255.0 : 16.0 * n;
}

int ToInk(double v) {
  const long n = std::lround(v * kInk);
  return n < 0 ? 0 : (n > 1023 ? 1023 : static_cast<int>(n));
}

std::vector<uint16_t> MakeLut(const LutTarget& t) {
  const Separation sep = Solve(t);
  std::vector<uint16_t> lut(kLutValues);
  for (int r = 0; r < kNodes; ++r) {
    for (int g = 0; g < kNodes; ++g) {
      for (int b = 0; b < kNodes; ++b) {
        const std::array<double, 3> p = {1.0 - Sample(r) / 255.0, 1.0 - Sample(g) / 255.0,
                                         1.0 - Sample(b) / 255.0};
        const Ink4 ink = Separate(sep, p);
        const size_t n = static_cast<size_t>(((r * kNodes + g) * kNodes + b) * 4);
        lut[n] = static_cast<uint16_t>(ToInk(ink.c));
        lut[n + 1] = static_cast<uint16_t>(ToInk(ink.m));
        lut[n + 2] = static_cast<uint16_t>(ToInk(ink.y));
        lut[n + 3] = static_cast<uint16_t>(ToInk(ink.k));
      }
    }
  }
  return lut;
}

const uint16_t* NodeAt(const std::vector<uint16_t>& lut, int r, int g, int b) {
  return lut.data() + ((r * kNodes + g) * kNodes + b) * 4;
}

void CheckLut(const LutTarget& t, const std::vector<uint16_t>& lut) {
  auto same = [&](int r, int g, int b, const std::array<int, 4>& want) {
    const uint16_t* p = NodeAt(lut, r, g, b);
    for (size_t k = 0; k < 4; ++k) {
      if (p[k] != want[k]) {
        std::fprintf(stderr, "%s node (%d,%d,%d) ink %zu: %u, want %d\n", t.pszName, r, g, b, k, p[k],
                     want[k]);
        Fail("a fixed node is off");
      }
    }
  };
  same(16, 16, 16, {0, 0, 0, 0});
  same(0, 0, 0, t.black);
  same(16, 0, 0, t.red);
  same(8, 8, 8, t.grey);
  int nLastTotal = -1;
  for (int n = 16; n >= 0; --n) {
    const uint16_t* p = NodeAt(lut, n, n, n);
    const int nTotal = p[0] + p[1] + p[2] + p[3];
    if (nTotal <= nLastTotal) {
      Fail("total ink does not grow along the grey axis");
    }
    nLastTotal = nTotal;
  }
}

// ------------------------------------------------------------------ curve sets

// One ink's correction: where it reaches its first extreme, where it starts
// to leave it and where it reaches the second (points of the 256-point
// curve, that is darkness / 4).  The first extreme is the maximum unless
// bLowFirst.
struct CorrectionShape {
  int nFirst;
  int nHold;
  int nSecond;
  bool bLowFirst;
};

struct CurveTarget {
  const char* pszName;
  std::array<double, 5> cmy;
  std::array<double, 5> k;
  int nCorrMin;
  int nCorrMax;
  std::array<double, 5> black;
  int nInkLimit;
  bool bDither;  // dither screening happens in this resolution class
  std::array<CorrectionShape, 4> corrections;  // C, M, Y, K
};

// Corrections of the 150-, 300- and 600-dpi sets.  The coloured inks get
// more ink through the light tones, where they rise slowly, and give it back
// in the shadows, where black does the work; black is held back from the
// light tones, where its dots would show as grain, given its extra in the
// three-quarter tones and eased back to none at black, where it rises
// fastest.  Laid out against the grey axis of the diffusion tables so that
// the printed lightness keeps falling (CheckGreyOrder).
constexpr CorrectionShape kColouredCorrection = {120, 128, 200, false};
constexpr CorrectionShape kBlackCorrection = {128, 128, 176, true};
constexpr std::array<CorrectionShape, 4> kCorrections = {kColouredCorrection, kColouredCorrection,
                                                         kColouredCorrection, kBlackCorrection};

constexpr std::array<CurveTarget, 4> kCurveTargets = {{
    {"CurveSet150", {0, 17108, 33081, 49880, 65535}, {0, 15886, 33682, 51073, 65535}, -7008, 7815,
     {0, 13192, 32615, 54049, 65535}, 3072, true, kCorrections},
    {"CurveSet300", {0, 19561, 34398, 50327, 65535}, {0, 19611, 37103, 55896, 65535}, -7144, 11226,
     {0, 11617, 30714, 51880, 65535}, 2384, true, kCorrections},
    {"CurveSet600", {0, 11796, 24729, 38964, 65535}, {0, 13171, 28187, 45845, 65535}, -3335, 1261,
     {0, 5672, 17775, 33774, 65535}, 1440, true, kCorrections},
    {"CurveSet1200", {0, 5556, 13734, 23436, 38911}, {0, 6034, 14401, 24669, 38911}, 0, 0,
     {0, 2576, 8538, 19219, 38911}, 864, false, {}},
}};

constexpr std::array<double, 5> kKnotX = {0, 64, 128, 192, 255};

// Fritsch-Carlson monotone cubic through the five knots, at 0..255.
void MonotoneCurve(const std::array<double, 5>& y, uint16_t* pOut) {
  std::array<double, 4> h{};
  std::array<double, 4> delta{};
  for (size_t i = 0; i < 4; ++i) {
    h[i] = kKnotX[i + 1] - kKnotX[i];
    delta[i] = (y[i + 1] - y[i]) / h[i];
  }
  std::array<double, 5> slope{};
  slope[0] = delta[0];
  slope[4] = delta[3];
  for (size_t i = 1; i < 4; ++i) {
    slope[i] = (delta[i - 1] * delta[i] <= 0.0) ? 0.0 : (delta[i - 1] + delta[i]) / 2.0;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (delta[i] == 0.0) {
      slope[i] = slope[i + 1] = 0.0;
      continue;
    }
    const double a = slope[i] / delta[i];
    const double b = slope[i + 1] / delta[i];
    const double s = a * a + b * b;
    if (s > 9.0) {
      const double tau = 3.0 / std::sqrt(s);
      slope[i] = tau * a * delta[i];
      slope[i + 1] = tau * b * delta[i];
    }
  }
  for (int x = 0; x < 256; ++x) {
    size_t i = 0;
    while (i < 3 && x > kKnotX[i + 1]) {
      ++i;
    }
    const double t = (x - kKnotX[i]) / h[i];
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double v = (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h[i] * slope[i] +
                     (-2 * t3 + 3 * t2) * y[i + 1] + (t3 - t2) * h[i] * slope[i + 1];
    const long n = std::lround(v);
    pOut[x] = static_cast<uint16_t>(n < 0 ? 0 : (n > 65535 ? 65535 : n));
  }
}

// Correction for one ink: from 0 to the first extreme, held, over to the
// second and back to 0 at black.  Each stretch is a half cosine, so the
// curve is smooth at every join, and both extremes are reached at whole
// points, exactly.
void CorrectionCurve(const CorrectionShape& shape, int nMin, int nMax, uint16_t* pOut) {
  if (!(0 < shape.nFirst && shape.nFirst <= shape.nHold && shape.nHold < shape.nSecond && shape.nSecond < 255)) {
    Fail("a correction's stretches are out of order");
  }
  const double kPi = 3.14159265358979323846;
  const double dFirst = shape.bLowFirst ? nMin : nMax;
  const double dSecond = shape.bLowFirst ? nMax : nMin;
  auto ease = [&](double dFrom, double dTo, int i, int n0, int n1) {
    const double t = static_cast<double>(i - n0) / (n1 - n0);
    return dFrom + (dTo - dFrom) * (1.0 - std::cos(kPi * t)) / 2.0;
  };
  for (int i = 0; i < 256; ++i) {
    double v = dFirst;
    if (i < shape.nFirst) {
      v = ease(0.0, dFirst, i, 0, shape.nFirst);
    } else if (i >= shape.nHold && i < shape.nSecond) {
      v = ease(dFirst, dSecond, i, shape.nHold, shape.nSecond);
    } else if (i >= shape.nSecond) {
      v = ease(dSecond, 0.0, i, shape.nSecond, 255);
    }
    pOut[i] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v)));
  }
}

std::vector<uint16_t> MakeCurveSet(const CurveTarget& t) {
  std::vector<uint16_t> set(kCurveValues, 0);
  for (size_t k = 0; k < 3; ++k) {
    MonotoneCurve(t.cmy, set.data() + k * 256);
  }
  MonotoneCurve(t.k, set.data() + 768);
  MonotoneCurve(t.black, set.data() + 2048);
  if (t.nCorrMin != 0 || t.nCorrMax != 0) {
    for (size_t k = 0; k < 4; ++k) {
      CorrectionCurve(t.corrections[k], t.nCorrMin, t.nCorrMax, set.data() + 1024 + k * 256);
    }
  }
  return set;
}

void CheckCurveSet(const CurveTarget& t, const std::vector<uint16_t>& set) {
  for (size_t k = 0; k < 5; ++k) {
    const uint16_t* p = set.data() + (k < 4 ? k * 256 : 2048);
    const std::array<double, 5>& want = k < 3 ? t.cmy : (k == 3 ? t.k : t.black);
    for (size_t i = 0; i < 5; ++i) {
      if (p[static_cast<size_t>(kKnotX[i])] != want[i]) {
        Fail("a curve misses a given point");
      }
    }
    for (int i = 1; i < 256; ++i) {
      if (p[i] < p[i - 1]) {
        Fail("a curve falls");
      }
    }
  }
  for (size_t k = 0; k < 4; ++k) {
    const uint16_t* p = set.data() + 1024 + k * 256;
    int nMin = 0;
    int nMax = 0;
    for (int i = 0; i < 256; ++i) {
      nMin = std::min(nMin, static_cast<int>(static_cast<int16_t>(p[i])));
      nMax = std::max(nMax, static_cast<int>(static_cast<int16_t>(p[i])));
    }
    if (p[0] != 0 || p[255] != 0 || nMin != t.nCorrMin || nMax != t.nCorrMax) {
      Fail("a correction misses its ends or its range");
    }
  }
}

// ------------------------------------------------------- grey axis as printed

// One working curve as the filter builds it: 256 points stretched over 1024
// entries by linear interpolation, rescaled to 10 bits, truncated toward
// zero; bSigned reads the points as corrections.
std::array<int, 1024> WorkingCurve(const uint16_t* pPoints, bool bSigned) {
  auto point = [&](int n) {
    return bSigned ? static_cast<double>(static_cast<int16_t>(pPoints[n])) : static_cast<double>(pPoints[n]);
  };
  std::array<int, 1024> out{};
  for (int i = 0; i < 1024; ++i) {
    const double dPos = i / 1023.0 * 255.0;
    const int e = static_cast<int>(dPos);
    const double f = dPos - e;
    const double v = (f != 0.0 && e + 1 < 256) ? point(e + 1) * f + point(e) * (1.0 - f) : point(e);
    out[static_cast<size_t>(i)] = static_cast<int>(v * 1023.0 / 65535.0);
  }
  return out;
}

struct InkPath {
  std::array<std::array<int, 1024>, 4> curve;       // C, M, Y, K output curves
  std::array<std::array<int, 1024>, 4> correction;  // indexed by darkness
};

InkPath MakeInkPath(const std::vector<uint16_t>& set) {
  InkPath path{};
  for (size_t k = 0; k < 4; ++k) {
    path.curve[k] = WorkingCurve(set.data() + k * 256, false);
    path.correction[k] = WorkingCurve(set.data() + 1024 + k * 256, true);
  }
  return path;
}

using Inks = std::array<int, 4>;

// The lookup table at grey sample s as the filter reads it: on the diagonal
// only the cell's corners (0,0,0) and (1,1,1) carry weight.
Inks GreyInks(const std::vector<uint16_t>& lut, int s, bool bDither) {
  if (s == 0 || s == 255) {
    const uint16_t* p = NodeAt(lut, s == 0 ? 0 : 16, s == 0 ? 0 : 16, s == 0 ? 0 : 16);
    return {p[0], p[1], p[2], p[3]};
  }
  const int n = s >> 4;
  const int f = s & 15;
  const uint32_t w0 = static_cast<uint32_t>((16 - f) * 8192 / 3);
  const uint32_t w1 = static_cast<uint32_t>(f * 8192 / 3);
  const uint16_t* p0 = NodeAt(lut, n, n, n);
  const uint16_t* p1 = NodeAt(lut, n + 1, n + 1, n + 1);
  Inks ink{};
  for (size_t k = 0; k < 4; ++k) {
    ink[k] = static_cast<int>((w0 * p0[k] + w1 * p1[k]) / (w0 + w1));
  }
  if (bDither) {  // neutrals screen as composite black
    ink[1] = ink[2] = ink[0];
    ink[3] = std::max(ink[3], ink[0]);
  }
  return ink;
}

// Ink limit as the filter applies it: the coloured inks above nBase are
// scaled, black is kept.
Inks LimitInks(Inks ink, int nBase, int nLimit) {
  const int nTotal = ink[0] + ink[1] + ink[2] + ink[3];
  if (nTotal > nLimit) {
    if (ink[3] >= nLimit) {
      return {0, 0, 0, nLimit};
    }
    const int u = ((nLimit - ink[3]) * 256) / (nTotal - ink[3]);
    for (size_t k = 0; k < 3; ++k) {
      ink[k] = (ink[k] * u) >> 8;
    }
  }
  for (size_t k = 0; k < 3; ++k) {
    ink[k] += nBase;
  }
  return ink;
}

int Clamp10(int v) {
  return v < 0 ? 0 : (v > 1023 ? 1023 : v);
}

// Printed inks for grey sample s: error diffusion corrects by the pixel's
// darkness and runs each ink through its curve; dither takes the curves
// alone and limits only the colour above the black.
Inks PrintedGrey(const std::vector<uint16_t>& lut, bool bDither, const InkPath& path, int nLimit, int s) {
  const Inks in = GreyInks(lut, s, bDither);
  Inks out{};
  if (bDither) {
    for (size_t k = 0; k < 4; ++k) {
      out[k] = path.curve[k][static_cast<size_t>(in[k])];
    }
    for (size_t k = 0; k < 3; ++k) {
      out[k] = std::max(out[k], out[3]) - out[3];
    }
    return LimitInks(out, out[3], nLimit);
  }
  const int nDark = (255 - s) * 4;
  const size_t d = static_cast<size_t>(nDark > 1019 ? 1023 : nDark);
  for (size_t k = 0; k < 4; ++k) {
    out[k] = path.curve[k][static_cast<size_t>(Clamp10(in[k] + path.correction[k][d]))];
  }
  return LimitInks(out, 0, nLimit);
}

// Lightness of printed inks, 0 (black) to 1 (paper): black covers whatever
// the coloured inks leave, which dim the paper by their mean coverage, so
// black counts three times as much as any one coloured ink.
double Lightness(const Inks& ink) {
  return (1.0 - ink[3] / kInk) * (1.0 - (ink[0] + ink[1] + ink[2]) / (3.0 * kInk));
}

// Refuses a table and curve set under which a darker grey would print
// lighter than the grey one step above it.
void CheckGreyOrder(const char* pszLut, const std::vector<uint16_t>& lut, bool bDither, const char* pszSet,
                    const std::vector<uint16_t>& set, int nLimit) {
  const InkPath path = MakeInkPath(set);
  double dLast = Lightness(PrintedGrey(lut, bDither, path, nLimit, 255));
  for (int s = 254; s >= 0; --s) {
    const double dLight = Lightness(PrintedGrey(lut, bDither, path, nLimit, s));
    if (dLight > dLast) {
      std::fprintf(stderr, "%s with %s: grey %d prints at %.4f, lighter than grey %d at %.4f\n", pszLut, pszSet, s,
                   dLight, s + 1, dLast);
      Fail("greys do not print in tone order");
    }
    dLast = dLight;
  }
}

// -------------------------------------------------------------------- output

void Emit(const char* pszName, const char* pszSize, const std::vector<uint16_t>& values, int nPerLine) {
  std::printf("\nconst uint16_t %s[%s] = {\n", pszName, pszSize);
  for (size_t i = 0; i < values.size(); ++i) {
    std::printf("%s%u,", (i % static_cast<size_t>(nPerLine)) == 0 ? "    " : " ", values[i]);
    if ((i + 1) % static_cast<size_t>(nPerLine) == 0 || i + 1 == values.size()) {
      std::printf("\n");
    }
  }
  std::printf("};\n");
}

}  // namespace

int main() {
  std::printf("// Generated by tools/gen/gen_builtin_tables.cpp; do not edit.  Regenerate with:\n");
  std::printf("//   <build>/tools/gen_builtin_tables > filter/color/builtin_tables.cpp\n");
  std::printf("// Built-in lookup tables and curve sets, used when no colour-matching file fits.\n");
  std::printf("#include \"filter/color/ink_curves.h\"\n");
  std::vector<std::vector<uint16_t>> luts;
  for (const LutTarget& t : kLutTargets) {
    luts.push_back(MakeLut(t));
    CheckLut(t, luts.back());
  }
  std::vector<std::vector<uint16_t>> sets;
  for (const CurveTarget& t : kCurveTargets) {
    sets.push_back(MakeCurveSet(t));
    CheckCurveSet(t, sets.back());
  }
  // Every table the filter may pair with a curve set prints greys in order.
  for (size_t c = 0; c < kCurveTargets.size(); ++c) {
    for (size_t l = 0; l < kLutTargets.size(); ++l) {
      const bool bDither = kLutTargets[l].bDither;
      if (!bDither || kCurveTargets[c].bDither) {
        CheckGreyOrder(kLutTargets[l].pszName, luts[l], bDither, kCurveTargets[c].pszName, sets[c],
                       kCurveTargets[c].nInkLimit);
      }
    }
  }
  for (size_t l = 0; l < kLutTargets.size(); ++l) {
    Emit(kLutTargets[l].pszName, "kLutValues", luts[l], 34);
  }
  for (size_t c = 0; c < kCurveTargets.size(); ++c) {
    Emit(kCurveTargets[c].pszName, "kCurveSetValues", sets[c], 16);
  }
  return 0;
}
