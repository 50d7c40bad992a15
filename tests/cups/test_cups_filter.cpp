// The CUPS filter run as CUPS runs it: raster pages in, printer stream out,
// the job's options reaching the filter through its private resource file.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cups/cups_options.h"
#include "tools/streamview/stream_reader.h"

namespace fs = std::filesystem;

namespace {

struct RasterPage {
  const char* pszSize;      // cupsPageSizeName
  int nDpi;
  bool bColor;
  const char* pszMedia;
  int nWidth, nHeight;      // pixels
};

// Writes CUPS raster pages: a dark square in the middle of a white page.
void WriteRaster(const fs::path& path, const std::vector<RasterPage>& pages) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  cups_raster_t* pRaster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  ASSERT_NE(pRaster, nullptr);
  for (const RasterPage& p : pages) {
    cups_page_header2_t h{};
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", p.pszSize);
    std::snprintf(h.MediaType, sizeof h.MediaType, "%s", p.pszMedia);
    h.HWResolution[0] = h.HWResolution[1] = static_cast<unsigned>(p.nDpi);
    h.cupsWidth = static_cast<unsigned>(p.nWidth);
    h.cupsHeight = static_cast<unsigned>(p.nHeight);
    h.cupsBitsPerColor = 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = p.bColor ? CUPS_CSPACE_RGB : CUPS_CSPACE_W;
    h.cupsNumColors = p.bColor ? 3 : 1;
    h.cupsBitsPerPixel = p.bColor ? 24 : 8;
    h.cupsBytesPerLine = h.cupsWidth * (p.bColor ? 3 : 1);
    h.PageSize[0] = static_cast<unsigned>(p.nWidth * 72 / p.nDpi);
    h.PageSize[1] = static_cast<unsigned>(p.nHeight * 72 / p.nDpi);
    ASSERT_TRUE(cupsRasterWriteHeader2(pRaster, &h));
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    for (int y = 0; y < p.nHeight; ++y) {
      for (int x = 0; x < p.nWidth; ++x) {
        const bool bInk = x > p.nWidth / 3 && x < 2 * p.nWidth / 3 && y > p.nHeight / 3 && y < 2 * p.nHeight / 3;
        for (int c = 0; c < (p.bColor ? 3 : 1); ++c) {
          line[static_cast<size_t>(x) * (p.bColor ? 3 : 1) + c] = bInk ? static_cast<uint8_t>(c == 0 ? 200 : 30) : 255;
        }
      }
      ASSERT_EQ(cupsRasterWritePixels(pRaster, line.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
    }
  }
  cupsRasterClose(pRaster);
  close(fd);
}

struct RunResult {
  int nStatus = -1;
  std::vector<uint8_t> out;
  std::string err;
};

RunResult RunFilter(const fs::path& dir, const std::string& copies, const std::string& options,
                    const fs::path& raster) {
  const fs::path outPath = dir / "out.prn", errPath = dir / "err.txt", tmp = dir / "tmp";
  fs::create_directories(tmp);
  const std::string ppd = std::string("PPD=") + QV_PPD_DIR + "/quivane-ka105x.ppd";
  const std::string tmpdir = "TMPDIR=" + tmp.string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fo = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fe = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fo, 1);
    dup2(fe, 2);
    char* env[] = {const_cast<char*>(ppd.c_str()), const_cast<char*>(tmpdir.c_str()), nullptr};
    execle(QV_CUPS_FILTER, "rastertoquivane", "42", "alice", "title", copies.c_str(), options.c_str(),
           raster.c_str(), static_cast<char*>(nullptr), env);
    _exit(127);
  }
  RunResult r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.nStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream fo(outPath, std::ios::binary), fe(errPath);
  r.out.assign(std::istreambuf_iterator<char>(fo), {});
  r.err.assign(std::istreambuf_iterator<char>(fe), {});
  return r;
}

class CupsFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qvcups-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A6 at 150 dpi: 620 x 874 pixels, small and quick.
constexpr RasterPage kA6Color{"A6", 150, true, "Plain", 620, 874};

}  // namespace

TEST_F(CupsFilter, PrintsEveryPageWithTheJobsOptionsAndLeavesNoTemporaryFile) {
  RasterPage inkjet = kA6Color;
  inkjet.pszMedia = "Inkjet";
  WriteRaster(dir_ / "in.ras", {inkjet, inkjet});
  const RunResult r = RunFilter(dir_, "1", "QvHalfTone=Dither", dir_ / "in.ras");
  ASSERT_EQ(r.nStatus, 0) << r.err;
  EXPECT_NE(r.err.find("PAGE: 1 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PAGE: 2 1"), std::string::npos) << r.err;
  ParsedStream s{};
  ASSERT_EQ(ParseStream(r.out, &s), kStreamOk);
  EXPECT_TRUE(s.bJobHeader);
  EXPECT_TRUE(s.bTrailer);
  ASSERT_EQ(s.nPages, 2u);
  for (size_t i = 0; i < s.nPages; ++i) {
    EXPECT_EQ(s.pPages[i].nPaperSize, 0x0B);           // A6
    EXPECT_EQ(s.pPages[i].abResolution[0], 0x02);      // 150 dpi colour
    EXPECT_EQ(s.pPages[i].abResolution[1], 0x00);
    EXPECT_EQ(s.pPages[i].nMedia, 0x01);               // Inkjet
    EXPECT_GT(s.pPages[i].nLineRecords, 0u);           // the square was printed
  }
  FreeParsedStream(&s);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(CupsFilter, GreyRasterPrintsBlackOnlyAndCopiesAreMadeByTheFilter) {
  RasterPage grey = kA6Color;
  grey.bColor = false;
  grey.nDpi = 300;
  grey.nWidth = 1240;
  grey.nHeight = 1748;
  grey.pszMedia = "Plain";
  WriteRaster(dir_ / "in.ras", {grey});
  const RunResult r = RunFilter(dir_, "3", "", dir_ / "in.ras");
  ASSERT_EQ(r.nStatus, 0) << r.err;
  EXPECT_NE(r.err.find("PAGE: 1 3"), std::string::npos) << r.err;
  ParsedStream s{};
  ASSERT_EQ(ParseStream(r.out, &s), kStreamOk);
  ASSERT_EQ(s.nPages, 3u);                 // three uncollated copies
  EXPECT_EQ(s.pPages[0].nMedia, 0x00);     // Plain
  EXPECT_EQ(s.pPages[0].abResolution[0], 0x02);
  EXPECT_EQ(s.pPages[0].abResolution[1], 0x01);  // 300 dpi
  EXPECT_EQ(s.pPages[0].nInkMode, 0x30);  // black only, two bits a dot
  FreeParsedStream(&s);
}

TEST_F(CupsFilter, CollatedCopiesRepeatTheWholeDocument) {
  RasterPage a = kA6Color, b = kA6Color;
  b.pszMedia = "Plain";
  WriteRaster(dir_ / "in.ras", {a, b});
  const RunResult r = RunFilter(dir_, "2", "Collate=True", dir_ / "in.ras");
  ASSERT_EQ(r.nStatus, 0) << r.err;
  ParsedStream s{};
  ASSERT_EQ(ParseStream(r.out, &s), kStreamOk);
  EXPECT_EQ(s.nPages, 4u);
  FreeParsedStream(&s);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(CupsFilter, RefusesWhatItCannotPrint) {
  WriteRaster(dir_ / "in.ras", {});
  RunResult r = RunFilter(dir_, "1", "", dir_ / "in.ras");
  EXPECT_EQ(r.nStatus, 1);
  EXPECT_NE(r.err.find("ERROR: No pages found in the raster stream."), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());

  RasterPage odd = kA6Color;
  odd.pszSize = "Tabloid";  // not a paper of ours: the printer's default paper is used
  WriteRaster(dir_ / "in.ras", {odd});
  r = RunFilter(dir_, "1", "", dir_ / "in.ras");
  EXPECT_EQ(r.nStatus, 0) << r.err;
}

// The queue's PPD as built, opened afresh for each case.
struct PpdHolder {
  ppd_file_t* p = ppdOpenFile(QV_PPD_DIR "/quivane-ka105x.ppd");
  ~PpdHolder() { ppdClose(p); }
};

std::string ChoiceOf(const std::vector<QvJobOption>& choices, const char* pszKeyword) {
  for (const QvJobOption& c : choices) {
    if (c.strName == pszKeyword) return c.strValue;
  }
  return "(none)";
}

TEST(CupsSettings, EverySpellingOfAValueReachesItsChoiceAndNonsenseIsAWarning) {
  struct Case {
    const char* pszName;
    const char* pszValue;  // as CUPS hands it on
    const char* pszChoice;
  };
  const Case kCases[] = {
      {"QvMirrorPrint", "true", "True"},   // "QvMirrorPrint" alone
      {"QvMirrorPrint", "false", "False"}, // "noQvMirrorPrint"
      {"QvBiDirPrint", "no", "OFF"},       {"QvBiDirPrint", "Yes", "ON"},
      {"QvSlowDrying", "on", "ON"},        {"QvReversePrinting", "TRUE", "ON"},
      {"QvColorEnhance", "off", "OFF"},    {"qvhalftone", "dither", "Dither"},
      {"QvBrightness", "20", "20"},        {"MediaType", "glossy", "Glossy"},
      {"Collate", "true", "True"},
  };
  for (const Case& c : kCases) {
    PpdHolder ppd;
    ASSERT_NE(ppd.p, nullptr);
    std::vector<std::string> warnings;
    const std::vector<QvJobOption> choices = ResolveChoices(ppd.p, {{c.pszName, c.pszValue}}, &warnings);
    std::string keyword = c.pszName;
    if (keyword == "qvhalftone") keyword = "QvHalfTone";
    EXPECT_EQ(ChoiceOf(choices, keyword.c_str()), c.pszChoice) << c.pszName << "=" << c.pszValue;
    EXPECT_TRUE(warnings.empty()) << c.pszName;
  }
  PpdHolder ppd;
  std::vector<std::string> warnings;
  const std::vector<QvJobOption> choices =
      ResolveChoices(ppd.p, {{"QvHalfTone", "Nonsense"}, {"QvMirrorPrint", "maybe"}}, &warnings);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("QvHalfTone=Nonsense"), std::string::npos) << warnings[0];
  EXPECT_EQ(ChoiceOf(choices, "QvHalfTone"), kQvPrinterDefault);
  EXPECT_EQ(ChoiceOf(choices, "cupsPrintQuality"), "Normal");
}

TEST(CupsSettings, JobBeatsQueueDefaultWhichBeatsThePrintersSetting) {
  ResetRcInfo(&g_RcInfo);
  // The printer's settings file (what the setup tool wrote).
  SetItemParam(kParamMedia, "Inkjet", &g_RcInfo, 0);
  SetItemParam(kParamHalfTone, "Dither", &g_RcInfo, 0);
  SetItemParam(kParamMirrorPrint, "True", &g_RcInfo, 0);
  QvPageDesc page;
  page.strPageSize = "A4.Fullbleed";
  page.nDpi = 600;
  page.strMediaType = "";  // the queue's MediaType is the printer's setting
  const std::vector<QvJobOption> choices = {{"QvHalfTone", kQvPrinterDefault}, {"QvMirrorPrint", "False"},
                                            {"QvColorMatch", "Vivid"}, {"QvBrightness", "-30"},
                                            {"cupsPrintQuality", "Photo"}};
  EXPECT_EQ(ApplyJobSettings(&g_RcInfo, choices, 2, page), 1);
  EXPECT_STREQ(GetParamItemByName("Media", &g_RcInfo), "Inkjet");
  EXPECT_STREQ(GetParamItemByName("HalfTone", &g_RcInfo), "Dither");
  EXPECT_STREQ(GetParamItemByName("MirrorPrint", &g_RcInfo), "False");
  EXPECT_STREQ(GetParamItemByName("ColorMatch", &g_RcInfo), "Vivid");
  EXPECT_STREQ(GetParamItemByName("PaperType", &g_RcInfo), "QvA4_B");
  EXPECT_STREQ(GetParamItemByName("RResolution", &g_RcInfo), "1200x2400dpi");
  EXPECT_EQ(g_RcInfo.pParam[kParamBrightness].nValue, -30);
  EXPECT_EQ(g_RcInfo.pParam[kParamCopies].nValue, 2);

  page.strMediaType = "Glossy";  // chosen by the job or the queue
  page.nDpi = 150;
  EXPECT_EQ(ApplyJobSettings(&g_RcInfo, {{"Collate", "True"}, {"cupsPrintQuality", "Photo"}}, 3, page), 3);
  EXPECT_STREQ(GetParamItemByName("Media", &g_RcInfo), "Glossy");
  EXPECT_STREQ(GetParamItemByName("RResolution", &g_RcInfo), "150x150dpi");
  EXPECT_EQ(g_RcInfo.pParam[kParamCopies].nValue, 1);
  ResetRcInfo(&g_RcInfo);
}

TEST(CupsSettings, BorderlessSizesCarryTheStandardNameOfTheirPaper) {
  EXPECT_EQ(PpdSizeName(PaperItemOfPpdSize("QvA4_B")), "A4.Fullbleed");
  EXPECT_EQ(PpdSizeName(PaperItemOfPpdSize("QvHagaki_B")), "Postcard.Fullbleed");
  EXPECT_EQ(PpdSizeName(PaperItemOfPpdSize("Letter")), "Letter");
  EXPECT_EQ(PaperItemOfPpdSize("Tabloid"), -1);
}
