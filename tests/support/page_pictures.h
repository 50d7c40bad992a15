// Pages as pictures, for comparing a print with its document: a binary PPM
// as Ghostscript writes it, and the mean of each cell of c x c pixels (what
// the eye sees of a halftoned page).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvtest {

// Reads a binary PPM (P6, maximum 255); header fields may be separated by
// comment lines ("# ..." to the line end).
inline bool ReadPpm(const std::string& path, std::vector<uint8_t>* pRgb, int* pnW, int* pnH) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  auto field = [f]() {
    int c = std::fgetc(f);
    for (;;) {
      if (c == '#') {
        while (c != '\n' && c != EOF) c = std::fgetc(f);
      } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        c = std::fgetc(f);
      } else {
        break;
      }
    }
    std::string s;
    while (c != EOF && c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      s += static_cast<char>(c);
      c = std::fgetc(f);
    }
    return s;
  };
  const bool bMagic = field() == "P6";
  *pnW = std::atoi(field().c_str());
  *pnH = std::atoi(field().c_str());
  const bool bOk = bMagic && *pnW > 0 && *pnH > 0 && field() == "255";
  if (bOk) {
    pRgb->resize(static_cast<size_t>(*pnW) * static_cast<size_t>(*pnH) * 3);
    if (std::fread(pRgb->data(), 1, pRgb->size(), f) != pRgb->size()) pRgb->clear();
  }
  std::fclose(f);
  return bOk && !pRgb->empty();
}

// Mean of each cell of c x c pixels, three values a cell, rows of *pnCw cells.
inline std::vector<double> Blur(const uint8_t* pRgb, int w, int h, int c, int* pnCw, int* pnCh) {
  *pnCw = w / c;
  *pnCh = h / c;
  std::vector<double> out(static_cast<size_t>(*pnCw) * static_cast<size_t>(*pnCh) * 3, 0.0);
  for (int cy = 0; cy < *pnCh; ++cy)
    for (int cx = 0; cx < *pnCw; ++cx)
      for (int k = 0; k < 3; ++k) {
        double s = 0;
        for (int y = cy * c; y < (cy + 1) * c; ++y)
          for (int x = cx * c; x < (cx + 1) * c; ++x) s += pRgb[(static_cast<size_t>(y) * w + x) * 3 + k];
        out[(static_cast<size_t>(cy) * *pnCw + cx) * 3 + k] = s / (c * c);
      }
  return out;
}

// The grey of a blurred cell.
inline double CellGrey(const std::vector<double>& cells, int nCw, int cx, int cy) {
  const double* p = &cells[(static_cast<size_t>(cy) * nCw + cx) * 3];
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

}  // namespace qvtest
