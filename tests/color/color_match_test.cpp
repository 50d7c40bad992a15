// Table ids, file choice and the colour-matching file reader, with files
// made by the writer the qcmwrite tool uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filter/color/color_match.h"
#include "filter/color/ink_curves.h"
#include "filter/color/qcm_file.h"
#include "tests/color/color_fixture.h"
#include "tests/support/run_program.h"

namespace {

// Checks how a job's media, print mode, matching and screening turn into table ids, a colour file
// name and the tables themselves. The first tests call the id and name functions on a fresh job
// per case. The fixture tests write a colour file into a temporary folder, load it through
// SetupColorTables and see whether the job ended up with the file's tables or the built-in ones.
// ExpectBuiltIn reads the lookup table pointer that LoadTables stores in the job, so a load has to
// come first. The last test pins the written bytes without the reader.
struct IdCase {
  const char* pszWhat;
  int nMediaState;
  // Moves plain states 0 and 12 to class 7; state 1 keeps its own class whatever the flag says.
  int bSlowDrying;
  uint16_t wPrintMode;
  int bMatchOn;
  // 1 gives Natural and 2 Vivid, but only with matching on: state 13 with variant 2 and matching
  // off expects 0x8202, whose matching digit is 0.
  int nVariant;
  int nScreen;
  int nLutId;
  int nCurveId;
};

TEST(ColorTableIds, ByMediaResolutionMatchingAndScreening) {
  // An id reads as base, class, matching digit, resolution digit. Dither can add 3 to the third
  // digit of the lookup table id, while the curve id takes no such term. Plain 300 dpi with
  // matching off and dither has matching 0 plus 3 and resolution 1, hence 0x8031 beside 0xC001.
  // The term is absent for plain 1200 and for Vivid on 600 dpi transparency, so those rows guard
  // the exceptions.
  const std::array<IdCase, 18> kCases = {{
      {"plain 600 Natural diffusion", 0, 0, 0x300, 1, 1, 2, 0x8022, 0xC022},
      {"inkjet 1200x1200 Vivid", 1, 0, 0x508, 1, 2, 2, 0x8117, 0xC117},
      {"plain 300 None dither", 0, 0, 0x200, 0, 1, 1, 0x8031, 0xC001},
      {"plain 150 Vivid dither", 0, 0, 0x100, 1, 2, 1, 0x8040, 0xC010},
      {"plain 1200 dither has no dither term", 0, 0, 0x600, 1, 1, 1, 0x8023, 0xC023},
      {"plain slow drying is class 7", 0, 1, 0x300, 1, 1, 2, 0x8722, 0xC722},
      {"state 12 slow drying is class 7", 12, 1, 0x300, 0, 1, 2, 0x8702, 0xC702},
      {"state 2 counts as plain", 2, 0, 0x200, 1, 2, 2, 0x8011, 0xC011},
      {"transparency 600 Vivid dither", 4, 0, 0x300, 1, 2, 1, 0x8612, 0xC612},
      {"transparency 600 Natural dither", 4, 0, 0x300, 1, 1, 1, 0x8652, 0xC622},
      {"transparency 300 dither is resolution code 2", 5, 0, 0x200, 0, 1, 1, 0x8632, 0xC602},
      {"transparency 1200", 4, 0, 0x700, 1, 1, 1, 0x8623, 0xC623},
      {"glossy 600 dither", 3, 0, 0x300, 1, 1, 1, 0x8252, 0xC222},
      {"coated 1200 class 7", 9, 0, 0x708, 1, 2, 2, 0x8316, 0xC316},
      {"coated 1200 class 6", 10, 0, 0x601, 1, 1, 2, 0x8424, 0xC424},
      {"coated 1200 class 5, low bits not 8", 11, 0, 0x504, 1, 1, 1, 0x8523, 0xC523},
      {"glossy state 13", 13, 0, 0x100, 0, 2, 2, 0x8202, 0xC202},
      {"coated media ignores slow drying", 1, 1, 0x300, 1, 1, 2, 0x8122, 0xC122},
  }};
  for (const IdCase& c : kCases) {
    ColorJob job;
    job.pCtx->nMediaState = static_cast<int16_t>(c.nMediaState);
    job.pCtx->bSlowDrying = c.bSlowDrying;
    job.pCtx->wPrintMode = c.wPrintMode;
    job.pCtx->bColorMatchOn = c.bMatchOn;
    job.pCtx->nScreenMode = static_cast<uint8_t>(c.nScreen);
    MakeColorTableIds(job.pCtx, c.nVariant);
    EXPECT_EQ(job.pCtx->nLutId, c.nLutId) << c.pszWhat;
    EXPECT_EQ(job.pCtx->nCurveId, c.nCurveId) << c.pszWhat;
  }
}

TEST(ColorMatchFileName, ByMediaState) {
  // States 12 and 2 share the plain name without a suffix letter, 13 shares the glossy file of 3,
  // and 5 the transparency file of 4.
  const std::array<std::pair<int, const char*>, 12> kCases = {{
      {1, "qvio08ba.qcm"},
      {3, "qvio08bb.qcm"},
      {13, "qvio08bb.qcm"},
      {9, "qvio08bc.qcm"},
      {10, "qvio08bd.qcm"},
      {11, "qvio08be.qcm"},
      {4, "qvio08bf.qcm"},
      {5, "qvio08bf.qcm"},
      {8, "qvio08bg.qcm"},
      {0, "qvio08b.qcm"},
      {12, "qvio08b.qcm"},
      {2, "qvio08b.qcm"},
  }};
  for (const auto& [nState, pszName] : kCases) {
    ColorJob job;
    job.pCtx->nMediaState = static_cast<int16_t>(nState);
    EXPECT_STREQ(ColorMatchFileName(job.pCtx), pszName) << "state " << nState;
  }
  // The zeroed job is in media state 0, so slow drying alone selects the "bg" file; with state 1
  // set below, the same flag must change nothing.
  ColorJob job;
  job.pCtx->bSlowDrying = 1;
  EXPECT_STREQ(ColorMatchFileName(job.pCtx), "qvio08bg.qcm");
  job.pCtx->nMediaState = 1;
  EXPECT_STREQ(ColorMatchFileName(job.pCtx), "qvio08ba.qcm");
}

// Tables whose values show byte order and origin.
std::vector<uint16_t> MarkedLut() {
  std::vector<uint16_t> lut(kLutValues);
  for (size_t i = 0; i < lut.size(); ++i) {
    // The first value, 0x0102, would read as 0x0201 if its bytes were swapped, so a wrong byte
    // order shows at once.
    lut[i] = static_cast<uint16_t>(0x0102 + i % 700);
  }
  return lut;
}

std::vector<uint16_t> MarkedCurves() {
  // Starts from the 300 dpi set because the job is of the 600 dpi class: a fallback would give
  // CurveSet600, which cannot be mistaken for these values.
  std::vector<uint16_t> set(CurveSet300, CurveSet300 + kCurveSetValues);
  set[2048 + 255] = 0x8000;  // black curve ends at half strength
  return set;
}

class ColorMatchFile : public testing::Test {
 protected:
  std::string dir;
  ColorJob job;
  std::vector<uint16_t> lut = MarkedLut();
  std::vector<uint16_t> curves = MarkedCurves();

  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char szTemplate[] = "/tmp/qv_color_XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    dir = std::string(szTemplate) + "/";
    // The job borrows the string's characters, so dir must stay unchanged while the job uses it.
    job.pCtx->pszColorDir = dir.c_str();
    // Plain paper, 600 dpi, Natural, diffusion: ids 0x8022 and 0xC022.
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // The default ids are those of the job as the fixture leaves it, and the ink limit 1234 differs
  // from the built-in 1440. The lookup table comes first in the directory, an order the fault
  // tests rely on.
  std::vector<uint8_t> GoodImage(uint32_t nLutId = 0x8022, uint32_t nCurveId = 0xC022) const {
    const std::array<QcmRecord, 2> records = {{
        {nLutId, false, 0, lut},
        {nCurveId, true, 1234, curves},
    }};
    return QcmBuildImage(records);
  }
  void Write(const std::vector<uint8_t>& image, const char* pszName = "qvio08b.qcm") const {
    ASSERT_TRUE(QcmWriteFile((dir + pszName).c_str(), image));
  }
  // Loads with variant 1, Natural, and fails if anything reaches standard error, so each test that
  // loads also checks for silence.
  const uint16_t* LoadTables() {
    testing::internal::CaptureStderr();
    const uint16_t* pLut = SetupColorTables(job.pCtx, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    job.pCtx->pColorLut = pLut;
    return pLut;
  }
  // Checks both tables, the ink limit and a curve computed from the set, so a mix of file and
  // built-in data fails. The last gray value is 1023 here but 511 with the marked curves.
  void ExpectBuiltIn(const char* pszWhat) {
    EXPECT_EQ(job.pCtx->pColorLut, LutNatural) << pszWhat;
    EXPECT_EQ(job.pCtx->pCurveSet, CurveSet600) << pszWhat;
    EXPECT_EQ(job.pCtx->nInkLimit, 1440) << pszWhat;
    EXPECT_EQ(job.pCtx->pGrayCurve[255], 1023) << pszWhat;
  }
};

TEST_F(ColorMatchFile, GoodFileIsUsedWhole) {
  Write(GoodImage());
  const uint16_t* pLut = LoadTables();
  ASSERT_EQ(pLut, job.pCtx->pLutBuffer);
  // The curve set lies at the start of the buffer and takes 2304 two-byte values, 4608 bytes; the
  // lookup table follows directly.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(pLut), job.pCtx->pColorFileBuffer + 4608);
  for (size_t i = 0; i < lut.size(); ++i) {
    ASSERT_EQ(pLut[i], lut[i]) << i;
  }
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(job.pCtx->pCurveSet), job.pCtx->pColorFileBuffer);
  for (size_t i = 0; i < curves.size(); ++i) {
    ASSERT_EQ(job.pCtx->pCurveSet[i], curves[i]) << i;
  }
  EXPECT_EQ(job.pCtx->nInkLimit, 1234);
  EXPECT_EQ(job.pCtx->pGrayCurve[255], (0x8000 * 1023) / 65535);  // curves built from the file
}

TEST_F(ColorMatchFile, FirstOfDuplicateIdsWins) {
  std::vector<uint16_t> other(kLutValues, 7);
  std::vector<uint16_t> otherCurves(CurveSet150, CurveSet150 + kCurveSetValues);
  // The later pair differs in content and limit, so a reader that kept the last match would give 7
  // and 2000. Curves come before the lookup table here, so directory order must not matter either.
  const std::array<QcmRecord, 4> records = {{
      {0xC022, true, 1000, curves},
      {0x8022, false, 0, lut},
      {0x8022, false, 0, other},
      {0xC022, true, 2000, otherCurves},
  }};
  Write(QcmBuildImage(records));
  const uint16_t* pLut = LoadTables();
  EXPECT_EQ(pLut[0], lut[0]);
  EXPECT_EQ(job.pCtx->nInkLimit, 1000);
}

TEST_F(ColorMatchFile, FileIsChosenByMediaState) {
  const std::array<std::pair<int, const char*>, 4> kCases = {{
      {1, "qvio08ba.qcm"}, {11, "qvio08be.qcm"}, {4, "qvio08bf.qcm"}, {0, "qvio08bg.qcm"}}};
  for (const auto& [nState, pszName] : kCases) {
    job.pCtx->nMediaState = static_cast<int16_t>(nState);
    job.pCtx->bSlowDrying = nState == 0;
    // The image has to carry the ids of this media, so they are worked out before writing, with
    // the same variant that LoadTables passes.
    MakeColorTableIds(job.pCtx, 1);
    Write(GoodImage(static_cast<uint32_t>(job.pCtx->nLutId), static_cast<uint32_t>(job.pCtx->nCurveId)),
          pszName);
    EXPECT_EQ(LoadTables(), job.pCtx->pLutBuffer) << pszName;
    // Leaves only the next case's file in the folder, so a load cannot succeed through an earlier
    // name.
    ASSERT_EQ(std::remove((dir + pszName).c_str()), 0);
  }
}

// Every fault of the file falls back to the built-in tables for the mode,
// lookup table and curves alike, and says nothing.
TEST_F(ColorMatchFile, FaultyFilesFallBackSilently) {
  auto patchBe32 = [](size_t nPos, uint32_t v) {
    // Captures by copy because the position and value are gone by the time the returned function
    // runs.
    return [=](std::vector<uint8_t>& f) { QcmPutBe32(f, nPos, v); };
  };
  // Entry 0 is the lookup table and entry 1 the curves, as GoodImage orders them. An entry holds
  // id, offset and length, four bytes each, hence the + 4 and + 8 below.
  const size_t nEntry0 = kQcmDirEntries;
  const size_t nEntry1 = kQcmDirEntries + kQcmDirEntryBytes;
  // The huge offsets are chosen to wrap: 0xFFFFFFF0 plus the 39336-byte record is 39320 in 32
  // bits, which looks inside the 44132-byte file. A bounds check must therefore not add offset and
  // length in 32 bits.
  const std::vector<std::pair<const char*, std::function<void(std::vector<uint8_t>&)>>> kFaults = {
      {"version bytes 00 02", [](std::vector<uint8_t>& f) { f[8] = 0; f[9] = 2; }},
      {"empty directory", patchBe32(kQcmDirOffset, 0)},
      {"curve id missing", patchBe32(nEntry1, 0xC023)},
      {"lookup-table id missing", patchBe32(nEntry0, 0x8023)},
      {"wrong lookup-table length", patchBe32(nEntry0 + 8, kQcmLutRecordBytes - 2)},
      {"wrong curve length", patchBe32(nEntry1 + 8, kQcmCurveRecordBytes + 2)},
      {"truncated file", [](std::vector<uint8_t>& f) { f.resize(f.size() - 10); }},
      {"truncated inside the lookup table", [](std::vector<uint8_t>& f) { f.resize(20000); }},
      {"entry count beyond the file", patchBe32(kQcmDirOffset, 0x7FFFFFFF)},
      {"record offset beyond the file", patchBe32(nEntry0 + 4, 0xFFFFFFF0)},
      {"curve record running past the end", patchBe32(nEntry1 + 4, 0xFFFFFFFF - 100)},
      {"record offset past the end by one", [](std::vector<uint8_t>& f) {
         // The curve record really starts at 39492; 39493 makes it end a single byte past the
         // file, the tightest case of the bounds check.
         QcmPutBe32(f, kQcmDirEntries + kQcmDirEntryBytes + 4,
                    static_cast<uint32_t>(f.size() - kQcmCurveRecordBytes + 1));
       }},
      {"file shorter than its directory", [](std::vector<uint8_t>& f) { f.resize(130); }},
  };
  for (const auto& [pszWhat, fault] : kFaults) {
    std::vector<uint8_t> image = GoodImage();
    fault(image);
    Write(image);
    LoadTables();
    ExpectBuiltIn(pszWhat);
  }
}

// Random damage to the header and directory never upsets the reader: the
// result is either the whole file or the whole built-in set.
TEST_F(ColorMatchFile, DamagedDirectoriesAreReadSafely) {
  // A fixed seed gives the same damage on every run, so a failing round number can be reproduced.
  std::mt19937 rng(5);
  const std::vector<uint8_t> good = GoodImage();
  for (int nRound = 0; nRound < 300; ++nRound) {
    std::vector<uint8_t> image = good;
    const int nHits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < nHits; ++i) {
      // Hits bytes 8 to 155, from the version to the end of the second entry; the first eight
      // bytes and the record data stay intact.
      image[8 + rng() % (kQcmDirEntries + 2 * kQcmDirEntryBytes - 8)] = static_cast<uint8_t>(rng());
    }
    if (rng() % 4 == 0) {
      // The new length is below the old one and may be 0, so an empty file is possible too.
      image.resize(rng() % image.size());
    }
    Write(image);
    LoadTables();
    // Some damage changes nothing the reader needs, so either outcome is accepted, provided both
    // tables come from the same source.
    const bool bFile = job.pCtx->pColorLut == job.pCtx->pLutBuffer;
    EXPECT_EQ(bFile, reinterpret_cast<const uint8_t*>(job.pCtx->pCurveSet) == job.pCtx->pColorFileBuffer)
        << "round " << nRound;
    if (!bFile) {
      ExpectBuiltIn("damaged");
    }
  }
}

TEST_F(ColorMatchFile, NoUsableFileMeansBuiltInTables) {
  LoadTables();
  ExpectBuiltIn("no file");

  ASSERT_EQ(mkdir((dir + "qvio08b.qcm").c_str(), 0700), 0);
  LoadTables();
  ExpectBuiltIn("a folder in the file's place");
  // The folder must go before Write can create a file of that name.
  ASSERT_EQ(rmdir((dir + "qvio08b.qcm").c_str()), 0);

  Write(GoodImage());
  job.pCtx->pszColorDir = nullptr;
  LoadTables();
  ExpectBuiltIn("no folder");

  // A folder and name that do not fit the 128-byte path are no file, even
  // when a cut path would name a real one.
  Write(GoodImage(), "qvio08b");
  // Repeated slashes count as one, so the padded path still names the same folder. Its 120
  // characters plus the 11 of "qvio08b.qcm" and the terminator need 132 bytes; cut to 127
  // characters it would end in "qvio08b", the file just written.
  const std::string longDir = dir + std::string(120 - dir.size(), '/');
  job.pCtx->pszColorDir = longDir.c_str();
  LoadTables();
  ExpectBuiltIn("path too long");
}

// The tool's text tables end up in a file the reader takes.
TEST_F(ColorMatchFile, QcmwriteToolBuildsAUsableFile) {
  const std::string tool = std::string(QV_BUILD_DIR) + "/tools/qcmwrite";
  if (access(tool.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "qcmwrite not built";
  }
  std::FILE* pLut = std::fopen((dir + "t.lut").c_str(), "w");
  std::FILE* pCurve = std::fopen((dir + "t.crv").c_str(), "w");
  ASSERT_TRUE(pLut != nullptr && pCurve != nullptr);
  std::fputs("# lookup table\n", pLut);
  for (size_t i = 0; i < lut.size(); ++i) {
    std::fprintf(pLut, "%u%c", lut[i], (i % 68 == 67) ? '\n' : ' ');
  }
  for (size_t i = 0; i < curves.size(); ++i) {
    // Corrections written signed, as a user would.
    std::fprintf(pCurve, "%d\n", (i >= 1024 && i < 2048) ? static_cast<int16_t>(curves[i]) : curves[i]);
  }
  // Closing flushes the buffered text, which the tool must find complete when it runs.
  std::fclose(pLut);
  std::fclose(pCurve);
  qvtest::Program writer;
  writer.path = tool;
  // One id is given in hexadecimal and one in decimal, 49186 being 0xC022, so both notations are
  // covered.
  writer.args = {tool, dir + "qvio08b.qcm", "lut:0x8022=" + dir + "t.lut", "curve:49186:1234=" + dir + "t.crv"};
  const qvtest::RunResult run = qvtest::RunProgram(writer);
  ASSERT_EQ(run.nStatus, 0) << run.err;
  std::FILE* pFile = std::fopen((dir + "qvio08b.qcm").c_str(), "rb");
  ASSERT_NE(pFile, nullptr);
  // One byte of spare room lets an overlong file show up as a size difference instead of being cut
  // to a match.
  std::vector<uint8_t> written(GoodImage().size() + 1);
  written.resize(std::fread(written.data(), 1, written.size(), pFile));
  std::fclose(pFile);
  EXPECT_EQ(written, GoodImage());
  EXPECT_EQ(LoadTables(), job.pCtx->pLutBuffer);
}

TEST(QcmWriter, ImageLayout) {
  // Each value has two different bytes, so the checks below tell the little-endian record data
  // from the big-endian directory and ink limit.
  const std::vector<uint16_t> lut(kLutValues, 0x0201);
  const std::vector<uint16_t> curves(kCurveSetValues, 0x0403);
  const std::array<QcmRecord, 2> records = {{{0x8022, false, 0, lut}, {0xC022, true, 0x0605, curves}}};
  const std::vector<uint8_t> f = QcmBuildImage(records);
  ASSERT_EQ(f.size(), 132u + 24 + kQcmLutRecordBytes + kQcmCurveRecordBytes);
  EXPECT_EQ(f[8], 2);
  EXPECT_EQ(f[9], 0);
  // The entry count and two 12-byte entries: the first record starts at 156 and is 0x99A8, or
  // 39336, bytes long, which puts the second at 39492, or 0x9A44.
  const std::vector<uint8_t> dir(f.begin() + 128, f.begin() + 156);
  EXPECT_EQ(dir, (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0x80, 0x22, 0, 0, 0, 156, 0, 0, 0x99, 0xA8,
                                       0, 0, 0xC0, 0x22, 0, 0, 0x9A, 0x44, 0, 0, 0x12, 0x20}));
  // Table data begins after a 32-byte record header; in a curve record, bytes 12 and 13 of that
  // header hold the ink limit.
  EXPECT_EQ(f[156 + 32], 0x01);
  EXPECT_EQ(f[156 + 33], 0x02);
  EXPECT_EQ(f[156 + 39336 + 12], 0x05);
  EXPECT_EQ(f[156 + 39336 + 13], 0x06);
  // A record of the wrong size gives no image.
  const std::array<QcmRecord, 1> bad = {{{0x8022, false, 0, curves}}};
  EXPECT_TRUE(QcmBuildImage(bad).empty());
}

}  // namespace
