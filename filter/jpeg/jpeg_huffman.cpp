#include "filter/jpeg/jpeg_huffman.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "filter/jpeg/jpeg_fdct.h"
#include "filter/jpeg/jpeg_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool JpegBuildHuffCodes(const uint8_t* pbBits, const uint8_t* pbValues, int32_t nTableSize,
                        JpegHuffCode* pCodes) {
  for (int32_t i = 0; i < nTableSize; ++i) pCodes[i] = JpegHuffCode{0, 0};
  uint32_t dwCode = 0;
  int32_t k = 0;
  for (int32_t nLength = 1; nLength <= 16; ++nLength) {
    for (int32_t i = 0; i < pbBits[nLength - 1]; ++i, ++k, ++dwCode) {
      // Codes of one length stay below the all-ones code of that length.
      if (dwCode >= (1u << nLength) - 1u) return false;
      if (pbValues[k] >= nTableSize) return false;
      pCodes[pbValues[k]] = JpegHuffCode{static_cast<uint16_t>(dwCode), static_cast<uint8_t>(nLength)};
    }
    dwCode <<= 1;
  }
  return true;
}

namespace {

const JpegVectorKernels& kVector = JpegKernels();

}  // namespace

void JpegPrepareQuantTable(JpegQuantTable* pTable) {
  for (int k = 0; k < 64; ++k) {
    const uint32_t nEntry = pTable->abValue[k] == 0 ? 1u : pTable->abValue[k];
    const size_t nNatural = kJpegZigzagToNatural[static_cast<size_t>(k)];
    pTable->aqwRecip[k] = ((uint64_t{1} << 32) / nEntry) + 1u;
    pTable->asNaturalEntry[nNatural] = static_cast<int16_t>(nEntry);
    // With m = floor(2^s / d) + 1 = (2^s + e) / d, 0 < e <= d, the product
    // x m / 2^s exceeds x / d by x e / (d 2^s), which stays below 1 / d (so
    // the floor is unchanged) while x e < 2^s: s >= 12 + floor(log2 d)
    // covers every x < 2^11.  s <= 15 + floor(log2 d) keeps m within 16
    // bits, and 14 <= s <= 19 lets 2^(19 - s) <= 32 scale x first.
    const int32_t nLog = static_cast<int32_t>(std::bit_width(nEntry)) - 1;
    const int32_t nShift = std::clamp(12 + nLog, 14, 19);
    size_t nRowPlace = 0;
    while (kJpegQuantRowOrder[nRowPlace] != nNatural / 8) ++nRowPlace;
    const size_t nPlace = 8 * nRowPlace + nNatural % 8;
    pTable->awQuantPre[nPlace] = static_cast<uint16_t>(1u << (19 - nShift));
    pTable->awQuantMul[nPlace] = static_cast<uint16_t>((1u << nShift) / nEntry + 1u);
  }
}

uint64_t JpegTransformQuantize(const int16_t* psSamples, const JpegQuantTable* pTable, int16_t* psQuot) {
  if (kVector.pfnTransformQuantize != nullptr) return kVector.pfnTransformQuantize(psSamples, pTable, psQuot);
  int16_t asCoef[64];
  JpegForwardDct(psSamples, asCoef);
  return JpegQuantize(asCoef, pTable, psQuot);
}

namespace {

// Bit i set when |psCoef[i]| >= the entry at natural index i, that is when
// the quotient is not 0.
inline uint64_t NaturalNonZero(const int16_t* psCoef, const int16_t* psEntry) {
#if defined(__SSE2__)
  uint64_t qwMask = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(psCoef + i));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(psCoef + i + 8));
    const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(psEntry + i));
    const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(psEntry + i + 8));
    // |c| > entry - 1; the saturating negation keeps -32768 large.
    const __m128i a0 = _mm_max_epi16(c0, _mm_subs_epi16(_mm_setzero_si128(), c0));
    const __m128i a1 = _mm_max_epi16(c1, _mm_subs_epi16(_mm_setzero_si128(), c1));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i g0 = _mm_cmpgt_epi16(a0, _mm_sub_epi16(e0, one));
    const __m128i g1 = _mm_cmpgt_epi16(a1, _mm_sub_epi16(e1, one));
    const uint32_t nBits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(g0, g1)));
    qwMask |= static_cast<uint64_t>(nBits) << i;
  }
  return qwMask;
#else
  uint64_t qwMask = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t n = psCoef[i];
    qwMask |= static_cast<uint64_t>((n < 0 ? -n : n) >= psEntry[i]) << i;
  }
  return qwMask;
#endif
}

}  // namespace

uint64_t JpegQuantize(const int16_t* psCoef, const JpegQuantTable* pTable, int16_t* psQuot) {
  // Most quotients are 0: find the others first and divide only those.
  std::memset(psQuot, 0, 64 * sizeof(int16_t));
  const uint64_t qwNatural = NaturalNonZero(psCoef, pTable->asNaturalEntry);
  uint64_t qw = qwNatural;
  while (qw != 0) {
    const int i = std::countr_zero(qw);
    qw &= qw - 1;
    const size_t k = kJpegNaturalToZigzag[static_cast<size_t>(i)];
    const int32_t n = psCoef[i];
    const int32_t nSign = n >> 31;  // 0 or -1
    const uint64_t qwAbs = static_cast<uint64_t>((n ^ nSign) - nSign);
    // |n| < 2^16 and entries < 2^8: the reciprocal product is the exact
    // truncated quotient.
    const int32_t q = static_cast<int32_t>((qwAbs * pTable->aqwRecip[k]) >> 32);
    psQuot[i] = static_cast<int16_t>((q ^ nSign) - nSign);
  }
  return JpegZigzagMask(qwNatural) & ~uint64_t{1};
}
