// The run finders' walks, shared by their SSE2 and AVX2 forms
// (line_runs_sse2.cpp, line_runs_avx2.cpp): each form compiles them with
// its own primitives.  The SSE2 primitives are the baseline both build on.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filter/halftone/line_runs.h"

namespace line_runs_walk {
// Each form keeps its own copy (internal linkage), as when it was one file.
namespace {

// The white mask: a clear word, one bit per pixel (pixel x is bit x % 64 of
// word 1 + x / 64), then a clear word and two all-set words, so that the
// scans below stop without counting words.
constexpr int32_t kMaskWords = (kRunMaxDots + 63) / 64 + 4;
constexpr int32_t kWordBytes = 3 * 64;  // the pixels of one word of the mask

constexpr uint64_t kLowBitOfEachByte = 0x0101010101010101u;
constexpr uint64_t kLowBitOfEachPixel = 0x249249249249u;  // bits 0, 3, .. 45

// Bits of the bytes all of whose eight bits are set, on the byte's low bit.
inline uint64_t WholeBytes(uint64_t v) {
  v &= v >> 1;
  v &= v >> 2;
  v &= v >> 4;
  return v & kLowBitOfEachByte;
}

// Sixteen pixels' bits from the mask of their 48 bytes equal to 255: a
// pixel's three bits are folded onto its first, then the first bits are
// packed together.
inline uint32_t PackPixelBits(uint64_t m) {
  uint64_t t = m & (m >> 1) & (m >> 2) & kLowBitOfEachPixel;
  t = (t | t >> 2) & 0x0C30C30C30C3u;
  t = (t | t >> 4) & 0x00F00F00F00Fu;
  t = (t | t >> 8) & 0x0000FF0000FFu;
  return static_cast<uint32_t>((t | t >> 16) & 0xFFFFu);
}

inline uint64_t WhiteBits16Sse2(const uint8_t* p) {
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const uint64_t m =
      static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v), ones))) |
      static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 1), ones)))
          << 16 |
      static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 2), ones)))
          << 32;
  return PackPixelBits(m);
}

// One word of the mask from the 64 pixels at p.
inline uint64_t WhiteWordSse2(const uint8_t* p) {
  return WhiteBits16Sse2(p) | WhiteBits16Sse2(p + 48) << 16 | WhiteBits16Sse2(p + 96) << 32 |
         WhiteBits16Sse2(p + 144) << 48;
}

using WhiteWordFn = uint64_t (*)(const uint8_t*);

// The 64 bits of the mask from byte nByte on.
inline uint64_t MaskWindow(const uint8_t* pMask, int32_t nByte) {
  uint64_t v;
  std::memcpy(&v, pMask + nByte, sizeof v);
  return v;
}

// The top bit of the lowest byte of v all of whose bits are set, and bits
// above it that mean nothing: the lowest byte of ~v that is zero, found by
// the borrow of a subtraction.
inline uint64_t LowestWholeByte(uint64_t v) {
  return (~v - kLowBitOfEachByte) & v & (kLowBitOfEachByte << 7);
}

// The runs from the mask; see the file's notes.  Bit and byte positions
// here count from the start of the clear first word.
__attribute__((always_inline)) inline int32_t RunsFromMask(const uint64_t* pWhite, int32_t nPixels,
                                                           int32_t* pRuns) {
  const uint8_t* pMask = reinterpret_cast<const uint8_t*>(pWhite);
  const int32_t nEnd = nPixels + 64;
  int32_t nRuns = 0;
  // The search for the next whole block starts at the block that holds the
  // last run's end, which is not whole.
  int32_t o = 8;
  for (;;) {
    uint64_t a = LowestWholeByte(MaskWindow(pMask, o));
    while (a == 0) {
      o += 8;
      a = LowestWholeByte(MaskWindow(pMask, o));
    }
    const int32_t nBlock = o + (std::countr_zero(a) >> 3);  // byte of the whole block
    if (8 * nBlock >= nEnd) break;  // the all-set words past the line
    const int32_t nStart = 8 * nBlock - std::countl_one(MaskWindow(pMask, nBlock - 8));
    int32_t oe = nBlock + 1;
    uint64_t z = ~MaskWindow(pMask, oe);
    while (z == 0) {
      oe += 8;
      z = ~MaskWindow(pMask, oe);
    }
    const int32_t e = 8 * oe + std::countr_zero(z);
    pRuns[2 * nRuns] = nStart - 64;
    pRuns[2 * nRuns + 1] = e - 64;
    ++nRuns;
    o = e >> 3;
  }
  return nRuns;
}

__attribute__((always_inline)) inline int32_t FindWhiteRunsWith(const uint8_t* pRgb,
                                                                int32_t nPixels, int32_t* pRuns,
                                                                WhiteWordFn pfnWord) {
  if (nPixels <= 0 || nPixels > kRunMaxDots) return 0;
  uint64_t aWhite[kMaskWords];
  aWhite[0] = 0;
  // A word is made from the line where the line goes on two bytes past its
  // pixels; the last pixels (1 to 64) from a copy padded with black.
  const int32_t nDirect = (3 * nPixels - 2) / kWordBytes;
  for (int32_t w = 0; w < nDirect; ++w)
    aWhite[1 + w] = pfnWord(pRgb + static_cast<ptrdiff_t>(kWordBytes) * w);
  alignas(32) uint8_t abTail[kWordBytes + 2] = {};
  std::memcpy(abTail, pRgb + static_cast<ptrdiff_t>(kWordBytes) * nDirect,
              3 * static_cast<size_t>(nPixels - 64 * nDirect));
  aWhite[1 + nDirect] = pfnWord(abTail);
  const int32_t nWords = nDirect + 1;
  aWhite[1 + nWords] = 0;
  aWhite[2 + nWords] = ~uint64_t{0};
  aWhite[3 + nWords] = ~uint64_t{0};
  return RunsFromMask(aWhite, nPixels, pRuns);
}

// Runs of one record.  A record is sixteen bytes, eight lanes.
inline const __m128i* RecordAt(const int16_t* pRecords, int32_t x) {
  return reinterpret_cast<const __m128i*>(pRecords + 8 * static_cast<ptrdiff_t>(x));
}

inline bool SameRecord(const int16_t* pRecords, int32_t x, int32_t y) {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(RecordAt(pRecords, x)),
                                           _mm_load_si128(RecordAt(pRecords, y)))) == 0xFFFF;
}

// Gathers bit 0 of each byte into one byte.
inline uint32_t GatherByteBits(uint64_t t) {
  return static_cast<uint32_t>(((t & kLowBitOfEachByte) * 0x0102040810204080u) >> 56);
}

// Bit i set when record i of the eight at p equals the record at pRef.
inline uint32_t EqualMask8Sse2(const int16_t* p, const int16_t* pRef) {
  const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(pRef));
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  uint64_t m = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i c = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_load_si128(v + 2 * i), r),
                                      _mm_cmpeq_epi16(_mm_load_si128(v + 2 * i + 1), r));
    m |= static_cast<uint64_t>(_mm_movemask_epi8(c)) << (16 * i);
  }
  return GatherByteBits(WholeBytes(m));
}

// Whether the eight records at p are all equal.
inline bool Block8EqualSse2(const int16_t* p) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i r = _mm_load_si128(v);
  __m128i c = _mm_cmpeq_epi16(_mm_load_si128(v + 1), r);
  for (int i = 2; i < 8; ++i) c = _mm_and_si128(c, _mm_cmpeq_epi16(_mm_load_si128(v + i), r));
  return _mm_movemask_epi8(c) == 0xFFFF;
}

struct RecordOps {
  uint32_t (*pfnEqualMask8)(const int16_t*, const int16_t*);
  bool (*pfnBlock8Equal)(const int16_t*);
};

// First pixel of the run of the record at b, no earlier than nGapStart,
// when at most seven records before b can be the same.
__attribute__((always_inline)) inline int32_t RunStart(const int16_t* pRecords, int32_t b,
                                                       int32_t nGapStart, const RecordOps& ops) {
  if (b >= 8) {
    const uint32_t m = ops.pfnEqualMask8(pRecords + 8 * static_cast<ptrdiff_t>(b - 8),
                                         pRecords + 8 * static_cast<ptrdiff_t>(b));
    return std::max(nGapStart, b - std::countl_one(static_cast<uint8_t>(m)));
  }
  int32_t s = b;
  while (s > nGapStart && SameRecord(pRecords, s - 1, b)) --s;
  return s;
}

// End of the run of the record at b, which goes on at least to x, no later
// than nGapEnd.
__attribute__((always_inline)) inline int32_t RunEnd(const int16_t* pRecords, int32_t nPixels,
                                                     int32_t b, int32_t x, int32_t nGapEnd,
                                                     const RecordOps& ops) {
  const int16_t* pRef = pRecords + 8 * static_cast<ptrdiff_t>(b);
  while (x + 8 <= nPixels) {
    const uint32_t m = ops.pfnEqualMask8(pRecords + 8 * static_cast<ptrdiff_t>(x), pRef);
    if (m != 0xFF || x + 8 >= nGapEnd) return std::min(nGapEnd, x + std::countr_one(m));
    x += 8;
  }
  while (x < nGapEnd && SameRecord(pRecords, x, b)) ++x;
  return x;
}

// The runs of one record of nMin (15 or more) in the gap from nGapStart to
// nGapEnd between white runs, added to pOne.
__attribute__((always_inline)) inline int32_t GapRuns(const int16_t* pRecords, int32_t nPixels,
                                                      int32_t nGapStart, int32_t nGapEnd,
                                                      int32_t nMin, const RecordOps& ops,
                                                      int32_t* pOne, int32_t nOne) {
  nGapStart = std::max(nGapStart, 0);
  nGapEnd = std::min(nGapEnd, nPixels);
  if (nGapEnd - nGapStart < nMin) return nOne;
  // The gap's whole blocks of eight, 64 at a time: a mask of those whose
  // records are all equal, then the run of each that no run before took.
  int32_t k = (nGapStart + 7) >> 3;
  const int32_t kEnd = nGapEnd >> 3;
  while (k < kEnd) {
    const int32_t n = std::min(kEnd - k, 64);
    uint64_t m = 0;
    for (int32_t j = 0; j < n; ++j)
      m |= static_cast<uint64_t>(ops.pfnBlock8Equal(pRecords + 64 * static_cast<ptrdiff_t>(k + j)))
           << j;
    int32_t kNext = k + n;
    while (m != 0) {
      const int32_t b = (k + std::countr_zero(m)) << 3;
      const int32_t s = RunStart(pRecords, b, nGapStart, ops);
      // The whole blocks that follow with all their records equal go on
      // the run when their first does: one record of each is compared.
      int32_t x = b + 8;
      for (int32_t j = (x >> 3) - k; j < n && ((m >> j) & 1) != 0 && SameRecord(pRecords, x, b); ++j)
        x += 8;
      const int32_t e = RunEnd(pRecords, nPixels, b, x, nGapEnd, ops);
      if (e - s >= nMin && nOne < kMaxOneRuns) {
        pOne[2 * nOne] = s;
        pOne[2 * nOne + 1] = e;
        ++nOne;
      }
      // Blocks that start before the run's end are taken.
      const int32_t nTaken = ((e + 7) >> 3) - k;
      if (nTaken >= n) {
        kNext = k + nTaken;
        break;
      }
      m &= ~uint64_t{0} << nTaken;
    }
    k = kNext;
  }
  return nOne;
}

// Short runs (the lines of modes that make several dots a pixel): the gaps
// are short too, and walking them record by record costs less than the
// blocks.
inline int32_t WalkRuns(const int16_t* pRecords, int32_t nPixels, int32_t nMin,
                        const int32_t* pWhite, int32_t nWhite, int32_t* pOne) {
  int32_t nOne = 0;
  int32_t x = 0;
  for (int32_t r = 0; r <= nWhite; ++r) {
    const int32_t nGapEnd = r < nWhite ? std::min(pWhite[2 * r], nPixels) : nPixels;
    while (x < nGapEnd) {
      int32_t j = x + 1;
      while (j < nGapEnd && SameRecord(pRecords, j, x)) ++j;
      if (j - x >= nMin && nOne < kMaxOneRuns) {
        pOne[2 * nOne] = x;
        pOne[2 * nOne + 1] = j;
        ++nOne;
      }
      x = j;
    }
    if (r < nWhite) x = std::max(x, pWhite[2 * r + 1]);
  }
  return nOne;
}

__attribute__((always_inline)) inline int32_t FindOneRecordRunsWith(
    const int16_t* pRecords, int32_t nPixels, int32_t nMinPixels, const int32_t* pWhite,
    int32_t nWhite, int32_t* pOne, const RecordOps& ops) {
  if (nPixels <= 0) return 0;
  const int32_t nMin = std::max(nMinPixels, 1);
  // A run of fifteen or more holds a whole aligned block of eight, and fewer
  // than eight of its records come before its first whole block.
  if (nMin < 15) return WalkRuns(pRecords, nPixels, nMin, pWhite, nWhite, pOne);
  int32_t nOne = 0;
  int32_t x = 0;  // end of the last white run
  for (int32_t r = 0; r < nWhite; ++r) {
    const int32_t nGapEnd = pWhite[2 * r];
    if (nGapEnd - x >= nMin) nOne = GapRuns(pRecords, nPixels, x, nGapEnd, nMin, ops, pOne, nOne);
    x = pWhite[2 * r + 1];
  }
  return GapRuns(pRecords, nPixels, x, nPixels, nMin, ops, pOne, nOne);
}

}  // namespace
}  // namespace line_runs_walk
