// pagegen: writes test and demo pages as PPM ("P6", 8-bit RGB) to standard
// output, at any paper size and resolution, so no large picture has to be
// kept in the repository.
//
//   pagegen [--kind demo|photo|text|white|ramps|black] [--pages N] [--seed S]
//           (--size WxH | --paper NAME --paperinf FILE [--dpi 150|300|600])
//
// With --paper the raster size is worked out the way the filter does it:
// the paper-information numbers are 600-dpi pixels, divided by 4 at 150 dpi
// and by 2 at 300 dpi.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Kind { kDemo, kPhoto, kText, kWhite, kRamps, kBlack };

struct Options {
  Kind eKind = Kind::kDemo;
  int nPages = 1;
  uint32_t nSeed = 1;
  int nWidth = 0;
  int nHeight = 0;
  const char* pszPaper = nullptr;
  const char* pszPaperInfo = nullptr;
  int nDpi = 600;
};

int Usage() {
  std::fprintf(stderr,
               "usage: pagegen [--kind demo|photo|text|white|ramps|black] [--pages N] [--seed S]\n"
               "               (--size WxH | --paper NAME --paperinf FILE [--dpi 150|300|600])\n");
  return 2;
}

// Reads the 600-dpi size of a paper from a paper-information file (name,
// colon, tab, width, tab, height).
bool PaperSize(const char* pszFile, const char* pszName, int* pnW, int* pnH) {
  FILE* pFile = std::fopen(pszFile, "r");
  if (pFile == nullptr) return false;
  char szLine[1024];
  const size_t nLen = std::strlen(pszName);
  bool bFound = false;
  while (std::fgets(szLine, sizeof szLine, pFile) != nullptr) {
    if (std::strncmp(szLine, pszName, nLen) != 0 || szLine[nLen] != ':') continue;
    const char* pTab1 = std::strchr(szLine, '\t');
    const char* pTab2 = pTab1 != nullptr ? std::strchr(pTab1 + 1, '\t') : nullptr;
    if (pTab2 != nullptr) {
      *pnW = std::atoi(pTab1 + 1);
      *pnH = std::atoi(pTab2 + 1);
      bFound = *pnW > 0 && *pnH > 0;
    }
    break;
  }
  std::fclose(pFile);
  return bFound;
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Small deterministic generator (xorshift) for the noise of photo content.
struct Rng {
  uint32_t n;
  uint32_t Next() {
    n ^= n << 13;
    n ^= n >> 17;
    n ^= n << 5;
    return n;
  }
};

// Photo-like content: smooth colour fields with soft round shapes and a
// little grain, so that every pixel differs from its neighbours.
void PhotoPixel(int x, int y, int w, int h, Rng& rng, uint8_t* p) {
  const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
  double r = 128 + 100 * std::sin(6.0 * u + 2.0 * v) * std::cos(3.0 * v);
  double g = 128 + 90 * std::sin(4.0 * v + 1.5) * std::cos(5.0 * u - 1.0);
  double b = 128 + 110 * std::cos(3.0 * (u + v) + 0.7);
  for (int i = 0; i < 3; ++i) {
    const double cx = 0.25 + 0.25 * i, cy = 0.3 + 0.2 * i, rad = 0.12 + 0.03 * i;
    const double d = std::hypot(u - cx, (v - cy) * h / w) / rad;
    if (d < 1.5) {
      const double k = std::exp(-d * d * 2.0);
      r = r * (1 - k) + (i == 0 ? 230 : 40) * k;
      g = g * (1 - k) + (i == 1 ? 200 : 60) * k;
      b = b * (1 - k) + (i == 2 ? 220 : 50) * k;
    }
  }
  const int grain = static_cast<int>(rng.Next() % 9) - 4;
  p[0] = Clamp(r + grain);
  p[1] = Clamp(g + grain);
  p[2] = Clamp(b - grain);
}

// Text-like content: rows of dark glyph strokes on white paper.
void TextPixel(int x, int y, int w, int h, uint8_t* p) {
  p[0] = p[1] = p[2] = 255;
  const int nLine = h / 60 + 8;            // line pitch
  const int nGlyph = nLine * 6 / 10;       // glyph width
  const int xm = w / 12, ym = h / 14;
  if (x < xm || x >= w - xm || y < ym || y >= h - ym) return;
  const int ly = (y - ym) % nLine, gx = (x - xm) % nGlyph;
  const int nRow = (y - ym) / nLine, nCol = (x - xm) / nGlyph;
  const int nGlyphH = nLine * 7 / 10;
  if (ly >= nGlyphH || gx >= nGlyph * 8 / 10) return;
  // Word gaps and ragged line ends keep it looking like a page of text.
  const uint32_t hsh = static_cast<uint32_t>(nRow * 7919 + nCol * 104729) * 2654435761u;
  if ((hsh >> 28) < 3) return;
  if (nCol > (w - 2 * xm) / nGlyph - 1 - static_cast<int>((nRow * 37) % 9)) return;
  const int stroke = nGlyph / 6 + 1;
  const bool bStem = gx < stroke || (((hsh >> 20) & 1) && gx >= nGlyph * 8 / 10 - stroke);
  const bool bBar = ly < stroke || (((hsh >> 21) & 1) && std::abs(ly - nGlyphH / 2) < stroke / 2 + 1) ||
                    (((hsh >> 22) & 1) && ly >= nGlyphH - stroke);
  if (bStem || bBar) p[0] = p[1] = p[2] = 20;
}

// Ramps and patches: grey ramp, colour ramps, primaries and secondaries.
void RampPixel(int x, int y, int w, int h, uint8_t* p) {
  const int nBand = y * 8 / h;
  const uint8_t t = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
  switch (nBand) {
    case 0: p[0] = p[1] = p[2] = t; break;
    case 1: p[0] = t; p[1] = 0; p[2] = 0; break;
    case 2: p[0] = 0; p[1] = t; p[2] = 0; break;
    case 3: p[0] = 0; p[1] = 0; p[2] = t; break;
    case 4: p[0] = 255; p[1] = t; p[2] = t; break;
    case 5: p[0] = t; p[1] = 255; p[2] = t; break;
    case 6: p[0] = t; p[1] = t; p[2] = 255; break;
    default: {
      static const uint8_t kPatch[8][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255},
                                            {255, 0, 255}, {255, 255, 0}, {0, 0, 0}, {255, 255, 255}};
      const uint8_t* q = kPatch[x * 8 / w];
      p[0] = q[0]; p[1] = q[1]; p[2] = q[2];
    }
  }
}

// The demo page: ramps at the top, a photo-like area in the middle, fine
// lines and text at the bottom, white margins around everything.
void DemoPixel(int x, int y, int w, int h, Rng& rng, uint8_t* p) {
  p[0] = p[1] = p[2] = 255;
  const int m = w / 20;
  if (x < m || x >= w - m || y < m || y >= h - m) return;
  const int iw = w - 2 * m, ih = h - 2 * m, ix = x - m, iy = y - m;
  if (iy < ih * 3 / 10) {
    RampPixel(ix, iy, iw, ih * 3 / 10, p);
  } else if (iy < ih * 7 / 10) {
    PhotoPixel(ix, iy - ih * 3 / 10, iw, ih * 4 / 10, rng, p);
  } else if (iy < ih * 8 / 10) {
    // Fine lines: one-pixel lines every fourth pixel, in black, cyan, magenta, yellow.
    const int q = ix * 4 / iw;
    const bool bLine = (q % 2 == 0) ? (ix % 4 == 0) : (iy % 4 == 0);
    if (bLine) {
      static const uint8_t kInk[4][3] = {{0, 0, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
      p[0] = kInk[q][0]; p[1] = kInk[q][1]; p[2] = kInk[q][2];
    }
  } else {
    TextPixel(ix, iy - ih * 8 / 10, iw, ih * 2 / 10, p);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool bHasNext = i + 1 < argc;
    if (a == "--kind" && bHasNext) {
      const std::string k = argv[++i];
      if (k == "demo") opt.eKind = Kind::kDemo;
      else if (k == "photo") opt.eKind = Kind::kPhoto;
      else if (k == "text") opt.eKind = Kind::kText;
      else if (k == "white") opt.eKind = Kind::kWhite;
      else if (k == "ramps") opt.eKind = Kind::kRamps;
      else if (k == "black") opt.eKind = Kind::kBlack;
      else return Usage();
    } else if (a == "--pages" && bHasNext) {
      opt.nPages = std::atoi(argv[++i]);
    } else if (a == "--seed" && bHasNext) {
      opt.nSeed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)) | 1u;
    } else if (a == "--size" && bHasNext) {
      if (std::sscanf(argv[++i], "%dx%d", &opt.nWidth, &opt.nHeight) != 2) return Usage();
    } else if (a == "--paper" && bHasNext) {
      opt.pszPaper = argv[++i];
    } else if (a == "--paperinf" && bHasNext) {
      opt.pszPaperInfo = argv[++i];
    } else if (a == "--dpi" && bHasNext) {
      opt.nDpi = std::atoi(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (opt.pszPaper != nullptr) {
    int w = 0, h = 0;
    if (opt.pszPaperInfo == nullptr || !PaperSize(opt.pszPaperInfo, opt.pszPaper, &w, &h)) {
      std::fprintf(stderr, "pagegen: paper %s not found\n", opt.pszPaper);
      return 1;
    }
    const int nDiv = opt.nDpi == 150 ? 4 : opt.nDpi == 300 ? 2 : 1;
    opt.nWidth = w / nDiv;
    opt.nHeight = h / nDiv;
  }
  if (opt.nWidth <= 0 || opt.nHeight <= 0 || opt.nPages < 1 || opt.nWidth > 20000 || opt.nHeight > 40000)
    return Usage();

  std::vector<uint8_t> line(static_cast<size_t>(opt.nWidth) * 3);
  for (int nPage = 0; nPage < opt.nPages; ++nPage) {
    Rng rng{opt.nSeed * 2654435761u + static_cast<uint32_t>(nPage) * 40503u + 1u};
    std::printf("P6\n%d %d\n255\n", opt.nWidth, opt.nHeight);
    for (int y = 0; y < opt.nHeight; ++y) {
      for (int x = 0; x < opt.nWidth; ++x) {
        uint8_t* p = &line[static_cast<size_t>(x) * 3];
        switch (opt.eKind) {
          case Kind::kDemo: DemoPixel(x, y, opt.nWidth, opt.nHeight, rng, p); break;
          case Kind::kPhoto: PhotoPixel(x, y, opt.nWidth, opt.nHeight, rng, p); break;
          case Kind::kText: TextPixel(x, y, opt.nWidth, opt.nHeight, p); break;
          case Kind::kWhite: p[0] = p[1] = p[2] = 255; break;
          case Kind::kBlack: p[0] = p[1] = p[2] = 0; break;
          case Kind::kRamps: RampPixel(x, y, opt.nWidth, opt.nHeight, p); break;
        }
      }
      if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
