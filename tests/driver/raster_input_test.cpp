// Raster input: PPM headers, the band loop of a page, the spool file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "filter/driver/callbacks.h"
#include "filter/driver/raster_input.h"

using drivertest::ReadFile;
using drivertest::ScratchDir;
using drivertest::WriteFile;

namespace {

// One row of the header table. nNext is compared only when nResult is not -1, so the 0 in the
// rejected rows is a filler.
struct HeaderCase {
  std::string text;
  int nResult;
  int nNext;  // the byte after the header, EOF when none
};

TEST(PpmHeader, AcceptedAndRejectedHeaders) {
  // Seventy characters are the longest token accepted. The table uses this width as it stands
  // (result 0) and with one more digit (result -1).
  const std::string k70(70, '1');
  // Only the third number is held to a value, 255; a 20-digit width and a negative height pass.
  // The row with a NUL gives its length, 16, because a plain literal would end at the NUL and lose
  // the rest of the header.
  const std::vector<HeaderCase> cases = {
      {"P6\n640 480\n255\nX", 0, 'X'},
      {"P6\n# a comment line\n640 480\n255\nX", 0, 'X'},
      {"P6 #\r640 480\n255\nX", 0, 'X'},
      {"P6\n64#0 480\n255\n\n", 0, '\n'},  // a "#" inside a token is part of it
      {"P6\n" + k70 + " 480\n255\nX", 0, 'X'},
      {"P6\n" + k70 + "1 480\n255\nX", -1, 0},
      {"P6\r\n640 480\r\n255\r\n", -1, 0},
      {"P5\n640 480\n255\n", -1, 0},
      {std::string("P6\0\n640 480\n255\n", 16), -1, 0},
      {" P6\n640 480\n255\n", -1, 0},
      {"P6\n640  480\n255\n", -1, 0},
      {"P6\n640 480\n65535\n", -1, 0},
      {"P6\n640 480\n1\n", -1, 0},
      {"P6\n640 480\n4294967551\n", -1, 0},  // 2^32 + 255 is no 255
      {"P6\n99999999999999999999 -99999999999999999999\n255\nX", 0, 'X'},
      {"P6\n640 48", -1, 0},
      {"P6\n# comment without end", -1, 0},
      {"", 1, EOF},
  };
  for (const HeaderCase& c : cases) {
    std::string text = c.text;
    // A zero-length memory stream is not portable, so empty text is opened as one byte, the
    // string's terminator, which the next line consumes to leave the stream at its end.
    FILE* pFile = fmemopen(text.data(), text.size() == 0 ? 1 : text.size(), "rb");
    if (text.empty()) std::fgetc(pFile);  // an empty stream: position at its end
    ASSERT_NE(pFile, nullptr);
    EXPECT_EQ(ReadPpmHeader(pFile), c.nResult) << c.text;
    if (c.nResult != -1) {
      EXPECT_EQ(std::fgetc(pFile), c.nNext) << c.text;
    }
    std::fclose(pFile);
  }
}

// Result 1 means that the input ended before a new header began, the normal end of a job. Input
// that breaks off inside a header gives -1 instead. The raster here is 2 x 1 pixels of 3 bytes, 6
// in all.
TEST(PpmHeader, InputEndingAfterARasterEndsThePages) {
  std::string text = "P6\n2 1\n255\nRGBRGB";
  FILE* pFile = fmemopen(text.data(), text.size(), "rb");
  ASSERT_EQ(ReadPpmHeader(pFile), 0);
  char abRaster[6];
  ASSERT_EQ(std::fread(abRaster, 1, 6, pFile), 6u);
  EXPECT_EQ(ReadPpmHeader(pFile), 1);
  std::fclose(pFile);
}

// Puts an environment variable back when the scope ends, also when an ASSERT leaves the test
// early. bHad tells a variable that was unset from one set to an empty string.
struct EnvGuard {
  std::string name;
  std::string saved;
  bool bHad;
  explicit EnvGuard(const char* pszName) : name(pszName) {
    const char* pszValue = std::getenv(pszName);
    bHad = pszValue != nullptr;
    // The value is copied because the pointer from getenv may go stale once setenv changes the
    // variable.
    if (bHad) saved = pszValue;
  }
  ~EnvGuard() {
    if (bHad) {
      setenv(name.c_str(), saved.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

bool IsThirteenHexDigits(const std::string& name) {
  if (name.size() != 13) return false;
  for (char c : name) {
    if (std::strchr("0123456789abcdef", c) == nullptr) return false;
  }
  return true;
}

// The file is made under a name of the usual form and lives on without
// it; an unset or empty TMPDIR means /tmp.
TEST(SpoolFile, NameLiesInTmpdirOrTmpAndIsGoneAtOnce) {
  EnvGuard guard("TMPDIR");
  ScratchDir dir;
  setenv("TMPDIR", dir.path.c_str(), 1);
  char szPath[kSpoolPathBytes];
  const int nFd = CreateSpoolFile(szPath, sizeof(szPath));
  ASSERT_GE(nFd, 0);
  const std::string path = szPath;
  EXPECT_EQ(path.substr(0, dir.path.string().size() + 1), dir.path.string() + "/");
  EXPECT_TRUE(IsThirteenHexDigits(path.substr(dir.path.string().size() + 1))) << path;
  struct stat info {};
  ASSERT_EQ(fstat(nFd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_nlink, 0u);
  EXPECT_TRUE(dir.Entries().empty());
  ASSERT_EQ(write(nFd, "band", 4), 4);
  char abBack[4];
  EXPECT_EQ(pread(nFd, abBack, 4, 0), 4);
  EXPECT_EQ(std::string(abBack, 4), "band");
  close(nFd);

  for (const char* pszTmpdir : {static_cast<const char*>(nullptr), ""}) {
    if (pszTmpdir == nullptr) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", pszTmpdir, 1);
    }
    const int nTmpFd = CreateSpoolFile(szPath, sizeof(szPath));
    ASSERT_GE(nTmpFd, 0);
    close(nTmpFd);
    const std::string tmpPath = szPath;
    EXPECT_EQ(tmpPath.substr(0, 5), "/tmp/");
    EXPECT_TRUE(IsThirteenHexDigits(tmpPath.substr(5))) << tmpPath;
    EXPECT_FALSE(std::filesystem::exists(tmpPath));
  }

  // A folder name that leaves no room for the file name is refused, not cut.
  setenv("TMPDIR", std::string(1020, 'd').c_str(), 1);
  EXPECT_EQ(CreateSpoolFile(szPath, sizeof(szPath)), -1);
  setenv("TMPDIR", "/nonexistent-folder", 1);
  EXPECT_EQ(CreateSpoolFile(szPath, sizeof(szPath)), -1);
}

// Someone has planted files, symbolic links and hard links at every name
// the time of day gives for the next while: the file is made under another
// name of the same form, and nothing planted is written through.
TEST(SpoolFile, PlantedNamesAreSteppedAround) {
  EnvGuard guard("TMPDIR");
  ScratchDir dir;
  ScratchDir targets;
  setenv("TMPDIR", dir.path.c_str(), 1);
  const std::string target = targets.File("target");
  WriteFile(target, "");
  const std::string linked = targets.File("linked");
  WriteFile(linked, "");
  // From 600 ms ahead (the planting's time), 10 ms of names: longer than
  // a thousand attempts at the names of the moment take.
  constexpr long kLeadUs = 600000;
  constexpr long kSpanUs = 10000;
  timeval start{};
  gettimeofday(&start, nullptr);
  const int64_t nFirstUs = int64_t{start.tv_sec} * 1000000 + start.tv_usec + kLeadUs;
  std::set<std::string> planted;
  for (int64_t nUs = nFirstUs; nUs < nFirstUs + kSpanUs; ++nUs) {
    char szName[32];
    std::snprintf(szName, sizeof(szName), "%08lx%05lx", static_cast<unsigned long>(nUs / 1000000),
                  static_cast<unsigned long>(nUs % 1000000));
    const std::string path = dir.File(szName);
    switch (nUs % 3) {
      case 0: ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); break;
      case 1: ASSERT_EQ(link(linked.c_str(), path.c_str()), 0); break;
      default: WriteFile(path, ""); break;
    }
    planted.insert(szName);
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  const int64_t nNowUs = int64_t{now.tv_sec} * 1000000 + now.tv_usec;
  if (nNowUs > nFirstUs) GTEST_SKIP() << "planting took longer than the lead";
  usleep(static_cast<useconds_t>(nFirstUs - nNowUs + 100));

  char szPath[kSpoolPathBytes];
  const int nFd = CreateSpoolFile(szPath, sizeof(szPath));
  ASSERT_GE(nFd, 0);
  const std::string name = std::string(szPath).substr(dir.path.string().size() + 1);
  EXPECT_TRUE(IsThirteenHexDigits(name)) << name;
  EXPECT_EQ(planted.count(name), 0u);
  ASSERT_EQ(write(nFd, "band", 4), 4);
  close(nFd);
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_EQ(ReadFile(linked), "");
  EXPECT_EQ(dir.Entries().size(), planted.size());
}

// A band callback that keeps a copy of every band it is sent.
std::vector<std::string> g_bands;
int16_t g_nBandStatus = 0;
// Copies the bytes during the call, since pBandData is null again once ReadPageBands has returned.
// The length is bytes per line times lines of the band: 12 x 3 = 36 for a 4 x 3 page.
int16_t RecordBand(JobInfo* pJob, PageInfo* pPage) {
  g_bands.emplace_back(reinterpret_cast<const char*>(pBandData),
                       static_cast<size_t>(pJob->nBytesPerLine) * static_cast<size_t>(pPage->nBandLines));
  return g_nBandStatus;
}

// Fixture for ReadPageBands. The loop works on globals as well as on job and page, so SetUp resets
// them: copy index 0 is the first pass, and descriptor -1 means no spool file.
struct BandLoop : testing::Test {
  JobInfo job{};
  PageInfo page{};
  std::string input;
  FILE* pInput = nullptr;
  ScratchDir dir;

  void SetUp() override {
    g_bands.clear();
    g_nBandStatus = 0;
    g_FunctionTable = FunctionTable{};
    g_FunctionTable.pfnSendBand = RecordBand;
    nCopyIndex = 0;
    nSpoolFd = -1;
  }
  void TearDown() override {
    if (pInput != nullptr) std::fclose(pInput);
    RemoveSpoolFile();
    ClearFunctionTable();
  }
  // A page of nWidth x nLines pixels whose input holds `raster`.
  void UsePage(int nWidth, int nLines, std::string raster) {
    // The memory stream reads straight from this member, so `input` must stay unchanged while
    // pInput is open. Tests also use it as the expected raster.
    input = std::move(raster);
    pInput = fmemopen(input.data(), input.empty() ? 1 : input.size(), "rb");
    if (input.empty()) std::fgetc(pInput);
    job.pInput = pInput;
    job.nImageWidth = static_cast<int16_t>(nWidth);
    job.nImageHeight = static_cast<int16_t>(nLines);
    job.nBytesPerLine = 3 * nWidth;
    // The band is as high as the page, so one callback covers the whole raster.
    page.nBandLines = static_cast<int16_t>(nLines);
    page.nBandIndex = 0;
  }
};

std::string Pattern(size_t nBytes) {
  std::string bytes(nBytes, '\0');
  // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, but byte 256 is (1792 + 1)
  // & 0xFF = 1. A piece stored at a wrong offset therefore shows up.
  for (size_t i = 0; i < nBytes; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_F(BandLoop, WholePageIsOneBandReadInPieces) {
  // Larger than one read piece, so the band takes several reads.
  const size_t nBytes = 3 * 1000 * 400;
  // Keeps the test meaningful if the piece size grows: 1,200,000 bytes must still need more than
  // one read.
  ASSERT_GT(nBytes, kRasterReadPiece);
  UsePage(1000, 400, Pattern(nBytes));
  EXPECT_EQ(ReadPageBands(&job, &page), 0);
  ASSERT_EQ(g_bands.size(), 1u);
  EXPECT_TRUE(g_bands[0] == input);
  EXPECT_EQ(page.nBandIndex, 1);
  EXPECT_EQ(pBandData, nullptr);
}

TEST_F(BandLoop, ShortRasterIsCompletedWithWhite) {
  UsePage(4, 3, "abcdefghijklmnop");  // 16 of 36 bytes
  EXPECT_EQ(ReadPageBands(&job, &page), 0);
  ASSERT_EQ(g_bands.size(), 1u);
  EXPECT_EQ(g_bands[0], "abcdefghijklmnop" + std::string(20, '\xFF'));
}

// Unlike a raster that is merely short, one with no bytes at all prints an error, yet the page
// still succeeds and goes out white.
TEST_F(BandLoop, MissingRasterIsReportedAndSentWhite) {
  UsePage(4, 3, "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadPageBands(&job, &page), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR:   Reading pixels failed\n");
  ASSERT_EQ(g_bands.size(), 1u);
  EXPECT_EQ(g_bands[0], std::string(36, '\xFF'));
}

TEST_F(BandLoop, BandStatusEndsThePage) {
  UsePage(2, 2, std::string(12, 'x'));
  g_nBandStatus = 1;
  EXPECT_EQ(ReadPageBands(&job, &page), 1);
  EXPECT_EQ(g_bands.size(), 1u);
}

TEST_F(BandLoop, ZeroHeightSendsNothing) {
  UsePage(2, 0, std::string(12, 'x'));
  EXPECT_EQ(ReadPageBands(&job, &page), 0);
  EXPECT_TRUE(g_bands.empty());
}

TEST_F(BandLoop, FirstPassSpoolsAndRepeatPassesReplay) {
  UsePage(3, 2, "0123456789abcdefgh");
  nSpoolFd = CreateSpoolFile(szSpoolPath, kSpoolPathBytes);
  ASSERT_GE(nSpoolFd, 0);
  ASSERT_EQ(ReadPageBands(&job, &page), 0);
  std::string spooled(input.size() + 1, '\0');
  EXPECT_EQ(pread(nSpoolFd, spooled.data(), spooled.size(), 0), static_cast<ssize_t>(input.size()));
  spooled.resize(input.size());
  EXPECT_EQ(spooled, input);

  for (nCopyIndex = 1; nCopyIndex < 3; ++nCopyIndex) {
    ASSERT_EQ(lseek(nSpoolFd, 0, SEEK_SET), 0);
    page.nBandIndex = 0;
    EXPECT_EQ(ReadPageBands(&job, &page), 0);
  }
  ASSERT_EQ(g_bands.size(), 3u);
  EXPECT_EQ(g_bands[1], input);
  EXPECT_EQ(g_bands[2], input);

  RemoveSpoolFile();
  EXPECT_EQ(nSpoolFd, -1);
}

// A replay is not padded the way short input is: 5 of the 18 bytes make the page fail, and no band
// is sent.
TEST_F(BandLoop, RepeatPassFailures) {
  UsePage(3, 2, "");
  nCopyIndex = 1;
  EXPECT_EQ(ReadPageBands(&job, &page), 1);  // no spool file

  nSpoolFd = CreateSpoolFile(szSpoolPath, kSpoolPathBytes);
  ASSERT_GE(nSpoolFd, 0);
  ASSERT_EQ(write(nSpoolFd, "short", 5), 5);
  ASSERT_EQ(lseek(nSpoolFd, 0, SEEK_SET), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadPageBands(&job, &page), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Reading raster data from temporary file failed!\n");
  EXPECT_TRUE(g_bands.empty());
}

TEST_F(BandLoop, FailedSpoolWriteDropsTheSpoolFileButSendsTheBand) {
  UsePage(3, 2, "0123456789abcdefgh");
  // A read-only descriptor makes write fail at once, without needing a full disk.
  nSpoolFd = open("/dev/null", O_RDONLY);  // every write fails
  ASSERT_GE(nSpoolFd, 0);
  std::snprintf(szSpoolPath, kSpoolPathBytes, "%s", dir.File("gone").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadPageBands(&job, &page), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n");
  EXPECT_EQ(nSpoolFd, -1);
  EXPECT_EQ(g_bands.size(), 1u);
}

// A page read from a regular file: the band is taken where it lies in the
// file, and the input goes on after it.
struct FileBandLoop : BandLoop {
  std::string path;
  // Input file: a header of `nLead` bytes, the raster, then a trailer.
  void UseFilePage(int nWidth, int nLines, size_t nLead, const std::string& raster,
                   const std::string& trailer) {
    // Fills job, page and `input`; the memory stream it opens is then replaced by a real file.
    UsePage(nWidth, nLines, raster);
    std::fclose(pInput);
    path = dir.File("page.ppm");
    WriteFile(path, std::string(nLead, '#') + raster + trailer);
    pInput = std::fopen(path.c_str(), "rb");
    ASSERT_NE(pInput, nullptr);
    // Reading through stdio may move the descriptor well beyond nLead, so the start of the raster
    // is the stream's position, not the descriptor's.
    for (size_t i = 0; i < nLead; ++i) std::fgetc(pInput);  // as the header reader leaves it
    job.pInput = pInput;
  }
};

TEST_F(FileBandLoop, BandIsTakenFromTheFileAndTheInputGoesOnAfterIt) {
  // Header lengths inside, at and past a memory page.
  for (size_t nLead : {size_t{17}, size_t{4096}, size_t{4097 + 3 * 1000}}) {
    g_bands.clear();
    UseFilePage(1000, 40, nLead, Pattern(3 * 1000 * 40), "P6\n");
    EXPECT_EQ(ReadPageBands(&job, &page), 0);
    ASSERT_EQ(g_bands.size(), 1u);
    EXPECT_TRUE(g_bands[0] == input) << nLead;
    EXPECT_EQ(pBandData, nullptr);
    // Exactly the 120,000 raster bytes were consumed, so the next page's header is still intact.
    EXPECT_EQ(std::fgetc(pInput), 'P') << nLead;
    std::fclose(pInput);
    // Keeps TearDown from closing the stream a second time after the last round.
    pInput = nullptr;
  }
}

TEST_F(FileBandLoop, ShortFileIsCompletedWithWhite) {
  // The bytes are passed as the trailer and the raster is empty, so the file ends 16 bytes into
  // the band.
  UseFilePage(4, 3, 17, "", "abcdefghijklmnop");  // 16 of 36 bytes
  EXPECT_EQ(ReadPageBands(&job, &page), 0);
  ASSERT_EQ(g_bands.size(), 1u);
  EXPECT_EQ(g_bands[0], "abcdefghijklmnop" + std::string(20, '\xFF'));
}

// The file is cut short while its band is being sent: the rest of the band
// reads as white instead of stopping the filter.
std::string g_truncatePath;
off_t g_nTruncateTo = 0;
// Cuts the file after the band has been handed over but before it is copied, so the copy meets the
// missing part.
int16_t TruncateThenRecordBand(JobInfo* pJob, PageInfo* pPage) {
  EXPECT_EQ(truncate(g_truncatePath.c_str(), g_nTruncateTo), 0);
  return RecordBand(pJob, pPage);
}

TEST_F(FileBandLoop, FileCutWhileItsBandIsSentReadsWhite) {
  const long nPage = sysconf(_SC_PAGESIZE);
  const size_t nBytes = 3 * 1000 * 100;
  UseFilePage(1000, 100, static_cast<size_t>(nPage), Pattern(nBytes), "");
  g_truncatePath = path;
  // With 4096-byte pages the file shrinks to 12,288 bytes, which keeps 8,192 of the 300,000 raster
  // bytes. The cut falls on a page boundary, so everything lost lies in whole pages past the new
  // end, where access through a file mapping would raise SIGBUS.
  g_nTruncateTo = 3 * nPage;  // the header page and two pages of raster remain
  g_FunctionTable.pfnSendBand = TruncateThenRecordBand;
  EXPECT_EQ(ReadPageBands(&job, &page), 0);
  ASSERT_EQ(g_bands.size(), 1u);
  const size_t nKept = 2 * static_cast<size_t>(nPage);
  EXPECT_TRUE(g_bands[0].compare(0, nKept, input, 0, nKept) == 0);
  EXPECT_TRUE(g_bands[0].substr(nKept) == std::string(nBytes - nKept, '\xFF'));
  EXPECT_EQ(pBandData, nullptr);
}

// A zero in either size is refused with one message per call, and no buffer is left behind.
TEST(BandBuffer, InvalidSizesAreRefused) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(AllocBandBuffer(0, 10), 1);
  EXPECT_EQ(AllocBandBuffer(30, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid Parameter(s).\nInvalid Parameter(s).\n");
  EXPECT_EQ(pBandData, nullptr);
  EXPECT_EQ(AllocBandBuffer(30, 10), 0);
  EXPECT_NE(pBandData, nullptr);
  FreeBandBuffer();
  EXPECT_EQ(pBandData, nullptr);
  ReleaseBandBuffers();
}

}  // namespace
