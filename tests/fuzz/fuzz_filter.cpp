// The whole filter in one process: the fuzz input chooses every setting of
// the resource file, the model, a small paper size, optionally a
// colour-matching file for the model, and the PPM stream (pages made from
// the input's pixel bytes, then raw bytes of any kind).  Each run calls
// FilterMain on files written to a scratch folder, with standard output
// going to a file that is checked afterwards:
//   - the exit status is 0 or one of the settings store's codes,
//   - a job reported as printed ends with the job trailer,
//   - no spool file is left behind.
//
// Input layout (missing bytes read as 0):
//   22 bytes   one per parameter: item index, or the number
//    1 byte    model (row of the model table)
//    2 bytes   paper width 1..400 and height 1..300 pixels at 600 dpi
//    1 byte    flags: bits 0-1 pages made, bit 2 cut the last page short,
//              bit 3 install a colour-matching file, bit 4 raw tail follows
//    2 bytes   length of the pixel bytes that follow (little-endian)
//    n bytes   pixel bytes, tiled over the pages made (and the file tables)
//   [colour file: 1 byte entry count 0..6, then 8 bytes per entry]
//   rest       raw bytes appended to the stream when bit 4 is set
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "filter/driver/entry.h"
#include "src_header/qvfiletool.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr int kMaxWidth600 = 400;
constexpr int kMaxHeight600 = 300;
constexpr int kMaxCopies = 3;
constexpr size_t kTrailerZeros = 4096;
constexpr const char* kColorFileNames[] = {"qvio08b.qcm",  "qvio08ba.qcm", "qvio08bb.qcm",
                                           "qvio08bc.qcm", "qvio08bd.qcm", "qvio08be.qcm",
                                           "qvio08bf.qcm", "qvio08bg.qcm"};
constexpr size_t kLutRecordBytes = 39336;
constexpr size_t kCurveRecordBytes = 4640;

struct Reader {
  const uint8_t* pData;
  size_t nSize;
  size_t nAt = 0;
  uint8_t Byte() { return nAt < nSize ? pData[nAt++] : 0; }
  uint16_t Word() {
    const uint16_t nLow = Byte();
    return static_cast<uint16_t>(nLow | (Byte() << 8));
  }
  uint32_t Dword() {
    const uint32_t nLow = Word();
    return nLow | (static_cast<uint32_t>(Word()) << 16);
  }
  // Up to nMax bytes, as a view into the input.
  std::string_view Take(size_t nMax) {
    const size_t n = nMax < nSize - nAt ? nMax : nSize - nAt;
    std::string_view view(reinterpret_cast<const char*>(pData + nAt), n);
    nAt += n;
    return view;
  }
  std::string_view Rest() { return Take(nSize - nAt); }
};

// The scratch folder of this process and the files in it.
struct Scratch {
  std::string dir;
  std::string rc, paper, input, out, spool, color;
  int nOutFd = -1;
  bool bColorFiles = false;
};

void WriteWhole(const std::string& path, const std::string& text) {
  FILE* pFile = std::fopen(path.c_str(), "wb");
  if (pFile == nullptr) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), pFile) != text.size()) std::abort();
  std::fclose(pFile);
}

bool MakeDirs(const std::string& path) {
  for (size_t nAt = 1; nAt <= path.size(); ++nAt) {
    if (nAt == path.size() || path[nAt] == '/') {
      const std::string part = path.substr(0, nAt);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Every model's colour-file names point at "color.qcm" in the working
// folder of whichever process opens them (through /proc/self/cwd), so
// parallel fuzzing processes, each in its own scratch folder, never see
// each other's files.  Each run installs (or removes) the file for
// whichever model and media it chose.  Only a data folder of a build tree
// is touched, never an installed one.
constexpr const char* kColorLinkTarget = "/proc/self/cwd/color.qcm";

bool LinkPointsAtTarget(const std::string& link) {
  char szTarget[256] = {};
  const ssize_t n = readlink(link.c_str(), szTarget, sizeof(szTarget) - 1);
  return n > 0 && std::strcmp(szTarget, kColorLinkTarget) == 0;
}

void LinkColorFiles(Scratch* pScratch) {
  const std::string data = QV_DATA_DIR;
  if (data.empty() || data[0] != '/' || data.rfind("/usr/", 0) == 0) return;
  for (const ModelRow* pRow = ModelTable; pRow->pszPrinter != nullptr; ++pRow) {
    const std::string inf = data + pRow->pszModel + "/inf/";
    if (!MakeDirs(inf)) return;
    for (const char* pszName : kColorFileNames) {
      const std::string link = inf + pszName;
      if (LinkPointsAtTarget(link)) continue;
      unlink(link.c_str());
      if (symlink(kColorLinkTarget, link.c_str()) != 0 && !LinkPointsAtTarget(link)) return;
    }
  }
  pScratch->bColorFiles = true;
}

// Scratch folders are named after their process.  Fork mode ends its
// fuzzing processes without running their exit handlers, so each new
// process removes the folders of processes that are gone.
constexpr const char* kScratchPrefix = "qvfuzzfilter.";

void RemoveDeadScratch(const char* pszBase) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(pszBase, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    const long nPid = std::strtol(name.c_str() + std::strlen(kScratchPrefix), nullptr, 10);
    if (nPid <= 0 || (kill(static_cast<pid_t>(nPid), 0) != 0 && errno == ESRCH)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

Scratch& GetScratch() {
  static Scratch scratch;
  if (!scratch.dir.empty()) return scratch;
  const char* pszBase = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  RemoveDeadScratch(pszBase);
  std::string dirTemplate = std::string(pszBase) + "/" + kScratchPrefix + std::to_string(getpid()) + ".XXXXXX";
  if (mkdtemp(dirTemplate.data()) == nullptr) std::abort();
  scratch.dir = dirTemplate;
  scratch.rc = scratch.dir + "/rc";
  scratch.paper = scratch.dir + "/pi";
  scratch.input = scratch.dir + "/in.ppm";
  scratch.out = scratch.dir + "/out.bin";
  scratch.spool = scratch.dir + "/spool";
  scratch.color = scratch.dir + "/color.qcm";
  if (mkdir(scratch.spool.c_str(), 0700) != 0 || chdir(scratch.dir.c_str()) != 0) std::abort();
  setenv("TMPDIR", scratch.spool.c_str(), 1);
  LinkColorFiles(&scratch);
  // Standard output is a file opened for appending: truncating it makes
  // the next job start at offset 0 whatever stdio thinks its position is.
  scratch.nOutFd = open(scratch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (scratch.nOutFd < 0 || dup2(scratch.nOutFd, 1) < 0) std::abort();
  std::atexit([] {
    Scratch& s = GetScratch();
    for (const std::string& path : {s.rc, s.paper, s.input, s.out, s.color}) unlink(path.c_str());
    rmdir(s.spool.c_str());
    rmdir(s.dir.c_str());
  });
  return scratch;
}

// The resource file: the section line names the model, then one line per
// parameter with the item or number the input chose.
std::string MakeResourceFile(Reader* pIn, const char* pszPrinter, int* pnResolution) {
  ResetRcInfo(&g_RcInfo);
  std::string text = std::string("[") + pszPrinter + "]\n";
  for (int nId = 0; nId < kParamCount; ++nId) {
    const ParamInfo& param = g_RcInfo.pParam[nId];
    const uint8_t b = pIn->Byte();
    text += param.pszName;
    text += '=';
    if (param.nItemCount > 0) {
      const int nItem = b % param.nItemCount;
      text += param.ppszItemName[nItem];
      if (nId == kParamResolution) *pnResolution = param.pnInnerValue[nItem];
    } else if (nId == kParamCopies) {
      text += std::to_string(b % (kMaxCopies + 1));
    } else {
      // Signed byte, and the ends of the 16-bit range now and then.
      int nValue = static_cast<int8_t>(b);
      if (b == 0x7F) nValue = 32767;
      if (b == 0x80) nValue = -32768;
      text += std::to_string(nValue);
    }
    text += '\n';
  }
  return text;
}

// A colour-matching file with the version the reader wants and a
// directory of entries from the input: each entry an id (LUT or curve
// kind and low 12 bits), and either a record placed honestly at the end
// of the file with the right length, or offset and length as given.
std::string MakeColorFile(Reader* pIn, std::string_view pixels) {
  std::string file(128, '\0');
  file[8] = 2;
  const int nEntries = pIn->Byte() % 7;
  std::string dir;
  std::string records;
  const size_t nDirEnd = 132 + 12 * static_cast<size_t>(nEntries);
  auto put32 = [](std::string* pText, uint32_t n) {
    for (int nShift = 24; nShift >= 0; nShift -= 8) pText->push_back(static_cast<char>(n >> nShift));
  };
  for (int i = 0; i < nEntries; ++i) {
    const uint16_t nIdWord = pIn->Word();
    const uint8_t nHow = pIn->Byte();
    const bool bCurve = (nIdWord & 0x8000) != 0;
    const uint32_t nId = (bCurve ? 0xC000u : 0x8000u) | (nIdWord & 0x0FFFu);
    const size_t nLength = bCurve ? kCurveRecordBytes : kLutRecordBytes;
    put32(&dir, nId);
    if ((nHow & 3) != 0) {
      put32(&dir, static_cast<uint32_t>(nDirEnd + records.size()));
      put32(&dir, static_cast<uint32_t>((nHow & 3) == 3 ? nLength - 2 : nLength));
      // Table bytes from the pixel bytes; when bit 2 is set the record is
      // cut short (the file then ends inside it if it is the last one).
      size_t nBytes = (nHow & 4) != 0 ? nLength / 2 : nLength;
      for (size_t n = 0; n < nBytes; ++n) {
        records.push_back(pixels.empty() ? static_cast<char>(n) : pixels[n % pixels.size()]);
      }
    } else {
      put32(&dir, pIn->Dword());
      put32(&dir, pIn->Dword());
    }
  }
  put32(&file, static_cast<uint32_t>(nEntries));
  return file + dir + records;
}

bool EndsWithTrailer(const std::string& out) {
  if (out.size() < kTrailerZeros + 2) return false;
  const size_t nAt = out.size() - kTrailerZeros - 2;
  if (out[nAt] != '\x1B' || out[nAt + 1] != '\x40') return false;
  for (size_t i = nAt + 2; i < out.size(); ++i) {
    if (out[i] != '\0') return false;
  }
  return true;
}

std::string ReadWhole(const std::string& path) {
  std::string text;
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) return text;
  char abChunk[65536];
  size_t n;
  while ((n = std::fread(abChunk, 1, sizeof(abChunk), pFile)) > 0) text.append(abChunk, n);
  std::fclose(pFile);
  return text;
}

bool FolderEmpty(const std::string& path) {
  DIR* pDir = opendir(path.c_str());
  if (pDir == nullptr) return true;
  bool bEmpty = true;
  while (dirent* pEntry = readdir(pDir)) {
    if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0) {
      std::fprintf(stderr, "left in the spool folder: %s\n", pEntry->d_name);
      bEmpty = false;
    }
  }
  closedir(pDir);
  return bEmpty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  Scratch& scratch = GetScratch();
  Reader in{pData, nSize};

  size_t nModels = 0;
  while (ModelTable[nModels].pszPrinter != nullptr) ++nModels;
  // The model byte comes after the settings; read the settings first.
  Reader settings = in;
  in.nAt += kParamCount;
  const ModelRow& model = ModelTable[in.Byte() % nModels];
  int nResolution = 2;
  WriteWhole(scratch.rc, MakeResourceFile(&settings, model.pszPrinter, &nResolution));

  const int nWidth = 1 + in.Byte() * (kMaxWidth600 - 1) / 255;
  const int nHeight = 1 + in.Byte() * (kMaxHeight600 - 1) / 255;
  const uint8_t nFlags = in.Byte();
  const std::string_view pixels = in.Take(in.Word());

  // Every paper item gets the chosen size, so any PaperType finds its line.
  std::string paper;
  const ParamInfo& paperParam = g_RcInfo.pParam[kParamPaperType];
  for (int i = 0; i < paperParam.nItemCount; ++i) {
    paper += std::string(paperParam.ppszItemName[i]) + ":\t" + std::to_string(nWidth) + "\t" +
             std::to_string(nHeight) + "\n";
  }
  WriteWhole(scratch.paper, paper);

  unlink(scratch.color.c_str());
  if ((nFlags & 8) != 0 && scratch.bColorFiles) WriteWhole(scratch.color, MakeColorFile(&in, pixels));

  // Pages at the raster size the filter will expect.
  const int nDivisor = nResolution == 0 ? 4 : (nResolution == 1 ? 2 : 1);
  const size_t nPageBytes = 3 * static_cast<size_t>(nWidth / nDivisor) * static_cast<size_t>(nHeight / nDivisor);
  std::string stream;
  const int nPages = nFlags & 3;
  for (int nPage = 0; nPage < nPages; ++nPage) {
    stream += "P6\n" + std::to_string(nWidth / nDivisor) + " " + std::to_string(nHeight / nDivisor) + "\n255\n";
    size_t nBytes = nPageBytes;
    if (nPage == nPages - 1 && (nFlags & 4) != 0) nBytes = pixels.empty() ? 0 : nBytes * static_cast<uint8_t>(pixels[0]) / 256;
    for (size_t n = 0; n < nBytes; ++n) {
      stream.push_back(pixels.empty() ? '\x80' : pixels[(n + static_cast<size_t>(nPage)) % pixels.size()]);
    }
  }
  if ((nFlags & 16) != 0) stream += in.Rest();
  WriteWhole(scratch.input, stream);

  if (ftruncate(scratch.nOutFd, 0) != 0) std::abort();
  // A job process starts with a clean standard output; so does every run.
  std::clearerr(stdout);
  ResetRcInfo(&g_RcInfo);
  std::string args[] = {"rasterfilter", "-pi", scratch.paper, "-rc", scratch.rc, scratch.input};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                  args[4].data(), args[5].data(), nullptr};
  const int nStatus = FilterMain(6, argv);
  std::fflush(stdout);

  FUZZ_CHECK(nStatus >= 0 && nStatus <= 12);
  const std::string out = ReadWhole(scratch.out);
  if (nStatus == 0) FUZZ_CHECK(EndsWithTrailer(out));
  FUZZ_CHECK(FolderEmpty(scratch.spool));
  return 0;
}
