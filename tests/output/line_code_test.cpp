// Line code: the groups of the zero-run code, its bound, and mirroring.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "filter/output/band_output.h"
#include "filter/output/line_code.h"
#include "tests/output/encode_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& line) {
  Bytes out(static_cast<size_t>(MaxCodedBytes(static_cast<int>(line.size()))) + 8, 0xEE);
  const int n = CompressLine(out.data(), line.data(), static_cast<int>(line.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The printer's side: each control byte gives its zeros, then its literals.
// Fails the test on a zero control byte or a group running past the end.
Bytes Decode(const Bytes& code) {
  Bytes line;
  size_t i = 0;
  while (i < code.size()) {
    const uint8_t c = code[i++];
    EXPECT_NE(c, 0) << "control byte 00 at " << i - 1;
    line.insert(line.end(), c & 0x1F, 0);
    const size_t nLiterals = c >> 5;
    if (i + nLiterals > code.size()) {
      ADD_FAILURE() << "group runs past the end of the code";
      break;
    }
    line.insert(line.end(), code.begin() + static_cast<ptrdiff_t>(i),
                code.begin() + static_cast<ptrdiff_t>(i + nLiterals));
    i += nLiterals;
  }
  return line;
}

// The coding rule step by step, one byte at a time: counters of zeros and
// literals, and a group closed at a literal before a zero, at 31 zeros, at
// 7 literals and at the line's end.
Bytes ReferenceCode(const Bytes& line) {
  Bytes out;
  int nZ = 0;
  int nL = 0;
  bool bF = false;
  const size_t n = line.size();
  for (size_t j = 0; j < n; ++j) {
    if (line[j] != 0) {
      ++nL;
      if (j + 1 < n && line[j + 1] == 0) bF = true;
    } else {
      ++nZ;
    }
    if (bF || nZ > 30 || nL > 6 || j == n - 1) {
      out.push_back(static_cast<uint8_t>((nL << 5) | nZ));
      out.insert(out.end(), line.begin() + static_cast<ptrdiff_t>(j + 1 - static_cast<size_t>(nL)),
                 line.begin() + static_cast<ptrdiff_t>(j + 1));
      nZ = 0;
      nL = 0;
      bF = false;
    }
  }
  return out;
}

Bytes Repeat(size_t n, uint8_t b) { return Bytes(n, b); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct CodeCase {
  const char* pszName;
  Bytes line;
  Bytes code;
};

TEST(LineCode, CodesTheFixedExamples) {
  const CodeCase cases[] = {
      {"mixed", {0x00, 0x00, 0x05, 0x06, 0x00, 0x00, 0x00, 0x07}, {0x42, 0x05, 0x06, 0x23, 0x07}},
      {"five zeros", Repeat(5, 0), {0x05}},
      {"forty zeros", Repeat(40, 0), {0x1F, 0x09}},
      {"eight literals",
       {1, 2, 3, 4, 5, 6, 7, 8},
       {0xE0, 1, 2, 3, 4, 5, 6, 7, 0x20, 8}},
      {"one zero", {0x00}, {0x01}},
      {"one FF", {0xFF}, {0x20, 0xFF}},
      {"31 zeros", Repeat(31, 0), {0x1F}},
      {"32 zeros", Repeat(32, 0), {0x1F, 0x01}},
      {"62 zeros", Repeat(62, 0), {0x1F, 0x1F}},
      {"literal then zero", {0x05, 0x00, 0x05}, {0x20, 0x05, 0x21, 0x05}},
      {"31 zeros then a literal", Cat({Repeat(31, 0), {0x09}}), {0x1F, 0x20, 0x09}},
      {"30 zeros then a literal", Cat({Repeat(30, 0), {0x09}}), {0x3E, 0x09}},
      {"seven literals then a zero", Cat({Repeat(7, 0x11), {0x00}}),
       Cat({{0xE0}, Repeat(7, 0x11), {0x01}})},
      {"trailing zeros are coded", {0x5A, 0x00, 0x00}, {0x20, 0x5A, 0x02}},
      {"seven then more literals", Cat({Repeat(9, 0x33), {0x00, 0x44}}),
       Cat({{0xE0}, Repeat(7, 0x33), {0x40, 0x33, 0x33, 0x21, 0x44}})},
  };
  for (const CodeCase& c : cases) {
    EXPECT_EQ(Compress(c.line), c.code) << c.pszName;
  }
  EXPECT_EQ(CompressLine(nullptr, nullptr, 0), 0);
}

// Random lines of every texture give the bytes of the step-by-step rule,
// decode to themselves and stay within the bound length + ceil(length / 7).
TEST(LineCode, RandomLinesRoundTripWithinTheBound) {
  std::mt19937 rng(20261218);
  for (int nTrial = 0; nTrial < 3000; ++nTrial) {
    const size_t nLength = 1 + rng() % (nTrial < 2000 ? 200 : kMaxLineBytes);
    const unsigned nZeroPercent = rng() % 101;  // from all literals to all zeros
    Bytes line(nLength);
    for (uint8_t& b : line) b = (rng() % 100 < nZeroPercent) ? 0 : static_cast<uint8_t>(1 + rng() % 255);
    const Bytes code = Compress(line);
    ASSERT_EQ(code, ReferenceCode(line)) << "trial " << nTrial;
    ASSERT_LE(code.size(), nLength + (nLength + 6) / 7) << "trial " << nTrial;
    ASSERT_EQ(Decode(code), line) << "trial " << nTrial;
  }
  // The worst case meets the bound exactly.
  const Bytes full = Repeat(kMaxLineBytes, 0xA5);
  EXPECT_EQ(Compress(full).size(), static_cast<size_t>(MaxCodedBytes(kMaxLineBytes)));
}

// Mirroring reverses the dots: bit by bit at one bit per dot, dot pair by
// dot pair at two.
TEST(LineCode, MirrorReversesDotsAtEitherDepth) {
  auto* pState = static_cast<BandEmitState*>(std::calloc(1, sizeof(BandEmitState)));
  ASSERT_NE(pState, nullptr);
  const uint8_t ab1[] = {0x80, 0x00, 0x01};
  MirrorLine(pState, ab1, 3);
  EXPECT_EQ(Bytes(pState->abMirror, pState->abMirror + 3), (Bytes{0x80, 0x00, 0x01}));
  const uint8_t ab1b[] = {0xC0, 0x12};
  MirrorLine(pState, ab1b, 2);
  EXPECT_EQ(Bytes(pState->abMirror, pState->abMirror + 2), (Bytes{0x48, 0x03}));

  pState->wMode = 0x2300;
  const uint8_t ab2[] = {0xC0, 0x00};
  MirrorLine(pState, ab2, 2);
  EXPECT_EQ(Bytes(pState->abMirror, pState->abMirror + 2), (Bytes{0x00, 0x03}));
  const uint8_t ab2b[] = {0x1B};  // dots 0 1 2 3
  MirrorLine(pState, ab2b, 1);
  EXPECT_EQ(pState->abMirror[0], 0xE4);  // dots 3 2 1 0
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(BitReverse[BitReverse[static_cast<size_t>(v)]], v);
    EXPECT_EQ(DotPairReverse[DotPairReverse[static_cast<size_t>(v)]], v);
  }
  std::free(pState);
}

// A record is "G", the 16-bit coded length and the code; mirrored lines are
// coded from the mirror area, and a record that does not fit the buffer
// leaves it untouched.
TEST(LineCode, EncodeLineAppendsOneRecord) {
  EncodeRig rig(64);
  ASSERT_NE(rig.pState, nullptr);
  BandEmitState* const pState = rig.pState;
  PlaneBuffer& buffer = rig.buffer;

  const uint8_t line[] = {0x00, 0x00, 0x05, 0x06, 0x00, 0x00, 0x00, 0x07};
  ASSERT_EQ(EncodeLine(&buffer, line, 8, pState), 1);
  EXPECT_EQ(Bytes(buffer.pStart, buffer.pWrite), (Bytes{0x47, 0x05, 0x00, 0x42, 0x05, 0x06, 0x23, 0x07}));

  pState->bMirror = 1;
  const uint8_t line2[] = {0x01, 0x00};
  ASSERT_EQ(EncodeLine(&buffer, line2, 2, pState), 1);
  EXPECT_EQ(Bytes(buffer.pStart + 8, buffer.pWrite), (Bytes{0x47, 0x02, 0x00, 0x21, 0x80}));

  // 200 literal bytes: 229 coded bytes, length E5 00; too big for what is left.
  const Bytes wide(200, 0x77);
  rig.ExpectRefused(wide.data(), 200);
  EXPECT_EQ(rig.storage[rig.storage.size() - 1], 0xEE);

  // A line longer than the work areas is refused.
  const Bytes tooLong(kMaxLineBytes + 1, 0x01);
  EXPECT_EQ(EncodeLine(&buffer, tooLong.data(), kMaxLineBytes + 1, pState), 0);
  EXPECT_TRUE(pState->bBadInput);
}

}  // namespace
