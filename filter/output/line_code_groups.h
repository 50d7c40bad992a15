// The window coder shared by the vector forms of the line code (SSE2 and
// AVX2, line_code_sse2.cpp and line_code_avx2.cpp): each compiles it once
// for its processor.  Same records as CompressLineReference, byte for byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "filter/cpu/cpu_features.h"
#include "filter/output/line_code.h"

namespace line_code_groups {
// Each form keeps its own copy (internal linkage), as when it was one file.
namespace {

constexpr int kMaxZeros = 31;    // zero count of one group
constexpr int kMaxLiterals = 7;  // literal count of one group

// The coder reads the line through a mask of its zero bytes, 64 bytes at a
// time (bit i set: byte i of the window is zero), so a group costs a few
// bit operations whatever its length.
#if defined(__SSE2__)
[[gnu::always_inline]] inline uint64_t ZeroMask64(const uint8_t* p) {
  const __m128i vZero = _mm_setzero_si128();
  const auto Bits = [&](int k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vZero))));
  };
  return Bits(0) | (Bits(1) << 16) | (Bits(2) << 32) | (Bits(3) << 48);
}
#else
[[gnu::always_inline]] inline uint64_t ZeroMask64(const uint8_t* p) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint64_t nMask = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t w;
    std::memcpy(&w, p + 8 * k, sizeof w);
    // Top bit of each byte set exactly when the byte is zero, then the
    // eight top bits gathered into one byte (byte 0 into bit 0).
    const uint64_t nZeroTops = ~(((w & kLow7) + kLow7) | w) & ~kLow7;
    const uint64_t nBits = ((nZeroTops >> 7) * 0x0102040810204080ull) >> 56;
    if constexpr (std::endian::native == std::endian::little) {
      nMask |= nBits << (8 * k);
    } else {
      nMask |= static_cast<uint64_t>(BitReverse[static_cast<size_t>(nBits)]) << (8 * k);
    }
  }
  return nMask;
}
#endif

#if QV_AVX2_FORMS
// The window mask from two 32-byte compares, for the AVX2 coder.
__attribute__((target("avx2"))) inline uint64_t ZeroMask64Avx2(const uint8_t* p) {
  const __m256i vZero = _mm256_setzero_si256();
  const __m256i vLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i vHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto nLow = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(vLow, vZero)));
  const auto nHigh = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(vHigh, vZero)));
  return nLow | (static_cast<uint64_t>(nHigh) << 32);
}
#else
inline uint64_t ZeroMask64Avx2(const uint8_t* p) { return ZeroMask64(p); }
#endif

[[gnu::always_inline]] inline bool AllZero64(const uint8_t* p) {
#if defined(__SSE2__)
  const auto Load = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)); };
  const __m128i v = _mm_or_si128(_mm_or_si128(Load(0), Load(1)), _mm_or_si128(Load(2), Load(3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t aw[8];
  std::memcpy(aw, p, sizeof aw);
  return (aw[0] | aw[1] | aw[2] | aw[3] | aw[4] | aw[5] | aw[6] | aw[7]) == 0;
#endif
}

constexpr int kWindowBytes = 64;
// A group needs at most 30 zeros and 7 literals of look-ahead.
constexpr uint64_t kGroupLookAhead = kMaxZeros - 1 + kMaxLiterals;

uint64_t Load8(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void Store8(uint8_t* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// A group as one eight-byte word: its control byte and the seven bytes of
// the line from pLiterals on (those past its literal count are written
// over by the next group), so the output needs seven bytes of room beyond
// the code.
inline void StoreGroup(uint8_t* pOut, const uint8_t* pLiterals, uint64_t nControl) {
  if constexpr (std::endian::native == std::endian::little) {
    Store8(pOut, (Load8(pLiterals) << 8) | nControl);
  } else {
    pOut[0] = static_cast<uint8_t>(nControl);
    std::memcpy(pOut + 1, pLiterals, kMaxLiterals);
  }
}

// Codes the group at p whose zero count is below 31, from the mask of the
// bytes from p on; returns the bytes of the line it covers.
inline uint64_t CodeGroup(uint8_t** ppOut, const uint8_t* p, uint64_t nMask, uint64_t nZeros) {
  // Literals up to the next zero byte, at most seven.
  const auto nLiterals = static_cast<uint64_t>(std::countr_zero((nMask >> nZeros) | (uint64_t{1} << kMaxLiterals)));
  const uint64_t nControl = (nLiterals << 5) | nZeros;
  StoreGroup(*ppOut, p + nZeros, nControl);
  *ppOut += 1 + nLiterals;
  return nZeros + nLiterals;
}

// Codes the groups from p on (p at a group's start) while each zero run is
// at most 30 long and each literal run ends at a known zero byte no later
// than eight bytes before the end of the known bytes (so that a group's
// eight-byte load stays inside them, as CodeGroup's does: a window ends
// before the line does); returns the bytes of the line they cover, 0 when
// the first group is not such.  A literal run takes groups of seven, the
// first with the zeros before it, the last with what is left.  The runs'
// bounds come from two masks, of the literal runs' starts and of their
// ends, each run taking the lowest bit of both: a run ends only where a
// zero follows, so the k-th end is the k-th start's, and the groups do not
// wait on one another's lengths as a walk of the zero mask does.
inline uint64_t CodeShortGroups(uint8_t** ppOut, const uint8_t* p, uint64_t nMask, uint64_t nKnown) {
  const uint64_t nKnownBits = nKnown >= 64 ? ~uint64_t{0} : (uint64_t{1} << nKnown) - 1;
  const uint64_t nLit = ~nMask & nKnownBits;
  uint64_t nStarts = nLit & ~(nLit << 1);
  const uint64_t nLoadable = (uint64_t{1} << (nKnown - 7)) - 1;  // nKnown is 37 or more
  uint64_t nEnds = nLit & (nMask >> 1) & nLoadable;
  uint8_t* pOut = *ppOut;
  uint64_t nPos = 0;
  while (nEnds != 0) {
    const auto nStart = static_cast<uint64_t>(std::countr_zero(nStarts));
    const auto nEnd = static_cast<uint64_t>(std::countr_zero(nEnds));
    uint64_t nZeros = nStart - nPos;
    if (nZeros >= kMaxZeros) break;
    for (uint64_t g = nStart; g <= nEnd; g += kMaxLiterals) {
      const uint64_t nLiterals = nEnd + 1 - g < kMaxLiterals ? nEnd + 1 - g : kMaxLiterals;
      const uint64_t nControl = (nLiterals << 5) | nZeros;
      StoreGroup(pOut, p + g, nControl);
      pOut += 1 + nLiterals;
      nZeros = 0;
    }
    nPos = nEnd + 1;
    nStarts &= nStarts - 1;
    nEnds &= nEnds - 1;
  }
  *ppOut = pOut;
  return nPos;
}

// Codes groups from *pp on while each group's bytes are known from the
// window mask; the window is read at the group's start whenever fewer than
// a group's look-ahead of its bytes are left.  With bLast clear, windows
// are read only while one ends before the line does (so no group reaches
// the end and every store has room) and *pp is left at a group's start;
// with bLast set, the line lies at the start of a zero-filled area that
// holds a window beyond pEnd and is coded to its end.
[[gnu::always_inline]] inline uint8_t* CodeRuns(uint8_t* pOut, const uint8_t** pp, const uint8_t* pEnd, bool bLast,
                                                bool bAvx2) {
  const uint8_t* p = *pp;
  uint64_t nMask = 0;
  uint64_t nKnown = 0;  // bytes from p on that nMask describes
  for (;;) {
    if (nKnown < kGroupLookAhead) {
      if (bLast ? p >= pEnd : pEnd - p <= kWindowBytes) break;
      nMask = bAvx2 ? ZeroMask64Avx2(p) : ZeroMask64(p);
      nKnown = kWindowBytes;
    }
    uint64_t nUsed = 0;
    if ((nMask & 0x1FFFFF) == 0) {
      // A run of 21 or more non-zero bytes, the bulk of dark areas: groups
      // of seven literals, each stored whole.  Shorter runs (the mixed rows
      // of a drawing) take the group below, whose branch is then foreseen
      // more often.
      uint64_t nRun = static_cast<uint64_t>(std::countr_zero(nMask));
      if (nRun > nKnown) nRun = nKnown;
      const uint64_t nGroups = nRun / kMaxLiterals;
      for (uint64_t g = 0; g < nGroups; ++g) {
        StoreGroup(pOut + 8 * g, p + kMaxLiterals * g, kMaxLiterals << 5);
      }
      pOut += 8 * nGroups;
      nUsed = kMaxLiterals * nGroups;
    } else {
      // Bits past the known bytes are clear, so a zero run stops there.
      const auto nZeros = static_cast<uint64_t>(std::countr_zero(~nMask));
      if (bLast && nZeros >= static_cast<uint64_t>(pEnd - p)) {
        // Only zeros to the end of the line.
        for (ptrdiff_t n = pEnd - p; n > 0; n -= kMaxZeros) {
          *pOut++ = static_cast<uint8_t>(n < kMaxZeros ? n : kMaxZeros);
        }
        p = pEnd;
        break;
      }
      if (!bLast && nZeros == kWindowBytes) {
        // A window of zeros: the stretch goes on 64 bytes a step while a
        // step of zeros ends a window before the line does, and its groups
        // of 31 are stored eight control bytes a word; the zeros left over
        // start the next group.
        const uint8_t* q = p + kWindowBytes;
        while (pEnd - q > 2 * kWindowBytes && AllZero64(q)) q += kWindowBytes;
        const auto nGroups = static_cast<uint64_t>(q - p) / kMaxZeros;
        for (uint64_t i = 0; i < nGroups; i += 8) Store8(pOut + i, 0x1F1F1F1F1F1F1F1Full);
        pOut += nGroups;
        p += kMaxZeros * nGroups;
        nKnown = 0;
        continue;
      }
      if (nZeros >= kMaxZeros) {
        *pOut++ = static_cast<uint8_t>(kMaxZeros);
        nUsed = kMaxZeros;
      } else {
        nUsed = CodeShortGroups(&pOut, p, nMask, nKnown);
        if (nUsed > 0) {
          // The window is read again at the next group, so that the next
          // short groups are taken together as well.
          p += nUsed;
          nKnown = 0;
          continue;
        }
        nUsed = CodeGroup(&pOut, p, nMask, nZeros);
      }
    }
    p += nUsed;
    nMask >>= nUsed;
    nKnown -= nUsed;
  }
  *pp = p;
  return pOut;
}

// The same groups from the zero mask.  While more than a window of the line
// is left, a group's eight-byte store stays inside the code's bound; the
// last bytes are coded from a zero-padded copy into a local area.
[[gnu::always_inline]] inline int CodeLine(uint8_t* pDest, const uint8_t* pSource, int nLength, bool bAvx2) {
  if (pDest == nullptr || pSource == nullptr || nLength <= 0) return 0;
  const uint8_t* p = pSource;
  uint8_t* pOut = CodeRuns(pDest, &p, pSource + nLength, false, bAvx2);
  const auto nRest = static_cast<int>(pSource + nLength - p);
  if (nRest > 0) {
    alignas(16) uint8_t abRest[2 * kWindowBytes] = {};
    alignas(16) uint8_t abCode[2 * kWindowBytes];
    static_assert(MaxCodedBytes(kWindowBytes) + kMaxLiterals <= sizeof abCode);
    std::memcpy(abRest, p, static_cast<size_t>(nRest));
    const uint8_t* q = abRest;
    const auto nCode = static_cast<size_t>(CodeRuns(abCode, &q, abRest + nRest, true, bAvx2) - abCode);
    std::memcpy(pOut, abCode, nCode);
    pOut += nCode;
  }
  return static_cast<int>(pOut - pDest);
}

}  // namespace
}  // namespace line_code_groups
