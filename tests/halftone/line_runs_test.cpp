// The run finders of a converted line against plain pixel-by-pixel forms
// written here: every form (SSE2, and AVX2 where the processor has it) must
// give exactly the same list of runs, in the same order, on every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/halftone/line_runs.h"
#include "tests/halftone/halftone_rig.h"

namespace {

// ---- plain forms ----

bool IsWhite(const std::vector<uint8_t>& rgb, int32_t x) {
  return rgb[3 * x] == 255 && rgb[3 * x + 1] == 255 && rgb[3 * x + 2] == 255;
}

// Maximal runs of white pixels that hold an aligned block of eight.
std::vector<int32_t> PlainWhiteRuns(const std::vector<uint8_t>& rgb, int32_t nPixels) {
  std::vector<int32_t> runs;
  int32_t x = 0;
  while (x < nPixels) {
    if (!IsWhite(rgb, x)) {
      ++x;
      continue;
    }
    int32_t e = x;
    while (e < nPixels && IsWhite(rgb, e)) ++e;
    const int32_t nBlock = (x + 7) / 8 * 8;
    if (nBlock + 8 <= e) {
      runs.push_back(x);
      runs.push_back(e);
    }
    x = e;
  }
  return runs;
}

bool SameRecord(const int16_t* p, int32_t x, int32_t y) {
  return std::memcmp(p + 8 * x, p + 8 * y, 16) == 0;
}

// The gaps between white runs cut into runs of one record; those of nMin
// or more are kept, at most kMaxOneRuns of them.
std::vector<int32_t> PlainOneRuns(const int16_t* pRecords, int32_t nPixels, int32_t nMin,
                                  const std::vector<int32_t>& white) {
  std::vector<int32_t> runs;
  const int32_t nWhite = static_cast<int32_t>(white.size() / 2);
  int32_t x = 0;
  for (int32_t r = 0; r <= nWhite; ++r) {
    const int32_t nGapEnd = r < nWhite ? white[2 * r] : nPixels;
    while (x < nGapEnd) {
      int32_t j = x + 1;
      while (j < nGapEnd && SameRecord(pRecords, j, x)) ++j;
      if (j - x >= nMin && static_cast<int32_t>(runs.size()) < 2 * kMaxOneRuns) {
        runs.push_back(x);
        runs.push_back(j);
      }
      x = j;
    }
    if (r < nWhite) x = white[2 * r + 1];
  }
  return runs;
}

// ---- rows ----

// A row of pixel kinds: 0 is white paper, others are inks; the RGB pixels
// and the records are made from the kinds.
struct Row {
  std::string sName;
  std::vector<int> kinds;
};

// Kind 0: white; 1: black; 2: a grey; 3: a pixel one short of white in one
// byte (near white, not white); 10 + L: a record that differs from black's
// in lane L only.
void KindPixel(int nKind, int32_t x, uint8_t* p) {
  p[0] = p[1] = p[2] = 255;
  if (nKind == 0) return;
  if (nKind == 3) {
    p[x % 3] = 254;
    return;
  }
  p[0] = static_cast<uint8_t>(nKind);
  p[1] = p[2] = 0;
}

void KindRecord(int nKind, int16_t* p) {
  static constexpr int16_t anBlack[8] = {1023, 0, 0, 0, 1024, 24, 24, 24};
  std::memcpy(p, anBlack, sizeof anBlack);
  if (nKind == 0) {
    std::memset(p, 0, 16);
  } else if (nKind == 2 || nKind == 3) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<int16_t>(nKind * 100 + i);
  } else if (nKind >= 10) {
    p[nKind - 10] = static_cast<int16_t>(p[nKind - 10] + 1);
  }
}

struct Line {
  std::vector<uint8_t> rgb;
  int16_t* pRecords;  // 16-byte aligned, two records of room past the line
  int32_t nPixels;
};

Line MakeLine(const Row& row) {
  Line l;
  l.nPixels = static_cast<int32_t>(row.kinds.size());
  l.rgb.resize(3 * static_cast<size_t>(l.nPixels));
  l.pRecords = static_cast<int16_t*>(std::aligned_alloc(16, 16 * (static_cast<size_t>(l.nPixels) + 2)));
  for (int32_t x = 0; x < l.nPixels; ++x) {
    KindPixel(row.kinds[x], x, l.rgb.data() + 3 * x);
    KindRecord(row.kinds[x], l.pRecords + 8 * x);
  }
  std::memset(l.pRecords + 8 * l.nPixels, 0x55, 32);
  return l;
}

void Fill(Row& row, int32_t nFirst, int32_t nLength, int nKind) {
  for (int32_t x = std::max(nFirst, 0); x < nFirst + nLength && x < static_cast<int32_t>(row.kinds.size()); ++x)
    row.kinds[x] = nKind;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (int32_t n : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 191, 192, 193, 4960, 4961, kRunMaxDots}) {
    rows.push_back({"white " + std::to_string(n), std::vector<int>(n, 0)});
    rows.push_back({"black " + std::to_string(n), std::vector<int>(n, 1)});
  }
  // A run of every length 1..40 at every offset of a block of 16: white in
  // black, black in white, black in near-white, a lane variant in black.
  for (int32_t nLength = 1; nLength <= 40; ++nLength) {
    for (int32_t nOffset = 0; nOffset < 16; ++nOffset) {
      for (int nCase = 0; nCase < 4; ++nCase) {
        const int32_t n = 64 + 37 + nLength + nOffset % 5;
        static constexpr int anGround[4] = {1, 0, 3, 1};
        static constexpr int anRun[4] = {0, 1, 1, 13};
        Row row{"run " + std::to_string(nLength) + " at " + std::to_string(48 + nOffset) +
                    " case " + std::to_string(nCase),
                std::vector<int>(n, anGround[nCase])};
        Fill(row, 48 + nOffset, nLength, anRun[nCase]);
        if (nCase == 3) {  // whites around the gap
          Fill(row, 0, 40, 0);
          Fill(row, 48 + nOffset + nLength + 3, n, 0);
        }
        rows.push_back(row);
      }
    }
  }
  // Runs touching both ends, odd widths.
  for (int32_t n : {23, 24, 25, 33, 65, 129, 200, 4961}) {
    for (int32_t nLength : {1, 7, 8, 9, 15, 16, 17, 31}) {
      Row row{"ends " + std::to_string(n) + "/" + std::to_string(nLength), std::vector<int>(n, 1)};
      Fill(row, 0, nLength, 0);
      Fill(row, n - nLength, nLength, 0);
      rows.push_back(row);
      Row ink{"ink ends " + std::to_string(n) + "/" + std::to_string(nLength),
              std::vector<int>(n, 0)};
      Fill(ink, 0, nLength, 1);
      Fill(ink, n - nLength, nLength, 1);
      rows.push_back(ink);
    }
  }
  // As many white runs as a line can hold: eight white, eight black; and
  // as many runs of one record: sixteen black, one white block, sixteen of
  // a lane variant.
  {
    Row row{"most white runs", std::vector<int>(kRunMaxDots, 1)};
    for (int32_t x = 0; x < kRunMaxDots; x += 16) Fill(row, x, 8, 0);
    rows.push_back(row);
    Row tight{"one black pixel between white blocks", std::vector<int>(kRunMaxDots, 0)};
    for (int32_t x = 8; x < kRunMaxDots; x += 9) tight.kinds[x] = 1;
    rows.push_back(tight);
    Row one{"most runs of one record", std::vector<int>(kRunMaxDots, 1)};
    for (int32_t x = 0; x < kRunMaxDots; x += 16) Fill(one, x, 16, 10 + (x / 16) % 9);
    rows.push_back(one);
  }
  // Records equal in all but one lane, in stretches of every length.
  for (int nLane = 0; nLane < 8; ++nLane) {
    Row row{"lane " + std::to_string(nLane), std::vector<int>(700, 1)};
    int32_t x = 3;
    for (int32_t nLength = 1; x < 700; ++nLength) {
      Fill(row, x, nLength, (nLength & 1) ? 10 + nLane : 1);
      x += nLength;
    }
    rows.push_back(row);
  }
  // Typeset-like rows and noise: strokes of 1..12, gaps of 1..30, long bars.
  for (uint32_t nSeed = 1; nSeed <= 60; ++nSeed) {
    const int32_t n = nSeed % 3 == 0 ? 4960 : 1000 + static_cast<int32_t>(Hash(nSeed) % 700);
    Row row{"typeset " + std::to_string(nSeed), std::vector<int>(n, 0)};
    int32_t x = static_cast<int32_t>(Hash(nSeed * 7) % 40);
    uint32_t h = nSeed * 1000;
    while (x < n) {
      const uint32_t r = Hash(++h);
      const int32_t nInk = r % 23 == 0 ? 20 + static_cast<int32_t>(r % 60) : 1 + static_cast<int32_t>(r % 12);
      const int nKind = nSeed % 4 == 1 ? static_cast<int>(1 + (r >> 8) % 3) : nSeed % 4 == 2 ? 10 + static_cast<int>((r >> 8) % 8) : 1;
      Fill(row, x, nInk, (r >> 12) % 7 == 0 ? 10 + static_cast<int>((r >> 16) % 8) : nKind);
      x += nInk + 1 + static_cast<int32_t>((r >> 20) % 30);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<int32_t> Runs(const int32_t* p, int32_t n) { return std::vector<int32_t>(p, p + 2 * n); }

std::vector<WhiteRunsFn> WhiteForms() {
  std::vector<WhiteRunsFn> v = {FindWhiteRuns, WhiteRunsForm(0)};
  if (WhiteRunsForm(1) != nullptr) v.push_back(WhiteRunsForm(1));
  return v;
}

std::vector<OneRecordRunsFn> OneForms() {
  std::vector<OneRecordRunsFn> v = {FindOneRecordRuns, OneRecordRunsForm(0)};
  if (OneRecordRunsForm(1) != nullptr) v.push_back(OneRecordRunsForm(1));
  return v;
}

TEST(LineRuns, WhiteRunsSameAsPixelByPixel) {
  std::vector<int32_t> aRuns(2 * kMaxWhiteRuns);
  for (const Row& row : Rows()) {
    Line l = MakeLine(row);
    const std::vector<int32_t> expect = PlainWhiteRuns(l.rgb, l.nPixels);
    for (size_t f = 0; f < WhiteForms().size(); ++f) {
      // The pixels are read from a block that ends with the line.
      std::vector<uint8_t> exact(l.rgb);
      const int32_t n = WhiteForms()[f](exact.data(), l.nPixels, aRuns.data());
      ASSERT_EQ(Runs(aRuns.data(), n), expect) << row.sName << ", form " << f;
    }
    std::free(l.pRecords);
  }
}

TEST(LineRuns, OneRecordRunsSameAsPixelByPixel) {
  std::vector<int32_t> aWhite(2 * kMaxWhiteRuns);
  std::vector<int32_t> aOne(2 * kMaxOneRuns);
  for (const Row& row : Rows()) {
    Line l = MakeLine(row);
    const std::vector<int32_t> white = PlainWhiteRuns(l.rgb, l.nPixels);
    const int32_t nWhite = static_cast<int32_t>(white.size() / 2);
    for (int32_t nMin : {16, 15, 8, 6, 4, 2, 1, 24}) {
      const std::vector<int32_t> expect = PlainOneRuns(l.pRecords, l.nPixels, nMin, white);
      // Also with no white runs at all: the whole line is one gap.
      const std::vector<int32_t> expectAll = PlainOneRuns(l.pRecords, l.nPixels, nMin, {});
      for (size_t f = 0; f < OneForms().size(); ++f) {
        int32_t n = OneForms()[f](l.pRecords, l.nPixels, nMin, white.data(), nWhite, aOne.data());
        ASSERT_EQ(Runs(aOne.data(), n), expect) << row.sName << ", min " << nMin << ", form " << f;
        n = OneForms()[f](l.pRecords, l.nPixels, nMin, nullptr, 0, aOne.data());
        ASSERT_EQ(Runs(aOne.data(), n), expectAll)
            << row.sName << " without white runs, min " << nMin << ", form " << f;
      }
    }
    std::free(l.pRecords);
  }
}

// Lines no mode makes are not searched (and nothing is written).
TEST(LineRuns, LinesOutsideTheModesHaveNoRuns) {
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(kRunMaxDots + 64), 255);
  std::vector<int32_t> aRuns(2 * kMaxWhiteRuns, -7);
  for (WhiteRunsFn pfn : WhiteForms()) {
    EXPECT_EQ(pfn(rgb.data(), 0, aRuns.data()), 0);
    EXPECT_EQ(pfn(rgb.data(), -5, aRuns.data()), 0);
    EXPECT_EQ(pfn(rgb.data(), kRunMaxDots + 1, aRuns.data()), 0);
  }
  EXPECT_EQ(aRuns[0], -7);
}

}  // namespace
