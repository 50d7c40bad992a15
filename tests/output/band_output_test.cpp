// Band output: halftoned lines spread over the passes, read back as the
// printer reads the stream (feeds, blocks of slots, line records).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filter/device/band_buffer.h"
#include "filter/device/mode_word.h"
#include "filter/output/band_output.h"
#include "filter/output/line_code.h"
#include "filter/output/pass_mode.h"
#include "filter/output/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTestPlaneBytes = 48 * 1024;  // ample for the narrow test bands
constexpr uint8_t kGuard = 0xEE;

bool IsWide(uint16_t wMode) {
  const uint16_t w = wMode & 0xFFF;
  return w == 0x500 || w == 0x510 || w == 0x520 || w == 0x600 || w == 0x610 || w == 0x620 || w == 0x700 ||
         w == 0x710 || w == 0x720;
}

int SubLines(uint16_t wMode) {
  const uint16_t c = wMode & 0xF00;
  return c == 0x600 ? 2 : (c == 0x700 ? 5 : 1);
}

// A job's context with its work areas, and the stream it writes.
struct Job {
  PrintContext* pCtx = nullptr;
  std::vector<Bytes> planes;
  Bytes halftone, codeBuf, scratch;
  BandBuffer band{};
  FILE* pOut = nullptr;

  Job(uint16_t wMode, uint8_t nEdgeMode, int32_t nWidth, size_t nPlaneBytes = kTestPlaneBytes) {
    pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
    pCtx->wPrintMode = wMode;
    pCtx->nEdgeMode = nEdgeMode;
    pCtx->nCompression = 2;
    pCtx->nScreenMode = 2;
    pCtx->nLastInkMode = IsKOnlyMode(wMode) ? (IsTwoBitsPerDot(wMode) ? 0x30 : 0x00) : (IsTwoBitsPerDot(wMode) ? 0x31 : 0x10);
    halftone.assign(kHalftoneOutBytes, 0);
    codeBuf.assign(kLineCodeBufBytes, 0);
    scratch.assign(kScratchLineBytes, 0);
    pCtx->pHalftoneOut = halftone.data();
    pCtx->pLineCodeBuf = codeBuf.data();
    pCtx->pScratchLine = scratch.data();
    const int n = GetPassCount(pCtx);
    planes.assign(static_cast<size_t>(n), Bytes(nPlaneBytes + 16, kGuard));
    for (int i = 0; i < n; ++i) {
      pCtx->aPlaneBuffer[i].pStart = planes[static_cast<size_t>(i)].data();
      pCtx->aPlaneBuffer[i].pEnd = pCtx->aPlaneBuffer[i].pStart + nPlaneBytes;
    }
    ResetBandOutput(pCtx);
    band.nWidth = nWidth;
    band.nFormat = kBandFormatRgb;
    pOut = std::tmpfile();
    SetOutputStream(pOut);
  }
  ~Job() {
    SetOutputStream(nullptr);
    if (pOut != nullptr) std::fclose(pOut);
    std::free(pCtx);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  int Stride() const { return IsWide(pCtx->wPrintMode) ? 3088 : 1544; }
  uint8_t* Plane(int nLine, int nPlane) {
    return halftone.data() + static_cast<size_t>(nLine) * 4 * Stride() + static_cast<size_t>(nPlane) * Stride();
  }
  int Emit(int nLines, int bInk) {
    const int r = EmitBand(pCtx, nLines, &band, bInk);
    pCtx->nBandCallState = 0;
    return r;
  }
  int Flush() {
    pCtx->nBandCallState = 2;
    const int r = EmitBand(pCtx, 0, &band, 1);
    pCtx->nBandCallState = 1;
    return r;
  }
  Bytes Output() {
    std::fflush(pOut);
    Bytes out(static_cast<size_t>(std::ftell(pOut)));
    std::rewind(pOut);
    if (!out.empty() && std::fread(out.data(), 1, out.size(), pOut) != out.size()) out.clear();
    std::fseek(pOut, 0, SEEK_END);
    return out;
  }
  bool GuardsIntact() const {
    for (const Bytes& p : planes) {
      for (size_t i = p.size() - 16; i < p.size(); ++i) {
        if (p[i] != kGuard) return false;
      }
    }
    return true;
  }
};

Bytes DecodeRecord(const uint8_t* p, size_t n) {
  Bytes line;
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i++];
    line.insert(line.end(), c & 0x1F, 0);
    const size_t l = c >> 5;
    if (i + l > n) return {};
    line.insert(line.end(), p + i, p + i + l);
    i += l;
  }
  return line;
}

Bytes Unmirror(const Bytes& line, bool bTwoBits) {
  Bytes out(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const uint8_t b = line[line.size() - 1 - i];
    uint8_t r = 0;
    for (int d = 0; d < 8; d += bTwoBits ? 2 : 1) {
      const int w = bTwoBits ? 2 : 1;
      const uint8_t dot = static_cast<uint8_t>((b >> d) & ((1 << w) - 1));
      r = static_cast<uint8_t>(r | (dot << (8 - w - d)));
    }
    out[i] = r;
  }
  return out;
}

// The stream as the printer reads it.  A block is the header and exactly
// B lines of slots; its nozzle row r prints, after the feeds so far, raster
// line pos - B + r (one pass) or pos - pitch * B + pitch * r + offset with
// offset pitch / 2 - 1 for colour and pitch - 1 for black.
struct Printed {
  std::map<std::pair<int, int>, Bytes> lines;  // (raster line, plane) -> decoded line
  std::vector<int32_t> feeds;
  std::vector<uint8_t> inkModes;
  int nBlocks = 0;
  int nDuplicates = 0;
  std::vector<Bytes> blocks;  // raw slot bytes of each block
};

Printed ReadStream(const Bytes& s, const PassModeRow& row, bool bKOnly, bool bMirror, bool bTwoBits) {
  Printed out;
  const int nSlots = bKOnly ? 2 : 5;
  const int nUnit = row.nFeedUnit;
  int64_t nPos = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == 'F' && i + 2 < s.size()) {
      const int32_t n = s[i + 1] | (s[i + 2] << 8);
      out.feeds.push_back(n);
      nPos += n;
      i += 3;
    } else if (s[i] == 'I' && i + 1 < s.size()) {
      out.inkModes.push_back(s[i + 1]);
      i += 2;
    } else if (i + 5 <= s.size() && std::memcmp(&s[i], kBlockHeader, 5) == 0) {
      i += 5;
      const size_t nStart = i;
      EXPECT_EQ(nPos % nUnit, 0);
      const int64_t nTop = nPos / nUnit;
      for (int r = 0; r < row.nBlockHeight; ++r) {
        for (int k = 0; k < nSlots; ++k) {
          if (i >= s.size()) {
            ADD_FAILURE() << "block ends early";
            return out;
          }
          if (s[i] == kEmptySlot) {
            ++i;
            continue;
          }
          if (s[i] != kRecordStart || i + 3 > s.size()) {
            ADD_FAILURE() << "bad slot byte " << int{s[i]} << " at " << i;
            return out;
          }
          const size_t n = s[i + 1] | (s[i + 2] << 8);
          if (i + 3 + n > s.size()) {
            ADD_FAILURE() << "record runs past the stream";
            return out;
          }
          Bytes line = DecodeRecord(&s[i + 3], n);
          if (bMirror) line = Unmirror(line, bTwoBits);
          i += 3 + n;
          const bool bBlackSlot = bKOnly ? k == 1 : k == 4;
          EXPECT_FALSE((bKOnly && k == 0) || (!bKOnly && k == 3)) << "record in the always-empty slot";
          const int nPlane = bKOnly ? 3 : (k == 4 ? 3 : k);
          int64_t y;
          if (!row.bMultiPass) {
            y = nTop - row.nBlockHeight + r;
          } else {
            const int p = row.nPitch;
            y = nTop - int64_t{p} * row.nBlockHeight + int64_t{p} * r + (bBlackSlot ? p - 1 : p / 2 - 1);
          }
          auto [it, bNew] = out.lines.emplace(std::make_pair(static_cast<int>(y), nPlane), line);
          if (!bNew) ++out.nDuplicates;
        }
      }
      out.blocks.emplace_back(s.begin() + static_cast<ptrdiff_t>(nStart), s.begin() + static_cast<ptrdiff_t>(i));
      ++out.nBlocks;
    } else {
      ADD_FAILURE() << "unexpected byte " << int{s[i]} << " at " << i;
      return out;
    }
  }
  return out;
}

// What raster line y of a sub-line class keeps of its halftone line.
Bytes MaskFor(uint16_t wMode, int y, const Bytes& line) {
  const bool bTwoBits = IsTwoBitsPerDot(wMode);
  Bytes out(line);
  if ((wMode & 0xF00) == 0x600) {
    const int s = y % 64;
    const int k = (s + s / 32) % 2;
    const uint8_t m = bTwoBits ? (k ? 0x33 : 0xCC) : (k ? 0x55 : 0xAA);
    for (uint8_t& b : out) b &= m;
  } else if ((wMode & 0xF00) == 0x700) {
    static constexpr uint8_t m1[5] = {0x84, 0x21, 0x08, 0x42, 0x10};
    static constexpr uint8_t m2[5] = {0xC0, 0x30, 0x0C, 0x03, 0x00};
    const int i0 = bTwoBits ? (2 * (y % 5)) % 5 : y % 5;
    const uint8_t* const pMask = bTwoBits ? m2 : m1;
    for (size_t n = 0; n < out.size(); ++n) out[n] &= pMask[(i0 + n) % 5];
  }
  return out;
}

// A page of halftone lines, four planes each.
struct Page {
  int nLineBytes = 0;
  std::vector<std::array<Bytes, 4>> lines;
};

Page RandomPage(int nHalftoneLines, int nLineBytes, uint32_t nSeed) {
  std::mt19937 rng(nSeed);
  Page page;
  page.nLineBytes = nLineBytes;
  page.lines.resize(static_cast<size_t>(nHalftoneLines));
  for (int h = 0; h < nHalftoneLines; ++h) {
    // A blank stretch in the middle of the page and blank lines here and there.
    const bool bBlank = (h >= nHalftoneLines / 3 && h < nHalftoneLines / 3 + 140) || rng() % 5 == 0;
    for (Bytes& plane : page.lines[static_cast<size_t>(h)]) {
      plane.assign(static_cast<size_t>(nLineBytes), 0);
      if (bBlank || rng() % 3 == 0) continue;
      for (uint8_t& b : plane) b = rng() % 10 < 3 ? static_cast<uint8_t>(rng()) : 0;
      plane[rng() % plane.size()] |= 0x81;
    }
  }
  return page;
}

int HalftoneLinesPerInput(uint16_t wMode) { return (wMode & 0xF00) >= 0x500 ? 2 : 1; }

// Sends a page as the band driver does: chunks of 16 input lines (4 in the
// 1200-dpi classes), the ink flag set when a chunk has dots, then the flush.
void SendPage(Job& job, const Page& page, bool bNoiseInColorPlanes = false) {
  const uint16_t wMode = job.pCtx->wPrintMode;
  const int nPer = HalftoneLinesPerInput(wMode);
  const int nChunk = (wMode & 0xF00) >= 0x500 ? 4 : 16;
  const int nInput = static_cast<int>(page.lines.size()) / nPer;
  for (int row = 0; row < nInput; row += nChunk) {
    const int n = std::min(nChunk, nInput - row);
    std::fill_n(job.halftone.begin(), static_cast<size_t>(n * nPer) * 4 * static_cast<size_t>(job.Stride()), 0);
    bool bInk = false;
    for (int h = 0; h < n * nPer; ++h) {
      for (int k = 0; k < 4; ++k) {
        const Bytes& src = page.lines[static_cast<size_t>(row * nPer + h)][static_cast<size_t>(k)];
        std::memcpy(job.Plane(h, k), src.data(), src.size());
        if (IsKOnlyMode(wMode) && k < 3) {
          if (bNoiseInColorPlanes) std::memset(job.Plane(h, k), 0xFF, src.size());
          continue;
        }
        for (uint8_t b : src) bInk = bInk || b != 0;
      }
    }
    // Now and then a chunk reports dots it does not have.
    ASSERT_EQ(job.Emit(n, bInk || row % 48 == 0), 0);
  }
  ASSERT_EQ(job.Flush(), 0);
}

// Every inked plane line arrives once, on its own raster line, masked as its
// sub-line requires; nothing else arrives.
void ExpectPagePrinted(Job& job, const Page& page, const Printed& printed) {
  const uint16_t wMode = job.pCtx->wPrintMode;
  const bool bKOnly = IsKOnlyMode(wMode);
  const int nSub = SubLines(wMode);
  EXPECT_EQ(printed.nDuplicates, 0);
  std::map<std::pair<int, int>, Bytes> expected;
  for (size_t h = 0; h < page.lines.size(); ++h) {
    for (int k = bKOnly ? 3 : 0; k < 4; ++k) {
      const Bytes& line = page.lines[h][static_cast<size_t>(k)];
      bool bInk = false;
      for (uint8_t b : line) bInk = bInk || b != 0;
      if (!bInk) continue;
      for (int s = 0; s < nSub; ++s) {
        const int y = static_cast<int>(h) * nSub + s;
        expected[{y, k}] = MaskFor(wMode, y, line);
      }
    }
  }
  EXPECT_EQ(printed.lines.size(), expected.size());
  for (const auto& [key, line] : expected) {
    auto it = printed.lines.find(key);
    if (it == printed.lines.end()) {
      ADD_FAILURE() << "raster line " << key.first << " plane " << key.second << " not printed";
      return;
    }
    ASSERT_EQ(it->second, line) << "raster line " << key.first << " plane " << key.second;
  }
  // The paper has passed the page's last line: each pass's feed adds up.
  int64_t nFed = 0;
  for (int32_t f : printed.feeds) nFed += f;
  EXPECT_EQ(nFed, job.pCtx->nFeedPos);
  EXPECT_TRUE(job.GuardsIntact());
}

struct ModeCase {
  const char* pszName;
  uint16_t wMode;
  uint8_t nEdgeMode;
  uint32_t dwOutputFlags;
  int nRasterLines;
};

// Each pass mode of the table, black-only and colour, both dot depths, the
// envelope flush and mirroring: every line of a random page comes out where
// the printer prints it.
TEST(BandOutput, EveryPassModePrintsEachLineOnce) {
  const ModeCase cases[] = {
      {"150 dpi colour", 0x107, 0, 0, 300},
      {"150 dpi black", 0x1106, 0, 0, 300},
      {"150 dpi envelope", 0x107, 16, 0, 300},
      {"150 dpi mirrored", 0x107, 0, kOutputMirror, 200},
      {"300 dpi", 0x205, 0, 0, 400},
      {"300 dpi two bits borderless", 0x2205, 0x81, 0, 400},
      {"300 dpi envelope", 0x2205, 16, 0, 500},
      {"600 dpi", 0x300, 0, 0, 600},
      {"600 dpi two bits black", 0x3300, 0, 0, 600},
      {"600 dpi mono through colour", 0x7300, 0, 0, 400},
      {"600 dpi envelope", 0x2300, 16, 0, 900},
      {"600 dpi envelope black", 0x3300, 16, 0, 900},
      {"600 dpi transparency", 0x2310, 4, 0, 700},
      {"600 dpi reversed two bits", 0x2300, 0, kOutputReverse, 400},
      {"1200 dpi", 0x2500, 0, 0, 800},
      {"1200 dpi glossy", 0x2508, 0, 0, 800},
      {"1200 dpi black", 0x3500, 0x80, 0, 800},
      {"1200 dpi borderless", 0x2500, 0x81, 0, 400},
      {"1200 dpi envelope", 0x2500, 16, 0, 1600},
      {"1200 dpi transparency", 0x2510, 4, 0, 900},
      {"2400 dpi", 0x2600, 0, 0, 700},
      {"2400 dpi one bit mirrored", 0x0600, 0, kOutputMirror, 400},
      {"2400 dpi black", 0x3600, 0, 0, 400},
      {"6000 dpi", 0x2700, 0, 0, 1000},
      {"6000 dpi one bit", 0x0700, 0x81, 0, 500},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    Job job(c.wMode, c.nEdgeMode, 61);
    job.pCtx->dwOutputFlags = c.dwOutputFlags;
    BandEmitState probe{};
    SetupBandEmit(job.pCtx, &job.band, 1, &probe);
    const Page page = RandomPage(c.nRasterLines / SubLines(c.wMode), probe.nLineBytes, c.wMode + c.nEdgeMode);
    SendPage(job, page, true);
    const PassModeRow& row = *FindPassModeRow(job.pCtx);
    const Printed printed = ReadStream(job.Output(), row, IsKOnlyMode(c.wMode), probe.bMirror != 0,
                                       IsTwoBitsPerDot(c.wMode));
    ExpectPagePrinted(job, page, printed);
    EXPECT_TRUE(printed.inkModes.empty());
  }
}

// A second page after the page-start reset comes out byte for byte like the
// first.
TEST(BandOutput, PageStartResetRepeatsThePage) {
  Job job(0x2300, 0, 61);
  BandEmitState probe{};
  SetupBandEmit(job.pCtx, &job.band, 1, &probe);
  const Page page = RandomPage(250, probe.nLineBytes, 7);
  SendPage(job, page);
  const Bytes first = job.Output();
  job.pCtx->nPhase = 3;
  job.pCtx->nPhaseLine = 17;
  job.pCtx->aPlaneBuffer[2].nSlots = 9;
  ResetBandOutput(job.pCtx);
  EXPECT_EQ(job.pCtx->nBandCallState, 1);
  EXPECT_EQ(job.pCtx->nFeedPos, 0);
  SendPage(job, page);
  const Bytes both = job.Output();
  ASSERT_EQ(both.size(), 2 * first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin() + static_cast<ptrdiff_t>(first.size())));
}

// A page without ink in the four-pass mode is a series of feeds of one
// phase each (93 lines of 40 units), with and without the ink flag.
TEST(BandOutput, BlankFourPassPageIsFeedsOnly) {
  for (int bInk : {0, 1}) {
    Job job(0x300, 0, 400);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(job.Emit(16, bInk), 0);  // 480 lines
    ASSERT_EQ(job.Flush(), 0);
    const Bytes out = job.Output();
    // Five whole phases during the page, four at the flush.
    ASSERT_EQ(out.size(), 9u * 3);
    for (size_t i = 0; i < out.size(); i += 3) {
      EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(i), out.begin() + static_cast<ptrdiff_t>(i) + 3),
                (Bytes{'F', 0x88, 0x0E}));
    }
  }
}

// 150 dpi: ten blank lines are counted, not stored, and go out as 50 empty
// slots after the block header.
TEST(BandOutput, LeadingBlankLinesAreSkippedSlots) {
  Job job(0x107, 0, 8);  // 4 bytes a plane line
  std::memset(job.Plane(10, 1), 0x3C, 4);
  ASSERT_EQ(job.Emit(16, 1), 0);
  std::fill(job.halftone.begin(), job.halftone.end(), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(job.Emit(16, 0), 0);  // 96 lines in all
  EXPECT_EQ(job.pCtx->aPlaneBuffer[0].nSlots, 2 * 5);
  const Bytes out = job.Output();
  const Bytes head = {'F', 0xC0, 0x3A, 0x69, 0x76, 0x54, 0x32, 0x01};
  ASSERT_GE(out.size(), 8u + 50u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), head);
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 58), Bytes(50, 'Z'));
  // Line 10: "Z" for plane 0, plane 1's record, "Z" for plane 2, slot 3 and black.
  const Bytes line10 = {'Z', 'G', 0x05, 0x00, 0x80, 0x3C, 0x3C, 0x3C, 0x3C, 'Z', 'Z', 'Z'};
  EXPECT_EQ(Bytes(out.begin() + 58, out.begin() + 58 + static_cast<ptrdiff_t>(line10.size())), line10);
  // The block's remaining 83 lines were stored as empty slots.
  EXPECT_EQ(out.size(), 58 + line10.size() + 83 * 5);
}

// The 470-byte rule: a buffer of empty slots only is sent once it is longer
// than a block of 94 blank five-slot lines could be.
TEST(BandOutput, BlockHasDataOnlyWithInkOrMoreThan470Bytes) {
  Bytes storage(600);
  PlaneBuffer buffer{};
  buffer.pStart = storage.data();
  buffer.pEnd = storage.data() + storage.size();
  struct Case {
    size_t nZ;
    int nOther;  // position of one "G", or -1
    bool bExpected;
  };
  const Case cases[] = {{0, -1, false}, {1, -1, false}, {470, -1, false}, {471, -1, true},
                        {10, 0, true},  {470, 469, true}, {5, 4, true}};
  for (const Case& c : cases) {
    std::fill(storage.begin(), storage.end(), 'Z');
    if (c.nOther >= 0) storage[static_cast<size_t>(c.nOther)] = 'G';
    buffer.pWrite = storage.data() + c.nZ;
    EXPECT_EQ(BlockHasData(&buffer), c.bExpected) << c.nZ << " bytes, other at " << c.nOther;
  }

  // Through a block: 470 stored empty slots give the feed alone.
  std::fill(storage.begin(), storage.end(), 'Z');
  Job job(0x107, 0, 8);
  PlaneBuffer& b0 = job.pCtx->aPlaneBuffer[0];
  ASSERT_TRUE(AppendBytes(&b0, storage.data(), 470));
  b0.nSlots = 470;
  BandEmitState state{};
  SetupBandEmit(job.pCtx, &job.band, 1, &state);
  SelectPassMode(job.pCtx, &state);
  EmitBlock(job.pCtx, &state);
  EXPECT_EQ(job.Output(), (Bytes{'F', 0xC0, 0x3A}));
  EXPECT_EQ(b0.pWrite, b0.pStart);
}

// Black-only jobs send two slots a line, slot 0 always empty, read the black
// plane only and announce the black ink mode; the mono job printed through
// the colour path sends five slots and the colour ink mode.
TEST(BandOutput, BlackOnlyLinesHaveTwoSlots) {
  struct Case {
    uint16_t wMode;
    uint8_t nScreenMode;
    uint8_t nInkMode;
    size_t nSlotsPerLine;
  };
  const Case cases[] = {{0x1106, 2, 0x00, 2}, {0x3300, 2, 0x30, 2}, {0x3300, 1, 0x00, 2},
                        {0x7300, 2, 0x31, 5}, {0x5300, 2, 0x10, 5}, {0x2300, 1, 0x10, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wMode);
    Job job(c.wMode, 0, 8);
    job.pCtx->nScreenMode = c.nScreenMode;
    job.pCtx->nLastInkMode = 0xFF;
    for (int h = 0; h < 16; ++h) {
      for (int k = 0; k < 3; ++k) std::memset(job.Plane(h, k), IsKOnlyMode(c.wMode) ? 0xFF : 0, 8);
      std::memset(job.Plane(h, 3), 0x11, 8);
    }
    for (int i = 0; i < 12; ++i) ASSERT_EQ(job.Emit(16, 1), 0);
    ASSERT_EQ(job.Flush(), 0);
    BandEmitState probe{};
    SetupBandEmit(job.pCtx, &job.band, 1, &probe);
    const Bytes out = job.Output();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], 'I');
    EXPECT_EQ(out[1], c.nInkMode);  // and only once
    const PassModeRow& row = *FindPassModeRow(job.pCtx);
    const Printed printed = ReadStream(Bytes(out.begin() + 2, out.end()), row, c.nSlotsPerLine == 2, false, false);
    EXPECT_GT(printed.nBlocks, 0);
    for (const auto& [key, line] : printed.lines) {
      EXPECT_EQ(key.second, 3) << "line " << key.first;
      EXPECT_EQ(line, Bytes(static_cast<size_t>(probe.nLineBytes), 0x11));
    }
    // Each stored line of a block: as many slots as the line type has.
    for (const Bytes& block : printed.blocks) {
      size_t nSlots = 0;
      for (size_t i = 0; i < block.size(); ++nSlots) i += block[i] == 'Z' ? 1 : 3 + (block[i + 1] | block[i + 2] << 8);
      EXPECT_EQ(nSlots, row.nBlockHeight * c.nSlotsPerLine);
    }
  }
}

// 2400 dpi: each halftone line goes out as two raster lines with
// complementary checkerboards, whose phase turns after 32 raster lines.
TEST(BandOutput, CheckerboardSubLinesAt2400Dpi) {
  for (uint16_t wMode : {uint16_t{0x0600}, uint16_t{0x2600}}) {
    Job job(wMode, 0, 16);
    BandEmitState probe{};
    SetupBandEmit(job.pCtx, &job.band, 1, &probe);
    Page page;
    page.nLineBytes = probe.nLineBytes;
    page.lines.resize(64);
    for (auto& planes : page.lines) {
      for (Bytes& p : planes) p.assign(static_cast<size_t>(probe.nLineBytes), 0xFF);
    }
    SendPage(job, page);
    const Printed printed =
        ReadStream(job.Output(), *FindPassModeRow(job.pCtx), false, false, IsTwoBitsPerDot(wMode));
    const uint8_t a = IsTwoBitsPerDot(wMode) ? 0xCC : 0xAA;
    const uint8_t b = IsTwoBitsPerDot(wMode) ? 0x33 : 0x55;
    const std::pair<int, uint8_t> checks[] = {{0, a}, {1, b}, {30, a}, {31, b}, {32, b},
                                              {33, a}, {63, a}, {64, a}, {65, b}, {127, a}};
    for (const auto& [y, m] : checks) {
      auto it = printed.lines.find({y, 0});
      ASSERT_NE(it, printed.lines.end()) << y;
      EXPECT_EQ(it->second, Bytes(static_cast<size_t>(probe.nLineBytes), m)) << "raster line " << y;
    }
  }
}

// How many raster lines one chunk gives: two, four or ten per input line in
// the 1200-dpi classes, never more than the halftone area holds.
TEST(BandOutput, RoutineCallsPerChunk) {
  struct Case {
    uint16_t wMode;
    int nLines;
    int nCalls;
  };
  const Case cases[] = {{0x2500, 4, 8}, {0x2500, 5, 8}, {0x2500, 1, 2}, {0x2508, 4, 8}, {0x2600, 4, 16},
                        {0x2600, 5, 16}, {0x2700, 4, 40}, {0x2700, 3, 30}, {0x0300, 16, 16}, {0x0300, 17, 16},
                        {0x0107, 7, 7}};
  for (const Case& c : cases) {
    Job job(c.wMode, 0, 16);
    ASSERT_EQ(job.Emit(c.nLines, 0), 0);
    EXPECT_EQ(job.pCtx->nPhaseLine, c.nCalls) << std::hex << c.wMode << std::dec << " lines " << c.nLines;
  }
}

// The envelope flush pushes the last block down by its empty lines and
// feeds that much less.
TEST(BandOutput, EnvelopeFlushShortensTheLastFeed) {
  Job job(0x107, 16, 8);
  for (int h = 0; h < 16; ++h) std::memset(job.Plane(h, 3), 0x01, 4);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(job.Emit(16, 1), 0);
  ASSERT_EQ(job.Emit(4, 1), 0);  // 100 lines
  ASSERT_EQ(job.Flush(), 0);
  const Bytes out = job.Output();
  // First block: full feed, 94 lines.  Last: 6 lines, pushed down by 88.
  Bytes last = {'F', 0xC0, 0x03, 0x69, 0x76, 0x54, 0x32, 0x01};
  last.insert(last.end(), 88 * 5, 'Z');
  for (int i = 0; i < 6; ++i) {
    last.insert(last.end(), {'Z', 'Z', 'Z', 'Z', 'G', 0x05, 0x00, 0x80, 0x01, 0x01, 0x01, 0x01});
  }
  ASSERT_GT(out.size(), last.size());
  EXPECT_EQ(Bytes(out.end() - static_cast<ptrdiff_t>(last.size()), out.end()), last);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{'F', 0xC0, 0x3A}));
  EXPECT_EQ(job.pCtx->nFeedPos, 100 * 160);
}

// Whatever the page length, the envelope flush writes whole blocks and every
// line lands on its own raster line: a block pushed down by an earlier
// buffer's empty lines always has at least that many empty lines itself.
// Page lengths over one full cycle of each envelope row's phases, after the
// page start: every thirteenth length of the long phase and every end in or
// after the one-line phases.
TEST(BandOutput, EnvelopeFlushPlacesEveryLineAcrossAPhaseCycle) {
  for (uint16_t wMode : {uint16_t{0x107}, uint16_t{0x3205}, uint16_t{0x2205}, uint16_t{0x2300}, uint16_t{0x0500}}) {
    Job probeJob(wMode, 16, 8);
    const PassModeRow& row = *FindPassModeRow(probeJob.pCtx);
    int nCycle = 0;
    for (int p = 0; p < row.nPhases; ++p) nCycle += row.pnPhaseLines[p];
    const int nStep = HalftoneLinesPerInput(wMode);
    for (int nLines = nCycle; nLines < 2 * nCycle; nLines += nStep) {
      const int nIntoCycle = nLines - nCycle;
      if (nIntoCycle % (13 * nStep) != 0 && nIntoCycle < nCycle - 2 * row.nPhases * nStep) continue;
      SCOPED_TRACE(testing::Message() << std::hex << wMode << std::dec << ", " << nLines << " lines");
      Job job(wMode, 16, 8);
      BandEmitState probe{};
      SetupBandEmit(job.pCtx, &job.band, 1, &probe);
      Page page = RandomPage(nLines, probe.nLineBytes, static_cast<uint32_t>(nLines));
      for (auto& planes : page.lines) planes[3][0] |= 0x01;  // every block carries ink
      SendPage(job, page);
      if (HasFatalFailure()) return;
      const Printed printed = ReadStream(job.Output(), row, IsKOnlyMode(wMode), false, IsTwoBitsPerDot(wMode));
      ExpectPagePrinted(job, page, printed);
      if (HasFailure()) return;
    }
  }
}

// Once the paper passes the start of the page tail, hold-back begins.
TEST(BandOutput, PageTailHoldBackStartsPastItsPosition) {
  Job job(0x107, 0, 8);
  job.pCtx->nPageBufFlags = kPageBufOn;
  job.pCtx->nPageBufStartPos = 94 * 160;
  job.pCtx->pPageBuffer = static_cast<uint8_t*>(std::malloc(4096));
  job.pCtx->pPageBufferPos = job.pCtx->pPageBuffer;
  job.pCtx->nPageBufCapacity = 4096;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(job.Emit(16, 0), 0);  // one block: at the position, not past it
  EXPECT_EQ(job.pCtx->nPageBufFlags, kPageBufOn);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(job.Emit(16, 0), 0);
  EXPECT_EQ(job.pCtx->nPageBufFlags, kPageBufOn | kPageBufCollecting);
  EXPECT_EQ(job.Output().size(), 6u);  // two feeds; what follows is held back
  ASSERT_EQ(job.Flush(), 0);
  EXPECT_EQ(job.pCtx->pPageBufferPos - job.pCtx->pPageBuffer, 3);
  std::free(job.pCtx->pPageBuffer);
}

// A plane buffer too small for a block is a fault of the tables: nothing is
// written past its storage, no broken block goes out, and the page stops.
TEST(BandOutput, PlaneBufferOverflowStopsThePage) {
  auto run = [] {
    Job job(0x2300, 0, 400, 300);
    for (int h = 0; h < 16; ++h) {
      for (int k = 0; k < 4; ++k) std::memset(job.Plane(h, k), 0x5B, 100);
    }
    int r = 0;
    for (int i = 0; i < 12 && r == 0; ++i) r = job.Emit(16, 1);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(job.GuardsIntact());
    const int rFlush = job.Flush();
    EXPECT_EQ(rFlush, 0);
    const Printed printed = ReadStream(job.Output(), *FindPassModeRow(job.pCtx), false, false, true);
    EXPECT_EQ(printed.nBlocks, 0);
    std::exit(r == 1 && rFlush == 0 && job.GuardsIntact() ? 0 : 1);
  };
  if constexpr (kAssertOnTableFault) {
    EXPECT_DEATH(run(), "plane buffer");
  } else {
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
  }
}

// Geometry that does not fit the work areas is refused, not read past.
TEST(BandOutput, BandWiderThanThePlaneStrideIsRefused) {
  for (int32_t nWidth : {1544 * 8 + 1, INT32_MAX - 3, -8}) {
    Job job(0x2107, 0, nWidth);
    EXPECT_EQ(job.Emit(16, 1), 1) << nWidth;
    EXPECT_TRUE(job.GuardsIntact());
  }
  Job noArea(0x300, 0, 64);
  noArea.pCtx->pHalftoneOut = nullptr;
  EXPECT_EQ(noArea.Emit(16, 1), 1);
  EXPECT_TRUE(noArea.Output().empty());
}

}  // namespace
