// Block coding stages: colour conversion, block extraction, the DCT,
// quantisation, Huffman coding and the bit writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "filter/jpeg/jpeg_bitwriter.h"
#include "filter/jpeg/jpeg_blocks.h"
#include "filter/jpeg/jpeg_color.h"
#include "filter/jpeg/jpeg_fdct.h"
#include "filter/jpeg/jpeg_huffman.h"
#include "filter/jpeg/jpeg_planes.h"
#include "filter/jpeg/jpeg_state.h"
#include "filter/jpeg/jpeg_tables.h"
#include "tests/jpeg/jpeg_test_support.h"

namespace {

struct Pixel {
  uint8_t r, g, b;
};

TEST(JpegColor, ConvertsKnownColours) {
  struct Case {
    Pixel in, ycc;
  };
  const Case aCase[] = {
      {{255, 0, 0}, {76, 85, 255}},      // red: Cr limited from 256
      {{255, 255, 255}, {255, 128, 128}},
      {{0, 0, 0}, {0, 128, 128}},
      {{0, 0, 255}, {29, 255, 107}},     // blue: Cb limited from 256
      {{0, 255, 0}, {150, 44, 21}},
  };
  for (const Case& c : aCase) {
    uint8_t ab[6] = {c.in.r, c.in.g, c.in.b, c.in.r, c.in.g, c.in.b};
    JpegConvertYcc(ab, 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ab[3 * i], c.ycc.r) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
      EXPECT_EQ(ab[3 * i + 1], c.ycc.g);
      EXPECT_EQ(ab[3 * i + 2], c.ycc.b);
    }
    uint8_t abLuma[3] = {c.in.r, c.in.g, c.in.b};
    JpegConvertLuma(abLuma, 1);
    EXPECT_EQ(abLuma[0], c.ycc.r);
    EXPECT_EQ(abLuma[1], 128);
    EXPECT_EQ(abLuma[2], 128);
  }
}

TEST(JpegColor, EveryRunLengthMatchesThePixelFormula) {
  // Runs of any length, white stretches of 32 pixels at changing offsets
  // among coloured pixels, near-white pixels; converted in place and from a
  // source that stays as it was into a buffer written no further than the
  // run.
  uint32_t n = 17;
  auto next = [&n]() { return n = n * 1664525u + 1013904223u; };
  for (int nPixels : {0, 1, 15, 16, 17, 31, 32, 33, 47, 64, 100, 257, 1000}) {
    std::vector<uint8_t> rgb(static_cast<size_t>(nPixels) * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
      const uint32_t r = next() >> 24;
      rgb[i] = (i / 48) % 5 < 2 ? 255 : static_cast<uint8_t>(r < 40 ? 254 : r);
    }
    for (int nCase = 0; nCase < 4; ++nCase) {
      const int nSelector = nCase & 1;
      const bool bInPlace = nCase < 2;
      std::vector<uint8_t> got(rgb);
      const std::vector<uint8_t> source(rgb);
      if (bInPlace) {
        (nSelector ? JpegConvertLuma : JpegConvertYcc)(got.data(), nPixels);
      } else {
        got.assign(rgb.size() + 64, 0x5A);
        (nSelector ? JpegConvertLumaFrom : JpegConvertYccFrom)(source.data(), got.data(), nPixels);
        ASSERT_EQ(source, rgb);
        for (size_t i = rgb.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0x5A) << nPixels << " pixels, byte " << i;
      }
      for (int i = 0; i < nPixels; ++i) {
        const int32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const int32_t nY = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
        const int32_t nCb = std::clamp(((-11058 * r - 21710 * g + 32768 * b + 32768) >> 16) + 128, 0, 255);
        const int32_t nCr = std::clamp(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128, 0, 255);
        ASSERT_EQ(got[3 * i], nY) << nPixels << " pixels, pixel " << i;
        ASSERT_EQ(got[3 * i + 1], nSelector ? 128 : nCb) << nPixels << " pixels, pixel " << i;
        ASSERT_EQ(got[3 * i + 2], nSelector ? 128 : nCr) << nPixels << " pixels, pixel " << i;
      }
    }
  }
}

TEST(JpegColor, EveryColourConvertsByTheFormula) {
  // All 2^24 colours, a block of 2^16 at a time (the run a vector kernel
  // takes), in both conversions.
  std::vector<uint8_t> rgb(size_t{3} << 16), got;
  for (int32_t r = 0; r < 256; ++r) {
    for (int32_t i = 0; i < (1 << 16); ++i) {
      rgb[3 * i] = static_cast<uint8_t>(r);
      rgb[3 * i + 1] = static_cast<uint8_t>(i >> 8);
      rgb[3 * i + 2] = static_cast<uint8_t>(i);
    }
    for (int nSelector = 0; nSelector < 2; ++nSelector) {
      got = rgb;
      (nSelector ? JpegConvertLuma : JpegConvertYcc)(got.data(), 1 << 16);
      for (int32_t i = 0; i < (1 << 16); ++i) {
        const int32_t g = i >> 8, b = i & 255;
        const int32_t nY = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
        const int32_t nCb = std::clamp(((-11058 * r - 21710 * g + 32768 * b + 32768) >> 16) + 128, 0, 255);
        const int32_t nCr = std::clamp(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128, 0, 255);
        const bool bSame = got[3 * i] == nY && got[3 * i + 1] == (nSelector ? 128 : nCb) &&
                           got[3 * i + 2] == (nSelector ? 128 : nCr);
        ASSERT_TRUE(bSame) << "colour " << r << "," << g << "," << b << " selector " << nSelector;
      }
    }
  }
}

TEST(JpegColor, EveryColourConvertsIntoThePlanesByTheFormula) {
  // The planes of the vector path: all 2^24 colours as MCU rows of 4096 x 16
  // pixels; the chrominance of the even pixels of the even rows.
  const std::vector<uint8_t> app0 = jpegtest::JfifApp0(600);
  for (int16_t nSelector : {2, 1}) {
    const JpegParams params = jpegtest::FilterParams(4096, 16, app0, nSelector);
    JpegEncoder* pEnc = JpegCreate(&params);
    ASSERT_NE(pEnc, nullptr);
    if (pEnc->bPlanes == 0) {
      JpegRelease(pEnc);
      GTEST_SKIP() << "no vector path on this processor";
    }
    std::vector<uint8_t> rgb(size_t{3} << 16);
    for (int32_t r = 0; r < 256; ++r) {
      for (int32_t i = 0; i < (1 << 16); ++i) {
        rgb[3 * i] = static_cast<uint8_t>(r);
        rgb[3 * i + 1] = static_cast<uint8_t>(i >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(i);
      }
      JpegConvertPlanes(pEnc, rgb.data(), 16);
      for (int32_t i = 0; i < (1 << 16); ++i) {
        const int32_t g = i >> 8, b = i & 255, x = i & 4095, y = i >> 12;
        const int32_t nY = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
        bool bSame = pEnc->apPlane[0][y * pEnc->anPlaneStride[0] + x] == nY;
        if (x % 2 == 0 && y % 2 == 0) {
          const int32_t nCb = std::clamp(((-11058 * r - 21710 * g + 32768 * b + 32768) >> 16) + 128, 0, 255);
          const int32_t nCr = std::clamp(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128, 0, 255);
          const int32_t nAt = (y / 2) * pEnc->anPlaneStride[1] + x / 2;
          bSame = bSame && pEnc->apPlane[1][nAt] == (nSelector == 2 ? nCb : 128) &&
                  pEnc->apPlane[2][nAt] == (nSelector == 2 ? nCr : 128);
        }
        ASSERT_TRUE(bSame) << "colour " << r << "," << g << "," << b << " selector " << nSelector;
      }
    }
    JpegRelease(pEnc);
  }
}

// The transform as its fixed-point arithmetic reads, written the plain way.
void ReferenceDct(const int16_t* psIn, int16_t* psOut) {
  auto r = [](int64_t v, int64_t k) { return static_cast<int32_t>((v * k + 32768) >> 16); };
  auto dct1 = [&r](const int32_t* x, int32_t* X) {
    const int32_t s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
    const int32_t d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];
    X[0] = r(s07 + s16 + s25 + s34, 46341);
    X[4] = r(s07 + s34 - s16 - s25, 46341);
    X[2] = static_cast<int32_t>((int64_t{s07 - s34} * 60547 + int64_t{s16 - s25} * 25080 + 32768) >> 16);
    X[6] = static_cast<int32_t>((int64_t{s07 - s34} * 25080 - int64_t{s16 - s25} * 60547 + 32768) >> 16);
    const int32_t a = r(d16 + d25, 46341), b = r(d16 - d25, 46341);
    X[1] = static_cast<int32_t>((int64_t{d07 + a} * 64277 + int64_t{d34 + b} * 12785 + 32768) >> 16);
    X[7] = static_cast<int32_t>((int64_t{d07 + a} * 12785 - int64_t{d34 + b} * 64277 + 32768) >> 16);
    X[5] = static_cast<int32_t>((int64_t{d34 - b} * 54491 + int64_t{d07 - a} * 36410 + 32768) >> 16);
    X[3] = static_cast<int32_t>((int64_t{d07 - a} * 54491 - int64_t{d34 - b} * 36410 + 32768) >> 16);
  };
  int32_t a[8][8], t[8][8], x[8], X[8];
  for (int i = 0; i < 64; ++i) a[i / 8][i % 8] = psIn[i] - 128;
  for (int row = 0; row < 8; ++row) {
    dct1(a[row], X);
    for (int k = 0; k < 8; ++k) t[k][row] = X[k];
  }
  for (int row = 0; row < 8; ++row) {
    for (int k = 0; k < 8; ++k) x[k] = t[row][k];
    dct1(x, X);
    for (int k = 0; k < 8; ++k) a[k][row] = X[k];
  }
  for (int i = 0; i < 64; ++i) psOut[i] = static_cast<int16_t>(a[i / 8][i % 8] >> 2);
}

// T.81 A.3.3 in floating point.
double TrueDct(const int16_t* psIn, int v, int u) {
  const double kPi = 3.14159265358979323846;
  double f = 0.0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      f += (psIn[y * 8 + x] - 128) * std::cos((2 * x + 1) * u * kPi / 16) * std::cos((2 * y + 1) * v * kPi / 16);
    }
  }
  return f * (u == 0 ? std::sqrt(0.5) : 1.0) * (v == 0 ? std::sqrt(0.5) : 1.0) / 4.0;
}

TEST(JpegDct, WhiteBlockIsDc1015Only) {
  int16_t as[64];
  for (int16_t& s : as) s = 255;
  JpegForwardDct(as, as);
  EXPECT_EQ(as[0], 1015);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(as[i], 0) << i;
}

// Sample blocks for the transform: flat, noise, extremes, ramps, impulses.
const std::vector<std::vector<int16_t>>& TestBlocks() {
  static const std::vector<std::vector<int16_t>> blocks = [] {
      uint32_t n = 5;
      auto next = [&n]() { return n = n * 1664525u + 1013904223u; };
      std::vector<std::vector<int16_t>> blocks;
      for (int v = 0; v < 256; ++v) blocks.emplace_back(64, static_cast<int16_t>(v));  // flat
      for (int i = 0; i < 2000; ++i) {
        std::vector<int16_t> b(64);
        const uint32_t nKind = i % 4;
        for (int k = 0; k < 64; ++k) {
          if (nKind == 0) b[k] = static_cast<int16_t>(next() >> 24);                      // noise
          if (nKind == 1) b[k] = static_cast<int16_t>((next() >> 31) ? 255 : 0);          // extremes
          if (nKind == 2) b[k] = static_cast<int16_t>(((k / 8 + k % 8) * 16 + i) & 255);  // ramps
          if (nKind == 3) b[k] = static_cast<int16_t>(k == (i / 4) % 64 ? 255 : 128);     // impulses
        }
        blocks.push_back(b);
      }
      // The largest values each frequency can take (0 and 255 following the
      // signs of its basis function, and the reverse): the bounds of the
      // intermediate sums in the vector kernel's 16-bit lanes.
      const double kPi = 3.14159265358979323846;
      for (int nFreq = 0; nFreq < 128; ++nFreq) {
        std::vector<int16_t> b(64);
        const int v = (nFreq / 8) % 8, u = nFreq % 8;
        for (int k = 0; k < 64; ++k) {
          const double c = std::cos((2 * (k % 8) + 1) * u * kPi / 16) * std::cos((2 * (k / 8) + 1) * v * kPi / 16);
          b[k] = static_cast<int16_t>(((c >= 0) != (nFreq >= 64)) ? 255 : 0);
        }
        blocks.push_back(b);
      }
    return blocks;
  }();
  return blocks;
}

TEST(JpegDct, MatchesTheFixedPointArithmeticExactlyAndTheTrueDctClosely) {
  for (const std::vector<int16_t>& b : TestBlocks()) {
    int16_t asGot[64], asWant[64], asPlain[64];
    JpegForwardDct(b.data(), asGot);
    ReferenceDct(b.data(), asWant);
    JpegForwardDctPlain(b.data(), asPlain);
    for (int k = 0; k < 64; ++k) {
      ASSERT_EQ(asGot[k], asWant[k]) << "coefficient " << k;
      ASSERT_EQ(asPlain[k], asWant[k]) << "coefficient " << k;
      ASSERT_NEAR(asGot[k], TrueDct(b.data(), k / 8, k % 8), 2.5) << "coefficient " << k;
    }
  }
}

TEST(JpegQuantize, NaturalOrderZigzagMaskAndTruncationTowardZero) {
  JpegQuantTable table{};
  for (int k = 0; k < 64; ++k) table.abValue[k] = static_cast<uint8_t>(k < 32 ? 7 : 255);
  table.abValue[5] = 1;
  JpegPrepareQuantTable(&table);
  int16_t asCoef[64] = {};
  asCoef[0] = -20;                                     // zig-zag 0
  asCoef[8] = 13;                                      // zig-zag 2
  asCoef[2] = -1000;                                   // zig-zag 5, entry 1
  asCoef[63] = -255;                                   // zig-zag 63
  asCoef[kJpegZigzagToNatural[40]] = 254;              // below 255: 0
  int16_t asOut[64];
  const uint64_t qwMask = JpegQuantize(asCoef, &table, asOut);
  EXPECT_EQ(asOut[0], -2);
  EXPECT_EQ(asOut[8], 1);
  EXPECT_EQ(asOut[2], -1000);
  EXPECT_EQ(asOut[63], -1);
  EXPECT_EQ(asOut[kJpegZigzagToNatural[40]], 0);
  EXPECT_EQ(qwMask, (uint64_t{1} << 2) | (uint64_t{1} << 5) | (uint64_t{1} << 63));

  // The reciprocal is the exact quotient for every entry and 16-bit value.
  for (int nEntry = 1; nEntry < 256; ++nEntry) {
    for (int k = 0; k < 64; ++k) table.abValue[k] = static_cast<uint8_t>(nEntry);
    JpegPrepareQuantTable(&table);
    for (int v = -32768; v < 32768; v += 97) {
      for (int16_t& s : asCoef) s = static_cast<int16_t>(v);
      JpegQuantize(asCoef, &table, asOut);
      ASSERT_EQ(asOut[0], v / nEntry) << v << " / " << nEntry;
    }
  }
}

TEST(JpegQuantize, ZigzagMaskMovesEveryBitToItsZigzagPosition) {
  uint64_t qwAll = 0;
  for (size_t i = 0; i < 64; ++i) {
    ASSERT_EQ(JpegZigzagMask(uint64_t{1} << i), uint64_t{1} << kJpegNaturalToZigzag[i]) << "natural " << i;
    qwAll |= uint64_t{1} << kJpegNaturalToZigzag[i];
  }
  EXPECT_EQ(JpegZigzagMask(~uint64_t{0}), qwAll);
  EXPECT_EQ(JpegZigzagMask(0x8000000100010001ull), (uint64_t{1} << 63) | (uint64_t{1} << 10) | (uint64_t{1} << 3) | 1u);
}

TEST(JpegQuantize, VectorMultipliersGiveExactQuotients) {
  JpegQuantTable table{};
  for (int nEntry = 1; nEntry < 256; ++nEntry) {
    table.abValue[0] = static_cast<uint8_t>(nEntry);
    JpegPrepareQuantTable(&table);
    const uint32_t nPre = table.awQuantPre[0], nMul = table.awQuantMul[0];
    for (uint32_t x = 0; x <= kJpegQuantVectorMax; ++x) {
      ASSERT_LT(x * nPre, 65536u) << nEntry;
      ASSERT_EQ((((x * nPre) * nMul) >> 16) >> 3, x / static_cast<uint32_t>(nEntry)) << x << " / " << nEntry;
    }
  }
}

TEST(JpegQuantize, TransformAndQuantisationTogetherMatchTheStagesApart) {
  // The filter's tables at quality 0.5, the finest and coarsest, and tables
  // with every entry value at some position.
  std::vector<JpegQuantTable> tables(6);
  for (int k = 0; k < 64; ++k) {
    tables[0].abValue[k] = static_cast<uint8_t>((kJpegLumaQuant[static_cast<size_t>(k)] + 1) / 2);
    tables[1].abValue[k] = static_cast<uint8_t>((kJpegChromaQuant[static_cast<size_t>(k)] + 1) / 2);
    tables[2].abValue[k] = 1;
    tables[3].abValue[k] = 255;
    tables[4].abValue[k] = static_cast<uint8_t>(1 + k);
    tables[5].abValue[k] = static_cast<uint8_t>(255 - 3 * k);
  }
  for (JpegQuantTable& t : tables) JpegPrepareQuantTable(&t);
  for (const JpegQuantTable& t : tables) {
    for (const std::vector<int16_t>& b : TestBlocks()) {
      int16_t asCoef[64], asWant[64], asGot[64];
      JpegForwardDctPlain(b.data(), asCoef);
      const uint64_t qwWant = JpegQuantize(asCoef, &t, asWant);
      const uint64_t qwGot = JpegTransformQuantize(b.data(), &t, asGot);
      ASSERT_EQ(qwGot, qwWant);
      for (int k = 0; k < 64; ++k) ASSERT_EQ(asGot[k], asWant[k]) << "zig-zag " << k;
    }
  }
}

// Bits a block codes to, as a string of 0 and 1, from an empty bit buffer.
std::string CodeBits(const int16_t* psZigzag, int16_t sLastDc) {
  static JpegHuffCode aDc[16], aAc[256];
  static const bool bBuilt = JpegBuildHuffCodes(kJpegLumaDcSpec.pbBits, kJpegLumaDcSpec.pbValues, 16, aDc) &&
                             JpegBuildHuffCodes(kJpegLumaAcSpec.pbBits, kJpegLumaAcSpec.pbValues, 256, aAc);
  EXPECT_TRUE(bBuilt);
  uint64_t qwMask = 0;
  int16_t asNatural[64];
  for (int k = 0; k < 64; ++k) {
    asNatural[kJpegZigzagToNatural[static_cast<size_t>(k)]] = psZigzag[k];
    if (k > 0) qwMask |= static_cast<uint64_t>(psZigzag[k] != 0) << k;
  }
  uint8_t ab[1024];
  JpegBitWriter w;
  BitWriterBegin(&w, 0, 8, ab);
  JpegEncodeBlock(&w, asNatural, qwMask, &sLastDc, aDc, aAc);
  uint8_t bRest, nFree;
  BitWriterEnd(&w, &bRest, &nFree);
  std::string s;
  for (uint8_t* p = ab; p < w.pOut; ++p) {
    for (int i = 7; i >= 0; --i) s += ((*p >> i) & 1) ? '1' : '0';
    if (*p == 0xFF) {
      EXPECT_EQ(p[1], 0x00);
      ++p;  // the stuffed byte carries no code bits
    }
  }
  for (int i = 7; i >= nFree; --i) s += ((bRest >> i) & 1) ? '1' : '0';
  return s;
}

std::string LumaAcCode(uint8_t nSymbol) {
  JpegHuffCode aAc[256];
  JpegBuildHuffCodes(kJpegLumaAcSpec.pbBits, kJpegLumaAcSpec.pbValues, 256, aAc);
  std::string s;
  for (int i = aAc[nSymbol].nLength - 1; i >= 0; --i) s += ((aAc[nSymbol].wCode >> i) & 1) ? '1' : '0';
  return s;
}

TEST(JpegHuffman, CodesLuminanceBlocksAsT81Tables) {
  // Codes of T.81 Tables K.3 and K.5: DC category 0 = 00, 2 = 011, 7 = 11110;
  // AC EOB = 1010, ZRL = 11111111001, 0/1 = 00, 4/1 = 111011.
  struct Case {
    const char* pszWhat;
    int16_t sLastDc;
    std::vector<std::pair<int, int16_t>> coefficients;  // zig-zag index, value
    std::string bits;
  };
  const Case aCase[] = {
      {"DC difference -3", 5, {{0, 2}}, "011" "00" "1010"},
      {"DC difference 126", 0, {{0, 126}}, "11110" "1111110" "1010"},
      {"twenty zeros then 1", 0, {{21, 1}}, "00" "11111111001" "111011" "1" "1010"},
      {"AC -1 then EOB", 0, {{1, -1}}, "00" "00" "0" "1010"},
      {"last coefficient set: no EOB", 0, {{63, 1}},
       "00" "11111111001" "11111111001" "11111111001" + LumaAcCode(0xE1) + "1"},
  };
  for (const Case& c : aCase) {
    int16_t as[64] = {};
    for (const auto& [k, v] : c.coefficients) as[k] = v;
    EXPECT_EQ(CodeBits(as, c.sLastDc), c.bits) << c.pszWhat;
  }
}

TEST(JpegBitWriter, BlocksOfPutsWriteTheBytesOfTheOneByteBuffer) {
  // Random blocks of puts (values mostly all ones, so that FF bytes fall at
  // every place, the end of a block included) against the one-byte buffer
  // filled bit by bit; with the puts that stuff as they go, and with those
  // that leave the stuffing to one pass over the block's bytes.
  for (bool bUnstuffed : {false, true}) {
    uint32_t n = 3;
    auto next = [&n]() { return n = n * 1664525u + 1013904223u; };
    std::vector<uint8_t> want;
    uint32_t dwRefByte = 0;
    int32_t nRefFree = 8;
    auto refPut = [&](uint32_t dwBits, int32_t nCount) {
      for (int32_t i = nCount - 1; i >= 0; --i) {
        dwRefByte |= ((dwBits >> i) & 1u) << --nRefFree;
        if (nRefFree == 0) {
          want.push_back(static_cast<uint8_t>(dwRefByte));
          if (dwRefByte == 0xFF) want.push_back(0x00);
          dwRefByte = 0;
          nRefFree = 8;
        }
      }
    };
    std::vector<uint8_t> got(64 * 1024);
    uint8_t* pOut = got.data();
    uint8_t bBuffer = 0, nFree = 8;
    for (int nBlock = 0; nBlock < 2000; ++nBlock) {
      JpegBitWriter w;
      BitWriterBegin(&w, bBuffer, nFree, pOut);
      const int nPuts = static_cast<int>(next() >> 29);
      for (int i = 0; i < nPuts; ++i) {
        const int32_t nCount = 1 + static_cast<int32_t>(next() >> 28);
        const uint32_t dwBits = ((next() >> 30) ? 0xFFFFu : next() >> 16) & ((1u << nCount) - 1u);
        if (bUnstuffed) BitWriterPutUnstuffed(&w, dwBits, nCount);
        else BitWriterPut(&w, dwBits, nCount);
        refPut(dwBits, nCount);
      }
      if (bUnstuffed) w.pOut = JpegStuffBytes(pOut, w.pOut);
      BitWriterEnd(&w, &bBuffer, &nFree);
      pOut = w.pOut;
      ASSERT_EQ(nFree, nRefFree) << "block " << nBlock;
      ASSERT_EQ(bBuffer, dwRefByte) << "block " << nBlock;
    }
    ASSERT_EQ(static_cast<size_t>(pOut - got.data()), want.size()) << bUnstuffed;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << bUnstuffed;
  }
}

TEST(JpegBitWriter, StuffsEveryFfAndContinuesAfterTheZero) {
  uint8_t ab[64];
  JpegBitWriter w;
  // 0xFF from the one-byte path, then three bits left pending.
  BitWriterBegin(&w, 0, 8, ab);
  BitWriterPut(&w, 0xFF, 8);
  BitWriterPut(&w, 0x5, 3);
  uint8_t bRest, nFree;
  BitWriterEnd(&w, &bRest, &nFree);
  ASSERT_EQ(w.pOut - ab, 2);
  EXPECT_EQ(ab[0], 0xFF);
  EXPECT_EQ(ab[1], 0x00);
  EXPECT_EQ(bRest, 0xA0);
  EXPECT_EQ(nFree, 5);
  // The pending 101 continues in the next byte: 101 11111 = BF.
  BitWriterBegin(&w, bRest, nFree, ab);
  BitWriterPut(&w, 0x1F, 5);
  BitWriterEnd(&w, &bRest, &nFree);
  ASSERT_EQ(w.pOut - ab, 1);
  EXPECT_EQ(ab[0], 0xBF);
  EXPECT_EQ(nFree, 8);

  // The four-byte path: FF bytes in any position.
  BitWriterBegin(&w, 0xE0, 5, ab);  // 111 pending
  BitWriterPut(&w, 0x1FFFFF, 21);   // with the pending bits: FF FF FF
  BitWriterPut(&w, 0x12, 8);
  BitWriterEnd(&w, &bRest, &nFree);
  EXPECT_EQ(std::vector<uint8_t>(ab, w.pOut), (std::vector<uint8_t>{0xFF, 0, 0xFF, 0, 0xFF, 0, 0x12}));
}

// An MCU row of 3-byte pixels whose bytes tell their position: component c of
// pixel (x, y) holds (x + 7 y + 50 c) mod 256.
struct Row {
  int nWidth;
  std::vector<uint8_t> data;
  explicit Row(int nW) : nWidth(nW), data(static_cast<size_t>(nW) * 16 * 3) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < nW; ++x)
        for (int c = 0; c < 3; ++c) data[(static_cast<size_t>(y) * nW + x) * 3 + c] = static_cast<uint8_t>(x + 7 * y + 50 * c);
  }
  int16_t At(int x, int y, int c) const { return data[(static_cast<size_t>(y) * nWidth + x) * 3 + c]; }
  JpegBlockSource Source(int nRowsLeft) const { return JpegBlockSource{data.data(), nWidth * 3, 3, nWidth, nRowsLeft}; }
};

TEST(JpegBlocks, FullResolutionBlocksRepeatTheLastSample) {
  // Width 17: the second MCU's luminance block has one column.
  const Row row(17);
  const JpegBlockSource src = row.Source(16);
  int16_t as[64];
  JpegExtractBlock(&src, 0, 16, 0, 1, 1, as);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(as[j * 8 + i], row.At(16, j, 0));
  // Its right-hand neighbour lies outside the image.
  JpegExtractBlock(&src, 0, 24, 0, 1, 1, as);
  for (int16_t s : as) EXPECT_EQ(s, 128);
  // A whole block is copied as it stands.
  JpegExtractBlock(&src, 2, 8, 8, 1, 1, as);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(as[j * 8 + i], row.At(8 + i, 8 + j, 2));
}

TEST(JpegBlocks, HeightFourFillsBelowWithTheLastValue) {
  const Row row(16);
  const JpegBlockSource src = row.Source(4);
  int16_t as[64];
  // Top luminance block: four present rows, then the right-most value of row 3.
  JpegExtractBlock(&src, 0, 8, 0, 1, 1, as);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(as[j * 8 + i], row.At(8 + i, j, 0));
  for (int i = 0; i < 8; ++i)
    for (int j = 4; j < 8; ++j) EXPECT_EQ(as[j * 8 + i], row.At(15, 3, 0));
  // Bottom luminance blocks lie outside the image.
  JpegExtractBlock(&src, 0, 0, 8, 1, 1, as);
  for (int16_t s : as) EXPECT_EQ(s, 128);
  // Chrominance: every second pixel of pixel rows 0 and 2.
  JpegExtractBlock(&src, 1, 0, 0, 2, 2, as);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(as[j * 8 + i], row.At(2 * i, 2 * j, 1));
  for (int i = 0; i < 8; ++i)
    for (int j = 2; j < 8; ++j) EXPECT_EQ(as[j * 8 + i], row.At(14, 2, 1));
}

TEST(JpegBlocks, SubsampledBlockTakesOnlyPixelsInsideTheImage) {
  // Width 18: the second MCU's chrominance has w = 2, so one sample a row.
  const Row row(18);
  const JpegBlockSource src = row.Source(16);
  int16_t as[64];
  JpegExtractBlock(&src, 2, 16, 0, 2, 2, as);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(as[j * 8 + i], row.At(16, 2 * j, 2));
  // Width 31 leaves 15 columns: all eight samples, the last at column 30.
  // Starting at row 1, the block ends at the last byte of the row buffer.
  const Row wide(31);
  const JpegBlockSource srcWide = wide.Source(16);
  for (int c = 0; c < 3; ++c) {
    JpegExtractBlock(&srcWide, c, 16, 1, 2, 2, as);
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) EXPECT_EQ(as[j * 8 + i], wide.At(16 + 2 * i, 1 + 2 * j, c)) << c;
  }
}

TEST(JpegBlocks, WholeBlockAtTheBufferEndTakesEveryComponent) {
  const Row row(24);
  const JpegBlockSource src = row.Source(16);
  int16_t as[64];
  for (int c = 0; c < 3; ++c) {
    JpegExtractBlock(&src, c, 16, 8, 1, 1, as);
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) EXPECT_EQ(as[j * 8 + i], row.At(16 + i, 8 + j, c)) << c;
  }
}

}  // namespace

#include "filter/jpeg/jpeg_scan.h"

namespace {

TEST(JpegScan, BlockThatWouldPassTheLimitWaitsUnchanged) {
  // The 256 free bytes demanded before a block do not cover the largest
  // block there can be; a block that runs past the end is undone and waits
  // for the next buffer.
  const std::vector<uint8_t> app0 = jpegtest::JfifApp0(600);
  const JpegParams params = jpegtest::FilterParams(16, 32, app0);
  JpegEncoder* pEnc = JpegCreate(&params);
  ASSERT_NE(pEnc, nullptr);
  std::vector<uint8_t> row(16 * 16 * 3, 200);
  ASSERT_EQ(JpegCompress(pEnc, row.data(), static_cast<int32_t>(row.size())).nJpegResult, kJpegRowNeeded);

  // A prepared block of large coefficients after one pending bit.
  pEnc->nBlockPhase = 1;
  pEnc->qwBlockNonZero = 0;
  for (int k = 0; k < 64; ++k) {
    pEnc->asBlock[k] = static_cast<int16_t>(k == 0 ? -900 : ((k % 2) ? 700 : -513));
    if (k > 0) pEnc->qwBlockNonZero |= uint64_t{1} << k;
  }
  pEnc->bBitBuffer = 0x80;
  pEnc->nBitFree = 7;
  const int32_t nUsed = kJpegOutputBufferSize - pEnc->nOutFree;
  uint8_t* pWrite = pEnc->pOutWrite;
  const int16_t sDc = pEnc->asLastDc[0];

  EXPECT_FALSE(JpegCodeBlock(pEnc, nUsed + 150));
  EXPECT_EQ(pEnc->pOutWrite, pWrite);
  EXPECT_EQ(pEnc->nOutFree, kJpegOutputBufferSize - nUsed);
  EXPECT_EQ(pEnc->bBitBuffer, 0x80);
  EXPECT_EQ(pEnc->nBitFree, 7);
  EXPECT_EQ(pEnc->asLastDc[0], sDc);

  ASSERT_TRUE(JpegCodeBlock(pEnc, kJpegOutputBufferSize));
  EXPECT_EQ(pEnc->asLastDc[0], -900);
  EXPECT_GT(pEnc->pOutWrite - pWrite, 150);
  EXPECT_LE(pEnc->pOutWrite - pWrite, kJpegBlockWorstCase);
  JpegRelease(pEnc);
}

}  // namespace
