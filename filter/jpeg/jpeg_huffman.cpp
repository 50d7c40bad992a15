#include "filter/jpeg/jpeg_huffman.h"

#include <bit>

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

void JpegPrepareQuantTable(JpegQuantTable* pTable) {
  for (int k = 0; k < 64; ++k) {
    const uint64_t qwEntry = pTable->abValue[k] == 0 ? 1u : pTable->abValue[k];
    pTable->aqwRecip[k] = ((uint64_t{1} << 32) / qwEntry) + 1u;
  }
}

uint64_t JpegQuantize(const int16_t* psCoef, const JpegQuantTable* pTable, int16_t* psZigzag) {
  uint64_t qwNonZero = 0;
  for (int k = 0; k < 64; ++k) {
    const int32_t n = psCoef[kJpegZigzagToNatural[static_cast<size_t>(k)]];
    const int32_t nSign = n >> 31;  // 0 or -1
    const uint64_t qwAbs = static_cast<uint64_t>((n ^ nSign) - nSign);
    // |n| < 2^16 and entries < 2^8: the reciprocal product is the exact
    // truncated quotient.
    const int32_t q = static_cast<int32_t>((qwAbs * pTable->aqwRecip[k]) >> 32);
    psZigzag[k] = static_cast<int16_t>((q ^ nSign) - nSign);
    qwNonZero |= static_cast<uint64_t>(q != 0) << k;
  }
  return qwNonZero & ~uint64_t{1};
}

namespace {

// Category of a value and its value bits: the low n bits of v, of v - 1 when
// negative.
inline void Category(int32_t v, int32_t* pnCat, uint32_t* pdwBits) {
  const int32_t nSign = v >> 31;
  const uint32_t dwAbs = static_cast<uint32_t>((v ^ nSign) - nSign);
  const int32_t nCat = static_cast<int32_t>(std::bit_width(dwAbs));
  *pnCat = nCat;
  *pdwBits = static_cast<uint32_t>(v + nSign) & ((1u << nCat) - 1u);
}

}  // namespace

void JpegEncodeBlock(JpegBitWriter* pWriter, const int16_t* psZigzag, uint64_t qwNonZero,
                     int16_t* psLastDc, const JpegHuffCode* pDcCodes, const JpegHuffCode* pAcCodes) {
  const int32_t nDiff = psZigzag[0] - *psLastDc;
  *psLastDc = psZigzag[0];
  int32_t nCat;
  uint32_t dwBits;
  Category(nDiff, &nCat, &dwBits);
  const JpegHuffCode dc = pDcCodes[nCat];
  BitWriterPut(pWriter, (static_cast<uint32_t>(dc.wCode) << nCat) | dwBits, dc.nLength + nCat);

  // Walk the non-zero AC positions; the gaps between them are the zero runs.
  const JpegHuffCode zrl = pAcCodes[0xF0];
  int32_t nPrev = 0;
  uint64_t qw = qwNonZero;
  while (qw != 0) {
    const int32_t k = std::countr_zero(qw);
    qw &= qw - 1;
    int32_t nRun = k - nPrev - 1;
    nPrev = k;
    while (nRun >= 16) {
      BitWriterPut(pWriter, zrl.wCode, zrl.nLength);
      nRun -= 16;
    }
    Category(psZigzag[k], &nCat, &dwBits);
    const JpegHuffCode ac = pAcCodes[((nRun << 4) + nCat) & 0xFF];
    BitWriterPut(pWriter, (static_cast<uint32_t>(ac.wCode) << nCat) | dwBits, ac.nLength + nCat);
  }
  if (nPrev < 63) {
    const JpegHuffCode eob = pAcCodes[0];
    BitWriterPut(pWriter, eob.wCode, eob.nLength);
  }
}
