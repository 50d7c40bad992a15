// The zero-run line code: every plane line that carries ink goes to the
// printer as one record of groups, each a control byte (zero count in the
// low five bits, literal count in the top three) and its literals.
#include "filter/output/line_code.h"

#include <bit>
#include <cstring>

#include "filter/output/band_output.h"

namespace {

constexpr std::array<uint8_t, 256> MakeBitReverse() {
  std::array<uint8_t, 256> ab{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if (v & (1u << b)) r |= 0x80u >> b;
    }
    ab[v] = static_cast<uint8_t>(r);
  }
  return ab;
}

constexpr std::array<uint8_t, 256> MakeDotPairReverse() {
  std::array<uint8_t, 256> ab{};
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned r = ((v & 0x03u) << 6) | ((v & 0x0Cu) << 2) | ((v & 0x30u) >> 2) | ((v & 0xC0u) >> 6);
    ab[v] = static_cast<uint8_t>(r);
  }
  return ab;
}

constexpr int kMaxZeros = 31;    // zero count of one group
constexpr int kMaxLiterals = 7;  // literal count of one group

// A record (header and worst-case code) fits the line-code buffer, and a
// mirrored line the mirror area.
static_assert(3 + MaxCodedBytes(kMaxLineBytes) <= kLineCodeBufBytes);
static_assert(kMaxLineBytes <= kMirrorAreaBytes);
static_assert(MaxCodedBytes(kMaxLineBytes) <= 0xFFFF);

// First non-zero byte at or after p, or end.  Eight bytes at a time: blank
// stretches are the bulk of most lines.
const uint8_t* SkipZeros(const uint8_t* p, const uint8_t* pEnd) {
  while (pEnd - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (w != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return p + (std::countr_zero(w) >> 3);
      } else {
        return p + (std::countl_zero(w) >> 3);
      }
    }
    p += 8;
  }
  while (p < pEnd && *p == 0) ++p;
  return p;
}

// Literals of the group starting at p (a non-zero byte): up to seven, ending
// before the first zero byte.
int CountLiterals(const uint8_t* p, const uint8_t* pEnd) {
  if constexpr (std::endian::native == std::endian::little) {
    if (pEnd - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      // The lowest flagged byte is the first zero byte (later flags may be
      // false, earlier ones never are).
      const uint64_t nZeroFlags = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
      const int nFirstZero = nZeroFlags == 0 ? 8 : std::countr_zero(nZeroFlags) >> 3;
      return nFirstZero < kMaxLiterals ? nFirstZero : kMaxLiterals;
    }
  }
  int n = 1;
  while (n < kMaxLiterals && p + n < pEnd && p[n] != 0) ++n;
  return n;
}

}  // namespace

constinit const std::array<uint8_t, 256> BitReverse = MakeBitReverse();
constinit const std::array<uint8_t, 256> DotPairReverse = MakeDotPairReverse();

// Zeros come first in a group and literals after; a literal run ends at the
// next zero byte or after seven bytes, and a zero run is cut every 31 bytes.
int CompressLine(uint8_t* pDest, const uint8_t* pSource, int nLength) {
  if (pDest == nullptr || pSource == nullptr || nLength <= 0) return 0;
  uint8_t* pOut = pDest;
  const uint8_t* p = pSource;
  const uint8_t* const pEnd = pSource + nLength;
  while (p < pEnd) {
    const uint8_t* const pRun = p;
    p = SkipZeros(p, pEnd);
    ptrdiff_t nZeros = p - pRun;
    while (nZeros >= kMaxZeros) {
      *pOut++ = static_cast<uint8_t>(kMaxZeros);
      nZeros -= kMaxZeros;
    }
    if (p == pEnd) {
      if (nZeros != 0) *pOut++ = static_cast<uint8_t>(nZeros);
      break;
    }
    const int nLiterals = CountLiterals(p, pEnd);
    *pOut++ = static_cast<uint8_t>((nLiterals << 5) | static_cast<int>(nZeros));
    std::memcpy(pOut, p, static_cast<size_t>(nLiterals));
    pOut += nLiterals;
    p += nLiterals;
  }
  return static_cast<int>(pOut - pDest);
}

void MirrorLine(BandEmitState* pState, const uint8_t* pSource, int nLength) {
  if (nLength <= 0) return;
  if (nLength > kMirrorAreaBytes) nLength = kMirrorAreaBytes;
  const std::array<uint8_t, 256>& abTable = (pState->wMode & 0x2000) ? DotPairReverse : BitReverse;
  uint8_t* pOut = pState->abMirror;
  for (int i = 0; i < nLength; ++i) pOut[i] = abTable[pSource[nLength - 1 - i]];
}

int EncodeLine(PlaneBuffer* pBuffer, const uint8_t* pLine, int nLength, BandEmitState* pState) {
  if (nLength < 0 || nLength > kMaxLineBytes || pState->pCodeBuf == nullptr) {
    pState->bBadInput = true;
    return 0;
  }
  const uint8_t* pSource = pLine;
  if (pState->bMirror) {
    MirrorLine(pState, pLine, nLength);
    pSource = pState->abMirror;
  }
  uint8_t* const pRecord = pState->pCodeBuf;
  const int nCoded = CompressLine(pRecord + 3, pSource, nLength);
  pRecord[0] = kRecordStart;
  pRecord[1] = static_cast<uint8_t>(nCoded & 0xFF);
  pRecord[2] = static_cast<uint8_t>((nCoded >> 8) & 0xFF);
  if (!AppendBytes(pBuffer, pRecord, static_cast<size_t>(3 + nCoded))) {
    NotePlaneBufferOverflow(pState);
    return 0;
  }
  return 1;
}
