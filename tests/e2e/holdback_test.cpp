// Page-tail hold-back end to end: 150-dpi A4 pages hold the last part of
// each page back until the filter knows whether another page follows, and
// send the another-page marker "t" before the tail of every page but the
// last.  Each page, tail included, must still decode to its own input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::Image;

TEST(HoldBack, ThreeA4PagesGiveTwoMarkersAndEveryPageDecodesWhole) {
  e2e::ScratchDir dir;
  // The real A4 size of the bundled paper file: 1240 x 1754 at 150 dpi.
  // Three different pictures, so that a tail that landed on the wrong page
  // would show.
  constexpr int32_t nWidth = 1240;
  constexpr int32_t nHeight = 1754;
  const std::string input = e2e::MakePages(dir, "demo", nWidth, nHeight) +
                            e2e::MakePages(dir, "text", nWidth, nHeight) +
                            e2e::MakePages(dir, "ramps", nWidth, nHeight);
  const std::vector<Image> pages = e2e::ParsePpm(input);
  ASSERT_EQ(pages.size(), 3u);
  const e2e::RunResult run =
      e2e::RunFilter(dir, {{"RResolution", "150x150dpi"}, {"PaperType", "A4"}}, input, e2e::kBundledPaperInfo);
  ASSERT_EQ(run.nStatus, 0) << run.err;

  const e2e::Stream stream(run.out);
  ASSERT_EQ(stream.nStatus, kStreamOk);
  EXPECT_EQ(stream.Issues(), "");
  EXPECT_TRUE(stream.parsed.bJobHeader);
  EXPECT_TRUE(stream.parsed.bTrailer);
  ASSERT_EQ(stream.parsed.nPages, 3u);
  EXPECT_EQ(stream.CountRecords(kRecPageMarker), 2u);
  // The marker comes inside the page whose tail follows it: pages 1 and 2,
  // never the last.
  const uint32_t anMarkers[3] = {1, 1, 0};
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE("page " + std::to_string(n + 1));
    const PageSummary& page = stream.parsed.pPages[n];
    EXPECT_TRUE(page.bEnded);
    EXPECT_FALSE(page.bJpeg);
    EXPECT_EQ(page.nPageMarkers, anMarkers[n]);
    Image decoded;
    ASSERT_TRUE(stream.Decode(n, nWidth, nHeight, &decoded));
    const e2e::Image expected = e2e::ExpectedPage(pages[n], false, false, false);
    // Same bounds as the print-mode table (150 dpi: blur radius 2).
    const e2e::PageDiff whole = e2e::ComparePages(decoded, expected, 2, 2);
    EXPECT_EQ(whole.nDotsInWhite, 0) << whole.Text();
    EXPECT_EQ(whole.nMissingInk, 0) << whole.Text();
    EXPECT_LE(whole.MaxToneError(), 50.0) << whole.Text();
    EXPECT_LE(whole.MaxMeanError(), 70.0) << whole.Text();
    const e2e::Shift shift = e2e::BestShift(decoded, expected, 2);
    EXPECT_EQ(shift.nX, 0);
    EXPECT_EQ(shift.nY, 0);
    // The held-back tail is the last 282/150 inch of the printable height:
    // its lines alone must match too.
    constexpr int32_t nTail = 300;
    const e2e::PageDiff tail = e2e::ComparePages(e2e::CropLines(decoded, nHeight - nTail, nTail),
                                                 e2e::CropLines(expected, nHeight - nTail, nTail), 2, 2);
    RecordProperty("page" + std::to_string(n + 1), whole.Text() + "; tail: " + tail.Text());
    EXPECT_EQ(tail.nDotsInWhite, 0) << tail.Text();
    EXPECT_EQ(tail.nMissingInk, 0) << tail.Text();
    EXPECT_LE(tail.MaxToneError(), 50.0) << tail.Text();
    EXPECT_LE(tail.MaxMeanError(), 70.0) << tail.Text();
  }
}

}  // namespace
