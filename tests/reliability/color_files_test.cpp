// Colour-matching files installed for a model that are damaged: cut at
// every part, directories that lie about counts, offsets and lengths, and
// tables whose values run off the ink scale.  The filter reads them from
// its data folder; these tests put a file there for one model and take it
// away again, and need the data folder to be the build tree's.
#include <sys/stat.h>

#include <vector>

#include "filter/color/qcm_file.h"
#include "tests/reliability/reliability_support.h"

namespace reliability {
namespace {

// A model no other test installs colour files for.
const std::string kPrinter = "KB610XW";
const std::string kModelDir = std::string(QV_DATA_DIR) + "kb610xw/inf/";
// Plain paper, no slow drying.
const std::string kColorFile = kModelDir + "qvio08b.qcm";

// Table ids of plain paper at 300 dpi with Natural matching: error
// diffusion, or dither (whose lookup table id carries the dither term).
constexpr uint32_t kLutId = 0x8021;
constexpr uint32_t kDitherLutId = 0x8051;
constexpr uint32_t kCurveId = 0xC021;

bool DataFolderIsOurs() {
  return std::string(QV_DATA_DIR).rfind(std::string(QV_BUILD_DIR), 0) == 0 && fs::is_directory(kModelDir);
}

// The tests of this file may run at the same time (ctest -j) and use the
// same file name; each holds this lock while it does.
struct ColorFileLock {
  int nFd = open((kModelDir + ".reliability.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ColorFileLock() {
    if (nFd >= 0) flock(nFd, LOCK_EX);
  }
  ~ColorFileLock() {
    if (nFd >= 0) close(nFd);
    // The lock file stays: removing it could let a waiting test lock a
    // file nobody else sees.
  }
  ColorFileLock(const ColorFileLock&) = delete;
  ColorFileLock& operator=(const ColorFileLock&) = delete;
};

// Puts the file in place for one run and removes it on every way out.
struct InstalledColorFile {
  explicit InstalledColorFile(const std::vector<uint8_t>& image) {
    WriteFile(kColorFile, std::string(image.begin(), image.end()));
  }
  ~InstalledColorFile() {
    std::error_code ec;
    fs::remove_all(kColorFile, ec);
  }
};

std::vector<uint8_t> MakeImage(uint32_t nLutId, uint16_t nLutValue, uint16_t nCurveValue, uint16_t nInkLimit) {
  std::vector<uint16_t> lut(kLutValues);
  for (size_t i = 0; i < lut.size(); ++i) lut[i] = nLutValue == 0 ? static_cast<uint16_t>(i % 1024) : nLutValue;
  std::vector<uint16_t> curves(kCurveSetValues);
  for (size_t i = 0; i < curves.size(); ++i) {
    curves[i] = nCurveValue == 0 ? static_cast<uint16_t>(i * 28) : nCurveValue;
  }
  const std::vector<QcmRecord> records = {{nLutId, false, 0, lut}, {kCurveId, true, nInkLimit, curves}};
  return QcmBuildImage(records);
}

void PutBe32(std::vector<uint8_t>* pImage, size_t nAt, uint32_t nValue) { QcmPutBe32(*pImage, nAt, nValue); }

struct ColorCase {
  std::string name;
  std::vector<uint8_t> image;
};

std::vector<ColorCase> ColorCases(uint32_t nLutId) {
  const std::vector<uint8_t> good = MakeImage(nLutId, 0, 0, 800);
  const size_t nLutRecord = kQcmDirEntries + 2 * kQcmDirEntryBytes;
  const size_t nCurveRecord = nLutRecord + kQcmLutRecordBytes;
  std::vector<ColorCase> cases;
  cases.push_back({"sound file", good});
  for (size_t nCut : {size_t{0}, size_t{9}, size_t{128}, size_t{131}, size_t{140}, nLutRecord, nLutRecord + 31,
                      nLutRecord + 1000, nCurveRecord, nCurveRecord + 20, good.size() - 1}) {
    cases.push_back({"cut at " + std::to_string(nCut), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(nCut))});
  }
  auto damaged = [&](const std::string& name, auto change) {
    std::vector<uint8_t> image = good;
    change(&image);
    cases.push_back({name, image});
  };
  damaged("version big-endian", [](std::vector<uint8_t>* p) { (*p)[8] = 0; (*p)[9] = 2; });
  damaged("entry count 0", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirOffset, 0); });
  damaged("entry count 2^32-1", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirOffset, 0xFFFFFFFF); });
  damaged("entry count 0x80000000", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirOffset, 0x80000000); });
  damaged("LUT offset beyond the file", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirEntries + 4, 0x7FFFFFF0); });
  damaged("LUT offset 2^32-1", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirEntries + 4, 0xFFFFFFFF); });
  damaged("LUT offset 0", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirEntries + 4, 0); });
  damaged("curve offset into the LUT tail", [&](std::vector<uint8_t>* p) {
    PutBe32(p, kQcmDirEntries + kQcmDirEntryBytes + 4, static_cast<uint32_t>(p->size() - 100));
  });
  damaged("LUT length wrong", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirEntries + 8, kQcmLutRecordBytes + 2); });
  damaged("curve length 0", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirEntries + kQcmDirEntryBytes + 8, 0); });
  damaged("curve id missing", [](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirEntries + kQcmDirEntryBytes, 0xC0FF); });
  damaged("both entries the LUT", [&](std::vector<uint8_t>* p) { PutBe32(p, kQcmDirEntries + kQcmDirEntryBytes, nLutId); });
  cases.push_back({"LUT values 0xFFFF", MakeImage(nLutId, 0xFFFF, 0, 800)});
  cases.push_back({"LUT values 1024", MakeImage(nLutId, 1024, 0, 800)});
  cases.push_back({"curve values 0xFFFF", MakeImage(nLutId, 0, 0xFFFF, 800)});
  cases.push_back({"ink limit 0", MakeImage(nLutId, 0, 0, 0)});
  cases.push_back({"ink limit 0xFFFF", MakeImage(nLutId, 0, 0, 0xFFFF)});
  cases.push_back({"everything 0xFFFF", MakeImage(nLutId, 0xFFFF, 0xFFFF, 0xFFFF)});
  return cases;
}

TEST(ColorFiles, DamagedFilesNeverBreakAJob) {
  if (!DataFolderIsOurs()) GTEST_SKIP() << "the data folder is not the build tree's: " << QV_DATA_DIR;
  const ColorFileLock lock;
  const std::vector<std::pair<Settings, uint32_t>> modes = {
      {{{"RResolution", "300x300dpi"}}, kLutId},
      {{{"RResolution", "300x300dpi"}, {"ColorOrMono", "Mono"}}, kLutId},
      {{{"RResolution", "300x300dpi"}, {"HalfTone", "Dither"}}, kDitherLutId},
  };
  for (const auto& [settings, nLutId] : modes) {
    FilterJob job(settings);
    WriteFile(job.rcPath, MakeRc(settings, "[" + kPrinter + "]"));
    const std::string input = MakePage(128, 80, 1) + MakePage(128, 80, 2);
    const std::string builtIn = job.Run(input).out;
    for (const ColorCase& c : ColorCases(nLutId)) {
      InstalledColorFile installed(c.image);
      const RunResult result = job.Run(input);
      ASSERT_FALSE(result.bSignaled) << c.name;
      // The sound file is read (its tables print other dots than the
      // built-in ones), so the damaged ones reach the reader too.
      if (c.name == "sound file") {
        EXPECT_TRUE(result.out != builtIn) << "the sound file made no difference " << Describe(settings);
      }
      EXPECT_EQ(result.nStatus, 0) << c.name << "\n" << result.err;
      // A file that cannot be used is silent: the built-in tables stand in.
      EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n") << c.name;
      ExpectEmptyOrWholeJob(result.out, c.name);
      EXPECT_EQ(JudgeStream(result.out).nPages, 2u) << c.name;
    }
  }
}

// A folder or an unreadable thing where the file should be.
TEST(ColorFiles, NoFileButAFolderInItsPlace) {
  if (!DataFolderIsOurs()) GTEST_SKIP() << "the data folder is not the build tree's: " << QV_DATA_DIR;
  const ColorFileLock lock;
  const Settings settings = {{"RResolution", "300x300dpi"}};
  FilterJob job(settings);
  WriteFile(job.rcPath, MakeRc(settings, "[" + kPrinter + "]"));
  struct RemoveAfter {
    ~RemoveAfter() {
      std::error_code ec;
      fs::remove_all(kColorFile, ec);
    }
  } removeAfter;
  fs::create_directory(kColorFile);
  const RunResult result = job.Run(MakePage(128, 80, 1));
  ASSERT_FALSE(result.bSignaled);
  EXPECT_EQ(result.nStatus, 0) << result.err;
  ExpectEmptyOrWholeJob(result.out, "folder");
}

}  // namespace
}  // namespace reliability
