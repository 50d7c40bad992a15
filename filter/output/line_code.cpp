// The zero-run line code: every plane line that carries ink goes to the
// printer as one record of groups, each a control byte (zero count in the
// low five bits, literal count in the top three) and its literals.  The
// plain routines are here; the vector forms are in line_code_sse2.cpp and
// line_code_avx2.cpp, chosen once through the processor's features.
#include "filter/output/line_code.h"

#include <cstring>

#include "filter/cpu/cpu_features.h"
#include "filter/device/mode_word.h"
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

LineCodeForms PickForms() {
  const CpuFeatures& cpu = RoutineFeatures();
  LineCodeForms forms{CompressLineReference, nullptr};
  if (cpu.bSse2) forms = {CompressLineSse2, MirrorLineSse2};
#if QV_AVX2_FORMS
  if (cpu.bAvx2 && cpu.bBmi2) forms.pfnCompress = CompressLineAvx2;
#endif
  return forms;
}

}  // namespace

constinit const std::array<uint8_t, 256> BitReverse = MakeBitReverse();
constinit const std::array<uint8_t, 256> DotPairReverse = MakeDotPairReverse();

const LineCodeForms& LineCodeRoutines() {
  static const LineCodeForms forms = PickForms();
  return forms;
}

// Zeros come first in a group and literals after; a literal run ends at the
// next zero byte or after seven bytes, and a zero run is cut every 31 bytes.
// The plain form walks the line byte by byte as the rule is stated.
int CompressLineReference(uint8_t* pDest, const uint8_t* pSource, int nLength) {
  if (pDest == nullptr || pSource == nullptr || nLength <= 0) return 0;
  uint8_t* pOut = pDest;
  int nZeros = 0;
  int nLiterals = 0;
  bool bClose = false;
  for (int j = 0; j < nLength; ++j) {
    if (pSource[j] != 0) {
      ++nLiterals;
      if (j < nLength - 1 && pSource[j + 1] == 0) bClose = true;
    } else {
      ++nZeros;
    }
    if (bClose || nZeros > kMaxZeros - 1 || nLiterals > kMaxLiterals - 1 || j == nLength - 1) {
      *pOut++ = static_cast<uint8_t>((nLiterals << 5) | nZeros);
      for (int k = j + 1 - nLiterals; k <= j; ++k) *pOut++ = pSource[k];
      nZeros = 0;
      nLiterals = 0;
      bClose = false;
    }
  }
  return static_cast<int>(pOut - pDest);
}

int CompressLine(uint8_t* pDest, const uint8_t* pSource, int nLength) {
  return LineCodeRoutines().pfnCompress(pDest, pSource, nLength);
}

void MirrorLine(BandEmitState* pState, const uint8_t* pSource, int nLength) {
  if (nLength <= 0) return;
  if (nLength > kMirrorAreaBytes) nLength = kMirrorAreaBytes;
  const bool bDotPairs = IsTwoBitsPerDot(pState->wMode);
  const std::array<uint8_t, 256>& abTable = bDotPairs ? DotPairReverse : BitReverse;
  uint8_t* pOut = pState->abMirror;
  const LineMirrorFn pfnMirror = LineCodeRoutines().pfnMirror;
  int i = pfnMirror != nullptr ? pfnMirror(pOut, pSource, nLength, bDotPairs) : 0;
  for (; i < nLength; ++i) pOut[i] = abTable[pSource[nLength - 1 - i]];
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
  // The record is built in place when the plane buffer has room for the
  // longest code, else in the line-code buffer, whose copy is then refused
  // only if this code does not fit either.
  const auto nWorst = static_cast<size_t>(3 + MaxCodedBytes(nLength));
  const bool bInPlace = pBuffer->pWrite != nullptr && pBuffer->pEnd != nullptr &&
                        static_cast<size_t>(pBuffer->pEnd - pBuffer->pWrite) >= nWorst;
  uint8_t* const pRecord = bInPlace ? pBuffer->pWrite : pState->pCodeBuf;
  const int nCoded = CompressLine(pRecord + 3, pSource, nLength);
  pRecord[0] = kRecordStart;
  pRecord[1] = static_cast<uint8_t>(nCoded & 0xFF);
  pRecord[2] = static_cast<uint8_t>((nCoded >> 8) & 0xFF);
  if (bInPlace) {
    pBuffer->pWrite += 3 + nCoded;
    return 1;
  }
  if (!AppendBytes(pBuffer, pRecord, static_cast<size_t>(3 + nCoded))) {
    NotePlaneBufferOverflow(pState);
    return 0;
  }
  return 1;
}
