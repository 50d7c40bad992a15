// Job and page sequences over a table of settings, the job end, and the
// writer with its hold-back of page tails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "filter/output/commands.h"
#include "filter/output/writer.h"
#include "tests/device/job_fixture.h"
#include "tests/output/capture.h"

using qvtest::B;
using qvtest::ByteString;
using qvtest::Cat;
using qvtest::Hex;
using qvtest::Job;
using qvtest::OutputCapture;
using qvtest::Settings;
using qvtest::Zeros;

namespace {

// The two mode strings differ only in their third byte, 01 for raster and 02 for JPEG, so a header
// sent for the wrong kind of job fails on that byte.
const ByteString kRasterMode = B({0x1B, 0x7C, 0x01, 0x00, 0x0B});
const ByteString kJpegMode = B({0x1B, 0x7C, 0x02, 0x00, 0x0B});
const ByteString kReset = B({0x1B, 0x40});
const ByteString kYX = B({'Y', 0, 0, 'X', 0, 0});

}  // namespace

// Checks the order as well as the content: zeros, mode string, reset. The flag passed to
// SendJobHeader alone picks the mode string, since both calls use the same context.
TEST(JobHeader, ZeroBlocksModeAndReset) {
  Job j;
  j.Setup(Settings{});
  OutputCapture out;
  SendJobHeader(j.pCtx, false);
  EXPECT_TRUE(out.Take() == Cat({Zeros(4096), kRasterMode, kReset}));
  // The second comparison expects one header only, so it relies on Take having emptied the capture
  // after the first.
  SendJobHeader(j.pCtx, true);
  EXPECT_TRUE(out.Take() == Cat({Zeros(4096), kJpegMode, kReset}));
}

// The parameter commands of the raster page header, between the mode string
// and the Y and X commands, for settings the printer sees in practice.
TEST(RasterPageHeader, CommandsForATableOfSettings) {
  struct Case {
    const char* pszWhat;
    Settings s;
    ByteString params;
  };
  // Starts from the default settings and applies the changes of one row, so a row names only what
  // differs from the defaults.
  auto S = [](auto fill) {
    Settings s;
    fill(s);
    return s;
  };
  // Four 16-bit values, low byte first: 116, 115, 132, 133. Rows with other margins spell out
  // their own S command; Letter, for example, has 113 and 132 in second and fourth place.
  const ByteString kA4Margins = B({'S', 116, 0, 115, 0, 132, 0, 133, 0});
  // Some bytes follow one setting: the value after N 5 goes with the media (plain 0, Inkjet 1,
  // Glossy 2, Transparencies 4, QuivaneGlossy 5, QuivaneGlossyR 7). Others depend on a
  // combination: the middle P byte is 0 for mono at 150 and 600 dpi, yet 1 for mono at 1200x6000
  // and 0 for the 300-dpi envelope, which leaves colour at its default. Work out a new row from
  // all its settings.
  const Case cases[] = {
      {"600 colour plain A4", Settings{},
       Cat({B({'R', 2, 2, 'I', 0x31, 'M', 8, 'D', 0, 'N', 4, 0, 'N', 5, 0, 'P', 0x80, 1, 0x5D, 'T', 3, 's', 1}),
            kA4Margins, B({'y', 0})})},
      {"150 mono plain A4", S([](Settings& s) { s.pszResolution = "150x150dpi"; s.pszColor = "Mono"; }),
       Cat({B({'R', 0x11, 0, 'I', 0x00, 'M', 8, 'D', 0, 'N', 4, 0, 'N', 5, 0, 'P', 0x80, 0, 0x5D, 'T', 3, 's', 1}),
            kA4Margins, B({'y', 0})})},
      {"300 colour Inkjet Letter Vivid, BiDir OFF",
       S([](Settings& s) {
         s.pszResolution = "300x300dpi";
         s.pszMedia = "Inkjet";
         s.pszPaper = "Letter";
         s.pszMatch = "Vivid";
         s.pszBiDir = "OFF";
       }),
       B({'R', 2, 1, 'I', 0x10, 'M', 8, 'D', 0xFF, 'N', 4, 0, 'N', 5, 1, 'P', 0x80, 1, 0x5D, 'T', 3, 's', 0,
          'S', 116, 0, 113, 0, 132, 0, 132, 0, 'y', 0})},
      {"1200 Glossy thick, None, Dither",
       S([](Settings& s) {
         s.pszResolution = "1200x1200dpi";
         s.pszMedia = "Glossy";
         s.pszThick = "Thick";
         s.pszMatch = "None";
         s.pszHalfTone = "Dither";
       }),
       Cat({B({'R', 2, 3, 'I', 0x10, 'M', 8, 'D', 0xFF, 'N', 4, 2, 'N', 5, 2, 'P', 0x80, 1, 0x5D, 'T', 3, 's', 1}),
            kA4Margins, B({'y', 0})})},
      {"600 mono Transparencies",
       S([](Settings& s) { s.pszMedia = "Transparencies"; s.pszColor = "Mono"; }),
       Cat({B({'R', 2, 2, 'I', 0x31, 'M', 8, 'D', 0xFF, 'N', 4, 0, 'N', 5, 4, 'P', 0x80, 0, 0x5D, 'T', 3, 's', 1}),
            kA4Margins, B({'y', 0})})},
      {"300 colour Transparencies keep the 300-dpi pass mode",
       S([](Settings& s) { s.pszMedia = "Transparencies"; s.pszResolution = "300x300dpi"; }),
       Cat({B({'R', 2, 1, 'I', 0x31, 'M', 8, 'D', 0xFF, 'N', 4, 0, 'N', 5, 4, 'P', 0x80, 1, 0x5D, 'T', 3, 's', 1}),
            kA4Margins, B({'y', 0})})},
      {"borderless Hagaki", S([](Settings& s) { s.pszPaper = "QvHagaki_B"; }),
       B({'R', 2, 2, 'I', 0x31, 'M', 8, 'D', 0, 'N', 4, 0, 'N', 5, 0, 'P', 0x80, 1, 0x5D, 'T', 3, 's', 0x11,
          'S', 1, 0, 1, 0, 1, 0, 1, 0, 'y', 0})},
      {"300 envelope, mirror",
       S([](Settings& s) {
         s.pszResolution = "300x300dpi";
         s.pszPaper = "Env10";
         s.pszMirror = "True";
       }),
       B({'R', 2, 1, 'I', 0x31, 'M', 8, 'D', 0, 'N', 4, 0, 'N', 5, 0, 'P', 0x80, 0, 0x5D, 'T', 3, 's', 0x0C,
          'S', 116, 0, 113, 0, 116, 0, 132, 0, 'y', 0})},
      {"1200x2400 reverse", S([](Settings& s) { s.pszResolution = "1200x2400dpi"; s.pszReverse = "ON"; }),
       B({'R', 3, 4, 'I', 0x31, 'M', 8, 'D', 0xFF, 'N', 4, 0, 'N', 5, 0, 'P', 0x80, 1, 0x5D, 'T', 3, 's', 1,
          'S', 115, 0, 116, 0, 120, 0, 133, 0, 'y', 0})},
      {"1200x6000 mono QuivaneGlossyR, slow drying",
       S([](Settings& s) {
         s.pszResolution = "1200x6000dpi";
         s.pszMedia = "QuivaneGlossyR";
         s.pszColor = "Mono";
         s.pszSlowDrying = "ON";
       }),
       Cat({B({'R', 3, 6, 'I', 0x31, 'M', 8, 'D', 0xFF, 'N', 4, 0, 'N', 5, 7, 'P', 0x80, 1, 0x5D, 'T', 3, 's', 1}),
            kA4Margins, B({'y', 0})})},
      {"600 Legal QuivaneGlossy", S([](Settings& s) { s.pszPaper = "Legal"; s.pszMedia = "QuivaneGlossy"; }),
       B({'R', 2, 2, 'I', 0x31, 'M', 8, 'D', 0xFF, 'N', 4, 0, 'N', 5, 5, 'P', 0x80, 1, 0x5D, 'T', 3, 's', 2,
          'S', 116, 0, 113, 0, 132, 0, 132, 0, 'y', 0})},
  };
  // Each row gets its own Job and capture, so no setting or output byte carries over to the next.
  for (const Case& c : cases) {
    Job j;
    j.Setup(c.s);
    OutputCapture out;
    SendPageHeader(j.pCtx);
    // A raster page header ends in 768 zero bytes after the Y and X commands; the JPEG header
    // below ends at X. Comparing as hex keeps a mismatch readable.
    EXPECT_EQ(Hex(out.Bytes()), Hex(Cat({kRasterMode, c.params, kYX, Zeros(768)}))) << c.pszWhat;
  }
}

TEST(JpegPageHeader, CommandsWithImageSizeAndOptions) {
  struct Case {
    const char* pszWhat;
    Settings s;
    ByteString params;
  };
  // The JPEG setting goes in before the row's own changes, so every row here takes the JPEG path.
  auto S = [](auto fill) {
    Settings s;
    s.pszJpeg = "SpeedPrior";
    fill(s);
    return s;
  };
  const Case cases[] = {
      {"1200 Glossy colour", S([](Settings& s) { s.pszResolution = "1200x1200dpi"; s.pszMedia = "Glossy"; }),
       B({'R', 2, 3, 'q', 2, 2, 'p', 0x60, 0x13, 0x68, 0x1B, 'I', '1', 'D', 0xFF, 'N', 4, 0, 'N', 5, 2, 'T', 3, 's', 1,
          'S', 116, 0, 115, 0, 132, 0, 133, 0, 'h', 0x00, 'y', 0})},
      {"600 Inkjet mono Vivid slow drying",
       S([](Settings& s) {
         s.pszMedia = "Inkjet";
         s.pszColor = "Mono";
         s.pszMatch = "Vivid";
         s.pszSlowDrying = "ON";
       }),
       B({'R', 2, 2, 'q', 2, 2, 'p', 0x60, 0x13, 0x68, 0x1B, 'I', '0', 'D', 0xFF, 'N', 4, 0, 'N', 5, 1, 'T', 3, 's', 1,
          'S', 116, 0, 115, 0, 132, 0, 133, 0, 'h', 0x03, 'y', 0})},
      {"600 plain colour None, borderless",
       S([](Settings& s) { s.pszMatch = "None"; s.pszPaper = "QvA4_B"; }),
       B({'R', 2, 2, 'q', 2, 2, 'p', 0xA8, 0x13, 0xB0, 0x1B, 'I', '1', 'D', 0x00, 'N', 4, 0, 'N', 5, 0, 'T', 3, 's', 1,
          'S', 1, 0, 1, 0, 1, 0, 1, 0, 'h', 0x06, 'y', 0})},
  };
  for (const Case& c : cases) {
    Job j;
    j.Setup(c.s);
    // Stops the test if the settings did not select JPEG, since the bytes expected below would
    // then mean nothing.
    ASSERT_EQ(j.pCtx->bJpeg, 1) << c.pszWhat;
    // The band counters as the page start leaves them: a page is one band.
    j.band.nWidth = j.page.nLineWidth;
    j.pCtx->nBandLines = j.page.nBandLines;
    j.pCtx->nBandCount = static_cast<uint16_t>(j.page.nBandCount);
    j.pCtx->nLastBandLines = static_cast<uint16_t>(j.page.nLastBandLines);
    OutputCapture out;
    SendPageHeader(j.pCtx, &j.band);
    EXPECT_EQ(Hex(out.Take()), Hex(Cat({kJpegMode, c.params, kYX}))) << c.pszWhat;
    // The header was taken out of the capture above, so these four bytes are the page end alone.
    SendJpegPageEnd(j.pCtx);
    EXPECT_EQ(Hex(out.Take()), Hex(B({'G', 0, 0, 0xFF})));
  }
}

// The trailer runs in the opposite order to the job header, reset before the 4096 zeros, and
// carries no mode string. SetPageBuffering runs first, as EndJob is to be tested for a job that
// holds nothing back.
TEST(EndJob, TrailerForJobsWithoutHoldBack) {
  Job j;
  j.Setup(Settings{});
  SetPageBuffering(j.pCtx);
  OutputCapture out;
  EndJob(j.pCtx);
  EXPECT_TRUE(out.Bytes() == Cat({kReset, Zeros(4096)}));
}

TEST(Writer, ZeroLengthWritesNothingAndAFailedWriteIsReported) {
  Job j;
  {
    // The inner scope ends the capture before the test sets output streams of its own.
    OutputCapture out;
    EXPECT_TRUE(WriteOutput(j.pCtx, "x", 0));
    EXPECT_TRUE(out.Bytes().empty());
  }
  // A stream opened for reading refuses every write, which gives a certain failure without filling
  // a disk.
  FILE* pReadOnly = std::fopen("/dev/null", "r");
  ASSERT_NE(pReadOnly, nullptr);
  SetOutputStream(pReadOnly);
  EXPECT_FALSE(WriteOutput(j.pCtx, "abc", 3));
  // Detached before fclose, so the writer is not left with a pointer to a closed stream.
  SetOutputStream(nullptr);
  std::fclose(pReadOnly);

  // A full device fails at the header's flush; what is written after it is
  // lost as well and must not be reported as written.
  FILE* pFull = std::fopen("/dev/full", "w");
  ASSERT_NE(pFull, nullptr);
  SetOutputStream(pFull);
  // The write that failed on the previous stream must not count against the new one.
  EXPECT_FALSE(OutputFailed());
  SendJobHeader(j.pCtx, false);
  EXPECT_TRUE(OutputFailed());
  // A single byte would fit in the stdio buffer and seem to succeed, so false here shows that the
  // earlier failure is remembered.
  EXPECT_FALSE(WriteOutput(j.pCtx, "\x0C", 1));
  SetOutputStream(nullptr);
  std::fclose(pFull);
}

TEST(HoldBack, StartPositionIsTheLast282Of150InchOfThePrintableHeight) {
  struct Case {
    int32_t nPrintHeightDots;
    int32_t nStart;
  };
  // The height is divided by 4, rounding down, 282 is taken off, and each remaining line counts
  // 160. So 300 * 4 gives 18 * 160 = 2880, and 7125 gives 1781 - 282 = 1499, times 160 = 239840.
  // Heights from 0 up to 282 lines start at 0, and the 3 extra dots in the third row are lost in
  // the rounding.
  const Case cases[] = {
      {281 * 4, 0}, {282 * 4, 0}, {282 * 4 + 3, 0}, {300 * 4, 2880}, {7125, 239840}, {0, 0},
      {-4, std::numeric_limits<int32_t>::max()},  // nonsense heights never wrap to a small position
  };
  Job j;
  for (const Case& c : cases) {
    j.pCtx->nPrintHeightDots = c.nPrintHeightDots;
    // No row expects 123, so a call that leaves the field alone fails even where the expected
    // start is 0, and a result from the previous row cannot pass for this one.
    j.pCtx->nPageBufStartPos = 123;
    ComputePageBufStart(j.pCtx);
    EXPECT_EQ(j.pCtx->nPageBufStartPos, c.nStart) << c.nPrintHeightDots;
  }
}
