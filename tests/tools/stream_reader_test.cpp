// The stream reader splits hand-made streams into exactly their records.
#include <gtest/gtest.h>

#include <vector>

#include "tests/tools/stream_builder.h"
#include "tools/streamview/stream_reader.h"

using namespace streamtest;

namespace {

// Owns one parse result for a test and frees it at the end of the scope. The payload spans point
// into the caller's bytes, so the vector passed in must outlive this object.
struct Parsed {
  ParsedStream s{};
  // ParseStream is expected to return kStreamOk even for a damaged stream; damage shows up as
  // issues and records instead.
  explicit Parsed(const Bytes& v) { EXPECT_EQ(ParseStream(v, &s), kStreamOk); }
  ~Parsed() { FreeParsedStream(&s); }
  std::vector<uint8_t> Kinds() const {
    std::vector<uint8_t> k;
    for (size_t i = 0; i < s.nRecords; ++i) k.push_back(s.pRecords[i].nKind);
    return k;
  }
  // Keeps the issues in reported order with duplicates, so tests can compare the exact sequence.
  std::vector<uint8_t> IssueCodes() const {
    std::vector<uint8_t> c;
    for (size_t i = 0; i < s.issues.nCount; ++i) c.push_back(s.issues.pIssues[i].nCode);
    return c;
  }
};

// Records follow each other without gap and cover the whole stream.
void ExpectContiguous(const ParsedStream& s) {
  // nAt is where the previous record ended. A gap or overlap fails at the record that causes it,
  // and the final comparison catches bytes left over after the last record.
  size_t nAt = 0;
  for (size_t i = 0; i < s.nRecords; ++i) {
    EXPECT_EQ(s.pRecords[i].nOffset, nAt) << "record " << i;
    nAt += s.pRecords[i].nSize;
  }
  EXPECT_EQ(nAt, s.spanData.size());
}

// One kind for each command RasterPageHeader writes, in the same order, ending with its 768 zeros.
// A change to that helper must be matched here.
const std::vector<uint8_t> kRasterHeaderKinds = {
    kRecMode, kRecResolution, kRecInkMode, kRecCompression, kRecDirection, kRecThickness,
    kRecMediaType, kRecPassMode, kRecPageMode, kRecPaperSize, kRecMargins, kRecPaperFlag,
    kRecYCommand, kRecXCommand, kRecZeroRun};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

TEST(StreamReader, JobWithOneBlankPageSplitsIntoItsCommands) {
  Bytes v;
  JobHeader(v);
  RasterPageHeader(v, k150Color);
  Feed(v, 15040);
  Feed(v, 15040);
  Put(v, {0x0C});
  JobTrailer(v);
  Parsed p(v);
  // The job header gives records 0 to 2 and the page header's fifteen kinds give 3 to 17; the
  // fixed indexes below rely on this.
  EXPECT_EQ(p.Kinds(), Concat({{kRecZeroRun, kRecMode, kRecReset}, kRasterHeaderKinds,
                               {kRecFeed, kRecFeed, kRecFormFeed, kRecReset, kRecZeroRun}}));
  ExpectContiguous(p.s);
  EXPECT_TRUE(p.IssueCodes().empty());
  EXPECT_TRUE(p.s.bJobHeader);
  EXPECT_TRUE(p.s.bTrailer);
  EXPECT_EQ(p.s.nJobMode, 1);
  // The page header starts right after the job header.
  EXPECT_EQ(p.s.pRecords[3].nOffset, 4096u + 7u);
  // Both mode strings hold the same five bytes here, so the form can only be told from their
  // surroundings: ESC @ follows the job's, "R" the page's.
  EXPECT_EQ(p.s.pRecords[3].anParam[1], 0);  // page form of the mode string
  EXPECT_EQ(p.s.pRecords[1].anParam[1], 1);  // job form
  EXPECT_EQ(p.s.pRecords[17].anParam[0], 768);

  ASSERT_EQ(p.s.nPages, 1u);
  const PageSummary& page = p.s.pPages[0];
  EXPECT_FALSE(page.bJpeg);
  EXPECT_TRUE(page.bEnded);
  EXPECT_EQ(page.abResolution[0], 0x02);
  EXPECT_EQ(page.abResolution[1], 0x00);
  EXPECT_EQ(page.nVerticalDpi, 150);
  EXPECT_EQ(page.nInkMode, 0x10);
  EXPECT_EQ(page.nMedia, 0x01);
  EXPECT_EQ(page.nPaperSize, 0x01);
  EXPECT_EQ(page.nBlockHeight, 94);
  EXPECT_TRUE(page.bHasMargins);
  EXPECT_EQ(page.anMargins[0], 120);
  EXPECT_EQ(page.anMargins[1], 240);
  EXPECT_EQ(page.nBlockCount, 0u);
  EXPECT_EQ(page.nFeedCount, 2u);
  EXPECT_EQ(page.nFeedUnits, 30080);
  // The fifteen header records plus two feeds and the form feed; the job header and trailer are
  // not counted in the page.
  EXPECT_EQ(page.nRecordCount, kRasterHeaderKinds.size() + 3);
}

TEST(StreamReader, RasterBlockIsCountedInSlotsOfItsPassAndInkMode) {
  const Bytes line = {0x80, 0x00, 0x00, 0x01};
  // A five-slot block (B 94) then, after an ink-mode change, a two-slot one.
  Bytes v;
  JobHeader(v);
  RasterPageHeader(v, k150Color);
  Feed(v, 15040);
  // Taken before Block appends anything, so it is the offset of the block's first header byte.
  const size_t nBlock = v.size();
  Block(v, 94, 5, {{50, line}, {54, line}});
  // Changes the ink mode in mid-page. The next block must be counted with two slots per line, 94 *
  // 2 = 188, where the first had 94 * 5 = 470; a stale mode would misjudge its end.
  Put(v, {'I', 0x00});
  Feed(v, 15040);
  Block(v, 94, 2, {{1, line}});
  Put(v, {0x0C});
  JobTrailer(v);
  Parsed p(v);
  EXPECT_TRUE(p.IssueCodes().empty());
  ExpectContiguous(p.s);
  const StreamRecord* pBlock = nullptr;
  const StreamRecord* pSecond = nullptr;
  for (size_t i = 0; i < p.s.nRecords; ++i) {
    if (p.s.pRecords[i].nKind != kRecRasterBlock) continue;
    (pBlock ? pSecond : pBlock) = &p.s.pRecords[i];
  }
  ASSERT_TRUE(pBlock && pSecond);
  EXPECT_EQ(pBlock->nOffset, nBlock);
  EXPECT_EQ(pBlock->anParam[0], 94);
  EXPECT_EQ(pBlock->anParam[1], 5);
  EXPECT_EQ(pBlock->anParam[2], 470);
  EXPECT_EQ(pBlock->anParam[3], 2);
  // The payload is the slot entries after the five-byte header.
  EXPECT_EQ(pBlock->spanPayload.data(), v.data() + nBlock + 5);
  EXPECT_EQ(pBlock->spanPayload.size(), pBlock->nSize - 5);
  EXPECT_EQ(pSecond->anParam[1], 2);
  EXPECT_EQ(pSecond->anParam[2], 188);
  EXPECT_EQ(p.s.pPages[0].nBlockCount, 2u);
  EXPECT_EQ(p.s.pPages[0].nLineRecords, 3u);
}

TEST(StreamReader, RecordCodeMayHoldCommandBytesAndIsSkippedByItsLength) {
  // The coded bytes carry "Z", "F" and 0C; the reader must not look into them.
  const Bytes line = {'Z', 'F', 0x0C, 'G'};
  Bytes v;
  JobHeader(v);
  RasterPageHeader(v, k150Mono);
  Feed(v, 15040);
  Block(v, 94, 2, {{1, line}, {3, line}});
  Put(v, {0x0C});
  JobTrailer(v);
  Parsed p(v);
  EXPECT_TRUE(p.IssueCodes().empty());
  EXPECT_EQ(p.s.pPages[0].nLineRecords, 2u);
}

TEST(StreamReader, JpegPageSplitsIntoHeaderDataBlocksAndPageEnd) {
  const Bytes part1 = {0xFF, 0xD8, 0x01, 0x02};
  const Bytes part2 = {0x47, 0x00, 0x00, 0xFF, 0xD9};  // data that looks like a page end
  Bytes v;
  JobHeader(v, 2);
  JpegPageHeader(v, 320, 200, true);
  for (const Bytes* pPart : {&part1, &part2}) {
    Put(v, {'G'});
    Put16(v, static_cast<int>(pPart->size()));
    Put(v, {0x00});
    v.insert(v.end(), pPart->begin(), pPart->end());
  }
  // Same "G" command with length zero and FF as its last byte. It ends the JPEG page, which has no
  // form feed.
  Put(v, {'G', 0x00, 0x00, 0xFF});
  JobTrailer(v);
  Parsed p(v);
  EXPECT_TRUE(p.IssueCodes().empty());
  ExpectContiguous(p.s);
  EXPECT_EQ(p.Kinds(),
            Concat({{kRecZeroRun, kRecMode, kRecReset, kRecMode, kRecResolution, kRecJpegResolution,
                     kRecJpegImageSize, kRecJpegColor, kRecDirection, kRecThickness, kRecMediaType,
                     kRecPageMode, kRecPaperSize, kRecMargins, kRecJpegOptions, kRecPaperFlag,
                     kRecYCommand, kRecXCommand, kRecJpegData, kRecJpegData, kRecJpegPageEnd, kRecReset,
                     kRecZeroRun}}));
  ASSERT_EQ(p.s.nPages, 1u);
  const PageSummary& page = p.s.pPages[0];
  EXPECT_TRUE(page.bJpeg);
  EXPECT_TRUE(page.bEnded);
  EXPECT_EQ(page.nJpegWidth, 320);
  EXPECT_EQ(page.nJpegHeight, 200);
  EXPECT_EQ(page.nJpegColor, 1);
  // In a JPEG page "I" carries the character '0' or '1' and sets the colour field, so the raster
  // ink mode stays at -1.
  EXPECT_EQ(page.nInkMode, -1);
  EXPECT_EQ(page.nJpegOptions, 0x02);
  EXPECT_EQ(page.nJpegBlocks, 2u);
  // Counts data only, 4 + 5 = 9 bytes, without the four-byte block headers.
  EXPECT_EQ(page.nJpegBytes, part1.size() + part2.size());
  // Three job records and fifteen page header records come first, so the data blocks are records
  // 18 and 19.
  const StreamRecord& data2 = p.s.pRecords[19];
  EXPECT_EQ(Bytes(data2.spanPayload.begin(), data2.spanPayload.end()), part2);
}

TEST(StreamReader, HeldBackTailWithMarkerAndPaddedFormFeedIsClean) {
  // Page 1's tail comes after the marker and ends in 0C 00; page 2 follows.
  Bytes v;
  JobHeader(v);
  RasterPageHeader(v, k150Color);
  Feed(v, 15040);
  Put(v, {'t'});
  Feed(v, 15040);
  // The zero after 0C must be taken as padding; it may neither raise an issue nor hide the page
  // header that follows.
  Put(v, {0x0C, 0x00});
  RasterPageHeader(v, k150Color);
  Feed(v, 15040);
  Put(v, {0x0C});
  JobTrailer(v);
  Parsed p(v);
  EXPECT_TRUE(p.IssueCodes().empty());
  ASSERT_EQ(p.s.nPages, 2u);
  EXPECT_TRUE(p.s.pPages[0].bHeldBack);
  // The feed after the marker still belongs to page 1.
  EXPECT_EQ(p.s.pPages[0].nFeedCount, 2u);
  EXPECT_FALSE(p.s.pPages[1].bHeldBack);
}

TEST(StreamReader, PaperSizeCommandTakesItsShortOrLongForm) {
  struct Case {
    Bytes command;
    int32_t nWidth;
  };
  // After FF, an "S" may open the margins or be the low byte of a width, so that byte alone does
  // not decide. The second case continues 53 78 00, margins starting with 120; the last continues
  // 53 01 53 78 00, width 0x153 and then the margins.
  const Case cases[] = {
      {{'s', 0x01}, -1},
      {{'s', 0xFF}, -1},                 // unknown size code: two bytes
      {{'s', 0xFF, 0x40, 0x01}, 0x140},  // custom width: four bytes
      {{'s', 0xFF, 'S', 0x01}, 0x153},   // width whose low byte is "S"
  };
  for (const Case& c : cases) {
    Bytes v;
    JobHeader(v);
    Put(v, {0x1B, 0x7C, 0x01, 0x00, 0x0B, 'R', 0x02, 0x00});
    v.insert(v.end(), c.command.begin(), c.command.end());
    Put(v, {'S'});
    for (int n : {120, 240, 60, 60}) Put16(v, n);
    Put(v, {'y', 0x00, 0x0C});
    JobTrailer(v);
    Parsed p(v);
    EXPECT_TRUE(p.IssueCodes().empty()) << c.command.size();
    ASSERT_EQ(p.s.nPages, 1u);
    EXPECT_EQ(p.s.pPages[0].nPaperSize, c.command[1]);
    EXPECT_EQ(p.s.pPages[0].nPaperWidth, c.nWidth);
    // A wrong choice of form would shift the margins, so this checks that the reader resumed at
    // the right byte.
    EXPECT_EQ(p.s.pPages[0].anMargins[1], 240);
  }
}

TEST(StreamReader, UnknownAndTruncatedBytesBecomeRecordsAndIssues) {
  Bytes v;
  JobHeader(v);
  RasterPageHeader(v, k150Color);
  Put(v, {0xEE, 0xEF, 0x80});  // one unknown stretch
  Feed(v, 160);
  // A feed needs two bytes after "F"; the high byte is absent, and the two bytes left become the
  // truncated record.
  Put(v, {'F', 0x10});         // cut off
  Parsed p(v);
  // The order matters: faults met while reading come first, then those known only at the end of
  // the stream.
  EXPECT_EQ(p.IssueCodes(), (std::vector<uint8_t>{kIssueUnknownBytes, kIssueTruncated,
                                                  kIssuePageNotEnded, kIssueNoTrailer}));
  ExpectContiguous(p.s);
  // The last three records are the unknown stretch, the whole feed and the cut-off one. The
  // stretch is one record of three bytes, not three records.
  const StreamRecord& unknown = p.s.pRecords[p.s.nRecords - 3];
  EXPECT_EQ(unknown.nKind, kRecUnknown);
  EXPECT_EQ(unknown.anParam[1], 3);
  EXPECT_EQ(p.s.pRecords[p.s.nRecords - 1].nKind, kRecTruncated);
}
