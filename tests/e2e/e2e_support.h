// Helpers of the end-to-end tests: the built filter and page generator run
// as child processes in a scratch folder, the stream read back with the
// stream reader, and the comparison of a decoded page with the page that
// went in (both blurred, so halftone grain does not count).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/reliability/reliability_support.h"
#include "tests/support/run_program.h"
#include "tools/streamview/page_decode.h"
#include "tools/streamview/stream_reader.h"

namespace e2e {

using reliability::MakeRc;
using reliability::ReadFile;
using reliability::RunResult;
using reliability::ScratchDir;
using reliability::Settings;
using reliability::WriteFile;

const std::string kPaperInfo = std::string(QV_TEST_DATA) + "/e2e/paperinf";
const std::string kBundledPaperInfo = std::string(QV_BUILD_DIR) + "/data/paperinf";

// Runs a program with standard input from /dev/null, its output and error
// in files of the scratch folder and TMPDIR pointing into it, with the
// variables of env added to its environment.
inline RunResult Run(const ScratchDir& dir, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
  qvtest::Program program;
  program.path = args[0];
  program.args = args;
  program.env = env;
  program.env.emplace_back("TMPDIR", dir.File("spool"));
  std::filesystem::create_directories(dir.File("spool"));
  return qvtest::RunProgram(program);
}

// pagegen's page(s) of the given kind and size, as PPM bytes.
inline std::string MakePages(const ScratchDir& dir, const std::string& kind, int32_t nWidth, int32_t nHeight,
                             int nPages = 1) {
  const RunResult r = Run(dir, {QV_PAGEGEN, "--kind", kind, "--pages", std::to_string(nPages), "--size",
                                std::to_string(nWidth) + "x" + std::to_string(nHeight)});
  EXPECT_EQ(r.nStatus, 0) << r.err;
  return r.out;
}

// One filter job: resource file written, input file written, filter run.
inline RunResult RunFilter(const ScratchDir& dir, const Settings& settings, const std::string& input,
                           const std::string& paperInfo = kPaperInfo,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const std::string rcPath = dir.File("rc");
  const std::string inPath = dir.File("in.ppm");
  WriteFile(rcPath, MakeRc(settings));
  WriteFile(inPath, input);
  return Run(dir, {QV_RASTERFILTER, "-pi", paperInfo, "-rc", rcPath, inPath}, env);
}

// 600-dpi size of a paper of the test paper file.
inline bool PaperSize(const std::string& name, int32_t* pnWidth, int32_t* pnHeight) {
  std::istringstream in(ReadFile(kPaperInfo));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":\t", 0) != 0) continue;
    return std::sscanf(line.c_str() + name.size() + 2, "%d\t%d", pnWidth, pnHeight) == 2;
  }
  return false;
}

// An RGB picture.
struct Image {
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int32_t x, int32_t y) const {
    return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(nWidth) + static_cast<size_t>(x)) * 3];
  }
  uint8_t* At(int32_t x, int32_t y) {
    return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(nWidth) + static_cast<size_t>(x)) * 3];
  }
};

// The "P6" pages of a PPM file in order (as pagegen writes them: one blank
// after each header field).
inline std::vector<Image> ParsePpm(const std::string& data) {
  std::vector<Image> pages;
  size_t nAt = 0;
  while (nAt < data.size()) {
    int nWidth = 0;
    int nHeight = 0;
    int nMax = 0;
    int nUsed = 0;
    if (std::sscanf(data.c_str() + nAt, "P6 %d %d %d%n", &nWidth, &nHeight, &nMax, &nUsed) != 3) break;
    nAt += static_cast<size_t>(nUsed) + 1;
    Image image;
    image.nWidth = nWidth;
    image.nHeight = nHeight;
    const size_t nBytes = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * 3;
    if (nBytes > data.size() - nAt) break;
    image.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(nAt),
                     data.begin() + static_cast<std::ptrdiff_t>(nAt + nBytes));
    nAt += nBytes;
    pages.push_back(std::move(image));
  }
  return pages;
}

// The page as it must come back from the printer's side.  bMirrorLines:
// every line reversed end for end.  A raster line is coded in whole bytes of
// eight pixels (nLineAlign 8) and reversed dot by dot over its whole coded
// length, so the pad pixels at the right end of a line width that is not a
// multiple of eight come first and push the reversed picture right by that
// many (white) pixels; JPEG lines are reversed pixel by pixel (nLineAlign
// 1).  bBottomUp: the lines are sent from the page's last line to its
// first.  bGrey: a monochrome job prints the grey (30 R + 59 G + 11 B) / 100
// of every pixel.
inline Image ExpectedPage(const Image& in, bool bMirrorLines, bool bBottomUp, bool bGrey, int32_t nLineAlign = 8) {
  Image out = in;
  const int32_t nPad = (nLineAlign - in.nWidth % nLineAlign) % nLineAlign;
  for (int32_t y = 0; y < in.nHeight; ++y) {
    const int32_t ys = bBottomUp ? in.nHeight - 1 - y : y;
    for (int32_t x = 0; x < in.nWidth; ++x) {
      uint8_t* p = out.At(x, y);
      const int32_t xs = bMirrorLines ? in.nWidth - 1 - (x - nPad) : x;
      if (xs >= in.nWidth) {
        p[0] = p[1] = p[2] = 255;
        continue;
      }
      const uint8_t* q = in.At(xs, ys);
      if (bGrey) {
        const uint8_t g = static_cast<uint8_t>((q[0] * 30 + q[1] * 59 + q[2] * 11) / 100);
        p[0] = p[1] = p[2] = g;
      } else {
        p[0] = q[0];
        p[1] = q[1];
        p[2] = q[2];
      }
    }
  }
  return out;
}

// Lines nFirst to nFirst + nCount - 1 of a picture.
inline Image CropLines(const Image& in, int32_t nFirst, int32_t nCount) {
  Image out;
  out.nWidth = in.nWidth;
  out.nHeight = nCount;
  const size_t nStride = static_cast<size_t>(in.nWidth) * 3;
  out.rgb.assign(in.rgb.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(nFirst) * nStride),
                 in.rgb.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(nFirst + nCount) * nStride));
  return out;
}

// Box sums over (2r+1)^2 neighbourhoods, clipped at the picture's edges,
// from one summed-area table per channel.
struct BoxSums {
  int32_t nWidth;
  int32_t nHeight;
  std::vector<int64_t> table;   // (w+1) x (h+1) x 3
  explicit BoxSums(const Image& image) : nWidth(image.nWidth), nHeight(image.nHeight) {
    const size_t nStride = static_cast<size_t>(nWidth) + 1;
    table.assign(nStride * (static_cast<size_t>(nHeight) + 1) * 3, 0);
    for (int32_t y = 0; y < nHeight; ++y) {
      for (int32_t x = 0; x < nWidth; ++x) {
        for (int c = 0; c < 3; ++c) {
          table[Index(x + 1, y + 1, c)] = image.At(x, y)[c] + table[Index(x, y + 1, c)] +
                                          table[Index(x + 1, y, c)] - table[Index(x, y, c)];
        }
      }
    }
  }
  size_t Index(int32_t x, int32_t y, int c) const {
    return ((static_cast<size_t>(y) * (static_cast<size_t>(nWidth) + 1)) + static_cast<size_t>(x)) * 3 +
           static_cast<size_t>(c);
  }
  // Mean of channel c over the box of radius r around (x, y).
  double Mean(int32_t x, int32_t y, int32_t r, int c) const {
    const int32_t x0 = std::max(0, x - r), x1 = std::min(nWidth, x + r + 1);
    const int32_t y0 = std::max(0, y - r), y1 = std::min(nHeight, y + r + 1);
    const int64_t s = table[Index(x1, y1, c)] - table[Index(x0, y1, c)] - table[Index(x1, y0, c)] +
                      table[Index(x0, y0, c)];
    return static_cast<double>(s) / static_cast<double>((x1 - x0) * (y1 - y0));
  }
  // True when every pixel of the box is white (255 in every channel).
  bool AllWhite(int32_t x, int32_t y, int32_t r) const {
    for (int c = 0; c < 3; ++c) {
      if (Mean(x, y, r, c) < 255.0) return false;
    }
    return true;
  }
};

// How far a decoded page is from the page expected.
struct PageDiff {
  double adMeanError[3] = {0, 0, 0};  // mean |blurred decoded - blurred expected| per channel
  double adToneError[3] = {0, 0, 0};  // per channel, % of the decoded page's variation the tone curve leaves
  int64_t nDotsInWhite = 0;           // pixels with ink where the expected page is white around them
  int64_t nMissingInk = 0;            // inked areas of the expected page left without any dot
  int64_t nInkedAreas = 0;            // areas tested for ink
  double MaxMeanError() const { return std::max({adMeanError[0], adMeanError[1], adMeanError[2]}); }
  double MaxToneError() const { return std::max({adToneError[0], adToneError[1], adToneError[2]}); }
  std::string Text() const {
    char sz[300];
    std::snprintf(sz, sizeof sz,
                  "mean error R %.1f G %.1f B %.1f, left by the tone curve R %.1f%% G %.1f%% B %.1f%%, "
                  "dots in white %lld, inked areas without ink %lld of %lld",
                  adMeanError[0], adMeanError[1], adMeanError[2], adToneError[0], adToneError[1],
                  adToneError[2], static_cast<long long>(nDotsInWhite), static_cast<long long>(nMissingInk),
                  static_cast<long long>(nInkedAreas));
    return sz;
  }
};

// Compares the two pictures after a box blur of radius nBlur.
// - Colour error: per channel, the mean difference of the blurred pictures.
//   The curve sets and ink limits print some modes much lighter than others
//   (the 1200-dpi classes at about half the coverage of 600 dpi), so this
//   only bounds gross tone faults.
// - Tone-curve error: per channel, each blurred expected value v stands for
//   the mean blurred decoded value of all pixels whose expected value is v
//   (the tone curve the page itself shows); the error is the root-mean-
//   square of what that leaves, as a percentage of the decoded channel's
//   own spread.  Halftone grain and colour mixing leave some; a page that is
//   shifted, flipped or mixed up with another leaves most of it, whatever
//   the mode's tone.
// - A pixel of the decoded page must be white where the expected page is
//   white over a box of radius nWhiteRadius around it (dots may spread that
//   far from an edge), and every box of radius nBlur whose expected mean has
//   a clear amount of ink (at least 96 below white in some channel) must
//   hold ink.
inline PageDiff ComparePages(const Image& decoded, const Image& expected, int32_t nBlur, int32_t nWhiteRadius) {
  PageDiff diff;
  const BoxSums dec(decoded);
  const BoxSums exp(expected);
  const size_t nPixels = static_cast<size_t>(expected.nWidth) * static_cast<size_t>(expected.nHeight);
  std::vector<float> blurDec(nPixels * 3);
  std::vector<uint8_t> blurExp(nPixels * 3);
  size_t i = 0;
  for (int32_t y = 0; y < expected.nHeight; ++y) {
    for (int32_t x = 0; x < expected.nWidth; ++x, ++i) {
      double dExpInk = 0;
      double dDecInk = 0;
      for (int c = 0; c < 3; ++c) {
        const double e = exp.Mean(x, y, nBlur, c);
        const double d = dec.Mean(x, y, nBlur, c);
        blurExp[i * 3 + static_cast<size_t>(c)] = static_cast<uint8_t>(std::lround(e));
        blurDec[i * 3 + static_cast<size_t>(c)] = static_cast<float>(d);
        diff.adMeanError[c] += std::abs(d - e);
        dExpInk = std::max(dExpInk, 255.0 - e);
        dDecInk = std::max(dDecInk, 255.0 - d);
      }
      if (exp.AllWhite(x, y, nWhiteRadius)) {
        const uint8_t* p = decoded.At(x, y);
        if (p[0] != 255 || p[1] != 255 || p[2] != 255) ++diff.nDotsInWhite;
      }
      if (dExpInk >= 96.0) {
        ++diff.nInkedAreas;
        if (dDecInk == 0.0) ++diff.nMissingInk;
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    double adSum[256] = {};
    double adCount[256] = {};
    for (size_t k = 0; k < nPixels; ++k) {
      adSum[blurExp[k * 3 + static_cast<size_t>(c)]] += blurDec[k * 3 + static_cast<size_t>(c)];
      adCount[blurExp[k * 3 + static_cast<size_t>(c)]] += 1;
    }
    double dAll = 0;
    for (size_t k = 0; k < nPixels; ++k) dAll += blurDec[k * 3 + static_cast<size_t>(c)];
    dAll /= static_cast<double>(nPixels);
    double dRes = 0;
    double dTot = 0;
    for (size_t k = 0; k < nPixels; ++k) {
      const uint8_t v = blurExp[k * 3 + static_cast<size_t>(c)];
      const double d = blurDec[k * 3 + static_cast<size_t>(c)];
      dRes += (d - adSum[v] / adCount[v]) * (d - adSum[v] / adCount[v]);
      dTot += (d - dAll) * (d - dAll);
    }
    diff.adToneError[c] = dTot > 0 ? 100.0 * std::sqrt(dRes / dTot) : 0.0;
    diff.adMeanError[c] /= static_cast<double>(nPixels);
  }
  return diff;
}

// The offset (dx, dy), each within +-nRange, by which the decoded page sits
// best on the expected one: the shift with the highest correlation of their
// lightness after a blur of radius 1, over the part of the page that every
// shift keeps inside.  A page in place gives (0, 0); a line or a column out
// of place shows here even where the blurred comparisons cannot see it.
struct Shift {
  int32_t nX = 0;
  int32_t nY = 0;
};

inline Shift BestShift(const Image& decoded, const Image& expected, int32_t nRange) {
  const BoxSums dec(decoded);
  const BoxSums exp(expected);
  const int32_t w = expected.nWidth;
  const int32_t h = expected.nHeight;
  std::vector<double> d(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::vector<double> e(d.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      d[i] = dec.Mean(x, y, 1, 0) + dec.Mean(x, y, 1, 1) + dec.Mean(x, y, 1, 2);
      e[i] = exp.Mean(x, y, 1, 0) + exp.Mean(x, y, 1, 1) + exp.Mean(x, y, 1, 2);
    }
  }
  Shift best;
  double dBest = -2.0;
  for (int32_t dy = -nRange; dy <= nRange; ++dy) {
    for (int32_t dx = -nRange; dx <= nRange; ++dx) {
      double sd = 0, se = 0, sdd = 0, see = 0, sde = 0;
      double n = 0;
      for (int32_t y = nRange; y < h - nRange; ++y) {
        for (int32_t x = nRange; x < w - nRange; ++x) {
          const double a = d[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
          const double b = e[static_cast<size_t>(y - dy) * static_cast<size_t>(w) + static_cast<size_t>(x - dx)];
          sd += a;
          se += b;
          sdd += a * a;
          see += b * b;
          sde += a * b;
          n += 1;
        }
      }
      const double dCov = sde - sd * se / n;
      const double dVar = std::sqrt((sdd - sd * sd / n) * (see - se * se / n));
      const double r = dVar > 0 ? dCov / dVar : 0.0;
      if (r > dBest) {
        dBest = r;
        best.nX = dx;
        best.nY = dy;
      }
    }
  }
  return best;
}

// A parsed stream that frees itself; the text must outlive it.
struct Stream {
  ParsedStream parsed{};
  int nStatus;
  explicit Stream(const std::string& data)
      : nStatus(ParseStream(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                            &parsed)) {}
  ~Stream() { FreeParsedStream(&parsed); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // Every complaint of the reader and the page checker, one a line.
  std::string Issues() const {
    IssueList issues{};
    std::string text;
    if (CheckStream(parsed, &issues) != kStreamOk) text += "check failed\n";
    for (size_t i = 0; i < issues.nCount; ++i) text += std::string(issues.pIssues[i].szText) + "\n";
    FreeIssueList(&issues);
    return text;
  }
  size_t CountRecords(uint8_t nKind) const {
    size_t n = 0;
    for (size_t i = 0; i < parsed.nRecords; ++i) n += parsed.pRecords[i].nKind == nKind ? 1 : 0;
    return n;
  }
  // The ink-mode byte in force at every raster block of page nPage (the
  // page header sends one, the band set-up may send another before the
  // first block); -1 when the blocks do not agree or there are none, -2
  // when a block comes before any ink-mode command.
  int BlockInkMode(size_t nPage) const {
    const PageSummary& page = parsed.pPages[nPage];
    int nInk = -2;
    int nSeen = -3;
    for (size_t i = page.nFirstRecord; i < page.nFirstRecord + page.nRecordCount && i < parsed.nRecords; ++i) {
      const StreamRecord& rec = parsed.pRecords[i];
      if (rec.nKind == kRecInkMode) nInk = rec.anParam[0];
      if (rec.nKind != kRecRasterBlock) continue;
      if (nSeen == -3) nSeen = nInk;
      if (nSeen != nInk) return -1;
    }
    return nSeen == -3 ? -1 : nSeen;
  }
  // Page nPage as the printer prints it, at the given raster size.
  bool Decode(size_t nPage, int32_t nWidth, int32_t nHeight, Image* pImage) const {
    DecodeOptions options{};
    options.nWidth = nWidth;
    options.nHeight = nHeight;
    DecodedPage page;
    const int nDecode = DecodePage(parsed, nPage, options, &page, nullptr);
    const bool bOk = nDecode == kStreamOk && page.pRgb != nullptr;
    if (bOk) {
      pImage->nWidth = page.nWidth;
      pImage->nHeight = page.nHeight;
      pImage->rgb.assign(page.pRgb, page.pRgb + static_cast<size_t>(page.nWidth) * static_cast<size_t>(page.nHeight) * 3);
    }
    FreeDecodedPage(&page);
    return bOk;
  }
};

}  // namespace e2e
