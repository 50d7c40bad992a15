// Job start: the colour-matching folder of the model, the family check,
// and a band that overflows band output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "filter/device/band_buffer.h"
#include "filter/driver/band_driver.h"
#include "filter/driver/band_memory.h"
#include "filter/driver/callbacks.h"
#include "filter/driver/page_loop.h"
#include "filter/driver/raster_input.h"

namespace {

// Sends standard output to /dev/null for the life of the guard.
struct QuietStdout {
  int nSaved;
  QuietStdout() {
    std::fflush(stdout);
    nSaved = dup(1);
    const int nNull = open("/dev/null", O_WRONLY);
    dup2(nNull, 1);
    close(nNull);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(nSaved, 1);
    close(nSaved);
  }
};

struct JobStart : testing::Test {
  PrintContext* pCtx = static_cast<PrintContext*>(std::calloc(1, sizeof(PrintContext)));
  PageLayout layout{};
  BandBuffer band{};
  PageInfo page{};
  JobInfo job{};
  void SetUp() override {
    drivertest::UseSettings("A4");
    page.pContext = pCtx;
    page.pBand = &band;
    page.pLayout = &layout;
    job.nImageWidth = 64;
    job.nImageHeight = 48;
    job.nBytesPerLine = 192;
    job.nPaperWidthPt = 39;
    job.nPaperHeightPt = 33;
    job.nPrintWidthPt = 23;
    job.nPrintHeightPt = 19;
    job.nMarginV = 14;
    job.nMarginH = 16;
    GetPrinterFamily();
    g_pJobContext = pCtx;
  }
  void TearDown() override {
    MEndJob_INK();
    FreeBandWorkMemory();
    g_pJobContext = nullptr;
    std::free(pCtx);
  }
};

TEST_F(JobStart, ColourFilesComeFromTheModelsDataFolder) {
  std::strcpy(g_RcInfo.szModel, "ka105x");
  {
    QuietStdout quiet;
    ASSERT_EQ(MInitJob_INK(&job, &page), 0);
  }
  ASSERT_NE(pCtx->pszColorDir, nullptr);
  EXPECT_EQ(std::string(pCtx->pszColorDir), std::string(QV_DATA_DIR) + "ka105x/inf/");
  EXPECT_NE(pCtx->pToneTable, nullptr);
  EXPECT_EQ(pCtx->nJobStarted, 1);
}

TEST_F(JobStart, NoModelMeansNoColourFiles) {
  g_RcInfo.szModel[0] = '\0';
  {
    QuietStdout quiet;
    ASSERT_EQ(MInitJob_INK(&job, &page), 0);
  }
  EXPECT_EQ(pCtx->pszColorDir, nullptr);
}

TEST_F(JobStart, UnknownFamilyFailsBeforeAnythingIsWritten) {
  nPrinterFamily = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_NE(MInitJob_INK(&job, &page), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Unknown printer model.\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pCtx->nJobStarted, 0);
  EXPECT_TRUE(JobFailed());
  ClearJobFailed();
}

// Band output that runs out of plane-buffer room stops the page with an
// error instead of writing past the buffer.
TEST_F(JobStart, PlaneBufferOverflowStopsThePage) {
#if !defined(NDEBUG)
  // Debug builds stop at band output's assertion: an overflow there is a
  // fault of the pass table, which the paper-size bound rules out.
  GTEST_SKIP() << "band output asserts on overflow in debug builds";
#endif
  std::vector<uint8_t> raster(static_cast<size_t>(job.nBytesPerLine) * job.nImageHeight);
  for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i * 37);
  {
    QuietStdout quiet;
    ASSERT_EQ(MInitJob_INK(&job, &page), 0);
    page.nBandIndex = 0;
    ASSERT_EQ(MInitPage_INK(&job, &page), 0);
  }
  for (PlaneBuffer& buffer : pCtx->aPlaneBuffer) {
    if (buffer.pStart != nullptr) buffer.pEnd = buffer.pStart + 8;
  }
  pBandData = raster.data();
  int16_t nStatus = 0;
  testing::internal::CaptureStderr();
  {
    QuietStdout quiet;
    nStatus = MSendBandData_INK(&job, &page);
  }
  const std::string message = testing::internal::GetCapturedStderr();
  pBandData = nullptr;
  EXPECT_EQ(nStatus, 1);
  EXPECT_EQ(message, "ERROR: Raster data does not fit the print buffer; the page is stopped.\n");
  EXPECT_TRUE(JobFailed());
  EXPECT_EQ(page.pGrayMemory, nullptr);
  ClearJobFailed();
}

// Only the job's very first sheet starts the job, however long the job.
TEST(SheetNumber, RunsOnAndNeverWrapsToTheFirstSheet) {
  EXPECT_EQ(SheetNumber(0, 3, 0), 1);
  EXPECT_EQ(SheetNumber(0, 3, 2), 3);
  EXPECT_EQ(SheetNumber(1, 3, 0), 4);
  EXPECT_EQ(SheetNumber(int64_t{1} << 31, 999, 0), INT_MAX);
  EXPECT_EQ(SheetNumber(int64_t{INT_MAX} + 5, 1, 0), INT_MAX);
}

}  // namespace
