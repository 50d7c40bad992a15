// Page layout, device context and page buffering at job start.
#include <gtest/gtest.h>

#include <cstdint>

#include "filter/device/job_setup.h"
#include "tests/device/job_fixture.h"

using qvtest::Job;
using qvtest::Settings;

// 1045 * 254 / 120 is 2211.9 and gives 2211; -7 / 2 gives -3, not -4. The third line would go
// wrong if the product were held in 32 bits.
TEST(MulDiv, TruncatesTowardZeroAndSurvivesZeroDivisor) {
  EXPECT_EQ(MulDiv(1045, 254, 120), 2211);
  EXPECT_EQ(MulDiv(-7, 1, 2), -3);
  EXPECT_EQ(MulDiv(100000, 100000, 100000), 100000);  // the product needs more than 32 bits
  EXPECT_EQ(MulDiv(5, 6, 0), 0);
}

TEST(PaperLookup, NamesCodesAndBorderlessRows) {
  struct Case {
    const char* pszName;
    int nCode;
    bool bBorderless;
  };
  // Names must match exactly: "a4" in lower case, the empty name and "QvA4_B " with a trailing
  // blank all give 256, the code for an unknown paper.
  const Case cases[] = {
      {"A3", 8, false},          {"A4", 9, false},         {"Statement", 264, false},  {"QvHagaki_B", 43, true},
      {"QvA3_B_S", 290, true},   {"QvA3_S", 287, false},   {"B6", 256, false},         {"EnvYou4", 91, false},
      {"DoublePostcardRotated", 82, false}, {"QvOrgK", 263, false}, {"a4", 256, false}, {"", 256, false},
      {"QvA4_B ", 256, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so the check passes only if the lookup really
    // writes the flag, for unknown names too.
    bool bBorderless = !c.bBorderless;
    EXPECT_EQ(LookupPaperCode(c.pszName, &bBorderless), c.nCode) << c.pszName;
    EXPECT_EQ(bBorderless, c.bBorderless) << c.pszName;
  }
  // A null name counts as unknown, and the flag pointer may be null when the caller does not need
  // it.
  EXPECT_EQ(LookupPaperCode(nullptr, nullptr), 256);
  EXPECT_EQ(LookupPaperCode("Letter", nullptr), 1);
}

TEST(PageLayout, BorderedA4JobGivesTheDocumentedGeometry) {
  Job j;
  j.Setup(Settings{});
  const PageLayout& l = j.layout;
  EXPECT_EQ(l.nMarginV, 14);
  EXPECT_EQ(l.nMarginH, 16);
  // Points become 120ths of an inch: 627 * 120 / 72 is 1045, and 869 gives 1448.3, cut to 1448.
  EXPECT_EQ(l.nPaperWidth120, 1045);   // 627 pt
  EXPECT_EQ(l.nPaperHeight120, 1448);  // 869 pt
  EXPECT_EQ(l.nUnitX, 72);
  EXPECT_EQ(l.nUnitY, 72);
  EXPECT_EQ(l.nPrintWidthPt, 611);
  EXPECT_EQ(l.nPrintHeightPt, 855);
  EXPECT_EQ(l.nPaperCode, 9);
  EXPECT_EQ(l.wPaperFlags, 0x39);
  EXPECT_EQ(l.wPrintFlags, 0x1C | 0x200);
  EXPECT_EQ(l.wToneB, 0x200);

  const PageInfo& p = j.page;
  EXPECT_EQ(p.nPaperWidth120, 1045);
  EXPECT_EQ(p.nImageWidth, 4960);
  EXPECT_EQ(p.nLineWidth, 4960);
  EXPECT_EQ(p.nBandLines, 7016);
  EXPECT_EQ(p.nBandCount, 1);
  EXPECT_EQ(p.nLastBandLines, 7016);
  EXPECT_EQ(p.nBytesPerLine16, 3 * 4960);
  EXPECT_EQ(p.nInputFormat, 1);
  EXPECT_EQ(p.bColor, 1);

  const PrintContext& c = *j.pCtx;
  EXPECT_EQ(c.nJobStarted, 1);
  EXPECT_EQ(c.nOriginY, -116);
  EXPECT_EQ(c.nOriginX, -132);
  EXPECT_EQ(c.nPrintWidthDots, 5092);
  EXPECT_EQ(c.nPrintHeightDots, 7125);
  // Five dots for each 120th of an inch at 600 dpi: 1045 * 5 = 5225 and 1448 * 5 = 7240.
  // Converting 869 points directly would give 7241, so the fraction lost earlier shows here.
  EXPECT_EQ(c.nPaperWidthDots, 5225);
  EXPECT_EQ(c.nPaperHeightDots, 7240);
  // Tenths of a millimetre, the same 1045 * 254 / 120 as in the MulDiv test.
  EXPECT_EQ(c.nPaperWidthMm10, 2211);
  EXPECT_EQ(c.nPageModeCode, 7);
  EXPECT_EQ(c.nCompression, 2);
  EXPECT_EQ(c.nColorMode, 2);
  EXPECT_EQ(c.nPaperSize, 9);
  EXPECT_EQ(c.bBorderless, 0);
  EXPECT_EQ(c.nHalfTone, 2);
  EXPECT_EQ(c.nColorMatch, 2);
  EXPECT_EQ(c.bNatural, 1);
  EXPECT_EQ(c.bColorMatchOn, 1);
  EXPECT_EQ(c.wPrintMode, 0x2300);
  EXPECT_EQ(c.bJpeg, 0);
  EXPECT_EQ(c.pColorLut, nullptr);
}

TEST(PageLayout, EmptyPageHasNoBandInsteadOfDividingByZero) {
  Job j;
  // The steps of Setup are written out so that the height can be set to 0 after MakeJob and before
  // the layout uses it.
  qvtest::ApplySettings(Settings{});
  j.job = qvtest::MakeJob(Settings{});
  j.job.nImageHeight = 0;
  SetPageLayout(&j.job, &j.page);
  EXPECT_EQ(j.page.nBandCount, 0);
  EXPECT_EQ(j.page.nLastBandLines, 0);
}

TEST(PageLayout, BorderlessHagakiIsPostcardCodeWithBorderlessFlag) {
  Settings s;
  s.pszPaper = "QvHagaki_B";
  Job j;
  j.Setup(s);
  EXPECT_EQ(j.layout.nPaperCode, 43);
  // Bordered A4 gives 0x39, so borderless adds 0x40. Thick paper adds 0x04 below, which makes
  // 0x7D.
  EXPECT_EQ(j.layout.wPaperFlags, 0x79);
  EXPECT_EQ(j.pCtx->bBorderless, 1);
  EXPECT_EQ(j.pCtx->nEdgeMode, 0x80);

  s.pszThick = "Thick";
  Job t;
  t.Setup(s);
  EXPECT_EQ(t.layout.wPaperFlags, 0x7D);
  EXPECT_EQ(t.pCtx->nPaperThickClass, 2);
}

TEST(PageLayout, ResolutionItemsGiveCodeAndDpi) {
  struct Case {
    const char* pszItem;
    int nCode;
    int nDpi;
  };
  // The three 1200 modes keep codes of their own but share 600 as the dpi value.
  const Case cases[] = {{"150x150dpi", 0, 150},   {"300x300dpi", 1, 300},   {"600x600dpi", 2, 600},
                        {"1200x1200dpi", 3, 600}, {"1200x2400dpi", 4, 600}, {"1200x6000dpi", 5, 600}};
  for (const Case& c : cases) {
    Settings s;
    s.pszResolution = c.pszItem;
    Job j;
    j.Setup(s);
    EXPECT_EQ(j.page.nResolutionCode, c.nCode) << c.pszItem;
    EXPECT_EQ(j.layout.nResolutionCode, c.nCode) << c.pszItem;
    EXPECT_EQ(j.pCtx->nResolutionIndex, c.nCode) << c.pszItem;
    EXPECT_EQ(j.pCtx->nDpi, c.nDpi) << c.pszItem;
  }
}

// A parameter without a current item reads as missing.
static void DropSetting(ParamId nId) { g_RcInfo.pParam[nId].nIndex = -1; }

TEST(PageLayout, MissingSettingsTakeTheirDefaults) {
  Job j;
  qvtest::ApplySettings(Settings{});
  // The store is filled first and then loses these seven, so the other settings stay valid and
  // only the defaults of these are tested.
  for (ParamId nId : {kParamResolution, kParamBiDirPrint, kParamColorOrMono, kParamJpegPrinting, kParamHalfTone,
                      kParamColorMatch, kParamPaperType}) {
    DropSetting(nId);
  }
  // MakeJob works from the Settings object, not the store, so the job still has A4 geometry
  // although its paper setting is missing.
  j.job = qvtest::MakeJob(Settings{});
  // Set to 0 so that the 2 expected below must have been written by the set-up.
  j.page.nJpegMode = 0;
  SetPageLayout(&j.job, &j.page);
  SetupJob(&j.page);
  EXPECT_EQ(j.page.nResolutionCode, 2);
  EXPECT_EQ(j.page.bColor, 1);
  EXPECT_EQ(j.page.nJpegMode, 2);
  EXPECT_EQ(j.layout.nPaperCode, 256);
  // The mask leaves out bits this test is not about. Of the remaining ones, 0x200 stands for
  // diffusion and 0x10 for bidirectional printing; Natural sets none.
  EXPECT_EQ(j.layout.wPrintFlags & 0x3D0, 0x210);  // bidirectional, diffusion, Natural
  EXPECT_EQ(j.pCtx->bBiDir, 1);
}

TEST(PageLayout, PrintFlagsFollowTheSettings) {
  struct Case {
    const char* pszBiDir;
    const char* pszMirror;
    const char* pszReverse;
    const char* pszSlow;
    const char* pszMatch;
    const char* pszHalfTone;
    const char* pszEnhance;
    uint16_t wFlags;
  };
  // Each row carries 0x0C. Bidirectional adds 0x10, mirror 0x40, Vivid 0x80 and Diffusion 0x200,
  // so the third row is 0x0C + 0x10 + 0x40 + 0x80 = 0xDC. Reverse, slow drying, None and
  // enhancement together add 0xC500 in the last two rows.
  const Case cases[] = {
      {"ON", "False", "OFF", "OFF", "Natural", "Diffusion", "OFF", 0x021C},
      {"OFF", "False", "OFF", "OFF", "Natural", "Diffusion", "OFF", 0x020C},
      {"ON", "True", "OFF", "OFF", "Vivid", "Dither", "OFF", 0x00DC},
      {"OFF", "False", "ON", "ON", "None", "Dither", "ON", 0xC50C},
      {"ON", "True", "ON", "ON", "None", "Diffusion", "ON", 0xC75C},
  };
  for (const Case& c : cases) {
    Settings s;
    s.pszBiDir = c.pszBiDir;
    s.pszMirror = c.pszMirror;
    s.pszReverse = c.pszReverse;
    s.pszSlowDrying = c.pszSlow;
    s.pszMatch = c.pszMatch;
    s.pszHalfTone = c.pszHalfTone;
    s.pszEnhance = c.pszEnhance;
    Job j;
    j.Setup(s);
    EXPECT_EQ(j.layout.wPrintFlags, c.wFlags) << c.pszBiDir << c.pszMirror << c.pszReverse << c.pszMatch;
  }
}

TEST(SetupJob, DirectionMirrorReverseAndColourMatchFromTheFlags) {
  Settings s;
  s.pszBiDir = "OFF";
  s.pszMirror = "True";
  s.pszReverse = "ON";
  s.pszSlowDrying = "ON";
  s.pszMatch = "Vivid";
  s.pszHalfTone = "Dither";
  Job j;
  // Set before Setup, which does not clear the context, so the bit must survive both jobs of this
  // test.
  j.pCtx->dwOutputFlags = 0x100;  // bits the set-up does not own stay as they are
  j.Setup(s);
  const PrintContext& c = *j.pCtx;
  EXPECT_EQ(c.bBiDir, 0);
  EXPECT_EQ(c.dwOutputFlags, 0x103u);
  EXPECT_EQ(c.bReverse, 1);
  EXPECT_EQ(c.bSlowDrying, 1);
  EXPECT_EQ(c.nColorMatch, 1);
  EXPECT_EQ(c.bNatural, 0);
  EXPECT_EQ(c.nHalfTone, 1);

  // A later job without them clears exactly those bits.
  Settings plain;
  // The same Job is set up again, so the context still holds the first job's values. The checks
  // show that the set-up clears what it owns and does not merely add bits.
  plain.pszMatch = "None";
  j.Setup(plain);
  EXPECT_EQ(j.pCtx->dwOutputFlags, 0x100u);
  EXPECT_EQ(j.pCtx->bReverse, 0);
  EXPECT_EQ(j.pCtx->bBiDir, 1);
  EXPECT_EQ(j.pCtx->nColorMatch, 3);
  EXPECT_EQ(j.pCtx->bColorMatchOn, 0);
}

TEST(SetupJob, ColourEnhanceValuesAreSignedBytesAndOnlyWhenOn) {
  Settings s;
  s.nBrightness = 20;
  s.nContrast = -5;
  s.nRedKey = -50;
  s.nGreenKey = 7;
  s.nBlueKey = -1;

  Job off;
  off.Setup(s);
  EXPECT_EQ(off.layout.wToneBC, 0);
  EXPECT_EQ(off.layout.wToneRG, 0);
  EXPECT_EQ(off.layout.wToneB, 0x200);
  const PrintContext& o = *off.pCtx;
  // Joined with OR, so a single value other than zero is enough to fail the check.
  EXPECT_EQ(o.nBrightness | o.nContrast | o.nRedKey | o.nGreenKey | o.nBlueKey, 0);

  s.pszEnhance = "ON";
  Job on;
  on.Setup(s);
  // Two signed bytes in one word: 0x14 is brightness 20 in the low byte and 0xFB is contrast -5 in
  // the high one. The next word holds 0xCE for red -50 and 0x07 for green.
  EXPECT_EQ(on.layout.wToneBC, 0xFB14);
  EXPECT_EQ(on.layout.wToneRG, 0x07CE);
  // Blue -1 fills the low byte with 0xFF; the 0x200 above it is there with enhancement off as
  // well.
  EXPECT_EQ(on.layout.wToneB, 0x2FF);
  EXPECT_EQ(on.pCtx->nBrightness, 20);
  EXPECT_EQ(on.pCtx->nContrast, -5);
  EXPECT_EQ(on.pCtx->nRedKey, -50);
  EXPECT_EQ(on.pCtx->nGreenKey, 7);
  EXPECT_EQ(on.pCtx->nBlueKey, -1);

  s.pszColor = "Mono";
  Job mono;
  mono.Setup(s);
  // Mono jobs get the brightness with its sign turned, while the contrast stays as it was.
  EXPECT_EQ(mono.pCtx->nBrightness, -20);
  EXPECT_EQ(mono.pCtx->nContrast, -5);
}

TEST(SetupJob, MediaCodeGivesMediaState) {
  // Indexed by media code from 0 to 10. The loop also tries -1, which has no entry and must behave
  // like 0.
  const int16_t kStates[] = {0, 1, 3, 4, 0, 9, 12, 13, 11, 0, 0};
  for (int16_t nCode = -1; nCode <= 10; ++nCode) {
    Job j;
    j.Setup(Settings{});
    // The fixture has no names for some of these codes, so the number is put straight into the job
    // record and the two set-up steps are run again.
    j.job.nMedia = nCode;
    SetPageLayout(&j.job, &j.page);
    SetupJob(&j.page);
    EXPECT_EQ(j.layout.nMediaCode, nCode < 0 ? 0 : nCode);
    EXPECT_EQ(j.pCtx->nMediaState, nCode < 0 ? 0 : kStates[nCode]) << nCode;
  }
}

TEST(SetupJob, JpegChoiceCombinesCapabilityAndSetting) {
  struct Case {
    const char* pszMedia;
    const char* pszResolution;
    const char* pszJpeg;
    const char* pszColor;
    int bJpeg;
  };
  // Each condition can rule JPEG out alone: resolution, medium, setting or colour. Mono shows that
  // they interact: at 600 dpi with SpeedPrior it stays raster on Plain but goes out as JPEG on
  // Inkjet.
  const Case cases[] = {
      {"Glossy", "300x300dpi", "SpeedPrior", "Color", 0},      // 300 dpi never goes out as JPEG
      {"Glossy", "600x600dpi", "SpeedPrior", "Color", 1},
      {"Glossy", "600x600dpi", "QualityPrior", "Color", 0},
      {"Glossy", "600x600dpi", "Recommended", "Color", 0},     // recommended only for the glossy 1200 mode
      {"Glossy", "1200x1200dpi", "Recommended", "Color", 1},
      {"Plain", "1200x1200dpi", "Recommended", "Color", 0},
      {"Plain", "600x600dpi", "SpeedPrior", "Color", 1},
      {"Plain", "600x600dpi", "SpeedPrior", "Mono", 0},
      {"Inkjet", "600x600dpi", "SpeedPrior", "Mono", 1},
      {"Transparencies", "600x600dpi", "SpeedPrior", "Color", 0},
      {"QuivaneGlossy", "1200x6000dpi", "SpeedPrior", "Color", 0},
      {"QuivaneGlossyR", "1200x2400dpi", "SpeedPrior", "Color", 1},
  };
  for (const Case& c : cases) {
    Settings s;
    s.pszMedia = c.pszMedia;
    s.pszResolution = c.pszResolution;
    s.pszJpeg = c.pszJpeg;
    s.pszColor = c.pszColor;
    Job j;
    j.Setup(s);
    EXPECT_EQ(j.pCtx->bJpeg, c.bJpeg) << c.pszMedia << " " << c.pszResolution << " " << c.pszJpeg << " " << c.pszColor;
    // The JPEG parameters are checked only for jobs that use them.
    if (c.bJpeg != 0) {
      EXPECT_FLOAT_EQ(j.pCtx->fJpegQuality, 0.5f);
      EXPECT_EQ(j.pCtx->nJpegLumaSampling, 0x22);
      EXPECT_EQ(j.pCtx->nJpegChromaAverage, 0);
    }
  }
}

TEST(SetupJob, EnvelopeOnPlainPaperGetsEdgeModeSixteen) {
  Settings s;
  s.pszPaper = "Env10";
  Job j;
  j.Setup(s);
  EXPECT_EQ(j.pCtx->nPaperSize, 20);
  // Not the 0x80 of the borderless postcard above: a bordered envelope gets a mode of its own.
  EXPECT_EQ(j.pCtx->nEdgeMode, 16);
}

TEST(PageBuffering, OnlyFor150DpiA4AndLetterRasterJobs) {
  struct Case {
    const char* pszResolution;
    const char* pszPaper;
    int32_t nInhibit;
    uint8_t nFlags;
  };
  // Borderless A4 counts as A4 here, while A5 at the same resolution does not buffer. The last row
  // would buffer but for the inhibit value.
  const Case cases[] = {
      {"150x150dpi", "A4", 0, 5},  {"150x150dpi", "Letter", 0, 5}, {"150x150dpi", "QvA4_B", 0, 5},
      {"150x150dpi", "A5", 0, 0},  {"300x300dpi", "A4", 0, 0},     {"150x150dpi", "A4", 1, 0},
  };
  for (const Case& c : cases) {
    Settings s;
    s.pszResolution = c.pszResolution;
    s.pszPaper = c.pszPaper;
    Job j;
    j.Setup(s);
    j.pCtx->nPageBufInhibit = c.nInhibit;
    // Leftover values from an imagined earlier page. They must be cleared in every row, also where
    // buffering stays off.
    j.pCtx->nPageBufStartPos = 77;
    j.pCtx->anPageBufSpare[0] = j.pCtx->anPageBufSpare[1] = 5;
    SetPageBuffering(j.pCtx);
    EXPECT_EQ(j.pCtx->nPageBufFlags, c.nFlags) << c.pszResolution << " " << c.pszPaper;
    EXPECT_EQ(j.pCtx->nPageBufStartPos, 0);
    EXPECT_EQ(j.pCtx->anPageBufSpare[0] | j.pCtx->anPageBufSpare[1], 0);
  }

  // JPEG jobs never hold back (they are never 150 dpi; the check stands on its own).
  Job jpeg;
  Settings s;
  s.pszResolution = "150x150dpi";
  jpeg.Setup(s);
  // Forced by hand on a job that would otherwise buffer, so the JPEG check alone decides the
  // result.
  jpeg.pCtx->bJpeg = 1;
  SetPageBuffering(jpeg.pCtx);
  EXPECT_EQ(jpeg.pCtx->nPageBufFlags, 0);
}

TEST(PageBuffering, BufferIsAllocatedZeroedOnlyWhenOnAndFreedToNull) {
  Job j;
  // With the flags at 0 the allocation must leave the pointer null, as the zero-filled context had
  // it.
  j.pCtx->nPageBufFlags = 0;
  AllocPageBuffer(j.pCtx);
  EXPECT_EQ(j.pCtx->pPageBuffer, nullptr);

  j.pCtx->nPageBufFlags = 5;
  AllocPageBuffer(j.pCtx);
  ASSERT_NE(j.pCtx->pPageBuffer, nullptr);
  EXPECT_EQ(j.pCtx->pPageBufferPos, j.pCtx->pPageBuffer);
  EXPECT_EQ(j.pCtx->nPageBufCapacity, static_cast<size_t>(kPageBufferBytes));
  EXPECT_EQ(j.pCtx->pPageBuffer[0], 0);
  // The last byte is read as well as the first, so the clearing has to reach the full length.
  EXPECT_EQ(j.pCtx->pPageBuffer[kPageBufferBytes - 1], 0);
  FreePageBuffer(j.pCtx);
  // Both pointers must be null afterwards because the Job destructor calls FreePageBuffer once
  // more on the same context.
  EXPECT_EQ(j.pCtx->pPageBuffer, nullptr);
  EXPECT_EQ(j.pCtx->pPageBufferPos, nullptr);
}
