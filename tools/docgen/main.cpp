// docgen: writes a multi-page PostScript document to standard output, the
// kind of document people print: a page of typeset text, a page of line art
// with colour gradients, and a photograph-like picture.  The printing tests
// and the benchmarks turn it into PDF (or render it) with Ghostscript, so
// the repository needs no outside sample files.
//
//   docgen [--paper a4|letter] [--pages text,art,photo]
//
// The output is deterministic: the same options give the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Paper {
  const char* pszName;
  int nWidth;  // points
  int nHeight;
};

constexpr Paper kPapers[] = {{"a4", 595, 842}, {"letter", 612, 792}};

int Usage() {
  std::fprintf(stderr, "usage: docgen [--paper a4|letter] [--pages text,art,photo]\n");
  return 2;
}

// Small deterministic generator (xorshift), so every run draws the same.
struct Rng {
  uint32_t n = 2463534242u;
  uint32_t Next() {
    n ^= n << 13;
    n ^= n >> 17;
    n ^= n << 5;
    return n;
  }
  double Unit() { return (Next() >> 8) / 16777216.0; }
};

constexpr const char* kWords[] = {
    "printer", "paper",  "colour", "ink",    "page",   "the",    "of",     "and",    "a",      "to",
    "resolution", "glossy", "halftone", "dots", "passes", "with", "on", "every", "line", "is",
    "driver", "quality", "light", "density", "black", "cyan", "magenta", "yellow", "sheet", "in",
    "margin", "photo", "text", "for", "each", "head", "nozzle", "feed", "tray", "output"};

void TextPage(const Paper& p, Rng& rng) {
  const int nLeft = 64, nRight = p.nWidth - 64;
  std::printf("/Helvetica-Bold findfont 22 scalefont setfont\n"
              "%d %d moveto (Printing on inkjet paper) show\n",
              nLeft, p.nHeight - 90);
  std::printf("/Helvetica findfont 11 scalefont setfont\n"
              "%d %d moveto (A test document: text, rules, a table and a caption) show\n",
              nLeft, p.nHeight - 112);
  std::printf("0.5 setlinewidth %d %d moveto %d %d lineto stroke\n", nLeft, p.nHeight - 122, nRight,
              p.nHeight - 122);
  std::printf("/Times-Roman findfont 10.5 scalefont setfont\n");
  // Paragraphs of words set line by line; the line ends where the next word
  // would pass the right margin (widths estimated at half the font size a
  // letter, which keeps Times well inside the margin).
  int y = p.nHeight - 146;
  for (int nPara = 0; nPara < 6; ++nPara) {
    const int nLines = 5 + static_cast<int>(rng.Next() % 5);
    for (int l = 0; l < nLines; ++l) {
      std::string line;
      const int nMax = (nRight - nLeft) * 2 / 11 - (l == nLines - 1 ? 20 : 0);
      while (true) {
        const char* pszWord = kWords[rng.Next() % (sizeof kWords / sizeof kWords[0])];
        if (static_cast<int>(line.size() + std::strlen(pszWord)) + 1 > nMax) break;
        if (!line.empty()) line += ' ';
        line += pszWord;
      }
      std::printf("%d %d moveto (%s) show\n", nLeft + (l == 0 ? 14 : 0), y, line.c_str());
      y -= 13;
    }
    y -= 9;
  }
  // A small table with ruled cells and right-aligned numbers.
  const int nTop = y - 8, nRowH = 16, nCols = 4, nColW = (nRight - nLeft) / nCols;
  std::printf("/Helvetica findfont 9 scalefont setfont 0.4 setlinewidth\n");
  for (int r = 0; r <= 6; ++r) {
    std::printf("%d %d moveto %d %d lineto stroke\n", nLeft, nTop - r * nRowH, nRight, nTop - r * nRowH);
  }
  for (int c = 0; c <= nCols; ++c) {
    std::printf("%d %d moveto %d %d lineto stroke\n", nLeft + c * nColW, nTop, nLeft + c * nColW,
                nTop - 6 * nRowH);
  }
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < nCols; ++c) {
      std::printf("%d %d moveto (%u.%02u) show\n", nLeft + c * nColW + 6, nTop - r * nRowH - 12,
                  rng.Next() % 1000, rng.Next() % 100);
    }
  }
  std::printf("/Times-Italic findfont 9 scalefont setfont %d %d moveto "
              "(Table 1. Ink used per page, in millilitres, by paper kind.) show\n",
              nLeft, nTop - 6 * nRowH - 14);
}

void ArtPage(const Paper& p, Rng& rng) {
  const double cx = p.nWidth / 2.0, cy = p.nHeight * 0.62;
  // Gradient bars along the bottom: the primaries and grey, axial shadings.
  const char* kFrom[] = {"1 1 1", "1 1 1", "1 1 1", "1 1 1"};
  const char* kTo[] = {"0 0.6 0.9", "0.9 0.1 0.5", "1 0.85 0", "0 0 0"};
  for (int i = 0; i < 4; ++i) {
    const int y0 = 60 + i * 40;
    std::printf("gsave newpath 60 %d moveto %d %d lineto %d %d lineto 60 %d lineto closepath clip\n"
                "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 0 %d 0]\n"
                "   /Function << /FunctionType 2 /Domain [0 1] /C0 [%s] /C1 [%s] /N 1 >> >> shfill grestore\n",
                y0, p.nWidth - 60, y0, p.nWidth - 60, y0 + 30, y0 + 30, p.nWidth - 60, kFrom[i], kTo[i]);
  }
  // A colour wheel of wedges, then a radial shading in its middle.
  for (int i = 0; i < 36; ++i) {
    const double h = i / 36.0;
    std::printf("%.3f 1 1 sethsbcolor newpath %.1f %.1f moveto %.1f %.1f 150 %.1f %.1f arc closepath fill\n", h, cx,
                cy, cx, cy, i * 10.0, i * 10.0 + 10.0);
  }
  std::printf("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [%.1f %.1f 0 %.1f %.1f 60]\n"
              "   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.2 0.2] /N 1 >> >> shfill\n",
              cx, cy, cx, cy);
  // Filled and outlined curved shapes over the whole page, like a drawing
  // made of many paths.
  for (int i = 0; i < 420; ++i) {
    const double x = 40 + rng.Unit() * (p.nWidth - 80), y = 240 + rng.Unit() * (p.nHeight - 300);
    const double s = 6 + rng.Unit() * 26;
    std::printf("%.2f %.2f %.2f setrgbcolor newpath %.1f %.1f moveto %.1f %.1f %.1f %.1f %.1f %.1f curveto "
                "%.1f %.1f %.1f %.1f %.1f %.1f curveto closepath gsave fill grestore 0 setgray 0.3 setlinewidth stroke\n",
                rng.Unit(), rng.Unit(), rng.Unit(), x, y, x + s, y + s * rng.Unit(), x + s * 1.5, y - s,
                x + s * 0.7, y - s * 1.3, x - s * 0.4, y - s * rng.Unit(), x - s, y + s * 0.5, x, y);
  }
  // Hairlines of several widths, fanned out from a corner.
  for (int i = 0; i < 60; ++i) {
    const double a = i * 1.5 * M_PI / 180.0;
    std::printf("0 setgray %.2f setlinewidth newpath 60 240 moveto %.1f %.1f lineto stroke\n", 0.1 + (i % 5) * 0.2,
                60 + 220 * std::cos(a), 240 + 220 * std::sin(a));
  }
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// A photograph-like landscape: sky gradient, sun, hills, a lake with
// reflections, and grain over everything.
void PhotoPage(const Paper& p, Rng& rng) {
  const int w = 480, h = 360;
  const double dScale = (p.nWidth - 80.0) / w;
  std::printf("gsave 40 %.1f translate %.1f %.1f scale\n", p.nHeight - 80 - h * dScale, w * dScale, h * dScale);
  std::printf("%d %d 8 [%d 0 0 -%d 0 %d] currentfile /ASCIIHexDecode filter false 3 colorimage\n", w, h, w, h, h);
  std::string row;
  for (int y = 0; y < h; ++y) {
    row.clear();
    const double v = static_cast<double>(y) / h;
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w;
      double r = 110 + 120 * v, g = 150 + 80 * v, b = 235 - 20 * v;  // sky
      const double dSun = std::hypot(u - 0.72, (v - 0.22) * 0.75);
      if (dSun < 0.2) {
        const double k = std::exp(-dSun * dSun * 90.0);
        r += (255 - r) * k;
        g += (235 - g) * k;
        b += (180 - b) * k;
      }
      const double dHill = 0.48 + 0.07 * std::sin(u * 9.0) + 0.04 * std::sin(u * 23.0 + 1.0);
      if (v > dHill) {
        const double t = (v - dHill) * 6;
        r = 50 + 40 * std::sin(u * 40 + v * 30) - 20 * t;
        g = 110 + 50 * std::cos(u * 17 - v * 11) - 15 * t;
        b = 40 + 20 * std::sin(u * 70);
      }
      if (v > 0.72) {  // lake: darker, bluer, with ripples
        const double k = 0.5 + 0.5 * std::sin(v * 220 + std::sin(u * 30) * 3);
        r = r * 0.4 + 30 * k;
        g = g * 0.5 + 60 * k;
        b = 120 + 70 * k;
      }
      const int grain = static_cast<int>(rng.Next() % 13) - 6;
      char sz[8];
      std::snprintf(sz, sizeof sz, "%02x%02x%02x", Clamp(r + grain), Clamp(g + grain), Clamp(b + grain));
      row += sz;
      if (x % 16 == 15) row += '\n';
    }
    std::fputs(row.c_str(), stdout);
  }
  std::printf(">\ngrestore\n");
  std::printf("/Helvetica findfont 10 scalefont setfont 40 %.1f moveto (Evening by the lake) show\n",
              p.nHeight - 96 - h * dScale);
}

}  // namespace

int main(int argc, char** argv) {
  const Paper* pPaper = &kPapers[0];
  std::string pages = "text,art,photo";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--paper") == 0 && i + 1 < argc) {
      pPaper = nullptr;
      for (const Paper& p : kPapers) {
        if (std::strcmp(p.pszName, argv[i + 1]) == 0) pPaper = &p;
      }
      if (pPaper == nullptr) return Usage();
      ++i;
    } else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
      pages = argv[++i];
    } else {
      return Usage();
    }
  }
  std::vector<std::string> list;
  for (size_t a = 0; a <= pages.size();) {
    const size_t b = pages.find(',', a);
    list.push_back(pages.substr(a, b == std::string::npos ? std::string::npos : b - a));
    a = b == std::string::npos ? pages.size() + 1 : b + 1;
  }
  for (const std::string& s : list) {
    if (s != "text" && s != "art" && s != "photo") return Usage();
  }
  std::printf("%%!PS-Adobe-3.0\n%%%%Creator: docgen\n%%%%Pages: %zu\n%%%%BoundingBox: 0 0 %d %d\n"
              "%%%%LanguageLevel: 3\n%%%%EndComments\n",
              list.size(), pPaper->nWidth, pPaper->nHeight);
  Rng rng;
  for (size_t i = 0; i < list.size(); ++i) {
    std::printf("%%%%Page: %zu %zu\n<< /PageSize [%d %d] >> setpagedevice\n", i + 1, i + 1, pPaper->nWidth,
                pPaper->nHeight);
    if (list[i] == "text") TextPage(*pPaper, rng);
    if (list[i] == "art") ArtPage(*pPaper, rng);
    if (list[i] == "photo") PhotoPage(*pPaper, rng);
    std::printf("showpage\n");
  }
  std::printf("%%%%EOF\n");
  return std::ferror(stdout) ? 1 : 0;
}
