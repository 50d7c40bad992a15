// The line coder against its byte-by-byte form: the same bytes for every
// texture a plane line can have, without reading past the line or writing
// past the code's bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filter/cpu/cpu_features.h"
#include "filter/device/mode_word.h"
#include "filter/output/band_output.h"
#include "filter/output/line_code.h"
#include "tests/output/encode_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The coder's forms on this processor: the one CompressLine takes, the
// SSE2 form, and the AVX2 form where the build and the processor have it.
std::vector<std::pair<const char*, LineCoderFn>> CoderForms() {
  std::vector<std::pair<const char*, LineCoderFn>> forms = {{"CompressLine", CompressLine}};
  const CpuFeatures& cpu = DetectedCpuFeatures();
  if (cpu.bSse2) forms.emplace_back("SSE2", CompressLineSse2);
#if QV_AVX2_FORMS
  if (cpu.bAvx2 && cpu.bBmi2) forms.emplace_back("AVX2", CompressLineAvx2);
#endif
  return forms;
}

// Codes the line from a block of exactly its length into a block of exactly
// the bound, by every form and byte by byte, so that the sanitizer build
// sees any read past the line or write past the bound; a guard area after
// the bound catches writes in the other builds.
void ExpectSameCode(const Bytes& line, const std::string& what) {
  static const std::vector<std::pair<const char*, LineCoderFn>> forms = CoderForms();
  const int nLength = static_cast<int>(line.size());
  const Bytes source = line;
  const auto nBound = static_cast<size_t>(MaxCodedBytes(nLength));
  constexpr size_t kGuard = 16;
  Bytes plain(nBound + kGuard, 0xEE);
  const int nPlain = CompressLineReference(plain.data(), source.data(), nLength);
  const auto nCode = static_cast<ptrdiff_t>(nPlain);
  const Bytes expected(plain.begin(), plain.begin() + nCode);
  for (const auto& [pszForm, pfnCode] : forms) {
    Bytes fast(nBound + kGuard, 0xEE);
    Bytes exact(nBound == 0 ? 1 : nBound);
    const int nFast = pfnCode(fast.data(), source.data(), nLength);
    const int nExact = pfnCode(exact.data(), source.data(), nLength);
    ASSERT_EQ(nFast, nPlain) << pszForm << ": " << what;
    ASSERT_EQ(nExact, nPlain) << pszForm << ": " << what;
    // The code's bytes are the same; past them, up to the bound, the coder
    // may leave scratch, but nothing beyond the bound is touched.
    ASSERT_EQ(Bytes(fast.begin(), fast.begin() + nCode), expected) << pszForm << ": " << what;
    ASSERT_EQ(Bytes(exact.begin(), exact.begin() + nCode), expected) << pszForm << ": " << what;
    ASSERT_EQ(Bytes(fast.end() - kGuard, fast.end()), Bytes(kGuard, 0xEE)) << pszForm << ": " << what;
  }
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Random(std::mt19937& rng, size_t n, unsigned nZeroPercent) {
  Bytes line(n);
  for (uint8_t& b : line) b = (rng() % 100 < nZeroPercent) ? 0 : static_cast<uint8_t>(1 + rng() % 255);
  return line;
}

// Whole lines of one texture at every length up to a few hundred bytes, and
// at the longest plane line any mode makes.
TEST(LineCodeFast, EveryLengthOfEachTexture) {
  std::mt19937 rng(7016);
  std::vector<int> lengths;
  for (int n = 0; n <= 320; ++n) lengths.push_back(n);
  for (int n : {620, 1240, 2480, kMaxLineBytes - 1, kMaxLineBytes}) lengths.push_back(n);
  for (int n : lengths) {
    const auto nSize = static_cast<size_t>(n);
    Bytes alternating(nSize), alternatingOdd(nSize), sparse(nSize);
    for (size_t i = 0; i < nSize; ++i) {
      alternating[i] = (i % 2 == 0) ? 0x00 : 0xFF;
      alternatingOdd[i] = (i % 2 == 0) ? 0x5A : 0x00;
      sparse[i] = (i % 9 == 4) ? 0x40 : 0x00;
    }
    const std::pair<const char*, Bytes> cases[] = {
        {"zeros", Bytes(nSize, 0x00)},
        {"all 01", Bytes(nSize, 0x01)},
        {"all FF", Bytes(nSize, 0xFF)},
        {"00 FF", alternating},
        {"5A 00", alternatingOdd},
        {"every ninth", sparse},
        {"random light", Random(rng, nSize, 90)},
        {"random mid", Random(rng, nSize, 50)},
        {"random dark", Random(rng, nSize, 8)},
        {"random full", Random(rng, nSize, 0)},
    };
    for (const auto& [pszName, line] : cases) {
      ExpectSameCode(line, std::string(pszName) + " length " + std::to_string(n));
    }
  }
}

// Zero runs and literal runs of every length around the group limits (31
// zeros, 7 literals) and the coder's windows, starting at every offset of a
// window and ending at, just before and just after the line's end.
TEST(LineCodeFast, RunsAroundTheLimits) {
  for (int nZeros = 0; nZeros <= 130; ++nZeros) {
    for (int nLiterals = 1; nLiterals <= 16; ++nLiterals) {
      for (int nLead : {0, 1, 7, 8, 15, 30, 37, 63}) {
        Bytes line(static_cast<size_t>(nLead), 0x11);
        line.insert(line.end(), static_cast<size_t>(nZeros), 0x00);
        line.insert(line.end(), static_cast<size_t>(nLiterals), 0x22);
        line.push_back(0x00);
        const std::string what = "lead " + std::to_string(nLead) + " zeros " + std::to_string(nZeros) +
                                 " literals " + std::to_string(nLiterals);
        // The run pair once, cut at every length near its end, and repeated
        // so that it crosses windows.
        for (size_t nCut = line.size() > 3 ? line.size() - 3 : 0; nCut <= line.size(); ++nCut) {
          ExpectSameCode(Bytes(line.begin(), line.begin() + static_cast<ptrdiff_t>(nCut)), what);
        }
        Bytes repeated;
        while (repeated.size() < 300) repeated.insert(repeated.end(), line.begin(), line.end());
        ExpectSameCode(repeated, what + " repeated");
      }
    }
  }
}

// Zero stretches around one and two groups of 31 and a window of 64, and
// as long as a page line, between literal runs that start at every offset
// of a window, with the line ending in the run, just after it, or in
// zeros.
TEST(LineCodeFast, ZeroStretchesBetweenRunsAtEveryWindowOffset) {
  for (int nStretch : {30, 31, 32, 62, 63, 64, 65, 93, 127, 128, 129, 620, 1240}) {
    for (int nOffset = 0; nOffset < 64; ++nOffset) {
      for (int nRun : {1, 6, 7, 8, 15}) {
        for (int nTail : {0, 1, 29, 31, 70}) {
          Bytes line(static_cast<size_t>(nOffset), 0x00);
          if (nOffset % 3 == 1) line.assign(static_cast<size_t>(nOffset), 0x33);
          line.insert(line.end(), static_cast<size_t>(nRun), 0x5A);
          line.insert(line.end(), static_cast<size_t>(nStretch), 0x00);
          line.insert(line.end(), static_cast<size_t>(nRun), 0xA5);
          line.insert(line.end(), static_cast<size_t>(nTail), 0x00);
          ExpectSameCode(line, "stretch " + std::to_string(nStretch) + " offset " + std::to_string(nOffset) +
                                   " run " + std::to_string(nRun) + " tail " + std::to_string(nTail));
        }
      }
    }
  }
}

// Long zero stretches of every length up to a page line's, so that every
// count of whole 64-byte steps meets every remainder of the groups of 31.
TEST(LineCodeFast, ZeroStretchesOfEveryLength) {
  for (int nStretch = 60; nStretch <= 1300; ++nStretch) {
    for (int nOffset : {0, 5, 37}) {
      Bytes line(static_cast<size_t>(nOffset), 0x44);
      line.push_back(0x01);
      line.insert(line.end(), static_cast<size_t>(nStretch), 0x00);
      line.insert(line.end(), 3, 0x80);
      line.insert(line.end(), 150, 0x00);
      line.push_back(0x02);
      ExpectSameCode(line, "stretch " + std::to_string(nStretch) + " offset " + std::to_string(nOffset));
    }
  }
}

// Lines that mix textures in stretches, as halftoned photographs do, up to
// the longest line.
TEST(LineCodeFast, MixedRandomLines) {
  std::mt19937 rng(4960);
  for (int nTrial = 0; nTrial < 2000; ++nTrial) {
    const size_t nLength = 1 + rng() % static_cast<unsigned>(nTrial < 1500 ? 400 : kMaxLineBytes);
    Bytes line;
    while (line.size() < nLength) {
      const size_t nStretch = 1 + rng() % 120;
      const Bytes part = Random(rng, nStretch, rng() % 101);
      line.insert(line.end(), part.begin(), part.end());
    }
    line.resize(nLength);
    ExpectSameCode(line, "trial " + std::to_string(nTrial));
  }
}

// Records are coded in place while the plane buffer has room for the
// longest code; near its end a record that fits still goes in, whole, and
// one that does not leaves the buffer as it was.
TEST(LineCodeFast, RecordsNearThePlaneBufferEnd) {
  EncodeRig rig(48);
  ASSERT_NE(rig.pState, nullptr);
  BandEmitState* const pState = rig.pState;
  PlaneBuffer& buffer = rig.buffer;
  Bytes& storage = rig.storage;

  Bytes line(30, 0x00);
  line[29] = 0x07;  // 29 zeros and a literal: 3D 07
  // Room for the longest code (38 bytes) three times, then only for this one.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(EncodeLine(&buffer, line.data(), 30, pState), 1);
  const Bytes record = {0x47, 0x02, 0x00, 0x3D, 0x07};
  EXPECT_EQ(Bytes(buffer.pStart, buffer.pWrite), Cat({record, record, record, record}));
  EXPECT_FALSE(pState->bOverflow);

  buffer.pEnd = buffer.pWrite + 4;  // one byte short of the next record
  rig.ExpectRefused(line.data(), 30);
  EXPECT_EQ(Bytes(buffer.pWrite, storage.data() + storage.size()), Bytes(storage.size() - 20, 0xEE));
}

// Mirroring sixteen bytes at a time gives the tables' bytes in reverse
// order, at both dot depths and every length, with the line's first bytes
// (its last ones mirrored) outside the whole blocks.
TEST(LineCodeFast, MirrorMatchesTheTablesAtEveryLength) {
  auto* pState = static_cast<BandEmitState*>(std::calloc(1, sizeof(BandEmitState)));
  ASSERT_NE(pState, nullptr);
  std::mt19937 rng(1200);
  std::vector<int> lengths;
  for (int n = 1; n <= 100; ++n) lengths.push_back(n);
  lengths.push_back(kMaxLineBytes);
  for (const uint16_t wMode : {uint16_t{0x0300}, uint16_t{0x2300}}) {
    pState->wMode = wMode;
    const auto& abTable = IsTwoBitsPerDot(wMode) ? DotPairReverse : BitReverse;
    for (int n : lengths) {
      const Bytes line = Random(rng, static_cast<size_t>(n), 20);
      MirrorLine(pState, line.data(), n);
      Bytes expected(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) expected[static_cast<size_t>(i)] = abTable[line[static_cast<size_t>(n - 1 - i)]];
      ASSERT_EQ(Bytes(pState->abMirror, pState->abMirror + n), expected) << "mode " << wMode << " length " << n;
    }
  }
  std::free(pState);
}

}  // namespace
