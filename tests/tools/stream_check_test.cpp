// The checker names each fault of a damaged stream, and no damage makes the
// reader or decoder crash or read outside the stream.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/tools/stream_builder.h"
#include "tools/streamview/page_decode.h"

using namespace streamtest;

namespace {

enum class Fault {
  kNone,
  kUnknownByte,
  kShortBlock,
  kExtraSlot,
  kWrongRecordLength,
  kMalformedRecord,
  kLineTwice,
  kReservedSlot,
  kFeedNotWholeLines,
  kAboveTop,
  kNoTrailer,
  kSubLinesOverlap,
  kMarkerInLastPage,
};

const Bytes kLine = {0x80, 0x00, 0x00, 0x01};

// A single-pass 150-dpi page of two blocks, or a two-pass 300-dpi page for
// the fault that needs passes, with one fault worked in.
Bytes MakeJob(Fault fault) {
  Bytes v;
  JobHeader(v);
  if (fault == Fault::kAboveTop) {
    RasterPageHeader(v, k300Color);
    Feed(v, 93 * 80);
    Block(v, 93, 5, {{0, {0x80, 0x00}}});  // colour row 0 of the first pass: line -93
    Feed(v, 93 * 80);
    Block(v, 93, 5, {});
    Put(v, {0x0C});
    JobTrailer(v);
    return v;
  }
  if (fault == Fault::kSubLinesOverlap) {
    // 2400 dpi: raster lines 4 and 5 are the two masked halves of halftone
    // line 2, but their masks share the dot pair 0x0C.
    RasterPageHeader(v, k2400Color);
    Feed(v, 93 * 10);
    Block(v, 93, 5, {{87 * 5 + 1, {0xCC, 0xCC}}});
    Feed(v, 1 * 10);
    Block(v, 93, 5, {{87 * 5 + 1, {0x3F, 0x33}}});
    Put(v, {0x0C});
    JobTrailer(v);
    return v;
  }
  RasterPageHeader(v, k150Color);
  Feed(v, fault == Fault::kFeedNotWholeLines ? 94 * 160 + 1 : 94 * 160);
  const Bytes second = fault == Fault::kWrongRecordLength ? Bytes{0x80, 0x01, 0x02} : kLine;
  Block(v, 94, 5, {{0, kLine}, {4, kLine}, {10, second}});
  if (fault == Fault::kShortBlock) v.pop_back();       // drops the last "Z"
  if (fault == Fault::kExtraSlot) v.push_back('Z');
  if (fault == Fault::kUnknownByte) v.push_back(0xEE);
  Feed(v, 94 * 160);
  if (fault == Fault::kMalformedRecord) {
    Put(v, {0x69, 0x76, 0x54, 0x32, 0x01, 'G', 0x02, 0x00, 0x00, 0x21});  // control byte 00
    v.insert(v.end(), 469, 'Z');
  } else if (fault == Fault::kReservedSlot) {
    Block(v, 94, 5, {{3, kLine}});
  } else {
    Block(v, 94, 5, {{2, kLine}});
  }
  if (fault == Fault::kLineTwice) {
    Feed(v, 0);
    Block(v, 94, 5, {{2, kLine}});  // the same yellow line again
  }
  if (fault == Fault::kMarkerInLastPage) Put(v, {'t'});
  Put(v, {0x0C});
  if (fault != Fault::kNoTrailer) JobTrailer(v);
  return v;
}

std::set<uint8_t> CheckCodes(const Bytes& v) {
  ParsedStream s;
  EXPECT_EQ(ParseStream(v, &s), kStreamOk);
  IssueList issues{};
  EXPECT_EQ(CheckStream(s, &issues), kStreamOk);
  std::set<uint8_t> codes;
  for (size_t i = 0; i < issues.nCount; ++i) codes.insert(issues.pIssues[i].nCode);
  FreeIssueList(&issues);
  FreeParsedStream(&s);
  return codes;
}

}  // namespace

TEST(StreamCheck, EachFaultIsReportedAlone) {
  struct Case {
    Fault fault;
    std::set<uint8_t> codes;
  };
  const Case cases[] = {
      {Fault::kNone, {}},
      {Fault::kUnknownByte, {kIssueUnknownBytes}},
      {Fault::kShortBlock, {kIssueShortBlock}},
      {Fault::kExtraSlot, {kIssueStraySlot}},
      {Fault::kWrongRecordLength, {kIssueRecordLength}},
      {Fault::kMalformedRecord, {kIssueRecordCode}},
      {Fault::kLineTwice, {kIssueLineTwice}},
      {Fault::kReservedSlot, {kIssueReservedSlot}},
      {Fault::kFeedNotWholeLines, {kIssueFeedUnit}},
      {Fault::kAboveTop, {kIssueAboveTop}},
      {Fault::kNoTrailer, {kIssueNoTrailer}},
      {Fault::kSubLinesOverlap, {kIssueSubLineOverlap}},
      {Fault::kMarkerInLastPage, {kIssuePageMarker}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckCodes(MakeJob(c.fault)), c.codes) << "fault " << static_cast<int>(c.fault);
  }
}

TEST(StreamCheck, TwoPassPageWithoutFaultsIsClean) {
  // Every line of both planes printed once, by the pass the nozzle rule names.
  Bytes v;
  JobHeader(v);
  RasterPageHeader(v, k300Color);
  Feed(v, 93 * 80);
  Block(v, 93, 5, {{46 * 5 + 4, {0x80, 0x00}}, {47 * 5, {0x80, 0x00}}});
  Feed(v, 93 * 80);
  Block(v, 93, 5, {{0, {0x80, 0x00}}, {4, {0x80, 0x00}}});
  Feed(v, 93 * 80);
  Block(v, 93, 5, {});
  Put(v, {0x0C});
  JobTrailer(v);
  EXPECT_TRUE(CheckCodes(v).empty());
}

// Cut-off and garbled copies of a stream: every length the reader meets is
// checked against what is left (run under the sanitizers to see overruns).
TEST(StreamCheck, CutAndGarbledStreamsAreReportedNotOverrun) {
  const Bytes good = MakeJob(Fault::kNone);
  for (size_t n = 4000; n < good.size(); n += (n < 4200 || n > good.size() - 4200) ? 1 : 7) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(CheckCodes(cut).empty()) << n;
  }
  for (size_t nAt = 4096; nAt + 4096 < good.size(); nAt += 3) {
    for (uint8_t b : {0x00, 0xFF, 0x47, 0x5A, 0x69, 0x1B}) {
      Bytes bad = good;
      bad[nAt] = b;
      ParsedStream s;
      ASSERT_EQ(ParseStream(bad, &s), kStreamOk);
      IssueList issues{};
      EXPECT_EQ(CheckStream(s, &issues), kStreamOk);
      for (size_t p = 0; p < s.nPages; ++p) {
        DecodedPage page;
        const int nStatus = DecodePage(s, p, DecodeOptions{}, &page, nullptr);
        EXPECT_TRUE(nStatus == kStreamOk || nStatus == kStreamTooLarge) << nAt;
        FreeDecodedPage(&page);
      }
      FreeIssueList(&issues);
      FreeParsedStream(&s);
    }
  }
}
