// Small helpers that write printer command streams byte by byte, the way
// the printer's manual describes them, for the reader's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace streamtest {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& v, std::initializer_list<int> bytes) {
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
}
inline void PutZeros(Bytes& v, size_t n) { v.insert(v.end(), n, 0); }
inline void Put16(Bytes& v, int n) { Put(v, {n & 0xFF, (n >> 8) & 0xFF}); }

// mode 1 raster, 2 JPEG.
inline void JobHeader(Bytes& v, int nMode = 1) {
  PutZeros(v, 4096);
  Put(v, {0x1B, 0x7C, nMode, 0x00, 0x0B, 0x1B, 0x40});
}
inline void JobTrailer(Bytes& v) {
  Put(v, {0x1B, 0x40});
  PutZeros(v, 4096);
}

struct RasterMode {
  int r0, r1;    // "R" bytes
  int nInk;      // "I" byte
  int p0, p1;    // "P" 80 bytes
};
constexpr RasterMode k150Color{0x02, 0x00, 0x10, 0x00, 0x5D};   // single pass, B 94
constexpr RasterMode k150Mono{0x11, 0x00, 0x00, 0x00, 0x5D};
constexpr RasterMode k300Color{0x02, 0x01, 0x10, 0x01, 0x5D};   // two passes, B 93
constexpr RasterMode k2400Color{0x03, 0x04, 0x31, 0x01, 0x5D};  // sixteen passes, 2-bit dots

inline void PageSetup(Bytes& v) {
  Put(v, {'D', 0x00, 'N', 0x04, 0x00, 'N', 0x05, 0x01});
}
inline void PageTail(Bytes& v) {
  Put(v, {'T', 0x03, 's', 0x01, 'S'});
  for (int n : {120, 240, 60, 60}) Put16(v, n);
  Put(v, {'y', 0x00, 'Y', 0x00, 0x00, 'X', 0x00, 0x00});
}

inline void RasterPageHeader(Bytes& v, const RasterMode& m) {
  Put(v, {0x1B, 0x7C, 0x01, 0x00, 0x0B, 'R', m.r0, m.r1, 'I', m.nInk, 'M', 0x08});
  PageSetup(v);
  Put(v, {'P', 0x80, m.p0, m.p1});
  PageTail(v);
  PutZeros(v, 768);
}

inline void JpegPageHeader(Bytes& v, int nWidth, int nHeight, bool bColor) {
  Put(v, {0x1B, 0x7C, 0x02, 0x00, 0x0B, 'R', 0x02, 0x00, 'q', 0x00, 0x00, 'p'});
  Put16(v, nWidth);
  Put16(v, nHeight);
  Put(v, {'I', bColor ? '1' : '0'});
  PageSetup(v);
  Put(v, {'T', 0x03, 's', 0x01, 'S'});
  for (int n : {120, 240, 60, 60}) Put16(v, n);
  Put(v, {'h', 0x02, 'y', 0x00, 'Y', 0x00, 0x00, 'X', 0x00, 0x00});
}

inline void Feed(Bytes& v, int nUnits) {
  Put(v, {'F'});
  Put16(v, nUnits);
}

// Zero-run code of a plane line: groups of up to 31 zeros, then up to 7
// literals.
inline Bytes EncodeLine(std::span<const uint8_t> line) {
  Bytes code;
  size_t i = 0;
  while (i < line.size()) {
    int nZeros = 0;
    while (i < line.size() && line[i] == 0 && nZeros < 31) ++nZeros, ++i;
    size_t nLit = 0;
    while (i + nLit < line.size() && line[i + nLit] != 0 && nLit < 7) ++nLit;
    code.push_back(static_cast<uint8_t>((nLit << 5) | static_cast<size_t>(nZeros)));
    code.insert(code.end(), line.begin() + static_cast<std::ptrdiff_t>(i),
                line.begin() + static_cast<std::ptrdiff_t>(i + nLit));
    i += nLit;
  }
  return code;
}

// One slot entry: "Z" for an empty line, else a line record.
inline Bytes Slot(const Bytes& line) {
  if (line.empty()) return Bytes{'Z'};
  Bytes code = EncodeLine(line);
  Bytes entry{'G'};
  Put16(entry, static_cast<int>(code.size()));
  entry.insert(entry.end(), code.begin(), code.end());
  return entry;
}

// A raster block of nLines × nPerLine slots, all "Z" except the given
// (slot index, plane line) entries, which must come in slot order.
struct SlotLine {
  int nSlot;
  Bytes line;
};
inline void Block(Bytes& v, int nLines, int nPerLine, std::initializer_list<SlotLine> slots) {
  Put(v, {0x69, 0x76, 0x54, 0x32, 0x01});
  auto it = slots.begin();
  for (int s = 0; s < nLines * nPerLine; ++s) {
    if (it != slots.end() && it->nSlot == s) {
      const Bytes entry = Slot(it->line);
      v.insert(v.end(), entry.begin(), entry.end());
      ++it;
    } else {
      v.push_back('Z');
    }
  }
}

}  // namespace streamtest
